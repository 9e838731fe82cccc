// The real hubrix program under faults: killed with SIGKILL in the middle of traffic, its
// database server stopped, and clients that drop the line around a delivery.
#include "tests/service/test_restart_lab.h"

#include "service/db/dbadapter.h"
#include "support/pgserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace qav::lab;

namespace {

const QString hubrixExe = QStringLiteral(QAV_BINARY_DIR "/apps/hubrix/hubrix");

// Interactive clients that log in, go FREE, answer every EVENT with OK and log in again
// whenever the line drops, until told to stop.
class ClientPool {
public:
    ClientPool(quint16 port, int users) : m_port(port)
    {
        for (int i = 1; i <= users; ++i)
            m_threads.emplace_back([this, i] { run(i); });
    }
    ~ClientPool() { stop(); }
    void stop()
    {
        m_stop = true;
        for (auto& t : m_threads)
            if (t.joinable())
                t.join();
    }
    std::map<int, int> deliveries()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_count;
    }
    int loggedIn() const { return m_loggedIn.load(); }
    int delivered()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return int(m_count.size());
    }

private:
    void run(int user)
    {
        while (!m_stop) {
            LineClient c;
            QByteArray line;
            if (!c.connectTo(m_port, 500) || !c.send("HELLO " + HubrixLab::userName(user).toUtf8() + " pw 1")
                || !c.readLine(line, 5000) || line != "OK") {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            c.send("STATUS FREE");
            ++m_loggedIn;
            while (!m_stop && c.isOpen()) {
                if (!c.readLine(line, 200))
                    continue;
                if (line.startsWith("EVENT ")) {
                    const int id = line.mid(6).toInt();
                    if (c.send("OK")) {
                        std::lock_guard<std::mutex> g(m_lock);
                        ++m_count[id];
                    }
                } else if (line == "PING") {
                    c.send("PONG");
                }
            }
            --m_loggedIn;
        }
    }

    quint16 m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_loggedIn{0};
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::map<int, int> m_count;
};

// The provider side: announces rows 1..n with EVENT, each until it is answered OK.
class Announcer {
public:
    Announcer(quint16 port, int rows) : m_port(port), m_rows(rows) { m_thread = std::thread([this] { run(); }); }
    ~Announcer() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int announced() const { return m_next.load() - 1; }
    int resent() const { return m_resent.load(); }
    int errors() const { return m_errors.load(); }

private:
    void run()
    {
        LineClient c;
        bool pendingResend = false;
        while (!m_stop && m_next <= m_rows) {
            QByteArray line;
            if (!c.isOpen()) {
                if (!c.connectTo(m_port, 500) || !c.send("HELLOP MAIL pw MAIL") || !c.readLine(line, 5000)
                    || !line.startsWith("user name=")) {
                    c.close();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
            }
            const int id = m_next;
            if (pendingResend)
                ++m_resent;
            if (!c.send("EVENT " + QByteArray::number(id)) || !c.readLine(line, 15000)) {
                c.close();
                pendingResend = true;
                continue;
            }
            pendingResend = false;
            if (line == "OK " + QByteArray::number(id))
                ++m_next;
            else if (line == "ERROR " + QByteArray::number(id))
                ++m_errors;
        }
    }

    quint16 m_port;
    int m_rows;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_next{1};
    std::atomic<int> m_resent{0};
    std::atomic<int> m_errors{0};
    std::thread m_thread;
};

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Rows 1..rows neither delivered nor still waiting in the routing queue; duplicates: the
// deliveries beyond the first.
int lostRows(HubrixLab& lab, const std::map<int, int>& got, int rows, int& duplicates)
{
    const QStringList pendingRows = lab.query(
        "SELECT INTERCHANGE_ID FROM QAVOR_HUBRIX WHERE STATUS IN ('NEW', 'SUSPENDED', 'REJECTED', 'DIRECT')");
    const QSet<QString> pending(pendingRows.begin(), pendingRows.end());
    int lost = 0;
    duplicates = 0;
    for (int id = 1; id <= rows; ++id) {
        auto it = got.find(id);
        if (it == got.end()) {
            if (!pending.contains(QString::number(id)))
                ++lost;
        } else {
            duplicates += it->second - 1;
        }
    }
    return lost;
}

// The engine of a lab run: the shared PostgreSQL cluster, or the SQLite files. The reason
// to skip the test when hubrix or the cluster is not there, else empty.
std::string labEngine(LabOptions& o, bool postgres)
{
    if (!QFile::exists(hubrixExe))
        return "hubrix is not built";
    if (postgres) {
        qav::test::PgServer pg;
        if (!pg.available())
            return "PostgreSQL: " + pg.skipReason().toStdString();
        o.pgConninfo = pg.conninfo();
    }
    return {};
}

} // namespace

