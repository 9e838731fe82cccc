// A session's line handling driven from memory: the permission table and the replies.
#include "service/servicefixture.h"

#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

namespace {

// The context holds plain pointers to objects that the fixture member f owns, so f has to outlive
// each session that run() creates.
class SessionLines : public ::testing::Test {
protected:
    // The order matters: the log is built from the settings and the cache from the log, and each
    // part is entered into the context before the user log and the queue are constructed on it.
    // serviceReady is set last, when the pointers are in place.
    SessionLines()
    {
        f.ctx.settings = shortSettings();
        f.ctx.settings.logDetailLevel = 5;
        f.db.addUser(9, "NOTYPE", "Secret9", 0);
        InterchangeRec r;
        r.INTERCHANGE_ID = 77;
        r.ACT_TYPE_ID = "MAIL";
        // The record behind the EVENT 77 lines of the tests below; 78 is the id they use for one
        // that is not found.
        f.db.interchange[77] = r;
        f.log = std::make_unique<FileLog>(f.ctx.settings, f.dir.path());
        f.ctx.log = f.log.get();
        f.ctx.lang = loadLanguage("ENG", false);
        f.ctx.db = &f.db;
        f.ctx.stats = &f.stats;
        f.cache = std::make_unique<GroupsUsersCache>(f.db, *f.log);
        f.ctx.cache = f.cache.get();
        f.users = std::make_unique<UserLog>(f.ctx);
        f.ctx.users = f.users.get();
        f.ctx.safeMsg = &f.safeMsg;
        f.queue = std::make_unique<TestMessageQueue>(f.ctx);
        f.ctx.messages = f.queue.get();
        f.ctx.serviceReady = true;
    }

