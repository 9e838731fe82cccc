#pragma once
// The service's data module: the only code of the service process that talks to the main
// and the security database. Every operation runs fixed prepared statements under one
// re-entrant lock (the data layer's connections are used by one thread at a time), logs its
// start and end at trace level and reports failure by its result.
//
// Writes to the main database share commits (group commit): each write runs in a savepoint
// of one open transaction, so a failed write undoes only its own statements; a committer
// thread commits the transaction as soon as a writer waits for it and no other writer is on
// its way to the lock, and at the latest a few milliseconds after it was opened. A write
// reports success only once its transaction is committed, except the route write: it is
// queued and made in the next transaction (before any other write), since its loss in a
// crash only makes the message be routed again.
//
// Three connections, each under its own lock: the main one (writes, and reads that must
// see them), the security database's, and a second one to the main database for rows other
// programs write (the interchange), so that a commit waiting for the disk holds neither the
// logins nor the EVENTs' reads.
//
// On a server a provider's EVENT rows are made from their interchange rows by one statement
// on a connection of their own, which commits itself: they wait neither for the writers of
// the shared transaction nor for its commit.
//
// On a server the main database has two write connections that take turns: while one
// transaction's commit waits for the disk (outside the lock), the next one gathers writes on
// the other connection. Commits still happen one after the other, in the order of the
// transactions. A write that must see the rows of the transaction still being committed
// (the pair look-ups of COMPLETE and REJECT, the status of a row routed in it) waits for that
// commit first.
#include "service/db/dbadapter.h"
#include "service/db/preparedsql.h"
#include "service/servicedb.h"

#include <QHash>
#include <QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qav {

class FileLog;
struct HubrixSettings;

class ServiceDataModule : public ServiceDb {
public:
    explicit ServiceDataModule(FileLog& log);
    ~ServiceDataModule() override;
    ServiceDataModule(const ServiceDataModule&) = delete;
    ServiceDataModule& operator=(const ServiceDataModule&) = delete;

    // Opens both connections ([Database] and [Security] ServerName). Tray mode tries once;
    // service mode tries again every retryPauseMs until both are open or keepWaiting (called
    // about every 100 ms while waiting) answers false.
    // False (after "Can't connect to database (%s)") when they are not open.
    bool initializeDB(const HubrixSettings& settings, bool serviceMode,
                      const std::function<bool()>& keepWaiting = {}, int retryPauseMs = 3000);
    bool isConnected() const;
    // The prepared statements; needs both connections. Throws when one cannot be prepared.
    void createPreparedQueries();

    // Log text of a query: its SQL, its parameters and whether its connection is open.
    QString describeQuery(const ServiceDbQuery* q) const;
    const QString& callerTag() const { return m_callerTag; }

