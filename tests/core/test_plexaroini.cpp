/*
 * Checks how typed groups of settings are read from one ini file, and how passwords are written
 * back protected. The reading tests complement each other: an absent file gives the defaults, and
 * a full file gives numbers and switches that differ from them, so a key that is not read shows
 * up. The writing test saves through one object and reads through another, which works because
 * both find the same key file beside the settings. With an unusable key file, ordinary settings
 * are still saved but new passwords are not.
 */
#include "core/plexaroini.h"
#include "core/paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;

namespace {

QString writeFile(const QTemporaryDir& dir, const QByteArray& text)
{
    // The folder matters as well as the name: the key file and the default fax spool folder are
    // placed beside this file.
    const QString name = dir.filePath("Plexaro.ini");
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return name;
}

QByteArray contents(const QString& name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

TEST(PlexaroIni, MissingFileGivesEveryDefault)
{
    QTemporaryDir dir;
    PlexaroIni ini(dir.filePath("Plexaro.ini"));
    const PlexaroMail mail = ini.mail();
    EXPECT_EQ(mail.hostSmtp, "");
    EXPECT_EQ(mail.portSmtp, "25");
    // One key has two defaults: 60000 here and 15000 from mailForDialog. A value present in the
    // file overrides both.
    EXPECT_EQ(mail.timerInterval, 60000);
    EXPECT_TRUE(mail.mailboxes.isEmpty());
    EXPECT_TRUE(mail.deleteOnRetrieve);
    EXPECT_EQ(mail.timeOut, 60000);

    const PlexaroMail dialog = ini.mailForDialog();
    EXPECT_EQ(dialog.timerInterval, 15000);
    // The dialog gets three mailboxes, blank ones included, while mail() returns none when no host
    // is set.
    ASSERT_EQ(dialog.mailboxes.size(), 3);
    for (const PlexaroMailbox& b : dialog.mailboxes) {
        EXPECT_EQ(b.port, "110");
        EXPECT_EQ(b.host, "");
        EXPECT_EQ(b.password, "");
    }

    for (SpKind k : {SpKind::Mail, SpKind::Schedule, SpKind::Fax, SpKind::Web}) {
        const PlexaroProvider p = ini.provider(k);
        EXPECT_EQ(p.logDetailLevel, 1);
        EXPECT_EQ(p.hbUser, "");
        EXPECT_EQ(p.hbPassword, "");
        EXPECT_EQ(p.timerInterval, 60000);
    }
    const PlexaroFax fax = ini.fax();
    EXPECT_EQ(fax.archiveOutboundFaxes, 0);
    EXPECT_EQ(fax.branding, 1);
    EXPECT_EQ(fax.dirtyDays, 1);
    EXPECT_EQ(fax.retries, 3);
    EXPECT_EQ(fax.retryDelay, 10);
    EXPECT_EQ(fax.faxFolder, "");
    // These two defaults are computed, not constant: a private temporary folder, and FaxSpool
    // beside the ini file.
    EXPECT_EQ(fax.tmpFolder, privateTempDir());
    EXPECT_EQ(fax.spoolFolder, dir.filePath("FaxSpool"));
    // The argument is the default returned for an absent key.
    EXPECT_EQ(ini.faxSelectedIndex(1), 1);
    EXPECT_EQ(ini.faxSelectedIndex(0), 0);

    const PlexaroWeb web = ini.web();
    EXPECT_EQ(web.port, 10242);
    EXPECT_EQ(web.timeOut, 30);
    EXPECT_EQ(web.maxInboundLen, 1024);

    const PlexaroHubrix h = ini.hubrix();
    EXPECT_TRUE(h.enable);
    EXPECT_EQ(h.address, "127.0.0.1");
    EXPECT_EQ(h.host, "127.0.0.1");
    EXPECT_EQ(h.port, 10241);
    EXPECT_EQ(h.timeOut, 30000);
    EXPECT_EQ(h.loopDelay, 15000);
    EXPECT_EQ(ini.cutNodesCount(), 30);

    const PlexaroTelephony t = ini.telephony();
    EXPECT_FALSE(t.enabled);
    EXPECT_TRUE(t.stub);
    EXPECT_FALSE(t.smartContact || t.ositron || t.micrologica || t.tapi || t.contaCT || t.dialvex);

    EXPECT_FALSE(ini.elo().enable);
    // As with faxSelectedIndex, the caller supplies the default, here for enable.
    EXPECT_TRUE(ini.elo(true).enable);
    EXPECT_TRUE(ini.elo().lite);
    EXPECT_EQ(ini.elo().user, "");
    const PlexaroOneC c = ini.oneC();
    EXPECT_FALSE(c.enable || c.noShare);
    EXPECT_EQ(c.path, "");
    // Reading never creates the file or a key.
    EXPECT_FALSE(QFile::exists(dir.filePath("Plexaro.ini")));
    EXPECT_FALSE(QFile::exists(dir.filePath("machine.key")));
}

TEST(PlexaroIni, EveryKeyIsRead)
{
    QTemporaryDir dir;
    // Section and key names vary in case, as in [web] and TIMEOUT, since lookups ignore it. Port1
    // is absent, so the second mailbox falls back to port 110, and with no Host2 the mailbox list
    // ends at two.
    const QString name = writeFile(dir,
        "[MAIL]\nHostSMTP=smtp.x\nPortSMTP=2525\nTimerInterval=5000\nDeleteOnRetrieve=0\nTimeOut=7000\n"
        "Email0=a@x\nHost0=pop.a\nPort0=1110\nUserName0=ua\nPassword0=plain\nAutoResponse0=Thanks\n"
        "Email1=b@x\nHost1=pop.b\nUserName1=ub\n"
        "LogDetailLevel=3\nHBUser=MAIL\nHBPassword=mp\n"
        "[Schedule]\nLogDetailLevel=2\nHBUser=SCHEDULE\nHBPassword=sp\nTimerInterval=1000\n"
        "[Fax]\nArchiveOutboundFaxes=1\nBranding=0\nDirtyDays=4\nRetries=5\nRetryDelay=6\nFaxFolder=C:\\fax\n"
        "TmpFolder=/tmp/f\nSpoolFolder=/var/spool/f\nSelectedIndex=0\nHBUser=FAX\nTimerInterval=2000\n"
        "[web]\nPort=20242\nTIMEOUT=9\nMAXINBOUNDLEN=64\nHBUser=WEB\n"
        "[Hubrix]\nEnable=0\nAddress=10.0.0.1\nHost=10.0.0.2\nPort=20241\nTimeOut=100\nLoopDelay=200\n"
        "[General]\nCutNodesCount=77\n"
        "[Telephony]\nEnabled=1\nStub=0\nSmartContact=1\nOSITRON=1\nMicrologica=1\nTAPI=1\nContaCT=1\nDialvex=1\n"
        "[ELO]\nUser=eu\nArchive=ea\nPassword=ep\nEnable=1\nLite=0\n"
        "[1C]\nPath=p\nLogin=l\nPassword=cp\nNoShare=1\nEnable=1\n");
    PlexaroIni ini(name);
    const PlexaroMail m = ini.mail();
    EXPECT_EQ(m.hostSmtp, "smtp.x");
    EXPECT_EQ(m.portSmtp, "2525");
    EXPECT_EQ(m.timerInterval, 5000);
    EXPECT_EQ(ini.mailForDialog().timerInterval, 5000);
    EXPECT_FALSE(m.deleteOnRetrieve);
    EXPECT_EQ(m.timeOut, 7000);
    ASSERT_EQ(m.mailboxes.size(), 2);
    EXPECT_EQ(m.mailboxes[0].email, "a@x");
    EXPECT_EQ(m.mailboxes[0].host, "pop.a");
    EXPECT_EQ(m.mailboxes[0].port, "1110");
    EXPECT_EQ(m.mailboxes[0].userName, "ua");
    EXPECT_EQ(m.mailboxes[0].password, "plain"); // a hand-written plain password is used
    EXPECT_EQ(m.mailboxes[0].autoResponse, "Thanks");
    EXPECT_EQ(m.mailboxes[1].port, "110");

    const PlexaroProvider mp = ini.provider(SpKind::Mail);
    EXPECT_EQ(mp.logDetailLevel, 3);
    EXPECT_EQ(mp.hbUser, "MAIL");
    EXPECT_EQ(mp.hbPassword, "mp");
    EXPECT_EQ(mp.timerInterval, 5000); // the mail provider's timer is Mail's TimerInterval
    const PlexaroProvider sp = ini.provider(SpKind::Schedule);
    EXPECT_EQ(sp.logDetailLevel, 2);
    EXPECT_EQ(sp.hbPassword, "sp");
    EXPECT_EQ(sp.timerInterval, 1000);
    EXPECT_EQ(ini.provider(SpKind::Fax).timerInterval, 2000);
    EXPECT_EQ(ini.provider(SpKind::Web).hbUser, "WEB");

    const PlexaroFax f = ini.fax();
    EXPECT_EQ(f.archiveOutboundFaxes, 1);
    EXPECT_EQ(f.branding, 0);
    EXPECT_EQ(f.dirtyDays, 4);
    EXPECT_EQ(f.retries, 5);
    EXPECT_EQ(f.retryDelay, 6);
    // Folder paths come back as written; no drive mapping takes place on reading.
    EXPECT_EQ(f.faxFolder, "C:\\fax");
    EXPECT_EQ(f.tmpFolder, "/tmp/f");
    EXPECT_EQ(f.spoolFolder, "/var/spool/f");
    // The file's 0 wins over the default of 1 passed in.
    EXPECT_EQ(ini.faxSelectedIndex(1), 0);

    EXPECT_EQ(ini.web().port, 20242);
    EXPECT_EQ(ini.web().timeOut, 9);
    EXPECT_EQ(ini.web().maxInboundLen, 64);

    const PlexaroHubrix h = ini.hubrix();
    EXPECT_FALSE(h.enable);
    EXPECT_EQ(h.address, "10.0.0.1");
    EXPECT_EQ(h.host, "10.0.0.2");
    EXPECT_EQ(h.port, 20241);
    EXPECT_EQ(h.timeOut, 100);
    EXPECT_EQ(h.loopDelay, 200);
    EXPECT_EQ(ini.cutNodesCount(), 77);

    const PlexaroTelephony t = ini.telephony();
    // One joined check is enough because each flag must be true, and each is false without a file.
    EXPECT_TRUE(t.enabled && t.smartContact && t.ositron && t.micrologica && t.tapi && t.contaCT && t.dialvex);
    EXPECT_FALSE(t.stub);

    const PlexaroElo e = ini.elo();
    EXPECT_EQ(e.user, "eu");
    EXPECT_EQ(e.archive, "ea");
    EXPECT_EQ(e.password, "ep");
    EXPECT_TRUE(e.enable);
    EXPECT_FALSE(e.lite);
    const PlexaroOneC c = ini.oneC();
    EXPECT_EQ(c.path, "p");
    EXPECT_EQ(c.login, "l");
    EXPECT_EQ(c.password, "cp");
    EXPECT_TRUE(c.noShare && c.enable);
}

TEST(PlexaroIni, MailboxesStopAtTheFirstEmptyHost)
{
    QTemporaryDir dir;
    // Host1 is missing, so mail() stops there and returns only Host0; the dialog reads its three
    // fixed places regardless of gaps and finds Host2 at index 2.
    PlexaroIni ini(writeFile(dir, "[Mail]\nHost0=a\nHost2=c\nTimerInterval=abc\n"));
    ASSERT_EQ(ini.mail().mailboxes.size(), 1);
    EXPECT_EQ(ini.mail().mailboxes[0].host, "a");
    EXPECT_EQ(ini.mailForDialog().mailboxes[2].host, "c");
    EXPECT_EQ(ini.mail().timerInterval, 60000); // non-numeric: the default
}

TEST(PlexaroIni, DialogWritesPasswordsProtected)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("Plexaro.ini");
    PlexaroIni ini(name);
    PlexaroMail m = ini.mailForDialog();
    m.hostSmtp = "smtp";
    m.mailboxes[0].host = "pop";
    m.mailboxes[0].password = "Secret-0";
    // Mailboxes 0 and 2 get a password and 1 does not, so a shift between mailboxes would show
    // when they are read back.
    m.mailboxes[2].password = "Secret-2";
    // The later arguments are the Hubrix switch, the node count and the fax index, read back below
    // as false, 12 and 0.
    ASSERT_TRUE(ini.writeDialog(m, false, 12, 0));
    const QByteArray text = contents(name);
    EXPECT_FALSE(text.contains("Secret"));
    EXPECT_TRUE(text.contains("HostSMTP=smtp"));
    // An empty password is stored as an empty value, not sealed; either line ending is accepted.
    EXPECT_TRUE(text.contains("Password1=\r\n") || text.contains("Password1=\n"));

    PlexaroIni again(name); // another reader, as the service's providers are
    const PlexaroMail r = again.mailForDialog();
    EXPECT_EQ(r.mailboxes[0].password, "Secret-0");
    EXPECT_EQ(r.mailboxes[1].password, "");
    EXPECT_EQ(r.mailboxes[2].password, "Secret-2");
    EXPECT_FALSE(again.hubrix().enable);
    EXPECT_EQ(again.cutNodesCount(), 12);
    EXPECT_EQ(again.faxSelectedIndex(1), 0);

    // Seals a single value under a section and key named by the caller; a fresh reader must then
    // find it through provider().
    ASSERT_TRUE(again.writeSecret("WEB", "HBPassword", "w"));
    EXPECT_EQ(PlexaroIni(name).provider(SpKind::Web).hbPassword, "w");
    EXPECT_FALSE(contents(name).contains("HBPassword=w\n"));
}

TEST(PlexaroIni, WithoutUsableKeyPasswordsAreKeptNeverWrittenInClear)
{
    QTemporaryDir dir;
    const QString name = writeFile(dir, "[Mail]\nPassword0=old\n");
    {
        QFile key(dir.filePath("machine.key"));
        key.open(QIODevice::WriteOnly);
        // Five bytes where a key needs 32, so nothing can be sealed. The scope closes the file
        // before PlexaroIni looks at it.
        key.write("short");
    }
    PlexaroIni ini(name);
    PlexaroMail m = ini.mailForDialog();
    m.hostSmtp = "smtp";
    m.mailboxes[0].password = "new";
    QString error;
    // A false result does not mean nothing was saved: the host and fax index are written, the
    // stored Password0 line stays as it was, and error receives a text.
    EXPECT_FALSE(ini.writeDialog(m, true, 30, 1, &error));
    EXPECT_FALSE(error.isEmpty());
    const QByteArray text = contents(name);
    EXPECT_TRUE(text.contains("Password0=old"));
    EXPECT_FALSE(text.contains("new"));
    EXPECT_TRUE(text.contains("HostSMTP=smtp"));
    EXPECT_TRUE(text.contains("SelectedIndex=1"));
}
