/*
 * Moves the service's settings between an ini file and a HubrixSettings object. Loading passes the
 * current value of nearly every field as the default, so a missing key leaves that field as the
 * caller had it, and a failure comes out as one SettingsError that names the file. Saving collects
 * the values in a batch, remembers the first one refused and commits only when there was none. It
 * writes fewer keys than loading reads: PasswordIterations, ListenAddress and the two close line
 * settings, for example, are only read.
 */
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
    // Trimming comes first, so a value made only of blanks counts as empty and takes the default
    // instead of failing as a number.
    const QString v = ini.readString(section, key).trimmed();
    if (v.isEmpty())
        return def;
    bool ok = false;
    int n = 0;
    // The prefix is cut off before the conversion: "$1F" and "0x1F" both reach toInt as "1F" and
    // give 31. The result must fit a signed int, so "$FFFFFFFF" is refused and does not wrap round
    // to -1.
    if (v.startsWith(QLatin1Char('$')))
        n = v.mid(1).toInt(&ok, 16);
    else if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = v.mid(2).toInt(&ok, 16);
    else if (v.startsWith(QLatin1String("-0x"), Qt::CaseInsensitive)) {
        // mid(3) drops the sign together with the prefix and the minus is put back afterwards:
        // "-0x10" leaves "10", which is 16 in hexadecimal, and gives -16.
        n = -v.mid(3).toInt(&ok, 16);
    } else
        n = v.toInt(&ok, 10);
    // toInt returns 0 on failure, which looks like a real value, so ok must be tested. Bad
    // characters and numbers outside the range of int both end here, and loadSettings adds the
    // file name to the message.
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(v).toStdString());
    return n;
}

bool readBoolean(const IniFile& ini, const QString& section, const QString& key, bool def)
{
    // The default travels as 1 or 0 and any number but 0 means true, so "2" and "-1" are true. A
    // word such as "yes" is no number and makes readInt throw.
    return readInt(ini, section, key, def ? 1 : 0) != 0;
}

void readDatabase(const IniFile& ini, const QString& section, DatabaseSettings& d)
{
    d.userName = ini.readString(section, QStringLiteral("UserName"), d.userName);
    d.password = ini.readString(section, QStringLiteral("Password"), d.password);
    d.serverName = ini.readString(section, QStringLiteral("ServerName"), d.serverName);
    d.driverName = ini.readString(section, QStringLiteral("DriverName"), d.driverName);
    d.aliasName = ini.readString(section, QStringLiteral("AliasName"), d.aliasName);
    // Blanks and letter case are evened out here, so " normal " in the file is held as "NORMAL".
    d.synchronous = ini.readString(section, QStringLiteral("Synchronous"), d.synchronous).trimmed().toUpper();
}

} // namespace

QString hubrixIniFile()
{
    return programFile(QStringLiteral("Hubrix.ini"), QStringLiteral("Hubrix.ini"));
}

// Fields are assigned one after another, so when a value throws, those read before it are already
// new and the rest are still old. A caller that needs all or nothing should load into a separate
// object, as the overload that returns by value does.
void loadSettings(HubrixSettings& s, const QString& fileName)
{
    try {
        // isFile() is also false for a folder, so a folder and a missing path give the same
        // message.
        if (!QFileInfo(fileName).isFile())
            throw std::runtime_error("File does not exist");
        const IniFile ini(fileName);
        readDatabase(ini, QStringLiteral("Database"), s.database);
        readDatabase(ini, QStringLiteral("Security"), s.security);

        // Here the current value is not passed as the default. A missing or empty name is built
        // again from the computer's name: "PC7" gives "PC7's Hubrix".
        s.serverName = ini.readString(kMain, QStringLiteral("ServerName"));
        if (s.serverName.isEmpty()) {
            // Qt returns an empty host name when it cannot find one out; the fixed text keeps the
            // server name from being empty.
            const QString host = QSysInfo::machineHostName();
            s.serverName = host.isEmpty() ? QStringLiteral("Unnamed Hubrix") : host + QStringLiteral("'s Hubrix");
        }
        s.passwordIterations = readInt(ini, QStringLiteral("Security"), QStringLiteral("PasswordIterations"), s.passwordIterations);
        s.listenPort = readInt(ini, kMain, QStringLiteral("ListenPort"), s.listenPort);
        s.listenAddress = ini.readString(kMain, QStringLiteral("ListenAddress"), s.listenAddress);
        s.serviceDelay = readInt(ini, kMain, QStringLiteral("ServiceDelay"), s.serviceDelay);
        s.maxInboundLen = readInt(ini, kMain, QStringLiteral("MAXINBOUNDLEN"), s.maxInboundLen);
        s.noResponseTimeout = readInt(ini, kMain, QStringLiteral("NoResponseTimeout"), s.noResponseTimeout);
        // The default is divided so that the multiplication restores it: 5000 ms goes in as 5 and
        // comes back as 5000. If the key is missing, a value that is not in whole seconds loses
        // its fraction, so 5500 becomes 5000.
        s.pingInterval = readInt(ini, kMain, QStringLiteral("PingInterval"), s.pingInterval / 1000) * 1000;
        s.rcLogDir = ini.readString(kMain, QStringLiteral("rcLogDir"), s.rcLogDir);
        s.rcLogFileName = ini.readString(kMain, QStringLiteral("rcLogFileName"), s.rcLogFileName);
        s.rcLogFileExt = ini.readString(kMain, QStringLiteral("rcLogFileExt"), s.rcLogFileExt);
        s.rcLogFileSize = readInt(ini, kMain, QStringLiteral("rcLogFileSize"), s.rcLogFileSize);
        s.messageScanTimer = readInt(ini, kMain, QStringLiteral("MessageScanTimer"), s.messageScanTimer);
        s.maxUsers = readInt(ini, kMain, QStringLiteral("MaxUsers"), s.maxUsers);
        s.maxGroups = readInt(ini, kMain, QStringLiteral("MaxGroups"), s.maxGroups);
        s.updateDir = ini.readString(kMain, QStringLiteral("UpdateDIR"), s.updateDir);
        // Numbers outside 0 to 5 are pulled to the nearer end and not refused: 9 becomes 5 and -1
        // becomes 0. The value already in the field is bounded too when the key is missing.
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
        // Keeps the rule the header gives for this field: "C:\App\" becomes "C:\App". It also
        // applies to a value the caller had set when the key is missing.
        if (s.programPath.endsWith(QLatin1Char('\\')))
            s.programPath.chop(1);
        s.parameters = ini.readString(kClient, QStringLiteral("Parameters"), s.parameters);
    } catch (const std::exception& e) {
        // The messages were stored as UTF-8 by toStdString, so fromUtf8 brings back non-Latin
        // letters of a bad value unharmed. The absolute path shows which file was meant when
        // fileName is relative.
        throw SettingsError(QStringLiteral("Error reading ini file %1 (%2)")
                                .arg(QFileInfo(fileName).absoluteFilePath(), QString::fromUtf8(e.what())));
    }
}

