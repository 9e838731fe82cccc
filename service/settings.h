#pragma once
// Hubrix.ini: every key the service reads, with its default.
#include <QString>

#include <stdexcept>

namespace qav {

struct DatabaseSettings {
    QString userName;
    QString password;
    QString serverName; // the whole connection string
    QString driverName; // ORACLE, MSSQL, ACCESS
    QString aliasName;  // read, never written
    // SQLite only, read, never written: FULL (the default: a commit survives a power cut) or
    // NORMAL (survives a crash of the process, not a power cut; fewer waits for the disk).
    QString synchronous = QStringLiteral("FULL");
};

struct HubrixSettings {
    DatabaseSettings database; // [Database]: main database
    DatabaseSettings security; // [Security]: users, workplaces, connections
    int passwordIterations = 100000; // [Security] PasswordIterations: cost of new stored passwords

    // [Main]
    QString serverName;        // computer name + "'s Hubrix" when empty
    int listenPort = 10241;
    QString listenAddress = QStringLiteral("0.0.0.0"); // ListenAddress: the TCP server's address
    int serviceDelay = 100;    // ms
    int maxInboundLen = 1024;  // bytes
    int noResponseTimeout = 300; // s
    int pingInterval = 5000;   // ms in memory, seconds in the file
    QString rcLogDir = QStringLiteral(".\\Logs\\");
    QString rcLogFileName = QStringLiteral("MVHB");
    QString rcLogFileExt = QStringLiteral(".log");
    int rcLogFileSize = 300000;
    int messageScanTimer = 300; // ms
    int maxUsers = 200;
    int maxGroups = 256;
    QString updateDir;
    int logDetailLevel = 2;
    bool autoStartSVXManager = false;
    bool partner = false;
    QString language = QStringLiteral("ENG");
    bool mail = false;
    bool schedule = false;
    bool fax = false;
    bool web = false;
    int timeOut = 10000;       // ms, wait for each byte of a line
    bool defaultScheduleRules = true;
    bool default1CRules = true;
    // The administrator's hidden close line: its key word and the scramble it must give.
    // Kept as settings (with the long-standing values as defaults) so a site can change them.
    QString closeKeyWord = QStringLiteral("HUBRIXCLOSER");
    QString closeLineScramble = QStringLiteral("MwCASsnniMnlnEnACsn");

    // [Client]
    QString programName;
    QString programPath;       // without a trailing backslash
    QString parameters;
};

class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// The settings file of the program folder.
QString hubrixIniFile();

// Reads the file into settings (missing keys keep their value). Throws SettingsError with
// "Error reading ini file %s (%s)" when the file is missing or a number cannot be read.
void loadSettings(HubrixSettings& settings, const QString& fileName);
HubrixSettings loadSettings(const QString& fileName);

// Writes the settings back; false (with the reason) when the file cannot be written. The
// caller (the options dialog) asks before creating a missing file and reports the outcome.
bool saveSettings(const HubrixSettings& settings, const QString& fileName, QString* error = nullptr);

} // namespace qav
