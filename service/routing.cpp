#include "service/routing.h"

#include "service/records.h"

#include <algorithm>

namespace qav {

bool isInteractiveUserType(int t)
{
    return t == UtEmployee || t == UtCustomer || t == UtAdmin || t == UtGroupAdmin || t == UtDesigner;
}

bool isProviderKindName(const QString& actType)
{
    return actType == u"MAIL" || actType == u"SCHEDULE" || actType == u"WEB" || actType == u"FAX";
}

// The addressee rule.
//  1. An OUT message of kind MAIL, SCHEDULE, WEB or FAX goes to the service account of that
//     name, whose provider sends it out.
//  2. Any other message goes to the user its TO fields name (TO_PERSON, then TO_DEVICE,
//     trimmed and upper-cased) when that is a configured user of an interactive type who has
//     not declined it; that user need not be logged in, the copy waits in the user's queue.
//  3. Otherwise to a FREE interactive user logged in at a workplace that takes messages of
//     the action type (the workplace id followed by ACT_TYPE_ID is an assignment of the
//     accounts cache, the same test the session makes before delivering), in turn: the
//     users are taken in the order of their ids, each choice starting after the user last
//     chosen for that action type. Users who declined the message are skipped.
//  4. When no one can take it, the answer is 0: the message waits and is offered again at
//     the next retry pass (a login, a logout and a status change bring one at once).
int Router::chooseReceiver(const HubrixRec& m, bool declinable)
{
    const QString kind = m.ACT_TYPE_ID.trimmed().toUpper();
    if (m.DIRECTION.trimmed().toUpper() == u"OUT" && isProviderKindName(kind))
        return m_dir.userIdByName(kind);

    const QSet<int> declined = declinable ? m_dir.decliners(m.HUBRIX_ID) : QSet<int>();
    for (const QString& to : {m.TO_PERSON, m.TO_DEVICE}) {
        const QString name = to.trimmed().toUpper();
        if (name.isEmpty())
            continue;
        const int id = m_dir.userIdByName(name);
        if (id > 0 && isInteractiveUserType(m_dir.userTypeOf(id)) && !declined.contains(id))
            return id;
    }

    QList<int> free;
    for (const RouteCandidate& c : m_dir.loggedIn()) {
        if (c.userId <= 0 || !isInteractiveUserType(c.userType) || c.status != UsFree || declined.contains(c.userId))
            continue;
        if (!m_dir.isAssigned(c.arm + m.ACT_TYPE_ID))
            continue;
        if (!free.contains(c.userId))
            free << c.userId;
    }
    if (free.isEmpty())
        return 0;
    std::sort(free.begin(), free.end());
    std::lock_guard<std::mutex> guard(m_lock);
    const int last = m_lastByKind.value(kind, 0);
    int chosen = free.first();
    for (int id : free) {
        if (id > last) {
            chosen = id;
            break;
        }
    }
    m_lastByKind.insert(kind, chosen);
    return chosen;
}

} // namespace qav
