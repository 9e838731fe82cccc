#pragma once
// The interchange messages the service has taken on and not yet seen accepted: the main
// queue (to be routed), the retry queue (routed, waiting for acceptance) and the waiting
// queue (no one could take them yet). Every state change is also written to the message's
// routing-queue row.
#include "service/clientmessage.h"
#include "service/servicecontext.h"

#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qav {

class FileLog;
class ServiceDb;
class Statistics;

class MessageQueue : public MessageQueueBase {
public:
    // Loads the unfinished routing-queue rows (NEW, SUSPENDED, REJECTED, DIRECT) into the main
    // queue; SUSPENDED rows are set to NEW first. stats (optional) gets the BAD count.
    MessageQueue(ServiceDb& db, FileLog& log, Statistics* stats = nullptr);
    ~MessageQueue() override;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // MessageQueueBase
    bool addMessage(int interchangeId, int messageStatus, bool intoMain) override;
    quint64 beginAdd(int interchangeId, int messageStatus, bool intoMain) override;
    bool endAdd(quint64 handle) override;
    std::vector<quint64> beginAddMany(const std::vector<int>& interchangeIds, int messageStatus, bool intoMain) override;
    bool rejectMessage(int interchangeId, int userId) override;
    QString getMessageList() override;
    void acceptMessage(ClientMessage* copy) override;
    // Acceptances that come together are recorded by the queue's own thread in one go: their
    // status writes share statements and a commit, and the sessions do not wait for it.
    void acceptLater(std::unique_ptr<ClientMessage> copy) override;

    // A master made anew from its routing-queue row, pushed into the main queue.
    void insertMessage(int hubrixId);
    bool changeStatus(ClientMessage* message, int messageStatus);
    // The acceptance of a delivered copy; true only when it was recorded as PROCESSING.
    // A copy whose status write failed does not count: its master is offered again.
    bool accept(ClientMessage* copy);

    // Route bookkeeping of every message of this queue (and of their copies).
    SafeMsg& safeMsg() { return m_safe; }

    ThreadSafeQueue& mainQueue() { return m_main; }
    ThreadSafeQueue& retryQueue() { return m_retry; }
    ThreadSafeQueue& waitingQueue() { return m_waiting; }
    // Masters in memory: to route, routed and waiting for acceptance, and waiting for a receiver.
    int count() const { return m_main.count() + m_retry.count() + m_waiting.count(); }

    // Accepted is written by session threads and read by the message thread: both under this.
    bool isAccepted(const ClientMessage* master) const;
    std::recursive_mutex& lock() { return m_lock; }

private:
    void logAdded(const ClientMessage& m);
    void acceptLoop();
    // accept for several copies, their status writes made together.
    void acceptMany(std::vector<std::unique_ptr<ClientMessage>>& copies);
    // After a copy's status write (recorded: it is committed): the master accepted, the copy
    // no longer counted. Under m_lock.
    void settleAccepted(ClientMessage* copy, bool recorded);

    ServiceDb& m_db;
    FileLog& m_log;
    mutable std::recursive_mutex m_lock;
    SafeMsg m_safe;
    ThreadSafeQueue m_main;
    ThreadSafeQueue m_retry;
    ThreadSafeQueue m_waiting;
    // Masters whose rows wait for their commit, by handle.
    struct PendingAdd {
        std::unique_ptr<ClientMessage> message;
        quint64 ticket = 0;
        bool intoMain = true;
    };
    std::map<quint64, PendingAdd> m_pending;
    quint64 m_lastHandle = 0;
    // Copies whose acceptance is still to be recorded, and the thread that records them
    // (from the first one on).
    std::mutex m_acceptLock;
    std::condition_variable m_acceptCv;
    std::vector<std::unique_ptr<ClientMessage>> m_accepts;
    bool m_acceptStop = false;
    std::thread m_acceptThread;
};

} // namespace qav
