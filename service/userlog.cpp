/*
 * Keeps the table of logged-in users and the message queues that feed their sessions. The
 * constructor makes the queues from the cache's list of ids and names; addUser ties a user to the
 * queue of its login, and removeUser leaves that queue in place, so messages can be queued while
 * the user is away. m_lock guards the table and is recursive because methods call one another
 * while holding it; m_listLock guards the shared list version, and each User has its own lock for
 * its status. Adding or removing a user marks the list stale, and sendUserChangeNotification puts
 * a current version into the queues.
 */
#include "service/userlog.h"

#include "service/filelog.h"
#include "service/groupsuserscache.h"
#include "service/servicecontext.h"
#include "service/servicedb.h"
#include "service/session.h"

namespace qav {

namespace {

QString upper(const QString& s)
{
    QString out = s;
    // A letter whose upper case is two letters, such as the German sharp s, stays as it is, where
    // QString::toUpper would make "SS". Names are looked up in this form, so both sides of a
    // comparison must use it.
    for (QChar& c : out)
        c = c.toUpper(); // character by character: the length stays
    return out;
}

bool anyArm(const QString& arm)
{
    return arm.isEmpty() || arm == QLatin1String("*");
}

} // namespace

int User::getStatus() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status;
}

void User::setStatus(int code)
{
    // Only the session's own thread sets the status; the history row is written without the
    // lock, so readers of the status do not wait for its commit.
    QDateTime t;
    int previous = 0;
    {
        // The new code goes in and the old start time and row id come out under one lock, so they
        // belong to the same change.
        std::lock_guard<std::mutex> guard(m_lock);
        m_status = code;
        t = m_statusSince;
        previous = m_statRowId;
    }
    // Comes after the guard's block, because building a user list calls getStatus, which takes
    // this same non-recursive mutex. The new code is already set, so a list made from here on
    // shows it.
    if (m_ctx.users)
        m_ctx.users->listChanged();
    const int row = m_ctx.db ? m_ctx.db->saveStatusChange(UserID, code, t, previous) : 0;
    std::lock_guard<std::mutex> guard(m_lock);
    // Without a database, or when no row was saved, the id becomes 0 and the next change passes 0
    // as the previous row. The start time is then left as it was.
    m_statRowId = row;
    if (row != 0)
        m_statusSince = t;
}

QDateTime User::statusSince() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_statusSince;
}

int User::statRowId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_statRowId;
}

// ---------------------------------------------------------------------------------------

UserLog::UserLog(ServiceContext& ctx)
    : m_ctx(ctx)
{
    m_users.reserve(10);
    // Without a cache no queues are made here, and addUser turns away a login that has no queue.
    if (m_ctx.cache) {
        for (const QString& e : m_ctx.cache->idToName()) {
            auto q = std::make_unique<UserQueue>();
            // Only the first "=" separates, so "12=DESK=A" gives id 12 and login "DESK=A". Without
            // one, left(-1) returns the whole entry, which is read as the id, and the login stays
            // empty. findQueue compares with an upper-cased name, so the cache must supply logins
            // in that form.
            const int eq = int(e.indexOf(QLatin1Char('=')));
            q->UserID = e.left(eq).toInt();
            q->Login = eq >= 0 ? e.mid(eq + 1) : QString();
            // Every session keeps its own pause for the messages it has seen waiting.
            q->Queue.setWakeOnlyWhenEmpty(true);
            // A second entry with the same id still gets its own queue, found by name, but the id
            // keeps leading to the first. The raw pointer outlives the move below, which hands
            // over ownership and leaves the object where it is.
            if (!m_queueById.contains(q->UserID))
                m_queueById.insert(q->UserID, q.get());
            m_queues.push_back(std::move(q));
        }
    }
}

UserLog::~UserLog() = default;