    // ServiceDb
    int databaseKind() const override { return m_kind; }
    int getNextID(const QString& sequenceName) override;
    int login(const QString& userName, const QString& password, int& userType) override;
    QString getARMsList(int userId) override;
    QString getUserInfo(int userId) override;
    void getNamesAndIDsList(QStringList& nameToId, QStringList& idToName) override;
    QStringList getPeripheralAsignmentList() override;
    bool setPassword(const QString& userName, const QString& newPassword) override;
    // Writes the stored form of a password (the one writer of GROUPS_USERS.PASSWORD).
    bool storePassword(const QString& userName, const QString& newPassword);
    int saveStatusChange(int userId, int status, QDateTime& time, int previousRowId) override;
    bool changeStatus(int hubrixId, int messageStatus) override;
    std::vector<bool> changeStatusMany(const std::vector<int>& hubrixIds, int messageStatus) override;
    bool getFromInterchange(int interchangeId, InterchangeRec& rec) override;
    void getManyFromInterchange(const std::vector<int>& interchangeIds, std::vector<InterchangeRec>& recs,
                                std::vector<bool>& found) override;
    bool getFromHubrix(int hubrixId, HubrixRec& rec) override;
    bool putToHubrix(HubrixRec& rec) override;
    bool complete(int interchangeId, int userId) override;
    bool reject(int interchangeId, int userId, int& hubrixId) override;
    bool updateRouteToClientID(int hubrixId, int userId, const QString& armId) override;
    bool putToHubrixPending(HubrixRec& rec, quint64& ticket) override;
    void putManyToHubrixPending(const std::vector<HubrixRec*>& recs, std::vector<bool>& written,
                                std::vector<quint64>& tickets) override;
    bool putManyFromInterchangePending(const std::vector<int>& interchangeIds, int messageStatus,
                                       std::vector<HubrixRec>& rows, std::vector<bool>& written,
                                       std::vector<quint64>& tickets) override;
    bool awaitDurable(quint64 ticket) override;
    // Waits until everything written so far is committed.
    bool flush();
    // Commits of the main database's shared transaction so far.
    quint64 groupCommits() const { return m_groupCommits.load(); }
    // Status writes that waited for the commit of their row's route.
    quint64 deferredStatusWrites() const { return m_deferredStatus.load(); }
    // Connections opened again after the server lost them.
    quint64 reconnects() const { return m_reconnects.load(); }
    // Tests: called by the committer, outside the lock, before it commits a transaction of
    // the two write connections (not with one).
    void setCommitHook(std::function<void(quint64 ticket)> hook) { m_commitHook = std::move(hook); }
    // Whether the transaction of that ticket has ended (committed or not).
    bool isEnded(quint64 ticket) const;
    QList<int> getSuspendedMessages() override;
    int getBadMessagesCount() override;
    QList<int> getBadMessages() override;

    // For routing: the user type code of every account, and who declined a routing-queue row.
    QHash<int, int> userTypes();
    QSet<int> decliners(int hubrixId);

