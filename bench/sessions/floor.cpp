/*
 * Runs a minimal single-threaded server that shows the least work needed to keep many idle
 * connections alive. It accepts on loopback, answers a connection's first line that is not a PONG
 * with OK, and from then on sends it a PING per interval and swallows the PONGs. One loop waits
 * with epoll and makes its reads and writes in batches or one by one; the other leaves everything
 * to io_uring. Both keep a queue of deadlines and a login flag per descriptor, and drop a deadline
 * whose descriptor is not logged in. The port goes out through one pipe, and the end of the other
 * stops the process.
 */
#include "bench/sessions/floor.h"

#include "service/pinger.h"

#ifdef QAV_HAVE_LIBURING
#include <liburing.h>
#endif
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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
// The least time between two rounds of PINGs, so that deadlines close together share one wake-up.
// After a round at 1000 ms, deadlines at 1003 and 1020 are both served at 1025.
constexpr auto kGather = std::chrono::milliseconds(25);
constexpr int kChunk = 64; // the service's read for a sleeping session
const char kPing[] = "PING\r\n";
// Without the terminating zero, which sizeof would count and which must not go on the wire.
constexpr int kPingLength = 6;

// One non-blocking read or PING. Each read has its own buffer, so a whole batch can be in flight
// and be looked at afterwards. The kernel gets pointers into these objects, so their vector must
// not grow while make runs.
struct Call {
    int fd = -1;
    bool write = false;
    long result = 0; // bytes, or -errno
    char bytes[kChunk];
};

#ifdef QAV_HAVE_LIBURING
// Owns an io_uring. The flag is set only after a successful set-up, so the destructor does not
// tear down a ring that was never initialised.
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
        // The 256 entries are the batch size that make relies on.
        if (!qav::openSocketRing(&r->ring, 256))
            return nullptr;
        r->up = true;
        return r;
    }
};
#else
// Without liburing no ring ever opens, and the callers take the plain path through the same null
// check.
struct Ring {
    static std::unique_ptr<Ring> open() { return nullptr; }
};
#endif

// Null means plain system calls. Any value of QAV_PINGER_PLAIN other than an empty one or "0" asks
// for them; otherwise it depends on whether a ring can be opened.
std::unique_ptr<Ring> openRing()
{
    const char* plain = getenv("QAV_PINGER_PLAIN");
    if (plain && *plain && strcmp(plain, "0") != 0)
        return nullptr;
    return Ring::open();
}

void makePlain(Call& c)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = c.write ? ::send(c.fd, kPing, kPingLength, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::recv(c.fd, c.bytes, sizeof c.bytes, MSG_DONTWAIT);
    // The negative errno is the form in which io_uring reports failures, so runFloor reads both
    // kinds of result alike.
    c.result = n < 0 ? -errno : long(n);
}

// All calls non-blocking: one submission per 256 calls, completions reaped without a call.
void make(std::unique_ptr<Ring>& ring, std::vector<Call>& calls)
{
    // The first call not made yet. The ring moves it on batch by batch, 600 calls going as 256,
    // 256 and 88; without a ring it stays 0 and the plain loop makes them all.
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
            // Completions may arrive in another order than the calls, so each carries its index
            // back.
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

// Returns the bytes, not the number, of the complete PONG lines at the front, with either line
// ending. "PONG\r\nPONG\nHE" gives 11; a PONG cut off before its line end is not counted.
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

// Port 0 lets the kernel choose a free port, which getsockname then reads back. It is written as a
// raw int in host byte order, and only after listen, so whoever reads it can connect at once. A
// failure ends the process with status 2.
int listenLoopback(int portPipe)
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
    return listener;
}

#ifdef QAV_HAVE_LIBURING
// The other way to read: a multishot receive armed once on every connection, its bytes put
// by the kernel into buffers of one provided ring, and the loop waiting on the ring alone (no
// epoll, no read call per PONG); the PINGs go in the same submission as the wait, their
// completions skipped. The service cannot read this way without a cancellation each time a
// session takes its socket back; the floor shows what it would save.
constexpr unsigned kBuffers = 4096; // of kChunk bytes each
// High bits that no descriptor reaches, so a tag without them is the descriptor of a receive.
constexpr uint64_t kAccept = 1ull << 62, kControl = 1ull << 61, kSend = 1ull << 60;

