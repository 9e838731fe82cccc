/*
 * Checks the user table and what it rests on: the message queues, the cache of names and
 * assignments, the routing of messages and the user list. No client is connected; a routed message
 * is read back by taking it out of its user's queue, and the log tells why a request was refused.
 * Queues are walked with a cursor from the newest end but emptied from the oldest, so the order of
 * the takes matters. User lists are merged in the queue and share one text for each state of the
 * table.
 */
#include "service/servicefixture.h"

#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

namespace {

// HUBRIX_ID serves as a label by which the tests recognise the message when it comes out again.
std::unique_ptr<ClientMessage> msg(int id)
{
    auto m = std::make_unique<ClientMessage>();
    m->Data.HUBRIX_ID = id;
    return m;
}

// Wires up the tables by hand, without calling f.start(), so the user table can be tested with no
// server running.
class UserTable : public ::testing::Test {
protected:
    UserTable()
    {
        // Each object is made from those above it: the log from the settings, the cache from
        // database and log, the user table from the context. The context holds plain pointers to
        // them, so the order must stay and f has to own them until the end.
        f.ctx.settings = shortSettings();
        f.ctx.settings.logDetailLevel = 5;
        f.log = std::make_unique<FileLog>(f.ctx.settings, f.dir.path());
        f.ctx.log = f.log.get();
        f.ctx.db = &f.db;
        f.cache = std::make_unique<GroupsUsersCache>(f.db, *f.log);
        f.ctx.cache = f.cache.get();
        f.ctx.safeMsg = &f.safeMsg;
        f.users = std::make_unique<UserLog>(f.ctx);
        f.ctx.users = f.users.get();
    }
    ServiceFixture f;
};

} // namespace

TEST(ThreadSafeQueueTest, WalksAndCursor)
{
    ThreadSafeQueue q;
    EXPECT_EQ(q.pop(), nullptr); // no cursor: nothing, nothing changes
    q.push(msg(1));
    q.push(msg(2));
    q.push(msg(3));
    EXPECT_EQ(q.count(), 3);
    QList<int> order;
    // last() puts the cursor on the newest message; each pop() takes the one under it and moves on
    // to the next older, until the cursor is unset.
    ASSERT_NE(q.last(), nullptr);
    bool pushedDuringWalk = false;
    while (q.cursorSet()) {
        auto m = q.pop();
        order << m->Data.HUBRIX_ID;
        // Only the first round pushes, so exactly one message must be left after the walk.
        if (!pushedDuringWalk) {
            q.push(msg(4)); // goes to the newest end, not met again in this walk
            pushedDuringWalk = true;
        }
    }
    EXPECT_EQ(order, (QList<int> {3, 2, 1}));
    EXPECT_EQ(q.count(), 1);
    EXPECT_EQ(q.popOldest()->Data.HUBRIX_ID, 4);
    EXPECT_EQ(q.popOldest(), nullptr);

    q.push(msg(5));
    q.push(msg(6));
    // first() puts the cursor on the oldest message, 5, so deleting the current one leaves 6.
    q.first();
    q.deleteCurrent(true);
    EXPECT_EQ(q.count(), 1);
    EXPECT_EQ(q.popOldest()->Data.HUBRIX_ID, 6);
}

