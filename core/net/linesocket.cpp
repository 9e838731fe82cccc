/*
 * Reads and writes CR LF lines over blocking IPv4 sockets, with time limits and a way for other
 * threads to end a wait. Lines are assembled in LineStream from single bytes, which LineSocket
 * serves from a buffer refilled by fill and MemoryLineStream from a given array. WakeEvent ends a
 * sleep with a signal: the sleeping thread arms it first, another thread calls signal, and the
 * first disarms it afterwards. LineSocket's interrupt stops reading only, while close waits for a
 * running write before it gives up the descriptor.
 */
#include "core/net/linesocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qav {

// The time-out applies to each byte, not to the whole line, so a slow sender can stretch a line
// far beyond it. With maxLen 3, "abcd\n" returns "abc", loses "d", and the next call starts at
// "\n". A CR counts towards the limit although it is not stored. On a time-out the part read so
// far is returned; any stays false when nothing came at all.
LineRead LineStream::readLine(int timeoutMs, int maxLen)
{
    LineRead r;
    int taken = 0;
    for (;;) {
        const int b = readByte(timeoutMs);
        if (b == ByteTimeout)
            break;
        if (b == ByteClosed) {
            r.closed = true;
            break;
        }
        r.any = true;
        if (taken >= maxLen) // the byte after the limit is lost and ends the line
            break;
        ++taken;
        if (b == '\n')
            break;
        if (b != '\r')
            r.line.append(char(b));
    }
    return r;
}

void LineStream::waitReadable(int timeoutMs, WakeEvent* wake)
{
    // A closed stream gives -1 and also returns at once, so that the caller can go on and notice
    // the end.
    if (waiting() != 0)
        return;
    if (wake)
        wake->wait(timeoutMs);
}

namespace {

// The wake-up signal: its default action is to be ignored, and nothing else here uses it.
constexpr int kWakeSignal = SIGURG;

// Empty, but needed: an ignored signal would not interrupt a sleep, a handled one does.
void onWakeSignal(int) {}

void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = &onWakeSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the sleep ends
        sigaction(kWakeSignal, &sa, nullptr);
    });
}

} // namespace

WakeEvent::WakeEvent()
{
    installWakeHandler();
}

WakeEvent::~WakeEvent() = default;

// Blocks the wake signal in the calling thread except during the sleep. A signal sent between the
// flag test in sleep and ppoll thus stays pending and ends ppoll at once instead of being lost.
// Call disarm before arming again, or the saved mask would already contain the block.
void WakeEvent::arm()
{
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    std::lock_guard<std::mutex> guard(m_lock);
    pthread_sigmask(SIG_BLOCK, &wake, &m_savedMask);
    m_sleepMask = m_savedMask;
    // Removed explicitly, in case the thread had the signal blocked before arming.
    sigdelset(&m_sleepMask, kWakeSignal);
    m_thread = pthread_self();
    m_armed = true;
}

// Must run in the thread that called arm, since pthread_sigmask changes the mask of the calling
// thread.
void WakeEvent::disarm()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_armed)
        return;
    m_armed = false;
    pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
}

void WakeEvent::signal()
{
    // Set before the signal is sent, so a thread woken by it finds the flag. The lock keeps the
    // target from disarming between the test and pthread_kill.
    m_signalled = true;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_armed)
        pthread_kill(m_thread, kWakeSignal);
}

int WakeEvent::sleep(pollfd* fds, int count, int timeoutMs)
{
    if (m_signalled)
        return 0;
    bool armed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        armed = m_armed && pthread_equal(m_thread, pthread_self());
    }
    // A thread that is not armed cannot be woken by the signal, so a wait of 1000 ms is cut to 50
    // ms and the caller gets to look at the flag again.
    if (!armed)
        return ::poll(fds, nfds_t(count), timeoutMs < 0 ? -1 : std::min(timeoutMs, 50));
    // 1500 ms become 1 s and 500000000 ns; ppoll requires the nanoseconds to stay below one
    // second.
    timespec ts {};
    ts.tv_sec = timeoutMs / 1000;
    ts.tv_nsec = long(timeoutMs % 1000) * 1000000L;
    return ::ppoll(fds, nfds_t(count), timeoutMs < 0 ? nullptr : &ts, &m_sleepMask);
}

bool WakeEvent::wait(int timeoutMs)
{
    // The result comes from the flag, because a sleep can end early for other reasons.
    sleep(nullptr, 0, timeoutMs);
    return m_signalled.load();
}

