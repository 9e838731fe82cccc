/*
 * Builds a throwaway service installation, runs the real program on it and talks to it over
 * loopback TCP. prepare() has to come first: it makes the folder, fills the databases and writes
 * Hubrix.ini. start() then hands that folder to the child process and logs in as the first seeded
 * user to learn when it answers. Folder, databases and port outlive the process, so a test can
 * kill or terminate it and start it again on the same data. Failures in prepare() and start()
 * return false with a text in m_error.
 */
#include "tests/service/test_restart_lab.h"

#include "service/passwordhash.h"

#include "core/inifile.h"
#include "service/db/dbadapter.h"
#include "service/records.h"
#include "service/schema/serviceschema.h"
#include "support/mailservers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qav::lab {

LineClient::~LineClient() { close(); }

// Tries again until timeoutMs has passed, so a server that is still starting up can be waited for.
// The time is checked between attempts; with a timeout of 0 no attempt is made.
bool LineClient::connectTo(quint16 port, int timeoutMs)
{
    // Also empties the receive buffer, so that bytes from an earlier connection are not read as
    // replies on the new one.
    close();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // Commands are short; without TCP_NODELAY the kernel may hold one back until earlier
            // data is acknowledged, which would distort load timings.
            int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
        ::close(m_fd);
        // The number may be reused by the system once closed, so it must not stay in m_fd for
        // close() to hit later.
        m_fd = -1;
        QThread::msleep(50);
    }
    return false;
}

bool LineClient::send(const QByteArray& line)
{
    if (m_fd < 0)
        return false;
    const QByteArray b = line + "\r\n";
    qsizetype off = 0;
    // A send may take just part of the buffer; off marks where the next one goes on.
    while (off < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process.
        const ssize_t n = ::send(m_fd, b.constData() + off, size_t(b.size() - off), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

// Serves buffered lines before it looks at the socket or the clock. One receive can bring several
// lines or half of one: after "OK\r\nPI" the call returns "OK" and "PI" stays in m_buf for the
// next call.
bool LineClient::readLine(QByteArray& line, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const qsizetype nl = m_buf.indexOf('\n');
        if (nl >= 0) {
            line = m_buf.left(nl);
            if (line.endsWith('\r'))
                line.chop(1);
            m_buf.remove(0, nl + 1);
            return true;
        }
        if (m_fd < 0)
            return false;
        // Time left since entry, so data that trickles in without a line end cannot stretch the
        // wait.
        const int left = timeoutMs - int(t.elapsed());
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        // On a time-out the connection stays open and a partial line stays buffered, so a later
        // call can complete it.
        if (::poll(&p, 1, left) <= 0)
            return false;
        char tmp[4096];
        const ssize_t n = ::recv(m_fd, tmp, sizeof tmp, 0);
        if (n <= 0) {
            // The peer closed or the receive failed; a partial line is dropped with the
            // connection.
            close();
            return false;
        }
        m_buf.append(tmp, n);
    }
}

void LineClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buf.clear();
}

HubrixLab::HubrixLab(const QString& hubrixExe) : m_exe(hubrixExe) {}

HubrixLab::~HubrixLab()
{
    // processId() is 0 once the process has ended, and a kill on pid 0 signals the caller's whole
    // process group, hence the check.
    if (running())
        kill9();
}

QString HubrixLab::folder() const { return m_dir ? m_dir->path() : QString(); }

// Pads to at least four digits: 7 gives U0007, 12345 gives U12345.
QString HubrixLab::userName(int i) { return QStringLiteral("U%1").arg(i, 4, 10, QChar(u'0')); }

static quint16 freePort(bool udp)
{
    // Binding to port 0 lets the system choose. The socket closes on return, which releases the
    // port for the server.
    if (udp) {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0);
        return s.localPort();
    }
    return qav::test::freeLoopbackPort();
}

// Translates "key=value" pairs into an ADO string. Keys other than host, port and user are
// ignored, and the database comes from db: "host=db1 port=5433" with "x" gives Data
// Source=db1:5433, User ID=postgres, Initial Catalog=x.
static QString pgAdo(const QString& conninfo, const QString& db)
{
    QString host = "127.0.0.1", port = "5432", user = "postgres";
    for (const QString& kv : conninfo.split(u' ', Qt::SkipEmptyParts)) {
        const QString k = kv.section(u'=', 0, 0), v = kv.section(u'=', 1);
        if (k == u"host")
            host = v;
        else if (k == u"port")
            port = v;
        else if (k == u"user")
            user = v;
    }
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;User ID=%3;Initial Catalog=%4").arg(host, port, user, db);
}

