/*
 * Runs a provider's thread: it logs in to Hubrix over a line socket, opens the database named in
 * the reply, then polls for commands, hands rows to the handlers and announces stored rows. An
 * event-list entry is text of the form id=state: N is a row waiting for its handler, TN a message
 * waiting for its handler, Y a stored row waiting for the other side's OK. execute() drives the
 * cycle and returns to init() when the socket or the database is gone. Socket reads and handler
 * calls happen without m_lock, so stop() can take that lock and interrupt a read.
 */
#include "service/providers/spbase.h"

#include "core/net/linesocket.h"
#include "service/db/dbadapter.h"
#include "service/db/preparedsql.h"
#include "service/records.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace qav {

namespace {

constexpr int kLineLimit = 1025;
const char* const kSeqInterchange = "SEQ_QAVOR_INTERCHANGE";
const char* const kSeqPeripherals = "SEQ_QAVOR_PERIPHERALS";

// EVENT_DATE is not in the column list, so the code that stores a row never supplies it.
const QString kStoreSql = QStringLiteral(
    "insert into qavor_interchange (interchange_id, act_type_id, direction, from_person, from_device, to_person, "
    "to_device, subject, data, service) values (:interchange_id, :act_type_id, :direction, :from_person, "
    ":from_device, :to_person, :to_device, :subject, :data, :service)");
// actionWithEvent() and exchangeDirection() read the result by position (0 is INTERCHANGE_ID, 9 is
// DATA, 10 is SERVICE), so a change in the column order must be made in both.
const QString kReadSql = QStringLiteral(
    "select INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, TO_DEVICE, EVENT_DATE, "
    "SUBJECT, DATA, SERVICE from qavor_interchange where interchange_id = :interchange_id");
const QString kPendingSql =
    QStringLiteral("select INTERCHANGE_ID, IS_TO_HUBRIX from qavor_peripherals where ACT_TYPE_ID = :ACT_TYPE_ID");
const QString kInsPeriphSql = QStringLiteral(
    "insert into qavor_peripherals (Peripheral_ID,interchange_id, act_type_id, is_to_hubrix) values "
    "(:Peripheral_ID, :interchange_id,:act_type_id, :is_to_hubrix)");
// Matches the state as well as the id: removing the Y row of an item leaves an N row of the same
// item in place.
const QString kDelPeriphSql =
    QStringLiteral("delete from qavor_peripherals where interchange_id = :interchange_id and is_to_hubrix = :is_to_hubrix");

QString cut(const QString& s) { return s.left(InterchangeTextWidth); }

// A database NULL becomes an empty string, so callers that must tell the two apart look at the
// QVariant first, as is done for DATA.
QString text(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// The id and the state of an event-list entry: split at the last "=".
QString entryId(const QString& e) { return e.left(e.lastIndexOf(u'=')); }
// Splitting at the last "=" lets message text contain the sign itself: "a=b=TN" has the id "a=b"
// and the state "TN".
QString entryState(const QString& e) { return e.mid(e.lastIndexOf(u'=') + 1); }

const char* kindLabel(SPBase::LogKind k)
{
    switch (k) {
    case SPBase::Info: return "INFO";
    case SPBase::Trace: return "TRACE";
    case SPBase::Error: return "ERROR";
    case SPBase::Event: return "EVENT";
    case SPBase::User: return "USER";
    }
    return "";
}

int kindLevel(SPBase::LogKind k)
{
    switch (k) {
    case SPBase::Error: return 1;
    case SPBase::Info: return 2;
    case SPBase::Event: return 3;
    case SPBase::User: return 4;
    case SPBase::Trace: return 5;
    }
    return 5;
}

} // namespace

// With key DRIVERNAME and a reply "OK DRIVERNAME=ABC" followed by ESC, the key is found at 3, the
// value starts at 3 + 10 + 1 = 14 and the ESC at 17 ends it, giving "ABC". The last value needs no
// ESC after it.
QString helloValue(const QString& reply, const QString& key)
{
    const qsizetype at = reply.indexOf(key, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const qsizetype from = at + key.size() + 1;
    const qsizetype end = reply.indexOf(QChar(27), from);
    return end < 0 ? reply.mid(from) : reply.mid(from, end - from);
}

QString maskSecrets(const QString& text)
{
    // The value ends at an ESC, a semicolon or a line break, so "Password=abc;Server=x" becomes
    // "Password=***;Server=x" and the rest stays readable. Group 1 keeps the key in its original
    // spelling, with any blanks before the "=".
    static const QRegularExpression re(QStringLiteral("(password\\s*=)[^\\x1b;\\r\\n]*"),
                                       QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(re, QStringLiteral("\\1***"));
    return out;
}

SPBase::SPBase(SpKind kind, const QString& settingsFile)
    : m_kind(kind), m_kindName(providerSection(kind)), m_settingsFile(settingsFile)
{
    // These lines are written before readSettings(), so they go by the default detail level and
    // not by the configured one. The empty source makes the first of them a blank line that
    // separates runs in the log.
    log(QString(), Info, QString());
    log(QStringLiteral("TSPBase.Create"), Info, QStringLiteral("Thread # %1 created for %2").arg(quintptr(this)).arg(m_kindName));
    readSettings();
}

// Joins the thread before any member goes away, because the thread's lambda works on this object.
SPBase::~SPBase() { stop(); }

QString SPBase::programFolder() const { return QFileInfo(m_settingsFile).absolutePath(); }

QString SPBase::driverName() const
{
    // connectToHubrix() rewrites the name on the provider thread at each login, hence the lock for
    // callers on other threads.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_driverName;
}

QString SPBase::storedKind() const
{
    return m_kind == SpKind::Web ? QStringLiteral("SCHEDULE") : m_kindName;
}

bool SPBase::readingSettings(const QString& source, const std::function<void()>& read)
{
    log(source, Trace, QStringLiteral("Started reading from ini-file"));
    bool ok = true;
    // An exception ends only the read: it is logged and turned into false, and the "Finished" line
    // is written in either case.
    try {
        read();
    } catch (const std::exception& e) {
        log(source, Error, QStringLiteral("%1 : %2").arg(QStringLiteral("Reading from ini-file"), QString::fromUtf8(e.what())));
        ok = false;
    }
    log(source, Trace, QStringLiteral("Finished reading from ini-file"));
    return ok;
}

void SPBase::readSettings()
{
    readingSettings(QStringLiteral("TSPBase.Create"), [this] {
        // The ini values are collected in locals before any member is assigned, so a throw while
        // reading leaves the defaults of the header in force. The constructor ignores the result
        // and carries on with them.
        const PlexaroIni ini(m_settingsFile);
        const PlexaroProvider p = ini.provider(m_kind);
        const PlexaroHubrix h = ini.hubrix();
        // The host entry wins; the address is used only when the host is empty.
        m_host = h.host.isEmpty() ? h.address : h.host;
        m_port = h.port;
        m_timeOut = h.timeOut;
        m_loopDelay = h.loopDelay;
        m_hbUser = p.hbUser;
        m_hbPassword = p.hbPassword;
        m_timerInterval = p.timerInterval;
        m_logLevel = p.logDetailLevel;
    });
}

// ---- log ----

QString SPBase::logFileName() const
{
    return QDir(programFolder()).filePath(QStringLiteral("Logs/SP%1_%2.log")
                                              .arg(m_kindName, QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
}

// Can be called with m_lock held, since it takes only m_logLock and calls nothing that takes
// m_lock. Keep it that way, or a thread in here and a thread holding m_lock could wait for each
// other.
void SPBase::log(const QString& source, LogKind kind, const QString& message)
{
    const int level = m_logLevel.load();
    // Level 0 or below turns the log off altogether, errors included.
    if (level <= 0 || kindLevel(kind) > level)
        return;
    std::lock_guard<std::mutex> g(m_logLock);
    // Drops a direct repeat of the last text, whatever its source or kind, so a failure that
    // recurs unchanged does not fill the file. Empty messages are exempt.
    if (!message.isEmpty() && message == m_lastMessage)
        return;
    m_lastMessage = message;
    // The name is rebuilt and the file reopened for each message, so that the first line after
    // midnight goes to the new day's file.
    const QString name = logFileName();
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (!f.open(QIODevice::Append))
        return;
    QString line;
    if (!source.isEmpty()) {
        line = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")) + u'\t'
               + QLatin1String(kindLabel(kind)) + u'\t' + source + u'\t' + message;
    }
    // The file is not opened in text mode, so the line end is written out as CR LF here on each
    // platform. Without a source the line is still empty and only the line end is written.
    f.write(line.toUtf8() + "\r\n");
}

// The SQL and the parameters of a query for the log, one indented parameter to a line. A null
// query gives an empty text, so error paths can pass a pointer that closeDatabase() has already
// reset.
QString SPBase::describe(ServiceDbQuery* q) const
{
    if (!q)
        return QString();
    QString out = q->sql();
    while (out.endsWith(u'\n') || out.endsWith(u'\r'))
        out.chop(1);
    for (const auto& p : q->params()) {
        // Blobs by their size: the contents of mails and faxes stay out of the log.
        const QString value = p.first.compare(QLatin1String("data"), Qt::CaseInsensitive) == 0
                                  ? QStringLiteral("<%1 bytes>").arg(p.second.toLatin1().size())
                                  : p.second;
        out += QStringLiteral("\r\n       %1=%2").arg(p.first, value);
    }
    return out;
}

// ---- thread ----

void SPBase::start()
{
    // A second start() while the thread exists does nothing. After stop() the thread has been
    // joined and is no longer joinable, so the provider can be started again.
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { execute(); });
}

// Must be called from a thread other than the provider's own, because a thread cannot join itself;
// handlers can look at stopping() instead.
void SPBase::stop()
{
    // The flag is set before either wake-up. A sleeper or a reader that wakes must find it true,
    // or it would go back to waiting and the join below would hang on it.
    m_stop = true;
    {
        // Taking the lock closes the gap between a sleeper's test of m_stop and its wait: the
        // notification comes either before the test, which then sees the flag, or once the sleeper
        // is waiting.
        std::lock_guard<std::mutex> g(m_sleepLock);
        m_sleepCv.notify_all();
    }
    {
        // connectToHubrix() replaces m_socket under this lock, so the pointer stays valid during
        // the interrupt.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_socket)
            m_socket->interrupt();
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool SPBase::sleepFor(int ms)
{
    std::unique_lock<std::mutex> l(m_sleepLock);
    // The predicate absorbs spurious wake-ups and returns at once when the stop came before the
    // call. A negative time counts as 0.
    m_sleepCv.wait_for(l, std::chrono::milliseconds(std::max(0, ms)), [this] { return m_stop.load(); });
    return !m_stop.load();
}

// Runs a handler and turns anything it throws into a log line and false, since an exception that
// left the thread function would end the process. The text in what must hold a %1 for the error.
bool SPBase::guarded(const QString& source, const char* what, const std::function<void()>& fn)
{
    // Handlers are optional: an unset one counts as success, otherwise init() would fail for a
    // provider that has no onStart.
    if (!fn)
        return true;
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        log(source, Error, QString::fromLatin1(what).arg(QString::fromUtf8(e.what())));
    } catch (...) {
        log(source, Error, QString::fromLatin1(what).arg(QStringLiteral("unknown error")));
    }
    return false;
}

void SPBase::execute()
{
    const QString src = QStringLiteral("TSPBase.Execute");
    int idle = 0;
    while (!m_stop) {
        try {
            // Only the test is made under the lock. Holding it longer would keep saveToDB() on
            // other threads waiting for the whole cycle.
            const bool dbOpen = [&] {
                std::lock_guard<std::recursive_mutex> g(m_lock);
                return m_db && m_db->isOpen();
            }();
            if (!m_socket || !m_socket->connected() || !dbOpen) {
                m_ready = false;
                if (!init()) {
                    // Waits m_loopDelay before the next attempt, in slices that end on stop. A
                    // delay of 250 gives slices of 100, 100 and 50.
                    for (int waited = 0; waited < m_loopDelay && !m_stop; waited += 100)
                        sleepFor(std::min(100, m_loopDelay - waited));
                    continue;
                }
                idle = 0;
                // Set only after init() has returned, so initialized() is still false while
                // onAfterStart and the first onTimer run.
                m_ready = true;
            }
            guarded(src, "In User OnMainLoop Handler: %1 ", onMainLoop);
            // Commands are read and unaccepted entries retried only for a provider that has set
            // onGetEvent.
            if (onGetEvent) {
                // Three cases: 0 means nothing to read, a positive value means input is there, and
                // a negative one means the link is gone.
                const int w = m_socket->waiting();
                if (w == 0) {
                    sleepFor(300);
                    // Counts only the time of empty polls. With a loop delay of 15000, the 50th
                    // empty poll starts a retry pass; a command in between neither adds to the
                    // count nor resets it.
                    idle += 300;
                    if (idle >= m_loopDelay) {
                        idle = 0;
                        retryPass();
                    }
                } else if (w > 0) {
                    doProcessing(recvCommand());
                } else {
                    sleepFor(m_loopDelay);
                    log(src, Info, QStringLiteral("Detected disconnect from Hubrix"));
                    // Closing makes the test at the top of the next cycle fail, which leads to
                    // init(). The continue skips the announcements, which need the link, and the
                    // timer.
                    m_socket->close();
                    continue;
                }
            }
            announcePass();
            runTimer();
        } catch (const std::exception& e) {
            // An error in one cycle is logged and the loop goes on; the checks at its top decide
            // whether to connect again.
            log(src, Error, QString::fromUtf8(e.what()));
        }
    }
    unInit();
}

void SPBase::runTimer()
{
    if (!onTimer || !m_timerEnabled || m_stop)
        return;
    if (m_timerClock.isValid() && m_timerClock.elapsed() < m_timerInterval)
        return;
    // Restarted before the handler runs, so the interval is measured from start to start. A
    // handler that takes longer than the interval is due again in the next cycle.
    m_timerClock.restart();
    guarded(QStringLiteral("TSPBase.Timer"), "In User OnTimer Handler: %1 ", onTimer);
}

// One full login, also run at each reconnect: onStart, onAfterStart and the immediate onTimer call
// can therefore happen many times in one thread run, whereas onStop comes once at its end. The
// order is fixed by the data, because the Hubrix reply carries the connection text that
// connectToDatabase() opens.
bool SPBase::init()
{
    const QString src = QStringLiteral("TSPBase.Init");
    if (!guarded(src, "In User OnStart Handler: %1 ", onStart))
        return false;
    if (!connectToHubrix()) {
        log(src, Error, QStringLiteral("ConnectToHubrix Failed"));
        return false;
    }
    if (!connectToDatabase()) {
        log(src, Error, QStringLiteral("ConnectToDatabase Failed"));
        return false;
    }
    if (!guarded(src, "In User OnAfterStart Handler: %1 ", onAfterStart))
        return false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        try {
            m_qPending->setSql(kPendingSql);
            m_qPending->setParam(QStringLiteral("ACT_TYPE_ID"), m_kindName);
            m_qPending->open();
            for (; !m_qPending->eof(); m_qPending->next()) {
                // Trimmed because entries are compared as exact text, and padding around a column
                // value would make "42 =N" differ from "42=N".
                const QString e = text(m_qPending->value(0)).trimmed() + u'=' + text(m_qPending->value(1)).trimmed();
                // Merges into the list instead of replacing it: after a reconnect it still holds
                // the TN entries, which are in no table. Inserting at the lower bound keeps it
                // sorted and free of duplicates. The order is that of text, so "10=N" comes before
                // "9=N".
                const auto it = std::lower_bound(m_events.begin(), m_events.end(), e);
                if (it == m_events.end() || *it != e)
                    m_events.insert(it, e);
            }
            m_qPending->close();
        } catch (const std::exception& e) {
            log(src, Error, QString::fromUtf8(e.what()));
            // A lost database: the next cycle connects again.
            return false;
        }
    }
    // The first timer call is made here and does not wait for an interval to pass. Its failure is
    // logged but does not fail init().
    if (onTimer) {
        m_timerEnabled = true;
        m_timerClock.restart();
        guarded(src, "In User OnTimer Handler: %1 ", onTimer);
    }
    log(src, Trace, QStringLiteral("Exit with Result=TRUE"));
    return true;
}

void SPBase::unInit()
{
    const QString src = QStringLiteral("TSPBase.UnInit");
    m_timerEnabled = false;
    m_ready = false;
    // onStop runs while the database and the socket have not yet been closed, and outside the
    // lock, so it can still store rows.
    guarded(src, "In User OnStop Handler: %1 ", onStop);
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        closeDatabase();
        if (m_socket)
            m_socket->close();
    }
    log(src, Info, QStringLiteral("Disconnected from DataBase"));
    log(src, Info, QStringLiteral("Disconnected from Hubrix"));
}

// The queries were created from the connection and so go before it. Callers hold m_lock.
// Afterwards the pointers are null, which the other methods take as "not connected".
void SPBase::closeDatabase()
{
    m_qStore.reset();
    m_qRead.reset();
    m_qPending.reset();
    m_qInsPeriph.reset();
    m_qDelPeriph.reset();
    m_qId.reset();
    m_db.reset();
}

bool SPBase::connectToHubrix()
{
    const QString src = QStringLiteral("TSPBase.ConnectToHubrix");
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // Closing and replacing the socket under the lock keeps stop() from interrupting an object
        // that is just being destroyed.
        if (m_socket)
            m_socket->close();
        m_socket = std::make_unique<LineSocket>();
        m_socket->setWriteTimeout(m_timeOut);
    }
    // Pairs with the order in stop(). If the interrupt came before the new socket existed, m_stop
    // was already set and is seen here; if it comes later, it reaches the new socket.
    if (m_stop)
        return false;
    if (!m_socket->connectTo(m_host, quint16(m_port), QString(), m_timeOut)) {
        log(src, Error, QStringLiteral("ClientSocket Connection: %1").arg(QStringLiteral("cannot connect to %1:%2").arg(m_host).arg(m_port)));
        return false;
    }
    log(src, Info, QStringLiteral("ClientSocket connected to Hubrix."));
    // The three-argument arg() fills all places in one pass, so a "%1" inside a user name or
    // password is not replaced again.
    const QString hello = QStringLiteral("HELLOP %1 %2 %3").arg(m_hbUser, m_hbPassword, m_kindName);
    // The password stands here without a "password=" in front, so maskSecrets() would not find it;
    // the second text is what the log gets.
    bool ok = sendCommand(hello, QStringLiteral("HELLOP %1 *** %2").arg(m_hbUser, m_kindName));
    // The reply keeps its case: it carries paths and passwords.
    const QString reply = ok ? recvCommand(false) : QString();
    // An empty reply counts as a refusal, as does one that begins with ERROR in either case.
    ok = ok && !reply.isEmpty() && !reply.startsWith(QLatin1String("ERROR"), Qt::CaseInsensitive);
    if (ok) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_driverName = helloValue(reply, QStringLiteral("DRIVERNAME")).trimmed();
        m_dbKind = serviceDbKindOf(m_driverName);
        m_connectionText = helloValue(reply, QStringLiteral("SERVER NAME"));
        // The reply may name another database, so a connection opened with the earlier text is
        // dropped; init() then opens the new one.
        closeDatabase();
        log(src, Info, QStringLiteral("Authorization is Successful."));
        return true;
    }
    m_socket->close();
    log(src, Error, QStringLiteral("Couldn't get Authorization from Hubrix."));
    return false;
}

// All or nothing: either the connection and the six queries exist, or the catch block resets every
// one of them.
bool SPBase::connectToDatabase()
{
    const QString src = QStringLiteral("TSPBase.ConnectToDatabase");
    std::lock_guard<std::recursive_mutex> g(m_lock);
    try {
        closeDatabase();
        m_db = createServiceDbConnection();
        m_db->open(m_connectionText);
        m_qStore = m_db->createQuery();
        m_qRead = m_db->createQuery();
        m_qPending = m_db->createQuery();
        m_qInsPeriph = m_db->createQuery();
        m_qDelPeriph = m_db->createQuery();
        m_qId = m_db->createQuery();
        m_qStore->setSql(kStoreSql);
        m_qRead->setSql(kReadSql);
        m_qPending->setSql(kPendingSql);
        m_qInsPeriph->setSql(kInsPeriphSql);
        m_qDelPeriph->setSql(kDelPeriphSql);
        // A new tag for each connection. nextId() passes it to its statements to find its own row
        // again, so it must not coincide with that of another provider or an earlier run.
        m_executorTag = m_kindName + QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
        log(src, Info, QStringLiteral("Connected to DataBase"));
        return true;
    } catch (const std::exception& e) {
        // The database's error text may quote the connection string, so it is masked before it is
        // logged.
        log(src, Error, QStringLiteral("Couldn't connect to Database: %1").arg(maskSecrets(QString::fromUtf8(e.what()))));
        closeDatabase();
        return false;
    }
}

// False when there is no link or the write fails; it does not wait for a reply. When shown is
// given, it stands in for the text in each log line.
bool SPBase::sendCommand(const QString& text, const QString& shown)
{
    const QString src = QStringLiteral("TSPBase.SendCommand");
    if (!m_socket || !m_socket->connected())
        return false;
    const QString logged = shown.isEmpty() ? text : shown;
    log(src, Trace, QStringLiteral("SendCommand(%1)").arg(logged));
    if (!m_socket->writeLine(text.toUtf8())) {
        log(src, Error, QStringLiteral("SendCommand(%1): %2").arg(logged, QStringLiteral("write failed")));
        return false;
    }
    return true;
}

// Upper case is the default so that callers can compare command words and replies without regard
// to case. It applies to the whole line, which means that the text of a SENDMESSAGE reaches its
// handler in capitals.
QString SPBase::recvCommand(bool upper, bool* any)
{
    if (!m_socket)
        return QString();
    const LineRead r = m_socket->readLine(m_timeOut, kLineLimit);
    if (any)
        *any = r.any;
    const QString line = QString::fromUtf8(r.line);
    log(QStringLiteral("TSPBase.RecvCommand"), Trace, QStringLiteral("RecvCommand: %1").arg(maskSecrets(line)));
    return upper ? line.toUpper() : line;
}

// The offsets skip the word and one separator: "EVENT 42" from position 6 gives "42", and
// SENDMESSAGE has 11 letters, so its text starts at 12.
void SPBase::doProcessing(const QString& line)
{
    if (line.startsWith(QLatin1String("EVENT"))) {
        // Confirmed before the row is even read, so the sender does not wait for the handler. From
        // here on this side answers for the row, and a failure has to leave an N entry behind.
        sendCommand(QStringLiteral("OK"));
        try {
            actionWithEvent(line.mid(6).trimmed());
        } catch (const std::exception& e) {
            log(QStringLiteral("TSPBase.DoProcessing"), Error, QString::fromUtf8(e.what()));
        }
    } else if (line.startsWith(QLatin1String("SENDMESSAGE"))) {
        // This branch sends no reply; a message that is not accepted is kept as a TN entry in
        // memory.
        actionWithSimpleEvent(line.mid(12));
    } else {
        sendCommand(QStringLiteral("ERROR"));
    }
}

// Works in three steps: read the row under the lock, call the handler without it, then take the
// lock again to update the list. It serves both fresh commands and retryPass(), so the entry may
// or may not be listed already.
void SPBase::actionWithEvent(const QString& id)
{
    const QString src = QStringLiteral("TSPBase.ActionWithEvent");
    log(src, Trace, QStringLiteral("id = %1").arg(id));
    InterchangeRow row;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        try {
            if (!m_qRead)
                throw std::runtime_error("not connected to the database");
            m_qRead->setSql(kReadSql);
            m_qRead->setParam(QStringLiteral("interchange_id"), id.toLongLong());
            m_qRead->open();
        } catch (const std::exception& e) {
            log(src, Error, QStringLiteral("%1 SQL: %2").arg(QString::fromUtf8(e.what()), describe(m_qRead.get())));
            // The service had its "OK": keep the row pending, or it is lost.
            addToEventList(id + QStringLiteral("=N"));
            return;
        }
        if (m_qRead->eof()) {
            log(src, Error, QStringLiteral("qGetMessage.IsEmpty"));
            m_qRead->close();
            return;
        }
        row.interchangeId = text(m_qRead->value(0)).trimmed();
        row.actTypeId = text(m_qRead->value(1));
        row.direction = text(m_qRead->value(2));
        row.fromPerson = text(m_qRead->value(3));
        row.fromDevice = text(m_qRead->value(4));
        row.toPerson = text(m_qRead->value(5));
        row.toDevice = text(m_qRead->value(6));
        row.eventDate = m_qRead->value(7);
        row.subject = text(m_qRead->value(8));
        const QVariant data = m_qRead->value(9);
        // Keeps a NULL apart from data of zero length, which look the same as a QByteArray.
        row.dataNull = data.isNull();
        row.data = data.toByteArray();
        row.service = text(m_qRead->value(10));
        // Closed before the handler runs, because the handler may call exchangeDirection(), which
        // uses the same query.
        m_qRead->close();
    }
    // Acceptance is the default: a handler has to set accept to false to get the row again. If it
    // throws, the value it had set by then counts.
    bool accept = true;
    try {
        if (onGetEvent)
            onGetEvent(row, accept);
    } catch (const std::exception& e) {
        log(src, Error, QStringLiteral("In User OnGetEvent Handler: %1 ").arg(QString::fromUtf8(e.what())));
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const QString entry = id + QStringLiteral("=N");
    if (accept) {
        // A row accepted at its first delivery has no entry, so not finding one is normal. A
        // refused row that is already listed stays as it is, since addToEventList() ignores
        // duplicates.
        const int i = int(m_events.indexOf(entry));
        if (i >= 0)
            deleteFromEventList(i);
    } else {
        addToEventList(entry);
    }
}

void SPBase::actionWithSimpleEvent(const QString& textIn)
{
    bool accept = true;
    if (onSimpleEvent) {
        try {
            onSimpleEvent(textIn, accept);
        } catch (const std::exception& e) {
            log(QStringLiteral("TSPBase.ActionWithSimpleEvent"), Error,
                QStringLiteral("In User's OnSimpleEvent Handler: %1 ").arg(QString::fromUtf8(e.what())));
        }
    } else {
        log(QStringLiteral("TSPBase.ActionWithSimpleEvent"), Error,
            QStringLiteral("User's OnSimpleEvent handler not implemented. Message ignored."));
    }
    // The list is changed directly, without the table: TN entries have no row there. The position
    // found stays valid because the lock is held until the insert or erase is done.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const QString entry = textIn + QStringLiteral("=TN");
    const auto it = std::lower_bound(m_events.begin(), m_events.end(), entry);
    const bool listed = it != m_events.end() && *it == entry;
    if (accept && listed)
        m_events.erase(it);
    else if (!accept && !listed)
        m_events.insert(it, entry);
}

void SPBase::retryPass()
{
    // Entries are taken one at a time under the lock; an entry the action removed is not
    // stepped over.
    int i = 0;
    // The limit ends the pass even if entries keep changing under it. Y entries match neither
    // state and are stepped over.
    for (int guard = 0; !m_stop && guard < 100000; ++guard) {
        QString e;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (i >= m_events.size())
                break;
            e = m_events[i];
        }
        const QString state = entryState(e);
        if (state == QLatin1String("N"))
            actionWithEvent(entryId(e));
        else if (state == QLatin1String("TN"))
            actionWithSimpleEvent(entryId(e));
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // Moves on only if the same entry still stands at i. With "1=N" and "2=N", accepting the
        // first puts "2=N" at 0, so i stays 0; refusing it makes i 1.
        if (i < m_events.size() && m_events[i] == e)
            ++i;
    }
}