// Returns a pointer to an entry the table owns, valid until removeUser erases it, or null when the
// login has no queue. The lock is held throughout, so the table cannot be changed by another
// thread between the search for older sessions and the insertion.
User* UserLog::addUser(const QString& address, int userType, QString& reason, const QString& workplace,
                       const QString& userName, ConnectThread* session, int userId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FileLog& log = *m_ctx.log;
    const QString name = upper(userName);
    int pos = -1;
    // The search begins before the first entry (-1) and goes on from the last hit. Sessions of
    // this name at other addresses are asked to disconnect until there are no more or one at the
    // new address is met, which ends the walk.
    for (User* u = findNextUser(name, pos); u && u->Address != address; u = findNextUser(name, pos)) {
        log.write(3, QStringLiteral("Force disconnect user %1 %2(%3). ArmID=%4").arg(name, u->Host, u->Address, u->ARM));
        if (u->Session)
            u->Session->forceDisconnect(name, address);
    }
    UserQueue* q = findQueue(name);
    if (!q) {
        log.write(2, QStringLiteral("Error: queue for user %1 (%2 [%3]) not found! Possibly misconfiguration occurred!")
                         .arg(name, QString(), address));
        // The refusal is told by the null pointer; its cause goes only to the log.
        reason.clear();
        return nullptr;
    }
    std::unique_ptr<User> u(new User(m_ctx));
    u->Address = address;
    u->Login = name;
    u->UserType = userType;
    u->Queue = &q->Queue;
    u->Session = session;
    u->UserID = userId;
    // For type 6 the workplace argument names a provider kind, so it is translated and ARM is not
    // set; for the other types it is the workplace itself.
    if (userType == 6) {
        u->ProviderKind = providerKindOf(workplace);
    } else {
        u->ARM = workplace;
    }
    // Taken before the move, which leaves u null. The vector holds pointers, so the User keeps its
    // address when the vector grows.
    User* raw = u.get();
    m_users.push_back(std::move(u));
    log.write(4, QStringLiteral("User \"%1\" \"%2\" \"%3\" added to users table").arg(address, QString(), name));
    m_count = int(m_users.size());
    m_changed = true;
    m_listStale = true;
    return raw;
}

// Searches by pointer, not by name, because one login can have several sessions. The User is
// destroyed here, so the caller must not use the pointer afterwards.
void UserLog::removeUser(User* user)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto it = m_users.begin(); it != m_users.end(); ++it) {
        if (it->get() == user) {
            m_ctx.log->write(4, QStringLiteral("User \"%1\" \"%2\" \"%3\" removed from users table")
                                    .arg(user->Address, user->Host, user->Login));
            // The erase below destroys the User, so what the clean-up needs is copied first. The
            // queue belongs to the table's UserQueue and stays.
            const QString login = user->Login, arm = user->ARM;
            ThreadSafeQueue* queue = user->Queue;
            m_users.erase(it);
            m_count = int(m_users.size());
            m_changed = true;
            m_listStale = true;
            // User lists queued for a session that is gone are stale: release them unless
            // another session of the user at that workplace will still take them.
            if (queue) {
                // Suppose a login has sessions at A and B. When A ends, only the lists addressed
                // to A are released; when B ends as well, anyLeft is false and all its queued
                // lists go. A second session at A sets armLeft and nothing is removed. Other
                // messages stay for the next login.
                bool armLeft = false, anyLeft = false;
                for (const auto& u : m_users) {
                    if (u->Login != login)
                        continue;
                    anyLeft = true;
                    armLeft = armLeft || u->ARM == arm;
                }
                if (!armLeft)
                    queue->removeIf([&](const ClientMessage& m) {
                        return m.Temporary && m.UserList && (!anyLeft || m.Data.ARM_ID == arm);
                    });
            }
            return;
        }
    }
    m_ctx.log->write(2, QStringLiteral("Error: can't find user in users table"));
}

User* UserLog::findUser(const QString& userName)
{
    int pos = -1;
    return findNextUser(userName, pos);
}