HubrixSettings loadSettings(const QString& fileName)
{
    // A fresh object starts from the header's defaults, so a missing key gives the built-in value
    // here and not an earlier setting.
    HubrixSettings s;
    loadSettings(s, fileName);
    return s;
}

bool saveSettings(const HubrixSettings& s, const QString& fileName, QString* error)
{
    // Every key in memory first, then one replacement of the file: a refused value or a
    // failed write leaves the file as it was, never partly written.
    IniFile ini(fileName);
    ini.beginBatch();
    // Section and key of the first value that writeString refused. Once it is set, str skips all
    // later writes, so the message names the first culprit; num and flag go through str and obey
    // the same rule.
    QString refused;
    auto str = [&](const QString& section, const char* key, const QString& value) {
        if (refused.isEmpty() && !ini.writeString(section, QLatin1String(key), value))
            refused = QStringLiteral("[%1] %2").arg(section, QLatin1String(key));
    };
    auto num = [&](const QString& section, const char* key, int value) { str(section, key, QString::number(value)); };
    auto flag = [&](const QString& section, const char* key, bool value) { num(section, key, value ? 1 : 0); };
    // One loop body writes both sections. The pairs hold pointers, so the two structs are not
    // copied, and the section name ends up in the message when a value is refused.
    for (const auto& [section, d] : {std::pair{QStringLiteral("Database"), &s.database},
                                     std::pair{QStringLiteral("Security"), &s.security}}) {
        str(section, "UserName", d->userName);
        str(section, "Password", d->password);
        str(section, "ServerName", d->serverName);
        str(section, "DriverName", d->driverName);
    }
    // A name that loadSettings built from the computer's name is written like any other, so later
    // loads take it from the file even if the computer is renamed.
    str(kMain, "ServerName", s.serverName);
    num(kMain, "ListenPort", s.listenPort);
    num(kMain, "ServiceDelay", s.serviceDelay);
    num(kMain, "MAXINBOUNDLEN", s.maxInboundLen);
    num(kMain, "NoResponseTimeout", s.noResponseTimeout);
    // Back to seconds, to the nearest one: 5000 gives 5, 1499 gives 1 and 1500 gives 2. Dividing
    // by 1000.0 matters, because an integer division would drop the fraction before lround sees
    // it.
    num(kMain, "PingInterval", int(std::lround(s.pingInterval / 1000.0)));
    str(kMain, "rcLogDir", s.rcLogDir);
    str(kMain, "rcLogFileName", s.rcLogFileName);
    str(kMain, "rcLogFileExt", s.rcLogFileExt);
    num(kMain, "rcLogFileSize", s.rcLogFileSize);
    num(kMain, "MessageScanTimer", s.messageScanTimer);
    num(kMain, "MaxUsers", s.maxUsers);
    num(kMain, "MaxGroups", s.maxGroups);
    str(kMain, "UpdateDIR", s.updateDir);
    num(kMain, "LogDetailLevel", s.logDetailLevel);
    flag(kMain, "AutoStartSVXManager", s.autoStartSVXManager);
    flag(kMain, "Partner", s.partner);
    str(kMain, "Language", s.language);
    flag(kMain, "Mail", s.mail);
    flag(kMain, "Schedule", s.schedule);
    flag(kMain, "Fax", s.fax);
    flag(kMain, "Web", s.web);
    num(kMain, "TimeOut", s.timeOut);
    flag(kMain, "DefaultScheduleRules", s.defaultScheduleRules);
    flag(kMain, "Default1CRules", s.default1CRules);
    str(kClient, "ProgramName", s.programName);
    str(kClient, "ProgramPath", s.programPath);
    str(kClient, "Parameters", s.parameters);
    // Must stand before commitBatch, so that one refused value stops the whole save. The caller
    // then reads, for example, "the value of [Client] Parameters cannot be stored".
    if (!refused.isEmpty()) {
        if (error)
            *error = QStringLiteral("the value of %1 cannot be stored (a line break?)").arg(refused);
        return false;
    }
    if (!ini.commitBatch(true)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(fileName);
        return false;
    }
    return true;
}

} // namespace qav