    // Runs a whole connection over the given lines; the lines the service wrote.
    QList<QByteArray> run(const QList<QByteArray>& lines)
    {
        QByteArray input;
        for (const QByteArray& l : lines)
            input += l + "\r\n";
        // The session takes ownership of the stream, and the raw pointer is kept just to read the
        // output. It stays valid because the output is copied out while the session is still in
        // scope.
        auto* mem = new MemoryLineStream(input);
        ConnectThread session(f.ctx, std::unique_ptr<LineStream>(mem));
        // Called directly, not on a thread of its own, so the output is complete when it returns.
        session.clientExecute();
        QList<QByteArray> out = mem->output().split('\n');
        for (QByteArray& l : out)
            if (l.endsWith('\r'))
                l.chop(1);
        // Splitting after the final line break leaves one empty piece, which is dropped once. A
        // blank line that the service really wrote at the end is therefore kept, and a session
        // without any reply gives an empty list.
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

    ServiceFixture f;
};

struct TypeLogin {
    int type;
    const char* login;
};
// One login for each user type, in type order. The first word differs because customers,
// administrators, service accounts and designers are logged in here with commands of their own.
const TypeLogin kLogins[] = {
    {0, "HELLO notype Secret9 1"}, {1, "HELLO emp Secret1 11"}, {2, "HELLOC cust Secret3 1"},
    {3, "CONTROL adm Secret4 1"}, {4, "HELLO gadm Secret5 1"}, {5, "HELLO grp Secret6 1"},
    {6, "HELLOP mail Secret7 MAIL"}, {7, "HELLOD des Secret8 1"},
};

} // namespace

// Checks the table twice for each pair of type and command: directly through commandAllowed, and
// through a whole session that logs in and sends the line. 8 types by 11 commands make 88
// sessions.
TEST_F(SessionLines, PermissionTable)
{
    const struct { Command c; const char* line; } commands[] = {
        {Command::Status, "STATUS BUSY"}, {Command::Event, "EVENT 77"}, {Command::Complete, "COMPLETE 5"},
        {Command::Reject, "REJECT 5"}, {Command::Req, "REQ"}, {Command::MessageQueue, "MESSAGEQUEUE"},
        {Command::NewPass, "NEWPASS Secret"}, {Command::SendMessage, "SENDMESSAGE EMP2 hi"},
        {Command::UserList, "USERLIST"}, {Command::RefreshUserList, "REFRESHUSERLIST"},
        {Command::RefreshRouteList, "REFRESHROUTELIST"},
    };
    // The expected table, written out once more by hand: rows types 0-7.
    const char* expected[8] = {
        "...........", "xxxxx.xxx..", "xxxxx.xxx..", "x....xxxxxx",
        "xxxxx.xxx..", "...........", ".x.....x...", "......xxx..",
    };
    for (const TypeLogin& t : kLogins) {
        for (size_t i = 0; i < std::size(commands); ++i) {
            // Columns follow the order of the commands array. Row 6, for example, has an x at
            // positions 1 and 7, so a service account may send EVENT and SENDMESSAGE and nothing
            // else in this list.
            const bool allowed = expected[t.type][i] == 'x';
            EXPECT_EQ(commandAllowed(t.type, commands[i].c), allowed) << t.type << " " << commands[i].line;
            // Passwords change with NEWPASS; put them back for the next login.
            f.db.addUser(9, "NOTYPE", "Secret9", 0);
            // NEWPASS is open to types 1, 2, 3, 4 and 7, and these five accounts are the ones
            // whose password it can change.
            f.db.addUser(1, "EMP", "Secret1", UtEmployee);
            f.db.addUser(3, "CUST", "Secret3", UtCustomer);
            f.db.addUser(4, "ADM", "Secret4", UtAdmin);
            f.db.addUser(5, "GADM", "Secret5", UtGroupAdmin);
            f.db.addUser(8, "DES", "Secret8", UtDesigner);
            const QList<QByteArray> out = run({t.login, commands[i].line});
            ASSERT_FALSE(out.isEmpty()) << t.login;
            EXPECT_NE(out[0].left(5), "ERROR") << t.login;
            // Just FORBIDDEN is looked for, because a permitted command may still answer with an
            // error of its own, as COMPLETE 5 does.
            EXPECT_EQ(out.contains("FORBIDDEN"), !allowed) << "type " << t.type << ": " << commands[i].line;
        }
        // The flags sit in the shared user log and outlast a session, so they are cleared before
        // the next type's turn.
        f.users->setUserListRefreshing(false);
        f.users->setRouteListRefreshing(false);
    }
}

TEST_F(SessionLines, RepliesOfAnEmployeeSession)
{
    // An empty reply list means that the service stays silent. 4294967373 is 2^32 + 77: it is
    // accepted like 77, but the digits come back as sent. Zero is an invalid id for COMPLETE,
    // while REJECT lets it through and fails later. The last case gives explicit lengths: 24 bytes
    // of text, the 2 echoed bytes and a closing quote make 27.
    struct Case {
        QByteArray line;
        QList<QByteArray> replies;
    } cases[] = {
        {"REQ", {"CONNECT"}},
        {"ping", {"PONG"}},
        {"PONG", {}},
        {"OK", {}},
        {"ERROR whatever", {}},
        {"", {}},
        {"status free", {"OK"}},
        {"STATUS happy", {"ERROR Unknown status"}},
        {"EVENT 77", {"OK 77"}},
        {"EVENT 4294967373", {"OK 4294967373"}},
        {"EVENT 78", {"ERROR 78"}},
        {"EVENT 0", {"ERROR Invalid ID"}},
        {"EVENT abc", {"ERROR Invalid ID"}},
        {"EVENT -5", {"ERROR Invalid ID"}},
        {"COMPLETE 0", {"ERROR Invalid ID"}},
        {"COMPLETE 5", {"ERROR Can't change status to complete"}},
        {"REJECT 0", {"ERROR Can't reject message"}},
        {"REJECT -1", {"ERROR Invalid ID"}},
        {"SENDMESSAGE EMP2", {}},
        {"SENDMESSAGE NOBODY hi", {"ERROR User not found"}},
        {"SENDMESSAGE emp2:* hi there", {"OK"}},
        {"NEWPASS  Fresh1 ", {"OK"}},
        {"FOO bar", {"ERROR Unknown command: \"FOO bar\""}},
        {QByteArray("\x01\xfe", 2), {QByteArray("ERROR Unknown command: \"\x01\xfe\"", 27)}},
    };
    for (const Case& c : cases) {
        // Set anew for each case, as the NEWPASS case leaves a different password behind.
        f.db.addUser(1, "EMP", "Secret1", UtEmployee, {"11\ta\tb\tc\td\te\tf\tg"});
        const QList<QByteArray> out = run({"HELLO emp Secret1 11", c.line});
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out[0], "OK");
        // The first line is the answer to HELLO; what follows belongs to the line under test.
        EXPECT_EQ(out.mid(1), c.replies) << c.line.constData();
    }
    // NEWPASS stored the trimmed password.
    int type = 0;
    f.db.addUser(1, "EMP", "Secret1", UtEmployee);
    run({"HELLO emp Secret1 11", "NEWPASS  Fresh1 "});
    // The line was sent with two blanks before the word and one after it, and the login works
    // without them.
    EXPECT_GT(f.db.login("EMP", "Fresh1", type), 0);
}

