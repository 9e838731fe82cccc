// The service on a real listening socket, talked to with plain sockets on loopback.
#include "service/servicefixture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace qav;
using namespace qav::testing;

namespace {

class ServiceSockets : public ::testing::Test {
protected:
    void SetUp() override { f.start(); }
    ServiceFixture f;
};

} // namespace

TEST_F(ServiceSockets, StatusChangeSendsTheUserListToEveryone)
{
    Client a, b;
    ASSERT_TRUE(a.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(b.login(f.port(), "HELLO emp2 Secret2 1"));
    ASSERT_TRUE(a.send("STATUS free"));
    EXPECT_EQ(a.reply(), "OK");
    EXPECT_EQ(a.userList(2).size(), 2);
    ASSERT_TRUE(a.send("REQ"));
    EXPECT_TRUE(a.waitFor("FREE"));
    // B's status is CONNECT, but user lists are always delivered.
    const QList<QByteArray> rows = b.userList(2);
    EXPECT_EQ(rows, (QList<QByteArray> {"1\tEMP\t\t127.0.0.1\tEMPLOYEE\tFREE", "2\tEMP2\t\t127.0.0.1\tEMPLOYEE\tCONNECT"}));
    ASSERT_TRUE(b.send("USERLIST"));
    EXPECT_EQ(b.userList(2).size(), 2);
    EXPECT_EQ(f.db.statusRows.size(), 3); // CONNECT, CONNECT, FREE

    // When a session ends the others get the list without it.
    a.sock.close();
    EXPECT_EQ(b.userList(1), (QList<QByteArray> {"2\tEMP2\t\t127.0.0.1\tEMPLOYEE\tCONNECT"}));
}

TEST_F(ServiceSockets, MessageBetweenUsersWaitsForTheReceiver)
{
    Client a;
    ASSERT_TRUE(a.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(a.send("SENDMESSAGE emp2 hello there"));
    EXPECT_EQ(a.reply(), "OK");
    ASSERT_TRUE(a.send("SENDMESSAGE EMP2:5 only at workplace 5"));
    EXPECT_EQ(a.reply(), "OK");

    Client b;
    ASSERT_TRUE(b.login(f.port(), "HELLO emp2 Secret2 1"));
    ASSERT_TRUE(b.send("STATUS FREE"));
    QList<QByteArray> seen;
    EXPECT_TRUE(b.waitFor("SENDMESSAGE EMP:11 hello there", 3000, &seen));
    EXPECT_FALSE(seen.contains("SENDMESSAGE EMP:11 only at workplace 5"));

    // A user who is BUSY gets no messages until FREE again.
    ASSERT_TRUE(b.send("STATUS BUSY"));
    ASSERT_TRUE(a.send("SENDMESSAGE emp2 later"));
    EXPECT_EQ(a.reply(), "OK");
    seen.clear();
    b.waitFor("never", 500, &seen);
    EXPECT_FALSE(seen.contains("SENDMESSAGE EMP:11 later"));
    ASSERT_TRUE(b.send("STATUS FREE"));
    EXPECT_TRUE(b.waitFor("SENDMESSAGE EMP:11 later"));
    EXPECT_EQ(f.stats.value(Statistics::UserMessages), 3);
}

TEST(ServiceIdle, PingAndIdleDrop)
{
    HubrixSettings s = shortSettings();
    s.noResponseTimeout = 3;
    ServiceFixture f(s);
    f.start();
    Client silent, answering, provider;
    ASSERT_TRUE(silent.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(answering.login(f.port(), "HELLO emp2 Secret2 1"));
    ASSERT_TRUE(provider.connect(f.port()) && provider.send("HELLOP mail Secret7 MAIL"));
    EXPECT_TRUE(provider.line().startsWith("user name="));

    int pings = 0;
    bool stillServed = false;
    std::thread answer([&] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 4500) {
            if (answering.line(200) == "PING") {
                ++pings;
                answering.send("PONG");
            }
        }
        stillServed = answering.send("REQ") && answering.waitFor("CONNECT");
    });

    EXPECT_TRUE(silent.waitFor("PING", 3000));
    // NoResponseTimeout is 3 s: the silent client is dropped.
    EXPECT_TRUE(silent.closedWithin(5000));
    answer.join();
    // The answering one stays past the time-out.
    EXPECT_GE(pings, 2);
    EXPECT_TRUE(stillServed);

    // A service session is never pinged nor dropped.
    QList<QByteArray> seen;
    provider.waitFor("never", 300, &seen);
    EXPECT_FALSE(seen.contains("PING"));
    ASSERT_TRUE(provider.send("SENDMESSAGE emp2 still here"));
    EXPECT_TRUE(provider.waitFor("OK"));
    EXPECT_TRUE(f.logText().contains("Error: idle time expired. Client EMP:11 (127.0.0.1) Disconnected."));
}

TEST(ServiceIdle, SleepingSessionsArePingedByThePinger)
{
    // Two quiet sessions: their PINGs keep coming every PingInterval, written while their
    // threads sleep; a line from the client still moves its next PING on.
    HubrixSettings s = shortSettings();
    s.pingInterval = 300;
    ServiceFixture f(s);
    f.start();
    Client a, b;
    ASSERT_TRUE(a.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(b.login(f.port(), "HELLO emp2 Secret2 1"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(a.waitFor("PING", 3000)) << i;
        EXPECT_TRUE(b.waitFor("PING", 3000)) << i;
    }
    EXPECT_GE(f.server->pingsWrittenForSleepers(), 2u);
    // The session answers as ever between the PINGs.
    ASSERT_TRUE(a.send("REQ"));
    EXPECT_TRUE(a.waitFor("CONNECT"));
    EXPECT_TRUE(a.waitFor("PING", 3000));
}

TEST(ServiceIdle, NoPingWithTheDebugMarker)
{
    HubrixSettings s = shortSettings();
    s.noResponseTimeout = 1;
    ServiceFixture f(s);
    f.ctx.idleCheckOff = true;
    f.start();
    Client c;
    ASSERT_TRUE(c.login(f.port(), "HELLO emp Secret1 11"));
    QList<QByteArray> seen;
    c.waitFor("never", 2000, &seen);
    EXPECT_FALSE(seen.contains("PING"));
    ASSERT_TRUE(c.send("REQ"));
    EXPECT_TRUE(c.waitFor("CONNECT"));
}

TEST_F(ServiceSockets, SameUserFromAnotherAddress)
{
    Client first, second, third;
    ASSERT_TRUE(first.login(f.port(), "HELLO emp Secret1 11", "127.0.0.1"));
    ASSERT_TRUE(second.login(f.port(), "HELLO emp Secret1 12", "127.0.0.2"));
    EXPECT_TRUE(first.waitFor("SENDMESSAGE HUBRIX Connection aborted. User with same name \"EMP\" logged in from 127.0.0.2"));
    EXPECT_TRUE(first.closedWithin(3000));

    // Two workplaces of one user on one machine both stay.
    ASSERT_TRUE(third.login(f.port(), "HELLO emp Secret1 11", "127.0.0.2"));
    ASSERT_TRUE(second.send("REQ"));
    EXPECT_TRUE(second.waitFor("CONNECT"));
    ASSERT_TRUE(third.send("STATUS SOME"));
    EXPECT_EQ(third.reply(), "OK");
    // Each of the two sessions gets its own copy of the list.
    EXPECT_EQ(second.userList(2).size(), 2);
    EXPECT_EQ(third.userList(2).size(), 2);
    EXPECT_TRUE(f.logText().contains("Force disconnect user EMP (127.0.0.1). ArmID=11"));
}

TEST_F(ServiceSockets, LineWaitingForTheEventReplyIsHandledAsACommand)
{
    Client c;
    ASSERT_TRUE(c.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(c.send("STATUS FREE"));
    ASSERT_EQ(c.reply(), "OK");

    ClientMessage master;
    master.Data.INTERCHANGE_ID = 77;
    master.Data.ACT_TYPE_ID = "MAIL";
    ASSERT_TRUE(f.db.putToHubrix(master.Data));
    ASSERT_TRUE(f.users->addMessageToUserQueue(&master, 1));
    // Routing the same message to the same user again is refused while the copy is open.
    EXPECT_FALSE(f.users->addMessageToUserQueue(&master, 1));

    ASSERT_TRUE(c.waitFor("EVENT 77"));
    ASSERT_TRUE(c.send("REQ"));       // not the awaited "OK": the delivery fails ...
    EXPECT_TRUE(c.waitFor("FREE"));   // ... and the line is still answered
    ASSERT_TRUE(c.waitFor("EVENT 77")); // offered again
    ASSERT_TRUE(c.send("OK"));
    QElapsedTimer t;
    t.start();
    while (f.queue->accepted == 0 && t.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(f.queue->accepted, 1);
    EXPECT_FALSE(f.safeMsg.hasCopies(&master));
    EXPECT_EQ(f.db.hubrix[master.Data.HUBRIX_ID].STATUS, MsProcessing);
}

TEST_F(ServiceSockets, BadPeersAreAnsweredOrDroppedWhileOthersAreServed)
{
    const QByteArray failed = "ERROR " + f.ctx.lang.loginFailedText.toUtf8();

    // Connects and says nothing: the first-line wait runs out.
    Client mute;
    ASSERT_TRUE(mute.connect(f.port()));
    // Sends one byte now and then, slower than the wait per byte.
    Client drip;
    ASSERT_TRUE(drip.connect(f.port()));
    std::thread dripper([&] {
        for (char ch : QByteArray("HELLO emp")) {
            if (!drip.sendRaw(QByteArray(1, ch)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            if (drip.sock.waiting() != 0)
                break;
        }
    });
    // Meanwhile a normal client is served.
    Client normal;
    ASSERT_TRUE(normal.login(f.port(), "HELLO emp2 Secret2 1"));
    ASSERT_TRUE(normal.send("REQ"));
    EXPECT_TRUE(normal.waitFor("CONNECT"));

    EXPECT_EQ(mute.line(3000), failed);
    EXPECT_TRUE(mute.closedWithin(2000));
    dripper.join();
    EXPECT_EQ(drip.line(3000), failed);
    EXPECT_TRUE(drip.closedWithin(2000));

    // Junk and binary first lines, an overlong one.
    for (const QByteArray& junk : {QByteArray("GET / HTTP/1.0"), QByteArray("\x00\xff\x10garbage", 10), QByteArray(5000, 'A')}) {
        Client c;
        ASSERT_TRUE(c.connect(f.port()));
        ASSERT_TRUE(c.send(junk));
        EXPECT_EQ(c.line(), failed);
        EXPECT_TRUE(c.closedWithin(2000));
    }

    // Inside a session: an overlong line comes as two, binary bytes are an unknown command.
    ASSERT_TRUE(normal.send("STATUS " + QByteArray(1500, 'x')));
    EXPECT_TRUE(normal.waitFor("ERROR Unknown status"));
    EXPECT_TRUE(normal.waitFor("ERROR Unknown command: \"" + QByteArray(1500 - 1024 - 1 + 7, 'x') + "\""));
    ASSERT_TRUE(normal.send(QByteArray("\x01\x02\xfe", 3)));
    EXPECT_TRUE(normal.waitFor(QByteArray("ERROR Unknown command: \"\x01\x02\xfe\"", 28)));
    // A STATUS line without its line end is taken when the wait runs out.
    ASSERT_TRUE(normal.sendRaw("STATUS OUT"));
    EXPECT_EQ(normal.reply(), "OK");
    ASSERT_TRUE(normal.send("REQ"));
    EXPECT_TRUE(normal.waitFor("OUT"));
}

TEST_F(ServiceSockets, GetInfoClosesAfterItsBlock)
{
    Client c;
    ASSERT_TRUE(c.connect(f.port()));
    ASSERT_TRUE(c.send("GetInfo emp Secret1"));
    EXPECT_EQ(c.line(), "1\tEMPLOYEE\tEmployee one");
    EXPECT_EQ(c.line(), "/srv/update");
    EXPECT_EQ(c.line(), "");
    EXPECT_TRUE(c.line().startsWith("11\t"));
    EXPECT_TRUE(c.line().startsWith("12\t"));
    EXPECT_EQ(c.line(), "");
    EXPECT_TRUE(c.closedWithin(2000));
    EXPECT_EQ(f.users->count(), 0);
}

TEST_F(ServiceSockets, ConnectionsBeforeStartOrWhileStoppingGetNoReply)
{
    f.ctx.serviceReady = false;
    Client early;
    ASSERT_TRUE(early.connect(f.port()));
    EXPECT_TRUE(early.closedWithin(2000));
    f.ctx.serviceReady = true;
    f.ctx.serviceStopping = true;
    Client late;
    ASSERT_TRUE(late.connect(f.port()));
    EXPECT_TRUE(late.closedWithin(2000));
    f.ctx.serviceStopping = false;
}

TEST(ServiceForceDisconnect, ABlockedOlderSessionDoesNotHoldTheNewLogin)
{
    HubrixSettings s = shortSettings();
    s.timeOut = 2000; // the older session's blocked write lasts at most this long
    s.logDetailLevel = 1;
    ServiceFixture f(s);
    f.start();

    // The older session's peer has a tiny receive buffer and never reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 2048;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(f.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    LineSocket old(fd);
    ASSERT_TRUE(old.writeLine("HELLO emp Secret1 11"));
    ASSERT_EQ(old.readLine(3000, 100).line, "OK");

    // Flood it with PINGs until the service stops reading: its thread is then stuck writing PONGs.
    old.setWriteTimeout(300);
    const QByteArray pings = QByteArray("PING\r\n").repeated(2000);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && old.writeAll(pings)) {
    }
    ASSERT_LT(t.elapsed(), 20000) << "the service kept reading";

    Client fresh;
    ASSERT_TRUE(fresh.login(f.port(), "HELLO emp Secret1 12", "127.0.0.2"));
    // The new login went through although the older session was stuck writing. The login
    // interrupts that write, so the older session may already have gone: its count is not checked.
    ASSERT_TRUE(fresh.send("REQ"));
    EXPECT_EQ(fresh.reply(), "CONNECT");
    // Once its write gives up, the older session ends.
    t.restart();
    while (f.users->count() != 1 && t.elapsed() < 15000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.users->count(), 1);
}

TEST(ServiceWakeUp, QueuedMessageWakesAnIdleSessionAtOnce)
{
    // ServiceDelay is a minute: a session that slept through it would miss the read below.
    HubrixSettings s = shortSettings();
    s.serviceDelay = 60000;
    ServiceFixture f(s);
    f.start();
    Client provider;
    ASSERT_TRUE(provider.connect(f.port()) && provider.send("HELLOP mail Secret7 MAIL"));
    EXPECT_TRUE(provider.line().startsWith("user name="));
    ASSERT_TRUE(provider.send("SENDMESSAGE emp2 ready"));
    EXPECT_EQ(provider.reply(), "OK"); // the session is in its loop and quiet

    bool queued = false;
    EXPECT_EQ(f.users->sendMessageToUser("EMP", "11", "wake up", QString(), "MAIL", queued), "OK");
    ASSERT_TRUE(queued);
    EXPECT_TRUE(provider.waitFor("SENDMESSAGE EMP:11 wake up", 10000));
}
