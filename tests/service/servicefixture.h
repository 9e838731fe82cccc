/*
 * Runs the session server inside the test process and talks to it over loopback sockets. The
 * fixture fills the user table and settings when it is constructed, and start() then builds the
 * parts in dependency order, hanging each into the shared context before the server listens. Tests
 * may change settings or the database between the two steps. The client reads line by line against
 * a deadline and can skip the pings and user lists that the service mixes into its answers.
 */
#pragma once
// A running service on 127.0.0.1 with a port of its own, shortened time-outs, an in-memory
// database and a log at trace level in a temporary folder; and a plain-socket client.
#include "service/filelog.h"
#include "service/groupsuserscache.h"
#include "service/servicecontext.h"
#include "service/session.h"
#include "service/sessionserver.h"
#include "service/userlog.h"
#include "service/memoryservicedb.h"

#include "core/net/linesocket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace qav::testing {

// The message queue as far as the sessions need it: masters kept in a list.
class TestMessageQueue : public MessageQueueBase {
public:
    // Only the reference is kept, so db and safeMsg are looked up at each call and must be set in
    // the context by then.
    explicit TestMessageQueue(ServiceContext& ctx) : m_ctx(ctx) {}
    bool addMessage(int interchangeId, int status, bool) override
    {
        // Held over the database calls too, so a stored row and its entry in masters appear
        // together for whoever takes the same lock.
        std::lock_guard<std::mutex> g(lock);
        InterchangeRec in;
        if (!m_ctx.db->getFromInterchange(interchangeId, in))
            return false;
        auto m = std::make_unique<ClientMessage>();
        interchangeToHubrix(in, m->Data);
        m->Data.STATUS = status;
        if (!m_ctx.db->putToHubrix(m->Data))
            return false;
        // Reached only after the row is stored, so a failed lookup or write leaves no master
        // behind. The list owns the message from here on.
        masters.push_back(std::move(m));
        return true;
    }
    bool rejectMessage(int interchangeId, int userId) override
    {
        // Receives the id that reject() hands back; callers of this queue need only the success
        // flag.
        int hid = 0;
        return m_ctx.db->reject(interchangeId, userId, hid);
    }
    QString getMessageList() override { return QStringLiteral("No messages"); }
    void acceptMessage(ClientMessage* copy) override
    {
        std::lock_guard<std::mutex> g(lock);
        m_ctx.db->changeStatus(copy->Data.HUBRIX_ID, MsProcessing);
        m_ctx.safeMsg->removeCopy(copy->Master);
        // A copy may have no master; then only this mark is skipped, while the status change and
        // the count still happen.
        if (copy->Master)
            copy->Master->Accepted = true;
        ++accepted;
    }
    std::mutex lock;
    std::vector<std::unique_ptr<ClientMessage>> masters;
    int accepted = 0;

private:
    ServiceContext& m_ctx;
};

// Settings with short waits; tests change them before start().
inline HubrixSettings shortSettings()
{
    HubrixSettings s;
    s.timeOut = 400;
    s.serviceDelay = 10;
    s.pingInterval = 1000;
    s.noResponseTimeout = 30;
    s.logDetailLevel = 5;
    s.database.userName = QStringLiteral("dbuser");
    s.database.password = QStringLiteral("DbSecret77");
    s.database.serverName = QStringLiteral("Provider=SQLite;Data Source=main.db");
    s.database.driverName = QStringLiteral("ACCESS");
    s.updateDir = QStringLiteral("/srv/update");
    return s;
}

class ServiceFixture {
public:
    explicit ServiceFixture(HubrixSettings s = shortSettings())
    {
        // The language is loaded here from the settings passed in, so changing
        // ctx.settings.language afterwards does not reload ctx.lang.
        ctx.settings = s;
        ctx.lang = loadLanguage(s.language, s.partner);
        db.addUser(1, QStringLiteral("EMP"), QStringLiteral("Secret1"), UtEmployee,
                   {QStringLiteral("11\tdbu\tArmPw1\tProvider=SQLite\tACCESS\tOffice\tqav\tfront desk"),
                    QStringLiteral("12\tdbu\tArmPw2\tProvider=SQLite\tACCESS\tBack\tqav\tback office")},
                   QStringLiteral("Employee one"));
        db.addUser(2, QStringLiteral("EMP2"), QStringLiteral("Secret2"), UtEmployee);
        db.addUser(3, QStringLiteral("CUST"), QStringLiteral("Secret3"), UtCustomer);
        db.addUser(4, QStringLiteral("ADM"), QStringLiteral("Secret4"), UtAdmin);
        db.addUser(5, QStringLiteral("GADM"), QStringLiteral("Secret5"), UtGroupAdmin);
        db.addUser(6, QStringLiteral("GRP"), QStringLiteral("Secret6"), UtGroup);
        db.addUser(7, QStringLiteral("MAIL"), QStringLiteral("Secret7"), UtService);
        db.addUser(8, QStringLiteral("DES"), QStringLiteral("Secret8"), UtDesigner);
        db.assignments << QStringLiteral("11MAIL");
    }

