/*
 * Takes interchange messages on as routing-queue rows with masters in memory, and records the
 * acceptance of delivered copies. Adding has two halves: beginAdd or beginAddMany writes the row
 * and parks the message under a handle, then endAdd waits for the commit and pushes the message
 * into a queue. An acceptance is recorded by accept directly, or through acceptLater by a worker
 * thread that writes in batches; both end in settleAccepted. m_lock guards the pending map and the
 * Accepted flag, m_acceptLock the worker's list and stop flag, and commits are waited for outside
 * both.
 */
#include "service/messagequeue.h"

#include "service/filelog.h"
#include "service/records.h"
#include "service/servicedb.h"

#include <exception>

namespace qav {

namespace {
QString errorText(const std::exception& e) { return QString::fromStdString(e.what()); }
}

// A std::exception here does not leave the constructor: it is logged, the messages pushed so far
// stay queued and the remaining ids are not loaded.
MessageQueue::MessageQueue(ServiceDb& db, FileLog& log, Statistics* stats) : m_db(db), m_log(log)
{
    try {
        if (stats)
            stats->setValue(Statistics::BadAtStart, m_db.getBadMessagesCount());
        for (int id : m_db.getSuspendedMessages()) {
            auto m = std::make_unique<ClientMessage>();
            if (!m_db.getFromHubrix(id, m->Data))
                continue;
            // If this write fails, changeStatus logs a throw and leaves STATUS as it was read; the
            // message is queued either way.
            if (m->Data.STATUS == MsSuspended)
                changeStatus(m.get(), MsNew);
            m_main.push(std::move(m));
        }
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("Error in TMessageQueue.Create (%1)").arg(errorText(e)));
    }
}

MessageQueue::~MessageQueue()
{
    // Every acceptance handed over is recorded first.
    {
        // The flag is set under the mutex the worker waits with; otherwise the change could fall
        // between its test and its sleep, the wake-up would be lost and join would hang.
        std::lock_guard<std::mutex> guard(m_acceptLock);
        m_acceptStop = true;
    }
    m_acceptCv.notify_all();
    // The thread exists only if a copy was ever handed over. It must end before the members it
    // uses are destroyed.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
}

void MessageQueue::logAdded(const ClientMessage& m)
{
    // Level 4 gets the whole row, a level of exactly 3 the two ids, and lower levels nothing. The
    // twelve markers are filled in order by the chained calls: 1 + 1 + 7 + 2 + 1 values.
    const HubrixRec& d = m.Data;
    if (m_log.enabled(4)) {
        m_log.write(4, QStringLiteral("Message (\"%1\", \"%2\", \"%3\", \"%4\", \"%5\",\"%6\",\"%7\",\"%8\",\"%9\",\"%10\",\"%11\",\"%12\") added")
                           .arg(d.HUBRIX_ID)
                           .arg(d.INTERCHANGE_ID)
                           .arg(d.ACT_TYPE_ID, d.DIRECTION, d.FROM_PERSON, d.FROM_DEVICE, d.TO_PERSON, d.TO_DEVICE,
                                d.SUBJECT)
                           .arg(d.EVENT_DATE.toString("dd.MM.yyyy hh:mm:ss"), messageStatusName(d.STATUS))
                           .arg(d.ROUTE_TO_CLIENT_ID));
    } else if (m_log.detailLevel() == 3) {
        m_log.write(3, QStringLiteral("Message Added. HubrixID=%1, InterchangeID=%2").arg(d.HUBRIX_ID).arg(d.INTERCHANGE_ID));
    }
}

bool MessageQueue::addMessage(int interchangeId, int messageStatus, bool intoMain)
{
    // A failed beginAdd gives 0, which is never a key of m_pending, so endAdd then returns false
    // without waiting.
    return endAdd(beginAdd(interchangeId, messageStatus, intoMain));
}

quint64 MessageQueue::beginAdd(int interchangeId, int messageStatus, bool intoMain)
{
    // The reads and the write run without the queue's lock: acceptances need it, and the
    // write may wait behind a commit.
    try {
        auto m = std::make_unique<ClientMessage>();
        InterchangeRec rec;
        initInterchangeRec(rec);
        if (!m_db.getFromInterchange(interchangeId, rec))
            return 0;
        interchangeToHubrix(rec, m->Data);
        m->Data.STATUS = messageStatus;
        m->NewRow = true;
        quint64 ticket = 0;
        if (!m_db.putToHubrixPending(m->Data, ticket))
            return 0;
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Incremented before use, so the first handle is 1 and 0 stays free to mean failure.
        const quint64 handle = ++m_lastHandle;
        m_pending[handle] = PendingAdd{std::move(m), ticket, intoMain};
        return handle;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error adding message to queue InterchangeID=%1 (%2)").arg(interchangeId).arg(errorText(e)));
        return 0;
    }
}

