#pragma once
// What the service reads and writes in its two databases (the main one with the interchange
// and routing tables, the security one with users, workplaces and connections). One
// implementation works on the data layer's engines; every operation serialises itself and
// reports failure by its result, except where a throw is stated.
#include "service/records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace qav {

class ServiceDbError : public std::runtime_error {
public:
    explicit ServiceDbError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

class ServiceDb {
public:
    virtual ~ServiceDb() = default;

    // Kind of the main database (DatabaseKind of records.h).
    virtual int databaseKind() const = 0;

    // A new id from the sequence of that name, or -1.
    virtual int getNextID(const QString& sequenceName) = 0;

    // The credential check: the user name is upper-cased, the password compared in scrambled
    // form. GRUS_ID and the user type code, or -1 (userType unchanged) for no user or a wrong
    // password.
    virtual int login(const QString& userName, const QString& password, int& userType) = 0;

    // The user's workplaces, one line each ending in CR LF: ARM_ID, USER_NAME, PASSWORD,
    // HOST_STRING, DATABASE_TYPE, ARM_NAME, APP_NAME, ARM_DESCR separated by TAB. Empty for an
    // id below 1. Throws ServiceDbError on a database failure and when there is no workplace.
    virtual QString getARMsList(int userId) = 0;

    // "id TAB type name TAB description CR LF", or empty (also for an id of 0 or less).
    virtual QString getUserInfo(int userId) = 0;

    // Every account as "NAME=GRUS_ID" and as "GRUS_ID=NAME". Throws ServiceDbError on failure.
    virtual void getNamesAndIDsList(QStringList& nameToId, QStringList& idToName) = 0;

    // For every service account and each of its workplaces: ARM_ID directly followed by the
    // account's NAME. Whatever could be read (failures are logged by the implementation).
    virtual QStringList getPeripheralAsignmentList() = 0;

    virtual bool setPassword(const QString& userName, const QString& newPassword) = 0;

    // Closes the previous status row (when not 0) and opens a new one; the new row's id (0 on
    // failure) and the database time in `time`.
    virtual int saveStatusChange(int userId, int status, QDateTime& time, int previousRowId) = 0;

    // Routing-queue and interchange rows.
    virtual bool changeStatus(int hubrixId, int messageStatus) = 0;
    // changeStatus for several rows at once (acceptances that came together): per row whether
    // its status was written and committed.
    virtual std::vector<bool> changeStatusMany(const std::vector<int>& hubrixIds, int messageStatus)
    {
        std::vector<bool> done;
        for (int id : hubrixIds)
            done.push_back(changeStatus(id, messageStatus));
        return done;
    }
    virtual bool getFromInterchange(int interchangeId, InterchangeRec& rec) = 0;
    // getFromInterchange for several rows at once: per id whether its row was read, and
    // the row (recs and found are resized to the ids).
    virtual void getManyFromInterchange(const std::vector<int>& interchangeIds, std::vector<InterchangeRec>& recs,
                                        std::vector<bool>& found)
    {
        recs.resize(interchangeIds.size());
        found.assign(interchangeIds.size(), false);
        for (size_t i = 0; i < interchangeIds.size(); ++i) {
            initInterchangeRec(recs[i]);
            found[i] = getFromInterchange(interchangeIds[i], recs[i]);
        }
    }
    virtual bool getFromHubrix(int hubrixId, HubrixRec& rec) = 0;
    virtual bool putToHubrix(HubrixRec& rec) = 0; // sets rec.HUBRIX_ID
    virtual bool complete(int interchangeId, int userId) = 0;
    virtual bool reject(int interchangeId, int userId, int& hubrixId) = 0;
    virtual bool updateRouteToClientID(int hubrixId, int userId, const QString& armId) = 0;
    // Group commit: the routing-queue row is written into the main database's shared
    // transaction and `ticket` names that transaction (0: nothing to wait for); the row may
    // be answered for only once awaitDurable(ticket) says it is committed.
    virtual bool putToHubrixPending(HubrixRec& rec, quint64& ticket)
    {
        ticket = 0;
        return putToHubrix(rec);
    }
    // putToHubrixPending for several rows at once (a provider's EVENTs read together): per
    // row whether it was written, and its ticket.
    virtual void putManyToHubrixPending(const std::vector<HubrixRec*>& recs, std::vector<bool>& written,
                                        std::vector<quint64>& tickets)
    {
        written.assign(recs.size(), false);
        tickets.assign(recs.size(), 0);
        for (size_t i = 0; i < recs.size(); ++i) {
            quint64 t = 0;
            written[i] = putToHubrixPending(*recs[i], t);
            tickets[i] = t;
        }
    }
    // The interchange rows of those ids copied into new routing-queue rows of that status by
    // the database itself, without reading them first (a server's one statement): per id the
    // row as written (rows), whether it was written (an id without an interchange row is not)
    // and its ticket, as putToHubrixPending gives (0: committed already). False when there is
    // no such statement or it failed: then nothing was written, and the caller reads and
    // writes the rows itself.
    virtual bool putManyFromInterchangePending(const std::vector<int>& interchangeIds, int messageStatus,
                                               std::vector<HubrixRec>& rows, std::vector<bool>& written,
                                               std::vector<quint64>& tickets)
    {
        (void)interchangeIds, (void)messageStatus, (void)rows, (void)written, (void)tickets;
        return false;
    }
    virtual bool awaitDurable(quint64 ticket)
    {
        (void)ticket;
        return true;
    }
    virtual QList<int> getSuspendedMessages() = 0;
    virtual int getBadMessagesCount() = 0;
    virtual QList<int> getBadMessages() = 0;
};

} // namespace qav
