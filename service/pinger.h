#pragma once
// The quiet time of sleeping sessions, kept by one thread. An idle interactive session is
// pinged every PingInterval and its client answers each PING with PONG; waking the
// session's thread for each of them costs many times the write or read itself (4,000
// wake-ups a second at 10,000 sessions). A session hands its connection over while it
// sleeps and takes it back when it wakes: it holds its slot's gate whenever it is awake, and
// the pinger acts only with the gate in hand, so a PING lands exactly where the session
// itself would have put it, between two of its sleeps, and a PONG is taken exactly as the
// session would have taken it. While the slot is handed over the pinger watches the socket
// (epoll): lines that are a bare PONG are read and counted as a sign of life; anything else
// (another line, part of a line) is handed back in front of the session's stream and the
// session is woken for it, as it is for the peer's close. The pinger also wakes the session when its idle time runs out. What it cannot
// do at once (a full socket buffer, a write error) goes back to the session.
#include "core/net/linesocket.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

struct io_uring;

namespace qav {

class Pinger;

// Sets up `ring` for socket sends and receives: false (nothing to tear down) where the system
// refuses io_uring (a sysctl, a container's filter, an old kernel) or lacks the two calls.
// Built only with liburing.
bool openSocketRing(io_uring* ring, unsigned entries);

// A session's stream with the bytes the pinger read for the session in front of it: the
// pinger reads a sleeping session's socket in one call and hands back what is not a PONG.
class HandedBackStream : public LineStream {
public:
    explicit HandedBackStream(std::unique_ptr<LineStream> inner) : m_inner(std::move(inner)) {}
    LineStream& inner() { return *m_inner; }
    // By the session's thread: these bytes come before those still in the stream.
    void putBack(const QByteArray& bytes);

    int readByte(int timeoutMs) override;
    int waiting() override;
    void waitReadable(int timeoutMs, WakeEvent* wake) override;
    bool writeAll(const QByteArray& bytes) override { return m_inner->writeAll(bytes); }
    bool connected() const override { return m_inner->connected(); }
    QString peerAddress() const override { return m_inner->peerAddress(); }
    void close() override { m_inner->close(); }
    void interrupt() override;

private:
    std::unique_ptr<LineStream> m_inner;
    QByteArray m_held;
    int m_pos = 0;
    std::atomic<bool> m_interrupted{false};
};

class PingSlot : public std::enable_shared_from_this<PingSlot> {
public:
    using Clock = std::chrono::steady_clock;

    // The session's descriptor, wake-up and ending flag; the gate starts closed (the
    // session is awake).
    PingSlot(Pinger& pinger, int fd, WakeEvent& wake, const std::atomic<bool>& ending);
    PingSlot(const PingSlot&) = delete;
    PingSlot& operator=(const PingSlot&) = delete;

    // What the sleeping session leaves to the pinger.
    struct Sleep {
        std::optional<Clock::time_point> pingDue; // next PING (none: not pinged)
        std::chrono::milliseconds pingInterval{0}; // and every interval after it
        std::optional<Clock::time_point> idleDue; // the session is woken then (none: no idle drop)
        std::chrono::milliseconds idleSpan{0};    // idle due = last line heard + span
        int maxLineLength = 0;                    // longest line the session takes
    };
    // By the session thread, just before it sleeps (without its socket): opens the gate.
    void sleeping(const Sleep& sleep);
    struct Woken {
        std::optional<Clock::time_point> pingedAt; // the last PING the pinger wrote meanwhile
        std::optional<Clock::time_point> heardAt;  // the last PONG the pinger read meanwhile
        QByteArray rest;                           // the part of a PING left for the session
        QByteArray input;                          // bytes read for the session, not PONGs
    };
    // By the session thread when it wakes: closes the gate.
    Woken woke();
    // By the session thread while awake, before its descriptor closes: the pinger lets the
    // connection go. The session does not use the slot after this.
    void close();

private:
    friend class Pinger;
    // By the pinger, when an entry of the slot comes due: wakes the idle session when its
    // deadline has come and the session sleeps, or keeps the gate and asks for the PING to be
    // written (`ping`), which pinged() then finishes. Otherwise the slot's next deadline when
    // it is to be queued again.
    struct Due {
        bool ping = false;
        std::optional<Clock::time_point> next;
    };
    Due due(Clock::time_point now);
    // With the gate kept by due(): the outcome of the PING's write (bytes, or -errno); the
    // slot's next deadline as above. Opens the gate.
    std::optional<Clock::time_point> pinged(Clock::time_point now, long n);
    // By the pinger, when the socket is readable: keeps the gate when the pinger is to read
    // the socket for the session, and read() then takes what came (bytes, or -errno): the
    // PONG lines are taken, the session is woken for anything else. read() opens the gate.
    bool readable();
    void read(Clock::time_point now, long n, const char* bytes);
    // Under the gate: the earlier of the PING and idle deadlines.
    void plan();
    void rearm();