// The result runs parallel to interchangeIds: handles[i] belongs to id i and stays 0 if that one
// was not found or not written. Each non-zero handle needs its own endAdd, or its message stays
// parked in m_pending.
std::vector<quint64> MessageQueue::beginAddMany(const std::vector<int>& interchangeIds, int messageStatus, bool intoMain)
{
    std::vector<quint64> handles(interchangeIds.size(), 0);
    std::vector<std::unique_ptr<ClientMessage>> messages(interchangeIds.size());
    std::vector<HubrixRec*> rows;
    std::vector<size_t> rowOf;
    try {
        // A server copies the rows itself: no read before the write.
        std::vector<HubrixRec> made;
        std::vector<bool> written;
        std::vector<quint64> tickets;
        // True means the database did the copying and filled made, written and tickets by input
        // position. False leads to the read-then-write way below.
        if (m_db.putManyFromInterchangePending(interchangeIds, messageStatus, made, written, tickets)) {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            for (size_t i = 0; i < interchangeIds.size() && i < written.size(); ++i) {
                if (!written[i])
                    continue;
                auto m = std::make_unique<ClientMessage>();
                m->Data = std::move(made[i]);
                m->NewRow = true;
                const quint64 handle = ++m_lastHandle;
                m_pending[handle] = PendingAdd{std::move(m), tickets[i], intoMain};
                handles[i] = handle;
            }
            return handles;
        }
        if (interchangeIds.size() == 1) {
            handles[0] = beginAdd(interchangeIds[0], messageStatus, intoMain);
            return handles;
        }
        std::vector<InterchangeRec> recs;
        std::vector<bool> found;
        m_db.getManyFromInterchange(interchangeIds, recs, found);
        for (size_t i = 0; i < interchangeIds.size() && i < found.size(); ++i) {
            if (!found[i])
                continue;
            auto m = std::make_unique<ClientMessage>();
            interchangeToHubrix(recs[i], m->Data);
            m->Data.STATUS = messageStatus;
            m->NewRow = true;
            // The pointer goes to the heap object, so it stays valid when the unique_ptr moves
            // into messages on the way.
            rows.push_back(&m->Data);
            // Rows not found leave gaps, so rowOf leads from the packed index back to the input.
            // With ids 7, 8, 9 and 8 missing, rowOf is {0, 2}, and written[1] decides about
            // handles[2].
            rowOf.push_back(i);
            messages[i] = std::move(m);
        }
        // Emptied because the first attempt had them as output too; with no rows to write, the
        // loop below must find nothing in them.
        written.clear();
        tickets.clear();
        if (!rows.empty())
            m_db.putManyToHubrixPending(rows, written, tickets);
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (size_t k = 0; k < rows.size() && k < written.size(); ++k) {
            if (!written[k])
                continue;
            const quint64 handle = ++m_lastHandle;
            m_pending[handle] = PendingAdd{std::move(messages[rowOf[k]]), tickets[k], intoMain};
            handles[rowOf[k]] = handle;
        }
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error adding messages to queue (%1)").arg(errorText(e)));
    }
    return handles;
}

// The second half of an add. True means the row is committed and the message is in its queue; an
// unknown handle, or one already used, gives false.
bool MessageQueue::endAdd(quint64 handle)
{
    PendingAdd p;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto it = m_pending.find(handle);
        if (it == m_pending.end())
            return false;
        // Taken out of the map before the wait, so this call alone owns the message. If the commit
        // fails, it is freed on return and reaches no queue.
        p = std::move(it->second);
        m_pending.erase(it);
    }
    // Waited for without the queue's lock: the other writers of the same commit need it.
    if (!m_db.awaitDurable(p.ticket)) {
        m_log.write(2, QStringLiteral("Error adding message to queue InterchangeID=%1 (the commit failed)")
                           .arg(p.message->Data.INTERCHANGE_ID));
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Logged before the push, which moves the pointer away.
    logAdded(*p.message);
    // A master that is not to be routed now waits with the others that wait for a receiver.
    (p.intoMain ? m_main : m_waiting).push(std::move(p.message));
    return true;
}

// The row is queued with the status it holds, and no status is written. A row that can't be read
// is passed over without a log line.
void MessageQueue::insertMessage(int hubrixId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    try {
        auto m = std::make_unique<ClientMessage>();
        if (!m_db.getFromHubrix(hubrixId, m->Data))
            return;
        logAdded(*m);
        m_main.push(std::move(m));
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error inserting message to queue HubrixID=%1 (%2)").arg(hubrixId).arg(errorText(e)));
    }
}