// Two refusals are told apart: a login command with wrong credentials gets the invalid login text,
// while a line that is no login, or a HELLOP from an ordinary account, gets the login failed text.
TEST_F(SessionLines, FirstLines)
{
    const QString invalid = "ERROR " + f.ctx.lang.invalidLoginText;
    const QString failed = "ERROR " + f.ctx.lang.loginFailedText;
    struct Case {
        QByteArray line;
        QString reply;
    } cases[] = {
        {"HELLO emp wrong 11", invalid},
        {"HELLO emp", invalid},                // a name alone is taken as the password
        {"GETINFO emp wrong", invalid},
        {"STATUS FREE", failed},
        {"", failed},
        {QByteArray(2000, 'z'), failed},
        {"hello emp Secret1 11", "OK"},      // lower case is accepted
        {"HELLOP emp Secret1 11", failed},   // the database credentials go to service accounts only
        {"who is there", ""},                // the credit line
    };
    for (const Case& c : cases) {
        const QList<QByteArray> out = run({c.line});
        ASSERT_FALSE(out.isEmpty()) << c.line.left(40).constData();
        // An empty reply in the table marks the credit line, of which just the beginning is
        // compared.
        if (c.reply.isEmpty())
            EXPECT_TRUE(out[0].startsWith("Hubrix"));
        else
            EXPECT_EQ(QString::fromUtf8(out[0]), c.reply) << c.line.left(40).constData();
    }
    // A user the cache does not know has no queue.
    f.db.addUser(20, "LATE", "pw", UtEmployee);
    EXPECT_EQ(run({"HELLO late pw 1"}).value(0), ("ERROR " + f.ctx.lang.cantAcceptText).toUtf8());
}

