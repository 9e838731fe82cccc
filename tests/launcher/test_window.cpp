// The launcher's window against a real hubrix on loopback, starting a stand-in client.
#include "launcher/jetcheck.h"
#include "launcher/mainform.h"
#include "launcher/presenter.h"
#include "launcher/warnform.h"

#include "core/inifile.h"
#include "core/net/linesocket.h"
#include "service/hubrixfolder.h"
#include "service/records.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace qav;
using namespace qav::launcher;


namespace {

const QString HubrixExe = QStringLiteral(QAV_BINARY_DIR "/apps/hubrix/hubrix");
// A whole second in the past, so the times of the copies can be compared exactly and cannot be
// mistaken for the time of the run.
const QDateTime ClientTime = QDateTime::fromSecsSinceEpoch(1700000000);

// Belongs to the fixture and not to the presenter, because the window owns the presenter and takes
// it along when it is destroyed.
struct Shown {
    QList<QPair<int, QString>> messages;
    int warnings = 0;
};

// Records messages and counts warnings instead of opening boxes, so no test waits for someone to
// press a button.
class RecordingPresenter : public LauncherPresenter {
public:
    explicit RecordingPresenter(Shown& s) : m_s(s) {}
    void message(QWidget*, Icon icon, const QString& title, const QString& text) override
    {
        EXPECT_EQ(title, "Morvane CRM");
        m_s.messages << qMakePair(int(icon), text);
    }
    void warning(QWidget*, TWarnForm& form) override
    {
        // A warning form should arrive here only when its own check found something to warn about.
        EXPECT_TRUE(form.warning());
        ++m_s.warnings;
    }

private:
    Shown& m_s;
};

// Gives the chosen version for the engine file and the required one for any other path, so the
// engine alone decides the verdict.
class FixedReader : public VersionReader {
public:
    explicit FixedReader(FileVersion jet) : m_jet(jet) {}
    QString systemFolder() const override { return QStringLiteral("/sys"); }
    std::optional<FileVersion> fileVersion(const QString& path) const override
    {
        return path.endsWith("msjet40.dll") ? m_jet : SqliteMetadataVersion;
    }

private:
    FileVersion m_jet;
};

// One hubrix /SERVICE for the whole suite: a SQLite database with the users below, an
// update directory holding the stand-in client, discovery bound to 127.0.0.1.
class LauncherWindow : public ::testing::Test {
protected:
    // Static, because the process and its database serve all tests of the suite. A null hubrix
    // also tells SetUp that nothing was started.
    static inline QTemporaryDir* service = nullptr;
    static inline QProcess* hubrix = nullptr;
    static inline quint16 tcpPort = 0;
    static inline quint16 udpPort = 0;