// The same runs on the embedded SQLite files and on the shared PostgreSQL test cluster.
class RestartTest : public ::testing::TestWithParam<bool> {
protected:
    // False (the test skipped) when the engine is not to be had.
    bool engineOptions(LabOptions& o)
    {
        m_skip = labEngine(o, GetParam());
        return m_skip.empty();
    }
    std::string m_skip;
};

#define QAV_LAB_ENGINE(o)                                                                                      \
    do {                                                                                                       \
        if (!engineOptions(o))                                                                                 \
            GTEST_SKIP() << m_skip;                                                                            \
    } while (0)

TEST_P(RestartTest, KillNineWithTrafficLosesNoMessage)
{
    constexpr int users = 200, rows = 400;
    HubrixLab lab(hubrixExe);
    LabOptions o;
    QAV_LAB_ENGINE(o);
    o.users = users;
    o.interchangeRows = rows;
    ASSERT_TRUE(lab.prepare(o)) << lab.error().toStdString();
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();

    ClientPool pool(lab.port(), users);
    ASSERT_TRUE(waitFor([&] { return pool.loggedIn() >= users; }, 60000)) << pool.loggedIn();
    Announcer sender(lab.port(), rows);
    ASSERT_TRUE(waitFor([&] { return sender.announced() >= rows / 3 && pool.delivered() >= rows / 6; }, 90000))
        << sender.announced() << " " << pool.delivered();

    lab.kill9();
    const int deliveredBefore = pool.delivered();
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();

    // Everything is delivered in the end: what was announced before the kill comes back from
    // the routing-queue rows, the rest is announced again.
    const bool all = waitFor([&] { return sender.announced() >= rows && pool.delivered() >= rows; }, 120000);
    sender.stop();
    pool.stop();
    ASSERT_TRUE(lab.terminate()) << "hubrix did not stop on SIGTERM";

    const std::map<int, int> got = pool.deliveries();
    int duplicates = 0;
    const int lost = lostRows(lab, got, rows, duplicates);
    std::cout << "[restart] " << (GetParam() ? "PostgreSQL" : "SQLite") << ": rows " << rows << ", delivered before the kill " << deliveredBefore << ", delivered "
              << got.size() << ", duplicates " << duplicates << ", events sent again " << sender.resent()
              << (all ? "" : " (time limit reached)") << std::endl;
    RecordProperty("duplicates", duplicates);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(all);
}

TEST_P(RestartTest, ClientThatDropsTheLineGetsTheEventAgainOnlyUntilItAnswers)
{
    HubrixLab lab(hubrixExe);
    LabOptions o;
    QAV_LAB_ENGINE(o);
    o.users = 3;
    o.interchangeRows = 3;
    ASSERT_TRUE(lab.prepare(o)) << lab.error().toStdString();
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();

    auto login = [&](LineClient& c) {
        QByteArray line;
        ASSERT_TRUE(c.connectTo(lab.port()));
        ASSERT_TRUE(c.send("HELLO U0001 pw 1"));
        ASSERT_TRUE(c.readLine(line, 5000));
        ASSERT_EQ(line, "OK");
        ASSERT_TRUE(c.send("STATUS FREE"));
    };
    auto nextEvent = [&](LineClient& c, int ms) {
        QByteArray line;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (c.readLine(line, 100) && line.startsWith("EVENT "))
                return line.mid(6).toInt();
        }
        return 0;
    };

    LineClient svc;
    QByteArray line;
    ASSERT_TRUE(svc.connectTo(lab.port()));
    ASSERT_TRUE(svc.send("HELLOP MAIL pw MAIL"));
    ASSERT_TRUE(svc.readLine(line, 5000));
    ASSERT_TRUE(svc.send("EVENT 1")); // row 1 is addressed to U0001
    ASSERT_TRUE(svc.readLine(line, 10000));
    ASSERT_EQ(line, "OK 1");

    {
        LineClient a;
        login(a);
        ASSERT_EQ(nextEvent(a, 20000), 1);
        a.close(); // read, never answered
    }
    {
        LineClient a;
        login(a);
        ASSERT_EQ(nextEvent(a, 20000), 1);
        ASSERT_TRUE(a.send("OK"));
        QThread::msleep(300);
        a.close();
    }
    LineClient a;
    login(a);
    EXPECT_EQ(nextEvent(a, 3000), 0);
    EXPECT_EQ(lab.query("SELECT STATUS FROM QAVOR_HUBRIX WHERE INTERCHANGE_ID=1"), QStringList{"PROCESSING"});
    EXPECT_TRUE(lab.terminate());
}

