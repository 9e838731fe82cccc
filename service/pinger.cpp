#include "service/pinger.h"

#include "core/net/linesocket.h"

#ifdef QAV_HAVE_LIBURING
#include <liburing.h>
#endif
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qav {

namespace {

// Due PINGs are gathered for this long, so that the thread wakes for them forty times a
// second at most however many sessions there are. Readable sockets are served at once: a
// command line of a sleeping session must not wait for the next round.
constexpr auto kGather = std::chrono::milliseconds(25);
const char kPing[] = "PING\r\n";
constexpr int kPingLength = 6;
constexpr uint32_t kWatch = EPOLLIN | EPOLLRDHUP | EPOLLET;

// A slot among thousands, untouched for a PingInterval, is out of every cache when it comes
// due: its lines are asked for ahead of its turn.
void prefetch(const PingSlot* slot)
{
    const char* p = reinterpret_cast<const char*>(slot);
    for (size_t at = 0; at < sizeof(PingSlot); at += 64)
        __builtin_prefetch(p + at, 1);
}

// The number of leading bytes that are whole lines reading "PONG" (CR LF or LF ended) and
// that a session taking lines of at most maxLen bytes reads as such; `lines` counts them.
int leadingPongs(const char* p, int n, int maxLen, int& lines)
{
    int k = 0;
    for (lines = 0;; ++lines) {
        if (maxLen >= 6 && n - k >= 6 && memcmp(p + k, "PONG\r\n", 6) == 0)
            k += 6;
        else if (maxLen >= 5 && n - k >= 5 && memcmp(p + k, "PONG\n", 5) == 0)
            k += 5;
        else
            return k;
    }
}

} // namespace

PingSlot::PingSlot(Pinger& pinger, int fd, WakeEvent& wake, const std::atomic<bool>& ending)
    : m_pinger(pinger), m_fd(fd), m_wake(wake), m_ending(ending)
{
    m_gate.lock();
}

void PingSlot::plan()
{
    m_next = m_sleep.pingDue;
    if (m_sleep.idleDue && (!m_next || *m_sleep.idleDue < *m_next))
        m_next = m_sleep.idleDue;
}

void PingSlot::rearm()
{
    // Edge-triggered, so that the pinger does not arm the socket again after each PONG it
    // reads. Arming it at the hand-over reports at once what came while the session was
    // awake: the pinger may have heard of it then and left it to the session.
    epoll_event ev {};
    ev.events = kWatch;
    ev.data.ptr = this;
    epoll_ctl(m_pinger.m_epoll, EPOLL_CTL_MOD, m_fd, &ev);
}

void PingSlot::sleeping(const Sleep& sleep)
{
    m_sleep = sleep;
    plan();
    const std::optional<Clock::time_point> next = m_next;
    // The gate opens before the socket is armed and the deadline queued: whatever the
    // pinger then finds, it finds the session asleep.
    m_gate.unlock();
    rearm();
    if (next)
        m_pinger.schedule(shared_from_this(), *next);
}

PingSlot::Woken PingSlot::woke()
{
    m_gate.lock();
    Woken w;
    w.pingedAt = m_pingedAt;
    w.heardAt = m_heardAt;
    w.rest.swap(m_rest);
    w.input.swap(m_input);
    m_pingedAt.reset();
    m_heardAt.reset();
    return w;
}

void PingSlot::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_next.reset();
    epoll_ctl(m_pinger.m_epoll, EPOLL_CTL_DEL, m_fd, nullptr);
    m_pinger.retire(shared_from_this());
    // Open for good: the pinger may still hold entries of this slot, and finds it closed.
    m_gate.unlock();
}

PingSlot::Due PingSlot::due(Clock::time_point now)
{
    if (m_pinging)
        return {}; // the PING under way queues the slot again or wakes the session
    if (!m_gate.try_lock())
        return {}; // awake: the session queues its deadline again when it sleeps
    std::unique_lock<std::mutex> gate(m_gate, std::adopt_lock);
    if (m_closed || m_ending.load() || !m_next)
        return {};
    if (*m_next > now)
        return {false, m_next}; // a PONG moved the deadline on since the entry was queued
    if (m_sleep.idleDue && now >= *m_sleep.idleDue) {
        // The idle rule is the session's: it wakes, finds the time run out and ends.
        m_next.reset();
        m_wake.signal();
        return {};
    }
    if (m_sleep.pingDue && now >= *m_sleep.pingDue) {
        gate.release(); // kept until the write's outcome is in
        m_pinging = true;
        return {true, std::nullopt};
    }
    plan();
    return {false, m_next};
}

