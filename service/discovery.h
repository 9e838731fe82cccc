#pragma once
// The UDP discovery server: answers the launcher's broadcast of the discovery word with
// the word, this host's address, the port that received the request and the service name.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>

class QUdpSocket;

namespace qav {

class DiscoveryServer : public QObject {
    Q_OBJECT
public:
    static constexpr const char* Word = "MORVANEHUBRIX";
    static constexpr quint16 DefaultPort = 10241;

    enum class StartResult { Ok, PortInUse, Error };

    using LogFn = std::function<void(int level, const QString& text)>;
    using NameFn = std::function<QString()>;

    explicit DiscoveryServer(QObject* parent = nullptr);
    ~DiscoveryServer() override;

    void setLog(LogFn log) { m_log = std::move(log); }
    // Read at every request, so a changed service name is answered at once.
    void setServerName(NameFn name) { m_name = std::move(name); }
    void setLogLevel(int level) { m_logLevel = level; }

    StartResult start(const QHostAddress& address, quint16 port, QString* error = nullptr);
    void stop();
    bool isActive() const;
    quint16 port() const;

    // The reply to one datagram, or an empty array when it is not a discovery request:
    // the first 255 bytes of the request, upper-cased, must equal the word exactly.
    static QByteArray replyFor(const QByteArray& request, const QString& address, quint16 port,
                               const QString& serverName);
    // The host's address named in the reply: the first IPv4 address the network stack
    // reports that is not a loopback address, or 127.0.0.1 on a host without one.
    static QString localAddress();
    // The address a server bound to the given address names: that address when it is one
    // specific IPv4 address, else localAddress().
    static QString replyAddress(const QHostAddress& bound);

private Q_SLOTS:
    void readPending();

private:
    void log(int level, const QString& text) const;

    QUdpSocket* m_socket = nullptr;
    LogFn m_log;
    NameFn m_name;
    int m_logLevel = 5;
    QString m_address;
};

} // namespace qav
