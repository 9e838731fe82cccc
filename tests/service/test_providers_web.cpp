/*
 * Drives the web gateway's line protocol at two levels and then the provider base beneath it. The
 * first tests feed scripted bytes through an in-memory stream and compare the exact replies and
 * the collected request, with no network or database. The parameterized test sends the same
 * commands over TCP to a running service, follows the request to a logged-in user's EVENT and
 * reads the stored row back by that id. The last tests check how a login reply is parsed and
 * masked, and how refused or unanswered logins are repeated against a fake server.
 */
#include "providerlab.h"

#include "core/net/linesocket.h"
#include "service/providers/spbase.h"
#include "service/providers/webprovider.h"

#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

namespace {

// Runs a whole session over input and returns the bytes the gateway wrote back, so a test can
// compare the complete dialogue. The request goes to out when the caller passes one; maxLen is the
// line limit, which one test lowers to 11.
QByteArray session(const QByteArray& input, WebRequest* out = nullptr, int maxLen = 1024)
{
    MemoryLineStream s(input);
    QStringList lines;
    const WebRequest r = runWebSession(s, 200, maxLen, [&](const QString& t) { lines << t; });
    if (out)
        *out = r;
    return s.output();
}

} // namespace

TEST(WebGateway, SessionTable)
{
    // Replies end in CR LF even where the input has a bare LF. A first line other than BEGIN ends
    // the session, so the PHONE after HELLO gets no reply. A question block is counted in bytes
    // and needs no line end after it: 5 takes "ab cd" and END follows directly. The count
    // 99999999999 is cut to 65535, and the block then swallows "x\nEND\n", 6 bytes, so no 300
    // reply comes. The binary row gives its length, 10, because the literal holds a NUL.
    struct Case {
        const char* name;
        QByteArray in;
        QByteArray replies;
        const char* phone;
        const char* person;
        const char* question;
        bool holds;
    } cases[] = {
        {"only begin and end", "BEGIN\r\nEND\r\n", "200 BEGIN SESSION\r\n300 END SESSION\r\n", "", "", "", false},
        {"small begin, values upper-cased", "begin\nphone +7 495 123\nperson ivan petrov\nEND\n",
         "200 BEGIN SESSION\r\n201 PHONE OK\r\n202 PERSON OK\r\n300 END SESSION\r\n", "+7 495 123", "IVAN PETROV", "", true},
        {"not begin", "HELLO\nPHONE 1\n", "500 Unknown Command\r\n", "", "", "", false},
        {"question of 5 keeps case", "BEGIN\nQUESTION 5\nab cdEND\n",
         "200 BEGIN SESSION\r\n204 BEGIN QUESTION BLOCK 5 BYTES\r\n205 END QUESTION BLOCK 5 BYTES\r\n300 END SESSION\r\n", "", "",
         "ab cd", true},
        {"counts refused", "BEGIN\nQUESTION abc\nQUESTION -5\nQUESTION 0\nQUESTION\nEND\n",
         "200 BEGIN SESSION\r\n500 Unknown Command\r\n500 Unknown Command\r\n500 Unknown Command\r\n500 Unknown Command\r\n"
         "300 END SESSION\r\n",
         "", "", "", false},
        {"huge count", "BEGIN\nQUESTION 99999999999\nx\nEND\n",
         "200 BEGIN SESSION\r\n204 BEGIN QUESTION BLOCK 65535 BYTES\r\n205 END QUESTION BLOCK 6 BYTES\r\n", "", "",
         "x\nEND\n", true},
        {"time and sender", "BEGIN\nTIME 10:00\nSENDER site\nXYZ\nEND\n",
         "200 BEGIN SESSION\r\n203 TIME OK\r\n206 SENDER OK\r\n500 Unknown Command\r\n300 END SESSION\r\n", "", "", "", true},
        {"dropped connection", "BEGIN\nPHONE 5", "200 BEGIN SESSION\r\n201 PHONE OK\r\n", "5", "", "", true},
        {"binary", QByteArray("BEGIN\n\x00\xff\x01\n", 10) + "END\n",
         "200 BEGIN SESSION\r\n500 Unknown Command\r\n300 END SESSION\r\n", "", "", "", false},
    };
    for (const Case& c : cases) {
        WebRequest r;
        EXPECT_EQ(session(c.in, &r).toStdString(), c.replies.toStdString()) << c.name;
        EXPECT_EQ(r.phone, QString::fromUtf8(c.phone)) << c.name;
        EXPECT_EQ(r.person, QString::fromUtf8(c.person)) << c.name;
        EXPECT_EQ(r.question, QString::fromUtf8(c.question)) << c.name;
        // Checked apart from the three texts, because a request with just TIME and SENDER leaves
        // them all empty and still holds data.
        EXPECT_EQ(r.holdsData, c.holds) << c.name;
    }
}

