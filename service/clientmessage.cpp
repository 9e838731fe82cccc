/*
 * Carries messages between threads and keeps the route number and open-copy count that a master
 * shares with its copies. Messages enter a queue as unique pointers, lie in it as raw pointers the
 * queue must free, and leave through pop or popOldest as unique pointers again. A cursor marks the
 * message that pop and deleteCurrent act on, with the list's end meaning that none is chosen. The
 * queue's mutex is recursive because some methods call others while holding it.
 */
#include "service/clientmessage.h"

#include "core/net/linesocket.h"

#include <algorithm>

namespace qav {

// The copy takes the route number of this moment and a bare pointer to its master, so the master
// must outlive it. OpenCopies is not taken over or raised here; SafeMsg::addCopy counts copies
// separately.
void ClientMessage::copyFrom(ClientMessage& master)
{
    Data = master.Data;
    Served = master.Served;
    Accepted = master.Accepted;
    Temporary = master.Temporary;
    AlwaysDeliver = master.AlwaysDeliver;
    UserList = master.UserList;
    Text = master.Text;
    Shared = master.Shared;
    RouteNo = master.RouteNo;
    Master = &master;
}

std::unique_ptr<ClientMessage> ClientMessage::temporary(const QString& text, int userId, const QString& fixedArm,
                                                        bool alwaysDeliver, bool userList)
{
    auto m = std::make_unique<ClientMessage>();
    m->Temporary = true;
    m->Text = text;
    m->Data.ROUTE_TO_CLIENT_ID = userId;
    m->Data.ARM_ID = fixedArm;
    m->AlwaysDeliver = alwaysDeliver;
    m->UserList = userList;
    return m;
}

void SafeMsg::newRoute(ClientMessage* m)
{
    if (!m)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    ++m->RouteNo;
}

// Lets a caller spot an outdated copy: one made at RouteNo 3 still holds 3 after newRoute raised
// its master to 4, while this answers 4.
int SafeMsg::currentRoute(const ClientMessage* copy) const
{
    if (!copy)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    return copy->Master ? copy->Master->RouteNo : copy->RouteNo;
}

void SafeMsg::addCopy(ClientMessage* m)
{
    if (!m)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    ++m->OpenCopies;
}

void SafeMsg::removeCopy(ClientMessage* m)
{
    if (!m)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    --m->OpenCopies;
}

bool SafeMsg::hasCopies(const ClientMessage* m) const
{
    if (!m)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    return m->OpenCopies > 0;
}

// ---------------------------------------------------------------------------------------

void ThreadSafeQueue::push(std::unique_ptr<ClientMessage> m, bool wake)
{
    if (!m)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Read before the insertion, since the wake-up rule below asks whether the queue was empty
    // until now.
    const bool wasEmpty = m_items.empty();
    m_items.push_back(m.release());
    if (wasEmpty)
        m_cursor = m_items.end();
    // Signalling under the lock means that once removeWaiter has returned, no push on another
    // thread still uses that waiter.
    if (wake && (wasEmpty || !m_wakeOnlyWhenEmpty))
        for (WakeEvent* w : m_waiters)
            w->signal();
}

void ThreadSafeQueue::setWakeOnlyWhenEmpty(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_wakeOnlyWhenEmpty = on;
}

void ThreadSafeQueue::pushUserList(std::unique_ptr<ClientMessage> m, bool newer, bool wake)
{
    if (!m)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        ClientMessage* old = *it;
        if (!old->Temporary || !old->UserList || old->Data.ARM_ID != m->Data.ARM_ID)
            continue;
        if (!newer)
            return; // the newer list waiting here says more
        // Erasing invalidates the iterator, so a cursor on the old list first steps to the older
        // neighbour, or to none.
        if (m_cursor == it)
            m_cursor = (it == m_items.begin()) ? m_items.end() : std::prev(it);
        m_items.erase(it);
        delete old;
        break;
    }
    // Pushing after the erase matters: if the old list was the only message, push finds an empty
    // queue and wakes the waiters even when they are woken only then.
    push(std::move(m), wake);
}

void ThreadSafeQueue::addWaiter(WakeEvent* w)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A waiter is stored once however often it is added, so one push signals it once.
    if (w && std::find(m_waiters.begin(), m_waiters.end(), w) == m_waiters.end())
        m_waiters.push_back(w);
}

void ThreadSafeQueue::removeWaiter(WakeEvent* w)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
}

// The queue still owns the message it gives, so the pointer is good only until the message is
// removed.
ClientMessage* ThreadSafeQueue::first()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_cursor = m_items.begin();
    return m_cursor == m_items.end() ? nullptr : *m_cursor;
}

ClientMessage* ThreadSafeQueue::last()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_items.empty()) {
        m_cursor = m_items.end();
        return nullptr;
    }
    m_cursor = std::prev(m_items.end());
    return *m_cursor;
}

std::unique_ptr<ClientMessage> ThreadSafeQueue::pop()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_cursor == m_items.end())
        return nullptr;
    auto it = m_cursor;
    // With A, B, C queued and the cursor on B, this gives B and leaves the cursor on A; popping A
    // then unsets it, and a further pop gives nullptr although C still waits.
    m_cursor = (it == m_items.begin()) ? m_items.end() : std::prev(it);
    std::unique_ptr<ClientMessage> m(*it);
    m_items.erase(it);
    return m;
}

// With freeMessage false the message leaves the list undeleted, so the caller must already hold
// its pointer and take over freeing it.
void ThreadSafeQueue::deleteCurrent(bool freeMessage)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_items.empty() || m_cursor == m_items.end())
        return;
    auto it = m_cursor;
    m_cursor = (it == m_items.begin()) ? m_items.end() : std::prev(it);
    ClientMessage* m = *it;
    m_items.erase(it);
    if (freeMessage)
        delete m;
}

std::unique_ptr<ClientMessage> ThreadSafeQueue::popOldest()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_items.empty())
        return nullptr;
    // The lock is held across both calls, so no other thread can move the cursor between them.
    first();
    return pop();
}

void ThreadSafeQueue::clear()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (ClientMessage* m : m_items)
        delete m;
    m_items.clear();
    m_cursor = m_items.end();
}

// The test runs under the queue's lock and must not change this queue, as the loop holds an
// iterator into it.
int ThreadSafeQueue::removeIf(const std::function<bool(const ClientMessage&)>& drop)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int removed = 0;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!drop(**it)) {
            ++it;
            continue;
        }
        // Unlike pop, this leaves the cursor unset instead of moving it to the older neighbour.
        if (it == m_cursor)
            m_cursor = m_items.end();
        delete *it;
        it = m_items.erase(it);
        ++removed;
    }
    return removed;
}

int ThreadSafeQueue::count() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return int(m_items.size());
}

bool ThreadSafeQueue::cursorSet() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_cursor != m_items.end();
}

} // namespace qav