// A completed message stays completed: neither a later REJECT nor a second COMPLETE of the
// same user changes the row or routes it again; a message its user declined is not
// completed by that user, but by the one it is routed to next.
TEST_P(RestartTest, CompletedMessageIsNeitherRejectedNorCompletedAgain)
{
    HubrixLab lab(hubrixExe);
    LabOptions o;
    QAV_LAB_ENGINE(o);
    o.users = 2;
    o.interchangeRows = 2;
    o.addressees = 1; // both rows are addressed to U0001
    ASSERT_TRUE(lab.prepare(o)) << lab.error().toStdString();
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();

    // Reads until the reply to a command ("OK..." or "ERROR..."), noting EVENT lines.
    struct Client {
        LineClient c;
        QList<int> events;
        QByteArray reply(int ms = 10000)
        {
            QByteArray line;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms) {
                if (!c.readLine(line, 100))
                    continue;
                if (line.startsWith("EVENT "))
                    events << line.mid(6).toInt();
                else if (line == "PING")
                    c.send("PONG");
                else if (line.startsWith("OK") || line.startsWith("ERROR"))
                    return line;
            }
            return "<no reply>";
        }
        QByteArray command(const QByteArray& line)
        {
            return c.send(line) ? reply() : QByteArray("<not sent>");
        }
        // Waits for the EVENT of id and accepts it.
        bool accept(int id, int ms)
        {
            QByteArray line;
            QElapsedTimer t;
            t.start();
            while (!events.contains(id) && t.elapsed() < ms) {
                if (c.readLine(line, 100) && line.startsWith("EVENT "))
                    events << line.mid(6).toInt();
            }
            return events.contains(id) && c.send("OK");
        }
    };
    Client svc, a, b;
    ASSERT_TRUE(svc.c.connectTo(lab.port()));
    QByteArray line;
    ASSERT_TRUE(svc.c.send("HELLOP MAIL pw MAIL"));
    ASSERT_TRUE(svc.c.readLine(line, 5000));
    for (auto [client, name] : {std::pair{&a, "U0001"}, std::pair{&b, "U0002"}}) {
        ASSERT_TRUE(client->c.connectTo(lab.port()));
        ASSERT_EQ(client->command(QByteArray("HELLO ") + name + " pw 1"), "OK");
        ASSERT_EQ(client->command("STATUS FREE"), "OK");
    }
    const auto status = [&](int id) {
        return lab.query(QStringLiteral("SELECT STATUS FROM QAVOR_HUBRIX WHERE INTERCHANGE_ID=%1").arg(id));
    };
    const auto declines = [&](int id) {
        return lab.query(QStringLiteral("SELECT COUNT(*) FROM QAVOR_HUBRIX_REJECT r, QAVOR_HUBRIX h "
                                        "WHERE r.HUBRIX_ID = h.HUBRIX_ID AND h.INTERCHANGE_ID=%1").arg(id));
    };

    // COMPLETE, then REJECT and COMPLETE again.
    ASSERT_EQ(svc.command("EVENT 1"), "OK 1");
    ASSERT_TRUE(a.accept(1, 20000));
    EXPECT_EQ(a.command("COMPLETE 1"), "OK");
    EXPECT_EQ(a.command("REJECT 1"), "ERROR Can't reject message");
    EXPECT_EQ(a.command("COMPLETE 1"), "ERROR Can't change status to complete");
    EXPECT_EQ(status(1), QStringList{"COMPLETED"});
    EXPECT_EQ(declines(1), QStringList{"0"});

    // REJECT, then COMPLETE by the decliner; the next user gets it and completes it.
    ASSERT_EQ(svc.command("EVENT 2"), "OK 2");
    ASSERT_TRUE(a.accept(2, 20000));
    EXPECT_EQ(a.command("REJECT 2"), "OK");
    EXPECT_EQ(a.command("COMPLETE 2"), "ERROR Can't change status to complete");
    EXPECT_NE(status(2), QStringList{"COMPLETED"});
    ASSERT_TRUE(b.accept(2, 20000));
    EXPECT_EQ(b.command("COMPLETE 2"), "OK");
    EXPECT_EQ(status(2), QStringList{"COMPLETED"});
    EXPECT_EQ(declines(2), QStringList{"1"});

    // Message 1 was never routed to anyone else.
    EXPECT_FALSE(b.events.contains(1));
    EXPECT_EQ(a.events.count(1), 1);
    EXPECT_TRUE(lab.terminate());
}

