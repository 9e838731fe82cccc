// What the launcher makes of the service's replies: fields, workplace records, command
// lines, the GETINFO block and the discovery replies.
#include "launcher/launchrecords.h"

#include "core/net/linesocket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::launcher;

// Covers the text handling between the service's replies and the start of a client. A workplace
// line is cut at its tabs into a record, the login exchange adds a tail with user, password and
// peer address, and the two join into a command line, both as text and as an argument list. The
// exchange runs over an in-memory stream with hooks in place of the update and the status bar, so
// records, status and sent bytes can be checked together. Discovery replies become list entries,
// and the address is later read back out of the entry's text.
TEST(LauncherFields, FieldsBetweenTabs)
{
    struct Case { QString line; int n; QString field; };
    const Case cases[] = {
        {"a\tb\tc", 1, "a"}, {"a\tb\tc", 2, "b"}, {"a\tb\tc", 3, "c"}, {"a\tb\tc", 4, ""},
        {"a\t\tc", 2, ""},   {"a\t\tc", 3, "c"},  {"", 1, ""},         {"\t", 1, ""},
        {"\t", 2, ""},       {"a\t", 3, ""},      {"x y\tz", 1, "x y"}, {"a", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineField(c.line, c.n), c.field) << c.line.toStdString() << " #" << c.n;
}

TEST(LauncherRecords, WorkplaceLineToRecord)
{
    struct Case { QString line; QStringList args; QString caption; QString program; };
    // Fields 1 to 6 become the arguments, field 7 the program and field 8 the text in the
    // caption's parentheses. A blank program falls back to Qav.dll. In the DES row "77 x" takes
    // the place of 13 as first argument, yet the caption keeps 13. "nodes" has no blank and "my
    // app" no DES, so both stay whole.
    const Case cases[] = {
        {"11\tdbu\tpw\tProvider=SQLite\tACCESS\tOffice\tqav\tfront desk",
         {"11", "dbu", "pw", "Provider=SQLite", "ACCESS", "Office"}, "11    Office   (front desk)", "qav"},
        {"12\tu\tp\th\tORACLE\tBack\t  \tb", {"12", "u", "p", "h", "ORACLE", "Back"}, "12    Back   (b)", "Qav.dll"},
        // A program naming DES with a blank: the text after the blank is the first argument.
        {"13\tu\tp\th\tACCESS\tDesk\t QavDes.exe  77 x \td", {"77 x", "u", "p", "h", "ACCESS", "Desk"},
         "13    Desk   (d)", "QavDes.exe"},
        {"14\tu\tp\th\tACCESS\tD\tnodes\td", {"14", "u", "p", "h", "ACCESS", "D"}, "14    D   (d)", "nodes"},
        {"15\tu\tp\th\tACCESS\tD\tmy app\td", {"15", "u", "p", "h", "ACCESS", "D"}, "15    D   (d)", "my app"},
        // Short lines leave the missing fields empty.
        {"7\tu", {"7", "u", "", "", "", ""}, "7       ()", "Qav.dll"},
        {"", {"", "", "", "", "", ""}, "       ()", "Qav.dll"},
    };
    for (const Case& c : cases) {
        const DataRec r = makeDataRec(c.line);
        EXPECT_EQ(r.args, c.args) << c.line.toStdString();
        EXPECT_EQ(r.caption, c.caption) << c.line.toStdString();
        EXPECT_EQ(r.program, c.program) << c.line.toStdString();
        // The text form puts quotes around each argument, empty ones included, and joins them with
        // single blanks, so six arguments give six quoted pieces even for an empty line.
        QStringList q;
        for (const QString& a : c.args)
            q << '"' + a + '"';
        EXPECT_EQ(r.argText, q.join(' '));
    }
}

TEST(LauncherRecords, CommandLinesOfFirstAndLaterStarts)
{
    // Field 7 is empty, so the program is the default one, and the password holds quotes and
    // blanks to show how both forms carry them.
    const DataRec rec = makeDataRec("11\tdbu\tp \"q\" r\tProvider=SQLite\tACCESS\tOffice\t\tfront");
    const LaunchTail tail = makeLaunchTail("5", "IVANOV", " ", "127.0.0.1");
    EXPECT_EQ(tail.text, " \"5\" \"IVANOV\" \" \" \"127.0.0.1\"");
    EXPECT_EQ(commandLineText(rec, tail, 0),
              "Qav.dll \"11\" \"dbu\" \"p \"q\" r\" \"Provider=SQLite\" \"ACCESS\" \"Office\" \"5\" \"IVANOV\" \" \" \"127.0.0.1\"");
    // The last parameter works as a flag and not as a count: 0 adds nothing, while 1 here and 2
    // below both add the same closing "1".
    EXPECT_EQ(commandLineText(rec, tail, 1), commandLineText(rec, tail, 0) + " 1");
    const QStringList first = {"11", "dbu", "p \"q\" r", "Provider=SQLite", "ACCESS", "Office", "5", "IVANOV", " ", "127.0.0.1"};
    // In the list the password stays one argument with its inner quotes, with no quoting for a
    // later parser to undo.
    EXPECT_EQ(commandArguments(rec, tail, 0), first);
    EXPECT_EQ(commandArguments(rec, tail, 2), first + QStringList{"1"});
}

TEST(LauncherRecords, ProgramResolvesInsideTheFolder)
{
    // The launcher's folder sits one level down, so that "outside" really exists above it. An
    // empty result for "..\outside" then comes from the folder rule and not from a missing file.
    QTemporaryDir root;
    const QString folder = root.filePath("app");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub/dir"));
    for (const QString& f : {QString("app/qav"), QString("app/sub/tool"), QString("outside")}) {
        QFile file(root.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The link's own path lies inside the folder but its target does not, so a check on the path
    // text alone would let it through.
    ASSERT_TRUE(QFile::link(root.filePath("outside"), folder + "/link"));
    struct Case { QString program; QString path; };
    // An empty name, Qav.dll and QAV.EXE in any letter case all mean qav. Backslashes count as
    // separators, so "sub\..\..\outside" goes down one level and up two, which leaves the folder.
    // Absolute paths, missing files and folders give an empty result.
    const Case cases[] = {
        {"", "qav"},          {"Qav.dll", "qav"},  {"QAV.EXE", "qav"},     {"qav.Dll", "qav"},
        {"sub\\tool", "sub/tool"}, {"sub/tool", "sub/tool"}, {"..\\outside", ""}, {"sub\\..\\..\\outside", ""},
        {"C:\\app\\qav", ""}, {"/bin/sh", ""},     {"missing", ""},        {"sub\\dir", ""},
        {"link", ""},
    };
    for (const Case& c : cases) {
        // A refusal is expected as an empty string. Passing the empty path to filePath would give
        // the folder itself instead.
        const QString want = c.path.isEmpty() ? QString() : QDir(folder).filePath(c.path);
        EXPECT_EQ(resolveProgram(folder, c.program), want) << c.program.toStdString();
    }
}

namespace {

// What one exchange leaves behind: its result, the update directories it asked for in order, the
// last status text and the bytes sent.
struct Exchange {
    GetInfoResult result;
    QStringList updates;
    QString status;
    QByteArray written;
};

// Plays one exchange against a canned reply. With closed set, the stream is shut before the
// exchange begins, so the request itself cannot be sent.
Exchange run(const QByteArray& reply, const QString& name = "IVANOV", const QString& password = "pw",
             bool closed = false)
{
    Exchange e;
    // The second argument is the peer's address, which comes back as the last argument of the
    // launch tail.
    MemoryLineStream s(reply, "10.0.0.7");
    if (closed)
        s.close();
    GetInfoHooks hooks;
    hooks.update = [&](const QString& dir) {
        e.updates << dir;
        e.status.clear(); // the update clears the status bar when it ends
    };
    hooks.setStatus = [&](const QString& t) { e.status = t; };
    // The exchange reads the status back through this hook before it adds the record count. After
    // an update has cleared it, only the count is left, as in "   Retrieved: 1 recs.".
    hooks.status = [&] { return e.status; };
    e.result = exchangeGetInfo(s, name, password, hooks, 50);
    e.written = s.output();
    return e;
}

QStringList captions(const GetInfoResult& r)
{
    QStringList c;
    for (const DataRec& d : r.records)
        c << d.caption;
    return c;
}

// Eight fields each, so they also give a full caption; the line break belongs to the constant
// because replies are built by plain joining.
const QByteArray W1 = "11\tdbu\tpw\th\tACCESS\tOffice\tqav\tfront\r\n";
const QByteArray W2 = "12\tdbu\tpw\th\tACCESS\tBack\tqav\tback\r\n";

} // namespace

TEST(LauncherGetInfo, ReplyBlocks)
{
    using O = GetInfoResult;
    struct Case {
        const char* what;
        QByteArray reply;
        O::Outcome outcome;
        QStringList captions;
        QStringList updates;
        QString status;
        QString box;
    };
    const QByteArray user = "5\tEMPLOYEE\tIvan Ivanov\r\n";
    const Case cases[] = {
        {"no update line", user + "\r\n\r\n" + W1 + W2 + "\r\n", O::Ok, {"11    Office   (front)", "12    Back   (back)"}, {},
         "EMPLOYEE: Ivan Ivanov   Retrieved: 2 recs.", ""},
        {"update line", user + "\\\\srv\\upd\r\n\r\n" + W1 + "\r\n", O::Ok, {"11    Office   (front)"}, {"\\\\srv\\upd\\"},
         "   Retrieved: 1 recs.", ""},
        {"update line with its backslash", user + "  upd\\  \r\n\r\n" + W1 + "\r\n", O::Ok, {"11    Office   (front)"},
         {"upd\\"}, "   Retrieved: 1 recs.", ""},
        {"digit-first line 2", user + "2upd\r\n\r\n" + W1 + "\r\n", O::Ok, {"11    Office   (front)"}, {},
         "EMPLOYEE: Ivan Ivanov   Retrieved: 1 recs.", ""},
        {"small letters on line 1", "error Invalid user or password\r\n", O::LoginError, {}, {}, "Authorizing ...",
         "Invalid user or password"},
        {"ERROR on line 2", user + "  ERROR Something\r\n", O::LaterError, {}, {}, "Error sending data to MVHubrix",
         "ERROR Something"},
        {"ERROR after a workplace", user + "\r\n\r\n" + W1 + "ERROR Broken\r\n" + W2, O::LaterError,
         {"11    Office   (front)"}, {}, "Error sending data to MVHubrix", "ERROR Broken"},
        {"small letters later are a workplace", user + "\r\n\r\n" + W1 + "error x\r\n\r\n", O::Ok,
         {"11    Office   (front)", "error x       ()"}, {}, "EMPLOYEE: Ivan Ivanov   Retrieved: 2 recs.", ""},
        {"closes after line 1", user, O::Ok, {}, {}, "EMPLOYEE: Ivan Ivanov   Retrieved: 0 recs.", ""},
        {"closes without a line", "", O::Ok, {}, {}, ":    Retrieved: 0 recs.", ""},
        {"no end line", user + "\r\n\r\n" + W1.chopped(2), O::Ok, {"11    Office   (front)"}, {},
         "EMPLOYEE: Ivan Ivanov   Retrieved: 1 recs.", ""},
    };
    for (const Case& c : cases) {
        Exchange e;
        // The status is preset here, which run() does not do, so that the login error row can show
        // the text is left untouched.
        e.status = "Authorizing ...";
        MemoryLineStream s(c.reply, "10.0.0.7");
        GetInfoHooks hooks;
        // Clears the status as the update does at its end, which is why rows with an update lack
        // the "EMPLOYEE: Ivan Ivanov" part.
        hooks.update = [&](const QString& dir) {
            e.updates << dir;
            e.status.clear();
        };
        hooks.setStatus = [&](const QString& t) { e.status = t; };
        hooks.status = [&] { return e.status; };
        const GetInfoResult r = exchangeGetInfo(s, "IVANOV", "pw", hooks, 50);
        EXPECT_EQ(int(r.outcome), int(c.outcome)) << c.what;
        EXPECT_EQ(captions(r), c.captions) << c.what;
        EXPECT_EQ(e.updates, c.updates) << c.what;
        EXPECT_EQ(e.status, c.status) << c.what;
        EXPECT_EQ(r.boxText, c.box) << c.what;
        // The request goes out once and in the same form in every row, whatever the reply turns
        // out to be.
        EXPECT_EQ(s.output(), QByteArray("GetInfo IVANOV pw\r\n")) << c.what;
    }
}

TEST(LauncherGetInfo, TailCarriesUserPasswordAndPeer)
{
    const Exchange typed = run("5\tEMPLOYEE\tIvan\r\n\r\n\r\n" + W1 + "\r\n", "IVANOV", "my pw");
    EXPECT_EQ(typed.written, QByteArray("GetInfo IVANOV my pw\r\n"));
    // The 5 is the first field of the reply's first line; name and password are those of the
    // login, blanks included.
    EXPECT_EQ(typed.result.tail.args, (QStringList{"5", "IVANOV", "my pw", "10.0.0.7"}));
    // No password: the login line carries it as typed, the client gets one blank.
    const Exchange none = run("5\tEMPLOYEE\tIvan\r\n\r\n\r\n" + W1 + "\r\n", "IVANOV", "  ");
    // Three blanks follow the name: one separator and the two that were typed. The result and the
    // tail carry a single blank instead.
    EXPECT_EQ(none.written, QByteArray("GetInfo IVANOV   \r\n"));
    EXPECT_EQ(none.result.password, " ");
    EXPECT_EQ(none.result.tail.args[2], " ");
}

TEST(LauncherGetInfo, SendFailureAndLongLines)
{
    // A readable reply is waiting, yet the failed send ends the exchange first, so nothing counts
    // as written.
    const Exchange closed = run("5\tEMPLOYEE\tIvan\r\n", "IVANOV", "pw", true);
    EXPECT_EQ(int(closed.result.outcome), int(GetInfoResult::SendFailed));
    EXPECT_EQ(closed.status, "Error sending data to MVHubrix");
    EXPECT_TRUE(closed.written.isEmpty());

    // A 5,000-byte workplace line comes as lines of at most 1024 bytes; nothing is lost.
    const QByteArray longLine(5000, 'w');
    const Exchange e = run("5\tEMPLOYEE\tIvan\r\n\r\n\r\n" + longLine + "\r\n\r\n");
    // 5000 bytes make four pieces of 1024 and one of 904. The pieces hold no tabs, so each becomes
    // a record whose first argument is the whole piece.
    ASSERT_EQ(e.result.records.size(), 5);
    EXPECT_EQ(e.result.records[0].args[0].size(), 1024);
    EXPECT_EQ(e.result.records[4].args[0].size(), 5000 - 4 * 1024);
}

TEST(LauncherDiscovery, RepliesToItemsAndSelection)
{
    const QByteArray a = "MORVANEHUBRIX\t10.0.0.1\t10241\tSrv A";
    const QByteArray b = "MORVANEHUBRIX\t10.0.0.2\t10241\tSrv B";
    struct Case {
        const char* what;
        QList<QByteArray> datagrams;
        bool hostVisible;
        QString host;
        QStringList items;
        int selected;
    };
    // The address joins the entry's text only while the host edit is visible. An empty host
    // selects the first entry, a host is trimmed before it is compared, and one that matches
    // nothing gives -1, as does an empty list. A datagram counts only with the prefix in capitals
    // and a tab after it; a missing name leaves a blank before the parenthesis.
    const Case cases[] = {
        {"two services, host hidden", {a, b}, false, "", {"Srv A", "Srv B"}, 0},
        {"two services, host shown", {a, b}, true, "", {"Srv A (10.0.0.1)", "Srv B (10.0.0.2)"}, 0},
        {"host names the second", {a, b}, false, " 10.0.0.2 ", {"Srv A", "Srv B"}, 1},
        {"host names none", {a, b}, true, "10.9.9.9", {"Srv A (10.0.0.1)", "Srv B (10.0.0.2)"}, -1},
        {"no reply", {}, false, "", {}, -1},
        {"foreign datagrams", {"morvanehubrix\t1.1.1.1\t1\tx", "MORVANEHUBRIX 1.1.1.1", "HELLO", QByteArray("\0\1", 2)},
         false, "", {}, -1},
        {"missing fields", {"MORVANEHUBRIX\t10.0.0.3"}, true, "", {" (10.0.0.3)"}, 0},
        {"prefix removed once", {"MORVANEHUBRIX\tMORVANEHUBRIX\t1\tn"}, true, "", {"n (MORVANEHUBRIX)"}, 0},
    };
    for (const Case& c : cases) {
        DiscoveryList list;
        for (const QByteArray& d : c.datagrams)
            list.add(d, c.hostVisible, c.host);
        EXPECT_EQ(list.items, c.items) << c.what;
        // Items and servers run in parallel: an index picked in the visible list is used to find
        // the server, so their sizes must agree.
        EXPECT_EQ(list.servers.size(), list.items.size()) << c.what;
        EXPECT_EQ(list.selection(c.host), c.selected) << c.what;
    }
    DiscoveryList two;
    two.add(a, false, "");
    two.add(b, false, "");
    // The items were added with the host hidden, so their text has no address; the server entry
    // still holds it for the connection.
    EXPECT_EQ(serverAddress(two.servers[1]), "10.0.0.2");
}

TEST(LauncherDiscovery, AddressOfAServerEntry)
{
    struct Case { QString entry; QString address; };
    const Case cases[] = {
        {"Srv (10.0.0.1)", "10.0.0.1"}, {"Srv (old) (10.0.0.1)", "10.0.0.1"}, {"Srv", ""},
        {"Srv 10.0.0.1)", ""},          {"(a)b)", "a)b"},                      {"x ()", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverAddress(c.entry), c.address) << c.entry.toStdString();
}
