#include "service/pinger.h"

#include "core/net/linesocket.h"

#include <sys/socket.h>

#include <cerrno>

namespace qav {

namespace {

// Due PINGs are gathered for this long, so that the thread wakes forty times a second
// at most however many sessions there are.
constexpr auto kGather = std::chrono::milliseconds(25);
const char kPing[] = "PING\r\n";
constexpr int kPingLength = 6;

} // namespace

PingSlot::PingSlot(Pinger& pinger, int fd, WakeEvent& wake, const std::atomic<bool>& ending)
    : m_pinger(pinger), m_fd(fd), m_wake(wake), m_ending(ending)
{
    m_gate.lock();
}

void PingSlot::sleeping(std::optional<Clock::time_point> due, std::chrono::milliseconds interval)
{
    m_due = due;
    m_interval = interval;
    // Queued once per due time: a session that wakes for a message and sleeps again with
    // the same PING ahead of it adds nothing.
    if (due && m_queued.load() != due->time_since_epoch().count()) {
        m_queued = due->time_since_epoch().count();
        m_pinger.schedule(shared_from_this(), *due);
    }
    m_gate.unlock();
}

PingSlot::Woken PingSlot::woke()
{
    m_gate.lock();
    Woken w;
    w.pingedAt = m_pingedAt;
    w.rest.swap(m_rest);
    m_pingedAt.reset();
    return w;
}

void PingSlot::close()
{
    m_closed = true;
    m_due.reset();
    // Open for good: the pinger may still hold entries of this slot, and finds it closed.
    m_gate.unlock();
}

std::optional<PingSlot::Clock::time_point> PingSlot::ping(Clock::time_point due, Clock::time_point now)
{
    // The entry leaves the queue; a session that is awake now queues its next one itself.
    Clock::rep queued = due.time_since_epoch().count();
    m_queued.compare_exchange_strong(queued, 0);
    if (!m_gate.try_lock())
        return std::nullopt;
    std::lock_guard<std::mutex> gate(m_gate, std::adopt_lock);
    if (m_closed || m_ending.load() || !m_due || *m_due != due)
        return std::nullopt; // an old entry: the session has another PING ahead by now
    const ssize_t n = ::send(m_fd, kPing, kPingLength, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == kPingLength) {
        m_pingedAt = now;
        m_due = now + m_interval;
        m_queued = m_due->time_since_epoch().count();
        return m_due;
    }
    // The rest of the line, or the whole PING (a full buffer, an error), is the session's:
    // it writes it with its own write time-out, and meets the error itself.
    if (n > 0) {
        m_rest = QByteArray(kPing + n, kPingLength - int(n));
        m_pingedAt = now;
    }
    m_due.reset();
    m_wake.signal();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------

Pinger::Pinger() = default;

Pinger::~Pinger()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<PingSlot> Pinger::open(int fd, WakeEvent& wake, const std::atomic<bool>& ending)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_thread.joinable() && !m_stop)
            m_thread = std::thread([this] { run(); });
    }
    return std::make_shared<PingSlot>(*this, fd, wake, ending);
}

void Pinger::schedule(std::shared_ptr<PingSlot> slot, Clock::time_point due)
{
    bool first;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        first = m_queue.empty() || due < m_queue.top().due;
        m_queue.push(Entry{due, std::move(slot)});
    }
    if (first)
        m_cv.notify_one();
}

void Pinger::run()
{
    std::unique_lock<std::mutex> lk(m_lock);
    std::vector<Entry> due;
    while (!m_stop) {
        if (m_queue.empty()) {
            m_cv.wait(lk);
            continue;
        }
        const Clock::time_point next = m_queue.top().due;
        if (next > Clock::now()) {
            m_cv.wait_until(lk, next);
            continue;
        }
        const Clock::time_point now = Clock::now();
        while (!m_queue.empty() && m_queue.top().due <= now) {
            due.push_back(m_queue.top());
            m_queue.pop();
        }
        lk.unlock();
        std::vector<Entry> again;
        for (Entry& e : due) {
            if (const auto next = e.slot->ping(e.due, now)) {
                m_written.fetch_add(1, std::memory_order_relaxed);
                again.push_back(Entry{*next, std::move(e.slot)});
            }
        }
        due.clear();
        lk.lock();
        for (Entry& e : again)
            m_queue.push(std::move(e));
        // The ones due in the next moment go with the next round.
        if (!m_stop)
            m_cv.wait_for(lk, kGather, [this] { return m_stop; });
    }
}

} // namespace qav