INSTANTIATE_TEST_SUITE_P(Engines, RestartTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

TEST(Restart, DatabaseServerStoppedDuringTraffic)
{
    if (!QFile::exists(hubrixExe))
        GTEST_SKIP() << "hubrix is not built";
    // A cluster of this test's own: stopping the shared one would fail the other tests.
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                          | QFileDevice::ExeGroup);
    const QString pgDir = dir.filePath("pg");
    const QString script = QStringLiteral(QAV_SOURCE_DIR "/tests/support/pgcluster.sh");
    QProcess::execute("bash", {script, "start", pgDir});
    QFile info(pgDir + "/conninfo");
    if (!info.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "PostgreSQL is not installed (no private cluster could be started)";
    const QString conninfo = QString::fromUtf8(info.readAll()).trimmed();
    struct StopCluster {
        QString script, dir;
        ~StopCluster() { QProcess::execute("bash", {script, "stop", dir}); }
    } stopAtEnd{script, pgDir};

    HubrixLab lab(hubrixExe);
    LabOptions o;
    o.users = 5;
    o.interchangeRows = 20;
    o.pgConninfo = conninfo;
    ASSERT_TRUE(lab.prepare(o)) << lab.error().toStdString();
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();

    ClientPool pool(lab.port(), 5);
    ASSERT_TRUE(waitFor([&] { return pool.loggedIn() >= 5; }, 30000));
    LineClient svc, user;
    QByteArray line;
    ASSERT_TRUE(svc.connectTo(lab.port()));
    ASSERT_TRUE(svc.send("HELLOP MAIL pw MAIL"));
    ASSERT_TRUE(svc.readLine(line, 5000));
    for (int id = 1; id <= 5; ++id) {
        ASSERT_TRUE(svc.send("EVENT " + QByteArray::number(id)));
        ASSERT_TRUE(svc.readLine(line, 10000));
        EXPECT_EQ(line, "OK " + QByteArray::number(id));
    }
    ASSERT_TRUE(waitFor([&] { return pool.delivered() >= 5; }, 30000));

    QProcess::execute("bash", {script, "stop", pgDir});

    ASSERT_TRUE(svc.send("EVENT 6"));
    ASSERT_TRUE(svc.readLine(line, 30000));
    EXPECT_EQ(line, "ERROR 6");
    ASSERT_TRUE(user.connectTo(lab.port()));
    ASSERT_TRUE(user.send("HELLO U0002 pw 1"));
    ASSERT_TRUE(user.readLine(line, 30000));
    EXPECT_EQ(line, "ERROR Invalid user or password");
    // Still serving: the provider's session answers.
    ASSERT_TRUE(svc.send("PING"));
    ASSERT_TRUE(svc.readLine(line, 10000));
    EXPECT_EQ(line, "PONG");
    EXPECT_TRUE(lab.running());
    pool.stop();
    EXPECT_TRUE(lab.terminate(30000));
}

// The service's database sessions ended by the server (pg_terminate_backend) twice in the
// middle of traffic: each connection is opened again at its next use, the EVENTs go on being
// written by their own statement on a new connection, and no message is lost.
TEST(DatabaseFaults, SessionsEndedByTheServerAreOpenedAgainAndNothingIsLost)
{
    constexpr int users = 20, rows = 800;
    HubrixLab lab(hubrixExe);
    LabOptions o;
    if (const std::string skip = labEngine(o, true); !skip.empty())
        GTEST_SKIP() << skip;
    o.users = users;
    o.interchangeRows = rows;
    ASSERT_TRUE(lab.prepare(o)) << lab.error().toStdString();
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();

    const QString others = "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
    ClientPool pool(lab.port(), users);
    ASSERT_TRUE(waitFor([&] { return pool.loggedIn() >= users; }, 60000)) << pool.loggedIn();
    Announcer sender(lab.port(), rows);
    QSet<QString> ended;
    for (int round = 0; round < 2; ++round) {
        // Some traffic since the start or the last round.
        const int announced = sender.announced(), delivered = pool.delivered();
        ASSERT_TRUE(waitFor([&] { return sender.announced() >= announced + rows / 4 && pool.delivered() >= delivered + rows / 8; },
                            90000))
            << sender.announced() << " " << pool.delivered();
        // At the start: main, second write, read, EVENT rows, security; later those used since.
        const QStringList pids = lab.query("SELECT pid " + others);
        ASSERT_GE(pids.size(), round ? 1 : 5);
        ended.unite(QSet<QString>(pids.begin(), pids.end()));
        lab.query("SELECT pg_terminate_backend(pid) " + others);
    }
    const bool all = waitFor([&] { return sender.announced() >= rows && pool.delivered() >= rows; }, 120000);
    // The EVENT rows' statement ran last on a connection opened after the second round.
    const QStringList eventSessions = lab.query("SELECT pid " + others + " AND query LIKE '%string_to_array%'");
    sender.stop();
    pool.stop();
    EXPECT_TRUE(lab.running());
    ASSERT_TRUE(lab.terminate()) << "hubrix did not stop on SIGTERM";

    int duplicates = 0;
    const int lost = lostRows(lab, pool.deliveries(), rows, duplicates);
    std::cout << "[sessions ended] rows " << rows << ", delivered " << pool.delivered() << ", duplicates " << duplicates
              << ", answered ERROR " << sender.errors() << std::endl;
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(all) << sender.announced() << " " << pool.delivered();
    ASSERT_EQ(eventSessions.size(), 1);
    EXPECT_FALSE(ended.contains(eventSessions.front()));
}

// The routing-queue table locked for 5 s by another session under traffic: the writes of the
// service wait, its other sessions still answer PING meanwhile, and when the lock goes the
// EVENTs are routed again and none is lost.
TEST(DatabaseFaults, ServiceAnswersDuringADatabaseStallAndRoutesAfterIt)
{
    constexpr int users = 10, rows = 400;
    HubrixLab lab(hubrixExe);
    LabOptions o;
    if (const std::string skip = labEngine(o, true); !skip.empty())
        GTEST_SKIP() << skip;
    o.users = users + 1; // the last one only pings
    o.addressees = users;
    o.interchangeRows = rows;
    ASSERT_TRUE(lab.prepare(o)) << lab.error().toStdString();
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();

    ClientPool pool(lab.port(), users);
    ASSERT_TRUE(waitFor([&] { return pool.loggedIn() >= users; }, 60000)) << pool.loggedIn();
    LineClient pinger;
    QByteArray line;
    ASSERT_TRUE(pinger.connectTo(lab.port()));
    ASSERT_TRUE(pinger.send("HELLO " + HubrixLab::userName(users + 1).toUtf8() + " pw 1"));
    ASSERT_TRUE(pinger.readLine(line, 5000));
    ASSERT_EQ(line, "OK");
    Announcer sender(lab.port(), rows);
    // Early in the traffic, so that EVENTs come during the stall.
    ASSERT_TRUE(waitFor([&] { return sender.announced() >= 20; }, 90000));

    // PING answered with PONG; the user lists and the service's own PINGs meanwhile are let by.
    const auto pong = [&] {
        if (!pinger.send("PING"))
            return false;
        QByteArray got;
        for (int i = 0; i < 50 && pinger.readLine(got, 4000); ++i) {
            if (got == "PONG")
                return true;
            if (got == "PING")
                pinger.send("PONG");
        }
        return false;
    };
    const QString waiting = "SELECT l.pid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                            "WHERE NOT l.granted AND a.datname = current_database()";
    auto locker = qav::createServiceDbConnection();
    locker->open(lab.mainConnectionString());
    QElapsedTimer held;
    locker->beginTrans();
    locker->execScript({"LOCK TABLE QAVOR_HUBRIX IN ACCESS EXCLUSIVE MODE"});
    held.start();
    // A session of the service waits for the lock.
    EXPECT_TRUE(waitFor([&] { return !lab.query(waiting).isEmpty(); }, 4000));
    const int announcedInStall = sender.announced();
    EXPECT_LT(announcedInStall, rows);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pong()) << "no reply to PING " << i;
    const bool stillWaiting = !lab.query(waiting).isEmpty();
    if (held.elapsed() < 5000)
        QThread::msleep(quint64(5000 - held.elapsed()));
    locker->commitTrans();
    EXPECT_TRUE(stillWaiting);

    const bool all = waitFor([&] { return sender.announced() >= rows && pool.delivered() >= rows; }, 120000);
    sender.stop();
    pool.stop();
    EXPECT_TRUE(pong());
    EXPECT_TRUE(lab.running());
    ASSERT_TRUE(lab.terminate()) << "hubrix did not stop on SIGTERM";

    int duplicates = 0;
    const int lost = lostRows(lab, pool.deliveries(), rows, duplicates);
    std::cout << "[stall] rows " << rows << ", announced before the stall " << announcedInStall << ", delivered "
              << pool.delivered() << ", duplicates " << duplicates << ", answered ERROR " << sender.errors() << std::endl;
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(all) << sender.announced() << " " << pool.delivered();
}