// The database marks the rejection and gives back the routing-queue id, from which a master is
// built for the main queue. The result tells only whether the rejection was recorded.
bool MessageQueue::rejectMessage(int interchangeId, int userId)
{
    int hubrixId = 0;
    if (!m_db.reject(interchangeId, userId, hubrixId))
        return false;
    insertMessage(hubrixId);
    return true;
}

QString MessageQueue::getMessageList()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return QStringLiteral("No messages");
}

bool MessageQueue::changeStatus(ClientMessage* message, int messageStatus)
{
    // Not under the queue's lock: the write waits for its commit, which others share.
    try {
        // Memory follows the database: STATUS changes only after the write succeeded, so a failure
        // leaves the old value.
        if (!message || !m_db.changeStatus(message->Data.HUBRIX_ID, messageStatus))
            return false;
        message->Data.STATUS = messageStatus;
        return true;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error in TMessageQueue.ChangeStatus (%1)").arg(errorText(e)));
        return false;
    }
}

void MessageQueue::acceptMessage(ClientMessage* copy) { accept(copy); }

bool MessageQueue::accept(ClientMessage* copy)
{
    // The write comes first and without m_lock; only the bookkeeping after it needs the lock.
    const bool recorded = changeStatus(copy, MsProcessing);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    settleAccepted(copy, recorded);
    return recorded;
}

void MessageQueue::settleAccepted(ClientMessage* copy, bool recorded)
{
    try {
        if (!recorded)
            m_log.write(2, QStringLiteral("Error: can't change status to %1").arg(messageStatusName(MsProcessing)));
        // Accepted is set before the copy stops counting, so the retry pass never sees an
        // accepted master without copies as one still to be offered.
        if (recorded && copy && copy->Master)
            copy->Master->Accepted = true;
        // Done for a failed write as well: the copy is finished either way, and a master left with
        // Accepted false can be offered again.
        m_safe.removeCopy(copy ? copy->Master : nullptr);
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error in TMessageQueue.AcceptMessage (%1)").arg(errorText(e)));
    }
}

void MessageQueue::acceptLater(std::unique_ptr<ClientMessage> copy)
{
    if (!copy)
        return;
    {
        std::lock_guard<std::mutex> guard(m_acceptLock);
        if (!m_acceptStop) {
            m_accepts.push_back(std::move(copy));
            // Tested under m_acceptLock, so two sessions arriving together can't both start a
            // thread.
            if (!m_acceptThread.joinable())
                m_acceptThread = std::thread([this] { acceptLoop(); });
        }
    }
    m_acceptCv.notify_all();
    // A unique_ptr that was moved from is null, so copy is still set only when the stop flag kept
    // it out of the list.
    if (copy) // the queue is going: recorded here
        accept(copy.get());
}

void MessageQueue::acceptLoop()
{
    std::unique_lock<std::mutex> lk(m_acceptLock);
    for (;;) {
        m_acceptCv.wait(lk, [this] { return m_acceptStop || !m_accepts.empty(); });
        // An empty list here means stop was set. While copies remain the loop goes on even after
        // stop, which is how the destructor gets all of them recorded.
        if (m_accepts.empty())
            return;
        std::vector<std::unique_ptr<ClientMessage>> copies;
        // The whole list is taken in one step and written unlocked, so sessions can keep adding.
        // If five copies arrive during one write, the next pass records all five together.
        copies.swap(m_accepts);
        lk.unlock();
        acceptMany(copies);
        lk.lock();
    }
}

void MessageQueue::acceptMany(std::vector<std::unique_ptr<ClientMessage>>& copies)
{
    // acceptLater turns null copies away, so the elements need no test. They are freed by
    // acceptLoop after this returns.
    std::vector<int> ids;
    for (const auto& c : copies)
        ids.push_back(c->Data.HUBRIX_ID);
    std::vector<bool> recorded;
    try {
        recorded = m_db.changeStatusMany(ids, MsProcessing);
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error in TMessageQueue.ChangeStatus (%1)").arg(errorText(e)));
    }
    // After a throw the result may be empty; padding with false gives each copy an entry, and
    // those without a recorded write are settled as failed.
    recorded.resize(copies.size(), false);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (size_t i = 0; i < copies.size(); ++i) {
        if (recorded[i])
            copies[i]->Data.STATUS = MsProcessing;
        settleAccepted(copies[i].get(), recorded[i]);
    }
}

bool MessageQueue::isAccepted(const ClientMessage* master) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return master && master->Accepted;
}

} // namespace qav