bool LineStream::writeLine(const QByteArray& line)
{
    // Line and ending go out in one writeAll call, so writers in other threads cannot get between
    // them on a socket.
    QByteArray bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line);
    bytes.append("\r\n", 2);
    return writeAll(bytes);
}

// ---------------------------------------------------------------------------------------

namespace {

QString addressText(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// Takes dotted IPv4 addresses only and looks up no names, apart from "localhost" and an empty
// host, which both mean 127.0.0.1.
bool toAddress(const QString& host, quint16 port, sockaddr_in& out)
{
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    const QString h = (host.isEmpty() || host == QLatin1String("localhost")) ? QStringLiteral("127.0.0.1") : host;
    return inet_pton(AF_INET, h.toLatin1().constData(), &out.sin_addr) == 1;
}

} // namespace

LineSocket::LineSocket(int fd)
    : m_fd(fd)
{
    if (m_fd >= 0) {
        sockaddr_in a {};
        socklen_t len = sizeof a;
        if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_peer = addressText(a);
        // Short lines are sent at once instead of waiting to be combined with later ones.
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

LineSocket::~LineSocket()
{
    close();
}

bool LineSocket::connectTo(const QString& host, quint16 port, const QString& bindAddress, int timeoutMs)
{
    close();
    const auto failed = [this](int err) {
        m_error = QString::fromLocal8Bit(strerror(err));
        return false;
    };
    sockaddr_in to {};
    if (!toAddress(host, port, to)) {
        m_error = QStringLiteral("Bad address %1").arg(host);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed(errno);
    if (!bindAddress.isEmpty()) {
        sockaddr_in from {};
        if (!toAddress(bindAddress, 0, from) || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            // Saved first, because closing the descriptor may change errno.
            const int err = errno;
            ::close(fd);
            return failed(err);
        }
    }
    // Non-blocking for the connection attempt only, so that poll can limit its duration; the old
    // flags come back after success, as writeAll relies on a blocking send.
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS) {
        pollfd p {fd, POLLOUT, 0};
        // Stands unless poll reports the descriptor. A failed attempt makes it writable too, so
        // SO_ERROR decides: 0 means connected, any other value is the reason for the failure.
        err = ETIMEDOUT;
        if (::poll(&p, 1, timeoutMs) == 1) {
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return failed(err);
    }
    fcntl(fd, F_SETFL, flags);
    m_fd = fd;
    m_peer = addressText(to);
    // Nothing from an earlier connection may remain, neither the interruption nor unread bytes.
    m_broken = false;
    m_interrupted = false;
    m_pos = m_len = 0;
    m_error.clear();
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Applies to the present descriptor, so it has to be set again after each connectTo. 1500 ms
// become 1 s and 500000 µs; 0 means no limit.
void LineSocket::setWriteTimeout(int ms)
{
    if (m_fd < 0)
        return;
    timeval tv {};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Returns 1 with new data, 0 when none came in time, -1 when reading is over. It overwrites the
// buffer from the start, so it may be called only when all bytes in it are used up.
int LineSocket::fill(int timeoutMs)
{
    if (m_fd < 0 || m_interrupted)
        return -1;
    pollfd p {m_fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    if (rc == 0)
        return 0;
    // Asked again, because interrupt shuts down the reading side and that also ends the poll.
    if (m_interrupted)
        return -1;
    ssize_t n;
    do {
        // Readiness reported by poll can prove false; without MSG_DONTWAIT the blocking descriptor
        // could then hang here past the time limit.
        n = ::recv(m_fd, m_buf, sizeof m_buf, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        m_pos = 0;
        m_len = int(n);
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    // Reached on an error and also when recv gives 0, the peer's orderly end.
    m_broken = true;
    return -1;
}

int LineSocket::readByte(int timeoutMs)
{
    if (m_interrupted)
        return ByteClosed;
    if (m_pos >= m_len) {
        // A spurious wake-up without data must not cut the wait short.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Recomputed in each round against a fixed deadline. With a time-out of 0 the socket
            // is still tried once before ByteTimeout is returned.
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now()).count());
            const int f = fill(left < 0 ? 0 : left);
            if (f > 0)
                break;
            if (f < 0)
                return ByteClosed;
            if (left <= 0)
                return ByteTimeout;
        }
    }
    // Without the cast, bytes from 128 up would come out negative where char is signed and could
    // be mistaken for the special results.
    return static_cast<unsigned char>(m_buf[m_pos++]);
}

int LineSocket::waiting()
{
    if (m_interrupted || m_fd < 0)
        return -1;
    if (m_pos < m_len)
        return 1;
    // Looks by really reading: the data lands in the buffer, where the next readByte finds it.
    const int f = fill(0);
    return f > 0 ? 1 : (f == 0 ? 0 : -1);
}

void LineSocket::waitReadable(int timeoutMs, WakeEvent* wake)
{
    // Bytes already buffered are unknown to poll, which would sleep although a read could succeed.
    if (m_interrupted || m_fd < 0 || m_pos < m_len)
        return;
    pollfd p {m_fd, POLLIN, 0};
    if (wake)
        wake->sleep(&p, 1, timeoutMs);
    else
        ::poll(&p, 1, timeoutMs);
}

bool LineSocket::writeAll(const QByteArray& bytes)
{
    // Held for the whole text, so writes from several threads follow one another without mixing.
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_fd < 0)
        return false;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // May send only a part, hence the loop. MSG_NOSIGNAL turns a lost connection into an error
        // instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_broken = true; // EAGAIN here means the write time-out ran out
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool LineSocket::connected() const
{
    return m_fd >= 0 && !m_broken;
}

QString LineSocket::peerAddress() const
{
    return m_peer;
}

void LineSocket::close()
{
    // The write lock comes first and the descriptor lock second. interrupt takes only the second,
    // so it does not have to wait for a blocked send.
    std::lock_guard<std::mutex> guard(m_writeLock);
    std::lock_guard<std::mutex> fdGuard(m_fdLock);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_pos = m_len = 0;
}

void LineSocket::interrupt()
{
    // Set before the shutdown, so the woken reader sees an interruption and not a peer that
    // closed.
    m_interrupted = true;
    // Wakes a poll() blocked on the descriptor in the owning thread; writing stays possible.
    std::lock_guard<std::mutex> fdGuard(m_fdLock);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RD);
}

quint16 LineSocket::localPort() const
{
    sockaddr_in a {};
    socklen_t len = sizeof a;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// ---------------------------------------------------------------------------------------

ListenSocket::~ListenSocket()
{
    close();
}

bool ListenSocket::listen(const QString& address, quint16 port, int backlog)
{
    close();
    sockaddr_in a {};
    // An empty address means all interfaces here, whereas toAddress would turn it into the
    // loopback address.
    if (address.isEmpty() || address == QLatin1String("0.0.0.0")) {
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (!toAddress(address, port, a)) {
        m_error = QStringLiteral("Bad address %1").arg(address);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int one = 1;
    // Allows a restart on the same port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    // With port 0 the system picks a free one, which is known only after bind.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_fd = fd;
    m_error.clear();
    return true;
}

// Gives -1 for a time-out and an error alike. The caller owns the returned descriptor; a
// LineSocket made from it closes it.
int ListenSocket::accept(int timeoutMs)
{
    if (m_fd < 0)
        return -1;
    pollfd p {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return -1;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // Out of descriptors the connection stays queued: a pause instead of spinning on it.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE))
        ::poll(nullptr, 0, std::min(timeoutMs, 100));
    return fd;
}

void ListenSocket::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_port = 0;
}

// ---------------------------------------------------------------------------------------

MemoryLineStream::MemoryLineStream(QByteArray input, QString peer)
    : m_input(std::move(input))
    , m_peer(std::move(peer))
{
}

int MemoryLineStream::readByte(int)
{
    // The end of the input counts as a closed connection, so a reader does not see a time-out
    // here.
    if (m_interrupted || m_closed || m_pos >= m_input.size())
        return ByteClosed;
    return static_cast<unsigned char>(m_input[m_pos++]);
}

int MemoryLineStream::waiting()
{
    if (m_interrupted || m_closed || m_pos >= m_input.size())
        return -1;
    return 1;
}

bool MemoryLineStream::writeAll(const QByteArray& bytes)
{
    if (m_closed)
        return false;
    // A text that would pass the limit is dropped whole, yet reported as written. With limit 10
    // and 8 bytes held, 3 bytes are dropped while 2 later ones still fit.
    if (m_output.size() + bytes.size() <= m_outputLimit)
        m_output.append(bytes);
    return true;
}

} // namespace qav
