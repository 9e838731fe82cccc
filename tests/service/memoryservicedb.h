/*
 * Keeps accounts, messages and status rows in maps and lists and answers the service's database
 * calls from them. Tests fill the public containers or call addUser, then hand the object to the
 * code under test. Methods that touch the containers take one shared recursive lock. New rows draw
 * their ids from a single counter, so an id is not repeated between status rows and messages.
 */
#pragma once
#include "service/passwordhash.h"
// A small in-memory stand-in for the service's databases, for tests, the session benchmark
// and the fuzz target. Passwords are kept scrambled, as the real tables keep them.
#include "service/records.h"
#include "service/servicedb.h"

#include <QMap>

#include <mutex>

namespace qav::testing {

class MemoryServiceDb : public ServiceDb {
public:
    // The id is not the map key, so lookups by id walk through all the accounts.
    struct Account {
        int id = 0;
        QString name;
        QString scrambled;
        int type = 1;
        QString descr;
        QStringList arms; // workplace lines (without CR LF)
    };
    struct StatusRow {
        int id, userId;
        QString status;
        bool closed = false;
    };

    // The name becomes the key exactly as given. Since login raises the typed name to upper case,
    // an account must be added in upper case to be able to log in. Adding the same name again
    // replaces the account.
    void addUser(int id, const QString& name, const QString& password, int type, QStringList arms = {},
                 const QString& descr = QString())
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        accounts[name] = Account {id, name, scramblePassword(password), type, descr, arms};
    }

    int databaseKind() const override { return kind; }
    // The counter starts at 1000, so the first id handed out is 1001. The table name is ignored.
    int getNextID(const QString&) override { return ++nextId; }

    int login(const QString& userName, const QString& password, int& userType) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        QString name = userName;
        for (QChar& c : name)
            c = c.toUpper();
        auto it = accounts.find(name);
        // An unknown name and a wrong password give the same -1, and userType is then left
        // unchanged. The search result is tested first because it must not be dereferenced at the
        // end of the map.
        if (it == accounts.end() || !checkPassword(it->scrambled, password, kPasswordIterationsMin).ok)
            return -1;
        userType = it->type;
        return it->id;
    }

    QString getARMsList(int userId) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // An id below 1 gives an empty text, while a positive id with no account or no workplaces
        // throws.
        if (userId < 1)
            return QString();
        for (const Account& a : accounts) {
            if (a.id != userId)
                continue;
            if (a.arms.isEmpty())
                throw ServiceDbError(QStringLiteral("Null result"));
            QString out;
            // Each line gets its own ending, the last one included: "a" and "b" become
            // "a\r\nb\r\n".
            for (const QString& l : a.arms)
                out += l + QStringLiteral("\r\n");
            return out;
        }
        throw ServiceDbError(QStringLiteral("Null result"));
    }

    QString getUserInfo(int userId) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // The id is filled in first, then type name and description together in one pass, so a
        // "%3" inside the type name would not be replaced.
        for (const Account& a : accounts)
            if (userId > 0 && a.id == userId)
                return QStringLiteral("%1\t%2\t%3\r\n").arg(a.id).arg(userTypeName(a.type), a.descr);
        return QString();
    }

    void getNamesAndIDsList(QStringList& nameToId, QStringList& idToName) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // Throws before either list is touched, so the caller keeps what it had.
        if (failNames)
            throw ServiceDbError(QStringLiteral("names failed"));
        // Appends without clearing the lists. Account EMP with id 1 gives "EMP=1" and "1=EMP", in
        // the order of the names.
        for (const Account& a : accounts) {
            nameToId << QStringLiteral("%1=%2").arg(a.name).arg(a.id);
            idToName << QStringLiteral("%1=%2").arg(a.id).arg(a.name);
        }
    }

    QStringList getPeripheralAsignmentList() override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        return assignments;
    }

    bool setPassword(const QString& userName, const QString& newPassword) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // Looks the name up as given, without the upper-casing that login does.
        auto it = accounts.find(userName);
        if (it == accounts.end())
            return false;
        it->scrambled = hashPassword(newPassword, kPasswordIterationsMin);
        return true;
    }

    int saveStatusChange(int userId, int status, QDateTime& time, int previousRowId) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // Closes the row that the new status replaces. An id that matches no row closes nothing,
        // and the new row is added all the same.
        for (StatusRow& r : statusRows)
            if (r.id == previousRowId)
                r.closed = true;
        const int id = ++nextId;
        statusRows.append(StatusRow {id, userId, userStatusName(status)});
        time = QDateTime::currentDateTime();
        return id;
    }

    bool changeStatus(int hubrixId, int messageStatus) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // Checked first because operator[] on a QMap would insert an empty record for an unknown
        // id.
        if (!hubrix.contains(hubrixId))
            return false;
        hubrix[hubrixId].STATUS = messageStatus;
        return true;
    }

    bool getFromInterchange(int interchangeId, InterchangeRec& rec) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!interchange.contains(interchangeId))
            return false;
        rec = interchange[interchangeId];
        return true;
    }

    bool getFromHubrix(int hubrixId, HubrixRec& rec) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!hubrix.contains(hubrixId))
            return false;
        rec = hubrix[hubrixId];
        return true;
    }

    bool putToHubrix(HubrixRec& rec) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // Any id already in the record is overwritten, in the caller's copy too, so each call adds
        // a new row.
        rec.HUBRIX_ID = ++nextId;
        hubrix[rec.HUBRIX_ID] = rec;
        return true;
    }

    bool complete(int interchangeId, int userId) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // The map runs in ascending HUBRIX_ID, so when several rows match, the oldest is changed
        // and the others stay as they are.
        for (HubrixRec& r : hubrix)
            if (r.INTERCHANGE_ID == interchangeId && r.ROUTE_TO_CLIENT_ID == userId) {
                r.STATUS = MsCompleted;
                return true;
            }
        return false;
    }

    bool reject(int interchangeId, int userId, int& hubrixId) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (HubrixRec& r : hubrix)
            if (r.INTERCHANGE_ID == interchangeId && r.ROUTE_TO_CLIENT_ID == userId) {
                r.STATUS = MsRejected;
                // Written only when a row is found. On false the caller's variable keeps its old
                // value.
                hubrixId = r.HUBRIX_ID;
                return true;
            }
        return false;
    }

    bool updateRouteToClientID(int hubrixId, int userId, const QString& armId) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!hubrix.contains(hubrixId))
            return false;
        hubrix[hubrixId].ROUTE_TO_CLIENT_ID = userId;
        hubrix[hubrixId].ARM_ID = armId;
        return true;
    }

    QList<int> getSuspendedMessages() override { return {}; }
    int getBadMessagesCount() override { return 0; }
    QList<int> getBadMessages() override { return {}; }

    // Public and recursive, so a test can hold it over several steps and still call the methods
    // from the same thread.
    std::recursive_mutex lock;
    QMap<QString, Account> accounts;
    QStringList assignments;
    QMap<int, InterchangeRec> interchange;
    QMap<int, HubrixRec> hubrix;
    QList<StatusRow> statusRows;
    int nextId = 1000;
    int kind = DkOther;
    // Set by a test to make getNamesAndIDsList fail.
    bool failNames = false;
};

} // namespace qav::testing