TEST(WebGateway, QuestionKeepsTwoThousandAndLinesAreBounded)
{
    WebRequest r;
    const QByteArray block(3000, 'q');
    const QByteArray out = session("BEGIN\nQUESTION 3000\n" + block + "\nEND\n", &r);
    // The 204 reply repeats the announced 3000, while the 205 reply gives the 2000 that were kept.
    // END must still be recognised afterwards, so the surplus has to be read and thrown away.
    EXPECT_TRUE(out.contains("204 BEGIN QUESTION BLOCK 3000 BYTES\r\n205 END QUESTION BLOCK 2000 BYTES\r\n"));
    EXPECT_EQ(r.question.size(), 2000);

    // An overlong command line: the byte after the limit is dropped, the rest is the next line.
    const QByteArray reply = session("BEGIN\nPHONE 12345XEND\n", &r, 11);
    // "PHONE 12345" is exactly 11 bytes, so X is the byte dropped. Were it kept, the next line
    // would be "XEND" and the session would not end with the 300 reply.
    EXPECT_EQ(r.phone, "12345");
    EXPECT_TRUE(reply.endsWith("300 END SESSION\r\n"));
}

// The gateway as a client of a real service: a request reaches a logged-in user as EVENT.
class WebProviderLab : public ::testing::TestWithParam<const char*> {};

TEST_P(WebProviderLab, RequestReachesUserAsEventAndLongQuestionKeepsItsText)
{
    ProviderLab lab;
    LabConfig c;
    c.driver = QString::fromLatin1(GetParam());
    c.web = true;
    if (!lab.prepare(c))
        GTEST_SKIP() << lab.skip.toStdString();
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    ASSERT_TRUE(lab.service->providerActive(SpKind::Web));
    // The user logs in before the request is sent, so that a session is there to receive the
    // EVENT.
    UserClient user;
    ASSERT_TRUE(user.login(lab.servicePort));

    LineSocket web;
    ASSERT_TRUE(waitFor([&] { return web.connectTo("127.0.0.1", lab.webPort, QString(), 500); }));
    const QString longQuestion = QString(300, u'ж');
    // QUESTION counts bytes, not characters: 300 Cyrillic letters of two bytes each make 600, so
    // the size is taken from the encoded array.
    const QByteArray q = longQuestion.toUtf8();
    web.writeAll("BEGIN\r\nPHONE +7 (495) 10 20\r\nPERSON anna\r\nTIME tomorrow\r\nSENDER site\r\nQUESTION "
                 + QByteArray::number(q.size()) + "\r\n");
    // The block after its 204 reply, so that one read takes all of it.
    QByteArray replies;
    // Six replies are due: one for BEGIN, four for the fields and the 204. Reading exactly that
    // many leaves the 205 as the next line.
    for (int i = 0; i < 6; ++i)
        replies += web.readLine(5000, 1024).line + "\n";
    EXPECT_TRUE(replies.contains("204 BEGIN QUESTION BLOCK")) << replies.constData();
    web.writeAll(q);
    EXPECT_EQ(web.readLine(5000, 1024).line, "205 END QUESTION BLOCK " + QByteArray::number(q.size()) + " BYTES");
    web.writeLine("END");
    EXPECT_EQ(web.readLine(5000, 1024).line, "300 END SESSION");

    // The id is pasted into the queries below, so an empty one has to stop the test here.
    const QString id = user.nextEvent();
    ASSERT_FALSE(id.isEmpty()) << lab.providerLog("WEB").constData();
    const QString where = QStringLiteral(" from qavor_interchange where interchange_id = ") + id;
    EXPECT_EQ(lab.query("select act_type_id" + where), QStringList{"SCHEDULE"});
    EXPECT_EQ(lab.query("select from_device" + where), QStringList{"+7 (495) 10 20"});
    EXPECT_EQ(lab.query("select from_person" + where), QStringList{"ANNA"});
    EXPECT_EQ(lab.query("select service" + where), QStringList{"TOMORROW"});
    // The subject is cut to 255 of the 300 letters, while the data column keeps all 600 bytes.
    EXPECT_EQ(lab.query("select subject" + where), QStringList{QString(255, u'ж')});
    EXPECT_EQ(lab.query("select length(data)" + where), QStringList{QString::number(q.size())}); // the whole question
    // The announcement was confirmed: nothing is left pending.
    EXPECT_TRUE(waitFor([&] { return lab.query("select count(*) from qavor_peripherals") == QStringList{"0"}; }));

    // No password of the database or of the account reaches the provider's log.
    const QByteArray log = lab.providerLog("WEB");
    // Finding the login message first shows that the log has content, without which the two
    // absence checks would pass on an empty log.
    EXPECT_TRUE(log.contains("Authorization is Successful."));
    EXPECT_FALSE(log.contains("DbSecret77"));
    EXPECT_FALSE(log.contains("HELLOP WEB pw"));

    // Stopping the provider ends a waiting session first.
    LineSocket idle;
    ASSERT_TRUE(idle.connectTo("127.0.0.1", lab.webPort));
    idle.writeLine("BEGIN");
    // Waiting for this reply makes sure the session is open before the provider is switched off.
    EXPECT_EQ(idle.readLine(5000, 1024).line, "200 BEGIN SESSION");
    lab.service->setProviderActive(SpKind::Web, false);
    EXPECT_FALSE(lab.service->providerActive(SpKind::Web));
    EXPECT_TRUE(idle.readLine(2000, 1024).closed);
}

