// The message queue and the message thread on a real database (both engines), with the
// users given by a small directory: reload at start, routing, delivery, acceptance,
// completion, decline, and the faults a master or copy must survive.
#include "service/clientmessage.h"
#include "service/messagequeue.h"
#include "service/messagethread.h"
#include "service/routing.h"
#include "test_servicedb_fixture.h"

#include "core/db/engine.h"

#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <thread>

using namespace qav;
using namespace qav::test;

namespace {

// A data module whose status writes can be made to fail.
class FlakyDb : public ServiceDb {
public:
    // Forwards to the real module, which must outlive this object since just a reference is kept.
    explicit FlakyDb(ServiceDb& real) : r(real) {}
    bool failStatus = false;
    int databaseKind() const override { return r.databaseKind(); }
    int getNextID(const QString& s) override { return r.getNextID(s); }
    int login(const QString& u, const QString& p, int& t) override { return r.login(u, p, t); }
    QString getARMsList(int id) override { return r.getARMsList(id); }
    QString getUserInfo(int id) override { return r.getUserInfo(id); }
    void getNamesAndIDsList(QStringList& a, QStringList& b) override { r.getNamesAndIDsList(a, b); }
    QStringList getPeripheralAsignmentList() override { return r.getPeripheralAsignmentList(); }
    bool setPassword(const QString& u, const QString& p) override { return r.setPassword(u, p); }
    int saveStatusChange(int u, int s, QDateTime& t, int p) override { return r.saveStatusChange(u, s, t, p); }
    // With failStatus set the real module is not called, so the row keeps its old status, as after
    // a failed write.
    bool changeStatus(int h, int s) override { return !failStatus && r.changeStatus(h, s); }
    bool getFromInterchange(int i, InterchangeRec& rec) override { return r.getFromInterchange(i, rec); }
    void getManyFromInterchange(const std::vector<int>& ids, std::vector<InterchangeRec>& recs, std::vector<bool>& found) override
    {
        r.getManyFromInterchange(ids, recs, found);
    }
    bool getFromHubrix(int h, HubrixRec& rec) override { return r.getFromHubrix(h, rec); }
    bool putToHubrix(HubrixRec& rec) override { return r.putToHubrix(rec); }
    bool putToHubrixPending(HubrixRec& rec, quint64& t) override { return r.putToHubrixPending(rec, t); }
    void putManyToHubrixPending(const std::vector<HubrixRec*>& recs, std::vector<bool>& w, std::vector<quint64>& t) override
    {
        r.putManyToHubrixPending(recs, w, t);
    }
    bool putManyFromInterchangePending(const std::vector<int>& ids, int status, std::vector<HubrixRec>& rows,
                                       std::vector<bool>& w, std::vector<quint64>& t) override
    {
        return r.putManyFromInterchangePending(ids, status, rows, w, t);
    }
    bool awaitDurable(quint64 t) override { return r.awaitDurable(t); }
    bool complete(int i, int u) override { return r.complete(i, u); }
    bool reject(int i, int u, int& h) override { return r.reject(i, u, h); }
    bool updateRouteToClientID(int h, int u, const QString& a) override { return r.updateRouteToClientID(h, u, a); }
    QList<int> getSuspendedMessages() override { return r.getSuspendedMessages(); }
    int getBadMessagesCount() override { return r.getBadMessagesCount(); }
    QList<int> getBadMessages() override { return r.getBadMessages(); }

private:
    ServiceDb& r;
};

// Users and their queues, as the user table would hold them.
struct Directory : RouteDirectory {
    // Takes a reference to the fixture's queue pointer, not the pointer itself, so that after
    // startService() has replaced the queue handOver() works on the new one.
    Directory(ServiceDataModule& db, MessageQueue*& queue) : db(db), queue(queue) {}
    ServiceDataModule& db;
    MessageQueue*& queue;
    QHash<QString, int> ids{{"IVANOV", 2}, {"PETROV", 3}, {"SIDOROVA", 4}, {"MAIL", 10}, {"SCHEDULE", 11}};
    QHash<int, int> types{{2, UtEmployee}, {3, UtEmployee}, {4, UtGroupAdmin}, {10, UtService}, {11, UtService}};
    QList<RouteCandidate> sessions;
    std::map<int, ThreadSafeQueue> queues;
    bool refuse = false;
    bool changed = false;

