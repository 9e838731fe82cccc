/*
 * Checks mail handling in three layers: pure text functions, the POP3 and SMTP clients against
 * scripted replies held in memory, and the whole provider between a POP3 server, a database and an
 * SMTP sink. In the lab tests the box is described in the ini and filled before the service
 * starts, and the provider is switched on last. Mails then flow from the box into rows and events,
 * while routed rows and automatic responses flow out to the sink. To show that something does not
 * happen again, the tests count further polls in the provider's log instead of sleeping.
 */
#include "providerlab.h"

#include "core/codepage.h"
#include "service/providers/mailmessage.h"
#include "service/providers/mailprovider.h"
#include "support/mailservers.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

namespace {

// "Привет" in KOI8-R and in windows-1251.
const QByteArray kKoi("\xf0\xd2\xc9\xd7\xc5\xd4");
const QString kPrivet = QString::fromUtf8("Привет");

// The headers must end with their own line break, because the one added here forms the empty line
// that separates them from the body.
QByteArray mail(const QByteArray& headers, const QByteArray& body = "Hello\r\n")
{
    return headers + "\r\n" + body;
}

// The mail provider's finished polls so far, from its logs (a new one starts at midnight).
qsizetype finishedPolls(const ProviderLab& lab)
{
    const QDir logs(lab.dir.filePath(QStringLiteral("Logs")));
    // The count is summed over all the log files, so it does not fall back when a new file begins
    // between two calls.
    qsizetype n = 0;
    for (const QString& name : logs.entryList({QStringLiteral("SPMAIL_*.log")}, QDir::Files)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            n += f.readAll().count("ExecutePOP Exit");
    }
    return n;
}

// Waits until the provider has polled its boxes n more times: whatever those polls would
// fetch, answer or send again has happened by then.
bool morePolls(const ProviderLab& lab, int n)
{
    // A poll may already be under way when the starting count is taken, and it then counts as the
    // first. With 5 finished polls and n = 3 the wait ends at 8: poll 6 may have begun earlier,
    // but 7 and 8 began after the call.
    const qsizetype before = finishedPolls(lab);
    return waitFor([&] { return finishedPolls(lab) >= before + n; });
}

} // namespace