    static void SetUpTestSuite()
    {
        // Leaves both pointers null, so each test skips itself and the teardown has nothing to
        // stop.
        if (!QFile::exists(HubrixExe))
            return;
        service = new QTemporaryDir;
        const QDir dir(service->path());
        QDir().mkpath(dir.filePath("update/lib"));
        const QString client = dir.filePath("update/qav");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QAV_STANDIN), client));
        // The client gets the execute bit, while the copy named noexec below is the same program
        // without it and serves the start that must be refused.
        QFile(client).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::copy(QStringLiteral(QAV_STANDIN), dir.filePath("update/noexec"));
        QFile(dir.filePath("update/noexec")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            // The surrounding block closes the file, so its bytes are flushed before the time is
            // set below; a later write would stamp it afresh.
            QFile data(dir.filePath("update/lib/data.txt"));
            ASSERT_TRUE(data.open(QIODevice::WriteOnly));
            data.write("data");
        }
        // Done last for all three files, after copying, writing and changing permissions. The
        // copies in the launcher's folder are checked against this time.
        for (const QString& f : {QString("update/qav"), QString("update/noexec"), QString("update/lib/data.txt")}) {
            QFile file(dir.filePath(f));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(ClientTime, QFileDevice::FileModificationTime));
        }

        // User TWO has workplaces 1 and 2, JET has 3 with a Jet connection, and ODD has 4, whose
        // program lies above the folder, and 5, which is not executable. Workplace 2 names no
        // program, so it falls back to the default client. Passwords are stored scrambled, while
        // the tests log in with the plain ones.
        const qav::testing::HubrixFolder folder = qav::testing::prepareHubrixFolder(service->path(), "Launcher Test", {
            "INSERT INTO CONNECTIONS (VIRT_CONNECT, USER_NAME, PASSWORD, HOST_STRING, DATABASE_TYPE) VALUES "
            "(1, 'dbu', 'p \"q\" r', 'Provider=SQLite;Data Source=x.db', 'ACCESS'), "
            "(2, 'dbu', 'pw', 'Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb', 'ACCESS')",
            "INSERT INTO ARMS (ARM_ID, ARM_NAME, APP_NAME, ARM_DESCR, VIRT_CONNECT) VALUES "
            "(1, 'Operator', 'qav', 'front', 1), (2, 'Supervisor', '', 'back', 1), (3, 'JetDesk', 'Qav.exe', 'jet', 2), "
            "(4, 'Outside', '..\\qav', 'out', 1), (5, 'Broken', 'noexec', 'broken', 1)",
            QStringLiteral("INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID, DESCR) VALUES "
                           "(21, 'TWO', '%1', 'EMPLOYEE', 'Two places'), (22, 'JET', '%2', 'EMPLOYEE', 'Jet user'), "
                           "(23, 'ODD', '%3', 'EMPLOYEE', 'Odd programs')")
                .arg(scramblePassword("two2"), scramblePassword("jet1"), scramblePassword("odd1")),
            "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, 21), (2, 21), (3, 22), (4, 23), (5, 23)",
        });
        tcpPort = folder.tcpPort;
        udpPort = folder.udpPort;
        // Written after the folder is prepared and before the process starts, so the service finds
        // it from the beginning.
        IniFile(dir.filePath("Hubrix.ini")).writeString("Main", "UpdateDIR", dir.filePath("update"));

        hubrix = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Goes to the child's environment only. The launcher runs in the test process and gets a
        // home of its own in SetUp.
        env.insert("QAV_HOME", service->path());
        hubrix->setProcessEnvironment(env);
        // One channel for both outputs, so the failure message below can show everything the
        // service printed.
        hubrix->setProcessChannelMode(QProcess::MergedChannels);
        hubrix->start(HubrixExe, {"/SERVICE"});
        ASSERT_TRUE(hubrix->waitForStarted(10000));
        // Ready once the TCP port answers; bounded.
        bool up = false;
        // When connections are refused at once, 300 pauses of 50 ms make about 15 seconds before
        // the suite gives up.
        for (int i = 0; i < 300 && !up; ++i) {
            LineSocket probeTcp;
            up = probeTcp.connectTo("127.0.0.1", tcpPort, QString(), 1000);
            if (!up)
                QThread::msleep(50);
        }
        ASSERT_TRUE(up) << hubrix->readAll().toStdString();
        // And once discovery answers (it is bound after the TCP port).
        QUdpSocket ask;
        // Port 0 lets the system pick a free port, and the reply comes back to that one.
        ask.bind(QHostAddress::LocalHost, 0);
        bool answered = false;
        // The question is sent anew in each round, because a datagram that arrives before the
        // service has bound its port is lost. 50 waits of at most 200 ms limit this to 10 seconds.
        for (int i = 0; i < 50 && !answered; ++i) {
            ask.writeDatagram("MORVANEHUBRIX", QHostAddress::LocalHost, udpPort);
            answered = ask.waitForReadyRead(200) && ask.hasPendingDatagrams();
        }
        ASSERT_TRUE(answered);
    }

    static void TearDownTestSuite()
    {
        if (hubrix) {
            ::kill(pid_t(hubrix->processId()), SIGTERM);
            // SIGTERM gives the service up to 20 seconds to end by itself before it is killed. It
            // must be gone before the folder with its database is deleted below.
            if (!hubrix->waitForFinished(20000))
                hubrix->kill();
            hubrix->waitForFinished(5000);
            delete hubrix;
            hubrix = nullptr;
        }
        delete service;
        service = nullptr;
    }

    void SetUp() override
    {
        if (!hubrix)
            GTEST_SKIP() << "hubrix is not built";
        // The address keeps discovery on loopback, and the ports are those of this suite's
        // service, so another hubrix on the network does not get into the list.
        IniFile ini(home.filePath("Qavl.ini"));
        ini.writeString("Discovery", "Address", "127.0.0.1");
        ini.writeInteger("Discovery", "Port", udpPort);
        ini.writeInteger("Hubrix", "Port", tcpPort);
        // Set in the test's own process, because the window runs here; programs it starts inherit
        // the log path the same way.
        qputenv("QAV_HOME", QFile::encodeName(home.path()));
        qputenv("QAV_STANDIN_LOG", QFile::encodeName(home.filePath("starts.log")));
    }

    void TearDown() override
    {
        // The home folder goes away with the fixture, so its path must not stay in the environment
        // for later tests.
        qunsetenv("QAV_HOME");
        qunsetenv("QAV_STANDIN_LOG");
    }

    // The default is the lowest accepted engine version, so a test has to ask for a warning by
    // passing an older one.
    std::unique_ptr<TQAVLMainForm> window(FileVersion jet = OldestSqlite)
    {
        return std::make_unique<TQAVLMainForm>(std::make_unique<RecordingPresenter>(shown),
                                               std::make_unique<FixedReader>(jet));
    }

    void login(TQAVLMainForm& w, const QString& user, const QString& password)
    {
        w.eName->setText(user);
        w.ePassword->setText(password);
        // The exchange, the update and any message are finished when click returns; the tests
        // check the results right after it without running an event loop.
        w.bConnect->click();
    }

    // The starts the stand-in wrote, waiting (bounded) until count of them are there.
    QList<QStringList> starts(int count)
    {
        QList<QStringList> out;
        QElapsedTimer t;
        t.start();
        do {
            // The whole file is read again in each round, so the list is emptied first, or earlier
            // starts would be counted twice.
            out.clear();
            QFile f(home.filePath("starts.log"));
            if (f.open(QIODevice::ReadOnly)) {
                QList<QByteArray> lines = f.readAll().split('\n');
                // A split gives at least one piece even for an empty file, so there is one to
                // remove. After a final line break that piece is empty; otherwise it is an
                // unfinished line, which the next round reads whole.
                lines.removeLast(); // only whole lines: a start may be writing its own just now
                for (const QByteArray& line : lines)
                    if (!line.isEmpty()) {
                        QStringList args;
                        for (const QJsonValue& v : QJsonDocument::fromJson(line).array())
                            args << v.toString();
                        out << args;
                    }
            }
            if (out.size() >= count)
                break;
            QThread::msleep(50);
        } while (t.elapsed() < 60000);
        // After the time limit this returns what was found, and the caller's check of the size
        // then fails.
        return out;
    }

    QTemporaryDir home;
    Shown shown;
};

} // namespace