// Needs at least one user, since the user INSERT is built without a check for an empty list and
// start() logs in as user 1.
bool HubrixLab::prepare(const LabOptions& o)
{
    m_opt = o;
    m_dir = std::make_unique<QTemporaryDir>();
    try {
        SchemaEngine engine = SchemaEngine::SQLite;
        if (o.pgConninfo.isEmpty()) {
            m_mainConn = "Provider=SQLite;Data Source=" + m_dir->filePath("main.db");
            m_secConn = "Provider=SQLite;Data Source=" + m_dir->filePath("security.db");
        } else {
            engine = SchemaEngine::PostgreSQL;
            // Process id plus the low 24 bits of this object's address keep labs that run side by
            // side in separate databases.
            const QString name = QStringLiteral("hubrixlab_%1_%2").arg(::getpid()).arg(quintptr(this) & 0xffffff);
            // PostgreSQL cannot drop the database a session is connected to, so this goes through
            // the "postgres" database.
            auto admin = createServiceDbConnection();
            admin->open(pgAdo(o.pgConninfo, "postgres"));
            admin->execScript({"DROP DATABASE IF EXISTS " + name, "CREATE DATABASE " + name});
            // Both schemas share one database here, whereas SQLite gets a file for each.
            m_mainConn = m_secConn = pgAdo(o.pgConninfo, name);
        }
        auto main = createServiceDbConnection();
        main->open(m_mainConn);
        main->execScript(serviceSchemaStatements(ServiceSchema::Main, engine));
        auto sec = createServiceDbConnection();
        sec->open(m_secConn);
        sec->execScript(serviceSchemaStatements(ServiceSchema::Security, engine));
        QStringList seed;
        seed << "INSERT INTO CONNECTIONS (VIRT_CONNECT, USER_NAME, PASSWORD, HOST_STRING, DATABASE_TYPE) VALUES (1, 'u', '', 'x', 'ACCESS')"
             << "INSERT INTO ARMS (ARM_ID, ARM_NAME, APP_NAME, ARM_DESCR, VIRT_CONNECT) VALUES (1, 'Desk', 'qav', 'Desk', 1)";
        seed << QStringLiteral("INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID, DESCR) VALUES (9000, 'MAIL', '%1', 'SERVICE', 'sender')")
                    .arg(hashPassword("pw", kPasswordIterationsMin));
        seed << "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, 9000)";
        // Stored in the current form, so that logins do not renew them under load.
        const QString stored = hashPassword("pw", kPasswordIterationsMin);
        QString users = "INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID, DESCR) VALUES ";
        QString cross = "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES ";
        // Name, hash and type go in through one arg call, so a percent sign in one of them is not
        // taken for a placeholder.
        for (int i = 1; i <= o.users; ++i) {
            users += QStringLiteral("%1(%2, '%3', '%4', '%5', '')")
                         .arg(i > 1 ? "," : "")
                         .arg(i)
                         .arg(userName(i), stored, o.userType);
            cross += QStringLiteral("%1(1, %2)").arg(i > 1 ? "," : "").arg(i);
        }
        seed << users << cross;
        sec->execScript(seed);
        QStringList rows;
        // Limits the length of a single INSERT: 1200 rows become statements for 1 to 500, 501 to
        // 1000 and 1001 to 1200.
        const int chunk = 500;
        for (int start = 1; start <= o.interchangeRows; start += chunk) {
            QString ins = "INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, "
                          "TO_PERSON, TO_DEVICE, EVENT_DATE, SUBJECT, SERVICE) VALUES ";
            // Addressees repeat in turn: with 200 users and addressees 0, row 200 goes to U0200
            // and row 201 to U0001 again. %2 is used twice, as the id and in the subject.
            for (int i = start; i < start + chunk && i <= o.interchangeRows; ++i)
                ins += QStringLiteral("%1(%2, 'MAIL', 'IN', 'lab', '', '%3', '', '2026-01-01 00:00:00', 'm%2', '')")
                           .arg(i > start ? "," : "")
                           .arg(i)
                           .arg(userName((i - 1) % (o.addressees > 0 ? o.addressees : o.users) + 1));
            rows << ins;
        }
        main->execScript(rows);
    } catch (const std::exception& e) {
        m_error = QString::fromStdString(e.what());
        return false;
    }
    m_port = freePort(false);
    IniFile ini(m_dir->filePath("Hubrix.ini"));
    const QString kind = o.pgConninfo.isEmpty() ? "ACCESS" : "ORACLE";
    ini.writeString("Database", "ServerName", m_mainConn);
    ini.writeString("Database", "DriverName", kind);
    ini.writeString("Security", "ServerName", m_secConn);
    ini.writeString("Security", "DriverName", kind);
    // Hundreds of logins at once: renewed passwords at the least cost keep the runs quick.
    ini.writeInteger("Security", "PasswordIterations", 1000);
    ini.writeString("Main", "ServerName", "Lab Hubrix");
    ini.writeInteger("Main", "ListenPort", m_port);
    ini.writeInteger("Main", "LogDetailLevel", o.logLevel);
    ini.writeInteger("Main", "MessageScanTimer", o.messageScanMs);
    ini.writeInteger("Main", "ServiceDelay", o.serviceDelayMs);
    ini.writeInteger("Main", "NoResponseTimeout", 600);
    ini.writeInteger("Main", "PingInterval", 60);
    ini.writeString("Discovery", "Address", "127.0.0.1");
    ini.writeInteger("Discovery", "Port", freePort(true));
    return true;
}