// Does not return: status 3 means the ring or its buffers could not be set up, 0 that the control
// pipe ended.
[[noreturn]] void runMultishot(int pingIntervalMs, int listener, int controlPipe)
{
    io_uring ring {};
    io_uring_params params {};
    // One armed receive yields many completions, so the completion queue is made far larger than
    // the default of twice the 256 submissions.
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = 16384;
    if (io_uring_queue_init_params(256, &ring, &params) != 0)
        _exit(3);
    std::vector<char> store(size_t(kBuffers) * kChunk);
    void* mapped = nullptr;
    // The kernel requires the buffer ring itself to start on a page boundary; the buffers in store
    // need no such alignment.
    if (posix_memalign(&mapped, 4096, kBuffers * sizeof(io_uring_buf)) != 0)
        _exit(3);
    auto* buffers = static_cast<io_uring_buf_ring*>(mapped);
    io_uring_buf_ring_init(buffers);
    io_uring_buf_reg reg {};
    reg.ring_addr = reinterpret_cast<uint64_t>(buffers);
    reg.ring_entries = kBuffers;
    reg.bgid = 0;
    if (io_uring_register_buf_ring(&ring, &reg, 0) != 0)
        _exit(3);
    const int mask = io_uring_buf_ring_mask(kBuffers);
    for (unsigned i = 0; i < kBuffers; ++i)
        io_uring_buf_ring_add(buffers, store.data() + size_t(i) * kChunk, kChunk, uint16_t(i), mask, int(i));
    // Added buffers become visible to the kernel only with this advance.
    io_uring_buf_ring_advance(buffers, int(kBuffers));

    // Never gives null: when the submission queue is full, what is queued is submitted to make
    // room.
    const auto sqe = [&] {
        io_uring_sqe* e = io_uring_get_sqe(&ring);
        while (!e) {
            io_uring_submit(&ring);
            e = io_uring_get_sqe(&ring);
        }
        return e;
    };
    const auto armRecv = [&](int fd) {
        io_uring_sqe* e = sqe();
        // No address and no length: the kernel takes a buffer from group 0 for each arrival and
        // names it in the completion.
        io_uring_prep_recv_multishot(e, fd, nullptr, 0, 0);
        e->flags |= IOSQE_BUFFER_SELECT;
        e->buf_group = 0;
        io_uring_sqe_set_data64(e, uint64_t(fd));
    };
    const auto armAccept = [&] {
        io_uring_sqe* e = sqe();
        io_uring_prep_multishot_accept(e, listener, nullptr, nullptr, SOCK_CLOEXEC);
        io_uring_sqe_set_data64(e, kAccept);
    };
    armAccept();
    io_uring_sqe* e = sqe();
    io_uring_prep_poll_add(e, controlPipe, POLLIN);
    io_uring_sqe_set_data64(e, kControl);

    struct Due {
        Clock::time_point at;
        int fd;
    };
    const auto interval = std::chrono::milliseconds(pingIntervalMs);
    std::deque<Due> due;
    std::vector<char> loggedIn;
    Clock::time_point lastRound {};
    for (;;) {
        __kernel_timespec ts {};
        __kernel_timespec* wait = nullptr;
        if (!due.empty()) {
            // Waits for the earliest deadline, but not less than the gathering time after the last
            // round. A deadline already past gives zero, and with an empty queue the wait has no
            // limit.
            const Clock::time_point at = std::max(due.front().at, lastRound + kGather);
            const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(at - Clock::now()).count());
            ts.tv_sec = ns / 1000000000;
            ts.tv_nsec = ns % 1000000000;
            wait = &ts;
        }
        io_uring_cqe* cqe = nullptr;
        // Submits the re-armed receives and the PINGs of the last pass together with the wait. A
        // timeout simply leaves no completions for the loop below.
        io_uring_submit_and_wait_timeout(&ring, &cqe, 1, wait, nullptr);
        const Clock::time_point now = Clock::now();
        unsigned head;
        unsigned seen = 0;
        int returned = 0;
        io_uring_for_each_cqe(&ring, head, cqe)
        {
            ++seen;
            const uint64_t tag = io_uring_cqe_get_data64(cqe);
            if (tag == kControl) {
                char c;
                if (read(controlPipe, &c, 1) <= 0)
                    _exit(0);
                continue;
            }
            if (tag == kSend)
                continue; // a failed PING: the connection's close comes as its receive's end
            if (tag == kAccept) {
                const int c = cqe->res;
                if (c >= 0) {
                    if (size_t(c) >= loggedIn.size())
                        loggedIn.resize(size_t(c) + 1024, 0);
                    // Descriptors are reused, so a flag left by an earlier connection must not
                    // count as this one's login.
                    loggedIn[size_t(c)] = 0;
                    armRecv(c);
                }
                if (!(cqe->flags & IORING_CQE_F_MORE))
                    armAccept(); // the kernel ended it (an error, a full completion queue)
                continue;
            }
            const int fd = int(tag);
            if (cqe->res > 0 && (cqe->flags & IORING_CQE_F_BUFFER)) {
                const unsigned bid = cqe->flags >> IORING_CQE_BUFFER_SHIFT;
                char* bytes = store.data() + size_t(bid) * kChunk;
                const int k = leadingPongs(bytes, cqe->res);
                // The login counts once its line end arrives, even if the line came in pieces:
                // "HEL" does nothing, "LO\r\n" after it logs in. Later lines other than PONG are
                // ignored.
                if (k < cqe->res && !loggedIn[size_t(fd)] && memchr(bytes + k, '\n', size_t(cqe->res - k))) {
                    loggedIn[size_t(fd)] = 1;
                    ::send(fd, "OK\r\n", 4, MSG_DONTWAIT | MSG_NOSIGNAL);
                    due.push_back({now + interval, fd});
                }
                // The buffer goes back only after its bytes have been examined. The running offset
                // gives each returned buffer its own slot until the advance after the loop
                // publishes them together.
                io_uring_buf_ring_add(buffers, bytes, kChunk, uint16_t(bid), mask, returned++);
            }
            if (!(cqe->flags & IORING_CQE_F_MORE)) {
                // A receive that ran out of buffers, or stopped after delivering data, is armed
                // again. End of stream and other errors close the connection.
                if (cqe->res == -ENOBUFS || cqe->res > 0) {
                    armRecv(fd);
                } else if (fd < int(loggedIn.size())) {
                    loggedIn[size_t(fd)] = 0;
                    close(fd);
                }
            }
        }
        // Frees the completion slots, which must stay untouched until the loop has read them.
        io_uring_cq_advance(&ring, seen);
        io_uring_buf_ring_advance(buffers, returned);
        if (now < lastRound + kGather)
            continue;
        bool any = false;
        while (!due.empty() && due.front().at <= now) {
            const int fd = due.front().fd;
            due.pop_front();
            if (!loggedIn[size_t(fd)])
                continue;
            io_uring_sqe* s = sqe();
            io_uring_prep_send(s, fd, kPing, kPingLength, MSG_DONTWAIT | MSG_NOSIGNAL);
            s->flags |= IOSQE_CQE_SKIP_SUCCESS;
            io_uring_sqe_set_data64(s, kSend); // reported only when it fails
            // Counted from now and not from the old deadline, which keeps the queue sorted: a PING
            // due at 1000 and sent at 1025 is next due an interval after 1025. The interval must
            // be above zero, or this loop would find the new deadline due at once.
            due.push_back({now + interval, fd});
            any = true;
        }
        if (any)
            lastRound = now;
    }
}
#endif