    // An unknown name gives 0, the default of QHash::value, and 0 is not the id of a user here.
    int userIdByName(const QString& n) override { return ids.value(n); }
    int userTypeOf(int id) override { return types.value(id); }
    bool isAssigned(const QString& t) override { return t == u"1MAIL" || t == u"1SCHEDULE"; }
    QList<RouteCandidate> loggedIn() override { return sessions; }
    QSet<int> decliners(int h) override { return db.decliners(h); }
    // Writes the route to the database first and touches the message after that has succeeded. On
    // refusal, an unknown user or a failed write the message is unchanged and can be offered
    // again.
    bool handOver(ClientMessage* m, int id) override
    {
        // The route write is not awaited by the service; here it is, so the checks below see it.
        if (refuse || !types.contains(id) || !db.updateRouteToClientID(m->Data.HUBRIX_ID, id, m->Data.ARM_ID)
            || !db.flush())
            return false;
        m->Data.ROUTE_TO_CLIENT_ID = id;
        queue->safeMsg().newRoute(m);
        // Counted before the copy is pushed: once it is in the user's queue another thread could
        // pop it and settle it against the master.
        queue->safeMsg().addCopy(m);
        auto copy = std::make_unique<ClientMessage>();
        copy->copyFrom(*m);
        queues[id].push(std::move(copy));
        return true;
    }
    // Reads and clears the flag, so one login is reported once.
    bool takeChanged() override
    {
        const bool c = changed;
        changed = false;
        return c;
    }
    // Adds a session and raises changed, which makes the next pass offer waiting messages again.
    // The name is found by a reverse lookup, so id must be one of those in ids.
    void login(int id, int status = UsFree, const QString& arm = "1")
    {
        sessions << RouteCandidate{id, ids.key(id), types.value(id), status, arm};
        changed = true;
    }
};

// Drives routing by hand: the message thread is built but not started, so tests call pass() and
// retryPass() themselves and can check the state between steps. Status writes go through FlakyDb,
// while the directory uses the real module.
class RoutingQueueTest : public ServiceDbCase {
protected:
    void SetUp() override
    {
        ServiceDbCase::SetUp();
        // Without a database there is nothing to build the service on.
        if (!db)
            return;
        flaky = std::make_unique<FlakyDb>(*db);
        dir = std::make_unique<Directory>(*db, queuePtr);
        startService();
    }
    // Also called in the middle of a test to act as a service restart: queue and thread are new,
    // while the database, the directory and the statistics remain.
    void startService()
    {
        // The thread holds a reference to the queue, so it has to go first.
        thread.reset();
        queue.reset();
        queue = std::make_unique<MessageQueue>(*flaky, log, &stats);
        queuePtr = queue.get();
        MessageThread::Options o;
        o.retryIntervalMs = 3600 * 1000; // retry passes only when asked
        thread = std::make_unique<MessageThread>(*queue, *dir, log, o);
    }
    // What a session does with the oldest copy of the user's queue: answers OK or not.
    int deliver(int userId, bool ok)
    {
        // Gives the interchange id of the copy, or 0 when the user's queue is empty. An accepted
        // copy is destroyed on return; an unanswered one goes back to the queue.
        std::unique_ptr<ClientMessage> copy = dir->queues[userId].popOldest();
        if (!copy)
            return 0;
        // Read before the copy may be moved away below.
        const int interchange = copy->Data.INTERCHANGE_ID;
        if (ok)
            queue->acceptMessage(copy.get());
        else
            dir->queues[userId].push(std::move(copy));
        return interchange;
    }
    QString statusOfInterchange(int interchangeId)
    {
        return env->scalar(QStringLiteral("SELECT STATUS FROM QAVOR_HUBRIX WHERE INTERCHANGE_ID=%1").arg(interchangeId)).toString();
    }
    int queued(int userId) { return dir->queues[userId].count(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // thread goes before the queue and directory it refers to, and the queue before the FlakyDb
    // and statistics it uses.
    Statistics stats;
    std::unique_ptr<FlakyDb> flaky;
    MessageQueue* queuePtr = nullptr;
    std::unique_ptr<Directory> dir;
    std::unique_ptr<MessageQueue> queue;
    std::unique_ptr<MessageThread> thread;
};

} // namespace

TEST_P(RoutingQueueTest, EventIsRoutedDeliveredAcceptedCompletedAndFreed)
{
    env->addInterchange(1, "MAIL", "IN", "PETROV");
    ASSERT_TRUE(queue->addMessage(1, MsNew, true));
    EXPECT_FALSE(queue->addMessage(999, MsNew, true)); // no such interchange row
    EXPECT_EQ(statusOfInterchange(1), "NEW");
    // addMessage() has stored the row and queued the message; routing happens in this pass. PETROV
    // is named as the receiver, so no login is needed.
    thread->pass();
    EXPECT_EQ(queued(3), 1);
    // The master stays here after hand-over until a retry pass finds it accepted.
    EXPECT_EQ(queue->retryQueue().count(), 1);
    EXPECT_EQ(env->scalar("SELECT ROUTE_TO_CLIENT_ID FROM QAVOR_HUBRIX WHERE INTERCHANGE_ID=1").toInt(), 3);

    EXPECT_EQ(deliver(3, true), 1);
    EXPECT_EQ(statusOfInterchange(1), "PROCESSING");
    thread->retryPass();
    EXPECT_EQ(queue->count(), 0); // freed once accepted

    ASSERT_TRUE(db->complete(1, 3));
    EXPECT_EQ(statusOfInterchange(1), "COMPLETED");
}

TEST_P(RoutingQueueTest, OutMailGoesToTheMailAccount)
{
    // The receiver is an outside address that the directory does not know, and the direction OUT
    // leads to MAIL, which has id 10.
    env->addInterchange(2, "MAIL", "OUT", "someone@example.com");
    ASSERT_TRUE(queue->addMessage(2, MsNew, true));
    thread->pass();
    EXPECT_EQ(queued(10), 1);
}

TEST_P(RoutingQueueTest, MessagesOfOnePassAreRoutedNewestFirst)
{
    for (int i = 1; i <= 3; ++i) {
        env->addInterchange(10 + i, "MAIL", "IN", "IVANOV");
        ASSERT_TRUE(queue->addMessage(10 + i, MsNew, true));
    }
    thread->pass();
    // The user's queue gives back copies in the order they were pushed, so this list shows the
    // order of routing.
    QList<int> order;
    while (std::unique_ptr<ClientMessage> c = dir->queues[2].popOldest())
        order << c->Data.INTERCHANGE_ID;
    EXPECT_EQ(order, (QList<int>{13, 12, 11}));
}

TEST_P(RoutingQueueTest, WithNoOneToTakeItTheMessageWaitsUntilAUserComes)
{
    // No receiver is given and no one is logged in, so there is no candidate at all.
    env->addInterchange(3, "MAIL", "IN");
    ASSERT_TRUE(queue->addMessage(3, MsNew, true));
    thread->pass();
    EXPECT_EQ(queue->waitingQueue().count(), 1);
    EXPECT_EQ(queue->count(), 1);
    dir->login(4, UsBusy);
    thread->pass(); // the login's retry pass offers it again; a BUSY user takes nothing
    thread->pass();
    EXPECT_EQ(queue->waitingQueue().count(), 1);
    // The status is set straight in the session entry, past login(), so changed has to be raised
    // by hand.
    dir->sessions[0].status = UsFree;
    dir->changed = true;
    thread->pass();
    thread->pass();
    EXPECT_EQ(queued(4), 1);
}

TEST_P(RoutingQueueTest, DeclinedMessageGoesToTheNextFreeUser)
{
    dir->login(2);
    dir->login(3);
    env->addInterchange(4, "MAIL", "IN");
    ASSERT_TRUE(queue->addMessage(4, MsNew, true));
    thread->pass();
    // Either user may be chosen first, so the test finds out which. The ids 2 and 3 add up to 5:
    // if first is 2, second is 3.
    const int first = queued(2) ? 2 : 3, second = 5 - first;
    ASSERT_EQ(deliver(first, true), 4);
    ASSERT_TRUE(queue->rejectMessage(4, first));
    EXPECT_EQ(statusOfInterchange(4), "REJECTED");
    thread->pass();
    EXPECT_EQ(queued(second), 1);
    // The user who declined is left out of the new routing, although still logged in and free.
    EXPECT_EQ(queued(first), 0);
    EXPECT_EQ(deliver(second, true), 4);
    EXPECT_EQ(statusOfInterchange(4), "PROCESSING");
    // Both declined: no one is left, it waits.
    ASSERT_TRUE(queue->rejectMessage(4, second));
    thread->pass();
    EXPECT_EQ(queue->waitingQueue().count(), 1);
    // Acceptance and decline leave the masters in the retry queue; this pass is what removes them.
    thread->retryPass();
    EXPECT_EQ(queue->retryQueue().count(), 0); // the two accepted masters are freed
}

TEST_P(RoutingQueueTest, FailedHandOverIsOfferedAgainWithoutRestart)
{
    env->addInterchange(5, "MAIL", "IN", "IVANOV");
    ASSERT_TRUE(queue->addMessage(5, MsNew, true));
    // The receiver is known, so the hand-over itself is what fails here. The message must end up
    // waiting and not be lost.
    dir->refuse = true;
    thread->pass();
    EXPECT_EQ(queued(2), 0);
    EXPECT_EQ(queue->waitingQueue().count(), 1);
    dir->refuse = false;
    // No login happens in this test, so the retry is asked for directly.
    thread->retryPass();
    thread->pass();
    EXPECT_EQ(queued(2), 1);
}

TEST_P(RoutingQueueTest, CopyLostInDeliveryIsOfferedAgain)
{
    env->addInterchange(6, "MAIL", "IN", "IVANOV");
    ASSERT_TRUE(queue->addMessage(6, MsNew, true));
    thread->pass();
    // The session's delivery raised: the copy is dropped and stops counting.
    std::unique_ptr<ClientMessage> copy = dir->queues[2].popOldest();
    // The next line reads copy->Master, so an empty queue has to end the test here.
    ASSERT_TRUE(copy);
    // This is what makes the master eligible again. Without it the lost copy would still count as
    // under way and the retry pass would leave the master alone.
    queue->safeMsg().removeCopy(copy->Master);
    copy.reset();
    thread->retryPass();
    thread->pass();
    EXPECT_EQ(queued(2), 1);
    EXPECT_EQ(deliver(2, true), 6);
    thread->retryPass();
    EXPECT_EQ(queue->count(), 0);
}

TEST_P(RoutingQueueTest, AcceptanceCountsOnlyWhenRecorded)
{
    env->addInterchange(7, "MAIL", "IN", "IVANOV");
    ASSERT_TRUE(queue->addMessage(7, MsNew, true));
    thread->pass();
    // Set after the routing pass, so that the acceptance is the write that fails.
    flaky->failStatus = true;
    std::unique_ptr<ClientMessage> copy = dir->queues[2].popOldest();
    ASSERT_TRUE(copy);
    // The status write failed, so accept() must report it and the master must not count as
    // accepted; otherwise the next retry pass would free a message whose row still says NEW.
    EXPECT_FALSE(queue->accept(copy.get()));
    copy.reset();
    flaky->failStatus = false;
    EXPECT_EQ(statusOfInterchange(7), "NEW");
    thread->retryPass();
    thread->pass();
    EXPECT_EQ(queued(2), 1); // offered again
    EXPECT_EQ(deliver(2, true), 7);
    EXPECT_EQ(statusOfInterchange(7), "PROCESSING");
}

TEST_P(RoutingQueueTest, UnansweredCopyStaysQueuedForTheUser)
{
    env->addInterchange(8, "MAIL", "IN", "IVANOV");
    ASSERT_TRUE(queue->addMessage(8, MsNew, true));
    thread->pass();
    // The copy goes back to the queue and still counts for its master.
    EXPECT_EQ(deliver(2, false), 8);
    thread->retryPass();
    // One and not two: while a copy is outstanding, the retry pass must not hand over another.
    EXPECT_EQ(queued(2), 1);
    EXPECT_EQ(queue->retryQueue().count(), 1);
}

TEST_P(RoutingQueueTest, UnfinishedRowsAreLoadedAgainAtStart)
{
    for (int i = 0; i < 8; ++i)
        env->addInterchange(20 + i, "MAIL", "IN", "IVANOV");
    // Entry i belongs to interchange 20 + i: 20 is NEW, 21 DIRECT, 24 REJECTED and 25 SUSPENDED,
    // the four that must come back. 22, 23, 26 and 27 must not be queued.
    const int statuses[] = {MsNew, MsDirect, MsProcessing, MsCompleted, MsRejected, MsSuspended, MsIgnored, MsBad};
    QList<int> rows;
    for (int i = 0; i < 8; ++i) {
        HubrixRec r;
        initHubrixRec(r);
        r.INTERCHANGE_ID = 20 + i;
        r.ACT_TYPE_ID = "MAIL";
        r.DIRECTION = "IN";
        r.TO_PERSON = "IVANOV";
        r.STATUS = statuses[i];
        // Written past the queue, so the rows stand for what an earlier run left behind.
        ASSERT_TRUE(db->putToHubrix(r));
        rows << r.HUBRIX_ID;
    }
    // The restart is the step under test: the new queue has to find the rows in the database.
    startService();
    EXPECT_EQ(queue->mainQueue().count(), 4);
    EXPECT_EQ(stats.value(Statistics::BadAtStart), 1);
    EXPECT_EQ(statusOfInterchange(25), "NEW"); // SUSPENDED set to NEW
    thread->pass();
    QList<int> got;
    while (std::unique_ptr<ClientMessage> c = dir->queues[2].popOldest())
        got << c->Data.INTERCHANGE_ID;
    // The order of reloading is not part of this check, so the ids are sorted.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (QList<int>{20, 21, 24, 25}));
}

TEST_P(RoutingQueueTest, EventsAddedTogetherAreWrittenTogetherInTheirOrder)
{
    // A window of 45 EVENTs, one of them without an interchange row: that one alone fails,
    // the others are written in one go (on a server in statements of 32, 8 and 2 rows) and
    // join the main queue in the order they came, each with the id of its own row.
    std::vector<int> ids{4, 1, 3, 5, 2};
    // The first five are out of order on purpose, so that sorting by id on the way would show up
    // in the comparison with want.
    for (int i = 6; i <= 45; ++i)
        ids.push_back(i);
    for (int i : ids)
        if (i != 3)
            env->addInterchange(i, "MAIL", "IN", "PETROV");
    // Taken after the interchange rows are inserted, so their commits are not counted.
    const quint64 start = GetParam().postgres ? 0 : sqliteCommitCount();
    // Gives one handle for each id, at the same position; 0 marks an id that could not be added.
    const std::vector<quint64> handles = queue->beginAddMany(ids, MsNew, true);
    ASSERT_EQ(handles.size(), ids.size());
    QList<int> want;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == 3) {
            EXPECT_EQ(handles[i], 0u);
            continue;
        }
        want << ids[i];
        ASSERT_NE(handles[i], 0u) << i;
        // The result of an addition is known here, not at beginAddMany(), so each nonzero handle
        // has to be ended.
        EXPECT_TRUE(queue->endAdd(handles[i])) << i;
    }
    if (!GetParam().postgres)
        EXPECT_EQ(sqliteCommitCount() - start, 1u);
    QList<int> order;
    // No pass has run, so the messages are still in the main queue and can be taken out in order.
    while (std::unique_ptr<ClientMessage> m = queue->mainQueue().popOldest()) {
        order << m->Data.INTERCHANGE_ID;
        EXPECT_EQ(m->Data.TO_PERSON, "PETROV"); // the rows read together are each their own
        EXPECT_EQ(m->Data.ACT_TYPE_ID, "MAIL");
        EXPECT_TRUE(m->Data.EVENT_DATE.isValid());
        // Looks the row up by the id held in memory, which would expose ids handed to the wrong
        // message of the batch.
        EXPECT_EQ(env->scalar(QStringLiteral("SELECT INTERCHANGE_ID FROM QAVOR_HUBRIX WHERE HUBRIX_ID=%1")
                                  .arg(m->Data.HUBRIX_ID)).toInt(),
                  m->Data.INTERCHANGE_ID);
    }
    EXPECT_EQ(order, want);
    // 45 ids less the one without an interchange row.
    EXPECT_EQ(env->scalar("SELECT COUNT(*) FROM QAVOR_HUBRIX").toInt(), 44);
}