// Sends "EVENT id" for each Y entry and waits for the answer without holding the lock. An entry
// that gets no OK stays listed and is announced again in the next cycle.
void SPBase::announcePass()
{
    int i = 0;
    for (int guard = 0; !m_stop && guard < 100000; ++guard) {
        QString e;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (i >= m_events.size())
                break;
            e = m_events[i];
        }
        if (entryState(e) != QLatin1String("Y")) {
            ++i;
            continue;
        }
        const bool sent = sendCommand(QStringLiteral("EVENT ") + entryId(e));
        const QString reply = sent ? recvCommand() : QString();
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (reply.startsWith(QLatin1String("OK"))) {
            // Searched again because other threads may have changed the list during the exchange.
            // With "5=Y" and "7=Y", confirming the first at i = 0 moves the second to 0, so i
            // stays; if the entry was found before i, i steps back with the others.
            const int at = int(m_events.indexOf(e));
            if (at >= 0) {
                deleteFromEventList(at);
                if (at < i)
                    --i;
                continue;
            }
        }
        ++i;
        if (!sent)
            break; // the link is down: the next cycle connects again
    }
}

// ---- database ----

QString SPBase::nextId(const char* sequence)
{
    const QString src = QStringLiteral("TSPBase.NextId");
    const NextIdPlan plan = nextIdPlan(m_dbKind, m_db->engine(), QString::fromLatin1(sequence));
    switch (plan.form) {
    case NextIdPlan::None:
        throw std::runtime_error("no id statement for this database driver");
    case NextIdPlan::Single: {
        m_qId->setSql(plan.select);
        log(src, Trace, QStringLiteral("Open SQL: %1").arg(describe(m_qId.get())));
        m_qId->open();
        if (m_qId->eof())
            throw std::runtime_error("Result is empty");
        const QString id = text(m_qId->value(0));
        m_qId->close();
        return id;
    }
    case NextIdPlan::Jet: {
        // This form runs an insert, a select and a remove with the same tag, so the id read back
        // belongs to this connection's own insert.
        m_qId->setSql(plan.insert);
        m_qId->setParam(QStringLiteral("GUID"), m_executorTag);
        m_qId->execSql();
        m_qId->setSql(plan.select);
        m_qId->setParam(QStringLiteral("GUID"), m_executorTag);
        m_qId->open();
        // The inserted row may not be visible at once: the select is repeated up to 5 times, 100
        // ms apart, so about half a second passes before it gives up.
        for (int i = 0; i < 5 && (m_qId->eof() || m_qId->value(0).isNull()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_qId->open();
        }
        if (m_qId->eof() || m_qId->value(0).isNull())
            throw std::runtime_error("Result is empty");
        const QString id = text(m_qId->value(0));
        m_qId->close();
        m_qId->setSql(plan.remove);
        m_qId->setParam(QStringLiteral("GUID"), m_executorTag);
        m_qId->execSql();
        return id;
    }
    }
    return QString();
}

// Writes one row of qavor_peripherals with an id of its own, separate from that of the item. It
// neither begins nor commits: both callers wrap it in their transaction, and errors are thrown to
// them.
void SPBase::insertPending(const QString& id, const QString& state)
{
    const QString pid = nextId(kSeqPeripherals);
    m_qInsPeriph->setSql(kInsPeriphSql);
    m_qInsPeriph->setParam(QStringLiteral("Peripheral_ID"), pid.toLongLong());
    m_qInsPeriph->setParam(QStringLiteral("interchange_id"), id.toLongLong());
    m_qInsPeriph->setParam(QStringLiteral("act_type_id"), storedKind());
    m_qInsPeriph->setParam(QStringLiteral("is_to_hubrix"), state);
    m_qInsPeriph->execSql();
}

QString SPBase::saveToDB(const QString& fromPerson, const QString& fromDevice, const QString& service,
                         const QByteArray* data, const QString& subject, const QString& toDevice,
                         const QString& toPerson, bool announce)
{
    const QString src = QStringLiteral("TSPBase.SaveToDB");
    std::lock_guard<std::recursive_mutex> g(m_lock);
    log(src, Trace, QStringLiteral("Start"));
    if (!m_db || !m_db->isOpen() || !m_qStore) {
        log(src, Error, QStringLiteral("not connected to the database"));
        return QStringLiteral("-1");
    }
    // Follows the statement in progress, so that the catch block logs the SQL that failed; the
    // first one is the id query.
    ServiceDbQuery* current = m_qId.get();
    try {
        m_db->beginTrans();
        log(src, Trace, QStringLiteral("StartTransaction"));
        const QString id = nextId(kSeqInterchange);
        log(src, Trace, QStringLiteral("ID = %1").arg(id));
        current = m_qStore.get();
        m_qStore->setSql(kStoreSql);
        m_qStore->setParam(QStringLiteral("interchange_id"), id.toLongLong());
        m_qStore->setParam(QStringLiteral("act_type_id"), storedKind());
        m_qStore->setParam(QStringLiteral("direction"), QStringLiteral("IN"));
        // Texts are cut, not refused: a subject of 300 characters is stored as its first 255.
        m_qStore->setParam(QStringLiteral("from_person"), cut(fromPerson));
        m_qStore->setParam(QStringLiteral("from_device"), cut(fromDevice));
        m_qStore->setParam(QStringLiteral("to_person"), cut(toPerson));
        m_qStore->setParam(QStringLiteral("to_device"), cut(toDevice));
        m_qStore->setParam(QStringLiteral("subject"), cut(subject));
        // A null pointer stores NULL, whereas a pointer to an empty array stores empty data.
        m_qStore->setParam(QStringLiteral("data"), data ? QVariant(*data) : QVariant());
        m_qStore->setParam(QStringLiteral("service"), cut(service));
        log(src, Trace, QStringLiteral("LoadFromStream is successfully"));
        log(src, Trace, QStringLiteral("ExecSQL: %1").arg(describe(m_qStore.get())));
        m_qStore->execSql();
        if (announce) {
            // The row and its announcement commit together: a crash in between would leave
            // a stored item nobody is told of.
            current = m_qInsPeriph.get();
            insertPending(id, QStringLiteral("Y"));
        }
        m_db->commitTrans();
        log(src, Trace, QStringLiteral("Commit"));
        if (announce) {
            // Listed only after the commit, so announcePass() cannot announce a row that was
            // rolled back. It is inserted directly because addToEventList() would write a second
            // peripherals row.
            const QString e = id + QStringLiteral("=Y");
            const auto it = std::lower_bound(m_events.begin(), m_events.end(), e);
            if (it == m_events.end() || *it != e)
                m_events.insert(it, e);
        }
        return id;
    } catch (const std::exception& e) {
        log(src, Error, QStringLiteral("%1 SQL: %2").arg(QString::fromUtf8(e.what()), describe(current)));
        // A rollback that fails as well must not escape, since callers expect "-1" and not an
        // exception.
        try {
            if (m_db->inTransaction())
                m_db->rollbackTrans();
        } catch (...) {
        }
        log(src, Trace, QStringLiteral("Rollback"));
        return QStringLiteral("-1");
    }
}

// The from and to columns are copied as they stand, not swapped. What changes is set by
// saveToDB(): a new id, the direction IN and this provider's act type. EVENT_DATE is not carried
// over.
QString SPBase::exchangeDirection(const QString& id, bool announce)
{
    const QString src = QStringLiteral("TSPBase.ExchangeDirection");
    std::lock_guard<std::recursive_mutex> g(m_lock);
    InterchangeRow r;
    try {
        if (!m_qRead)
            throw std::runtime_error("not connected to the database");
        m_qRead->setSql(kReadSql);
        m_qRead->setParam(QStringLiteral("interchange_id"), id.toLongLong());
        m_qRead->open();
    } catch (const std::exception& e) {
        log(src, Error, QStringLiteral("%1 SQL: %2").arg(QString::fromUtf8(e.what()), describe(m_qRead.get())));
        return QStringLiteral("-1");
    }
    if (m_qRead->eof()) {
        log(src, Error, QStringLiteral("qGetMessage.IsEmpty"));
        m_qRead->close();
        return QStringLiteral("-1");
    }
    r.fromPerson = text(m_qRead->value(3));
    r.fromDevice = text(m_qRead->value(4));
    r.toPerson = text(m_qRead->value(5));
    r.toDevice = text(m_qRead->value(6));
    r.subject = text(m_qRead->value(8));
    const QVariant data = m_qRead->value(9);
    r.dataNull = data.isNull();
    r.data = data.toByteArray();
    r.service = text(m_qRead->value(10));
    // Released before the copy is stored. saveToDB() takes m_lock again, which works because the
    // mutex is recursive.
    m_qRead->close();
    const QString newId = saveToDB(r.fromPerson, r.fromDevice, r.service, r.dataNull ? nullptr : &r.data, r.subject,
                                   r.toDevice, r.toPerson, announce);
    log(src, Trace, QStringLiteral("after exchange id=%1").arg(newId));
    return newId;
}

int SPBase::addToEventList(const QString& entry)
{
    const QString src = QStringLiteral("TSPBase.AddToEventList");
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const auto it = std::lower_bound(m_events.begin(), m_events.end(), entry);
    // An entry already listed gives its position and touches no table, so queueing the same id
    // twice leaves one row.
    if (it != m_events.end() && *it == entry)
        return int(it - m_events.begin());
    // The table has single-letter states: "42=N" splits into "N" and "42". A TN entry would split
    // wrongly here, but its parts are not used.
    const QString state = entry.right(1);
    const QString id = entry.left(entry.size() - 2);
    // TN entries live only in memory.
    if (entryState(entry) != QLatin1String("TN")) {
        try {
            if (!m_db || !m_db->isOpen())
                throw std::runtime_error("not connected to the database");
            m_db->beginTrans();
            insertPending(id, state);
            m_db->commitTrans();
            log(src, Trace, QStringLiteral("fqInsPeriph.ExecSQL is successful."));
        } catch (const std::exception& e) {
            // The entry is still listed below when the table cannot be written: the work goes on
            // in this run, only without the copy that would outlast it.
            log(src, Error, QStringLiteral("%1 SQL: %2").arg(QString::fromUtf8(e.what()), describe(m_qInsPeriph.get())));
            try {
                if (m_db && m_db->inTransaction())
                    m_db->rollbackTrans();
            } catch (...) {
            }
        }
    }
    const auto at = std::lower_bound(m_events.begin(), m_events.end(), entry);
    return int(m_events.insert(at, entry) - m_events.begin());
}

// Removes the table row first, then the entry. An index outside the list is ignored.
void SPBase::deleteFromEventList(int index)
{
    const QString src = QStringLiteral("TSPBase.DeleteFromEventList");
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (index < 0 || index >= m_events.size())
        return;
    const QString e = m_events[index];
    if (entryState(e) != QLatin1String("TN")) {
        try {
            if (!m_qDelPeriph)
                throw std::runtime_error("not connected to the database");
            m_qDelPeriph->setSql(kDelPeriphSql);
            m_qDelPeriph->setParam(QStringLiteral("interchange_id"), entryId(e).toLongLong());
            m_qDelPeriph->setParam(QStringLiteral("is_to_hubrix"), entryState(e));
            m_qDelPeriph->execSql();
            log(src, Trace, QStringLiteral("fqDelPeriph.ExecSQL is successful."));
        } catch (const std::exception& ex) {
            // The entry leaves the list even if the delete failed. A row left behind in the table
            // is listed again when init() next selects it.
            log(src, Error, QString::fromUtf8(ex.what()));
        }
    }
    m_events.removeAt(index);
}

void SPBase::removeFromEventList(const QString& entry)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The binary search relies on the list being sorted, so each insertion has to go through the
    // lower bound.
    const auto it = std::lower_bound(m_events.begin(), m_events.end(), entry);
    if (it != m_events.end() && *it == entry)
        deleteFromEventList(int(it - m_events.begin()));
}

QStringList SPBase::eventList() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The caller gets a copy; later changes to the list do not show in it.
    return m_events;
}

} // namespace qav
