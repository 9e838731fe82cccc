/*
 * Runs dovecot and a Python SMTP sink as child processes on loopback ports, so that mail code can
 * talk to real servers. Each start prepares files in a temporary directory, launches the process
 * and returns only when its port accepts connections; on failure it keeps a reason and stops the
 * process. POP3 users must be added before start, which writes them to the password file. Messages
 * are delivered and counted directly in the maildir files, and sent mail is read back from the
 * files in the sink's output directory.
 */
#include "support/mailservers.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qav::test {

namespace {

bool writeText(const QString& name, const QByteArray& text)
{
    QFile f(name);
    // A partial write counts as a failure too.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

bool portOpen(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool waitForPort(quint16 port, QProcess* proc, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (portOpen(port))
            return true;
        if (proc && proc->state() == QProcess::NotRunning)
            return false;
        // The port is tried every 50 ms until the time is up, so a server that starts quickly
        // costs little waiting.
        QThread::msleep(50);
    }
    return false;
}

// Gives the directory itself and then everything below it to the user. Links to directories are
// not entered, which keeps the recursion inside the tree.
void chownTree(const QString& path, uint uid, uint gid)
{
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
        return;
    // Hidden entries must be asked for, since QDir leaves them out by default.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& fi : entries) {
        if (fi.isDir() && !fi.isSymLink())
            chownTree(fi.absoluteFilePath(), uid, gid);
        else if (::chown(QFile::encodeName(fi.absoluteFilePath()).constData(), uid, gid) != 0)
            return;
    }
}

} // namespace

// Binding with port 0 lets the system choose a free port, and getsockname tells which one. The
// socket is closed before the return so that the server can bind the same number.
quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// ---- dovecot ----

Pop3Server::Pop3Server()
{
    m_uid = ::getuid();
    m_gid = ::getgid();
    if (m_uid == 0) {
        // Mail is never read as root: an unprivileged user owns the maildirs.
        if (const passwd* pw = ::getpwnam("nobody")) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
}

Pop3Server::~Pop3Server() { stop(); }

void Pop3Server::addUser(const QString& user, const QString& password)
{
    // One line of the password file. The name ends at the first colon, where start also cuts it,
    // so a user name must not contain one.
    m_users << user + QStringLiteral(":{PLAIN}") + password;
}

QString Pop3Server::maildir(const QString& user) const { return m_dir.filePath(QStringLiteral("home/") + user + QStringLiteral("/Maildir")); }

bool Pop3Server::start()
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/dovecot")) || !QFile::exists(QStringLiteral("/usr/lib/dovecot/pop3"))) {
        m_reason = QStringLiteral("dovecot-pop3d is not installed");
        return false;
    }
    // A temporary directory is open to its owner only. Mode 0755 lets the unprivileged mail user
    // pass through it to the maildirs.
    QDir d(m_dir.path());
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    for (const QString& u : m_users) {
        const QString name = u.section(u':', 0, 0);
        for (const char* sub : {"new", "cur", "tmp"})
            d.mkpath(maildir(name) + u'/' + QLatin1String(sub));
    }
    d.mkpath(QStringLiteral("run"));
    d.mkpath(QStringLiteral("state"));
    writeText(m_dir.filePath(QStringLiteral("passwd")), m_users.join(u'\n').toUtf8() + '\n');
    m_port = freeLoopbackPort();
    // Each arg call fills the lowest numbered marker left, so the four calls use up %1 to %4. The
    // %08X in the UIDL format and the %u stay for dovecot; a fifth arg call would damage the
    // format.
    QString conf = QStringLiteral(
        "protocols = pop3\n"
        "listen = 127.0.0.1\n"
        "base_dir = %1/run\n"
        "state_dir = %1/state\n"
        "log_path = %1/dovecot.log\n"
        "ssl = no\n"
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = plain\n"
        "mail_location = maildir:%1/home/%u/Maildir\n"
        "pop3_uidl_format = %08Xu%08Xv\n"
        "first_valid_uid = 1\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/passwd\n}\n"
        "userdb {\n  driver = static\n  args = uid=%2 gid=%3 home=%1/home/%u\n}\n"
        "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = %4\n  }\n}\n"
        "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n}\n")
                       .arg(m_dir.path())
                       .arg(m_uid)
                       .arg(m_gid)
                       .arg(m_port);
    if (::getuid() != 0) {
        // Without root: everything runs as this user, no chroot.
        const passwd* pw = ::getpwuid(::getuid());
        const QString me = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("nobody");
        conf += QStringLiteral("default_internal_user = %1\ndefault_login_user = %1\n"
                               "service pop3-login {\n  chroot =\n}\nservice anvil {\n  chroot =\n}\n")
                    .arg(me);
    }
    writeText(m_dir.filePath(QStringLiteral("dovecot.conf")), conf.toUtf8());
    // Must come after the maildirs are made and before the server starts: as root they would
    // otherwise belong to root and the mail user could not change them.
    chownTree(m_dir.filePath(QStringLiteral("home")), m_uid, m_gid);
    m_proc = std::make_unique<QProcess>();
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    // With -F dovecot stays in the foreground, so the process held here is the server itself and
    // stop can end it.
    m_proc->start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), m_dir.filePath(QStringLiteral("dovecot.conf"))});
    if (!m_proc->waitForStarted(10000) || !waitForPort(m_port, m_proc.get())) {
        QFile log(m_dir.filePath(QStringLiteral("dovecot.log")));
        log.open(QIODevice::ReadOnly);
        // Both the output and the log go into the reason before stop, which discards the process
        // object.
        m_reason = QStringLiteral("dovecot did not start: ") + QString::fromLocal8Bit(m_proc->readAll() + log.readAll());
        stop();
        return false;
    }
    return true;
}