// Covers the two logins that return data instead of a plain OK: GETINFO with its workplace list
// and HELLOP with the database credentials.
TEST_F(SessionLines, GetInfoAndHelloP)
{
    const QList<QByteArray> info = run({"GetInfo emp Secret1"});
    ASSERT_EQ(info.size(), 6);
    EXPECT_EQ(info[0], "1\tEMPLOYEE\tEmployee one");
    EXPECT_EQ(info[1], "/srv/update");
    EXPECT_EQ(info[2], "");
    EXPECT_TRUE(info[3].startsWith("11\tdbu\tArmPw1\t"));
    EXPECT_TRUE(info[4].startsWith("12\t"));
    // A blank line the service wrote to close the list, not a leftover of the split in run().
    EXPECT_EQ(info[5], "");
    // No workplace: no reply at all.
    EXPECT_TRUE(run({"GETINFO emp2 Secret2"}).isEmpty());

    const QList<QByteArray> p = run({"HELLOP mail Secret7 MAIL", "STATUS FREE", "EVENT 77"});
    ASSERT_EQ(p.size(), 3);
    // Fields are separated by the byte 0x1b, since the server name itself contains equals signs
    // and a semicolon. The literal is broken before drivername and aliasname because d and a are
    // hex digits and would be read as part of the escape.
    EXPECT_EQ(p[0], "user name=dbuser\x1bpassword=DbSecret77\x1bserver name=Provider=SQLite;Data Source=main.db"
                    "\x1b" "drivername=ACCESS\x1b" "aliasname=");
    EXPECT_EQ(p[1], "FORBIDDEN");
    EXPECT_EQ(p[2], "OK 77");
    EXPECT_EQ(f.stats.value(Statistics::ProviderAnnounced), 1);
    EXPECT_EQ(f.stats.value(Statistics::MailAnnounced), 1);

    // No password of any kind reached the log, though it runs at trace level.
    const QByteArray log = f.logText();
    for (const char* secret : {"Secret1", "Secret7", "DbSecret77", "ArmPw1", "ArmPw2"})
        EXPECT_FALSE(log.contains(secret)) << secret;
    // The spelling is the service's own and has to match. Finding this line also shows that the
    // log was written, without which the absence of passwords would prove nothing.
    EXPECT_TRUE(log.contains("GetInfo sucessfull EMP from 127.0.0.1"));
}

TEST_F(SessionLines, AdministratorLines)
{
    int closes = 0;
    // Counts close requests instead of stopping anything. The session goes on after one, as the
    // later replies show.
    f.ctx.postCloseRequest = [&] { ++closes; };
    const QList<QByteArray> out = run({"CONTROL adm Secret4 1", "MESSAGEQUEUE", "SHUTDOWN HUBRIX NOW", "EVENT 5",
                                       "REFRESHUSERLIST", "SHUTDOWN HUBRIX NOX"});
    // Six lines give seven replies, because REFRESHUSERLIST is answered with OK and then with the
    // notice. The last line differs from the close line in one letter and is treated as an unknown
    // command.
    EXPECT_EQ(out, (QList<QByteArray> {"OK", "No messages", "OK", "FORBIDDEN", "OK",
                                       "SENDMESSAGE HUBRIX Hubrix user list was updated",
                                       "ERROR Unknown command: \"SHUTDOWN HUBRIX NOX\""}));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(f.logText().contains("SHUTDOWN HUBRIX NOW"));

    // The key word and the value come from the settings.
    f.ctx.settings.closeKeyWord = "OTHERKEYWORD";
    // The settings hold the key word and the scrambled line, not the plain one, so both have to be
    // changed together.
    f.ctx.settings.closeLineScramble = scrambleText("CLOSE THE SERVICE!!", "OTHERKEYWORD");
    run({"CONTROL adm Secret4 1", "SHUTDOWN HUBRIX NOW", "CLOSE THE SERVICE!!"});
    // One more than before: the former close line no longer counts once the settings have changed.
    EXPECT_EQ(closes, 2);
}

TEST_F(SessionLines, RefreshFlags)
{
    // A refresh that is still running answers the second request with the error.
    f.ctx.refreshUserList = [] {};
    EXPECT_EQ(run({"CONTROL adm Secret4 1", "REFRESHUSERLIST", "REFRESHUSERLIST"}),
              (QList<QByteArray> {"OK", "OK", "ERROR Userlist updating proccess already active"}));
    // The route list has a flag of its own: its first request gets OK although the user list flag
    // is still set.
    f.ctx.refreshRouteList = [] {};
    EXPECT_EQ(run({"CONTROL adm Secret4 1", "REFRESHROUTELIST", "REFRESHROUTELIST"}),
              (QList<QByteArray> {"OK", "OK", "ERROR Route list updating proccess already active"}));
    // Without a hook there is nothing to reload: the notice follows at once.
    f.users->setUserListRefreshing(false);
    f.ctx.refreshUserList = nullptr;
    EXPECT_EQ(run({"CONTROL adm Secret4 1", "REFRESHUSERLIST"}),
              (QList<QByteArray> {"OK", "OK", "SENDMESSAGE HUBRIX Hubrix user list was updated"}));
}