bool multishotWanted()
{
    const char* way = getenv("QAV_BENCH_FLOOR");
    return way && strcmp(way, "multishot") == 0;
}

} // namespace

// Opens a ring just to see whether it works and drops it again; runFloor makes the same decision
// for itself.
bool floorBatched()
{
    return openRing() != nullptr;
}

// Checks in the same order as runFloor, so the text names the way that will really be taken under
// the same environment.
const char* floorCalls()
{
#ifdef QAV_HAVE_LIBURING
    if (multishotWanted())
        return "multishot receives into a provided-buffer ring, PINGs in the wait's submission (io_uring)";
#endif
    return floorBatched() ? "batched (io_uring), as the service's pinger" : "one system call each, as the service's pinger";
}

// Does not return; the process ends through _exit once the control pipe is closed at its other
// end.
void runFloor(int pingIntervalMs, int portPipe, int controlPipe)
{
    const int listener = listenLoopback(portPipe);
#ifdef QAV_HAVE_LIBURING
    if (multishotWanted())
        runMultishot(pingIntervalMs, listener, controlPipe);
#endif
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
            // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
            timeout = int(std::clamp<long long>(ms, 0, INT_MAX));
        }
        const int n = epoll_wait(ep, events.data(), int(events.size()), timeout);
        // One time for the whole pass, so deadlines queued in it are equal and the queue stays in
        // order.
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == controlPipe) {
                char c;
                if (read(controlPipe, &c, 1) <= 0)
                    _exit(0);
            } else if (fd == listener) {
                // The listener is level-triggered: connections beyond these 256 are reported again
                // by the next wait, and those already open get their turn in between.
                for (int k = 0; k < 256; ++k) {
                    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    if (size_t(c) >= loggedIn.size())
                        loggedIn.resize(size_t(c) + 1024, 0);
                    loggedIn[size_t(c)] = 0;
                    epoll_event e {};
                    // Edge-triggered: bytes left unread are not reported again by themselves,
                    // which is why the handler below reads on after a full chunk.
                    e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
                    e.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                }
            } else {
                // Only noted here; the reads of all ready connections are then made together.
                calls.emplace_back();
                calls.back().fd = fd;
            }
        }
        make(ring, calls);
        for (Call& c : calls) {
            long got = c.result;
            const char* bytes = c.bytes;
            // The first pass looks at the batch's read, later ones at single reads into the same
            // buffer. 150 waiting bytes come as 64, 64 and 22.
            for (int round = 0; round < 8 && got > 0; ++round) {
                const int k = leadingPongs(bytes, int(got));
                if (k < got && !loggedIn[size_t(c.fd)] && memchr(bytes + k, '\n', size_t(got - k))) {
                    // The login line: answered, and the first PING is an interval after it.
                    loggedIn[size_t(c.fd)] = 1;
                    ::send(c.fd, "OK\r\n", 4, MSG_DONTWAIT | MSG_NOSIGNAL);
                    due.push_back({now + interval, c.fd});
                }
                // A short read means the socket was drained, so another call that would only
                // return EAGAIN is saved.
                if (got < kChunk)
                    break;
                const ssize_t r = ::recv(c.fd, c.bytes, sizeof c.bytes, MSG_DONTWAIT);
                got = r < 0 ? -errno : long(r);
            }
            // EAGAIN only means there was nothing to read; zero is the peer's close. Closing the
            // descriptor also takes it out of the epoll set.
            if (got == 0 || (got < 0 && got != -EAGAIN && got != -EWOULDBLOCK)) {
                loggedIn[size_t(c.fd)] = 0;
                close(c.fd); // its queued deadline finds it gone
            }
        }
        // The same vector now collects the PINGs, so the finished reads must be gone first.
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
        // Only a round that sends something starts a new gathering time; passes that merely read
        // do not put off the next PING.
        if (!calls.empty())
            lastRound = now;
        // The results of the PINGs are not looked at: a broken connection shows up as an event on
        // its descriptor and is closed by the read.
        make(ring, calls);
        calls.clear();
    }
}

} // namespace bench