TEST_F(LauncherWindow, DiscoversLogsInUpdatesAndStartsBothWorkplaces)
{
    // Discovery has run by the time the constructor returns, so the host list can be checked at
    // once.
    auto w = window();
    EXPECT_EQ(w->windowTitle(), "Morvane CRM");
    ASSERT_EQ(w->eHostList->count(), 1);
    EXPECT_EQ(w->eHostList->itemText(0), "Launcher Test");
    EXPECT_EQ(w->eHostList->currentIndex(), 0);
    EXPECT_TRUE(w->eHost->isHidden());
    EXPECT_EQ(w->eHost->text(), "127.0.0.1");
    EXPECT_EQ(w->eName->text(), "demo");
    EXPECT_FALSE(w->bLaunch->isEnabled());
    // A click on the "Host" label without Ctrl held leaves the host edit hidden.
    w->label4Click();
    EXPECT_TRUE(w->eHost->isHidden());
    EXPECT_EQ(w->eHostList->count(), 1);
    // Shown before the launch, so that finding it hidden afterwards proves the launch closed it.
    w->show();

    login(*w, "TWO", "two2");
    // value(0) gives an empty pair when there is no message, so building the failure text does not
    // read past an empty list.
    EXPECT_TRUE(shown.messages.isEmpty()) << shown.messages.value(0).second.toStdString();
    ASSERT_EQ(w->clbArms->count(), 2);
    EXPECT_EQ(w->clbArms->item(0)->text(), "1    Operator   (front)");
    EXPECT_EQ(w->clbArms->item(1)->text(), "2    Supervisor   (back)");
    EXPECT_TRUE(w->bLaunch->isEnabled());
    EXPECT_TRUE(w->bLaunch->isDefault());
    EXPECT_EQ(w->statusText(), "   Retrieved: 2 recs."); // the update cleared the status bar

    // The update brought the client and its files, times and modes kept.
    const QFileInfo client(home.filePath("qav"));
    ASSERT_TRUE(client.exists());
    EXPECT_EQ(client.lastModified(), ClientTime);
    EXPECT_TRUE(client.isExecutable());
    EXPECT_EQ(QFileInfo(home.filePath("lib/data.txt")).lastModified(), ClientTime);
    // The missing execute bit survives the update too, which the test of unstartable programs
    // relies on.
    EXPECT_FALSE(QFileInfo(home.filePath("noexec")).isExecutable());

    w->clbArms->item(0)->setCheckState(Qt::Checked);
    w->clbArms->item(1)->setCheckState(Qt::Checked);
    w->bLaunch->click();
    EXPECT_FALSE(w->isVisible());
    const QList<QStringList> s = starts(2);
    ASSERT_EQ(s.size(), 2);
    // Each logged line starts with the start time in ticks and the ticks per second; the client's
    // arguments follow. With 100 ticks per second, starts at 5000 and 5100 just meet the
    // one-second gap checked below.
    const QStringList first = s[0].mid(2);
    const QStringList second = s[1].mid(2);
    const QStringList tail = {"21", "TWO", "two2", "127.0.0.1"};
    // The password arrives as one argument with its quotes, which shows that the client is started
    // from the list and not from the quoted text.
    EXPECT_EQ(first, QStringList({"1", "dbu", "p \"q\" r", "Provider=SQLite;Data Source=x.db", "ACCESS", "Operator"}) + tail);
    EXPECT_EQ(second,
              QStringList({"2", "dbu", "p \"q\" r", "Provider=SQLite;Data Source=x.db", "ACCESS", "Supervisor"}) + tail
                  + QStringList{"1"});
    // Forked at least one second apart (in clock ticks of the kernel).
    EXPECT_GE(s[1][0].toLongLong() - s[0][0].toLongLong(), s[0][1].toLongLong());

    // Destroys the window before the ini file is read, so that what it saves on closing is
    // included.
    w.reset();
    IniFile ini(home.filePath("Qavl.ini"));
    EXPECT_EQ(ini.readString("Defaults", "eName_Text"), "TWO");
    EXPECT_EQ(ini.readString("Defaults", "eHost_Text"), "127.0.0.1");
    QFile f(home.filePath("Qavl.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Searches the whole file rather than one key, so the password may not turn up under any name.
    EXPECT_FALSE(f.readAll().contains("two2"));
}

TEST_F(LauncherWindow, WrongPasswordShowsTheServiceErrorAndListsNothing)
{
    auto w = window();
    login(*w, "TWO", "wrong");
    ASSERT_EQ(shown.messages.size(), 1);
    EXPECT_EQ(shown.messages[0].first, int(LauncherPresenter::Icon::Error));
    EXPECT_EQ(shown.messages[0].second, "Invalid user or password");
    EXPECT_EQ(w->clbArms->count(), 0);
    EXPECT_FALSE(w->bLaunch->isEnabled());

    // Nothing chosen: the launch says so.
    w->bLaunch->setEnabled(true);
    // A click on a disabled button does nothing, so the button has to be enabled by hand to reach
    // the check for an empty choice.
    w->bLaunch->click();
    ASSERT_EQ(shown.messages.size(), 2);
    EXPECT_EQ(shown.messages[1].second,
              "No selection has been made. Highlight one of items or check multiply items to launch.");
}

TEST_F(LauncherWindow, OldJetWarnsAndStartsNothing)
{
    auto w = window(FileVersion{3, 7, 0, 0});
    w->show();
    login(*w, "JET", "jet1");
    ASSERT_EQ(w->clbArms->count(), 1);
    // The row is only highlighted and not checked, which is enough to choose it for a launch.
    w->clbArms->setCurrentRow(0);
    w->bLaunch->click();
    EXPECT_EQ(shown.warnings, 1);
    EXPECT_FALSE(w->isVisible());
    // Something that must not happen cannot be waited for. The pause gives a client started by
    // mistake time to write its log.
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(home.filePath("starts.log")));
}

TEST_F(LauncherWindow, MissingAndUnstartableProgramsKeepTheWindowOpen)
{
    auto w = window();
    w->show();
    login(*w, "ODD", "odd1");
    ASSERT_EQ(w->clbArms->count(), 2);
    // A program above the launcher's folder is not found.
    w->clbArms->item(0)->setCheckState(Qt::Checked);
    // The update did bring a qav, but into the launcher's folder, and "..\qav" points one level
    // above it. The status repeats the name as the database holds it.
    w->bLaunch->click();
    EXPECT_EQ(w->statusText(), "Application not found: ..\\qav");
    EXPECT_TRUE(w->isVisible());
    // Cleared so that the next launch concerns the second row alone; otherwise the first program's
    // error could come up again.
    w->clbArms->item(0)->setCheckState(Qt::Unchecked);
    w->clbArms->item(1)->setCheckState(Qt::Checked);
    // This program is found, since the update brought it, and fails only when it is executed. The
    // window stays open so another choice can be made.
    w->bLaunch->click();
    EXPECT_EQ(w->statusText(), "Error code: 13"); // EACCES: not executable
    EXPECT_TRUE(w->isVisible());
}

TEST_F(LauncherWindow, UnreachableServiceGivesTheConnectionError)
{
    // Nothing is expected to listen on port 1, so the connection is refused at once. The discovery
    // port stays as it was, which is why the message can still name the service it found.
    IniFile(home.filePath("Qavl.ini")).writeInteger("Hubrix", "Port", 1);
    auto w = window();
    login(*w, "TWO", "two2");
    ASSERT_EQ(shown.messages.size(), 1);
    EXPECT_EQ(shown.messages[0].second,
              "Error connecting to Launcher Test (127.0.0.1).\r\n"
              "Please, make shure this Hubrix is up, running and accesible from your computer.\r\n"
              "Try to refresh Host's list then select it again.\r\n\r\n (Connection refused)");
    // The status bar is emptied after the failure, so no progress text stays behind once the
    // message is closed.
    EXPECT_EQ(w->statusText(), "");
    EXPECT_EQ(w->clbArms->count(), 0);
}