    // What the pinger looks at first for every slot due, side by side: one cache line to
    // fetch per slot among thousands.
    std::mutex m_gate;
    // The due time of this slot's earliest entry in the pinger's queue (0: none); under the
    // pinger's lock.
    Clock::rep m_queued = 0;
    // The pinger's own: the gate is kept for a PING of this round. A second entry of the
    // slot due in the same round is dropped on it: the gate is not tried again by its holder.
    bool m_pinging = false;
    bool m_closed = false; // under the gate, as all that follows but the constants
    Pinger& m_pinger;
    const int m_fd;
    // Both are the session's: used only with the gate in hand while the slot is open.
    WakeEvent& m_wake;
    const std::atomic<bool>& m_ending;
    Sleep m_sleep;
    std::optional<Clock::time_point> m_next; // the earlier of the PING and idle deadlines
    std::optional<Clock::time_point> m_pingedAt;
    std::optional<Clock::time_point> m_heardAt;
    QByteArray m_rest;
    QByteArray m_input;
};

class Pinger {
public:
    using Clock = std::chrono::steady_clock;

    // The PINGs of a round and the reads of the readable sockets are made in batches, one
    // system call for each batch (io_uring), where the system allows it; otherwise, or with
    // QAV_PINGER_PLAIN=1 in the environment, one call each.
    Pinger();
    ~Pinger(); // stops the thread; slots still held elsewhere are no longer served
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    // A slot for a session's connection (none when the pinger cannot watch it: the session
    // then keeps its own time); the thread starts with the first one.
    std::shared_ptr<PingSlot> open(int fd, WakeEvent& wake, const std::atomic<bool>& ending);
    // PINGs written and PONGs read by this thread so far.
    quint64 written() const { return m_written.load(); }
    quint64 heard() const { return m_heard.load(); }
    bool batched() const { return m_ring != nullptr; }
    // The longest read the pinger makes for a sleeping session in one go.
    static constexpr int kReadChunk = 64;

    // A slot's deadline in the pinger's queue.
    struct Entry {
        Clock::time_point due;
        std::shared_ptr<PingSlot> slot;
        bool operator>(const Entry& o) const { return due > o.due; }
    };
    // The deadlines, earliest first. Nearly every entry is queued a PingInterval after the
    // round that queues it, so each comes no earlier than the one queued before: those go
    // to the end of a list in due order, without the heap's comparisons and moves among
    // thousands; only an entry earlier than the list's last goes to the heap.
    class DueQueue {
    public:
        bool empty() const { return m_inOrder.empty() && m_heap.empty(); }
        Clock::time_point earliest() const { return first().due; }
        void push(Entry e);
        Entry pop(); // the earliest; not empty
    private:
        const Entry& first() const;
        std::deque<Entry> m_inOrder;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> m_heap;
    };

private:
    friend class PingSlot;
    // Queues a slot's deadline from a session's thread; a new earliest one wakes the pinger.
    void schedule(std::shared_ptr<PingSlot> slot, Clock::time_point due);
    // Under the lock: queues it unless an entry as early is there; true when it is the earliest.
    bool queue(std::shared_ptr<PingSlot>& slot, Clock::time_point due);
    // A closed slot, kept until no event of the pinger's can name it any more.
    void retire(std::shared_ptr<PingSlot> slot);
    void run();
    void nudge();
    // One socket call of a round: a PING's write or a read for a sleeping session.
    struct Call {
        Call(PingSlot* s, bool w) : slot(s), write(w) {}
        PingSlot* slot = nullptr;
        bool write = false;
        bool made = false;
        long result = 0; // bytes, or -errno
        char bytes[kReadChunk];
    };
    // Makes the calls, in a batch where it can; each gets its result.
    void make(std::vector<Call>& calls);
    struct Ring;
    std::unique_ptr<Ring> m_ring; // none: plain calls

    int m_epoll = -1;
    int m_nudge = -1; // eventfd: a new earliest entry, or the stop
    std::mutex m_lock;
    // Under the lock.
    DueQueue m_queue;
    std::vector<std::shared_ptr<PingSlot>> m_retiring; // closed during this round
    std::vector<std::shared_ptr<PingSlot>> m_retired;  // closed during the round before
    bool m_stop = false;
    std::thread m_thread;
    std::atomic<quint64> m_written{0};
    std::atomic<quint64> m_heard{0};
};

} // namespace qav
