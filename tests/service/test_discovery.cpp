#include "service/discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// Sends one datagram to the server and waits (bounded) for an answer.
QByteArray ask(quint16 port, const QByteArray& request, int waitMs)
{
    QUdpSocket client;
    EXPECT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    client.writeDatagram(request, QHostAddress::LocalHost, port);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (client.hasPendingDatagrams())
            return client.receiveDatagram().data();
    }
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
    const QHostAddress a(DiscoveryServer::localAddress());
    EXPECT_EQ(a.protocol(), QAbstractSocket::IPv4Protocol);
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
    ASSERT_EQ(parts.size(), 4) << reply.toStdString();
    EXPECT_EQ(parts[0], "MORVANEHUBRIX");
    EXPECT_EQ(parts[1], DiscoveryServer::localAddress().toUtf8());
    EXPECT_EQ(parts[2], QByteArray::number(port));
    EXPECT_EQ(parts[3], "Test Hubrix");
    ASSERT_GE(logged.size(), 2);
    EXPECT_TRUE(logged[0].startsWith("UDP from 127.0.0.1:"));
    EXPECT_TRUE(logged[0].endsWith(" : \"morvanehubrix\""));
    EXPECT_TRUE(logged[1].startsWith("UDP to 127.0.0.1:"));

    EXPECT_TRUE(ask(port, "MORVANEHUBRIX\n", 300).isEmpty());
    // The server still answers after ignoring a datagram.
    EXPECT_FALSE(ask(port, "MORVANEHUBRIX", 3000).isEmpty());
}

TEST(Discovery, TakenPortIsReportedAsInUse)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    DiscoveryServer server;
    EXPECT_EQ(server.start(QHostAddress::LocalHost, holder.localPort()), DiscoveryServer::StartResult::PortInUse);
    EXPECT_FALSE(server.isActive());
}