TEST(GroupsUsersCacheTest, ListsAndLookups)
{
    ServiceFixture f;
    f.db.accounts.clear();
    f.db.addUser(12, "MAIL", "x", UtService);
    f.db.addUser(2, "ZED", "x", UtEmployee);
    // "3MAIL" is given twice and out of order: the cache must drop the double and sort as text,
    // where "12MAIL" comes before "3MAIL" because '1' is less than '3'.
    f.db.assignments = QStringList {"3MAIL", "12MAIL", "3MAIL"};
    FileLog log;
    GroupsUsersCache cache(f.db, log);
    EXPECT_EQ(cache.getUserID("MAIL"), 12);
    // 0 means that the name is unknown.
    EXPECT_EQ(cache.getUserID("NOBODY"), 0);
    EXPECT_EQ(cache.idToName(), (QStringList {"12=MAIL", "2=ZED"})); // text order
    EXPECT_EQ(cache.assignments(), (QStringList {"12MAIL", "3MAIL"}));
    EXPECT_TRUE(cache.isAssigned("3MAIL"));
    EXPECT_FALSE(cache.isAssigned("4MAIL"));
    EXPECT_TRUE(cache.isAssigned("3mail"));
    EXPECT_EQ(cache.getUserID("zed"), 2);

    // Names equal but for case (and outside ASCII): the first of the list answers for all.
    f.db.addUser(5, "Ivan", "x", UtEmployee);
    f.db.addUser(6, "IVAN", "x", UtEmployee);
    f.db.addUser(7, QString::fromUtf8("Ёжик"), "x", UtEmployee);
    cache.refreshCache();
    // Finds the expected id by a plain scan of the cache's own list, so the check holds whichever
    // of "Ivan" (5) and "IVAN" (6) comes first there.
    const auto firstOfList = [&](const QString& name) {
        for (const QString& e : cache.nameToId())
            if (e.section(u'=', 0, 0).compare(name, Qt::CaseInsensitive) == 0)
                return e.section(u'=', 1).toInt();
        return 0;
    };
    for (const QString& name : {QStringLiteral("ivan"), QStringLiteral("IVAN"), QString::fromUtf8("ЁЖИК"), QStringLiteral("MAIL")}) {
        // Without this, a name missing from both the list and the lookup would pass below as 0
        // equal to 0.
        EXPECT_NE(firstOfList(name), 0) << name.toStdString();
        EXPECT_EQ(cache.getUserID(name), firstOfList(name)) << name.toStdString();
    }

    // A failed read empties the cache and keeps no old entries: MAIL was 12 and is now 0.
    f.db.failNames = true;
    cache.refreshCache();
    EXPECT_TRUE(cache.nameToId().isEmpty());
    EXPECT_TRUE(cache.assignments().isEmpty());
    EXPECT_EQ(cache.getUserID("MAIL"), 0);
    EXPECT_FALSE(cache.isAssigned("3MAIL"));
}