std::optional<PingSlot::Clock::time_point> PingSlot::pinged(Clock::time_point now, long n)
{
    std::lock_guard<std::mutex> gate(m_gate, std::adopt_lock);
    m_pinging = false;
    if (n != kPingLength) {
        // The rest of the line, or the whole PING (a full buffer, an error), is the
        // session's: it writes it with its own write time-out, and meets the error itself.
        if (n > 0) {
            m_rest = QByteArray(kPing + n, kPingLength - int(n));
            m_pingedAt = now;
        }
        m_next.reset();
        m_wake.signal();
        return std::nullopt;
    }
    m_pinger.m_written.fetch_add(1, std::memory_order_relaxed);
    m_pingedAt = now;
    m_sleep.pingDue = now + m_sleep.pingInterval;
    plan();
    return m_next;
}

bool PingSlot::readable()
{
    if (!m_gate.try_lock())
        return false; // awake: the session reads the socket itself
    if (m_closed || m_ending.load()) {
        m_gate.unlock();
        return false;
    }
    return true;
}

void PingSlot::read(Clock::time_point now, long n, const char* bytes)
{
    std::lock_guard<std::mutex> gate(m_gate, std::adopt_lock);
    bool heard = false;
    bool wake = false;
    char more[Pinger::kReadChunk];
    // Bounded: a client that sends nothing but PONGs still gets its session woken now and then.
    for (int round = 0;; ++round) {
        if (n == -EAGAIN || n == -EWOULDBLOCK)
            break;
        if (n <= 0) {
            wake = true; // the peer's close or an error: the session meets it when it reads
            break;
        }
        int lines = 0;
        const int k = leadingPongs(bytes, int(n), m_sleep.maxLineLength, lines);
        if (k > 0) {
            heard = true;
            m_pinger.m_heard.fetch_add(quint64(lines), std::memory_order_relaxed);
        }
        if (k < n) {
            // A line for the session, or the start of one: it reads it first when it wakes.
            m_input.append(bytes + k, qsizetype(n - k));
            wake = true;
            break;
        }
        if (n < Pinger::kReadChunk)
            break;
        if (round == 7) {
            wake = true;
            break;
        }
        // A full chunk of PONGs: the rest is read at once, as the first part was.
        const ssize_t r = ::recv(m_fd, more, sizeof more, MSG_DONTWAIT);
        n = r < 0 ? -errno : long(r);
        bytes = more;
    }
    if (heard) {
        // What the session does with a line read: the line is a sign of life, and the next
        // PING is a PingInterval after it.
        m_heardAt = now;
        if (m_sleep.pingDue)
            m_sleep.pingDue = now + m_sleep.pingInterval;
        if (m_sleep.idleDue)
            m_sleep.idleDue = now + m_sleep.idleSpan;
        plan(); // later than before: the queued entry finds it and goes again
    }
    if (wake) {
        m_next.reset();
        m_wake.signal();
    }
}

// ---------------------------------------------------------------------------------------

void HandedBackStream::putBack(const QByteArray& bytes)
{
    m_held = m_held.mid(m_pos) + bytes;
    m_pos = 0;
}

int HandedBackStream::readByte(int timeoutMs)
{
    if (m_interrupted)
        return ByteClosed;
    if (m_pos < m_held.size())
        return static_cast<unsigned char>(m_held[m_pos++]);
    if (!m_held.isEmpty()) {
        m_held.clear();
        m_pos = 0;
    }
    return m_inner->readByte(timeoutMs);
}

int HandedBackStream::waiting()
{
    if (m_interrupted)
        return -1;
    return m_pos < m_held.size() ? 1 : m_inner->waiting();
}

void HandedBackStream::waitReadable(int timeoutMs, WakeEvent* wake)
{
    if (m_interrupted || m_pos < m_held.size())
        return;
    m_inner->waitReadable(timeoutMs, wake);
}

void HandedBackStream::interrupt()
{
    m_interrupted = true;
    m_inner->interrupt();
}

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------

#ifdef QAV_HAVE_LIBURING
bool openSocketRing(io_uring* ring, unsigned entries)
{
    if (io_uring_queue_init(entries, ring, 0) != 0)
        return false;
    io_uring_probe* probe = io_uring_get_probe_ring(ring);
    const bool both = probe && io_uring_opcode_supported(probe, IORING_OP_SEND)
                      && io_uring_opcode_supported(probe, IORING_OP_RECV);
    if (probe)
        io_uring_free_probe(probe);
    if (!both)
        io_uring_queue_exit(ring);
    return both;
}

