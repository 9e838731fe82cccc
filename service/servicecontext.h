#pragma once
#include "service/loginthrottle.h"
// What every part of one running service shares: settings, texts, log, statistics, the data
// module, the accounts cache, the user table, the message queue, and the service-wide flags.
// The host builds one and hands it to the server and the threads.
#include "service/clientmessage.h"
#include "service/language.h"
#include "service/settings.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qav {

class FileLog;
class GroupsUsersCache;
class ServiceDb;
class Statistics;
class UserLog;

// The message queue as the sessions use it; the message thread and the routing work on the
// same object through its own interface.
class MessageQueueBase {
public:
    virtual ~MessageQueueBase() = default;
    // A new master for the interchange row, pushed into the main queue when asked; false when
    // the row cannot be read or the routing-queue row cannot be written.
    virtual bool addMessage(int interchangeId, int messageStatus, bool intoMain) = 0;
    // addMessage in two steps, so that the rows of several EVENTs share one commit: the row
    // is written (0: it could not be) and, once endAdd says it is committed, the master joins
    // its queue. Every handle given out must be ended.
    virtual quint64 beginAdd(int interchangeId, int messageStatus, bool intoMain)
    {
        return addMessage(interchangeId, messageStatus, intoMain) ? 1 : 0;
    }
    virtual bool endAdd(quint64 handle) { return handle != 0; }
    // beginAdd for several interchange rows at once (a provider's EVENTs read together), their
    // rows written together: one handle per id, in order, 0 where beginAdd would give 0.
    virtual std::vector<quint64> beginAddMany(const std::vector<int>& interchangeIds, int messageStatus, bool intoMain)
    {
        std::vector<quint64> handles;
        for (int id : interchangeIds)
            handles.push_back(beginAdd(id, messageStatus, intoMain));
        return handles;
    }
    // The user declines the routed message of that interchange id; true when recorded.
    virtual bool rejectMessage(int interchangeId, int userId) = 0;
    // Listing for MESSAGEQUEUE.
    virtual QString getMessageList() = 0;
    // A delivered copy was answered "OK".
    virtual void acceptMessage(ClientMessage* copy) = 0;
    // The same, recorded later (the session goes on meanwhile); the copy is kept until then.
    virtual void acceptLater(std::unique_ptr<ClientMessage> copy) { acceptMessage(copy.get()); }
};

struct ServiceContext {
    // As read at the start; written only before the threads run. What is read at the moment
    // of use comes from currentSettings().
    HubrixSettings settings;
    LanguageTable lang;
    FileLog* log = nullptr;
    Statistics* stats = nullptr;
    ServiceDb* db = nullptr;
    GroupsUsersCache* cache = nullptr;
    UserLog* users = nullptr;
    SafeMsg* safeMsg = nullptr;
    MessageQueueBase* messages = nullptr; // none: EVENT and REJECT are answered with their errors
    LoginThrottle throttle;               // failed logins answer later and later

    std::atomic<bool> serviceReady{false};
    std::atomic<bool> serviceStopping{false};
    std::atomic<bool> idleCheckOff{false};

    // The console's hooks; each may be empty.
    std::function<void()> postCloseRequest;             // the administrator's hidden close line
    std::function<void(bool)> setLaunchClientEnabled;   // logins of client programs turn it off
    // Start a user-list or route-list refresh. The hook clears the user table's flag when its
    // work is done; without a hook there is nothing to reload and the flag is cleared at once.
    std::function<void()> refreshUserList;
    std::function<void()> refreshRouteList;

    // The running settings: the start's until the options dialog applies new ones. The new
    // copy is swapped in whole under the lock; a reader keeps the copy it took, consistent,
    // for as long as it uses it.
    std::shared_ptr<const HubrixSettings> currentSettings() const
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        if (m_applied)
            return m_applied;
        return std::shared_ptr<const HubrixSettings>(std::shared_ptr<const HubrixSettings>(), &settings);
    }
    void applySettings(HubrixSettings s)
    {
        auto fresh = std::make_shared<const HubrixSettings>(std::move(s));
        std::lock_guard<std::mutex> guard(m_settingsLock);
        m_applied.swap(fresh);
    }

private:
    mutable std::mutex m_settingsLock;
    std::shared_ptr<const HubrixSettings> m_applied;
};

} // namespace qav
