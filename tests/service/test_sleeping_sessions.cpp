// Sleeping sessions on real sockets: while a session's thread sleeps, its PINGs, its client's
// PONGs and its idle deadline are kept by the pinger, and every other line still reaches the
// session in its order. Every test runs on both ways the pinger makes its socket calls: in
// batches (where the system allows io_uring) and one call each.
#include "service/pinger.h"
#include "service/servicefixture.h"
#include "service/session.h"
#include "service/userlog.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace qav;
using namespace qav::testing;

namespace {

// How often a thread of this process has gone to sleep (it was woken as often, less one).
long sleepsOf(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    return -1;
}

int sessionThreadOf(ServiceFixture& f, const QString& user)
{
    User* u = f.users->findUser(user);
    return u && u->Session ? u->Session->threadNo() : 0;
}

// Answers every PING with `answer` for about `ms` milliseconds; the number of PINGs.
int answerPings(Client& c, const QByteArray& answer, int ms)
{
    int pings = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (c.line(50) == "PING") {
            ++pings;
            c.sendRaw(answer);
        }
    }
    return pings;
}

bool sessionsEndWithin(ServiceFixture& f, int count, int ms)
{
    QElapsedTimer t;
    t.start();
    while (f.server->sessionCount() > count && t.elapsed() < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f.server->sessionCount() <= count;
}

// The first `want` bytes that come on `fd` within `ms` milliseconds (fewer when they do not).
QByteArray readFor(int fd, int want, int ms)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < want && t.elapsed() < ms) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[16];
        const ssize_t n = ::recv(fd, buf, std::min<size_t>(sizeof buf, size_t(want - got.size())), 0);
        if (n <= 0)
            break;
        got.append(buf, qsizetype(n));
    }
    return got;
}

HubrixSettings pingSettings()
{
    HubrixSettings s = shortSettings();
    s.pingInterval = 200;
    s.noResponseTimeout = 2;
    return s;
}

// The pinger's way of making its calls, chosen when the service starts.
class SleepingSessions : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            unsetenv("QAV_PINGER_PLAIN");
        else
            setenv("QAV_PINGER_PLAIN", "1", 1);
    }
    void TearDown() override { unsetenv("QAV_PINGER_PLAIN"); }
    // Started; false (the test is skipped) where batches are asked for and the system refuses them.
    bool start(ServiceFixture& f)
    {
        f.start();
        return f.server->pingerBatched() == GetParam();
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Calls, SleepingSessions, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Batched" : "Plain"; });

TEST_P(SleepingSessions, PongsAreTakenWithoutWakingTheSession)
{
    ServiceFixture f(pingSettings());
    if (!start(f))
        GTEST_SKIP() << "io_uring is not available here";
    Client c;
    ASSERT_TRUE(c.login(f.port(), "HELLO emp Secret1 11"));
    const int tid = sessionThreadOf(f, QStringLiteral("EMP"));
    ASSERT_GT(tid, 0);
    // The first PING and its PONG; from then on the session sleeps.
    ASSERT_TRUE(c.waitFor("PING", 3000));
    ASSERT_TRUE(c.send("PONG"));
    ASSERT_TRUE(c.waitFor("PING", 3000));
    ASSERT_TRUE(c.send("PONG"));
    const long before = sleepsOf(tid);
    // Past the 2-s idle time-out: the PONGs keep the session, and its thread sleeps on.
    EXPECT_GE(answerPings(c, "PONG\r\n", 2600), 5);
    EXPECT_EQ(sleepsOf(tid), before);
    EXPECT_GE(f.server->pongsHeardForSleepers(), 5u);

    // Lines that are not a bare PONG go to the session, in their order.
    ASSERT_TRUE(c.sendRaw("PONG\r\nREQ\r\n"));
    EXPECT_EQ(c.reply(), "CONNECT");
    ASSERT_TRUE(c.sendRaw("pong\r\nPONG \r\nREQ\r\n")); // PONG words the pinger leaves alone
    EXPECT_EQ(c.reply(), "CONNECT");
    ASSERT_TRUE(c.sendRaw("PONG\nRE"));                 // a line in two pieces
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.sendRaw("Q\r\n"));
    EXPECT_EQ(c.reply(), "CONNECT");
    ASSERT_TRUE(c.sendRaw("PONG\r\nPONG\r\nPING\r\n"));
    EXPECT_EQ(c.reply(), "PONG");
    // Whole reads of nothing but PONGs (four CR LF and eight LF lines make one), then a line:
    // the rest is read at once and the line still reaches the session.
    QByteArray pongs;
    for (int i = 0; i < 2; ++i)
        pongs += QByteArray("PONG\r\n").repeated(4) + QByteArray("PONG\n").repeated(8);
    static_assert(Pinger::kReadChunk == 4 * 6 + 8 * 5);
    ASSERT_TRUE(c.sendRaw(pongs + "REQ\r\n"));
    EXPECT_EQ(c.reply(), "CONNECT");
    // PONG in LF-ended lines counts too; the client is still there after another time-out.
    EXPECT_GE(answerPings(c, "PONG\n", 2600), 5);
    ASSERT_TRUE(c.send("STATUS FREE"));
    EXPECT_EQ(c.reply(), "OK");
    EXPECT_FALSE(f.logText().contains("idle time expired"));
}

