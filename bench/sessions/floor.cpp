#include "bench/sessions/floor.h"

#ifdef QAV_HAVE_LIBURING
#include <liburing.h>
#endif
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGather = std::chrono::milliseconds(25);
constexpr int kChunk = 64; // the service's read for a sleeping session
const char kPing[] = "PING\r\n";
constexpr int kPingLength = 6;

struct Call {
    int fd = -1;
    bool write = false;
    long result = 0; // bytes, or -errno
    char bytes[kChunk];
};

#ifdef QAV_HAVE_LIBURING
struct Ring {
    io_uring ring {};
    bool up = false;
    ~Ring()
    {
        if (up)
            io_uring_queue_exit(&ring);
    }
    static std::unique_ptr<Ring> open()
    {
        auto r = std::make_unique<Ring>();
        if (io_uring_queue_init(256, &r->ring, 0) != 0)
            return nullptr;
        r->up = true;
        io_uring_probe* probe = io_uring_get_probe_ring(&r->ring);
        const bool both = probe && io_uring_opcode_supported(probe, IORING_OP_SEND)
                          && io_uring_opcode_supported(probe, IORING_OP_RECV);
        if (probe)
            io_uring_free_probe(probe);
        return both ? std::move(r) : nullptr;
    }
};
#else
struct Ring {
    static std::unique_ptr<Ring> open() { return nullptr; }
};
#endif

std::unique_ptr<Ring> openRing()
{
    const char* plain = getenv("QAV_PINGER_PLAIN");
    if (plain && *plain && strcmp(plain, "0") != 0)
        return nullptr;
    return Ring::open();
}

void makePlain(Call& c)
{
    const ssize_t n = c.write ? ::send(c.fd, kPing, kPingLength, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::recv(c.fd, c.bytes, sizeof c.bytes, MSG_DONTWAIT);
    c.result = n < 0 ? -errno : long(n);
}

// All calls non-blocking: one submission per 256 calls, completions reaped without a call.
void make(std::unique_ptr<Ring>& ring, std::vector<Call>& calls)
{
    size_t from = 0;
#ifdef QAV_HAVE_LIBURING
    while (ring && from < calls.size()) {
        const size_t count = std::min<size_t>(calls.size() - from, 256);
        for (size_t i = from; i < from + count; ++i) {
            Call& c = calls[i];
            io_uring_sqe* sqe = io_uring_get_sqe(&ring->ring);
            if (c.write)
                io_uring_prep_send(sqe, c.fd, kPing, kPingLength, MSG_DONTWAIT | MSG_NOSIGNAL);
            else
                io_uring_prep_recv(sqe, c.fd, c.bytes, sizeof c.bytes, MSG_DONTWAIT);
            io_uring_sqe_set_data64(sqe, i);
        }
        if (io_uring_submit_and_wait(&ring->ring, unsigned(count)) != int(count)) {
            ring.reset(); // a bench: the rest goes plain, a lost call shows as a missing PONG
            break;
        }
        for (size_t done = 0; done < count; ++done) {
            io_uring_cqe* cqe = nullptr;
            if (io_uring_wait_cqe(&ring->ring, &cqe) != 0)
                break;
            calls[size_t(io_uring_cqe_get_data64(cqe))].result = cqe->res;
            io_uring_cqe_seen(&ring->ring, cqe);
        }
        from += count;
    }
#endif
    for (size_t i = from; i < calls.size(); ++i)
        makePlain(calls[i]);
}

int leadingPongs(const char* p, int n)
{
    int k = 0;
    for (;;) {
        if (n - k >= 6 && memcmp(p + k, "PONG\r\n", 6) == 0)
            k += 6;
        else if (n - k >= 5 && memcmp(p + k, "PONG\n", 5) == 0)
            k += 5;
        else
            return k;
    }
}

} // namespace

bool floorBatched()
{
    return openRing() != nullptr;
}

void runFloor(int pingIntervalMs, int portPipe, int controlPipe)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1024) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        _exit(2);
    const int port = ntohs(a.sin_port);
    if (write(portPipe, &port, sizeof port) != sizeof port)
        _exit(2);

    std::unique_ptr<Ring> ring = openRing();
    const auto interval = std::chrono::milliseconds(pingIntervalMs);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    ev.data.fd = controlPipe;
    epoll_ctl(ep, EPOLL_CTL_ADD, controlPipe, &ev);

    struct Due {
        Clock::time_point at;
        int fd;
    };
    // Every deadline is the PING's time plus the same interval: first in, first due.
    std::deque<Due> due;
    std::vector<char> loggedIn;
    std::vector<epoll_event> events(256);
    std::vector<Call> calls;
    Clock::time_point lastRound {};
    for (;;) {
        int timeout = -1;
        if (!due.empty()) {
            const Clock::time_point at = std::max(due.front().at, lastRound + kGather);
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
            timeout = int(std::clamp<long long>(ms, 0, INT_MAX));
        }
        const int n = epoll_wait(ep, events.data(), int(events.size()), timeout);
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == controlPipe) {
                char c;
                if (read(controlPipe, &c, 1) <= 0)
                    _exit(0);
            } else if (fd == listener) {
                for (int k = 0; k < 256; ++k) {
                    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    if (size_t(c) >= loggedIn.size())
                        loggedIn.resize(size_t(c) + 1024, 0);
                    loggedIn[size_t(c)] = 0;
                    epoll_event e {};
                    e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
                    e.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                }
            } else {
                calls.emplace_back();
                calls.back().fd = fd;
            }
        }
        make(ring, calls);
        for (Call& c : calls) {
            long got = c.result;
            const char* bytes = c.bytes;
            for (int round = 0; round < 8 && got > 0; ++round) {
                const int k = leadingPongs(bytes, int(got));
                if (k < got && !loggedIn[size_t(c.fd)] && memchr(bytes + k, '\n', size_t(got - k))) {
                    // The login line: answered, and the first PING is an interval after it.
                    loggedIn[size_t(c.fd)] = 1;
                    ::send(c.fd, "OK\r\n", 4, MSG_DONTWAIT | MSG_NOSIGNAL);
                    due.push_back({now + interval, c.fd});
                }
                if (got < kChunk)
                    break;
                const ssize_t r = ::recv(c.fd, c.bytes, sizeof c.bytes, MSG_DONTWAIT);
                got = r < 0 ? -errno : long(r);
            }
            if (got == 0 || (got < 0 && got != -EAGAIN && got != -EWOULDBLOCK)) {
                loggedIn[size_t(c.fd)] = 0;
                close(c.fd); // its queued deadline finds it gone
            }
        }
        calls.clear();
        if (now < lastRound + kGather)
            continue;
        while (!due.empty() && due.front().at <= now) {
            const int fd = due.front().fd;
            due.pop_front();
            if (!loggedIn[size_t(fd)])
                continue;
            calls.emplace_back();
            calls.back().fd = fd;
            calls.back().write = true;
            due.push_back({now + interval, fd});
        }
        if (!calls.empty())
            lastRound = now;
        make(ring, calls);
        calls.clear();
    }
}

} // namespace bench