void Pop3Server::stop()
{
    // Nothing to do when it never started or was already stopped, so the destructor may follow any
    // of these.
    if (!m_proc)
        return;
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        // The server gets ten seconds to end by itself before it is killed.
        if (!m_proc->waitForFinished(10000)) {
            m_proc->kill();
            m_proc->waitForFinished(5000);
        }
    }
    m_proc.reset();
}

bool Pop3Server::running() const { return m_proc && m_proc->state() == QProcess::Running; }

bool Pop3Server::deliver(const QString& user, const QByteArray& message)
{
    // The sequence number keeps names apart within one second, and the process id keeps them apart
    // between test programs.
    const QString name = QStringLiteral("%1.M%2P%3.lab").arg(QDateTime::currentSecsSinceEpoch()).arg(++m_seq).arg(::getpid());
    // The message is written in tmp and then renamed into new, so the server never sees a
    // half-written file.
    const QString tmp = maildir(user) + QStringLiteral("/tmp/") + name;
    if (!writeText(tmp, message))
        return false;
    // A failed change of owner matters only as root; otherwise the file already belongs to the
    // user the server runs as.
    if (::chown(QFile::encodeName(tmp).constData(), m_uid, m_gid) != 0 && ::getuid() == 0)
        return false;
    return QFile::rename(tmp, maildir(user) + QStringLiteral("/new/") + name);
}

int Pop3Server::messageCount(const QString& user) const
{
    // The server moves messages from new to cur once it has seen them, so both are counted.
    return int(QDir(maildir(user) + QStringLiteral("/new")).entryList(QDir::Files).size()
               + QDir(maildir(user) + QStringLiteral("/cur")).entryList(QDir::Files).size());
}

// ---- aiosmtpd ----

SmtpSink::SmtpSink() = default;
SmtpSink::~SmtpSink() { stop(); }

bool SmtpSink::start(quint16 port)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    // The import runs in a separate interpreter. A missing module and an interpreter that cannot
    // run both give a nonzero result.
    if (!QFile::exists(python)
        || QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd.controller")}) != 0) {
        m_reason = QStringLiteral("python3-aiosmtpd is not installed");
        return false;
    }
    // Port 0 asks for any free port.
    m_port = port ? port : freeLoopbackPort();
    QDir(m_dir.path()).mkpath(QStringLiteral("out"));
    m_proc = std::make_unique<QProcess>();
    // The script's errors go straight to the test's own error output, which is why the reason
    // below does not quote them.
    m_proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc->start(python, {QStringLiteral(QAV_SOURCE_DIR "/tests/support/smtpsink.py"), QString::number(m_port),
                           m_dir.filePath(QStringLiteral("out"))});
    if (!m_proc->waitForStarted(10000) || !waitForPort(m_port, m_proc.get())) {
        m_reason = QStringLiteral("the SMTP sink did not start");
        stop();
        return false;
    }
    return true;
}

void SmtpSink::stop()
{
    if (!m_proc)
        return;
    // Closing its standard input is the request to end; the sink is killed if it is still running
    // after five seconds.
    m_proc->closeWriteChannel();
    if (!m_proc->waitForFinished(5000)) {
        m_proc->kill();
        m_proc->waitForFinished(5000);
    }
    m_proc.reset();
}

QList<QByteArray> SmtpSink::messages() const
{
    QList<QByteArray> out;
    const QDir d(m_dir.filePath(QStringLiteral("out")));
    // Sorted by name, as in envelopes, so the two lists run in parallel when a message and its
    // envelope share a base name.
    for (const QString& f : d.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile file(d.filePath(f));
        file.open(QIODevice::ReadOnly);
        out << file.readAll();
    }
    return out;
}

QList<QStringList> SmtpSink::envelopes() const
{
    QList<QStringList> out;
    const QDir d(m_dir.filePath(QStringLiteral("out")));
    for (const QString& f : d.entryList({QStringLiteral("*.env")}, QDir::Files, QDir::Name)) {
        QFile file(d.filePath(f));
        file.open(QIODevice::ReadOnly);
        // One list for each envelope, one string for each line, with empty lines left out.
        out << QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    return out;
}

} // namespace qav::test