// Position is the index of the last hit, with -1 to begin. With hits at 2 and 5, successive calls
// set it to 2, then 5, then the table's size, from where a further call finds nothing either. A
// removal between calls shifts the indexes, so a walk should hold the lock throughout, as addUser
// does.
User* UserLog::findNextUser(const QString& userName, int& position)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const QString name = upper(userName);
    for (int i = position + 1; i < int(m_users.size()); ++i) {
        if (m_users[size_t(i)]->Login == name) {
            position = i;
            return m_users[size_t(i)].get();
        }
    }
    position = int(m_users.size());
    return nullptr;
}

UserQueue* UserLog::findQueue(const QString& userName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const QString name = upper(userName);
    for (auto& q : m_queues)
        if (q->Login == name)
            return q.get();
    return nullptr;
}

UserQueue* UserLog::findQueueByID(int userId)
{
    // Made once with the queues; the first queue of an id, as a search from the top found it.
    return m_queueById.value(userId, nullptr);
}

bool UserLog::isLoggedInAt(const QString& userName, const QString& workplace)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const QString name = upper(userName);
    for (auto& u : m_users)
        if (u->Login == name && u->ARM == workplace)
            return true;
    return false;
}

// Each check that fails returns false before the message is changed or queued, so the caller can
// try again or choose another user.
bool UserLog::addMessageToUserQueue(ClientMessage* message, int userId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FileLog& log = *m_ctx.log;
    if (!message)
        return false;
    if (userId == 0) {
        log.write(2, QStringLiteral("Error sending message to client : user not found (ROUTE_TO_CLIENT_ID=0)!"));
        return false;
    }
    // The duplicate check applies only when the message is already routed to this same user;
    // sending it on to a different one passes even if copies exist.
    if (userId == message->Data.ROUTE_TO_CLIENT_ID && m_ctx.safeMsg && m_ctx.safeMsg->hasCopies(message)) {
        log.write(4, QStringLiteral("Error Message is already in user's queue. Sending cancelled"));
        return false;
    }
    UserQueue* q = findQueueByID(userId);
    if (!q) {
        log.write(2, QStringLiteral("Error sending message to client: user queue not found!"));
        return false;
    }
    // The database is updated before anything in memory, so a failed update leaves the message
    // with its old route and out of the queue. Having no database counts as a failure.
    if (!m_ctx.db || !m_ctx.db->updateRouteToClientID(message->Data.HUBRIX_ID, userId, message->Data.ARM_ID)) {
        log.write(2, QStringLiteral("Error setting RouteToClientID %1 for message C%2 I%3. Sending cancelled")
                         .arg(userId).arg(message->Data.HUBRIX_ID).arg(message->Data.INTERCHANGE_ID));
        return false;
    }
    message->Data.ROUTE_TO_CLIENT_ID = userId;
    // Recorded before the push, because a session may take the message as soon as it is in the
    // queue.
    if (m_ctx.safeMsg) {
        m_ctx.safeMsg->newRoute(message);
        m_ctx.safeMsg->addCopy(message);
    }
    // The queue gets a message object of its own and the caller keeps the original. It is filled
    // after ROUTE_TO_CLIENT_ID was set, so copyFrom already meets the new route.
    auto copy = std::make_unique<ClientMessage>();
    copy->copyFrom(*message);
    q->Queue.push(std::move(copy));
    log.write(4, QStringLiteral("Message C#%1 I#%2 added to %3's queue")
                     .arg(message->Data.HUBRIX_ID).arg(message->Data.INTERCHANGE_ID).arg(q->Login));
    return true;
}

