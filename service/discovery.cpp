/*
 * Binds one UDP socket and answers datagrams that hold the discovery word with a single
 * tab-separated line. start() settles the address to name and connects the socket to
 * readPending(), which reads the queue empty and sends back what replyFor() builds; stop() drops
 * the socket.
 */
#include "service/discovery.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace qav {

DiscoveryServer::DiscoveryServer(QObject* parent) : QObject(parent) {}

DiscoveryServer::~DiscoveryServer() { stop(); }

void DiscoveryServer::log(int level, const QString& text) const
{
    // A higher level means more detail: at the default limit of 5 the level 4 traffic lines below
    // pass.
    if (m_log && level <= m_logLevel)
        m_log(level, text);
}

DiscoveryServer::StartResult DiscoveryServer::start(const QHostAddress& address, quint16 port, QString* error)
{
    // A second start() must let go of the old socket first, or its own binding could hold the
    // port.
    stop();
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(address, port, QAbstractSocket::DontShareAddress)) {
        // The error is read before the socket that holds it is deleted.
        const bool inUse = m_socket->error() == QAbstractSocket::AddressInUseError;
        if (error)
            *error = m_socket->errorString();
        delete m_socket;
        m_socket = nullptr;
        return inUse ? StartResult::PortInUse : StartResult::Error;
    }
    // Settled once per start, so a later change of the host's interfaces shows only after another
    // start().
    m_address = replyAddress(address);
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryServer::readPending);
    return StartResult::Ok;
}

void DiscoveryServer::stop()
{
    if (m_socket) {
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
}

bool DiscoveryServer::isActive() const { return m_socket && m_socket->state() == QAbstractSocket::BoundState; }

quint16 DiscoveryServer::port() const { return m_socket ? m_socket->localPort() : 0; }

QByteArray DiscoveryServer::replyFor(const QByteArray& request, const QString& address, quint16 port,
                                     const QString& serverName)
{
    // Only ASCII letters change case, so bytes of any code page compare safely.
    if (request.left(255).toUpper() != QByteArray(Word))
        return QByteArray();
    return QByteArray(Word) + '\t' + address.toUtf8() + '\t' + QByteArray::number(port) + '\t'
           + serverName.toUtf8();
}

QString DiscoveryServer::localAddress()
{
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    }
    return QStringLiteral("127.0.0.1");
}

QString DiscoveryServer::replyAddress(const QHostAddress& bound)
{
    // A service bound to one address answers only there, so that is the address to name.
    bool v4 = false;
    const quint32 a = bound.toIPv4Address(&v4);
    // 0 is the any-address and 0xFFFFFFFF the broadcast one; neither names a host, and nor does an
    // IPv6 binding here.
    if (v4 && a != 0 && a != 0xFFFFFFFFu)
        return QHostAddress(a).toString();
    return localAddress();
}

void DiscoveryServer::readPending()
{
    // Drained in a loop, because readyRead is not emitted again for datagrams left unread.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket->receiveDatagram();
        if (!d.isValid())
            continue;
        QHostAddress sender = d.senderAddress();
        bool ok = false;
        // A socket bound for both protocols reports IPv4 senders in mapped IPv6 form; the log
        // shows them dotted, while the reply goes to the sender unchanged.
        const quint32 v4 = sender.toIPv4Address(&ok);
        const QString senderText = ok ? QHostAddress(v4).toString() : sender.toString();
        const QByteArray text = d.data().left(255);
        log(4, QStringLiteral("UDP from %1:%2 : \"%3\"").arg(senderText).arg(d.senderPort()).arg(QString::fromUtf8(text)));
        // The socket's own port is named, which also holds when start() was given port 0.
        const QByteArray reply = replyFor(d.data(), m_address, m_socket->localPort(), m_name ? m_name() : QString());
        if (reply.isEmpty())
            continue;
        log(4, QStringLiteral("UDP to %1:%2 : \"%3\"").arg(senderText).arg(d.senderPort()).arg(QString::fromUtf8(reply)));
        m_socket->writeDatagram(reply, sender, d.senderPort());
    }
}

} // namespace qav
