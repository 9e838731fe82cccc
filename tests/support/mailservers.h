#pragma once
// Real mail servers for tests, on 127.0.0.1 with ports of their own: Debian's dovecot as a
// POP3 server (private configuration, maildirs under a temporary folder, one unprivileged
// mail user when run as root) and an SMTP sink on python3-aiosmtpd that writes each message
// to a folder. Each skips with its reason when its package is missing.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace qav::test {

class Pop3Server {
public:
    Pop3Server();
    ~Pop3Server();
    // Adds a mailbox user with a password; call before start().
    void addUser(const QString& user, const QString& password);
    bool start();
    void stop();
    bool running() const;
    QString skipReason() const { return m_reason; }
    quint16 port() const { return m_port; }
    // Delivers a message into the user's maildir (new/).
    bool deliver(const QString& user, const QByteArray& message);
    // Messages left in the user's maildir (new/ and cur/).
    int messageCount(const QString& user) const;

private:
    QString maildir(const QString& user) const;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_proc;
    QStringList m_users;
    QString m_reason;
    quint16 m_port = 0;
    int m_seq = 0;
    uint m_uid = 0, m_gid = 0;
};

class SmtpSink {
public:
    SmtpSink();
    ~SmtpSink();
    bool start(quint16 port = 0); // 0: a free port
    void stop();
    QString skipReason() const { return m_reason; }
    quint16 port() const { return m_port; }
    // Messages taken so far, in order: the data and the envelope lines.
    QList<QByteArray> messages() const;
    QList<QStringList> envelopes() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_proc;
    QString m_reason;
    quint16 m_port = 0;
};

quint16 freeLoopbackPort();

} // namespace qav::test
