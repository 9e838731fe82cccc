#pragma once
// "Plexaro.ini": the local settings shared by the client and the service's providers. One
// reader with every section, key and default of the file; secret keys (Mail Password<n>,
// HBPassword of every provider section, ELO and 1C Password) are read and written protected
// (core/protectedvalue.h), a stored plain value still being read as it is.
//
// Sections and keys compare without case, so the client's "Mail" and the providers' "MAIL"
// are one section.
#include "core/inifile.h"
#include "core/protectedvalue.h"

#include <QList>
#include <QString>

#include <optional>

namespace qav {

inline constexpr auto PlexaroIniName = "Plexaro.ini";

// "Plexaro.ini" in the program folder.
QString plexaroIniPath();

// The sections of the four providers, as the providers name them.
enum class SpKind { Mail, Schedule, Fax, Web };
QString providerSection(SpKind kind); // "MAIL", "SCHEDULE", "FAX", "WEB"

struct PlexaroMailbox {
    QString email;
    QString host;        // POP3 server
    QString port = QStringLiteral("110");
    QString userName;
    QString password;    // unprotected
    QString autoResponse;
};

struct PlexaroMail {
    QString hostSmtp;
    QString portSmtp = QStringLiteral("25");
    int timerInterval = 60000; // ms; the settings dialog shows 15000 for a missing key
    QList<PlexaroMailbox> mailboxes;
    bool deleteOnRetrieve = true;
    int timeOut = 60000; // SMTP, ms
};

// What every provider reads of its own section.
struct PlexaroProvider {
    int logDetailLevel = 1;
    QString hbUser;
    QString hbPassword; // unprotected
    int timerInterval = 60000;
};

struct PlexaroFax {
    int archiveOutboundFaxes = 0;
    int branding = 1;
    int dirtyDays = 1;
    int retries = 3;
    int retryDelay = 10;
    QString faxFolder;
    QString tmpFolder;   // default: the private temporary folder
    QString spoolFolder; // the spool backend's folder; default: program folder + "FaxSpool"
};

struct PlexaroWeb {
    int port = 10242;
    int timeOut = 30;        // seconds
    int maxInboundLen = 1024;
};

struct PlexaroHubrix {
    bool enable = true;
    QString address = QStringLiteral("127.0.0.1");
    QString host = QStringLiteral("127.0.0.1");
    int port = 10241;
    int timeOut = 30000;   // ms
    int loopDelay = 15000; // ms
};

struct PlexaroTelephony {
    bool enabled = false;
    bool stub = true;
    bool smartContact = false, ositron = false, micrologica = false, tapi = false, contaCT = false, dialvex = false;
};

struct PlexaroElo {
    QString user;
    QString archive;
    QString password; // unprotected
    bool enable = false; // the link's default; the setup page shows a missing key checked
    bool lite = true;
};

struct PlexaroOneC {
    QString path;
    QString login;
    QString password; // unprotected
    bool noShare = false;
    bool enable = false;
};

class PlexaroIni {
public:
    explicit PlexaroIni(const QString& fileName = plexaroIniPath());

    const QString& fileName() const { return m_ini.fileName(); }
    IniFile& ini() { return m_ini; }
    const ProtectedValues& secrets() const { return m_secrets; }
    void reload() { m_ini.reload(); }

    // The provider's view: mailboxes Host0, Host1, ... up to the first empty host.
    PlexaroMail mail() const;
    // The settings dialog's view: always the three rows 0-2, TimerInterval defaulting to 15000.
    PlexaroMail mailForDialog() const;
    PlexaroProvider provider(SpKind kind) const;
    PlexaroFax fax() const;
    // "Fax"/"SelectedIndex": 0 "Microsoft Fax", 1 "VentaFax". The dialog's default is 1, the
    // data module's 0.
    int faxSelectedIndex(int def) const;
    PlexaroWeb web() const;
    PlexaroHubrix hubrix() const;
    int cutNodesCount() const; // "General", default 30
    PlexaroTelephony telephony() const;
    PlexaroElo elo(bool enableDefault = false) const;
    PlexaroOneC oneC() const;

    // A secret key read and unprotected; a plain stored value is returned as it is.
    QString readSecret(const QString& section, const QString& key) const;
    // Stores a secret protected. False (and nothing written) when no usable key exists or the
    // file cannot be written: a secret is never written in clear. error gets the reason.
    bool writeSecret(const QString& section, const QString& key, const QString& value, QString* error = nullptr);

    // The settings dialog's "Ok": section Mail in its order (rows 0-2, passwords protected),
    // Hubrix Enable, General CutNodesCount, Fax SelectedIndex. Without a usable key the stored
    // passwords are kept (never written in clear), the rest is written and false returned.
    bool writeDialog(const PlexaroMail& mail, bool hubrixEnable, int cutNodesCount, int faxSelectedIndex,
                     QString* error = nullptr);

private:
    PlexaroMail readMail(bool dialog) const;

    IniFile m_ini;
    ProtectedValues m_secrets;
};

} // namespace qav
