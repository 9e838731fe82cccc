/*
 * Tests the host program at two levels: its functions called directly (command line, systemd unit,
 * instance lock), then the built executable run as a child process. Each process test creates a
 * ProgramFolder and passes its path in QAV_HOME, so settings, lock, logs and unit files stay in a
 * temporary folder. Where the child keeps running, an answer to discover() is the sign that it is
 * up, and only then does the test log in, start a second copy or send SIGTERM. Results are read
 * from exit codes, console output and the log files.
 */
#include "service/host.h"

#include "service/hubrixfolder.h"

#include "core/inifile.h"
#include "service/db/dbadapter.h"
#include "service/records.h"
#include "service/schema/serviceschema.h"

#include <functional>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace qav;

TEST(HostCommandLine, SwitchesAndUsage)
{
    // Only the slash forms are commands, in either letter case; a dash or a bare word leads to the
    // usage text. An empty argument is not the same as no argument: the first gives Usage, the
    // second Tray.
    struct Case { QStringList args; HostCommand cmd; };
    const Case cases[] = {
        {{}, HostCommand::Tray},
        {{"/SERVICE"}, HostCommand::Service},
        {{"/service"}, HostCommand::Service},
        {{"/install"}, HostCommand::Install},
        {{"/Install"}, HostCommand::Install},
        {{"/UNINSTALL"}, HostCommand::Uninstall},
        {{"/?"}, HostCommand::Usage},
        {{"-install"}, HostCommand::Usage},
        {{"-SERVICE"}, HostCommand::Usage},
        {{"service"}, HostCommand::Usage},
        {{""}, HostCommand::Usage},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(parseHostCommand(c.args)), int(c.cmd)) << c.args.join(' ').toStdString();
    EXPECT_EQ(hostUsageText(), QStringLiteral("Usage: Hubrix [command]\r\nWhere command is :\r\n"
                                              "      /install   - install service\r\n"
                                              "      /uninstall - uninstall service\r\n"
                                              "      /?         - this help"));
}