bool HubrixLab::start(int waitMs)
{
    // A fresh QProcess for each start; folder, settings and port stay as prepare() left them.
    m_proc = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QAV_HOME", m_dir->path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    m_proc->setProcessEnvironment(env);
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    m_proc->start(m_exe, {"/SERVICE"});
    if (!m_proc->waitForStarted(10000)) {
        m_error = m_proc->errorString();
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        // Ends the wait at once when the program has exited, and keeps its output as the reason.
        if (m_proc->state() != QProcess::Running) {
            m_error = "hubrix ended: " + QString::fromUtf8(m_proc->readAll());
            return false;
        }
        // Ready when a login is answered.
        LineClient c;
        // The client lives for one turn of the loop, so its destructor closes the probe
        // connection. A probe begun just before the deadline can overrun waitMs by its own
        // time-outs.
        QByteArray reply;
        if (c.connectTo(m_port, 200) && c.send("HELLO " + userName(1).toUtf8() + " pw 1") && c.readLine(reply, 2000)
            && reply == "OK")
            return true;
        QThread::msleep(100);
    }
    // The process is left running here; the destructor ends it.
    m_error = "hubrix did not answer in time";
    return false;
}

void HubrixLab::kill9()
{
    if (!m_proc)
        return;
    ::kill(pid_t(m_proc->processId()), SIGKILL);
    // Reaps the child, so that running() turns false and the port can be used by the next start().
    m_proc->waitForFinished(10000);
}

// SIGTERM can be handled by the program, unlike the SIGKILL of kill9(). False means that it was
// still running after waitMs.
bool HubrixLab::terminate(int waitMs)
{
    if (!m_proc)
        return true;
    ::kill(pid_t(m_proc->processId()), SIGTERM);
    return m_proc->waitForFinished(waitMs);
}

bool HubrixLab::running() const { return m_proc && m_proc->state() == QProcess::Running; }

// Takes what has arrived since the last read, so the same text is not returned twice.
QByteArray HubrixLab::output() { return m_proc ? m_proc->readAll() : QByteArray(); }

QStringList HubrixLab::query(const QString& sql)
{
    QStringList out;
    auto c = createServiceDbConnection();
    c->open(m_mainConn);
    auto q = c->createQuery();
    q->setSql(sql);
    // The first word decides: a statement that does not begin with SELECT is executed and gives an
    // empty list.
    if (sql.trimmed().startsWith("SELECT", Qt::CaseInsensitive)) {
        q->open();
        for (; !q->eof(); q->next())
            out << q->value(0).toString();
    } else {
        q->execSql();
    }
    return out;
}

} // namespace qav::lab