TEST(MailText, CharsetsSubjectsAndSenders)
{
    // The charset is expected in upper case, and an empty one means that none was found.
    struct Case {
        const char* name;
        QByteArray raw;
        const char* charset;
        QString subject;
    } cases[] = {
        {"koi8-r encoded word", mail("From: a@x.ru\r\nSubject: =?koi8-r?B?" + kKoi.toBase64() + "?=\r\n"), "KOI8-R", kPrivet},
        {"quoted charset", mail("From: a@x.ru\r\nSubject: " + kKoi + "\r\nContent-Type: text/plain; charset=\"koi8-r\"\r\n"), "KOI8-R",
         kPrivet},
        {"bare charset", mail("From: a@x.ru\r\nContent-Type: text/plain; charset=koi8-r; format=flowed\r\nSubject: " + kKoi + "\r\n"),
         "KOI8-R", kPrivet},
        {"utf-8 word", mail("From: a@x.ru\r\nSubject: =?utf-8?B?" + kPrivet.toUtf8().toBase64() + "?=\r\n"), "UTF-8", kPrivet},
        {"plain", mail("From: a@x.ru\r\nSubject: Hello there\r\n"), "", "Hello there"},
        {"unknown charset", mail("From: a@x.ru\r\nSubject: =?x-unknown?Q?abc?=\r\n"), "X-UNKNOWN", ""},
        {"headerless", "just a body without headers\r\n", "", ""},
    };
    for (const Case& c : cases) {
        // The charset is worked out first because a subject with raw 8-bit bytes can only be
        // decoded with it. In two of the cases it comes from Content-Type, with or without quotes,
        // and a parameter that follows it must not end up in the name.
        const ParsedMail m = parseMail(c.raw);
        EXPECT_EQ(messageCharset(m, c.raw), QString::fromLatin1(c.charset)) << c.name;
        // An empty expected subject normally means that it is not checked, as for the unknown
        // charset. The headerless case is let in by name, since its subject really must be empty.
        if (!c.subject.isEmpty() || QByteArray(c.name) == "headerless")
            EXPECT_EQ(storedSubject(m, messageCharset(m, c.raw)), c.subject) << c.name;
    }
    // cp866 letters in an undeclared mail are taken as cp866: no charset.
    const QByteArray dos = mail("From: a@x.ru\r\nSubject: x\r\n", ConvertCodepage(QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"), 1, 2));
    EXPECT_EQ(messageCharset(parseMail(dos), dos), "");

    const ParsedMail named = parseMail(mail("From: \"Ivan Petrov\" <ivan.petrov@mail.example.ru>\r\nTo: a@x, \"B\" <b@y>\r\n"
                                            "Reply-To: r@z\r\nSubject: " + QByteArray(10000, 's') + "\r\n"));
    // The address is taken from between the angle brackets and the display name is dropped. Text
    // without an address gives an empty string, and the long subject above must come through
    // uncut.
    EXPECT_EQ(senderAddress(named.from), "ivan.petrov@mail.example.ru");
    EXPECT_EQ(named.toAddresses, QStringList({"a@x", "b@y"}));
    EXPECT_EQ(named.replyToAddresses, QStringList{"r@z"});
    EXPECT_EQ(named.subject.size(), 10000);
    EXPECT_EQ(senderAddress("no address here"), "");
    EXPECT_EQ(senderAddress("x <a_b-c.d@e-f.g>"), "a_b-c.d@e-f.g");
}

TEST(MailText, AutomaticResponses)
{
    // The placeholders are written in different cases because they are matched without regard to
    // case. From is filled with the box address and To with the sender of the mail being answered.
    const QByteArray templ = "From: %FROM%\r\nTo: %to%\r\nSubject: %Subject%\r\n\r\nThanks for %subject%.\r\n";
    // CR and LF each become a space, so the subject stays on one line and Bcc cannot become a
    // header of its own. That is why two spaces stand before Bcc in the result.
    const QByteArray out = automaticResponse(templ, "box@x", "a@b", "Line\r\nBcc: evil@x");
    EXPECT_EQ(out, "From: box@x\r\nTo: a@b\r\nSubject: Re: Line  Bcc: evil@x\r\n\r\nThanks for Re: Line  Bcc: evil@x.\r\n");

    struct Case {
        QByteArray headers;
        bool respond;
        const char* to;
    } cases[] = {
        {"From: Ann <ann@x>\r\n", true, "ann@x"},
        {"From: ann@x\r\nReply-To: Desk <desk@x>, other@y\r\n", true, "desk@x"},
        {"From: ann@x\r\nAuto-Submitted: auto-replied\r\n", false, ""},
        {"From: ann@x\r\nAuto-Submitted: no\r\n", true, "ann@x"},
        {"From: BOX@x\r\n", false, ""},
        {"Subject: none\r\n", false, ""},
    };
    // Reply-To wins over From, and its first address is used. An Auto-Submitted value other than
    // no, or the box's own address in whatever case, stops the answer, which keeps two automatic
    // senders from answering each other without end. On refusal the address stays empty.
    for (const Case& c : cases) {
        QString to;
        EXPECT_EQ(mayRespond(parseMail(mail(c.headers)), "box@x", &to), c.respond) << c.headers.constData();
        EXPECT_EQ(to, QString::fromLatin1(c.to)) << c.headers.constData();
    }
}

TEST(MailWire, Pop3AndSmtpConversations)
{
    {
        // The replies are queued in the order of the commands, beginning with the greeting, so one
        // command too many or too few would shift all the answers after it.
        MemoryLineStream s("+OK ready\r\n+OK\r\n+OK\r\n+OK 2 30\r\n+OK 1 uid-1\r\n+OK follows\r\nSubject: a\r\n\r\n..dot\r\nend\r\n.\r\n"
                           "+OK\r\n+OK follows\r\npartial\r\n");
        Pop3Client pop(s, 100);
        EXPECT_TRUE(pop.greeting());
        EXPECT_TRUE(pop.login("u", "p"));
        EXPECT_EQ(pop.stat(), 2);
        EXPECT_EQ(pop.uidl(1), "uid-1");
        // A line that begins with a dot is sent with a second one, so ..dot is read as .dot. The
        // lone dot ends the mail, and the line break before it is not part of the result.
        EXPECT_EQ(pop.retr(1).value_or("none"), "Subject: a\r\n\r\n.dot\r\nend");
        EXPECT_TRUE(pop.dele(1));
        EXPECT_FALSE(pop.retr(2)); // cut off: nothing
        EXPECT_EQ(s.output(), "USER u\r\nPASS p\r\nSTAT\r\nUIDL 1\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\n");
    }
    {
        QStringList errors;
        // The hyphen in 220- announces another greeting line, so the client must read on to 220
        // there before it speaks. The 502 then makes it fall back from EHLO to HELO.
        MemoryLineStream s("220-hello\r\n220 there\r\n502 no EHLO\r\n250 hi\r\n250 ok\r\n550 no such user\r\n250 ok\r\n354 go\r\n"
                           "250 queued\r\n221 bye\r\n");
        SmtpClient smtp(s, 100, [&](int code, const QString& t) { errors << QStringLiteral("%1 %2").arg(code).arg(t); });
        ASSERT_TRUE(smtp.open("me"));
        // One accepted recipient is enough for the mail to go out. The refusal is still reported
        // through the callback, as is the 502 that the client recovered from.
        EXPECT_TRUE(smtp.send("a@x", {"refuse@y", "b@y"}, "Subject: s\r\n\r\n.line\r\nlast\r\n"));
        smtp.quit();
        EXPECT_EQ(s.output(), "EHLO me\r\nHELO me\r\nMAIL FROM:<a@x>\r\nRCPT TO:<refuse@y>\r\nRCPT TO:<b@y>\r\nDATA\r\n"
                              "Subject: s\r\n\r\n..line\r\nlast\r\n.\r\nQUIT\r\n");
        EXPECT_EQ(errors, QStringList({"502 no EHLO", "550 no such user"}));
    }
    {
        // A greeting without a reply code makes open() fail.
        MemoryLineStream s("junk\r\n");
        SmtpClient smtp(s, 100, {});
        EXPECT_FALSE(smtp.open("me"));
    }
}

// The mail provider against dovecot and an SMTP sink through a real service.
class MailLab : public ::testing::TestWithParam<const char*> {};

TEST_P(MailLab, PollsStoresAnswersAndSendsOnce)
{
    qav::test::Pop3Server pop;
    pop.addUser("desk", "PopSecret9");
    if (!pop.start())
        GTEST_SKIP() << pop.skipReason().toStdString();
    qav::test::SmtpSink sink;
    // The port is chosen now because the ini must name it, while the sink starts listening on it
    // only later in the test.
    const quint16 smtpPort = qav::test::freeLoopbackPort();
    ProviderLab lab;
    LabConfig c;
    c.driver = QString::fromLatin1(GetParam());
    if (!lab.prepare(c))
        GTEST_SKIP() << lab.skip.toStdString();
    {
        PlexaroIni p(lab.plexaro());
        IniFile& ini = p.ini();
        ini.writeString("Mail", "HostSMTP", "127.0.0.1");
        ini.writeInteger("Mail", "PortSMTP", smtpPort);
        // Generous: a reply that comes late on a loaded machine must not read as a failed send.
        ini.writeInteger("Mail", "TimeOut", 30000);
        // The keys ending in 0 belong together and describe a single box, from its address and
        // login to the file with its response template.
        ini.writeString("Mail", "Email0", "desk@lab.example");
        ini.writeString("Mail", "Host0", "127.0.0.1");
        ini.writeInteger("Mail", "Port0", pop.port());
        ini.writeString("Mail", "UserName0", "desk");
        ASSERT_TRUE(p.writeSecret("Mail", "Password0", "PopSecret9"));
        ini.writeString("Mail", "AutoResponse0", lab.dir.filePath("answer.eml"));
        QFile f(lab.dir.filePath("answer.eml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("From: %from%\r\nTo: %to%\r\nSubject: %subject%\r\n\r\nWe have your mail.\r\n");
    }
    ASSERT_TRUE(pop.deliver("desk", mail("From: \"Anna\" <anna@client.example>\r\nTo: desk@lab.example\r\nSubject: =?koi8-r?B?"
                                         + kKoi.toBase64() + "?=\r\nMessage-ID: <1@client>\r\n")));
    // This mail must be stored like the other but get no response, as its header marks it as
    // automatic.
    ASSERT_TRUE(pop.deliver("desk", mail("From: robot@client.example\r\nTo: desk@lab.example\r\nSubject: auto\r\n"
                                         "Auto-Submitted: auto-generated\r\n")));
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    UserClient user;
    // The user logs in before the provider is switched on, so that somebody is there to receive
    // the events of the first poll.
    ASSERT_TRUE(user.login(lab.servicePort));
    MailProvider provider(lab.plexaro());
    provider.setActive(true);

    // Both mails come in (the sink is still down: the response fails, the mail is stored).
    QStringList ids;
    ASSERT_TRUE(waitFor([&] {
        const QString id = user.nextEvent(200);
        if (!id.isEmpty())
            ids << id;
        return ids.size() == 2;
    })) << lab.providerLog("MAIL").constData();
    // There is no wait here: by the time the second mail is announced, both must be gone from the
    // server.
    EXPECT_EQ(pop.messageCount("desk"), 0);
    // The row is found by its sender, so the test does not depend on the order in which the two
    // mails were stored.
    const QString first = lab.query("select interchange_id from qavor_interchange where from_device = 'anna@client.example'").value(0);
    EXPECT_TRUE(ids.contains(first));
    const QString where = " from qavor_interchange where interchange_id = " + first;
    EXPECT_EQ(lab.query("select subject" + where), QStringList{kPrivet});
    EXPECT_EQ(lab.query("select from_device" + where), QStringList{"anna@client.example"});
    EXPECT_EQ(lab.query("select to_device" + where), QStringList{"desk@lab.example"});
    EXPECT_EQ(lab.query("select act_type_id" + where), QStringList{"MAIL"});

    // A routed OUT mail while the sink is down stays pending; once it is up it leaves once,
    // byte for byte.
    const QByteArray out = "From: desk@lab.example\r\nTo: anna@client.example, refuse@client.example\r\nSubject: Re\r\n\r\n"
                           ".leading dot\r\nbody\r\n";
    // The row names no device to send to: the recipients are taken from the To header of the mail
    // itself.
    lab.query("insert into qavor_interchange (interchange_id, act_type_id, direction, from_person, to_person, subject, service) "
              "values (800, 'MAIL', 'OUT', 'EMP', 'anna', 'Re', '')");
    lab.setData(800, out);
    user.sock.writeLine("EVENT 800");
    // The sink is started only once the entry is in the table, so the mail is known to be waiting
    // when the server comes up.
    ASSERT_TRUE(waitFor([&] {
        return lab.query("select count(*) from qavor_peripherals where act_type_id = 'MAIL' and is_to_hubrix = 'N'")
               == QStringList{"1"};
    })) << lab.providerLog("MAIL").constData();
    ASSERT_TRUE(sink.start(smtpPort)) << sink.skipReason().toStdString();
    ASSERT_TRUE(waitFor([&] { return sink.messages().size() == 1; })) << lab.providerLog("MAIL").constData();
    ASSERT_EQ(sink.envelopes().size(), 1);
    EXPECT_EQ(sink.messages()[0], out);
    // The envelope holds the sender followed by the accepted recipients, so the refused address is
    // missing although the mail text still names it.
    EXPECT_EQ(sink.envelopes()[0], QStringList({"desk@lab.example", "anna@client.example"}));
    // The entry is removed after the mail has left, so this needs a wait of its own.
    EXPECT_TRUE(waitFor([&] { return lab.query("select count(*) from qavor_peripherals") == QStringList{"0"}; }));

    // A new mail gets its automatic response; nothing is sent twice.
    ASSERT_TRUE(pop.deliver("desk", mail("From: Boris <boris@client.example>\r\nSubject: Question\r\n")));
    ASSERT_TRUE(waitFor([&] { return sink.messages().size() == 2; })) << lab.providerLog("MAIL").constData();
    EXPECT_TRUE(sink.messages()[1].contains("To: boris@client.example\r\n"));
    EXPECT_TRUE(sink.messages()[1].contains("Subject: Re: Question\r\n"));
    // Two messages are the routed mail and the answer to Boris. The count also shows that the
    // answer to Anna, which failed while the sink was down, is not made up for later.
    ASSERT_TRUE(morePolls(lab, 3)) << lab.providerLog("MAIL").constData();
    EXPECT_EQ(sink.messages().size(), 2);
    provider.setActive(false);
    EXPECT_FALSE(lab.providerLog("MAIL").contains("PopSecret9"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, MailLab, ::testing::Values("ACCESS", "ORACLE"));

TEST(MailLab, KeptMailsAreStoredOnceAndTheIdFileListsTheServer)
{
    qav::test::Pop3Server pop;
    pop.addUser("keep", "pw2");
    if (!pop.start())
        GTEST_SKIP() << pop.skipReason().toStdString();
    ProviderLab lab;
    ASSERT_TRUE(lab.prepare(LabConfig{}));
    {
        PlexaroIni p(lab.plexaro());
        p.ini().writeBool("Mail", "DeleteOnRetrieve", false);
        // The address contains a path step, yet the file of seen ids must still lie in the same
        // folder as the ini, as checked below.
        p.ini().writeString("Mail", "Email0", "../keep@lab");
        p.ini().writeString("Mail", "Host0", "127.0.0.1");
        p.ini().writeInteger("Mail", "Port0", pop.port());
        p.ini().writeString("Mail", "UserName0", "keep");
        p.ini().writeString("Mail", "Password0", "pw2"); // a hand-written plain password
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pop.deliver("keep", mail("From: x@y\r\nSubject: kept " + QByteArray::number(i) + "\r\n")));
    ASSERT_TRUE(lab.start());
    MailProvider provider(lab.plexaro());
    provider.setActive(true);
    const QString seen = provider.seenFile("../keep@lab");
    EXPECT_EQ(QFileInfo(seen).absolutePath(), QFileInfo(lab.plexaro()).absolutePath());
    // The file holds one line per mail on the server, hence two line breaks. It is opened anew on
    // each try because it may not exist until the first poll has finished.
    ASSERT_TRUE(waitFor([&] {
        QFile f(seen);
        return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') == 2;
    })) << lab.providerLog("MAIL").constData();
    // With the mails left on the server, each further poll meets them again, and only the
    // remembered ids keep them from being stored twice.
    ASSERT_TRUE(morePolls(lab, 3)) << lab.providerLog("MAIL").constData();
    EXPECT_EQ(lab.query("select count(*) from qavor_interchange where act_type_id = 'MAIL'"), QStringList{"2"});
    EXPECT_EQ(pop.messageCount("keep"), 2);
    provider.setActive(false);
}
