/*
 * Turns the settings file into plain structs and writes back the part that the settings dialog
 * edits. The getters ask m_ini for their keys at the time of the call and supply the defaults, so
 * a returned struct is a snapshot that later writes do not change. Passwords take a further step
 * through m_secrets: readSecret opens them after reading, writeSecret seals them before writing.
 * readMail serves both the providers and the dialog, and writeDialog stores the dialog's form.
 */
#include "core/plexaroini.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

namespace qav {

QString plexaroIniPath()
{
    // The name is passed twice: as the file wanted, and as the marker that makes programFolder
    // choose the executable's directory, which happens only when the file already lies there and
    // QAV_HOME is empty.
    return programFile(QString::fromLatin1(PlexaroIniName), QString::fromLatin1(PlexaroIniName));
}

QString providerSection(SpKind kind)
{
    switch (kind) {
    case SpKind::Mail: return QStringLiteral("MAIL");
    case SpKind::Schedule: return QStringLiteral("SCHEDULE");
    case SpKind::Fax: return QStringLiteral("FAX");
    case SpKind::Web: return QStringLiteral("WEB");
    }
    return QString();
}

namespace {
const QString kMail = QStringLiteral("Mail");
const QString kHubrix = QStringLiteral("Hubrix");
} // namespace

PlexaroIni::PlexaroIni(const QString& fileName)
    : m_ini(fileName)
    , m_secrets(fileName)
{
}

QString PlexaroIni::readSecret(const QString& section, const QString& key) const
{
    return m_secrets.unprotect(m_ini.readString(section, key));
}

bool PlexaroIni::writeSecret(const QString& section, const QString& key, const QString& value, QString* error)
{
    // An empty secret stays empty: nothing to hide, and the dialog shows it as unset.
    QString stored;
    if (!value.isEmpty()) {
        // An empty result ends the call before writeString, so the value stored earlier survives a
        // failure to seal.
        const auto sealed = m_secrets.protect(value, error);
        if (!sealed)
            return false;
        stored = *sealed;
    }
    if (!m_ini.writeString(section, key, stored)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(m_ini.fileName());
        return false;
    }
    return true;
}

// dialog selects both the TimerInterval default and the end of the mailbox loop. A 15000 shown for
// a missing key is stored once it goes through writeDialog, and mail() then returns 15000 instead
// of 60000.
PlexaroMail PlexaroIni::readMail(bool dialog) const
{
    PlexaroMail m;
    m.hostSmtp = m_ini.readString(kMail, QStringLiteral("HostSMTP"));
    m.portSmtp = m_ini.readString(kMail, QStringLiteral("PortSMTP"), QStringLiteral("25"));
    m.timerInterval = m_ini.readInteger(kMail, QStringLiteral("TimerInterval"), dialog ? 15000 : 60000);
    m.deleteOnRetrieve = m_ini.readBool(kMail, QStringLiteral("DeleteOnRetrieve"), true);
    m.timeOut = m_ini.readInteger(kMail, QStringLiteral("TimeOut"), 60000);
    for (int n = 0;; ++n) {
        const QString i = QString::number(n);
        PlexaroMailbox box;
        box.host = m_ini.readString(kMail, QStringLiteral("Host") + i);
        // The host is read first because it decides the end for providers. With Host0 and Host2
        // set and Host1 empty, mail() returns one mailbox, while mailForDialog() returns three,
        // the second with an empty host, and leaves at n = 3.
        if (dialog ? n > 2 : box.host.isEmpty())
            break;
        box.email = m_ini.readString(kMail, QStringLiteral("Email") + i);
        box.port = m_ini.readString(kMail, QStringLiteral("Port") + i, QStringLiteral("110"));
        box.userName = m_ini.readString(kMail, QStringLiteral("UserName") + i);
        box.password = readSecret(kMail, QStringLiteral("Password") + i);
        box.autoResponse = m_ini.readString(kMail, QStringLiteral("AutoResponse") + i);
        m.mailboxes.append(box);
    }
    return m;
}

PlexaroMail PlexaroIni::mail() const { return readMail(false); }
PlexaroMail PlexaroIni::mailForDialog() const { return readMail(true); }

PlexaroProvider PlexaroIni::provider(SpKind kind) const
{
    const QString s = providerSection(kind);
    PlexaroProvider p;
    p.logDetailLevel = m_ini.readInteger(s, QStringLiteral("LogDetailLevel"), 1);
    p.hbUser = m_ini.readString(s, QStringLiteral("HBUser"));
    p.hbPassword = readSecret(s, QStringLiteral("HBPassword"));
    p.timerInterval = m_ini.readInteger(s, QStringLiteral("TimerInterval"), 60000);
    return p;
}

PlexaroFax PlexaroIni::fax() const
{
    const QString s = QStringLiteral("FAX");
    PlexaroFax f;
    f.archiveOutboundFaxes = m_ini.readInteger(s, QStringLiteral("ArchiveOutboundFaxes"), 0);
    f.branding = m_ini.readInteger(s, QStringLiteral("Branding"), 1);
    f.dirtyDays = m_ini.readInteger(s, QStringLiteral("DirtyDays"), 1);
    f.retries = m_ini.readInteger(s, QStringLiteral("Retries"), 3);
    f.retryDelay = m_ini.readInteger(s, QStringLiteral("RetryDelay"), 10);
    f.faxFolder = m_ini.readString(s, QStringLiteral("FaxFolder"));
    f.tmpFolder = m_ini.readString(s, QStringLiteral("TmpFolder"));
    // privateTempDir returns an empty string on failure, so tmpFolder can be empty even after this
    // fallback.
    if (f.tmpFolder.isEmpty())
        f.tmpFolder = privateTempDir();
    f.spoolFolder = m_ini.readString(s, QStringLiteral("SpoolFolder"));
    // The fallback follows the settings file in use, not programFolder: for /srv/a/Plexaro.ini it
    // is /srv/a/FaxSpool.
    if (f.spoolFolder.isEmpty())
        f.spoolFolder = QFileInfo(fileName()).absoluteDir().filePath(QStringLiteral("FaxSpool"));
    return f;
}

int PlexaroIni::faxSelectedIndex(int def) const
{
    return m_ini.readInteger(QStringLiteral("Fax"), QStringLiteral("SelectedIndex"), def);
}

PlexaroWeb PlexaroIni::web() const
{
    const QString s = QStringLiteral("WEB");
    PlexaroWeb w;
    w.port = m_ini.readInteger(s, QStringLiteral("Port"), 10242);
    w.timeOut = m_ini.readInteger(s, QStringLiteral("TIMEOUT"), 30);
    w.maxInboundLen = m_ini.readInteger(s, QStringLiteral("MAXINBOUNDLEN"), 1024);
    return w;
}

PlexaroHubrix PlexaroIni::hubrix() const
{
    PlexaroHubrix h;
    h.enable = m_ini.readBool(kHubrix, QStringLiteral("Enable"), true);
    h.address = m_ini.readString(kHubrix, QStringLiteral("Address"), QStringLiteral("127.0.0.1"));
    h.host = m_ini.readString(kHubrix, QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    h.port = m_ini.readInteger(kHubrix, QStringLiteral("Port"), 10241);
    h.timeOut = m_ini.readInteger(kHubrix, QStringLiteral("TimeOut"), 30000);
    h.loopDelay = m_ini.readInteger(kHubrix, QStringLiteral("LoopDelay"), 15000);
    return h;
}

int PlexaroIni::cutNodesCount() const
{
    return m_ini.readInteger(QStringLiteral("General"), QStringLiteral("CutNodesCount"), 30);
}

// With the section missing, only stub is true. The other flags each need their own key, and
// several can be set at once.
PlexaroTelephony PlexaroIni::telephony() const
{
    const QString s = QStringLiteral("Telephony");
    PlexaroTelephony t;
    t.enabled = m_ini.readBool(s, QStringLiteral("Enabled"), false);
    t.stub = m_ini.readBool(s, QStringLiteral("Stub"), true);
    t.smartContact = m_ini.readBool(s, QStringLiteral("SmartContact"), false);
    t.ositron = m_ini.readBool(s, QStringLiteral("OSITRON"), false);
    t.micrologica = m_ini.readBool(s, QStringLiteral("Micrologica"), false);
    t.tapi = m_ini.readBool(s, QStringLiteral("TAPI"), false);
    t.contaCT = m_ini.readBool(s, QStringLiteral("ContaCT"), false);
    t.dialvex = m_ini.readBool(s, QStringLiteral("Dialvex"), false);
    return t;
}

// enableDefault counts only when Enable is missing; a stored value wins for either kind of caller.
PlexaroElo PlexaroIni::elo(bool enableDefault) const
{
    const QString s = QStringLiteral("ELO");
    PlexaroElo e;
    e.user = m_ini.readString(s, QStringLiteral("User"));
    e.archive = m_ini.readString(s, QStringLiteral("Archive"));
    e.password = readSecret(s, QStringLiteral("Password"));
    e.enable = m_ini.readBool(s, QStringLiteral("Enable"), enableDefault);
    e.lite = m_ini.readBool(s, QStringLiteral("Lite"), true);
    return e;
}

PlexaroOneC PlexaroIni::oneC() const
{
    const QString s = QStringLiteral("1C");
    PlexaroOneC c;
    c.path = m_ini.readString(s, QStringLiteral("Path"));
    c.login = m_ini.readString(s, QStringLiteral("Login"));
    c.password = readSecret(s, QStringLiteral("Password"));
    c.noShare = m_ini.readBool(s, QStringLiteral("NoShare"), false);
    c.enable = m_ini.readBool(s, QStringLiteral("Enable"), false);
    return c;
}

// The puts run in a fixed order and the first failing one ends the call; keys put before it are
// not taken back. AutoResponse, DeleteOnRetrieve and TimeOut are not among them, so what mail
// holds for these is ignored.
bool PlexaroIni::writeDialog(const PlexaroMail& mail, bool hubrixEnable, int cutNodesCount, int faxSelectedIndex,
                             QString* error)
{
    auto put = [&](const QString& section, const QString& key, const QString& value) {
        if (m_ini.writeString(section, key, value))
            return true;
        if (error)
            *error = QStringLiteral("cannot write %1 of [%2] in %3").arg(key, section, fileName());
        return false;
    };
    if (!put(kMail, QStringLiteral("HostSMTP"), mail.hostSmtp) || !put(kMail, QStringLiteral("PortSMTP"), mail.portSmtp)
        || !put(kMail, QStringLiteral("TimerInterval"), QString::number(mail.timerInterval)))
        return false;
    // Rows past the end of the list become default mailboxes that overwrite what the file held:
    // with one mailbox given, Host1 and Host2 turn empty and Port1 and Port2 become 110. Mailboxes
    // from the fourth on are not written.
    auto row = [&](int n) { return n < mail.mailboxes.size() ? mail.mailboxes[n] : PlexaroMailbox{}; };
    const char* const textKeys[] = {"Email", "Host", "Port", "UserName"};
    for (const char* k : textKeys) {
        for (int n = 0; n < 3; ++n) {
            const PlexaroMailbox b = row(n);
            const QString key = QString::fromLatin1(k) + QString::number(n);
            // The first letter picks the field, which works because E, H, P and U differ; a new
            // key sharing an initial would need another test.
            const QString& v = k[0] == 'E' ? b.email : k[0] == 'H' ? b.host : k[0] == 'P' ? b.port : b.userName;
            if (!put(kMail, key, v))
                return false;
        }
    }
    // Without a usable key the stored passwords stay as they are; the rest is still written.
    QString secretError;
    // The first failure ends this loop, so passwords of earlier rows may already be stored while
    // later ones keep their old value. The outcome is read from secretError, not from the return
    // value. An empty password clears the stored one.
    for (int n = 0; n < 3 && secretError.isEmpty(); ++n)
        writeSecret(kMail, QStringLiteral("Password") + QString::number(n), row(n).password, &secretError);
    if (!put(kHubrix, QStringLiteral("Enable"), hubrixEnable ? QStringLiteral("1") : QStringLiteral("0"))
        || !put(QStringLiteral("General"), QStringLiteral("CutNodesCount"), QString::number(cutNodesCount))
        || !put(QStringLiteral("Fax"), QStringLiteral("SelectedIndex"), QString::number(faxSelectedIndex)))
        return false;
    // Reported only after the remaining keys are written; if one of those puts fails, its message
    // is returned instead.
    if (!secretError.isEmpty()) {
        if (error)
            *error = secretError;
        return false;
    }
    return true;
}

} // namespace qav
