// Routing benchmark: N interactive receivers on loopback (100, then 1,000), all FREE, one
// provider session announcing EVENTs (a window of them in flight); every EVENT row names one
// receiver as addressee. PostgreSQL runs with fsync on, SQLite in WAL mode with synchronous
// FULL (the service's defaults), so every OK stands for a durable row. Measures routed EVENTs per second end to end (announced, routed, delivered
// and answered OK) and the delivery latency (EVENT sent by the provider to EVENT read by the
// client), median and 99th percentile, on SQLite and on PostgreSQL in the same run.
// Bounded: every run stops after its events or its time limit.
//
//   bench_routing [--clients 100,1000] [--events 5000] [--seconds 120] [--engines sqlite,pg]
//                 [--scan 300] [--delay 100]   (MessageScanTimer, ServiceDelay; the defaults)
//                 [--window 64]                (EVENTs the provider has in flight)
//                 [--hubrix A,B] [--repeat 1]  (service binaries run in turn, e.g. this build's and
//                                               the main line's; each case N times)
#include "tests/service/test_restart_lab.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qav::lab;
using Clock = std::chrono::steady_clock;

namespace {

// Client connections in one poll loop: log in with HELLO, go FREE when asked to, answer
// EVENT with OK and PING with PONG.
class ClientSet {
public:
    explicit ClientSet(quint16 port) : m_port(port) {}

    // Logs in users first..last; they send STATUS FREE when `free`.
    bool connect(int first, int last, bool free, int timeoutMs)
    {
        const int want = m_loggedIn + (last - first + 1);
        for (int i = first; i <= last; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(m_port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                std::fprintf(stderr, "connect %d failed\n", i);
                return false;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_fds.push_back(fd);
            m_bufs.emplace_back();
            m_state.push_back(free ? 1 : 0);
            m_listRows.push_back(-1);
            m_lastFree.push_back(0);
            sendLine(m_fds.size() - 1, "HELLO " + HubrixLab::userName(i).toUtf8() + " pw 1");
        }
        QElapsedTimer t;
        t.start();
        while (m_loggedIn < want && t.elapsed() < timeoutMs)
            poll(100);
        return m_loggedIn == want;
    }

    void poll(int ms)
    {
        std::vector<pollfd> p(m_fds.size());
        for (size_t i = 0; i < m_fds.size(); ++i)
            p[i] = pollfd{m_fds[i], POLLIN, 0};
        if (::poll(p.data(), nfds_t(p.size()), ms) <= 0)
            return;
        char tmp[8192];
        for (size_t i = 0; i < p.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::recv(m_fds[i], tmp, sizeof tmp, 0);
            if (n <= 0)
                continue;
            QByteArray& b = m_bufs[i];
            b.append(tmp, n);
            qsizetype nl, from = 0;
            // Lines are taken from the front without moving the rest each time (a user list
            // is a thousand lines).
            struct Consume {
                QByteArray& b;
                qsizetype& from;
                ~Consume() { b.remove(0, from); }
            } consume{b, from};
            while ((nl = b.indexOf('\n', from)) >= 0) {
                QByteArray line = b.mid(from, nl - from);
                from = nl + 1;
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.startsWith("EVENT ")) {
                    received[line.mid(6).toInt()] = Clock::now();
                    sendLine(i, "OK");
                } else if (line == "PING") {
                    sendLine(i, "PONG");
                } else if (line == "USERLIST") {
                    m_listRows[i] = 0; // a block: one row per line up to its OK
                } else if (m_listRows[i] >= 0 && line != "OK") {
                    if (line.endsWith("\tFREE"))
                        ++m_listRows[i];
                } else if (line == "OK" && m_listRows[i] >= 0) {
                    m_lastFree[i] = m_listRows[i];
                    m_listRows[i] = -1;
                } else if (line == "OK" && m_state[i] < 2) {
                    // The login's reply; later OKs end user-list blocks and answer STATUS.
                    if (m_state[i] == 1)
                        sendLine(i, "STATUS FREE");
                    m_state[i] = 2;
                    ++m_loggedIn;
                }
            }
        }
    }

    // Whether every client's newest user list shows `free` users FREE.
    bool listsShowFree(int free) const
    {
        for (int n : m_lastFree)
            if (n != free)
                return false;
        return true;
    }

