#pragma once
// PINGs of sleeping sessions, written by one thread. An idle interactive session is pinged
// every PingInterval; waking its thread for each PING costs many times the write itself
// (2,000 wake-ups a second at 10,000 sessions). A session hands its PING over while it
// sleeps and takes it back when it wakes: it holds its slot's gate whenever it is awake, and
// the pinger writes only with the gate in hand, so a PING lands exactly where the session
// itself would have put it, between two of its sleeps. What the pinger cannot do at once (a
// full socket buffer, a write error) goes back to the session, which is woken for it.
#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace qav {

class Pinger;
class WakeEvent;

class PingSlot : public std::enable_shared_from_this<PingSlot> {
public:
    using Clock = std::chrono::steady_clock;

    // The session's descriptor, wake-up and ending flag; the gate starts closed (the
    // session is awake).
    PingSlot(Pinger& pinger, int fd, WakeEvent& wake, const std::atomic<bool>& ending);
    PingSlot(const PingSlot&) = delete;
    PingSlot& operator=(const PingSlot&) = delete;

    // By the session thread, just before it sleeps: its next PING is due at `due` (none when
    // it is not pinged) and every `interval` after that. Opens the gate.
    void sleeping(std::optional<Clock::time_point> due, std::chrono::milliseconds interval);
    struct Woken {
        std::optional<Clock::time_point> pingedAt; // the last PING the pinger wrote meanwhile
        QByteArray rest;                           // the part of a PING left for the session
    };
    // By the session thread when it wakes: closes the gate.
    Woken woke();
    // By the session thread while awake, before its descriptor closes: no more PINGs. The
    // session does not use the slot after this.
    void close();

private:
    friend class Pinger;
    // By the pinger: writes the PING when the entry is still the session's and the session
    // sleeps; the next due time when it was written and is to be queued again.
    std::optional<Clock::time_point> ping(Clock::time_point due, Clock::time_point now);

    Pinger& m_pinger;
    const int m_fd;
    // Both are the session's: used only with the gate in hand while the slot is open.
    WakeEvent& m_wake;
    const std::atomic<bool>& m_ending;
    std::mutex m_gate;
    // Under the gate.
    bool m_closed = false;
    std::optional<Clock::time_point> m_due;
    std::chrono::milliseconds m_interval{0};
    std::optional<Clock::time_point> m_pingedAt;
    QByteArray m_rest;
    // The due time of this slot's entry in the pinger's queue (0: none); written by both.
    std::atomic<Clock::rep> m_queued{0};
};

class Pinger {
public:
    using Clock = std::chrono::steady_clock;

    Pinger();
    ~Pinger(); // stops the thread; slots still held elsewhere are no longer served
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    // A slot for a session's connection; its thread starts with the first one.
    std::shared_ptr<PingSlot> open(int fd, WakeEvent& wake, const std::atomic<bool>& ending);
    // PINGs written by this thread so far.
    quint64 written() const { return m_written.load(); }

private:
    friend class PingSlot;
    void schedule(std::shared_ptr<PingSlot> slot, Clock::time_point due);
    void run();

    struct Entry {
        Clock::time_point due;
        std::shared_ptr<PingSlot> slot;
        bool operator>(const Entry& o) const { return due > o.due; }
    };
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
    std::atomic<quint64> m_written{0};
};

} // namespace qav
