#pragma once
// What the service keeps in memory of the security database's accounts: id by login name,
// name by id, and which service accounts serve which workplaces. Filled at start; read by
// every thread afterwards without a lock.
#include <QHash>
#include <QSet>
#include <QStringList>

namespace qav {

class FileLog;
class ServiceDb;

class GroupsUsersCache {
public:
    GroupsUsersCache(ServiceDb& db, FileLog& log); // fills the lists
    GroupsUsersCache(const GroupsUsersCache&) = delete;
    GroupsUsersCache& operator=(const GroupsUsersCache&) = delete;

    void refreshCache();

    // GRUS_ID of the login name (looked up unchanged), 0 when unknown.
    int getUserID(const QString& name) const;
    // True when the text (workplace id followed by an action type) is an assignment entry.
    bool isAssigned(const QString& armAndActType) const;

    // "NAME=ID", "ID=NAME" and "ARM_IDNAME" entries, sorted, without duplicates.
    const QStringList& nameToId() const { return m_nameToId; }
    const QStringList& idToName() const { return m_idToName; }
    const QStringList& assignments() const { return m_assignments; }

private:
    ServiceDb& m_db;
    FileLog& m_log;
    QStringList m_nameToId;
    QStringList m_idToName;
    QStringList m_assignments;
    // The lists above by case-folded key, for the look-ups every routed message makes (a list
    // of a thousand users was searched from the top each time): the id of the first entry of
    // each name, and the assignment entries.
    QHash<QString, int> m_idByName;
    QSet<QString> m_assigned;
};

} // namespace qav