QString UserLog::getUserListText()
{
    struct Row {
        int id;
        QString login, host, address;
        int type, status;
    };
    std::vector<Row> rows;
    {
        // Only the copy is made under the table's lock; the text is made outside it.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        rows.reserve(m_users.size());
        // getStatus takes the user's own lock inside the table's lock. Code that holds a user's
        // lock must therefore not ask for the table's, or two threads could wait for each other.
        for (auto& u : m_users)
            rows.push_back(Row{u->UserID, u->Login, u->Host, u->Address, u->UserType, u->getStatus()});
    }
    QString text;
    // A rough guess per row that only saves reallocations; longer rows still fit.
    text.reserve(qsizetype(rows.size()) * 48);
    const QChar tab(u'\t');
    for (const Row& r : rows) {
        if (!text.isEmpty())
            text += QLatin1String("\r\n");
        text += QString::number(r.id) + tab + r.login + tab + r.host + tab + r.address + tab + userTypeName(r.type)
                + tab + userStatusName(r.status);
    }
    return text;
}

QString UserLog::userListBlock()
{
    const QString list = getUserListText();
    // With nobody logged in the result is empty, without the USERLIST and OK lines.
    if (list.isEmpty())
        return QString();
    return QStringLiteral("USERLIST\r\n") + list + QStringLiteral("\r\nOK");
}

// Until the next change, callers get the same SharedText object. The exchange must stay on the
// left of the "or": on the right it would be skipped while m_list is null, and the flag left set
// would cause one needless version. The function given to SharedText uses this, so it must not run
// after the table is gone.
std::shared_ptr<SharedText> UserLog::currentList()
{
    std::lock_guard<std::mutex> guard(m_listLock);
    // The flag is cleared before the new version is made: a change after this point marks
    // the version stale again, and a version made lazily is made after the change anyway.
    if (m_listStale.exchange(false) || !m_list)
        m_list = std::make_shared<SharedText>([this] { return userListBlock(); });
    return m_list;
}

void UserLog::sendUserList(User* user)
{
    try {
        if (!user || !user->Queue)
            return;
        // The workplace is left empty, as sendMessageToUser does for any workplace, whereas
        // queueListForAll addresses each list to one.
        auto m = ClientMessage::temporary(QString(), user->UserID, QString(), true, true);
        m->Shared = currentList();
        user->Queue->pushUserList(std::move(m));
    } catch (const std::exception& e) {
        m_ctx.log->write(2, QStringLiteral("Error in TUserLog.SendUserList (%1)").arg(QString::fromUtf8(e.what())));
    }
}

void UserLog::queueListForAll()
{
    struct Target {
        ThreadSafeQueue* queue;
        int userId;
        QString arm;
    };
    // Only this copy needs the table's lock; the list is fetched and pushed after its release, so
    // logins and lookups do not wait for the queues.
    std::vector<Target> targets;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        targets.reserve(m_users.size());
        for (auto& u : m_users)
            if (u->UserType >= 1 && u->UserType <= 4 && u->Queue)
                targets.push_back(Target{u->Queue, u->UserID, u->ARM});
    }
    // Returning before currentList leaves the stale mark set for whoever asks for the list next.
    if (targets.empty())
        return;
    // The queues live as long as the table; a list that reaches the queue of a session that
    // ended meanwhile is dropped by the next session of that user (its workplace is gone).
    const std::shared_ptr<SharedText> list = currentList();
    for (const Target& t : targets) {
        auto m = ClientMessage::temporary(QString(), t.userId, t.arm, true, true);
        m->Shared = list;
        t.queue->pushUserList(std::move(m));
    }
}

