// Idle sessions per service: logged-in connections held open in steps (1,000 to 10,000 by
// default), the service's resident memory and CPU at each step, and two references in the
// same run: Redis holding the same number of idle connections, and the floor (floor.h), a
// bare loop keeping the service's PING rule on as many connections.
//
// Processes: this one only steers and measures; the service, redis-server, the floor and
// three client processes (one per target, so no side's descriptors count against another)
// are its children. Loopback only; every wait is bounded and the run stops by itself.
//
//   bench_sessions [max=10000] [step]   (without a step: 1,000, 5,000 and 10,000)
#include "service/filelog.h"
#include "service/passwordhash.h"
#include "service/records.h"
#include "service/groupsuserscache.h"
#include "service/servicecontext.h"
#include "service/sessionserver.h"
#include "service/userlog.h"

#include "tests/service/memoryservicedb.h"

#include "bench/sessions/floor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSessionStack = 64 * 1024;

// Each session holds its socket and its wake-up descriptor: room for both, above the hard
// limit where the system allows it (a service unit would set LimitNOFILE).
void raiseFileLimit(long want = 0)
{
    rlimit r {};
    getrlimit(RLIMIT_NOFILE, &r);
    if (want > 0 && rlim_t(want) > r.rlim_max) {
        rlimit more {rlim_t(want), rlim_t(want)};
        if (setrlimit(RLIMIT_NOFILE, &more) == 0)
            return;
    }
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

long fileLimit()
{
    rlimit r {};
    getrlimit(RLIMIT_NOFILE, &r);
    return long(r.rlim_cur);
}

long statusField(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

// User and system CPU of a whole process (all its threads), in seconds.
struct CpuTimes {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};

CpuTimes cpuTimes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(s.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
        if (i == 14)
            utime = std::atol(f.c_str());
        if (i == 15)
            stime = std::atol(f.c_str());
    }
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(utime) / tick, double(stime) / tick};
}

// Per thread: how often it was put on a CPU and its run time (schedstat), to tell the
// wake-ups of sleeping sessions from the work of the few busy threads.
struct ThreadRuns {
    std::map<long, std::pair<unsigned long long, unsigned long long>> runs; // tid: (runs, ns)
};

ThreadRuns threadRuns(pid_t pid)
{
    ThreadRuns t;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return t;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0, wait = 0, runs = 0;
        if (in >> ns >> wait >> runs)
            t.runs[std::atol(e->d_name)] = {runs, ns};
    }
    closedir(d);
    return t;
}

