/*
 * Starts and stops the whole service and answers the console's questions about it while it runs.
 * The start builds the parts in dependency order, context and log first, then the TCP server,
 * discovery, database, cache, users, queue, providers and message thread, and a failure on the way
 * takes down what was already built. The parts find each other through pointers in the shared
 * context, so the teardown order matters as much as the build order. Queries made while nothing
 * runs get an empty or default answer, except the two database reads, which throw. A stop that
 * arrives during a start only raises a flag.
 */
#include "service/hubrixservice.h"

#include "core/inifile.h"
#include "core/paths.h"
#include "service/clientmessage.h"
#include "service/db/servicedatamodule.h"
#include "service/discovery.h"
#include "service/filelog.h"
#include "service/groupsuserscache.h"
#include "service/language.h"
#include "service/messagequeue.h"
#include "service/messagethread.h"
#include "service/providers/provider.h"
#include "service/records.h"
#include "service/routing.h"
#include "service/servicecontext.h"
#include "service/sessionserver.h"
#include "service/settings.h"
#include "service/userlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QProcess>
#include <QThread>

namespace qav {

// True when the process could be started. A blank name gives false without trying, which the
// second tray start takes as the cue to show its message instead.
bool launchClientProgram(const QString& programName, const QString& programPath, const QString& parameters)
{
    if (programName.trimmed().isEmpty())
        return false;
    // Trailing separators of either kind go first, so "C:\Tools\" and "C:\Tools" give the same
    // folder to mapPath.
    QString path = programPath;
    while (path.endsWith(u'\\') || path.endsWith(u'/'))
        path.chop(1);
    const QString dir = path.isEmpty() ? QString() : mapPath(path, "Hubrix.ini");
    // Without a folder the bare name is left for the system's search path to resolve, and the
    // empty working directory lets the client inherit this process's own.
    const QString program = dir.isEmpty() ? programName : QDir(dir).filePath(programName);
    // splitCommand honours double quotes: /a "b c" becomes the two arguments /a and b c.
    return QProcess::startDetached(program, QProcess::splitCommand(parameters), dir);
}

namespace {

// The route rules' holder: nothing is kept in it yet, the addressee rule is fixed.
class RouteList {};

// The router's view of the running service.
class ServiceDirectory : public RouteDirectory {
public:
    // The user types are read from the database once, here. A user added later has type 0 for the
    // router until the service is started again.
    ServiceDirectory(GroupsUsersCache& cache, UserLog& users, ServiceDataModule& db)
        : m_cache(cache), m_users(users), m_db(db), m_types(db.userTypes())
    {
    }
    int userIdByName(const QString& name) override { return m_cache.getUserID(name); }
    int userTypeOf(int userId) override { return m_types.value(userId, 0); }
    bool isAssigned(const QString& t) override { return m_cache.isAssigned(t); }
    // A snapshot built per call: a user may log out before the router acts on it.
    QList<RouteCandidate> loggedIn() override
    {
        QList<RouteCandidate> out;
        for (const UserLog::UserView& u : m_users.loggedInUsers())
            out << RouteCandidate{u.userId, u.login, u.userType, u.status, u.arm};
        return out;
    }
    QSet<int> decliners(int hubrixId) override { return m_db.decliners(hubrixId); }
    bool handOver(ClientMessage* master, int userId) override { return m_users.addMessageToUserQueue(master, userId); }
    bool takeChanged() override { return m_users.takeChanged(); }

private:
    GroupsUsersCache& m_cache;
    UserLog& m_users;
    ServiceDataModule& m_db;
    QHash<int, int> m_types;
};

} // namespace

// Owns all that a running service consists of; a null pointer means the part is not built or
// already gone. Only options and abortStart keep their values across a teardown.
struct HubrixService::Parts {
    Options options;
    std::unique_ptr<ServiceContext> ctx;
    std::unique_ptr<FileLog> log;
    std::unique_ptr<Statistics> stats;
    std::unique_ptr<ServiceDataModule> db;
    std::unique_ptr<GroupsUsersCache> cache;
    std::unique_ptr<UserLog> users;
    std::unique_ptr<MessageQueue> queue;
    std::unique_ptr<RouteList> routes;
    std::unique_ptr<ServiceDirectory> directory;
    std::unique_ptr<ServiceProvider> providers[4]; // by SpKind
    std::unique_ptr<MessageThread> thread;
    std::unique_ptr<SessionServer> server;
    std::unique_ptr<DiscoveryServer> discovery;
    // Atomic so that it can be read without a lock; raised by stop(), cleared by start() once its
    // own initial stop() is done.
    std::atomic<bool> abortStart{false};