void UserLog::sendUserChangeNotification()
{
    // One thread queues at a time; a request that comes meanwhile makes it go round once more,
    // so the newest version reaches every queue and a storm of changes costs a few rounds.
    m_notifyRequests.fetch_add(1);
    for (;;) {
        // An old value of true means another thread is in the loop; it will notice the raised
        // counter, so this one can leave.
        if (m_notifying.exchange(true))
            return;
        // Read before the work starts. Say thread A sees 1 and, while it queues, thread B raises
        // the counter to 2 and leaves at the flag; A then finds 2 instead of 1 and goes round
        // again.
        const quint64 seen = m_notifyRequests.load();
        try {
            queueListForAll();
        } catch (const std::exception& e) {
            m_ctx.log->write(2, QStringLiteral("Error in TUserLog.SendUserChangeNotification (%1)").arg(QString::fromUtf8(e.what())));
        }
        // The flag must be cleared before the counter is compared. In the other order, a request
        // arriving between the two steps would leave because of the flag while this thread leaves
        // too, and its change would not be sent. The catch above makes sure this line is reached
        // after a failed round.
        m_notifying.store(false);
        if (m_notifyRequests.load() == seen)
            return;
    }
}

QString UserLog::sendMessageToUser(const QString& sender, const QString& senderArm, const QString& text,
                                   const QString& receivingArm, const QString& receivingUser, bool& queued)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    queued = false;
    try {
        // A queue is looked for, not a session, so a known user who is not logged in also gives
        // "OK" and the message waits.
        UserQueue* q = findQueue(receivingUser);
        if (!q)
            return QStringLiteral("ERROR User not found");
        // The arg call with several arguments fills all places in one pass, so a "%2" inside the
        // sender's name is not taken for a placeholder. Sender OP at DESK1 gives "SENDMESSAGE
        // OP:DESK1 text".
        const QString line = senderArm.isEmpty()
            ? QStringLiteral("SENDMESSAGE %1 %2").arg(sender, text)
            : QStringLiteral("SENDMESSAGE %1:%2 %3").arg(sender, senderArm, text);
        q->Queue.push(ClientMessage::temporary(line, q->UserID, anyArm(receivingArm) ? QString() : receivingArm));
        // Set only after the push, so it stays false when building or queueing the message throws.
        queued = true;
        return QStringLiteral("OK");
    } catch (const std::exception& e) {
        m_ctx.log->write(2, QStringLiteral("Error in SendMessageToUser (%1)").arg(QString::fromUtf8(e.what())));
        return QStringLiteral("ERROR Failed");
    }
}

int UserLog::countMainUsers()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int n = 0;
    for (auto& u : m_users)
        if (u->UserType == 1 || u->UserType == 2)
            ++n;
    return n;
}

bool UserLog::hasMainUsers()
{
    return countMainUsers() > 0;
}

// The sessions are only told to end and the entries stay. terminate() must not call removeUser in
// this same thread: the recursive lock would let it in, and the erase would break the loop.
void UserLog::terminateAll()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& u : m_users)
        if (u->Session)
            u->Session->terminate();
}

// Stops at the first entry with the name. True means that the name was found, even if the entry
// had no session to end.
bool UserLog::terminateUser(const QString& userName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const QString name = upper(userName);
    for (auto& u : m_users)
        if (u->Login == name) {
            if (u->Session)
                u->Session->terminate();
            return true;
        }
    return false;
}

QList<QStringList> UserLog::shortUserList()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QList<QStringList> rows;
    int i = 1;
    for (auto& u : m_users)
        rows.append({QString::number(i++), u->Login, u->Address, userTypeName(u->UserType)});
    // An empty table still gives one row of four blank cells, so the caller can count on a first
    // row.
    if (rows.isEmpty())
        rows.append({QString(), QString(), QString(), QString()});
    return rows;
}

// The pointers stay owned by the table and must not be used after it is destroyed.
std::vector<UserQueue*> UserLog::queues()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<UserQueue*> out;
    for (auto& q : m_queues)
        out.push_back(q.get());
    return out;
}

// The rows are values, not pointers to users, so the caller can go on reading them when a user has
// since been removed.
std::vector<UserLog::UserView> UserLog::loggedInUsers()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<UserView> out;
    out.reserve(m_users.size());
    for (const auto& u : m_users)
        out.push_back(UserView{u->UserID, u->Login, u->UserType, u->getStatus(), u->ARM});
    return out;
}

} // namespace qav
