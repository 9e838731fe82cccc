#pragma once
// Who receives an interchange message. The router sees the users through a small
// directory, so the rule can be tested without sessions or databases.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <mutex>

namespace qav {

struct ClientMessage;
struct HubrixRec;

// One logged-in session as the router sees it.
struct RouteCandidate {
    int userId = 0;
    QString login;
    int userType = 0;
    int status = 0;
    QString arm;
};

class RouteDirectory {
public:
    virtual ~RouteDirectory() = default;
    // GRUS_ID of a configured user by upper-case name, 0 when none.
    virtual int userIdByName(const QString& name) = 0;
    // The user type of a configured user, 0 when unknown.
    virtual int userTypeOf(int userId) = 0;
    // True when the workplace id followed by the action type is a workplace assignment.
    virtual bool isAssigned(const QString& armAndActType) = 0;
    // The sessions now logged in, in the order of login.
    virtual QList<RouteCandidate> loggedIn() = 0;
    // The users who declined this routing-queue row.
    virtual QSet<int> decliners(int hubrixId) = 0;
    // Puts a copy of the master into the user's queue; false when that was not possible.
    virtual bool handOver(ClientMessage* master, int userId) = 0;
    // Reads and clears the user table's Changed flag.
    virtual bool takeChanged() = 0;
};

// Interactive types: they are pinged and receive routed messages while FREE.
bool isInteractiveUserType(int userType);

// The accounts of the service providers that send OUT messages of their kind.
bool isProviderKindName(const QString& actType);

class Router {
public:
    explicit Router(RouteDirectory& directory) : m_dir(directory) {}

    // The GRUS_ID of the user who is to receive the message, 0 when no one can take it now.
    // declinable false: the row is new and has no declines, so they are not looked up.
    int chooseReceiver(const HubrixRec& message, bool declinable = true);

private:
    RouteDirectory& m_dir;
    std::mutex m_lock;
    QHash<QString, int> m_lastByKind; // round-robin position per action type
};

} // namespace qav