struct Pinger::Ring {
    io_uring ring {};
    unsigned size = 0; // 0: not set up
    ~Ring()
    {
        if (size)
            io_uring_queue_exit(&ring);
    }

    // A ring for the pinger's writes and reads, or none where the system refuses it.
    static std::unique_ptr<Ring> open()
    {
        constexpr unsigned kSize = 256;
        auto r = std::make_unique<Ring>();
        if (!openSocketRing(&r->ring, kSize))
            return nullptr;
        r->size = kSize;
        return r;
    }
};
#else
struct Pinger::Ring {};
#endif

void Pinger::make(std::vector<Call>& calls)
{
    size_t from = 0;
#ifdef QAV_HAVE_LIBURING
    // Every call is non-blocking (MSG_DONTWAIT) and completes while it is submitted: a batch
    // is one system call however many sessions it serves.
    while (m_ring && from < calls.size()) {
        io_uring& ring = m_ring->ring;
        const size_t count = std::min<size_t>(calls.size() - from, m_ring->size);
        for (size_t i = from; i < from + count; ++i) {
            Call& c = calls[i];
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            if (c.write)
                io_uring_prep_send(sqe, c.slot->m_fd, kPing, kPingLength, MSG_DONTWAIT | MSG_NOSIGNAL);
            else
                io_uring_prep_recv(sqe, c.slot->m_fd, c.bytes, sizeof c.bytes, MSG_DONTWAIT);
            io_uring_sqe_set_data64(sqe, i);
        }
        size_t submitted = 0;
        for (;;) {
            const int r = io_uring_submit(&ring);
            if (r == -EINTR)
                continue;
            if (r > 0 && (submitted += size_t(r)) < count)
                continue;
            break;
        }
        size_t done = 0;
        while (done < submitted) {
            io_uring_cqe* cqe = nullptr;
            const int w = io_uring_wait_cqe(&ring, &cqe);
            if (w == -EINTR)
                continue;
            if (w < 0)
                break;
            const size_t i = size_t(io_uring_cqe_get_data64(cqe));
            if (i < calls.size()) {
                calls[i].result = cqe->res;
                calls[i].made = true;
            }
            io_uring_cqe_seen(&ring, cqe);
            ++done;
        }
        if (submitted == count && done == count) {
            from += count;
            continue;
        }
        // The ring no longer works: from here on the calls are plain ones. A call submitted
        // but not reported counts as failed, so that its session is woken and sees to it.
        m_ring.reset();
        for (size_t i = from; i < from + submitted; ++i)
            if (!calls[i].made) {
                calls[i].result = -EIO;
                calls[i].made = true;
            }
        from += submitted;
    }
#endif
    for (size_t i = from; i < calls.size(); ++i) {
        Call& c = calls[i];
        const ssize_t n = c.write ? ::send(c.slot->m_fd, kPing, kPingLength, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::recv(c.slot->m_fd, c.bytes, sizeof c.bytes, MSG_DONTWAIT);
        c.result = n < 0 ? -errno : long(n);
        c.made = true;
    }
}

Pinger::Pinger()
{
#ifdef QAV_HAVE_LIBURING
    const char* plain = getenv("QAV_PINGER_PLAIN");
    if (!plain || !*plain || strcmp(plain, "0") == 0)
        m_ring = Ring::open();
#endif
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_nudge = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (m_epoll < 0 || m_nudge < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_nudge, &ev) != 0) {
        if (m_epoll >= 0)
            ::close(m_epoll);
        if (m_nudge >= 0)
            ::close(m_nudge);
        m_epoll = m_nudge = -1;
    }
}

Pinger::~Pinger()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    nudge();
    if (m_thread.joinable())
        m_thread.join();
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_nudge >= 0)
        ::close(m_nudge);
}

void Pinger::nudge()
{
    if (m_nudge < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_nudge, &one, sizeof one);
}

std::shared_ptr<PingSlot> Pinger::open(int fd, WakeEvent& wake, const std::atomic<bool>& ending)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_epoll < 0 || m_stop)
        return nullptr;
    auto slot = std::make_shared<PingSlot>(*this, fd, wake, ending);
    epoll_event ev {};
    ev.events = kWatch;
    ev.data.ptr = slot.get();
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        return nullptr;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    return slot;
}

void Pinger::retire(std::shared_ptr<PingSlot> slot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_retiring.push_back(std::move(slot));
}

void Pinger::DueQueue::push(Entry e)
{
    if (m_inOrder.empty() || e.due >= m_inOrder.back().due)
        m_inOrder.push_back(std::move(e));
    else
        m_heap.push(std::move(e));
}

