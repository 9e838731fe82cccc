#pragma once
// The TCP side of the service: one accepting thread, and one thread per connection running
// its session. Thread stacks are kept small so that many idle sessions fit.
#include "core/net/linesocket.h"
#include "service/pinger.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

namespace qav {

class ConnectThread;
struct ServiceContext;

class SessionServer {
public:
    explicit SessionServer(ServiceContext& ctx);
    ~SessionServer();
    SessionServer(const SessionServer&) = delete;
    SessionServer& operator=(const SessionServer&) = delete;

    // Stack of each session thread; set before listen().
    void setStackSize(size_t bytes) { m_stackSize = bytes; }

    // Listens (port 0 picks a free one) and starts accepting.
    bool listen(const QString& address, quint16 port);
    quint16 port() const { return m_listener.port(); }
    QString errorString() const { return m_error; }

    // Stops accepting, tells every session to end and waits until none is left.
    void stop();
    int sessionCount() const;
    // PINGs written for sleeping sessions so far.
    quint64 pingsWrittenForSleepers() const { return m_pinger.written(); }
    // PONGs of sleeping sessions read without waking them, so far.
    quint64 pongsHeardForSleepers() const { return m_pinger.heard(); }
    // Whether the pinger makes its socket calls in batches.
    bool pingerBatched() const { return m_pinger.batched(); }

private:
    void acceptLoop();
    static void* sessionMain(void* arg);
    void finished(ConnectThread* session);

    ServiceContext& m_ctx;
    Pinger m_pinger; // outlives every session of the server
    ListenSocket m_listener;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};
    size_t m_stackSize = 256 * 1024;
    QString m_error;

    mutable std::mutex m_lock;
    std::condition_variable m_allDone;
    std::set<ConnectThread*> m_sessions;
};

} // namespace qav
