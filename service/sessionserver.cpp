/*
 * Accepts connections on one thread and gives each a session on a detached thread of its own. The
 * session set, guarded by m_lock, stands in for joining those threads: a session enters it before
 * its thread starts and leaves it when its work is over. stop() ends the accepting first, then the
 * sessions, and waits for the set to empty.
 */
#include "service/sessionserver.h"

#include "service/filelog.h"
#include "service/servicecontext.h"
#include "service/session.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace qav {

namespace {
// Heap-allocated because it must outlive the accept loop's pass; sessionMain() frees it, or
// acceptLoop() when no thread could be created.
struct Start {
    SessionServer* server;
    ConnectThread* session;
};
}

SessionServer::SessionServer(ServiceContext& ctx)
    : m_ctx(ctx)
{
}

SessionServer::~SessionServer()
{
    stop();
}

bool SessionServer::listen(const QString& address, quint16 port)
{
    if (!m_listener.listen(address, port)) {
        m_error = m_listener.errorString();
        return false;
    }
    // Cleared before the thread starts, as acceptLoop() returns at once while it is set.
    m_stopping = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void SessionServer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = m_listener.accept(200);
        if (fd < 0)
            continue;
        auto socket = std::make_unique<LineSocket>(fd);
        socket->setWriteTimeout(m_ctx.currentSettings()->timeOut);
        auto* session = new ConnectThread(m_ctx, std::move(socket));
        session->usePinger(&m_pinger);
        {
            // Inserted before the thread exists: a short session could otherwise be deleted first,
            // and its stale pointer would keep stop() waiting forever.
            std::lock_guard<std::mutex> guard(m_lock);
            m_sessions.insert(session);
        }
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, m_stackSize);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        auto* start = new Start {this, session};
        const int rc = pthread_create(&tid, &attr, &SessionServer::sessionMain, start);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete start;
            if (m_ctx.log)
                m_ctx.log->write(2, QStringLiteral("Error: no thread for the connection from %1 (%2)")
                                        .arg(session->stream().peerAddress(), QString::fromLocal8Bit(strerror(rc))));
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_sessions.erase(session);
            }
            delete session; // closes the connection
        }
    }
}

void* SessionServer::sessionMain(void* arg)
{
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    start->session->clientExecute();
    start->server->finished(start->session);
    return nullptr;
}

void SessionServer::finished(ConnectThread* session)
{
    // One step under the lock: once the set is empty stop() may return and the server be
    // destroyed, so this thread must not touch the server after it lets go of the lock.
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.erase(session);
    // The destructor runs under m_lock, so it must not call sessionCount() or stop().
    delete session;
    if (m_sessions.empty())
        m_allDone.notify_all();
}

void SessionServer::stop()
{
    m_stopping = true;
    // Joined before the sessions are told to end, so none can be added after the loop below.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    m_listener.close();
    std::unique_lock<std::mutex> lock(m_lock);
    for (ConnectThread* s : m_sessions)
        s->terminate();
    // The wait releases m_lock, which finished() needs to remove its session.
    m_allDone.wait(lock, [this] { return m_sessions.empty(); });
}

int SessionServer::sessionCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_sessions.size());
}

} // namespace qav
