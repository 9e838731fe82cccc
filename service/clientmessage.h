#pragma once
// A message in the service's memory, the route bookkeeping shared by a routed message and its
// copies, and the locked queue that messages travel in (user queues, main and retry queues).
#include "service/records.h"

#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace qav {

class WakeEvent;

// A text made once, by the first thread that asks for it, and shared by every message that
// holds it (one version of the user list, written by many sessions).
class SharedText {
public:
    explicit SharedText(std::function<QString()> make) : m_make(std::move(make)) {}
    const QString& text()
    {
        std::call_once(m_once, [this] {
            m_text = m_make();
            m_make = nullptr;
        });
        return m_text;
    }

private:
    std::once_flag m_once;
    std::function<QString()> m_make;
    QString m_text;
};

// Three uses: a master (one per routing-queue row in memory), a copy of a master in a user
// queue, and a temporary message (a text line or block for one user).
struct ClientMessage {
    HubrixRec Data;       // a temporary message uses ROUTE_TO_CLIENT_ID and ARM_ID only
    bool Served = false;
    bool Accepted = false;
    bool Temporary = false;
    bool AlwaysDeliver = false;
    bool UserList = false;
    bool NewRow = false;  // a master whose row this run wrote: no one has declined it yet
    QString Text;
    std::shared_ptr<SharedText> Shared; // when set, the text is this one's
    int RouteNo = 0;
    ClientMessage* Master = nullptr; // for a copy; not owned
    int OpenCopies = 0;

    void copyFrom(ClientMessage& master);
    QString text() const { return Shared ? Shared->text() : Text; }
    // A text line for one user; a fixed workplace that is empty or "*" means any.
    static std::unique_ptr<ClientMessage> temporary(const QString& text, int userId, const QString& fixedArm,
                                                    bool alwaysDeliver = false, bool userList = false);
};

// Guards RouteNo and OpenCopies of all messages.
class SafeMsg {
public:
    void newRoute(ClientMessage* m);
    int currentRoute(const ClientMessage* copy) const; // the master's RouteNo (the copy's own without one)
    void addCopy(ClientMessage* m);
    void removeCopy(ClientMessage* m);
    bool hasCopies(const ClientMessage* m) const;

private:
    mutable std::mutex m_lock;
};

// A list of messages with a cursor, under its own lock. The queue owns the messages in it.
class ThreadSafeQueue {
public:
    ThreadSafeQueue() = default;
    ~ThreadSafeQueue() { clear(); }
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

    // At the newest end; the waiters are woken unless told otherwise.
    void push(std::unique_ptr<ClientMessage> m, bool wake = true);
    // A user list (each is a full snapshot): at the newest end, in place of the list still
    // waiting here for the same workplace, so a queue holds one list per workplace. A list
    // put back (newer false) is dropped instead when a newer one is waiting already.
    void pushUserList(std::unique_ptr<ClientMessage> m, bool newer = true, bool wake = true);
    // Who sleeps until this queue gets a message (the sessions of its user, the message
    // thread on the main queue). Not owned.
    void addWaiter(WakeEvent* w);
    // The waiters are woken only by a message into an empty queue: a waiter that sees
    // messages here before it sleeps keeps a deadline of its own for them (a session's
    // pause between two deliveries), so a wake-up meanwhile would only end its sleep early.
    void setWakeOnlyWhenEmpty(bool on);
    void removeWaiter(WakeEvent* w);
    ClientMessage* first();  // cursor := oldest; gives it
    ClientMessage* last();   // cursor := newest; gives it
    // The message under the cursor, taken out; the cursor moves to the older neighbour.
    std::unique_ptr<ClientMessage> pop();
    void deleteCurrent(bool freeMessage = true);
    // First and pop as one step: what every session of a user takes from the user queue.
    std::unique_ptr<ClientMessage> popOldest();
    void clear();
    // Frees every message for which drop answers true; answers how many went.
    int removeIf(const std::function<bool(const ClientMessage&)>& drop);
    int count() const;
    bool isEmpty() const { return count() == 0; }
    bool cursorSet() const;

private:
    mutable std::recursive_mutex m_lock;
    std::list<ClientMessage*> m_items; // front is the oldest
    std::list<ClientMessage*>::iterator m_cursor = m_items.end();
    std::vector<WakeEvent*> m_waiters;
    bool m_wakeOnlyWhenEmpty = false;
};

} // namespace qav