TEST(HostUnit, InstallTwiceKeepsOneServiceSwitchAndUninstallRemoves)
{
    QTemporaryDir dir;
    // The folder does not exist yet, so the first install has to create it.
    const QString units = dir.filePath("units");
    QString error;
    ASSERT_TRUE(installSystemdUnit(units, "/opt/qav/hubrix", "/srv/hubrix", &error)) << error.toStdString();
    ASSERT_TRUE(installSystemdUnit(units, "/opt/qav/hubrix", "/srv/hubrix", &error));
    QFile f(QDir(units).filePath("MorvaneHubrix.service"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    // The line breaks on both sides pin the whole line, so nothing may follow the switch.
    EXPECT_TRUE(text.contains("\nExecStart=/opt/qav/hubrix /SERVICE\n"));
    // The second install must replace the unit; adding to the old text or command would make this
    // count 2.
    EXPECT_EQ(text.count("/SERVICE"), 1);
    EXPECT_TRUE(text.contains("\nEnvironment=QAV_HOME=/srv/hubrix\n"));
    EXPECT_TRUE(uninstallSystemdUnit(units, &error));
    EXPECT_FALSE(f.exists());
    // With the unit already gone, removal must fail and fill in error instead of passing silently.
    EXPECT_FALSE(uninstallSystemdUnit(units, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(HostUnit, PathWithBlanksIsQuoted)
{
    // The quotes enclose the path alone. If they took in the switch too, systemd would look for a
    // program with /SERVICE in its name.
    EXPECT_TRUE(systemdUnitText("/opt/my qav/hubrix", QString()).contains("ExecStart=\"/opt/my qav/hubrix\" /SERVICE\n"));
}

TEST(HostSingleInstance, SecondLockFailsUntilFirstIsGone)
{
    QTemporaryDir dir;
    // Held by pointer so that the lock can be given up in mid-test by destroying its owner.
    auto first = std::make_unique<SingleInstance>(dir.path());
    ASSERT_TRUE(first->tryLock());
    SingleInstance second(dir.path());
    EXPECT_FALSE(second.tryLock());
    first.reset();
    // The same object that failed before must succeed now, so a failed tryLock() leaves it fit for
    // another try.
    EXPECT_TRUE(second.tryLock());
}

namespace {

const QString hubrixExe = QStringLiteral(QAV_BINARY_DIR "/apps/hubrix/hubrix");

// A complete home folder for one run of the program, removed with the object. It must outlive each
// process started on it, since env() hands out only its path.
struct ProgramFolder {
    QTemporaryDir dir;
    quint16 udpPort = 0;
    quint16 tcpPort = 0;
    explicit ProgramFolder()
    {
        // The database gets one user, ADMIN, with the scrambled form of "admin" as the password;
        // the TCP login in the service test depends on this row.
        const qav::testing::HubrixFolder f = qav::testing::prepareHubrixFolder(
            dir.path(), "Host Test",
            {QStringLiteral("INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID) VALUES (1, 'ADMIN', '%1', 'ADMIN')")
                 .arg(scramblePassword("admin"))});
        tcpPort = f.tcpPort;
        udpPort = f.udpPort;
        IniFile ini(dir.filePath("Hubrix.ini"));
        // Sends /install and /uninstall to a folder inside the temporary one, so the tests do not
        // touch the units of the machine.
        ini.writeString("Service", "UnitDir", dir.filePath("units"));
    }
    // Builds on the environment of the test process, so the child keeps things such as its search
    // path; the offscreen platform lets it run without a display.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QAV_HOME", dir.path());
        e.insert("QT_QPA_PLATFORM", "offscreen");
        return e;
    }
};

// Logs into "logs" of the program folder at level 1; answers the folder.
QString logAtLevelOne(ProgramFolder& pf)
{
    // Called before the program is started, so that the child finds these entries when it reads
    // its settings.
    IniFile ini(pf.dir.filePath("Hubrix.ini"));
    ini.writeInteger("Main", "LogDetailLevel", 1);
    ini.writeString("Main", "rcLogDir", pf.dir.filePath("logs"));
    return pf.dir.filePath("logs");
}

// Every log file of the folder, one text.
QString logText(const QString& folder)
{
    QString all;
    // Sorted by name, so the order of the joined text does not depend on how the file system lists
    // the folder.
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(f.readAll());
    }
    return all;
}

// Runs the program to its end and gives its exit code, or -1 if it did not start or finish within
// 30 seconds; no test expects -1, so a hang shows as a failure.
int runHubrix(const ProgramFolder& pf, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(pf.env());
    p.start(hubrixExe, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Waits for the killed child to be gone before p is destroyed.
        p.waitForFinished();
        return -1;
    }
    // Both streams are joined, so callers need not know which one a message went to.
    if (out)
        *out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitCode();
}

// Asks again in each round, because a datagram sent before the service has bound its port is
// simply lost. Blocking in waitForReadyRead() works here since the server runs in another process.
QByteArray discover(quint16 port, int waitMs)
{
    QUdpSocket c;
    c.bind(QHostAddress::LocalHost, 0);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        c.writeDatagram("MORVANEHUBRIX", QHostAddress::LocalHost, port);
        if (c.waitForReadyRead(200) && c.hasPendingDatagrams())
            return c.receiveDatagram().data();
    }
    return QByteArray();
}

} // namespace

TEST(HostProgram, UsageForUnknownSwitches)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    ProgramFolder pf;
    QByteArray out;
    EXPECT_EQ(runHubrix(pf, {"/?"}, &out), 0);
    EXPECT_TRUE(out.startsWith("Usage: Hubrix [command]\r\nWhere command is :")) << out.toStdString();
    // The text is the same as for "/?", but an unknown switch ends with 2, so scripts can tell a
    // mistake from a request for help.
    EXPECT_EQ(runHubrix(pf, {"-install"}, &out), 2);
    EXPECT_TRUE(out.startsWith("Usage: Hubrix"));
}

TEST(HostProgram, InstallWritesUnitIntoConfiguredFolder)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    ProgramFolder pf;
    const QString logs = logAtLevelOne(pf);
    EXPECT_EQ(runHubrix(pf, {"/install"}), 0);
    EXPECT_EQ(runHubrix(pf, {"/INSTALL"}), 0);
    QFile f(pf.dir.filePath("units/MorvaneHubrix.service"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_EQ(text.count(" /SERVICE"), 1);
    // Either form of the path will do, as the build folder may be reached through a symbolic link.
    EXPECT_TRUE(text.contains("ExecStart=" + QFileInfo(hubrixExe).canonicalFilePath() + " /SERVICE") ||
                text.contains("ExecStart=" + QFileInfo(hubrixExe).absoluteFilePath() + " /SERVICE"))
        << text.toStdString();
    f.close();
    EXPECT_EQ(runHubrix(pf, {"/uninstall"}), 0);
    EXPECT_FALSE(f.exists());
    EXPECT_EQ(runHubrix(pf, {"/uninstall"}), 1);
    const QString log = logText(logs);
    // Two installs and one successful removal were logged; the second removal ended with 1 and
    // left the error line checked below.
    EXPECT_EQ(log.count(QStringLiteral(" Service installed.")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral(" Service uninstalled.")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Error! Service removal failed")));
}

TEST(HostProgram, ServiceModeAnswersDiscoveryAndStopsOnSigterm)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    ProgramFolder pf;
    const QString logs = logAtLevelOne(pf);
    QProcess p;
    p.setProcessEnvironment(pf.env());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(hubrixExe, {"/SERVICE"});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Doubles as the wait for startup: the TCP connection below is tried only after the service
    // has answered.
    const QByteArray reply = discover(pf.udpPort, 15000);
    EXPECT_TRUE(reply.startsWith("MORVANEHUBRIX\t")) << reply.toStdString() << p.readAll().toStdString();
    EXPECT_TRUE(reply.endsWith("\t" + QByteArray::number(pf.udpPort) + "\tHost Test"));

    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, pf.tcpPort);
    ASSERT_TRUE(tcp.waitForConnected(5000));
    tcp.write("HELLO admin admin 1\r\n");
    ASSERT_TRUE(tcp.waitForReadyRead(10000));
    // Logs in as the user put into the database by ProgramFolder, which shows that the service has
    // its database as well as its ports.
    EXPECT_EQ(tcp.readLine(), QByteArray("OK\r\n"));
    tcp.close();

    // A second copy on the same program folder does not start.
    QByteArray out;
    // The first copy is still running and holds the lock of this folder, so the second must end by
    // itself with 1.
    EXPECT_EQ(runHubrix(pf, {"/SERVICE"}, &out), 1) << out.toStdString();

    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    // A process killed by the signal itself would count as a crash; a normal exit with 0 shows
    // that SIGTERM was handled.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    // The stop handler's line, then the end of the work after the clients are gone.
    const QString log = logText(logs);
    const qsizetype stopped = log.indexOf(QStringLiteral(" Service was stopped."));
    EXPECT_GE(stopped, 0) << log.toStdString();
    // The search starts at the stop line, so an earlier "Stop work." cannot pass. A missing one
    // gives -1, which is never greater than stopped.
    EXPECT_GT(log.indexOf(QStringLiteral(" Stop work."), stopped), stopped) << log.toStdString();
}

// What the service creates is private whatever the umask it was started with; a settings
// file that others may read gets a warning.
TEST(HostProgram, FilesArePrivateUnderAnyUmask)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    ProgramFolder pf;
    const QString logs = logAtLevelOne(pf);
    // Done after the last write to the settings and before the start, so the program meets a file
    // that others may read; the warning is checked at the end.
    QFile::setPermissions(pf.dir.filePath("Hubrix.ini"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QProcess p;
    p.setProcessEnvironment(pf.env());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the program is loaded. With umask 0 nothing is masked out, so the
    // modes below must come from the program itself.
    p.setChildProcessModifier([] { ::umask(0); });
    p.start(hubrixExe, {"/SERVICE"});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(discover(pf.udpPort, 15000).startsWith("MORVANEHUBRIX\t")) << p.readAll().toStdString();
    const QStringList files = QDir(logs).entryList(QDir::Files);
    // Exactly one log file is expected, and files.first() below needs it to be there.
    ASSERT_EQ(files.size(), 1);
    // Gives the permission bits without the file type, or -1 if the path is missing, which matches
    // no expected mode.
    const auto mode = [](const QString& path) {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const struct {
        QString path;
        int mode;
    } cases[] = {
        {logs, 0700},
        {QDir(logs).filePath(files.first()), 0600},
        {pf.dir.filePath("Hubrix.lock"), 0600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mode(c.path), c.mode) << c.path.toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_TRUE(logText(logs).contains(QStringLiteral("other users may read it"))) << logText(logs).toStdString();
}

TEST(HostProgram, ServiceWaitingForItsDatabaseStopsOnSigterm)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    ProgramFolder pf;
    IniFile ini(pf.dir.filePath("Hubrix.ini"));
    // Points the database at port 1 on loopback, where no server is expected, so the service stays
    // in its wait for a connection.
    ini.writeString("Database", "ServerName", "Provider=PostgreSQL;Data Source=127.0.0.1:1;User ID=x;Initial Catalog=none");
    ini.writeString("Database", "DriverName", "ORACLE");
    QProcess p;
    p.setProcessEnvironment(pf.env());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(hubrixExe, {"/SERVICE"});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Discovery answers while the service waits for the database.
    EXPECT_TRUE(discover(pf.udpPort, 15000).startsWith("MORVANEHUBRIX\t"));
    ::kill(pid_t(p.processId()), SIGTERM);
    // SIGTERM has to break that wait as well, and giving up on the database this way still counts
    // as a clean end with code 0.
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

TEST(HostProgram, TrayProgramRunsOnceAndASecondStartLaunchesTheClient)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    ProgramFolder pf;
    const QString logs = logAtLevelOne(pf);
    QProcess p;
    p.setProcessEnvironment(pf.env());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(hubrixExe, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The readAll() in the message runs only when the check fails, so on success the output is
    // still there for the loop below.
    EXPECT_TRUE(discover(pf.udpPort, 15000).startsWith("MORVANEHUBRIX\t")) << p.readAll().toStdString();
    // The offscreen platform has no system tray: the program says so and where its log is.
    {
        QByteArray said;
        QElapsedTimer t;
        t.start();
        // Output may arrive in pieces, so it is gathered until the wanted words appear or ten
        // seconds have passed.
        while (!said.contains("its log is") && t.elapsed() < 10000) {
            p.waitForReadyRead(200);
            said += p.readAll();
        }
        EXPECT_TRUE(said.contains("No system tray is available")) << said.toStdString();
        EXPECT_TRUE(said.contains("its log is " + QDir(logs).absolutePath().toUtf8() + "/")) << said.toStdString();
        EXPECT_TRUE(logText(logs).contains(QStringLiteral("No system tray is available")));
    }

    QByteArray out;
    // The first copy keeps running up to the SIGTERM below. With no client configured yet, a
    // second start can only report this and end with 1.
    EXPECT_EQ(runHubrix(pf, {}, &out), 1);
    EXPECT_TRUE(out.contains("You can run only one copy of the Hubrix!")) << out.toStdString();
    {
        IniFile ini(pf.dir.filePath("Hubrix.ini"));
        // Changing the language while the first copy runs affects the next start, which reads the
        // settings anew.
        ini.writeString("Main", "Language", "rus");
        EXPECT_EQ(runHubrix(pf, {}, &out), 1);
        EXPECT_TRUE(QString::fromUtf8(out).contains(QStringLiteral("Хабрикс уже запущен!")));
        // With a client program configured, the second start runs it and ends quietly.
        ini.writeString("Client", "ProgramName", "touch");
        ini.writeString("Client", "ProgramPath", "/usr/bin\\");
        // Given a file name, touch creates that file, so its appearance proves that the client was
        // started and got its parameter.
        ini.writeString("Client", "Parameters", pf.dir.filePath("client-started"));
        EXPECT_EQ(runHubrix(pf, {}, &out), 0) << out.toStdString();
        QElapsedTimer t;
        t.start();
        // The second start does not have to wait for the client, so the file may appear only after
        // its exit and is polled for.
        while (!QFile::exists(pf.dir.filePath("client-started")) && t.elapsed() < 10000)
            QThread::msleep(50);
        EXPECT_TRUE(QFile::exists(pf.dir.filePath("client-started")));
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

TEST(HostProgram, FailedStartsAreReported)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    // Each case damages a fresh folder in its own way. The holder is passed in from outside
    // because the port must stay taken after the function returns.
    const struct {
        const char* what;
        std::function<void(ProgramFolder&, QTcpServer&)> spoil;
    } cases[] = {
        {"taken TCP port", [](ProgramFolder& pf, QTcpServer& holder) {
             // A failed ASSERT leaves only this lambda; the loop then goes on to run the program.
             ASSERT_TRUE(holder.listen(QHostAddress::Any, pf.tcpPort));
         }},
        {"missing settings", [](ProgramFolder& pf, QTcpServer&) { QFile::remove(pf.dir.filePath("Hubrix.ini")); }},
    };
    for (const auto& c : cases) {
        ProgramFolder pf;
        // Lives until the end of the round, so the port stays occupied for the whole run of the
        // program.
        QTcpServer holder;
        c.spoil(pf, holder);
        QByteArray out;
        EXPECT_EQ(runHubrix(pf, {"/SERVICE"}, &out), 1) << c.what;
        EXPECT_TRUE(out.contains("Error starting program")) << c.what << ": " << out.toStdString();
    }
    // The tray program shows its box through the console's presenter: without a screen the
    // text goes to standard error.
    ProgramFolder pf;
    QFile::remove(pf.dir.filePath("Hubrix.ini"));
    QByteArray out;
    EXPECT_EQ(runHubrix(pf, {}, &out), 1);
    // With the settings file gone there is no Language entry to read, and the text expected is the
    // Russian one, followed by the reason in brackets.
    EXPECT_TRUE(QString::fromUtf8(out).contains(QStringLiteral("Hubrix: Ошибка запуска Хабрикса (Error reading ini file")))
        << out.toStdString();
}
