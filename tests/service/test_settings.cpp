/*
 * Pins the lookup tables, the scrambling, the ini loading and saving and the language texts to
 * literal expected values. The settings tests write a small ini into a temporary directory, load
 * it with loadSettings and compare the fields, and one of them saves and loads again. Each test
 * builds its own data and shares no state with the others, and the ini files vanish with the
 * directory at the end of the test.
 */
#include "service/language.h"
#include "service/records.h"
#include "service/settings.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// The file name is fixed and opening for writing truncates, so a second call for the same
// directory replaces the content and an earlier returned path stays usable. The file is closed on
// return, so the text is on disk before the caller loads it.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString name = dir.filePath("Hubrix.ini");
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return name;
}

} // namespace

TEST(ServiceRecords, CodeTables)
{
    // Type and status are two separate tables checked side by side. They end at different codes: 7
    // is still a type but already falls back to ERROR as a status, and 8 is outside both.
    struct { int code; const char* type; const char* status; } rows[] = {
        {0, "UNKNOWN", "ERROR"}, {1, "EMPLOYEE", "FREE"}, {2, "CUSTOMER", "SOME"}, {3, "ADMIN", "BUSY"},
        {4, "GROUPADMIN", "OUT"}, {5, "GROUP", "CONNECT"}, {6, "SERVICE", "DISCONNECT"}, {7, "DESIGNER", "ERROR"},
        {8, "UNKNOWN", "ERROR"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(userTypeName(r.code), QLatin1String(r.type)) << r.code;
        EXPECT_EQ(userStatusName(r.code), QLatin1String(r.status)) << r.code;
    }
    EXPECT_EQ(userStatusOf("BUSY"), 3);
    // The lookup is case-sensitive and unknown text gives 0, the code whose name is ERROR.
    EXPECT_EQ(userStatusOf("busy"), 0);
    EXPECT_EQ(messageStatusOf("PROCESSING"), 2);
    EXPECT_EQ(messageStatusOf("processing"), 8); // callers upper-case first
    EXPECT_EQ(messageStatusName(7), "BAD");
    EXPECT_EQ(messageStatusName(8), "UNKNOWN");
    EXPECT_EQ(providerKindOf("1C"), 4);
    EXPECT_EQ(providerKindOf("WEB"), 5);
    // Takes names, not codes: a digit is just an unknown name.
    EXPECT_EQ(providerKindOf("3"), 0);

    QString st;
    // The name is trimmed and its case ignored. The %s in the Oracle text is the place for the
    // sequence name.
    EXPECT_EQ(nextIdStatement(" oracle ", &st), DkOracle);
    EXPECT_EQ(st, "SELECT %s.NEXTVAL FROM DUAL");
    EXPECT_EQ(nextIdStatement("MSSQL", &st), DkMssql);
    EXPECT_TRUE(st.contains("@@IDENTITY"));
    EXPECT_EQ(nextIdStatement("Access", &st), DkAccess);
    // The string still held the MSSQL statement from the call before, so Access has to clear it,
    // not merely leave it alone.
    EXPECT_TRUE(st.isEmpty());
    EXPECT_EQ(nextIdStatement("sqlite", &st), DkOther);

    HubrixRec h;
    h.HUBRIX_ID = 5;
    h.STATUS = 2;
    InterchangeRec i;
    i.INTERCHANGE_ID = 9;
    i.SUBJECT = "s";
    interchangeToHubrix(i, h);
    // The copy fills in the interchange fields and must keep the row's own id.
    EXPECT_EQ(h.HUBRIX_ID, 5);
    EXPECT_EQ(h.INTERCHANGE_ID, 9);
    EXPECT_EQ(h.SUBJECT, "s");
    initHubrixRec(h);
    // A reset record starts at 8, the unknown status, not at 0 like its id.
    EXPECT_EQ(h.STATUS, 8);
    EXPECT_EQ(h.HUBRIX_ID, 0);
}

TEST(ServiceRecords, ScrambleIsLettersOfTheSameLength)
{
    const QString s = scrambleText("abcdefg", "key");
    EXPECT_EQ(s.size(), 7);
    for (QChar c : s)
        EXPECT_TRUE(c.isLetter());
    EXPECT_TRUE(scrambleText("abc", "").isEmpty());
    EXPECT_TRUE(scrambleText("", "abc").isEmpty());
    // Length counts characters, not bytes: these six Cyrillic letters take 12 bytes in UTF-8.
    EXPECT_EQ(scramblePassword("Пароль").size(), 6);
    EXPECT_EQ(scrambleText("abcdefg", "key"), s); // deterministic
    EXPECT_NE(scramblePassword("secret"), scramblePassword("Secret"));
    // The default close line matches the default stored scramble.
    const HubrixSettings d;
    // Ties the two defaults together: changing the default key word without recomputing the stored
    // scramble would leave the default close line unrecognised. Its 19 letters match the 19
    // characters of the line, blanks included.
    EXPECT_EQ(scrambleText("SHUTDOWN HUBRIX NOW", d.closeKeyWord), d.closeLineScramble);
    EXPECT_EQ(d.closeKeyWord.size(), 12);
    EXPECT_EQ(d.closeLineScramble.size(), 19);
}

// An ini with a bare section is valid, and each field checked here then takes its default.
TEST(ServiceSettings, DefaultsWhenKeysAreMissing)
{
    QTemporaryDir dir;
    const HubrixSettings s = loadSettings(writeIni(dir, "[Main]\n"));
    EXPECT_EQ(s.listenPort, 10241);
    EXPECT_EQ(s.serviceDelay, 100);
    EXPECT_EQ(s.maxInboundLen, 1024);
    EXPECT_EQ(s.noResponseTimeout, 300);
    // Held in milliseconds, although the ini gives this key in seconds.
    EXPECT_EQ(s.pingInterval, 5000);
    EXPECT_EQ(s.rcLogDir, ".\\Logs\\");
    EXPECT_EQ(s.rcLogFileName, "MVHB");
    EXPECT_EQ(s.rcLogFileExt, ".log");
    EXPECT_EQ(s.rcLogFileSize, 300000);
    EXPECT_EQ(s.messageScanTimer, 300);
    EXPECT_EQ(s.maxUsers, 200);
    EXPECT_EQ(s.maxGroups, 256);
    EXPECT_EQ(s.logDetailLevel, 2);
    EXPECT_EQ(s.language, "ENG");
    EXPECT_EQ(s.timeOut, 10000);
    EXPECT_TRUE(s.defaultScheduleRules);
    EXPECT_TRUE(s.default1CRules);
    EXPECT_FALSE(s.mail || s.schedule || s.fax || s.web || s.partner || s.autoStartSVXManager);
    const QString host = QSysInfo::machineHostName();
    // The default name is built from the host name, with a fixed text for a machine that reports
    // none.
    EXPECT_EQ(s.serverName, host.isEmpty() ? QString("Unnamed Hubrix") : host + "'s Hubrix");
}

TEST(ServiceSettings, ReadsAndNormalisesValues)
{
    QTemporaryDir dir;
    const QString name = writeIni(dir,
        "[Database]\nUserName=u\nPassword=p\nServerName=Provider=SQLite;Data Source=x.db\nDriverName=ACCESS\nAliasName=al\n"
        "[Security]\nServerName=sec\n"
        "[Main]\nServerName=Box\nListenPort=5000\nPingInterval=7\nLogDetailLevel=9\nLanguage=deu\nMail=1\nWeb=0\n"
        "TimeOut=$10\n"
        "[Client]\nProgramName=qav\nProgramPath=C:\\Programs\\Qav\\\nParameters=-x\n");
    // The loader adjusts several values: a database server name keeps the equals sign inside it, 7
    // seconds become 7000, a detail level of 9 is cut to 5, the language is upper-cased, $10 is
    // read as hexadecimal 16, and the path loses its trailing backslash.
    HubrixSettings s = loadSettings(name);
    EXPECT_EQ(s.database.serverName, "Provider=SQLite;Data Source=x.db");
    EXPECT_EQ(s.database.aliasName, "al");
    EXPECT_EQ(s.security.serverName, "sec");
    EXPECT_EQ(s.serverName, "Box");
    EXPECT_EQ(s.listenPort, 5000);
    EXPECT_EQ(s.pingInterval, 7000);
    EXPECT_EQ(s.logDetailLevel, 5);
    EXPECT_EQ(s.language, "DEU");
    EXPECT_TRUE(s.mail);
    EXPECT_FALSE(s.web);
    EXPECT_EQ(s.timeOut, 16);
    EXPECT_EQ(s.programPath, "C:\\Programs\\Qav");

    writeIni(dir, "[Main]\nLogDetailLevel=-3\n");
    // The lower end of the same range: -3 is raised to 0.
    EXPECT_EQ(loadSettings(name).logDetailLevel, 0);

    // Saving writes PingInterval back in seconds and keeps AliasName as it was.
    s.pingInterval = 7000;
    // Writes the values of the first load over the file that now holds just the detail level.
    ASSERT_TRUE(saveSettings(s, name));
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    const QByteArray text = f.readAll();
    // Both line endings are accepted, as they can differ by platform. Checking the text as well as
    // the reload matters: a unit mistake made alike in saving and loading would cancel out.
    EXPECT_TRUE(text.contains("PingInterval=7\n") || text.contains("PingInterval=7\r\n")) << text.constData();
    EXPECT_EQ(loadSettings(name).pingInterval, 7000);
}

// Missing keys fall back to defaults, but a missing file or a port that is not a number throws.
TEST(ServiceSettings, Failures)
{
    QTemporaryDir dir;
    try {
        loadSettings(dir.filePath("Hubrix.ini"));
        // FAIL returns from the test instead of throwing, so the handler below does not catch it.
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        EXPECT_TRUE(e.text().startsWith("Error reading ini file ")) << e.what();
        EXPECT_TRUE(e.text().endsWith("(File does not exist)")) << e.what();
    }
    const QString name = writeIni(dir, "[Main]\nListenPort=abc\n");
    EXPECT_THROW(loadSettings(name), SettingsError);
}

TEST(ServiceLanguage, TextsPerLanguage)
{
    // A language without a table of its own gets the English texts.
    const LanguageTable en = loadLanguage("FRA", false);
    EXPECT_EQ(en.invalidLoginText, "Invalid user or password");
    EXPECT_EQ(en.loginFailedText, "Login failed!");
    EXPECT_EQ(en.cantAcceptText, "Ca't accept connection. Contact your administrator.");
    EXPECT_EQ(en.launchClientCaption, "&Launch Sarovin");
    EXPECT_EQ(en.sameUserAbort("EMP", "127.0.0.2"),
              "Connection aborted. User with same name \"EMP\" logged in from 127.0.0.2");
    EXPECT_EQ(en.waitingMessages(4), "You have 4 message(s) waiting");
    // The second argument changes the program name in the caption; the Russian table below follows
    // it too.
    EXPECT_EQ(loadLanguage("ENG", true).launchClientCaption, "&Launch Tessaro");

    const LanguageTable de = loadLanguage("deu", false);
    EXPECT_EQ(de.invalidLoginText, "Benutzer oder Passwort nicht korrekt");
    EXPECT_EQ(de.loginFailedText, "Login failed");
    EXPECT_EQ(de.cantShutDownText, "Sarovin wird ausgeführt.\r\nBitte beenden Sie ihm erst.");
    // The German table has no text of its own here and shows the English one, including its
    // spelling.
    EXPECT_EQ(de.cantAcceptText, en.cantAcceptText);

    const LanguageTable ru = loadLanguage("RUS", true);
    EXPECT_EQ(ru.invalidLoginText, "Неверное имя пользователя или пароль");
    EXPECT_EQ(ru.launchClientCaption, "&Запустить Tessaro");
    EXPECT_EQ(ru.sameUserAbort("A", "B"),
              "Соединение с Хабриксом прервано. Пользователь с таким же именем \"A\" зашел в систему с адреса B");
}