    // Does nothing before the log is made and after it is dropped, so callers need not check.
    void log1(int level, const QString& text)
    {
        if (log)
            log->write(level, text);
    }
    // Fax, reminder, mail, web; errors of a stop are ignored.
    void stopProviders()
    {
        for (SpKind k : {SpKind::Fax, SpKind::Schedule, SpKind::Mail, SpKind::Web}) {
            auto& p = providers[int(k)];
            if (!p)
                continue;
            // A provider that throws must not keep the others, or the rest of the teardown, from
            // going on; its object is destroyed either way.
            try {
                p->setActive(false);
            } catch (...) {
            }
            p.reset();
        }
    }
    // stopped: a running service told to stop (its stop handler's line).
    void teardown(bool stopped = false)
    {
        if (stopped && options.serviceMode)
            log1(1, QStringLiteral("Service was stopped"));
        // Raised before any part goes: from here on the statistics and database queries of the
        // service refuse, and the log stops collecting lines for the console.
        if (ctx)
            ctx->serviceStopping = true;
        // Discovery goes early because its callbacks hold bare pointers to the log and the
        // context.
        discovery.reset();
        stopProviders();
        if (thread || server) {
            log1(1, QStringLiteral("Disconnecting clients"));
            // The message thread stops before the sessions end, so that it hands no more messages
            // to the queues of users being removed.
            if (thread)
                thread->stop();
            if (users)
                users->terminateAll();
            if (server)
                server->stop();
            log1(1, QStringLiteral("Done"));
        }
        // Users of a part go before the part: the thread works on the queue and the directory, the
        // directory refers to cache, users and database, and the cache refers to the database.
        thread.reset();
        server.reset();
        directory.reset();
        routes.reset();
        queue.reset();
        users.reset();
        cache.reset();
        db.reset();
        stats.reset();
        // The context must not keep a pointer to a log about to be destroyed. log1 goes through
        // the owner instead, so "Stop work" below is still written.
        if (ctx)
            ctx->log = nullptr;
        if (options.serviceMode)
            log1(1, QStringLiteral("Stop work"));
        // The log holds a pointer to the context's stopping flag, so it has to go before the
        // context.
        log.reset();
        ctx.reset();
    }
};

HubrixService::HubrixService(QObject* parent) : QObject(parent), m(std::make_unique<Parts>()) {}

// Without this the parts would be destroyed in the reverse of their declaration, with no stop of
// the thread, the sessions or the providers beforehand.
HubrixService::~HubrixService() { stop(); }

QString HubrixService::runningText() const
{
    return m->ctx ? m->ctx->lang.runningText : QStringLiteral("Hubrix is Running");
}

LanguageTable HubrixService::language() const
{
    return m->ctx ? m->ctx->lang : loadLanguage(QStringLiteral("ENG"), false);
}

// Hands out a copy, so the caller's settings do not change when new ones are applied.
HubrixSettings HubrixService::settings() const { return m->ctx ? *m->ctx->currentSettings() : HubrixSettings(); }

// False when no context exists; the settings are then not taken over.
bool HubrixService::applySettings(const HubrixSettings& settings)
{
    if (!m->ctx)
        return false;
    m->ctx->applySettings(settings);
    return true;
}

QList<QStringList> HubrixService::shortUserList() const
{
    // A stopped service gives one row of four empty cells, not an empty list.
    return m->users ? m->users->shortUserList() : QList<QStringList>{{QString(), QString(), QString(), QString()}};
}

bool HubrixService::userLoggedIn(const QString& userName) const
{
    return m->users && m->users->findUser(userName) != nullptr;
}

bool HubrixService::disconnectUser(const QString& userName)
{
    return m->users && m->users->terminateUser(userName);
}

QList<int> HubrixService::badMessageIds() const
{
    // Throws because an empty list would read as "no bad messages". The same test guards
    // readRoutingRow.
    if (!m->db || !m->ctx || m->ctx->serviceStopping)
        throw std::runtime_error("the service is not running");
    return m->db->getBadMessages();
}

bool HubrixService::readRoutingRow(int hubrixId, HubrixRec& rec) const
{
    if (!m->db || !m->ctx || m->ctx->serviceStopping)
        throw std::runtime_error("the service is not running");
    return m->db->getFromHubrix(hubrixId, rec);
}

QString HubrixService::settingsFileName() const
{
    // Taken from the options of the last start, which outlive a teardown, so it still answers
    // after a stop.
    return QDir(m->options.programFolder).filePath(QStringLiteral("Hubrix.ini"));
}

bool HubrixService::debugMode() const { return m->options.debugMode; }

void HubrixService::writeLog(int level, const QString& text) { m->log1(level, text); }

// Empty when there is no log or its file is not open; the host reads that as a log switched off.
QString HubrixService::logFileName() const { return m->log && m->log->isActive() ? m->log->fileName() : QString(); }

quint16 HubrixService::discoveryPort() const { return m->discovery ? m->discovery->port() : 0; }
quint16 HubrixService::listenPort() const { return m->server ? m->server->port() : 0; }

// Stays true after a stop until the next start. The host asks after a failed start, to end with
// code 0 when the user broke it off instead of reporting an error.
bool HubrixService::stopRequested() const { return m->abortStart.load(); }

bool HubrixService::start(const Options& options, QString* error)
{
    // A running service is taken down first. This call also raises abortStart, and it would return
    // early if m_starting were set, so both flags are set only after it.
    stop();
    m->options = options;
    m->abortStart = false;
    m_starting = true;
    // Clears m_starting on each way out, early returns included; left set, it would turn later
    // stops into mere flag changes.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_starting};
    // The line is written first, because the teardown drops the log.
    auto fail = [&](const QString& text) {
        m->log1(1, QStringLiteral("Error starting program (%1)").arg(text));
        if (error)
            *error = text;
        m->teardown();
        return false;
    };
    try {
        m->ctx = std::make_unique<ServiceContext>();
        ServiceContext& ctx = *m->ctx;
        const QString ini = QDir(options.programFolder).filePath("Hubrix.ini");
        loadSettings(ctx.settings, ini);
        ctx.lang = loadLanguage(ctx.settings.language, ctx.settings.partner);
        ctx.idleCheckOff = options.debugMode;
        ctx.setLaunchClientEnabled = [this](bool on) { Q_EMIT launchClientEnabledChanged(on); };
        ctx.postCloseRequest = [this] { Q_EMIT closeRequested(); };
        m->log = std::make_unique<FileLog>(ctx.settings, options.programFolder);
        // A log at level 0 is inactive by design; only a level above 0 with no open file is a
        // failure.
        if (ctx.settings.logDetailLevel > 0 && !m->log->isActive()) {
            const QString name = FileLog::logFolder(ctx.settings, options.programFolder) + ctx.settings.rcLogFileName
                                 + ctx.settings.rcLogFileExt;
            m->log.reset();
            return fail(QStringLiteral("Can't open log file \"%1\". May be the file is in use by another program.").arg(name));
        }
        m->log->setStoppingFlag(&ctx.serviceStopping);
        ctx.log = m->log.get();
        // Only a warning, the start goes on. Mode 0640 triggers it through the group's read bit,
        // 0600 does not.
        if (QFileInfo(ini).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther))
            m->log1(1, QStringLiteral("Warning: %1 holds database passwords and other users may read it; make it private (chmod 600)")
                           .arg(QFileInfo(ini).absoluteFilePath()));

        // The TCP port first: a second service on the same port stops here.
        m->server = std::make_unique<SessionServer>(ctx);
        if (!m->server->listen(ctx.settings.listenAddress, quint16(ctx.settings.listenPort))) {
            // The reason is copied before the server that holds it is destroyed. With the server
            // gone and no thread yet, the teardown skips its "Disconnecting clients" lines.
            const QString why = m->server->errorString();
            m->server.reset();
            m->log1(1, QStringLiteral("Error! Socket is occupied by another program. May be Hubrix is already running."));
            if (error)
                *error = QStringLiteral("TCP port %1: %2").arg(ctx.settings.listenPort).arg(why);
            m->teardown();
            return false;
        }

        m->discovery = std::make_unique<DiscoveryServer>();
        m->discovery->setLogLevel(m->log->detailLevel());
        FileLog* log = m->log.get();
        m->discovery->setLog([log](int level, const QString& t) { log->write(level, t); });
        // Read at every request: the options dialog may have renamed the service.
        const ServiceContext* running = &ctx;
        m->discovery->setServerName([running] { return running->currentSettings()->serverName; });
        const IniFile iniFile(ini);
        QHostAddress addr(iniFile.readString("Discovery", "Address", "0.0.0.0"));
        // QHostAddress parses numeric addresses only; text it can't parse, such as a host name,
        // gives a null address and discovery then listens on all IPv4 interfaces.
        if (addr.isNull())
            addr = QHostAddress(QHostAddress::AnyIPv4);
        const int udpPort = iniFile.readInteger("Discovery", "Port", DiscoveryServer::DefaultPort);
        QString udpError;
        switch (m->discovery->start(addr, quint16(udpPort), &udpError)) {
        case DiscoveryServer::StartResult::Ok:
            break;
        // Not fatal, unlike the TCP port: the service runs on without discovery, and
        // discoveryPort() gives 0. Other UDP errors end the start.
        case DiscoveryServer::StartResult::PortInUse:
            m->log1(1, QStringLiteral("Error! UDP socket is occupied by another program. May be Hubrix is already running."));
            m->discovery.reset();
            break;
        case DiscoveryServer::StartResult::Error:
            m->discovery.reset();
            m->log1(1, QStringLiteral("UDP Error (%1)").arg(udpError));
            if (error)
                *error = QStringLiteral("UDP Error (%1)").arg(udpError);
            m->teardown();
            return false;
        }

        // The console's start-up order.
        m->stats = std::make_unique<Statistics>();
        ctx.stats = m->stats.get();
        m->db = std::make_unique<ServiceDataModule>(*m->log);
        // While the service waits for its databases, discovery answers and a stop is heard.
        const auto keepWaiting = [this] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return !m->abortStart.load();
        };
        if (!m->db->initializeDB(ctx.settings, options.serviceMode, keepWaiting))
            return fail(m->abortStart ? QStringLiteral("Stopped while waiting for the database")
                                      : QStringLiteral("Can't connect to database"));
        ctx.db = m->db.get();
        m->db->createPreparedQueries();
        // A failed read inside the cache is logged there and leaves its lists empty; it does not
        // end the start, but login names then resolve to id 0.
        m->cache = std::make_unique<GroupsUsersCache>(*m->db, *m->log);
        ctx.cache = m->cache.get();
        m->users = std::make_unique<UserLog>(ctx);
        ctx.users = m->users.get();
        m->queue = std::make_unique<MessageQueue>(*m->db, *m->log, m->stats.get());
        // Points into the queue object, so it is valid only as long as the queue lives.
        ctx.safeMsg = &m->queue->safeMsg();
        ctx.messages = m->queue.get();
        m->routes = std::make_unique<RouteList>();
        m->log1(1, QStringLiteral("Start work"));
        ctx.serviceReady = true;

