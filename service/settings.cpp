#include "service/settings.h"

#include "core/inifile.h"
#include "core/paths.h"

#include <QFileInfo>
#include <QSysInfo>

#include <cmath>

namespace qav {

namespace {

const QString kMain = QStringLiteral("Main");
const QString kClient = QStringLiteral("Client");

// An integer the way the class library reads one (decimal, or "$"/"0x" hexadecimal); a value
// that is none of these is an error, a missing or empty one keeps the default.
int readInt(const IniFile& ini, const QString& section, const QString& key, int def)
{
    const QString v = ini.readString(section, key).trimmed();
    if (v.isEmpty())
        return def;
    bool ok = false;
    int n = 0;
    if (v.startsWith(QLatin1Char('$')))
        n = v.mid(1).toInt(&ok, 16);
    else if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = v.mid(2).toInt(&ok, 16);
    else if (v.startsWith(QLatin1String("-0x"), Qt::CaseInsensitive)) {
        n = -v.mid(3).toInt(&ok, 16);
    } else
        n = v.toInt(&ok, 10);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(v).toStdString());
    return n;
}

bool readBoolean(const IniFile& ini, const QString& section, const QString& key, bool def)
{
    return readInt(ini, section, key, def ? 1 : 0) != 0;
}

void readDatabase(const IniFile& ini, const QString& section, DatabaseSettings& d)
{
    d.userName = ini.readString(section, QStringLiteral("UserName"), d.userName);
    d.password = ini.readString(section, QStringLiteral("Password"), d.password);
    d.serverName = ini.readString(section, QStringLiteral("ServerName"), d.serverName);
    d.driverName = ini.readString(section, QStringLiteral("DriverName"), d.driverName);
    d.aliasName = ini.readString(section, QStringLiteral("AliasName"), d.aliasName);
    d.synchronous = ini.readString(section, QStringLiteral("Synchronous"), d.synchronous).trimmed().toUpper();
}

bool writeDatabase(IniFile& ini, const QString& section, const DatabaseSettings& d)
{
    return ini.writeString(section, QStringLiteral("UserName"), d.userName)
        && ini.writeString(section, QStringLiteral("Password"), d.password)
        && ini.writeString(section, QStringLiteral("ServerName"), d.serverName)
        && ini.writeString(section, QStringLiteral("DriverName"), d.driverName);
}

} // namespace

QString hubrixIniFile()
{
    return programFile(QStringLiteral("Hubrix.ini"), QStringLiteral("Hubrix.ini"));
}

void loadSettings(HubrixSettings& s, const QString& fileName)
{
    try {
        if (!QFileInfo(fileName).isFile())
            throw std::runtime_error("File does not exist");
        const IniFile ini(fileName);
        readDatabase(ini, QStringLiteral("Database"), s.database);
        readDatabase(ini, QStringLiteral("Security"), s.security);

        s.serverName = ini.readString(kMain, QStringLiteral("ServerName"));
        if (s.serverName.isEmpty()) {
            const QString host = QSysInfo::machineHostName();
            s.serverName = host.isEmpty() ? QStringLiteral("Unnamed Hubrix") : host + QStringLiteral("'s Hubrix");
        }
        s.passwordIterations = readInt(ini, QStringLiteral("Security"), QStringLiteral("PasswordIterations"), s.passwordIterations);
        s.listenPort = readInt(ini, kMain, QStringLiteral("ListenPort"), s.listenPort);
        s.listenAddress = ini.readString(kMain, QStringLiteral("ListenAddress"), s.listenAddress);
        s.serviceDelay = readInt(ini, kMain, QStringLiteral("ServiceDelay"), s.serviceDelay);
        s.maxInboundLen = readInt(ini, kMain, QStringLiteral("MAXINBOUNDLEN"), s.maxInboundLen);
        s.noResponseTimeout = readInt(ini, kMain, QStringLiteral("NoResponseTimeout"), s.noResponseTimeout);
        s.pingInterval = readInt(ini, kMain, QStringLiteral("PingInterval"), s.pingInterval / 1000) * 1000;
        s.rcLogDir = ini.readString(kMain, QStringLiteral("rcLogDir"), s.rcLogDir);
        s.rcLogFileName = ini.readString(kMain, QStringLiteral("rcLogFileName"), s.rcLogFileName);
        s.rcLogFileExt = ini.readString(kMain, QStringLiteral("rcLogFileExt"), s.rcLogFileExt);
        s.rcLogFileSize = readInt(ini, kMain, QStringLiteral("rcLogFileSize"), s.rcLogFileSize);
        s.messageScanTimer = readInt(ini, kMain, QStringLiteral("MessageScanTimer"), s.messageScanTimer);
        s.maxUsers = readInt(ini, kMain, QStringLiteral("MaxUsers"), s.maxUsers);
        s.maxGroups = readInt(ini, kMain, QStringLiteral("MaxGroups"), s.maxGroups);
        s.updateDir = ini.readString(kMain, QStringLiteral("UpdateDIR"), s.updateDir);
        s.logDetailLevel = qBound(0, readInt(ini, kMain, QStringLiteral("LogDetailLevel"), s.logDetailLevel), 5);
        s.autoStartSVXManager = readBoolean(ini, kMain, QStringLiteral("AutoStartSVXManager"), s.autoStartSVXManager);
        s.partner = readBoolean(ini, kMain, QStringLiteral("Partner"), s.partner);
        s.language = ini.readString(kMain, QStringLiteral("Language"), s.language).toUpper();
        s.mail = readBoolean(ini, kMain, QStringLiteral("Mail"), s.mail);
        s.schedule = readBoolean(ini, kMain, QStringLiteral("Schedule"), s.schedule);
        s.fax = readBoolean(ini, kMain, QStringLiteral("Fax"), s.fax);
        s.web = readBoolean(ini, kMain, QStringLiteral("Web"), s.web);
        s.timeOut = readInt(ini, kMain, QStringLiteral("TimeOut"), s.timeOut);
        s.defaultScheduleRules = readBoolean(ini, kMain, QStringLiteral("DefaultScheduleRules"), s.defaultScheduleRules);
        s.default1CRules = readBoolean(ini, kMain, QStringLiteral("Default1CRules"), s.default1CRules);
        s.closeKeyWord = ini.readString(kMain, QStringLiteral("CloseKeyWord"), s.closeKeyWord);
        s.closeLineScramble = ini.readString(kMain, QStringLiteral("CloseLineScramble"), s.closeLineScramble);

        s.programName = ini.readString(kClient, QStringLiteral("ProgramName"), s.programName);
        s.programPath = ini.readString(kClient, QStringLiteral("ProgramPath"), s.programPath);
        if (s.programPath.endsWith(QLatin1Char('\\')))
            s.programPath.chop(1);
        s.parameters = ini.readString(kClient, QStringLiteral("Parameters"), s.parameters);
    } catch (const std::exception& e) {
        throw SettingsError(QStringLiteral("Error reading ini file %1 (%2)")
                                .arg(QFileInfo(fileName).absoluteFilePath(), QString::fromUtf8(e.what())));
    }
}