INSTANTIATE_TEST_SUITE_P(Drivers, WebProviderLab, ::testing::Values("ACCESS", "ORACLE", "MSSQL"));

TEST(ProviderBase, HelloValuesKeepCaseAndPasswordsAreMasked)
{
    // Fields are separated by character 27, so semicolons and further equals signs belong to the
    // value. Names match in either case, and an empty field and a missing one both give an empty
    // string.
    const QChar esc(27);
    const QString reply = QStringLiteral("user name=Db") + esc + "password=Pa;ss" + esc
                          + "server name=Provider=SQLite;Data Source=/tmp/Mixed Case/Main.db;Password=Top" + esc
                          + "drivername=ACCESS" + esc + "aliasname=";
    EXPECT_EQ(helloValue(reply, "SERVER NAME"), "Provider=SQLite;Data Source=/tmp/Mixed Case/Main.db;Password=Top");
    EXPECT_EQ(helloValue(reply, "DRIVERNAME"), "ACCESS");
    EXPECT_EQ(helloValue(reply, "ALIASNAME"), "");
    EXPECT_EQ(helloValue(reply, "MISSING"), "");
    // Both passwords must go: the field of its own, including the part after its semicolon, and
    // the one nested in the connection string.
    const QString masked = maskSecrets(reply);
    EXPECT_FALSE(masked.contains("Pa;ss"));
    EXPECT_FALSE(masked.contains("Top"));
    EXPECT_TRUE(masked.contains("Mixed Case"));
}

// A service that refuses the login, answers nothing, or closes: the provider keeps trying
// every LoopDelay and closes its socket between tries.
TEST(ProviderBase, RefusedLoginsAreRetried)
{
    // The empty reply stands for a server that stays silent, where the provider has to give up by
    // its own TimeOut of 300.
    for (const QByteArray reply : {QByteArray("ERROR Invalid login"), QByteArray("")}) {
        QTemporaryDir dir;
        ListenSocket server;
        // Port 0 lets the system choose a free port, which is then written to the settings.
        ASSERT_TRUE(server.listen("127.0.0.1", 0));
        {
            PlexaroIni p(dir.filePath("Plexaro.ini"));
            p.ini().writeInteger("Hubrix", "Port", server.port());
            p.ini().writeInteger("Hubrix", "TimeOut", 300);
            p.ini().writeInteger("Hubrix", "LoopDelay", 200);
            p.ini().writeString("FAX", "HBUser", "FAX");
            ASSERT_TRUE(p.writeSecret("FAX", "HBPassword", "Hb-Secret"));
            p.ini().writeInteger("FAX", "LogDetailLevel", 5);
        }
        SPBase base(SpKind::Fax, dir.filePath("Plexaro.ini"));
        base.onGetEvent = [](const InterchangeRow&, bool&) {};
        base.start();
        int logins = 0;
        QByteArray first;
        for (int i = 0; i < 3; ++i) {
            const int fd = server.accept(5000);
            ASSERT_GE(fd, 0);
            LineSocket s(fd);
            const LineRead r = s.readLine(3000, 1024);
            // Kept from the first try, to compare the login line as sent with its masked form in
            // the log.
            if (first.isEmpty())
                first = r.line;
            ++logins;
            if (!reply.isEmpty())
                s.writeLine(reply);
            // The provider closes before it tries again.
            EXPECT_TRUE(s.readLine(3000, 16).closed);
        }
        base.stop();
        EXPECT_EQ(logins, 3);
        EXPECT_EQ(first, "HELLOP FAX Hb-Secret FAX");
        EXPECT_FALSE(base.initialized());
        QFile f(base.logFileName());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray log = f.readAll();
        EXPECT_TRUE(log.contains("Couldn't get Authorization from Hubrix.")) << log.constData();
        EXPECT_FALSE(log.contains("Hb-Secret"));
        EXPECT_TRUE(log.contains("HELLOP FAX *** FAX"));
    }
}
