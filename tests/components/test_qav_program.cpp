// The client program as a process: the start cases of its command line on both engines.
#include "support/sessionfixture.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace qav;
using namespace qav::test;

namespace {

// Runs the client executable as a child process and judges it by its exit code, its printed text
// and the settings rows it leaves in the database. runClient starts it, polls until it catches
// SIGTERM, asks it to end and packs the outcome into a ProgramRun. ClientProgram runs a table of
// start cases against one database per engine, and the counts build up from case to case, so their
// order matters. The last test builds a demo database with a script and starts the client on it. A
// code of -1 means the client never started or had to be killed on timeout.
struct ProgramRun {
    int code = -1;
    QString output;
};

// Whether the process catches SIGTERM yet (its handler is installed first thing in main).
bool catchesTerminate(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A client that opened its session keeps its window open: it is ended as the desktop ends
// it, by SIGTERM, which closes the window and lets the data module upload its files.
ProgramRun runClient(const QStringList& args, const QString& home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QAV_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // Both streams are merged so that readAll below finds a message whichever one it was printed
    // to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(QAV_CLIENT_EXE), args);
    ProgramRun r;
    if (p.waitForStarted(10000)) {
        // Waits at most 600 steps of 10 ms, about 6 seconds, for the handler to appear.
        for (int i = 0; i < 600 && p.state() == QProcess::Running && !catchesTerminate(p.processId()); ++i)
            QThread::msleep(10);
        // Checked again because the loop may have run out of tries. Without a handler SIGTERM
        // would kill the process outright, and the run would count as a crash instead of a normal
        // exit.
        if (p.state() == QProcess::Running && catchesTerminate(p.processId()))
            ::kill(pid_t(p.processId()), SIGTERM);
    }
    // Also false when the process never started, so that case reports <timeout> as well.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        r.output = QStringLiteral("<timeout>");
        return r;
    }
    // A crash becomes -2, which matches no expected code.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.output = QString::fromLocal8Bit(p.readAll());
    return r;
}

} // namespace

class ClientProgram : public SessionTest {
protected:
    int rows(const char* table)
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(QStringLiteral("select count(*) from %1").arg(table));
        q.Open();
        return q.Fields(0)->AsInteger();
    }
    // Fits the fixture's argument list to QProcess, which passes the program name itself, so the
    // first entry is dropped. A null connection keeps the fixture's own; an empty but non-null
    // string would replace it.
    QStringList args(const QString& connection, const QString& armId = QStringLiteral("1"))
    {
        QStringList a = arguments(armId, QStringLiteral("Operator"));
        a.removeFirst();
        // Index 3 is counted after the removal above.
        if (!connection.isNull())
            a[3] = connection;
        return a;
    }
};

TEST_P(ClientProgram, StartCases)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // Arm 2 carries a body for the case where module 0 does not parse; arm 1 has an empty one.
    conn().Execute(QStringLiteral("insert into qav_arms (arm_id, arm_name, arm_body, arm_params) values "
                                  "(1, 'Operator', '', 'Lang=RUS'), (2, 'Broken', 'FUNCTION MAIN { RESULT = 1; }', '')"));
    const QString prefix = QStringLiteral("Не удаётся соединиться с базой данных.\r\rСистемное сообщение:\r");
    // Each engine needs its own way to fail: a local port for PostgreSQL, a file in a missing
    // directory for SQLite.
    const QString unreachable = pg() ? QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:1;User ID=x;Initial Catalog=x")
                                     : QStringLiteral("Provider=SQLite;Data Source=") + home() + QStringLiteral("/no/such/dir/x.db");
    struct Case {
        const char* name;
        QStringList args;
        int code;
        QString output;
        // Total rows expected in each settings table after this case, not rows added by it.
        // Nothing is cleared between cases: the failed starts leave 0, the first session makes 1,
        // the second 2.
        int settingsRows;
    };
    QStringList nine = args(QString());
    nine.removeLast();
    const Case cases[] = {
        {"nine arguments", nine, 1, QStringLiteral("Wrong arguments"), 0},
        {"no arguments", QStringList(), 1, QStringLiteral("Wrong arguments"), 0},
        {"unreachable database", args(unreachable), 1, prefix, 0},
        {"wrong provider", args(QStringLiteral("Provider=NoSuchProvider;Data Source=")), 1, prefix, 0},
        {"module 0 does not parse", args(QString(), QStringLiteral("2")), 1, prefix, 0},
        {"workplace id not a number", args(QString(), QStringLiteral("x")), 0, QString(), 1},
        {"the demo's ten arguments", args(QString()), 0, QString(), 2},
    };
    for (const Case& c : cases) {
        const ProgramRun r = runClient(c.args, home());
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.output.toStdString();
        // An empty expected text means the output is not checked.
        if (!c.output.isEmpty())
            EXPECT_TRUE(r.output.contains(c.output)) << c.name << ": " << r.output.toStdString();
        EXPECT_EQ(rows("qav_register"), c.settingsRows) << c.name;
        EXPECT_EQ(rows("qav_user_options"), c.settingsRows) << c.name;
    }
}

// Repeats the cases for each engine that bothEngines() gives.
INSTANTIATE_TEST_SUITE_P(Engines, ClientProgram, bothEngines(), engineName);

TEST(DemoDatabase, BuiltByTheDemoAndOpenedWithTheLaunchersArguments)
{
    QTemporaryDir home;
    const QString db = home.filePath(QStringLiteral("qav-demo.sqlite"));
    QProcess build;
    build.start(QStringLiteral("python3"), {QStringLiteral(QAV_SOURCE_DIR "/demo/build-demo.py"), QStringLiteral("sqlite"), db});
    ASSERT_TRUE(build.waitForFinished(120000));
    ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();
    // The service's row names the client's connection and database type.
    TADOConnection c;
    c.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + db);
    c.Open();
    TADOQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(QStringLiteral("select HOST_STRING, DATABASE_TYPE from CONNECTIONS where VIRT_CONNECT = 1"));
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_TRUE(q.Fields(0)->AsString().endsWith(QStringLiteral("qav-demo.sqlite")));
    EXPECT_EQ(q.Fields(1)->AsString(), QStringLiteral("ORACLE"));
    // An unfinished SQLite read can hold a lock that blocks the client's writes, so the query is
    // closed before the client starts.
    q.Close();

    const ProgramRun r = runClient({QStringLiteral("1"), QStringLiteral("qav"), QString(),
                                    QStringLiteral("Provider=SQLite;Data Source=") + db, QStringLiteral("ORACLE"),
                                    QStringLiteral("Operator"), QStringLiteral("2"), QStringLiteral("IVANOV"),
                                    QStringLiteral(" "), QStringLiteral("127.0.0.1")},
                                   home.path());
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    for (const char* table : {"qav_register", "qav_user_options"}) {
        // The filter repeats the arm and user given on the command line, 1 and 2, so one start
        // must leave exactly one row for that pair in each table.
        q.SQL().SetText(QStringLiteral("select count(*) from %1 where arm_id = 1 and user_id = '2'").arg(table));
        q.Open();
        EXPECT_EQ(q.Fields(0)->AsInteger(), 1) << table;
        q.Close();
    }
}
