#include "service/groupsuserscache.h"

#include "service/filelog.h"
#include "service/servicedb.h"

#include <QSet>

#include <algorithm>

namespace qav {

namespace {

// Sorted without regard to case (the order of the class library's string lists); an entry whose
// key (the part before "=", or the whole text) is already there is dropped.
QStringList sortedUnique(const QStringList& in, bool byKey)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& e : in) {
        const QString key = byKey ? e.section(QLatin1Char('='), 0, 0) : e;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(e);
    }
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return out;
}

} // namespace

GroupsUsersCache::GroupsUsersCache(ServiceDb& db, FileLog& log)
    : m_db(db)
    , m_log(log)
{
    m_log.write(5, QStringLiteral("TGroupsUsersCache.Create   START"));
    refreshCache();
    m_log.write(5, QStringLiteral("TGroupsUsersCache.Create   END"));
}

void GroupsUsersCache::refreshCache()
{
    m_log.write(5, QStringLiteral("TGroupsUsersCache.RefreshCache   START"));
    m_nameToId.clear();
    m_idToName.clear();
    m_assignments.clear();
    m_idByName.clear();
    m_assigned.clear();
    try {
        QStringList names, ids;
        m_db.getNamesAndIDsList(names, ids);
        m_nameToId = sortedUnique(names, true);
        m_idToName = sortedUnique(ids, true);
        m_assignments = sortedUnique(m_db.getPeripheralAsignmentList(), false);
    } catch (const std::exception&) {
        m_log.write(2, QStringLiteral("Error in TGroupsUsersCache.RefreshCache"));
        m_nameToId.clear();
        m_idToName.clear();
        m_assignments.clear();
    }
    // Names equal but for case: the first in the list's order answers, as a search from the
    // top found it.
    for (const QString& e : std::as_const(m_nameToId)) {
        const int eq = int(e.indexOf(QLatin1Char('=')));
        if (eq < 0)
            continue;
        const QString key = e.left(eq).toCaseFolded();
        if (m_idByName.contains(key))
            continue;
        bool ok = false;
        const int id = e.mid(eq + 1).toInt(&ok);
        m_idByName.insert(key, ok ? id : 0);
    }
    for (const QString& e : std::as_const(m_assignments))
        m_assigned.insert(e.toCaseFolded());
    m_log.write(5, QStringLiteral("TGroupsUsersCache.RefreshCache   END"));
}

int GroupsUsersCache::getUserID(const QString& name) const { return m_idByName.value(name.toCaseFolded(), 0); }

bool GroupsUsersCache::isAssigned(const QString& armAndActType) const
{
    return m_assigned.contains(armAndActType.toCaseFolded());
}

} // namespace qav
