#include "service/messagequeue.h"

#include "service/filelog.h"
#include "service/records.h"
#include "service/servicedb.h"

#include <exception>

namespace qav {

namespace {
QString errorText(const std::exception& e) { return QString::fromStdString(e.what()); }
}

MessageQueue::MessageQueue(ServiceDb& db, FileLog& log, Statistics* stats) : m_db(db), m_log(log)
{
    try {
        if (stats)
            stats->setValue(Statistics::BadAtStart, m_db.getBadMessagesCount());
        for (int id : m_db.getSuspendedMessages()) {
            auto m = std::make_unique<ClientMessage>();
            if (!m_db.getFromHubrix(id, m->Data))
                continue;
            if (m->Data.STATUS == MsSuspended)
                changeStatus(m.get(), MsNew);
            m_main.push(std::move(m));
        }
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("Error in TMessageQueue.Create (%1)").arg(errorText(e)));
    }
}

MessageQueue::~MessageQueue() = default;

void MessageQueue::logAdded(const ClientMessage& m)
{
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
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    try {
        auto m = std::make_unique<ClientMessage>();
        InterchangeRec rec;
        initInterchangeRec(rec);
        if (!m_db.getFromInterchange(interchangeId, rec))
            return false;
        interchangeToHubrix(rec, m->Data);
        m->Data.STATUS = messageStatus;
        if (!m_db.putToHubrix(m->Data))
            return false;
        logAdded(*m);
        // A master that is not to be routed now waits with the others that wait for a receiver.
        (intoMain ? m_main : m_waiting).push(std::move(m));
        return true;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error adding message to queue InterchangeID=%1 (%2)").arg(interchangeId).arg(errorText(e)));
        return false;
    }
}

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
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    try {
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
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    bool recorded = false;
    try {
        recorded = changeStatus(copy, MsProcessing);
        if (!recorded)
            m_log.write(2, QStringLiteral("Error: can't change status to %1").arg(messageStatusName(MsProcessing)));
        // Accepted is set before the copy stops counting, so the retry pass never sees an
        // accepted master without copies as one still to be offered.
        if (recorded && copy && copy->Master)
            copy->Master->Accepted = true;
        m_safe.removeCopy(copy ? copy->Master : nullptr);
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error in TMessageQueue.AcceptMessage (%1)").arg(errorText(e)));
    }
    return recorded;
}

bool MessageQueue::isAccepted(const ClientMessage* master) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return master && master->Accepted;
}

} // namespace qav