    // Builds the service's parts and listens on 127.0.0.1, port picked by the system.
    void start()
    {
        // The log comes first because the cache takes it by reference, and the server last because
        // it works on the context that the lines before it fill.
        log = std::make_unique<FileLog>(ctx.settings, dir.path());
        ctx.log = log.get();
        ctx.stats = &stats;
        ctx.db = &db;
        cache = std::make_unique<GroupsUsersCache>(db, *log);
        ctx.cache = cache.get();
        users = std::make_unique<UserLog>(ctx);
        ctx.users = users.get();
        ctx.safeMsg = &safeMsg;
        queue = std::make_unique<TestMessageQueue>(ctx);
        ctx.messages = queue.get();
        log->setStoppingFlag(&ctx.serviceStopping);
        // Set before listen(), so no connection can arrive while the flag is still false.
        ctx.serviceReady = true;
        server = std::make_unique<SessionServer>(ctx);
        server->setStackSize(128 * 1024);
        // Port 0 lets the system choose a free one, so fixtures running side by side do not
        // collide; port() tells which it was. Without a listener no test could go on, hence the
        // exception.
        if (!server->listen(QStringLiteral("127.0.0.1"), 0))
            throw std::runtime_error("listen failed");
    }

    ~ServiceFixture()
    {
        // The server is null when start() was not called or threw before creating it.
        if (server) {
            // Raised before stop(), so code watching the flag, the log among it, already sees the
            // shutdown while the server is stopping.
            ctx.serviceStopping = true;
            server->stop();
        }
    }

    quint16 port() const { return server->port(); }

    QByteArray logText() const
    {
        QFile f(log->fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    // Members are destroyed in reverse order: the server goes first, then the queue, users, cache
    // and log it relied on, then the database and context, and the folder last, once the log in it
    // is gone. Keep this order when adding members.
    QTemporaryDir dir;
    ServiceContext ctx;
    MemoryServiceDb db;
    Statistics stats;
    SafeMsg safeMsg;
    std::unique_ptr<FileLog> log;
    std::unique_ptr<GroupsUsersCache> cache;
    std::unique_ptr<UserLog> users;
    std::unique_ptr<TestMessageQueue> queue;
    std::unique_ptr<SessionServer> server;
};

// A plain-socket peer.
class Client {
public:
    bool connect(quint16 port, const QString& from = QString())
    {
        return sock.connectTo(QStringLiteral("127.0.0.1"), port, from);
    }
    bool send(const QByteArray& line) { return sock.writeAll(line + "\r\n"); }
    bool sendRaw(const QByteArray& bytes) { return sock.writeAll(bytes); }
    // One line (without CR LF); nothing within the wait gives an empty array and `got` false.
    QByteArray line(int waitMs = 3000, bool* got = nullptr)
    {
        const LineRead r = sock.readLine(waitMs, 1 << 20);
        // An empty line on an open connection still counts as received; an empty one that comes
        // with the closing does not.
        if (got)
            *got = r.any && !(r.closed && r.line.isEmpty());
        return r.line;
    }
    // Reads lines until one equals `want` (true) or the time runs out (false).
    bool waitFor(const QByteArray& want, int waitMs = 3000, QList<QByteArray>* seen = nullptr)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            bool got = false;
            // The remaining time is recomputed for each read, so many unrelated lines cannot
            // stretch the wait. At least 1 is passed, as the time may run out between the loop
            // test and this call.
            const QByteArray l = line(int(qMax<qint64>(1, waitMs - t.elapsed())), &got);
            if (!got) {
                // A negative waiting() ends the loop early instead of using up the whole wait.
                if (sock.waiting() < 0)
                    return false;
                continue;
            }
            // Appended before the comparison, so the list also ends with the wanted line itself.
            if (seen)
                seen->append(l);
            if (l == want)
                return true;
        }
        return false;
    }
    // The next line that is neither a PING nor part of a user-list block.
    QByteArray reply(int waitMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        // Known only within one call, so a call must not begin in the middle of a block.
        bool inList = false;
        while (t.elapsed() < waitMs) {
            bool got = false;
            const QByteArray l = line(int(qMax<qint64>(1, waitMs - t.elapsed())), &got);
            if (!got) {
                if (sock.waiting() < 0)
                    break;
                continue;
            }
            if (inList) {
                // The OK that ends a block is swallowed here. Otherwise login() could take it for
                // the answer to its own line.
                inList = l != "OK";
                continue;
            }
            if (l == "USERLIST") {
                inList = true;
                continue;
            }
            if (l != "PING")
                return l;
        }
        return QByteArray();
    }
    // The rows of the next user-list block that has `rows` rows.
    QList<QByteArray> userList(int rows, int waitMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            if (!waitFor("USERLIST", int(qMax<qint64>(1, waitMs - t.elapsed()))))
                break;
            QList<QByteArray> got;
            for (int i = 0; i < 100; ++i) {
                const QByteArray l = line();
                if (l == "OK")
                    break;
                got.append(l);
            }
            // A block of another size is dropped and the next awaited: asking for 2 rows skips a
            // 1-row list sent before the second user was in.
            if (got.size() == rows)
                return got;
        }
        return {};
    }
    // True when the service closed the connection within the wait.
    bool closedWithin(int waitMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            // Bytes that arrive meanwhile are read and thrown away, so nothing sent before the
            // closing can be checked afterwards.
            const int b = sock.readByte(50);
            if (b == ByteClosed)
                return true;
        }
        return false;
    }
    // Logs in and expects "OK".
    bool login(quint16 port, const QByteArray& loginLine, const QString& from = QString())
    {
        return connect(port, from) && send(loginLine) && reply() == "OK";
    }

    LineSocket sock;
};

} // namespace qav::testing