// Wake-ups per second of all threads, and the CPU % of the busiest thread, between two looks.
void compareRuns(const ThreadRuns& a, const ThreadRuns& b, double seconds, double& wakeups, double& busiest, int& woken)
{
    unsigned long long runs = 0, top = 0;
    woken = 0;
    for (const auto& [tid, v] : b.runs) {
        const auto it = a.runs.find(tid);
        const unsigned long long r0 = it == a.runs.end() ? 0 : it->second.first;
        const unsigned long long n0 = it == a.runs.end() ? 0 : it->second.second;
        runs += v.first - r0;
        top = std::max(top, v.second - n0);
        if (v.first > r0)
            ++woken;
    }
    wakeups = double(runs) / seconds;
    busiest = double(top) / 1e7 / seconds;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int connectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to and including the first LF; false on time-out or close.
bool readReply(int fd, const char* want)
{
    char buf[256];
    size_t got = 0;
    while (got < sizeof buf - 1) {
        const ssize_t n = recv(fd, buf + got, 1, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
        if (buf[got - 1] == '\n')
            break;
    }
    buf[got] = 0;
    return strstr(buf, want) != nullptr;
}

bool waitForPort(int port, int seconds)
{
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The service's PingInterval, which the floor keeps too. QAV_BENCH_NOPING=1: an hour, to see
// what the sleeping sessions cost without the PING every interactive session is sent every
// 5 seconds.
int pingIntervalMs()
{
    return getenv("QAV_BENCH_NOPING") ? 3600000 : qav::HubrixSettings {}.pingInterval;
}

// ---------------------------------------------------------------------------------------
// The service process.

[[noreturn]] void runService(int users, int portPipe, int controlPipe)
{
    using namespace qav;
    auto* ctx = new ServiceContext;
    ctx->settings.noResponseTimeout = 3600; // idle clients stay for the whole run
    ctx->settings.pingInterval = pingIntervalMs();
    ctx->settings.logDetailLevel = 0;
    ctx->lang = loadLanguage("ENG", false);
    auto* db = new testing::MemoryServiceDb;
    for (int i = 0; i < users; ++i)
        db->addUser(i + 1, QStringLiteral("B%1").arg(i), QStringLiteral("pw"), UtEmployee);
    auto* log = new FileLog;
    auto* stats = new Statistics;
    auto* safe = new SafeMsg;
    ctx->log = log;
    ctx->stats = stats;
    ctx->db = db;
    ctx->safeMsg = safe;
    auto* cache = new GroupsUsersCache(*db, *log);
    ctx->cache = cache;
    auto* table = new UserLog(*ctx);
    ctx->users = table;
    ctx->serviceReady = true;
    auto* server = new SessionServer(*ctx);
    server->setStackSize(kSessionStack);
    if (!server->listen(QStringLiteral("127.0.0.1"), 0)) {
        fprintf(stderr, "service: listen failed: %s\n", qPrintable(server->errorString()));
        _exit(2);
    }
    // Before the port is handed over, so that the line comes before the steering process's.
    printf("pinger calls: %s\n", server->pingerBatched() ? "batched (io_uring)" : "one system call each");
    fflush(stdout);
    const int port = server->port();
    write(portPipe, &port, sizeof port);
    char c;
    while (read(controlPipe, &c, 1) > 0) {
    } // until the steering process closes the pipe or dies
    _exit(0);
}

// ---------------------------------------------------------------------------------------
// A client process: on each request grows its set of idle, logged-in connections. Between
// requests it does what an idle agent's program does: every PING is answered with PONG
// (QAV_BENCH_SILENT=1: nothing is read or answered, a client that never answers).

// Answers the PINGs waiting on the readable connections; false when the peer has closed.
bool answerPings(int fd)
{
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0)
        return false;
    for (ssize_t i = 0; i + 3 < n; ++i)
        if (memcmp(buf + i, "PING", 4) == 0)
            send(fd, "PONG\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
}

enum class Peer { Hubrix, Redis, Floor };

[[noreturn]] void runHolder(Peer peer, int port, int requests, int replies)
{
    std::vector<int> fds;
    const bool hubrix = peer != Peer::Redis; // the floor takes the same login line
    const bool answer = hubrix && !getenv("QAV_BENCH_SILENT");
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = requests;
    epoll_ctl(ep, EPOLL_CTL_ADD, requests, &ev);
    std::vector<epoll_event> ready(1024);
    for (;;) {
        int wanted = 0;
        bool request = false;
        const int k = epoll_wait(ep, ready.data(), int(ready.size()), -1);
        for (int i = 0; i < k; ++i) {
            if (ready[i].data.fd == requests)
                request = true;
            else if (!answerPings(ready[i].data.fd))
                epoll_ctl(ep, EPOLL_CTL_DEL, ready[i].data.fd, nullptr);
        }
        if (!request)
            continue;
        if (read(requests, &wanted, sizeof wanted) != sizeof wanted)
            break;
        const auto start = Clock::now();
        int failed = 0;
        while (int(fds.size()) < wanted && failed < 50) {
            // A batch: connect and send, then read the answers.
            std::vector<int> batch;
            const int n = std::min<int>(250, wanted - int(fds.size()));
            for (int i = 0; i < n; ++i) {
                const int fd = connectLoopback(port);
                if (fd < 0) {
                    ++failed;
                    continue;
                }
                std::string line = hubrix ? "HELLO B" + std::to_string(fds.size() + batch.size()) + " pw 1\r\n"
                                          : std::string("PING\r\n");
                if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
                    close(fd);
                    ++failed;
                    continue;
                }
                batch.push_back(fd);
            }
            for (int fd : batch) {
                if (readReply(fd, hubrix ? "OK" : "+PONG")) {
                    fds.push_back(fd);
                    if (answer) {
                        epoll_event e {};
                        e.events = EPOLLIN;
                        e.data.fd = fd;
                        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
                    }
                } else {
                    close(fd);
                    ++failed;
                }
            }
            if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() > 120)
                break;
        }
        const int result[2] = {int(fds.size()),
                               int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())};
        write(replies, result, sizeof result);
    }
    _exit(0);
}

// A child that writes its port to a pipe and serves until its controlling pipe closes.
struct Child {
    pid_t pid = -1;
    int port = 0; // 0: it did not start
    int control = -1;
};

template <typename Run>
Child startChild(Run run)
{
    Child c;
    int portPipe[2], control[2];
    if (pipe(portPipe) != 0 || pipe(control) != 0)
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        close(portPipe[0]);
        close(control[1]);
        run(portPipe[1], control[0]);
        _exit(0);
    }
    close(portPipe[1]);
    close(control[0]);
    c.control = control[1];
    if (read(portPipe[0], &c.port, sizeof c.port) != sizeof c.port)
        c.port = 0;
    close(portPipe[0]);
    return c;
}

struct Holder {
    pid_t pid = -1;
    int requests = -1;
    int replies = -1;
};