    // Tests and tools: the connections themselves.
    ServiceDbConnection* mainConnection() { return m_main.get(); }
    // The second write connection of a server, or none.
    ServiceDbConnection* secondWriteConnection() { return m_main2.get(); }
    ServiceDbConnection* securityConnection() { return m_security.get(); }

private:
    enum Extra { SetStatusGuarded = int(ServiceQuery::Count_), Decliners, UserTypes, HubrixInsertReturning,
                 SetStatusBatch, RouteBatch, InterchangeBatch,
                 HubrixFromInterchange, HubrixInsertMany, ExtraEnd = HubrixInsertMany + 8 };
    // Rows of one batched status statement (a smaller batch repeats its last id).
    static constexpr int kStatusBatch = 16;
    // Rows of one batched interchange read (a smaller batch repeats its last id).
    static constexpr int kInterchangeBatch = 16;
    // Routes of one batched route statement.
    static constexpr int kRouteBatch = 16;
    // Row counts of the many-row inserts (a server's only), largest first; the statement of
    // kInsertSizes[i] is HubrixInsertMany + i.
    static constexpr int kInsertSizes[] = {32, 8, 2};
    // Rows into the open transaction in statements of several rows each; throws.
    void insertHubrixRows(const std::vector<HubrixRec*>& recs, ServiceDbQuery*& query);
    // A status write waiting to be made with the others that came meanwhile.
    struct StatusWrite {
        int hubrixId = 0;
        int status = 0;
        quint64 ticket = 0;   // its transaction; 0 when it failed
        quint64 deferTo = 0;  // not made: its row's route is in this transaction, still committing
        // kWaiting; kTaken once made (or failed, or deferred) by the status writer of the
        // moment; kLead when its own thread is to be that writer next. Waited on by its thread.
        std::atomic<int> state{0};
        static constexpr int kWaiting = 0, kTaken = 1, kLead = 2;
    };
    // Status writes that came while the writer of the moment had the connection, made by it
    // in rounds; the others sleep meanwhile instead of queueing for the connection's lock.
    void leadStatusWrites();
    ServiceDbQuery* q(int which);
    ServiceDbQuery* queryIf(int which); // q, or none when that statement was not prepared
    // The write connection whose turn it is; under m_lock.
    ServiceDbConnection* writer() const { return m_cur.load() ? m_main2.get() : m_main.get(); }
    bool ended(quint64 ticket) const; // under m_doneLock
    void markEnded(quint64 ticket, bool committed); // under m_lock
    bool awaited(quint64 ticket) const; // someone waits for it
    // Under m_lock: waits until the transaction being committed (if any) is committed, so that
    // reads see its rows; fenceFor only when it routed that row.
    void fence();
    void fenceFor(int hubrixId);
    // The committer: the open transaction handed to the disk while the other connection takes
    // the next one. Called with lk holding m_lock (once); holds it again on return.
    // m_lock as the committer takes it: writers on their way to it let the committer go
    // first (the lock itself is not fair, and a busy writer would take it again and again).
    struct CommitterLock {
        ServiceDataModule& m;
        void lock();
        void unlock() { m.m_lock.unlock(); }
    };
    // Bounded, so that a writer that holds the lock already can never wait here for itself.
    void yieldToCommitter() const;
    void commitOverlapped(std::unique_lock<CommitterLock>& lk);
    bool commitOn(ServiceDbConnection* conn); // commits (or undoes) its transaction
    ServiceDbConnection* connectionOf(int which);
    std::recursive_mutex& lockOf(ServiceDbConnection* conn);
    void abandonGroup(); // under m_lock: a writer alone in the transaction failed
    bool runSQL(ServiceDbQuery* query, ServiceDbConnection* conn, bool isSelect);
    void run(int which, bool isSelect, const char* failure = "Can't execute Query");
    void trace(const char* op, bool start);
    bool openOne(std::unique_ptr<ServiceDbConnection>& conn, const QString& connStr, const char* name,
                 const QString& synchronous);
    // The settings every session of a connection starts with; throws.
    void setUpSession(ServiceDbConnection* conn, const char* name, const QString& synchronous);
    // Under the connection's lock, outside any transaction of it: whether it can be used, after
    // opening it again if the server lost or ended its session (see Revival).
    bool usable(ServiceDbConnection* conn);
    // Runs work (statements on the main connection; it throws on failure) in the shared
    // transaction; the transaction's ticket, or 0 when the work failed (logged by onError).
    quint64 write(const std::function<void()>& work, const std::function<void(const std::exception&)>& onError);
    quint64 writeLocked(const std::function<void()>& work, const std::function<void(const std::exception&)>& onError);
    // The queued status writes, as few statements as their statuses allow; under m_lock.
    void writeQueuedStatuses();
    // write, then awaitDurable.
    bool durable(const std::function<void()>& work, const std::function<void(const std::exception&)>& onError);
    void commitGroup(); // under m_lock
    void openGroup();   // under m_lock; throws when the transaction cannot begin
    void applyRoutes(); // under m_lock, in the open transaction
    bool writeQueuedRoutes(); // under m_lock: the queued routes into the open transaction
    void committerLoop();
    void stopCommitter();
    void setStatusRow(int hubrixId, int messageStatus); // throws
    // One routing-queue row into the open transaction; sets rec.HUBRIX_ID. Throws.
    void insertHubrixRow(HubrixRec& rec, ServiceDbQuery*& query);

    // How a lost connection is opened again: a few tries a short pause apart; when they all
    // failed, its uses fail at once until notBefore, so that a server that is away costs
    // each caller no more than one short wait a while.
    struct Revival {
        QString connStr;
        QString synchronous;
        const char* name = "";
        std::chrono::steady_clock::time_point notBefore{}; // under the connection's lock
    };
    static constexpr int kReconnectTries = 3;
    static constexpr auto kReconnectPause = std::chrono::milliseconds(100);
    static constexpr auto kReconnectBackoff = std::chrono::milliseconds(1000);
    // Filled when the connections are opened, read-only after that (but notBefore).
    std::map<const ServiceDbConnection*, Revival> m_revival;
    std::atomic<quint64> m_reconnects{0};