TEST_F(UserTable, ListTextQueuesAndRouting)
{
    EXPECT_EQ(f.users->getUserListText(), "");
    QString reason;
    User* a = f.users->addUser("127.0.0.1", UtEmployee, reason, "11", "emp", nullptr, 1);
    User* b = f.users->addUser("127.0.0.1", UtService, reason, "MAIL", "mail", nullptr, 7);
    User* c = f.users->addUser("127.0.0.3", UtAdmin, reason, "1", "adm", nullptr, 4);
    ASSERT_TRUE(a && b && c);
    // Only this user gets a status; the other two show ERROR in the list below, as a newly added
    // user does.
    a->setStatus(UsFree);
    EXPECT_EQ(b->ARM, "");
    EXPECT_EQ(b->ProviderKind, PkMail);
    EXPECT_EQ(f.users->getUserListText(),
              "1\tEMP\t\t127.0.0.1\tEMPLOYEE\tFREE\r\n7\tMAIL\t\t127.0.0.1\tSERVICE\tERROR\r\n4\tADM\t\t127.0.0.3\tADMIN\tERROR");
    EXPECT_EQ(f.users->countMainUsers(), 1);
    EXPECT_EQ(f.users->shortUserList().size(), 3);
    // The first column is the row number and not the id: ADM has id 4 but stands third.
    EXPECT_EQ(f.users->shortUserList()[2], (QStringList {"3", "ADM", "127.0.0.3", "ADMIN"}));

    // The list goes to types 1-4 only, each copy fixed to the entry's workplace.
    f.users->sendUserChangeNotification();
    EXPECT_EQ(a->Queue->count(), 1);
    EXPECT_EQ(b->Queue->count(), 0);
    EXPECT_EQ(c->Queue->count(), 1);
    // Taking the list out also leaves the queue empty for the routing checks that follow.
    auto list = a->Queue->popOldest();
    EXPECT_TRUE(list->AlwaysDeliver && list->UserList && list->Temporary);
    EXPECT_EQ(list->Data.ARM_ID, "11");
    EXPECT_TRUE(list->text().startsWith("USERLIST\r\n1\tEMP"));
    EXPECT_TRUE(list->text().endsWith("\r\nOK"));

    // Routing: id 0, no queue, and an open copy for the same user are refused.
    ClientMessage master;
    ASSERT_TRUE(f.db.putToHubrix(master.Data));
    EXPECT_FALSE(f.users->addMessageToUserQueue(&master, 0));
    EXPECT_FALSE(f.users->addMessageToUserQueue(&master, 99));
    EXPECT_TRUE(f.users->addMessageToUserQueue(&master, 1));
    // Only accepted copies count: the tries with 0 and 99 left no trace, and the refused second
    // copy for user 1 does not count either, so user 2 brings the number to 2.
    EXPECT_EQ(master.RouteNo, 1);
    EXPECT_EQ(master.OpenCopies, 1);
    EXPECT_FALSE(f.users->addMessageToUserQueue(&master, 1));
    EXPECT_TRUE(f.users->addMessageToUserQueue(&master, 2)); // another user: routed on
    EXPECT_EQ(master.RouteNo, 2);
    const QByteArray log = f.logText();
    EXPECT_TRUE(log.contains("Error sending message to client : user not found (ROUTE_TO_CLIENT_ID=0)!"));
    EXPECT_TRUE(log.contains("Error Message is already in user's queue. Sending cancelled"));

    // Messages to users who are not logged in wait in their queue.
    bool queued = false;
    EXPECT_EQ(f.users->sendMessageToUser("EMP", "11", "hi", "*", "cust", queued), "OK");
    EXPECT_TRUE(queued);
    EXPECT_EQ(f.users->findQueue("CUST")->Queue.popOldest()->Text, "SENDMESSAGE EMP:11 hi");
    // With an empty sender workplace the colon goes too, giving "MAIL x y" where the call above
    // gave "EMP:11 hi". The "5" ends up in the copy's ARM_ID.
    EXPECT_EQ(f.users->sendMessageToUser("MAIL", "", "x y", "5", "cust", queued), "OK");
    auto m = f.users->findQueue("CUST")->Queue.popOldest();
    EXPECT_EQ(m->Text, "SENDMESSAGE MAIL x y");
    EXPECT_EQ(m->Data.ARM_ID, "5");
    EXPECT_EQ(f.users->sendMessageToUser("EMP", "11", "hi", "", "nobody", queued), "ERROR User not found");
    // The flag was true from the call before, so the failing call must have set it back.
    EXPECT_FALSE(queued);

    f.users->removeUser(a);
    f.users->removeUser(b);
    f.users->removeUser(c);
    EXPECT_EQ(f.users->count(), 0);
    // An empty table still gives one row of four empty texts.
    EXPECT_EQ(f.users->shortUserList(), (QList<QStringList> {{"", "", "", ""}}));
    // A name without a queue is refused with nullptr; the reason stays empty and only the log
    // explains it.
    EXPECT_EQ(f.users->addUser("127.0.0.1", UtEmployee, reason, "1", "ghost"), nullptr);
    EXPECT_TRUE(reason.isEmpty());
    EXPECT_TRUE(f.logText().contains("Error: queue for user GHOST ( [127.0.0.1]) not found! Possibly misconfiguration occurred!"));
}

