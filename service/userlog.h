#pragma once
// The table of logged-in users and the message queues of all configured users. A queue
// belongs to the user name, not to a session: messages wait across sessions, and every
// session of the same user takes from the same queue.
#include "service/clientmessage.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qav {

class ConnectThread;
struct ServiceContext;

// One logged-in session.
class User {
public:
    QString Address;      // the peer's IP address
    QString Host;         // always empty
    QString Login;        // upper case
    int UserType = 0;
    QString ARM;          // workplace given at login; empty for SERVICE
    int UserID = 0;
    ConnectThread* Session = nullptr; // not owned
    int ProviderKind = 0; // SERVICE only
    ThreadSafeQueue* Queue = nullptr; // the user queue's; not owned

    int getStatus() const;
    // Sets the status and records it in the status history (a failure there is ignored).
    void setStatus(int code);
    QDateTime statusSince() const;
    int statRowId() const;

private:
    friend class UserLog;
    explicit User(ServiceContext& ctx) : m_ctx(ctx) {}
    ServiceContext& m_ctx;
    mutable std::mutex m_lock;
    int m_status = 0;
    QDateTime m_statusSince;
    int m_statRowId = 0;
};

struct UserQueue {
    QString Login;
    int UserID = 0;
    ThreadSafeQueue Queue;
};

class UserLog {
public:
    // One queue per entry of the accounts cache's id-to-name list.
    explicit UserLog(ServiceContext& ctx);
    ~UserLog();
    UserLog(const UserLog&) = delete;
    UserLog& operator=(const UserLog&) = delete;

    // Registers a login. Older sessions of the same user from another address are told to end.
    // None (reason left empty) when the user has no queue. The entry is complete (its GRUS_ID
    // too) before other threads can see it in the table.
    User* addUser(const QString& address, int userType, QString& reason, const QString& workplace,
                  const QString& userName, ConnectThread* session = nullptr, int userId = 0);
    void removeUser(User* user);
    User* findUser(const QString& userName);
    User* findNextUser(const QString& userName, int& position);
    UserQueue* findQueue(const QString& userName);
    UserQueue* findQueueByID(int userId);
    bool isLoggedInAt(const QString& userName, const QString& workplace);

    // Routing: hands a copy of the master to the user's queue.
    bool addMessageToUserQueue(ClientMessage* message, int userId);

    QString getUserListText();
    void sendUserList(User* user);
    // Queues the list for every interactive session. The list's text is made once per
    // version of the table, by the first session that writes it, outside the table's lock;
    // notifications that come while one is being queued are folded into one more round.
    void sendUserChangeNotification();
    // The table changed (a login, a logout, a status): the next list is a new version.
    void listChanged() { m_listStale = true; }
    // The reply line; queued tells whether a message was queued.
    QString sendMessageToUser(const QString& sender, const QString& senderArm, const QString& text,
                              const QString& receivingArm, const QString& receivingUser, bool& queued);

    int countMainUsers();
    bool hasMainUsers();
    void terminateAll();
    // Tells the first session of the user (upper-cased name, table order) to end, found and
    // told under the table's lock so the session cannot end and be freed in between. False
    // when the user has no session.
    bool terminateUser(const QString& userName);
    // Rows of the console's short user list (number, login, address, type); one empty row when
    // nobody is logged in.
    QList<QStringList> shortUserList();

    int count() const { return m_count.load(); }
    bool changed() const { return m_changed.load(); }
    void setChanged(bool v) { m_changed = v; }
    // Reads and clears the flag in one step, so a change made meanwhile is not lost.
    bool takeChanged() { return m_changed.exchange(false); }
    bool userListRefreshing() const { return m_userListRefreshing.load(); }
    bool routeListRefreshing() const { return m_routeListRefreshing.load(); }
    void setUserListRefreshing(bool v) { m_userListRefreshing = v; }
    void setRouteListRefreshing(bool v) { m_routeListRefreshing = v; }
    // Sets the flag unless it is set already; true when this call set it.
    bool startUserListRefresh() { bool f = false; return m_userListRefreshing.compare_exchange_strong(f, true); }
    bool startRouteListRefresh() { bool f = false; return m_routeListRefreshing.compare_exchange_strong(f, true); }

    // The logged-in sessions as the router sees them, taken under the table's lock.
    struct UserView {
        int userId = 0;
        QString login;
        int userType = 0;
        int status = 0;
        QString arm;
    };
    std::vector<UserView> loggedInUsers();

    // The queues, for the console's counts and for tools that clear them.
    std::vector<UserQueue*> queues();

private:
    QString userListBlock();
    std::shared_ptr<SharedText> currentList();
    void queueListForAll();

    ServiceContext& m_ctx;
    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<User>> m_users;
    std::vector<std::unique_ptr<UserQueue>> m_queues;
    QHash<int, UserQueue*> m_queueById; // the queues by user id, made with them
    std::atomic<int> m_count{0};
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_userListRefreshing{false};
    std::atomic<bool> m_routeListRefreshing{false};

    std::mutex m_listLock;
    std::shared_ptr<SharedText> m_list; // the version being handed out
    std::atomic<bool> m_listStale{true};
    std::atomic<quint64> m_notifyRequests{0};
    std::atomic<bool> m_notifying{false};
};

} // namespace qav