    FileLog& m_log;
    mutable std::recursive_mutex m_lock;      // the main connection and the shared transaction
    mutable std::recursive_mutex m_secLock;   // the security connection
    mutable std::recursive_mutex m_readLock;  // the read connection
    std::unique_ptr<ServiceDbConnection> m_main;
    std::unique_ptr<ServiceDbConnection> m_security;
    std::unique_ptr<ServiceDbConnection> m_read; // none when it could not be opened: reads use m_main
    std::unique_ptr<ServiceDbConnection> m_main2; // a server's second write connection, or none
    std::unique_ptr<ServiceDbConnection> m_events; // a server's connection for EVENT rows, or none
    mutable std::recursive_mutex m_eventLock;      // that one's
    std::atomic<int> m_cur{0}; // 1: m_main2 has the turn
    // Per write connection.
    std::unique_ptr<ServiceDbQuery> m_nextId[2];
    std::unique_ptr<ServiceDbQuery> m_nextIdSelect[2];
    std::unique_ptr<ServiceDbQuery> m_nextIdDelete[2];
    std::map<int, std::unique_ptr<ServiceDbQuery>> m_queries;  // m_main's, the others'
    std::map<int, std::unique_ptr<ServiceDbQuery>> m_queries2; // m_main2's
    int m_kind = DkOther;
    int m_passwordIterations = 100000; // [Security] PasswordIterations
    QString m_callerTag;

    // The shared transaction; all of it under m_lock.
    std::condition_variable_any m_groupCv;
    bool m_groupOpen = false;
    quint64 m_groupNo = 0;   // ticket of the open (or last) transaction
    int m_groupWrites = 0;
    // Which transactions have ended, and who waits for them: under m_doneLock (taken after
    // m_lock when both are held).
    mutable std::mutex m_doneLock;
    std::condition_variable m_doneCv;
    quint64 m_doneNo = 0;    // every transaction up to this one has ended
    std::set<quint64> m_endedAbove; // ended after m_doneNo, out of turn
    std::map<quint64, int> m_awaiting; // waiters by ticket
    std::chrono::steady_clock::time_point m_groupSince;
    std::map<quint64, bool> m_failedGroups; // ended without a commit (recent ones)
    std::atomic<int> m_queuedWriters{0};
    mutable std::atomic<bool> m_committerWaits{false};
    std::atomic<quint64> m_groupCommits{0};
    std::atomic<quint64> m_deferredStatus{0};
    // The transaction whose commit is under way outside m_lock (0: none), with the rows it
    // routed; m_flightLock is held for the commit's length.
    quint64 m_inFlight = 0;
    std::mutex m_flightLock;
    QSet<int> m_openRouted;
    QSet<int> m_flightRouted;
    std::function<void(quint64)> m_commitHook;
    std::thread m_committer;
    std::atomic<bool> m_stopCommitter{false};
    // Route writes wait here for the next transaction: the message thread never waits for
    // the connection.
    struct PendingRoute {
        int hubrixId = 0;
        int userId = 0;
        int armId = 0;
        int requeued = 0; // times queued again after its transaction failed
    };
    std::mutex m_statusLock;
    std::vector<std::shared_ptr<StatusWrite>> m_statusWrites;
    bool m_statusWriter = false; // someone makes the queued status writes; under m_statusLock
    std::mutex m_routeLock;
    std::vector<PendingRoute> m_routes;
    std::atomic<int> m_routeCount{0};
    // The routes written into the open transaction, and into the one being committed (under
    // m_lock): queued again when their transaction ends without a commit.
    std::vector<PendingRoute> m_openRoutes;
    std::vector<PendingRoute> m_flightRoutes;
    // Under m_lock: routes of a transaction that ended without a commit back to the front of
    // the queue, but those of rows the open transaction routed since.
    void requeueRoutes(std::vector<PendingRoute>& routes);
};

} // namespace qav