        // The providers log in over the service's own port, before the message thread.
        const struct {
            SpKind kind;
            bool on;
        } wanted[] = {{SpKind::Mail, ctx.settings.mail},
                      {SpKind::Schedule, ctx.settings.schedule},
                      {SpKind::Fax, ctx.settings.fax},
                      {SpKind::Web, ctx.settings.web}};
        for (const auto& w : wanted) {
            if (!w.on)
                continue;
            // The pause comes before each enabled provider and blocks this thread: with mail and
            // fax on, the start takes two seconds longer.
            if (ctx.settings.database.driverName == QLatin1String("ACCESS"))
                QThread::msleep(1000); // Jet wants the service's own writes settled first
            // The result is left aside on purpose of the flow: a provider that fails has logged
            // its error, and the service starts without it.
            setProviderActive(w.kind, true);
        }

        m->directory = std::make_unique<ServiceDirectory>(*m->cache, *m->users, *m->db);
        MessageThread::Options topt;
        topt.scanIntervalMs = ctx.settings.messageScanTimer;
        m->thread = std::make_unique<MessageThread>(*m->queue, *m->directory, *m->log, topt);
        // The hook gets its own copy of the language table and so needs no access to the context
        // when it is called.
        const LanguageTable lang = ctx.lang;
        m->thread->setCountHook([this, lang](int n) {
            const QString hint = n > 0 ? lang.waitingMessages(n) : lang.runningText;
            // The signals are emitted from the service object's own thread, whichever thread calls
            // the hook. A count of 0 brings back the plain running text.
            QMetaObject::invokeMethod(
                this,
                [this, hint, n] {
                    Q_EMIT trayHintChanged(hint);
                    Q_EMIT waitingCountChanged(n);
                },
                Qt::QueuedConnection);
        });
        m->thread->start();
    } catch (const std::exception& e) {
        return fail(QString::fromStdString(e.what()));
    }
    // Set only after the last step, so stop() can tell a service that ran from one that did not
    // get that far.
    m_running = true;
    return true;
}

