#pragma once
// Blocking line streams over TCP (POSIX sockets) and over memory.
//
// Framing of a read line: bytes are taken one at a time; before the first byte and after
// every byte the reader waits up to the given time for the next one. CR is dropped (but
// counted against the limit), LF ends the line. At most maxLen bytes are taken; the byte
// read after the limit is dropped and ends the line, so the rest of an overlong line comes
// as the next line. A wait that runs out ends the line with what was read; a read that got
// no byte at all is "no line" (LineRead::any false).
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

namespace qav {

struct LineRead {
    QByteArray line;     // without CR and LF
    bool any = false;    // at least one byte was read
    bool closed = false; // the peer closed (or the stream was interrupted) during the read
};

// A wake-up for one sleeping thread that costs no descriptor (a session holds only its
// socket): signal() from any thread sends the thread a signal that it keeps blocked except
// while it sleeps in ppoll(), so a signal given before the sleep ends it at once and none is
// lost. The sleeping thread arms it before its first sleep and disarms it before it ends;
// signals before arming or after disarming only set the flag.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void arm();    // by the thread that sleeps on it
    void disarm(); // by the same thread
    void signal();
    // Clears the flag; a wake-up still pending in the kernel only ends one sleep early.
    void clear() { m_signalled = false; }
    bool signalled() const { return m_signalled.load(); }
    // Sleeps (armed thread only) on the descriptors until one is ready, a signal or the
    // time-out (negative: without end); without an armed thread, poll() on them alone.
    int sleep(pollfd* fds, int count, int timeoutMs);
    // Sleeps without descriptors; true when signalled.
    bool wait(int timeoutMs);

private:
    std::mutex m_lock;
    bool m_armed = false;
    pthread_t m_thread {};
    sigset_t m_sleepMask {};
    sigset_t m_savedMask {};
    std::atomic<bool> m_signalled{false};
};

// Results of LineStream::readByte besides a byte value 0..255.
enum : int { ByteTimeout = -1, ByteClosed = -2 };

// A source and sink of protocol lines. The framing above is done here once for every kind
// of stream; a stream only supplies bytes.
class WakeEvent;

class LineStream {
public:
    virtual ~LineStream() = default;

    // The next byte, ByteTimeout when none came within timeoutMs, ByteClosed at the end.
    virtual int readByte(int timeoutMs) = 0;
    // Without waiting: 1 bytes are waiting, 0 nothing, -1 the peer has closed.
    virtual int waiting() = 0;
    // Sleeps until bytes (or the peer's close) can be read, the wake-up (may be none) is
    // signalled or timeoutMs (negative: without end) runs out. Nothing is read.
    virtual void waitReadable(int timeoutMs, WakeEvent* wake);
    // Writes all of the bytes; false when they could not all be written.
    virtual bool writeAll(const QByteArray& bytes) = 0;
    virtual bool connected() const = 0;
    virtual QString peerAddress() const = 0;
    virtual void close() = 0;
    // From another thread: makes a blocked or later read end as closed. Writes still work.
    virtual void interrupt() = 0;

    LineRead readLine(int timeoutMs, int maxLen);
    // The line followed by CR LF, as one write.
    bool writeLine(const QByteArray& line);
};

// A connected TCP socket. Writes are serialised by a lock of their own, so lines written by
// two threads never interleave.
class LineSocket : public LineStream {
public:
    explicit LineSocket(int fd = -1); // takes ownership of a connected descriptor
    ~LineSocket() override;
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    // Client side (tests, tools): connect to host:port, optionally from a given local address.
    // Returns false and leaves the socket closed on failure.
    bool connectTo(const QString& host, quint16 port, const QString& bindAddress = QString(), int timeoutMs = 5000);
    // Why the last connectTo failed.
    QString errorString() const { return m_error; }

    // Upper bound of a blocked write, so that a peer that reads nothing cannot hold a writer.
    void setWriteTimeout(int ms);

    int readByte(int timeoutMs) override;
    int waiting() override;
    void waitReadable(int timeoutMs, WakeEvent* wake) override;
    bool writeAll(const QByteArray& bytes) override;
    bool connected() const override;
    QString peerAddress() const override;
    void close() override;
    void interrupt() override;

    int descriptor() const { return m_fd; }
    quint16 localPort() const;

private:
    int fill(int timeoutMs); // 1 data buffered, 0 timeout, -1 closed/error

    std::atomic<int> m_fd{-1};
    std::mutex m_writeLock;
    std::mutex m_fdLock; // the descriptor's lifetime against interrupt() from other threads
    char m_buf[512];
    int m_pos = 0;
    int m_len = 0;
    std::atomic<bool> m_interrupted{false};
    std::atomic<bool> m_broken{false}; // peer closed or a write failed
    QString m_peer;
    QString m_error;
};

// A listening TCP socket.
class ListenSocket {
public:
    ListenSocket() = default;
    ~ListenSocket();
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // Binds and listens; port 0 picks a free port (read it back with port()).
    bool listen(const QString& address, quint16 port, int backlog = 1024);
    quint16 port() const { return m_port; }
    bool isListening() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // Waits up to timeoutMs for a connection; the new descriptor, or -1 (none / error).
    int accept(int timeoutMs);
    void close();

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QString m_error;
};

// A stream over bytes in memory: reads take the given input and end as closed after it;
// writes are collected (up to a bound, so a fuzz input cannot grow them without end).
class MemoryLineStream : public LineStream {
public:
    explicit MemoryLineStream(QByteArray input, QString peer = QStringLiteral("127.0.0.1"));

    int readByte(int timeoutMs) override;
    int waiting() override;
    bool writeAll(const QByteArray& bytes) override;
    bool connected() const override { return !m_closed; }
    QString peerAddress() const override { return m_peer; }
    void close() override { m_closed = true; }
    void interrupt() override { m_interrupted = true; }

    const QByteArray& output() const { return m_output; }
    void setOutputLimit(int bytes) { m_outputLimit = bytes; }

private:
    QByteArray m_input;
    int m_pos = 0;
    QByteArray m_output;
    int m_outputLimit = 1 << 20;
    QString m_peer;
    std::atomic<bool> m_closed{false}; // connected() is asked from other threads
    std::atomic<bool> m_interrupted{false};
};

} // namespace qav