HubrixSettings loadSettings(const QString& fileName)
{
    HubrixSettings s;
    loadSettings(s, fileName);
    return s;
}

bool saveSettings(const HubrixSettings& s, const QString& fileName, QString* error)
{
    IniFile ini(fileName);
    const int ping = int(std::lround(s.pingInterval / 1000.0));
    const bool ok = writeDatabase(ini, QStringLiteral("Database"), s.database)
        && writeDatabase(ini, QStringLiteral("Security"), s.security)
        && ini.writeString(kMain, QStringLiteral("ServerName"), s.serverName)
        && ini.writeInteger(kMain, QStringLiteral("ListenPort"), s.listenPort)
        && ini.writeInteger(kMain, QStringLiteral("ServiceDelay"), s.serviceDelay)
        && ini.writeInteger(kMain, QStringLiteral("MAXINBOUNDLEN"), s.maxInboundLen)
        && ini.writeInteger(kMain, QStringLiteral("NoResponseTimeout"), s.noResponseTimeout)
        && ini.writeInteger(kMain, QStringLiteral("PingInterval"), ping)
        && ini.writeString(kMain, QStringLiteral("rcLogDir"), s.rcLogDir)
        && ini.writeString(kMain, QStringLiteral("rcLogFileName"), s.rcLogFileName)
        && ini.writeString(kMain, QStringLiteral("rcLogFileExt"), s.rcLogFileExt)
        && ini.writeInteger(kMain, QStringLiteral("rcLogFileSize"), s.rcLogFileSize)
        && ini.writeInteger(kMain, QStringLiteral("MessageScanTimer"), s.messageScanTimer)
        && ini.writeInteger(kMain, QStringLiteral("MaxUsers"), s.maxUsers)
        && ini.writeInteger(kMain, QStringLiteral("MaxGroups"), s.maxGroups)
        && ini.writeString(kMain, QStringLiteral("UpdateDIR"), s.updateDir)
        && ini.writeInteger(kMain, QStringLiteral("LogDetailLevel"), s.logDetailLevel)
        && ini.writeBool(kMain, QStringLiteral("AutoStartSVXManager"), s.autoStartSVXManager)
        && ini.writeBool(kMain, QStringLiteral("Partner"), s.partner)
        && ini.writeString(kMain, QStringLiteral("Language"), s.language)
        && ini.writeBool(kMain, QStringLiteral("Mail"), s.mail)
        && ini.writeBool(kMain, QStringLiteral("Schedule"), s.schedule)
        && ini.writeBool(kMain, QStringLiteral("Fax"), s.fax)
        && ini.writeBool(kMain, QStringLiteral("Web"), s.web)
        && ini.writeInteger(kMain, QStringLiteral("TimeOut"), s.timeOut)
        && ini.writeBool(kMain, QStringLiteral("DefaultScheduleRules"), s.defaultScheduleRules)
        && ini.writeBool(kMain, QStringLiteral("Default1CRules"), s.default1CRules)
        && ini.writeString(kClient, QStringLiteral("ProgramName"), s.programName)
        && ini.writeString(kClient, QStringLiteral("ProgramPath"), s.programPath)
        && ini.writeString(kClient, QStringLiteral("Parameters"), s.parameters);
    if (!ok && error)
        *error = QStringLiteral("cannot write %1").arg(fileName);
    return ok;
}

} // namespace qav