// Repeating a call is harmless: switching on an active provider or off an absent one just returns
// true. Without a context, switching on gives false and leaves error as it was.
bool HubrixService::setProviderActive(SpKind kind, bool on, QString* error)
{
    auto& p = m->providers[int(kind)];
    if (!on) {
        if (p) {
            try {
                p->setActive(false);
            } catch (...) {
            }
            p.reset();
        }
        return true;
    }
    if (p)
        return true;
    if (!m->ctx)
        return false;
    const QString settingsFile = QDir(m->options.programFolder).filePath(QString::fromLatin1(PlexaroIniName));
    try {
        // The provider enters its slot only after it was activated. If activation throws, the
        // local object is destroyed and providerActive(), which merely tests the slot, stays
        // false.
        auto made = createProvider(kind, settingsFile);
        made->setActive(true);
        p = std::move(made);
        return true;
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        m->log1(2, QStringLiteral("*** %1 service returned with following error : \"%2\"").arg(providerTitle(kind), text));
        if (error)
            *error = text;
        return false;
    }
}

// On false the array is left untouched. Its size has to equal Statistics::Count, since getAll
// takes an array of exactly that length.
bool HubrixService::statistics(int (&out)[15]) const
{
    if (!m->stats || !m->ctx || m->ctx->serviceStopping)
        return false;
    m->stats->getAll(out);
    return true;
}

int HubrixService::mainUserCount() const { return m->users ? m->users->countMainUsers() : 0; }

int HubrixService::retryQueueLength() const { return m->queue ? m->queue->retryQueue().count() : 0; }

// Lines are handed out once; a second reader would miss those the first has taken.
QStringList HubrixService::takeNewLogLines() { return m->log ? m->log->takeNewLines() : QStringList(); }

bool HubrixService::providerActive(SpKind kind) const { return m->providers[int(kind)] != nullptr; }

// May be called repeatedly: the host does so after its event loop even when a signal has already
// stopped the service, and the destructor calls it again. With no context left it returns without
// work.
void HubrixService::stop()
{
    m->abortStart = true;
    if (m_starting)
        return; // the start sees the flag and takes down what it built
    if (!m_running && !m->ctx)
        return;
    // Remembered before it is cleared, because the teardown needs it to choose whether to log the
    // stop line.
    const bool wasRunning = m_running;
    m_running = false;
    m->teardown(wasRunning);
}

} // namespace qav
