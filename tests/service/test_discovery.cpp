/*
 * Drives DiscoveryServer in two ways: through its static helpers, which turn a request or a bound
 * address into text, and as a running server that gets real UDP datagrams on loopback. The server
 * and the asking client share the test's thread, so ask() pumps the Qt event loop instead of
 * blocking, and silence shows up as an empty array. The running tests take ports chosen by the
 * system and read them back, so they do not depend on a fixed port being free.
 */
#include "service/discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

using namespace qav;

namespace {

// Sends one datagram to the server and waits (bounded) for an answer.
QByteArray ask(quint16 port, const QByteArray& request, int waitMs)
{
    QUdpSocket client;
    // Port 0 takes any free port; binding before the send gives the answer a fixed place to come
    // back to.
    EXPECT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    client.writeDatagram(request, QHostAddress::LocalHost, port);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (client.hasPendingDatagrams())
            return client.receiveDatagram().data();
    }
    // Empty means that no answer came within waitMs; an answer with no payload would look the
    // same.
    return QByteArray();
}

} // namespace

TEST(Discovery, ReplyFormatIsWordAddressPortName)
{
    EXPECT_EQ(DiscoveryServer::replyFor("MORVANEHUBRIX", "10.1.2.3", 10241, "SRV1's Hubrix"),
              QByteArray("MORVANEHUBRIX\t10.1.2.3\t10241\tSRV1's Hubrix"));
}

TEST(Discovery, WordComparison)
{
    // Letter case is ignored, but the whole request must match: a trailing blank, CR LF or NUL
    // each spoil it. The word has 13 letters, so 287 more make a 300-byte request, and the
    // explicit length 14 keeps the NUL in the array.
    struct Case { QByteArray request; bool answered; };
    const Case cases[] = {
        {"MORVANEHUBRIX", true},
        {"morvanehubrix", true},
        {"MorvaneHubrix", true},
        {"MORVANEHUBRIX ", false},
        {"MORVANEHUBRIX\r\n", false},
        {"MORVANEHUBRIX" + QByteArray(300 - 13, 'X'), false},
        {QByteArray("MORVANEHUBRIX\0", 14), false},
        {"", false},
        {"HUBRIX", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!DiscoveryServer::replyFor(c.request, "1.2.3.4", 1, "n").isEmpty(), c.answered)
            << c.request.toStdString();
}

TEST(Discovery, LocalAddressIsDottedIPv4)
{
    // The host's IPv4 addresses as the C library lists them, loopback left out.
    QStringList known;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the null check must come before the family
        // is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (!QByteArray(text).startsWith("127."))
            known << QString::fromLatin1(text);
    }
    freeifaddrs(list);
    const QString a = DiscoveryServer::localAddress();
    if (known.isEmpty())
        EXPECT_EQ(a, "127.0.0.1");
    else
        EXPECT_TRUE(known.contains(a)) << a.toStdString() << " not in " << known.join(' ').toStdString();
}

TEST(Discovery, ReplyNamesTheBoundAddress)
{
    // A concrete address is named as it is, and an IPv4-mapped one in its dotted form. The
    // wildcards and the broadcast address name no single host, so localAddress() stands in for
    // them.
    struct Case { QHostAddress bound; QString named; };
    const Case cases[] = {
        {QHostAddress("127.0.0.1"), "127.0.0.1"},
        {QHostAddress("10.1.2.3"), "10.1.2.3"},
        {QHostAddress("::ffff:192.168.5.6"), "192.168.5.6"},
        {QHostAddress(QHostAddress::AnyIPv4), DiscoveryServer::localAddress()},
        {QHostAddress(QHostAddress::Any), DiscoveryServer::localAddress()},
        {QHostAddress("255.255.255.255"), DiscoveryServer::localAddress()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiscoveryServer::replyAddress(c.bound), c.named) << c.bound.toString().toStdString();
}

TEST(Discovery, AnswersOverLoopbackWithBoundPortAndName)
{
    DiscoveryServer server;
    QStringList logged;
    server.setLog([&](int, const QString& t) { logged << t; });
    server.setServerName([] { return QStringLiteral("Test Hubrix"); });
    ASSERT_EQ(server.start(QHostAddress::LocalHost, 0), DiscoveryServer::StartResult::Ok);
    const quint16 port = server.port();
    ASSERT_NE(port, 0);

    const QByteArray reply = ask(port, "morvanehubrix", 3000);
    const QList<QByteArray> parts = reply.split('\t');
    // Must stop the test on failure, because parts[0] to parts[3] are read below.
    ASSERT_EQ(parts.size(), 4) << reply.toStdString();
    EXPECT_EQ(parts[0], "MORVANEHUBRIX");
    // Bound to loopback, the service names loopback: the only address it answers on.
    EXPECT_EQ(parts[1], "127.0.0.1");
    EXPECT_EQ(parts[2], QByteArray::number(port));
    EXPECT_EQ(parts[3], "Test Hubrix");
    ASSERT_GE(logged.size(), 2);
    EXPECT_TRUE(logged[0].startsWith("UDP from 127.0.0.1:"));
    EXPECT_TRUE(logged[0].endsWith(" : \"morvanehubrix\""));
    EXPECT_TRUE(logged[1].startsWith("UDP to 127.0.0.1:"));

    // The added newline breaks the exact match. Silence is the expected result, so the whole 300
    // ms are spent here.
    EXPECT_TRUE(ask(port, "MORVANEHUBRIX\n", 300).isEmpty());
    // The server still answers after ignoring a datagram.
    EXPECT_FALSE(ask(port, "MORVANEHUBRIX", 3000).isEmpty());
}

TEST(Discovery, TakenPortIsReportedAsInUse)
{
    QUdpSocket holder;
    // DontShareAddress makes the bind exclusive, and holder stays open through start(), so the
    // second bind on this port has to fail.
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    DiscoveryServer server;
    EXPECT_EQ(server.start(QHostAddress::LocalHost, holder.localPort()), DiscoveryServer::StartResult::PortInUse);
    EXPECT_FALSE(server.isActive());
}