    void closeAll()
    {
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

    std::map<int, Clock::time_point> received;

private:
    void sendLine(size_t i, const QByteArray& line)
    {
        const QByteArray b = line + "\r\n";
        ::send(m_fds[i], b.constData(), size_t(b.size()), MSG_NOSIGNAL);
    }

    quint16 m_port;
    int m_loggedIn = 0;
    std::vector<int> m_state; // 0 login sent, 1 login sent and FREE wanted, 2 logged in
    std::vector<int> m_listRows; // FREE rows of the user list being read; -1 outside one
    std::vector<int> m_lastFree; // FREE rows of the last complete user list
    std::vector<int> m_fds;
    std::vector<QByteArray> m_bufs;
};

struct Result {
    bool ok = false;
    int delivered = 0;
    double seconds = 0, perSecond = 0, medianMs = 0, p99Ms = 0;
    double stormSeconds = -1; // logins and STATUS FREE until every client's list shows all FREE
    QString note;
};

int g_scanMs = 300, g_delayMs = 100, g_window = 64;

Result runOnce(const QString& exe, const QString& pgConninfo, int clients, int events, int seconds)
{
    Result r;
    HubrixLab lab(exe);
    LabOptions o;
    // Every status change sends the user list to every interactive user; a session writes
    // only the newest one, so every client can be a receiver.
    const int receivers = clients;
    o.users = clients;
    o.addressees = receivers;
    o.interchangeRows = events;
    o.pgConninfo = pgConninfo;
    o.messageScanMs = g_scanMs;
    o.serviceDelayMs = g_delayMs;
    if (!lab.prepare(o) || !lab.start()) {
        r.note = lab.error();
        return r;
    }
    ClientSet set(lab.port());
    QElapsedTimer storm;
    storm.start();
    if (!set.connect(1, receivers, true, 60000)) {
        r.note = "not every receiver could log in";
        return r;
    }
    // The login storm: every login and status change sends the list to every receiver.
    while (!set.listsShowFree(receivers) && storm.elapsed() < 120000)
        set.poll(20);
    if (set.listsShowFree(receivers))
        r.stormSeconds = storm.elapsed() / 1000.0;
    if (receivers < clients && !set.connect(receivers + 1, clients, false, 120000)) {
        r.note = "not every client could log in";
        return r;
    }
    LineClient svc;
    QByteArray line;
    if (!svc.connectTo(lab.port()) || !svc.send("HELLOP MAIL pw MAIL") || !svc.readLine(line, 60000)) {
        r.note = "provider login failed";
        return r;
    }
    // Let the user lists of the logins (the provider's too) drain before the clock starts.
    for (QElapsedTimer w; !w.isValid() || w.elapsed() < 3000;) {
        if (!w.isValid())
            w.start();
        set.poll(50);
    }

    // The provider announces with up to `window` EVENTs waiting for their OK.
    std::vector<Clock::time_point> sent(size_t(events) + 1);
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::thread provider([&] {
        const int window = g_window;
        int next = 1, acked = 0;
        while (!stop && acked < events) {
            while (next <= events && next - acked <= window) {
                sent[size_t(next)] = Clock::now();
                svc.send("EVENT " + QByteArray::number(next++));
            }
            if (svc.readLine(line, 200) && line.startsWith("OK "))
                answered = ++acked;
        }
    });

    QElapsedTimer t;
    t.start();
    const auto start = Clock::now();
    while (int(set.received.size()) < events && t.elapsed() < seconds * 1000)
        set.poll(50);
    const auto end = Clock::now();
    stop = true;
    provider.join();
    // Let the last OK replies reach the service before it is stopped.
    for (int i = 0; i < 5; ++i)
        set.poll(20);

    std::vector<double> lat;
    Clock::time_point last = start;
    for (const auto& [id, at] : set.received) {
        if (id >= 1 && id <= events) {
            lat.push_back(std::chrono::duration<double, std::milli>(at - sent[size_t(id)]).count());
            last = std::max(last, at);
        }
    }
    std::sort(lat.begin(), lat.end());
    r.delivered = int(lat.size());
    r.seconds = std::chrono::duration<double>((r.delivered == events ? last : end) - start).count();
    r.perSecond = r.seconds > 0 ? r.delivered / r.seconds : 0;
    if (!lat.empty()) {
        r.medianMs = lat[lat.size() / 2];
        r.p99Ms = lat[std::min(lat.size() - 1, size_t(double(lat.size()) * 0.99))];
    }
    r.ok = r.delivered == events;
    if (!r.ok)
        r.note = QStringLiteral("time limit: %1 of %2 delivered, %3 announced").arg(r.delivered).arg(events).arg(answered.load());
    // The service stops first: sessions that end while it runs would send user lists.
    lab.terminate(60000);
    set.closeAll();
    svc.close();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> clientCounts{100, 1000};
    int events = 5000, seconds = 120;
    QStringList engines{"sqlite", "pg"};
    QStringList exes{QStringLiteral(QAV_BINARY_DIR "/apps/hubrix/hubrix")};
    int repeat = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--clients") {
            clientCounts.clear();
            for (const QString& c : args[i + 1].split(','))
                clientCounts << c.toInt();
        } else if (args[i] == "--events") {
            events = args[i + 1].toInt();
        } else if (args[i] == "--seconds") {
            seconds = args[i + 1].toInt();
        } else if (args[i] == "--scan") {
            g_scanMs = args[i + 1].toInt();
        } else if (args[i] == "--delay") {
            g_delayMs = args[i + 1].toInt();
        } else if (args[i] == "--window") {
            g_window = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--engines") {
            engines = args[i + 1].split(',');
        } else if (args[i] == "--hubrix") {
            exes = args[i + 1].split(',');
        } else if (args[i] == "--repeat") {
            repeat = std::max(1, args[i + 1].toInt());
        }
    }
    // Room for the client sockets here and the session sockets in hubrix (inherited).
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }

    // A private PostgreSQL cluster for the run.
    QTemporaryDir pgHome;
    QFile::setPermissions(pgHome.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                             | QFileDevice::ExeGroup);
    const QString pgDir = pgHome.filePath("pg");
    const QString script = QStringLiteral(QAV_SOURCE_DIR "/tests/support/pgcluster.sh");
    QString pgConninfo;
    if (engines.contains("pg")) {
        QProcess pgStart;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QAV_PG_FSYNC", "on");
        pgStart.setProcessEnvironment(env);
        pgStart.start("bash", {script, "start", pgDir});
        pgStart.waitForFinished(120000);
        QFile f(pgDir + "/conninfo");
        if (f.open(QIODevice::ReadOnly))
            pgConninfo = QString::fromUtf8(f.readAll()).trimmed();
        else
            std::printf("PostgreSQL is not installed: its runs are left out\n");
    }

    std::printf("routing: %d EVENTs per run, every client a FREE receiver, provider window %d, "
                "MessageScanTimer %d ms, ServiceDelay %d ms; PostgreSQL fsync on, SQLite WAL synchronous FULL\n",
                events, g_window, g_scanMs, g_delayMs);
    std::printf("goal with 1,000 receivers: >= 5000 EVENTs/s on PostgreSQL, >= 2000 on SQLite, median <= 50 ms, p99 <= 250 ms\n");
    std::printf("%-10s %8s %10s %10s %12s %10s %10s  %-13s %s\n", "engine", "receivers", "delivered", "seconds", "events/s",
                "median ms", "p99 ms", "goal events/s", "login storm s");
    for (int clients : clientCounts) {
        for (const QString& engine : engines) {
            if (engine == "pg" && pgConninfo.isEmpty())
                continue;
            for (int round = 0; round < repeat; ++round) {
                for (const QString& exe : exes) {
                    const Result r = runOnce(exe, engine == "pg" ? pgConninfo : QString(), clients, events, seconds);
                    std::printf("%-10s %8d %10d %10.2f %12.1f %10.1f %10.1f  %-13s %13.2f %s%s\n",
                                engine == "pg" ? "PostgreSQL" : "SQLite", clients, r.delivered, r.seconds, r.perSecond,
                                r.medianMs, r.p99Ms, engine == "pg" ? ">= 5000" : ">= 2000", r.stormSeconds,
                                exes.size() > 1 ? qPrintable(exe + QLatin1Char(' ')) : "",
                                r.note.toUtf8().constData());
                    std::fflush(stdout);
                }
            }
        }
    }
    if (!pgConninfo.isEmpty())
        QProcess::execute("bash", {script, "stop", pgDir});
    return 0;
}
