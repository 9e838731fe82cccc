/*
 * Moves messages between three queues on one background thread. pass() drains the main queue into
 * processMessage(), which parks a handed-over master in the retry queue and one without a receiver
 * in the waiting queue. retryPass() then frees accepted masters whose copies are gone and sends
 * the unaccepted ones, and those waiting, back to the main queue for the next pass. The Served
 * flag tells the queues apart: it is set on masters in the retry queue and clear on those in the
 * other two.
 */
#include "service/messagethread.h"

#include "service/clientmessage.h"
#include "service/filelog.h"
#include "service/messagequeue.h"
#include "service/records.h"
#include "service/routing.h"

#include <exception>
#include <sys/syscall.h>
#include <unistd.h>

namespace qav {

MessageThread::MessageThread(MessageQueue& queue, RouteDirectory& directory, FileLog& log, Options options)
    : m_queue(queue), m_dir(directory), m_log(log), m_opt(options), m_router(std::make_unique<Router>(directory)),
      m_lastRetry(QDateTime::currentDateTimeUtc())
{
    // Keeps the wait in run() at a positive number of milliseconds: 0 or -5 becomes 1.
    if (m_opt.scanIntervalMs < 1)
        m_opt.scanIntervalMs = 1;
}

// The thread works on members of this object, so it must be joined before they go.
MessageThread::~MessageThread() { stop(); }

void MessageThread::start()
{
    // Stays true until stop() has joined the thread, so a second start() changes nothing.
    if (m_thread.joinable())
        return;
    // stop() leaves the flag set; without the reset a restarted loop would end before its first
    // pass.
    m_stop = false;
    m_queue.mainQueue().addWaiter(&m_wake);
    m_waiting = true;
    m_thread = std::thread([this] { run(); });
}

void MessageThread::stop()
{
    // The flag goes up before the signal, so the woken loop finds it set. Never call this from the
    // thread itself, for instance from the count hook: a thread cannot join itself.
    m_stop = true;
    m_wake.signal();
    if (m_thread.joinable())
        m_thread.join();
    // Removed after the join and once per start(), so a repeated stop() or the destructor after it
    // does nothing more.
    if (m_waiting)
        m_queue.mainQueue().removeWaiter(&m_wake);
    m_waiting = false;
}

void MessageThread::run()
{
    m_log.write(4, QStringLiteral("Message thread # %1 started").arg(long(::syscall(SYS_gettid))));
    m_wake.arm();
    while (!m_stop) {
        // Cleared before the pass: a message pushed during it brings the next pass at once.
        m_wake.clear();
        pass();
        // A stop that came during the pass ends the loop without another wait.
        if (!m_stop)
            m_wake.wait(m_opt.scanIntervalMs);
    }
    m_wake.disarm();
}

void MessageThread::pass()
{
    // An exception costs the rest of this pass, not the thread: one leaving run() would terminate
    // the process.
    try {
        const int n = m_queue.count();
        // Counts of 0, 3, 3, 2 call the hook with 3 and 2; the first 0 equals the initial
        // m_shownCount.
        if (n != m_shownCount) {
            m_shownCount = n;
            if (m_countHook)
                m_countHook(n);
        }

        ThreadSafeQueue& main = m_queue.mainQueue();
        if (!main.isEmpty()) {
            main.last();
            while (std::unique_ptr<ClientMessage> m = main.pop()) {
                if (m->Served) {
                    m_log.write(2, QStringLiteral("Error: served message in main queue! Please report this error to developer"));
                    continue;
                }
                processMessage(std::move(m));
            }
        }

        const QDateTime now = QDateTime::currentDateTimeUtc();
        // At the default of 30000, 30000 ms elapsed is not yet enough and 30001 is.
        if (m_dir.takeChanged() || m_lastRetry.msecsTo(now) > m_opt.retryIntervalMs)
            retryPass();
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error in TMessageThread.Execute (%1)").arg(QString::fromStdString(e.what())));
    }
}

void MessageThread::processMessage(std::unique_ptr<ClientMessage> m)
{
    if (!m)
        return;
    // Refers into the message, so it is read only before m moves into a queue.
    const HubrixRec& d = m->Data;
    m_log.write(4, QStringLiteral("TMessageThread.ProcessMessage\tStart procesing message C%1 I%2.")
                       .arg(d.HUBRIX_ID)
                       .arg(d.INTERCHANGE_ID));
    try {
        const int id = m_router->chooseReceiver(m->Data, !m->NewRow);
        if (id == 0) {
            m_log.write(2, QStringLiteral("Error: no receiver for message C%1 I%2. It waits for one")
                               .arg(d.HUBRIX_ID)
                               .arg(d.INTERCHANGE_ID));
            m_queue.waitingQueue().push(std::move(m));
        } else {
            m->Served = true;
            m->Data.ARM_ID.clear();
            // Borrowed: m still owns the message while handOver() runs.
            ClientMessage* raw = m.get();
            // The master is in the retry queue before its copy can be delivered and accepted.
            if (m_dir.handOver(raw, id)) {
                m_queue.retryQueue().push(std::move(m));
            } else {
                // Not handed over: it waits for the next retry pass instead of staying
                // unrouted in the retry queue until a restart.
                m->Served = false;
                m_queue.waitingQueue().push(std::move(m));
            }
        }
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error in TMessageThread.ProcessMessage (%1)").arg(QString::fromStdString(e.what())));
        // Null when the message had already moved into a queue; otherwise it would be lost with m.
        if (m) {
            m->Served = false;
            m_queue.waitingQueue().push(std::move(m));
        }
    }
    m_log.write(4, QStringLiteral("TMessageThread.ProcessMessage\tEnd."));
}

void MessageThread::retryPass()
{
    // Set first, so a pass caused by a user change also restarts the interval.
    m_lastRetry = QDateTime::currentDateTimeUtc();
    SafeMsg& safe = m_queue.safeMsg();
    ThreadSafeQueue& retry = m_queue.retryQueue();
    if (!retry.isEmpty()) {
        retry.last();
        while (std::unique_ptr<ClientMessage> m = retry.pop()) {
            if (!m->Served) {
                m_log.write(2, QStringLiteral("Error: non-served message in retry queue! Please report this error to developer"));
                m_queue.mainQueue().push(std::move(m));
                continue;
            }
            // Accepted and the copy count are read under the queue's lock, the one under
            // which a session records an acceptance.
            std::unique_lock<std::recursive_mutex> lk(m_queue.lock());
            const bool accepted = m->Accepted;
            const bool copies = safe.hasCopies(m.get());
            lk.unlock();
            // An accepted master without copies is freed when m leaves scope; with copies left it
            // stays until a later pass.
            if (accepted) {
                if (copies) {
                    retry.push(std::move(m));
                } else {
                    m_log.write(4, QStringLiteral("Message C%1 I%2 was sent. Deleting.")
                                       .arg(m->Data.HUBRIX_ID)
                                       .arg(m->Data.INTERCHANGE_ID));
                }
            } else if (!copies) {
                // Its copy is gone without a recorded acceptance (the delivery raised, or the
                // status write failed): route it again.
                m_log.write(3, QStringLiteral("Message C%1 I%2 was not accepted. Routing it again.")
                                   .arg(m->Data.HUBRIX_ID)
                                   .arg(m->Data.INTERCHANGE_ID));
                // Must be cleared before the push, because pass() drops served messages found in
                // the main queue.
                m->Served = false;
                m_queue.mainQueue().push(std::move(m));
            } else {
                retry.push(std::move(m));
            }
        }
    }
    // Messages that no one could take are offered again.
    ThreadSafeQueue& waiting = m_queue.waitingQueue();
    // Ends because messages still without a receiver return here through processMessage() in a
    // later pass, not during this loop.
    while (std::unique_ptr<ClientMessage> m = waiting.popOldest())
        m_queue.mainQueue().push(std::move(m));
}

} // namespace qav