Holder startHolder(Peer peer, int port)
{
    int req[2], rep[2];
    if (pipe(req) != 0 || pipe(rep) != 0) {
        perror("pipe");
        exit(1);
    }
    Holder h;
    h.pid = fork();
    if (h.pid == 0) {
        close(req[1]);
        close(rep[0]);
        raiseFileLimit();
        runHolder(peer, port, req[0], rep[1]);
    }
    close(req[0]);
    close(rep[1]);
    h.requests = req[1];
    h.replies = rep[0];
    return h;
}

bool grow(Holder& h, int n, int& have, int& ms)
{
    if (write(h.requests, &n, sizeof n) != sizeof n)
        return false;
    int result[2] = {0, 0};
    if (read(h.replies, result, sizeof result) != sizeof result)
        return false;
    have = result[0];
    ms = result[1];
    return true;
}

} // namespace

// Password checks per second on one core: the old letter scramble, and the salted key at the
// default cost that every login now pays (the start-of-shift login storm).
void printPasswordCheckRates()
{
    using clock = std::chrono::steady_clock;
    const auto rate = [](int n, const auto& check) {
        const auto t0 = clock::now();
        for (int i = 0; i < n; ++i)
            check();
        const double s = std::chrono::duration<double>(clock::now() - t0).count();
        return s > 0 ? n / s : 0.0;
    };
    const QString scramble = qav::scramblePassword(QStringLiteral("pw"));
    const QString key = qav::hashPassword(QStringLiteral("pw"), qav::kPasswordIterationsDefault);
    volatile bool sink = false;
    const double before = rate(200000, [&] { sink = qav::scramblePassword(QStringLiteral("pw")) == scramble; });
    const double after = rate(20, [&] { sink = qav::checkPassword(key, QStringLiteral("pw"), qav::kPasswordIterationsDefault).ok; });
    (void)sink;
    printf("password checks per second and core: scramble (before) %.0f, PBKDF2-SHA256 at %d iterations (after) %.1f\n",
           before, qav::kPasswordIterationsDefault, after);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    printPasswordCheckRates();
    const int maxSessions = argc > 1 ? std::max(1, std::min(atoi(argv[1]), 10000)) : 10000;
    std::vector<int> steps;
    if (argc > 2) {
        for (int n = std::max(1, atoi(argv[2])); n <= maxSessions; n += std::max(1, atoi(argv[2])))
            steps.push_back(n);
    } else {
        for (int n : {1000, 5000, 10000})
            if (n <= maxSessions)
                steps.push_back(n);
        if (steps.empty() || steps.back() != maxSessions)
            steps.push_back(maxSessions);
    }
    // QAV_BENCH_SECONDS: the CPU window (10 s: two PingIntervals; at least 1).
    const int measureSeconds = getenv("QAV_BENCH_SECONDS") ? std::max(1, atoi(getenv("QAV_BENCH_SECONDS"))) : 10;
    signal(SIGPIPE, SIG_IGN);
    raiseFileLimit(2L * maxSessions + 1000);
    if (fileLimit() < maxSessions + 100) {
        fprintf(stderr, "open-file limit %ld is below %d connections\n", fileLimit(), maxSessions);
        return 1;
    }

    // The service.
    const Child hubrix = startChild([&](int portPipe, int control) { runService(maxSessions, portPipe, control); });
    const pid_t service = hubrix.pid;
    const int hubrixPort = hubrix.port;
    if (!hubrixPort) {
        fprintf(stderr, "service did not start\n");
        return 1;
    }
    fprintf(stderr, "service pid %d\n", int(service));

    // Redis with the same limits, persistence off.
    const int redisPort = freePort();
    const pid_t redis = fork();
    if (redis == 0) {
        const std::string port = std::to_string(redisPort);
        const std::string clients = std::to_string(maxSessions + 100);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
               "--appendonly", "no", "--maxclients", clients.c_str(), "--protected-mode", "yes", (char*)nullptr);
        _exit(127);
    }
    const bool haveRedis = waitForPort(redisPort, 10);
    if (!haveRedis)
        fprintf(stderr, "redis-server did not start; only the service is measured\n");

    // The floor: the service's PING rule on as many connections, and nothing else.
    const Child floorChild = startChild([&](int portPipe, int control) {
        close(hubrix.control);
        bench::runFloor(pingIntervalMs(), portPipe, control);
    });
    const pid_t floor = floorChild.pid;
    const int floorPort = floorChild.port;
    const bool haveFloor = floorPort != 0;
    if (haveFloor)
        fprintf(stderr, "floor pid %d\n", int(floor));
    else
        fprintf(stderr, "the floor did not start; it is not measured\n");

    Holder hubrixClients = startHolder(Peer::Hubrix, hubrixPort);
    Holder redisClients, floorClients;
    if (haveRedis)
        redisClients = startHolder(Peer::Redis, redisPort);
    if (haveFloor)
        floorClients = startHolder(Peer::Floor, floorPort);

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long baseHubrix = statusField(service, "VmRSS:");
    const long baseRedis = haveRedis ? statusField(redis, "VmRSS:") : 0;
    printf("idle sessions: hubrix (thread per connection, %d KiB stacks) vs redis-server and the floor, loopback\n",
           kSessionStack / 1024);
    printf("floor: a bare loop holding as many connections, a PING to each every %d ms and its PONG read, "
           "calls %s; what any service keeping the PING rule costs here\n",
           pingIntervalMs(), bench::floorCalls());
    printf("baseline RSS: hubrix %ld KiB, redis %ld KiB\n", baseHubrix, baseRedis);
    printf("clients: %s\n", getenv("QAV_BENCH_SILENT") ? "silent (never answer PING)" : "answer every PING with PONG, as an agent's program does");
    printf("goal: 10,000 idle sessions at <= 2 %% of one core (cpu %% is of one core), memory per session as before (15.4 KiB)\n");
    printf("%8s | %9s %10s %9s %8s %7s %8s | %9s %10s %9s %7s | %7s %7s\n", "sessions", "hubrix", "RSS MiB", "KiB/sess",
           "threads", "cpu %", "login s", "redis", "RSS MiB", "KiB/conn", "cpu %", "floor", "cpu %");

    for (int n : steps) {
        int haveH = 0, msH = 0, haveR = 0, msR = 0, haveF = 0, msF = 0;
        if (!grow(hubrixClients, n, haveH, msH))
            break;
        if (haveRedis)
            grow(redisClients, n, haveR, msR);
        if (haveFloor)
            grow(floorClients, n, haveF, msF);
        // Let all settle, then measure CPU over whole PingIntervals, so that every session's
        // PING falls into the window the same number of times.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const CpuTimes h0 = cpuTimes(service), r0 = haveRedis ? cpuTimes(redis) : CpuTimes {},
                       f0 = haveFloor ? cpuTimes(floor) : CpuTimes {};
        const ThreadRuns t0 = threadRuns(service);
        std::this_thread::sleep_for(std::chrono::seconds(measureSeconds));
        const CpuTimes h1 = cpuTimes(service), r1 = haveRedis ? cpuTimes(redis) : CpuTimes {},
                       f1 = haveFloor ? cpuTimes(floor) : CpuTimes {};
        const ThreadRuns t1 = threadRuns(service);
        double wakeups = 0, busiest = 0;
        int woken = 0;
        compareRuns(t0, t1, measureSeconds, wakeups, busiest, woken);
        const long rssH = statusField(service, "VmRSS:");
        const long rssR = haveRedis ? statusField(redis, "VmRSS:") : 0;
        const auto pct = [&](double a, double b) { return (b - a) * 100.0 / measureSeconds; };
        printf("%8d | %9d %10.1f %9.1f %8ld %7.1f %8.2f | %9d %10.1f %9.2f %7.1f | %7d %7.1f\n", n, haveH, rssH / 1024.0,
               haveH ? double(rssH - baseHubrix) / haveH : 0.0, statusField(service, "Threads:"), pct(h0.total(), h1.total()),
               msH / 1000.0, haveR, rssR / 1024.0, haveR ? double(rssR - baseRedis) / haveR : 0.0,
               pct(r0.total(), r1.total()), haveF, pct(f0.total(), f1.total()));
        printf("         | hubrix: user %.1f %%, system %.1f %%; %.0f wake-ups/s in %d threads; busiest thread %.1f %%\n",
               pct(h0.user, h1.user), pct(h0.system, h1.system), wakeups, woken, busiest);
        if (haveFloor)
            printf("         | floor: user %.1f %%, system %.1f %%; hubrix above the floor %.1f %% of one core\n",
                   pct(f0.user, f1.user), pct(f0.system, f1.system), pct(h0.total(), h1.total()) - pct(f0.total(), f1.total()));
        fflush(stdout);
        if (haveH < n) {
            printf("hubrix held only %d of %d sessions; stopping\n", haveH, n);
            break;
        }
    }

    // Everything down: the holders' connections close with them.
    for (const Holder& h : {hubrixClients, redisClients, floorClients})
        if (h.pid > 0)
            kill(h.pid, SIGKILL);
    close(hubrix.control);
    close(floorChild.control);
    kill(service, SIGKILL);
    kill(redis, SIGTERM);
    if (floor > 0)
        kill(floor, SIGKILL);
    for (pid_t p : {hubrixClients.pid, redisClients.pid, floorClients.pid, service, redis, floor})
        if (p > 0)
            waitpid(p, nullptr, 0);
    return 0;
}