TEST_P(RoutingQueueTest, EventsAddedTogetherAreRoutedAcceptedAndCompleted)
{
    // On a server their rows are copied by the server itself; the rest is as for one EVENT.
    for (int i = 1; i <= 4; ++i)
        env->addInterchange(i, "MAIL", "IN", i % 2 ? "PETROV" : "IVANOV");
    const std::vector<quint64> handles = queue->beginAddMany({1, 2, 3, 4}, MsNew, true);
    for (quint64 h : handles)
        ASSERT_TRUE(queue->endAdd(h));
    // Odd ids go to PETROV and even ones to IVANOV, so each gets two.
    thread->pass();
    EXPECT_EQ(queued(3), 2);
    EXPECT_EQ(queued(2), 2);
    EXPECT_EQ(env->scalar("SELECT ROUTE_TO_CLIENT_ID FROM QAVOR_HUBRIX WHERE INTERCHANGE_ID=4").toInt(), 2);
    EXPECT_EQ(deliver(3, true), 3); // a pass routes the newest first
    // Left unanswered, so 4 keeps the status NEW while 3 moves on; the two must not affect each
    // other.
    EXPECT_EQ(deliver(2, false), 4);
    EXPECT_EQ(statusOfInterchange(3), "PROCESSING");
    EXPECT_EQ(statusOfInterchange(4), "NEW");
    ASSERT_TRUE(db->complete(3, 3));
    EXPECT_EQ(statusOfInterchange(3), "COMPLETED");
    EXPECT_FALSE(db->complete(4, 3)); // not routed to that user
}