TEST_P(SleepingSessions, SilentClientIsStillDroppedAndAnsweringOneKept)
{
    ServiceFixture f(pingSettings());
    if (!start(f))
        GTEST_SKIP() << "io_uring is not available here";
    Client silent, answering;
    ASSERT_TRUE(silent.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(answering.login(f.port(), "HELLO emp2 Secret2 1"));
    std::thread answer([&] { answerPings(answering, "PONG\r\n", 3500); });
    // PINGs keep coming every PingInterval, then the idle rule drops the silent one.
    int pings = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500)
        pings += silent.line(50) == "PING";
    EXPECT_GE(pings, 3);
    EXPECT_TRUE(silent.closedWithin(3000));
    answer.join();
    ASSERT_TRUE(answering.send("REQ"));
    EXPECT_EQ(answering.reply(), "CONNECT");
    EXPECT_TRUE(f.logText().contains("Error: idle time expired. Client EMP:11 (127.0.0.1) Disconnected."));
    EXPECT_FALSE(f.logText().contains("Client EMP2:1 (127.0.0.1) Disconnected"));
}

TEST_P(SleepingSessions, CloseStopAndForcedDisconnectEndSleepingSessions)
{
    ServiceFixture f(pingSettings());
    if (!start(f))
        GTEST_SKIP() << "io_uring is not available here";
    Client a, b, c;
    ASSERT_TRUE(a.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(b.login(f.port(), "HELLO emp2 Secret2 1"));
    ASSERT_TRUE(c.login(f.port(), "HELLO cust Secret3 1"));
    ASSERT_TRUE(a.waitFor("PING", 3000));
    ASSERT_TRUE(a.send("PONG"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The peer's close while the pinger holds the socket.
    a.sock.close();
    EXPECT_TRUE(sessionsEndWithin(f, 2, 3000));

    // A newer login of the same user from another address.
    Client b2;
    ASSERT_TRUE(b2.login(f.port(), "HELLO emp2 Secret2 1", "127.0.0.2"));
    EXPECT_TRUE(b.waitFor("SENDMESSAGE HUBRIX Connection aborted. User with same name \"EMP2\" logged in from 127.0.0.2"));
    EXPECT_TRUE(b.closedWithin(3000));

    // The stop ends every sleeping session.
    ASSERT_TRUE(b2.waitFor("PING", 3000));
    f.ctx.serviceStopping = true;
    f.server->stop();
    EXPECT_EQ(f.server->sessionCount(), 0);
    EXPECT_TRUE(c.closedWithin(3000));
    EXPECT_TRUE(b2.closedWithin(3000));
}

// A slot that sleeps, wakes and sleeps again with an earlier PING while a round gathers has two
// entries due in the next round: the PING is written, the gate opens after it and the session
// is not woken.
TEST_P(SleepingSessions, TwoEntriesOfOneSlotDueInOneRound)
{
    WakeEvent wakeA, wakeB; // the sessions' own, outliving the pinger
    std::atomic<bool> ending{false};
    Pinger p;
    if (p.batched() != GetParam())
        GTEST_SKIP() << "io_uring is not available here";
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    std::shared_ptr<PingSlot> sa = p.open(a[0], wakeA, ending);
    std::shared_ptr<PingSlot> sb = p.open(b[0], wakeB, ending);
    ASSERT_TRUE(sa && sb);
    PingSlot::Sleep s;
    s.pingInterval = std::chrono::hours(1);
    s.maxLineLength = 100;
    // A's PING makes a round; B's two entries come while the next one gathers.
    s.pingDue = PingSlot::Clock::now();
    sa->sleeping(s);
    EXPECT_EQ(readFor(a[1], 6, 5000), "PING\r\n");
    s.pingDue = PingSlot::Clock::now();
    sb->sleeping(s);
    sb->woke();
    *s.pingDue -= std::chrono::milliseconds(1);
    sb->sleeping(s);
    EXPECT_EQ(readFor(b[1], 6, 5000), "PING\r\n");
    const PingSlot::Woken w = sb->woke();
    EXPECT_TRUE(w.rest.isEmpty());
    EXPECT_TRUE(w.input.isEmpty());
    EXPECT_FALSE(wakeB.signalled());
    EXPECT_GE(p.written(), 2u);
    sb->close();
    sa->woke();
    sa->close();
    for (int fd : {a[0], a[1], b[0], b[1]})
        ::close(fd);
}

// The pinger's queue gives its deadlines earliest first however they were queued: in order
// (the common case, kept as a list), earlier than the last (kept in a heap), equal ones, and
// taken out between the queueing.
TEST(PingerDueQueue, EarliestFirstHoweverQueued)
{
    // Each step queues the deadline (ms) when it is >= 0, takes the earliest out when -1.
    const struct {
        const char* name;
        std::vector<int> steps;
        std::vector<int> taken; // in the order taken, then what is left, earliest first
    } cases[] = {
        {"in order", {10, 20, 20, 30}, {10, 20, 20, 30}},
        {"earlier than the last", {30, 10, 20, 5}, {5, 10, 20, 30}},
        {"both kinds", {10, 40, 20, 50, 30, 60}, {10, 20, 30, 40, 50, 60}},
        {"taken between", {10, 30, -1, 20, 40, -1, 15, -1, 35}, {10, 20, 15, 30, 35, 40}},
        {"equal to the earliest of the heap", {50, 20, 20, 60, 20}, {20, 20, 20, 50, 60}},
    };
    const Pinger::Clock::time_point zero {};
    for (const auto& c : cases) {
        Pinger::DueQueue q;
        std::vector<int> taken;
        const auto take = [&] {
            const Pinger::Clock::time_point at = q.earliest();
            const Pinger::Entry e = q.pop();
            EXPECT_EQ(e.due, at) << c.name;
            taken.push_back(int(std::chrono::duration_cast<std::chrono::milliseconds>(e.due - zero).count()));
        };
        for (int step : c.steps) {
            if (step >= 0)
                q.push(Pinger::Entry{zero + std::chrono::milliseconds(step), nullptr});
            else
                take();
        }
        while (!q.empty())
            take();
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}