// takeChanged() reports a change and clears it in the same call, so a second call gives false
// until the table changes again. Adding and removing a user both count as changes.
TEST_F(UserTable, ChangedFlagIsTakenOnce)
{
    QString reason;
    EXPECT_FALSE(f.users->takeChanged());
    User* a = f.users->addUser("127.0.0.1", UtEmployee, reason, "11", "emp", nullptr, 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(f.users->loggedInUsers().front().userId, 1); // complete as soon as it is listed
    EXPECT_TRUE(f.users->takeChanged());
    EXPECT_FALSE(f.users->takeChanged());
    f.users->removeUser(a);
    EXPECT_TRUE(f.users->takeChanged());
    EXPECT_FALSE(f.users->changed());
}

TEST_F(UserTable, UserListsCoalesceToTheNewestInOrder)
{
    QString reason;
    User* a = f.users->addUser("127.0.0.1", UtEmployee, reason, "11", "emp", nullptr, 1);
    User* b = f.users->addUser("127.0.0.2", UtEmployee, reason, "1", "emp2", nullptr, 2);
    ASSERT_TRUE(a && b);
    bool queued = false;
    f.users->sendMessageToUser("EMP2", "1", "first", QString(), "EMP", queued);
    // Three notifications here and one after "second" make four, yet a's queue may hold only one
    // list at the end.
    for (int status : {UsConnect, UsBusy, UsSome}) {
        b->setStatus(status);
        f.users->sendUserChangeNotification();
    }
    f.users->sendMessageToUser("EMP2", "1", "second", QString(), "EMP", queued);
    b->setStatus(UsFree);
    f.users->sendUserChangeNotification();
    // A list put back after a failed write gives way to the newer one waiting.
    a->Queue->pushUserList(ClientMessage::temporary("USERLIST\r\nstale\r\nOK", 1, "11", true, true), false);

    // One list, the newest, after the lines that were queued before it.
    QStringList texts;
    // The text is read through text(), not the Text field, because a list's text is made only when
    // it is read.
    while (std::unique_ptr<ClientMessage> m = a->Queue->popOldest())
        texts << m->text();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], "SENDMESSAGE EMP2:1 first");
    EXPECT_EQ(texts[1], "SENDMESSAGE EMP2:1 second");
    EXPECT_EQ(texts[2], "USERLIST\r\n" + f.users->getUserListText() + "\r\nOK");
    // FREE was the last status set, so an older list would show another one here.
    EXPECT_TRUE(texts[2].contains("EMP2\t\t127.0.0.2\tEMPLOYEE\tFREE"));
}

TEST_F(UserTable, OneListTextPerVersionSharedByTheQueues)
{
    QString reason;
    User* a = f.users->addUser("127.0.0.1", UtEmployee, reason, "11", "emp", nullptr, 1);
    User* b = f.users->addUser("127.0.0.2", UtEmployee, reason, "1", "emp2", nullptr, 2);
    ASSERT_TRUE(a && b);
    f.users->sendUserChangeNotification();
    auto la = a->Queue->popOldest();
    auto lb = b->Queue->popOldest();
    ASSERT_TRUE(la && lb && la->Shared);
    // The pointers are compared, not the texts: equal text in two separate copies would not pass.
    EXPECT_EQ(la->Shared, lb->Shared); // made once, by whoever writes it first
    // Made when first read, so it shows the table as it is then.
    b->setStatus(UsFree);
    EXPECT_TRUE(lb->text().contains("EMP2\t\t127.0.0.2\tEMPLOYEE\tFREE"));
    // A change after that is a new version; an unchanged table hands out the same one.
    a->setStatus(UsBusy);
    f.users->sendUserChangeNotification();
    auto next = a->Queue->popOldest();
    ASSERT_TRUE(next && next->Shared);
    EXPECT_NE(next->Shared, la->Shared);
    EXPECT_TRUE(next->text().contains("EMP\t\t127.0.0.1\tEMPLOYEE\tBUSY"));
    // The list from the notification above still waits in b's queue. Nothing has changed since, so
    // whichever list popOldest() returns must carry the same shared text as a's.
    f.users->sendUserList(b);
    EXPECT_EQ(b->Queue->popOldest()->Shared, next->Shared);
}