TEST_P(RoutingQueueTest, AcceptancesRecordedLaterEndProcessingAndFreeTheirMasters)
{
    for (int i = 1; i <= 3; ++i)
        env->addInterchange(i, "MAIL", "IN", "PETROV");
    for (quint64 h : queue->beginAddMany({1, 2, 3}, MsNew, true))
        ASSERT_TRUE(queue->endAdd(h));
    thread->pass();
    ASSERT_EQ(queued(3), 3);
    std::vector<const ClientMessage*> masters;
    while (std::unique_ptr<ClientMessage> copy = dir->queues[3].popOldest()) {
        // Noted before the copy is moved away. The masters stay valid while the test polls them,
        // because they are freed by the retry pass further down.
        masters.push_back(copy->Master);
        queue->acceptLater(std::move(copy)); // the session goes on at once
    }
    ASSERT_EQ(masters.size(), 3u);
    QElapsedTimer t;
    t.start();
    // acceptLater() returns before the acceptance is recorded, so the test has to poll until the
    // masters show it.
    auto allAccepted = [&] {
        return std::all_of(masters.begin(), masters.end(), [&](const ClientMessage* m) { return queue->isAccepted(m); });
    };
    // The limit keeps a lost acceptance from hanging the run; the assertion after the loop then
    // fails.
    while (!allAccepted() && t.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(allAccepted());
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(statusOfInterchange(i), "PROCESSING") << i;
    thread->retryPass();
    EXPECT_EQ(queue->count(), 0);
}

TEST_P(RoutingQueueTest, ThreadRoutesOnItsOwn)
{
    env->addInterchange(9, "MAIL", "IN", "IVANOV");
    // Creates the map entry for user 2 before the thread starts. Otherwise handOver() on the
    // thread and queued() here could both insert into the std::map at once, which is a data race.
    dir->queues[2];
    // Started before the message is added, so the thread has to notice new work by itself.
    thread->start();
    ASSERT_TRUE(queue->addMessage(9, MsNew, true));
    QElapsedTimer t;
    t.start();
    while (queued(2) == 0 && t.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stopped before the last check, so that the count is read after routing has ended.
    thread->stop();
    EXPECT_EQ(queued(2), 1);
}

// Runs the suite once for each entry of kServiceDbParams. GoogleTest expands the parameters when
// the tests are set up, so the TEST_P that follows is included too.
INSTANTIATE_TEST_SUITE_P(Engines, RoutingQueueTest, ::testing::ValuesIn(kServiceDbParams), serviceDbParamName);

TEST_P(RoutingQueueTest, EachStepOfARoutedEventCommitsOnce)
{
    if (GetParam().postgres)
        GTEST_SKIP() << "the commit hook counts SQLite commits";
    for (int i = 1; i <= 5; ++i)
        env->addInterchange(i, "MAIL", "IN", "PETROV");
    // The baseline comes after the five interchange inserts, which commit on their own.
    const quint64 start = sqliteCommitCount();
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(queue->addMessage(i, MsNew, true));
    const quint64 announced = sqliteCommitCount();
    EXPECT_EQ(announced - start, 5u); // the id and the routing row of an EVENT: one commit
    thread->pass();
    ASSERT_EQ(queued(3), 5);
    const quint64 routed = sqliteCommitCount();
    // handOver() flushes after each route write, so five messages need at most five commits; an
    // upper bound leaves room for writes that share one.
    EXPECT_LE(routed - announced, 5u);
    for (int i = 1; i <= 5; ++i)
        EXPECT_GT(deliver(3, true), 0);
    // Five copies are accepted one after another through acceptMessage(), and each has to be
    // recorded with a single commit.
    EXPECT_EQ(sqliteCommitCount() - routed, 5u); // each acceptance
    EXPECT_EQ(statusOfInterchange(5), "PROCESSING");
}