const Pinger::Entry& Pinger::DueQueue::first() const
{
    if (m_heap.empty())
        return m_inOrder.front();
    if (m_inOrder.empty() || m_heap.top().due < m_inOrder.front().due)
        return m_heap.top();
    return m_inOrder.front();
}

Pinger::Entry Pinger::DueQueue::pop()
{
    // Moved out, not copied: a copy would touch the count of every slot due.
    if (!m_heap.empty() && (m_inOrder.empty() || m_heap.top().due < m_inOrder.front().due)) {
        Entry e = std::move(const_cast<Entry&>(m_heap.top()));
        m_heap.pop();
        return e;
    }
    Entry e = std::move(m_inOrder.front());
    m_inOrder.pop_front();
    return e;
}

bool Pinger::queue(std::shared_ptr<PingSlot>& slot, Clock::time_point due)
{
    // An entry is a lower bound of the slot's deadline: when it comes due the slot acts or
    // goes again at its deadline. So a slot needs no second entry for a later time: a
    // session that wakes and sleeps again, or a PONG, adds nothing to the queue.
    const Clock::rep at = due.time_since_epoch().count();
    if (slot->m_queued != 0 && slot->m_queued <= at)
        return false;
    slot->m_queued = at;
    const bool first = m_queue.empty() || due < m_queue.earliest();
    m_queue.push(Entry{due, std::move(slot)});
    return first;
}

void Pinger::schedule(std::shared_ptr<PingSlot> slot, Clock::time_point due)
{
    bool first;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        first = queue(slot, due);
    }
    if (first)
        nudge();
}

void Pinger::run()
{
    std::vector<epoll_event> events(256);
    std::vector<PingSlot*> ready;
    std::vector<std::shared_ptr<PingSlot>> gone;
    std::vector<Entry> due;
    std::vector<Entry> again;
    std::vector<Call> calls;
    std::vector<std::shared_ptr<PingSlot>> writing; // the slots of the PINGs in `calls`
    Clock::time_point lastRound {};
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop)
                return;
            // A closed slot may still be named by the events of the wait that was under way
            // when it left the watch, and so lives on until the round after the next one.
            gone.swap(m_retired);
            m_retired.swap(m_retiring);
            if (!m_queue.empty()) {
                const Clock::time_point at = std::max(m_queue.earliest(), lastRound + kGather);
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
                timeout = int(std::clamp<long long>(ms, 0, INT_MAX));
            }
        }
        const int n = epoll_wait(m_epoll, events.data(), int(events.size()), timeout);
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (int i = 0; i < n; ++i) {
                if (auto* slot = static_cast<PingSlot*>(events[size_t(i)].data.ptr)) {
                    ready.push_back(slot);
                } else {
                    quint64 count;
                    [[maybe_unused]] const ssize_t r = ::read(m_nudge, &count, sizeof count);
                }
            }
            if (now >= lastRound + kGather) {
                while (!m_queue.empty() && m_queue.earliest() <= now) {
                    due.push_back(m_queue.pop());
                    // Each slot's lines are fetched together, not one miss after another.
                    prefetch(due.back().slot.get());
                }
                for (Entry& e : due) {
                    if (e.slot->m_queued == e.due.time_since_epoch().count())
                        e.slot->m_queued = 0;
                    __builtin_prefetch(&e.slot->m_ending);
                }
                if (!due.empty())
                    lastRound = now;
            }
        }
        gone.clear();
        // The reads first, then the PINGs: a slot both readable and due is read, and then
        // finds its deadline where the PONG put it. Each slot taken keeps its gate until its
        // call's outcome is in.
        for (PingSlot* slot : ready)
            prefetch(slot);
        for (PingSlot* slot : ready)
            if (slot->readable())
                calls.emplace_back(slot, false);
        make(calls);
        for (Call& c : calls)
            c.slot->read(now, c.result, c.bytes);
        calls.clear();
        for (Entry& e : due) {
            const PingSlot::Due d = e.slot->due(now);
            if (d.ping) {
                calls.emplace_back(e.slot.get(), true);
                writing.push_back(std::move(e.slot));
            }
            else if (d.next)
                again.push_back(Entry{*d.next, std::move(e.slot)});
        }
        make(calls);
        for (size_t i = 0; i < calls.size(); ++i)
            if (const auto next = calls[i].slot->pinged(now, calls[i].result))
                again.push_back(Entry{*next, std::move(writing[i])});
        calls.clear();
        writing.clear();
        ready.clear();
        due.clear();
        if (!again.empty()) {
            std::lock_guard<std::mutex> guard(m_lock);
            for (Entry& e : again)
                queue(e.slot, e.due);
        }
        again.clear();
    }
}

} // namespace qav
