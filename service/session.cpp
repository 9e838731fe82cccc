/*
 * Runs one client connection from accept to close: the first line must log the client in, and then
 * a loop reads commands, delivers queued messages, sends PINGs and enforces the idle limit. A
 * provider's EVENTs take a second path. They collect in the session, a helper thread writes and
 * commits them in batches, and the session answers them in the order they came. Other replies
 * first wait until the EVENTs read before them are answered. Other threads reach a session through
 * its wake-up, its terminated flag and a notice kept under a lock, while the socket is written by
 * the session's own thread or, during sleep, by the pinger. Whichever way the session ends, one
 * closing sequence releases the ping slot, the batches, the user and the stream, in that order.
 */
#include "service/session.h"

#include "core/textutils.h"
#include "service/filelog.h"
#include "service/groupsuserscache.h"
#include "service/pinger.h"
#include "service/records.h"
#include "service/servicecontext.h"
#include "service/servicedb.h"
#include "service/userlog.h"

#include <QRandomGenerator>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unistd.h>

namespace qav {

namespace {

// Longest command argument that is looked at, in characters; the rest of an overlong argument is
// cut off.
constexpr int kArgLimit = 255;
// EVENT batches of a provider that may be unanswered at once, and EVENTs of one batch.
constexpr size_t kEventBatchesUnanswered = 16;
// Tested before a batch is extended, so a batch can end up larger: one holding 255 EVENTs still
// takes the next group of up to 64.
constexpr size_t kEventBatchLimit = 256;
// Compared with the first six upper-cased characters of a line, because it contains a blank and so
// cannot be matched by firstWord.
const char kCreditQuery[] = "WHO IS";
const char kCreditLine[] = "Hubrix communication service of the QAV system. Written by its development team.";

// Rows: user types 0-7; columns in the order of the Command enumeration.
constexpr bool kPermissions[8][11] = {
    // STATUS EVENT COMPLETE REJECT REQ  MQUEUE NEWPASS SENDMSG USERLIST REFRUSER REFRROUTE
    {false, false, false, false, false, false, false, false, false, false, false}, // 0
    {true,  true,  true,  true,  true,  false, true,  true,  true,  false, false}, // EMPLOYEE
    {true,  true,  true,  true,  true,  false, true,  true,  true,  false, false}, // CUSTOMER
    {true,  false, false, false, false, true,  true,  true,  true,  true,  true},  // ADMIN
    {true,  true,  true,  true,  true,  false, true,  true,  true,  false, false}, // GROUPADMIN
    {false, false, false, false, false, false, false, false, false, false, false}, // GROUP
    {false, true,  false, false, false, false, false, true,  false, false, false}, // SERVICE
    {false, false, false, false, false, false, true,  true,  true,  false, false}, // DESIGNER
};

// An empty workplace and "*" both mean that the message is not bound to a workplace.
bool anyArm(const QString& arm)
{
    return arm.isEmpty() || arm == QLatin1String("*");
}

// A line without a blank is a word by itself. A line that begins with a blank yields an empty
// word, which matches no command.
QString firstWord(const QString& line)
{
    const int sp = int(line.indexOf(QLatin1Char(' ')));
    return UpperName(sp < 0 ? line : line.left(sp));
}

// Splits at the first blank only, so further blanks stay in the argument: "SENDMESSAGE ann Hello
// there" gives "ann Hello there".
QString argument(const QString& line)
{
    const int sp = int(line.indexOf(QLatin1Char(' ')));
    return sp < 0 ? QString() : line.mid(sp + 1);
}

// The words whose lines carry a password, so that maskedLine knows what to hide. A new login word
// has to be added here as well as in login().
bool isLoginWord(const QString& w)
{
    return w == QLatin1String("HELLO") || w == QLatin1String("HELLOC") || w == QLatin1String("HELLOP")
        || w == QLatin1String("HELLOD") || w == QLatin1String("CONTROL") || w == QLatin1String("GETINFO");
}

// The workplace lines of a GETINFO block with their connection passwords left out.
QString maskArms(const QString& arms)
{
    // Splitting and joining on the same CR LF keeps the layout. The empty piece after the last
    // line end has a single field and passes through unchanged.
    QStringList lines = arms.split(QStringLiteral("\r\n"));
    for (QString& l : lines) {
        QStringList f = l.split(QLatin1Char('\t'));
        // Field 2 is the PASSWORD column in the order ServiceDb::getARMsList gives (ARM_ID,
        // USER_NAME, PASSWORD, ...); shorter lines have no such column.
        if (f.size() > 2) {
            f[2] = QStringLiteral("***");
            l = f.join(QLatin1Char('\t'));
        }
    }
    return lines.join(QStringLiteral("\r\n"));
}

// Names for the log, which are not always the words of the protocol: the command REQ appears as
// REQUEST.
const char* commandName(Command c)
{
    switch (c) {
    case Command::Status: return "STATUS";
    case Command::Event: return "EVENT";
    case Command::Complete: return "COMPLETE";
    case Command::Reject: return "REJECT";
    case Command::Req: return "REQUEST";
    case Command::MessageQueue: return "MESSAGEQUEUE";
    case Command::NewPass: return "NEWPASS";
    case Command::SendMessage: return "SENDMESSAGE";
    case Command::UserList: return "USERLIST";
    case Command::RefreshUserList: return "REFRESHUSERLIST";
    case Command::RefreshRouteList: return "REFRESHROUTELIST";
    }
    return "";
}

} // namespace

// Looks the pair up in kPermissions. The range test must come first because the user type is used
// as a row index; a type outside 0 to 7 may do nothing.
bool commandAllowed(int userType, Command command)
{
    if (userType < 0 || userType > 7)
        return false;
    return kPermissions[userType][int(command)];
}

// Takes apart "WORD user password workplace". From "HELLO ann secret Room 5" come ANN, "secret"
// and "Room 5": the workplace is everything after the third blank and may contain blanks itself.
// What follows the first word is cut to kArgLimit before it is split.
LoginWords parseLoginWords(const QString& line)
{
    LoginWords w;
    const int sp = int(line.indexOf(QLatin1Char(' ')));
    const QString rest = sp < 0 ? QString() : line.mid(sp + 1).left(kArgLimit);
    const int a = int(rest.indexOf(QLatin1Char(' ')));
    // A single word after the command counts as the password and leaves the user empty, so
    // maskedLine hides it too.
    if (a < 0) {
        w.password = rest;
        return w;
    }
    w.user = UpperName(rest.left(a));
    const QString tail = rest.mid(a + 1);
    const int b = int(tail.indexOf(QLatin1Char(' ')));
    if (b < 0) {
        w.password = tail;
    } else {
        w.password = tail.left(b);
        w.workplace = tail.mid(b + 1);
    }
    return w;
}

// Rebuilds a login line for the log from its parsed parts: "hello ann secret W1" becomes "hello
// ANN *** W1". If knownUser does not recognise the name, a placeholder replaces it; without that
// function the name is shown. Lines with neither a login word nor NEWPASS come back unchanged.
QString maskedLine(const QString& line, const std::function<bool(const QString& user)>& knownUser)
{
    const QString word = firstWord(line);
    if (isLoginWord(word)) {
        const LoginWords w = parseLoginWords(line);
        const int sp = int(line.indexOf(QLatin1Char(' ')));
        QString out = sp < 0 ? line : line.left(sp);
        const bool showUser = !knownUser || w.user.isEmpty() || knownUser(w.user);
        if (sp >= 0)
            out += QLatin1Char(' ') + (showUser ? w.user : QStringLiteral("<unknown user>")) + QStringLiteral(" ***");
        if (!w.workplace.isEmpty())
            out += QLatin1Char(' ') + w.workplace;
        return out;
    }
    // NEWPASS has seven characters, so the word is kept as it was typed and the whole argument is
    // hidden.
    if (word == QLatin1String("NEWPASS"))
        return line.left(7) + QStringLiteral(" ***");
    return line;
}

// ---------------------------------------------------------------------------------------

// A provider session's EVENTs on their way to the database, oldest first. A thread of their
// own writes them (those that came meanwhile together) and waits for their commits, which
// puts their masters into the routing queue, then wakes the session, which answers them in
// order: the session reads the next EVENTs meanwhile, and the next ones are written while the
// last ones' commit is under way.
class ConnectThread::EventCommits {
public:
    // A batch passes through these in order. Only a Queued batch may still grow, and only a Done
    // one may leave the deque.
    enum class State { Queued, Writing, Written, Done };
    // handles and committed run parallel to events by index. A handle of 0 means the EVENT's row
    // was not written.
    struct Batch {
        std::vector<PendingEvent> events;
        std::vector<quint64> handles;
        std::vector<char> committed; // per EVENT, once done
        State state = State::Queued;
    };

    // The thread starts at once and uses both references until it is joined, so the queue and the
    // wake-up must outlive this object.
    EventCommits(MessageQueueBase& queue, WakeEvent& wake) : m_queue(queue), m_wake(wake), m_thread([this] { run(); }) {}
    // The thread looks at m_stop only when no batch is Queued or Written, so the join waits until
    // everything handed over has been written and its commit has been decided.
    ~EventCommits()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // Takes the EVENTs over and leaves the caller's vector empty. They join the newest batch as
    // long as the thread has not begun it, so EVENTs that arrive during a slow commit are written
    // together.
    void add(std::vector<PendingEvent>& events)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_batches.empty() || m_batches.back().state != State::Queued
                || m_batches.back().events.size() >= kEventBatchLimit)
                m_batches.emplace_back();
            std::vector<PendingEvent>& to = m_batches.back().events;
            to.insert(to.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
        }
        events.clear();
        m_cv.notify_all();
    }
    // Also counts Done batches that have not been fetched yet, because their EVENTs are still
    // unanswered.
    size_t count() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_batches.size();
    }
    // The oldest batch once its commit is over; with wait, waits for that.
    bool takeOldest(Batch& out, bool wait)
    {
        // Looks at the front alone: a later batch is never handed out before an earlier one, which
        // keeps the replies in order. With wait, an empty deque ends the waiting too, and the
        // result is false.
        std::unique_lock<std::mutex> lk(m_lock);
        if (wait)
            m_cv.wait(lk, [this] { return m_batches.empty() || m_batches.front().state == State::Done; });
        if (m_batches.empty() || m_batches.front().state != State::Done)
            return false;
        out = std::move(m_batches.front());
        m_batches.pop_front();
        return true;
    }

private:
    // The oldest batch in that state, or null; the caller holds m_lock. The pointer stays good
    // after unlocking, since appending to a deque or removing its front does not move the other
    // elements, and the batch cannot be removed before it is Done.
    Batch* first(State state)
    {
        for (Batch& b : m_batches)
            if (b.state == state)
                return &b;
        return nullptr;
    }
    // Each round does one step, either writing the oldest Queued batch or settling the oldest
    // Written one, and then looks at the states afresh. The lock is released during the calls into
    // the queue, so the session can add and fetch batches meanwhile.
    void run()
    {
        // The session takes only done batches from the front; a deque keeps the others in
        // place while they are worked on without the lock.
        std::unique_lock<std::mutex> lk(m_lock);
        for (;;) {
            Batch* written = first(State::Written);
            Batch* queued = first(State::Queued);
            // The next EVENTs are written while at most one batch waits for its commit.
            const auto waiting = std::count_if(m_batches.begin(), m_batches.end(),
                                               [](const Batch& b) { return b.state == State::Written; });
            // With one batch Written and one Queued, the Queued one is written first. With two
            // Written, the older commit is waited for before anything else is written.
            if (queued && waiting < 2) {
                // Set under the lock before the ids are gathered: from here on add() opens another
                // batch, so events keeps the length that ids and handles are matched against.
                queued->state = State::Writing;
                std::vector<int> ids;
                for (const PendingEvent& e : queued->events)
                    ids.push_back(e.id);
                lk.unlock();
                std::vector<quint64> handles;
                try {
                    handles = m_queue.beginAddMany(ids, MsNew, true);
                } catch (...) {
                }
                // After a throw the vector is empty and is filled up with zeros, so the whole
                // batch counts as not written and is still answered.
                handles.resize(ids.size(), 0);
                lk.lock();
                queued->handles = std::move(handles);
                queued->state = State::Written;
                continue;
            }
            if (written) {
                // A copy, because the batch itself is touched only under the lock, which is given
                // up while the commits are waited for.
                const std::vector<quint64> handles = written->handles;
                lk.unlock();
                std::vector<char> committed(handles.size(), 0);
                for (size_t i = 0; i < handles.size(); ++i) {
                    try {
                        // A zero handle is not waited for. The try lies inside the loop so that an
                        // exception costs only the EVENT it belongs to.
                        committed[i] = handles[i] && m_queue.endAdd(handles[i]);
                    } catch (...) {
                        committed[i] = 0;
                    }
                }
                lk.lock();
                written->committed = std::move(committed);
                // Set after the results are in place, as takeOldest may move the batch away as
                // soon as it is Done. Two wake-ups follow because the session may be waiting
                // inside takeOldest or asleep in its own loop.
                written->state = State::Done;
                m_cv.notify_all();
                m_wake.signal();
                continue;
            }
            // Reached only when there is nothing left to write or settle, which is what lets the
            // destructor finish outstanding work.
            if (m_stop)
                return;
            // Needs no condition of its own: the loop checks the states again, and the lock is
            // held from that check until the wait begins, so a batch added in between cannot be
            // missed.
            m_cv.wait(lk);
        }
    }

    MessageQueueBase& m_queue;
    WakeEvent& m_wake;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    // Guarded by m_lock, as are m_stop and the batch states.
    std::deque<Batch> m_batches;
    bool m_stop = false;
    std::thread m_thread; // last: it starts on the members above
};

// m_stream owns the wrapper, and m_handed is a plain pointer to the same object. It is kept for
// the two things LineStream is not used for here: reaching the inner socket and giving back bytes
// the pinger has read.
ConnectThread::ConnectThread(ServiceContext& ctx, std::unique_ptr<LineStream> stream)
    : m_ctx(ctx)
{
    auto handed = std::make_unique<HandedBackStream>(std::move(stream));
    m_handed = handed.get();
    m_stream = std::move(handed);
}

ConnectThread::~ConnectThread()
{
    if (m_ping)
        m_ping->close(); // on the session's own thread, which holds the slot's gate
}

// Also asked before costly log texts are built, so that they are not formatted for nothing.
bool ConnectThread::logOn(int level) const
{
    return m_ctx.log && m_ctx.log->enabled(level);
}

void ConnectThread::log(int level, const QString& text) const
{
    if (logOn(level))
        m_ctx.log->write(level, QStringLiteral("# %1. ").arg(m_threadNo) + text);
}

// A word that is not a known account may be anything the client typed, so the log gets a
// placeholder. Without the cache no name counts as known.
QString ConnectThread::shownUser(const QString& name) const
{
    return m_ctx.cache && m_ctx.cache->getUserID(name) > 0 ? name : QStringLiteral("<unknown user>");
}

QString ConnectThread::shownLine(const QString& line) const
{
    return maskedLine(line, [this](const QString& user) { return shownUser(user) == user; });
}

// Before login there is no user, and the address alone identifies the client.
QString ConnectThread::who() const
{
    if (!m_user)
        return QStringLiteral(": (%1)").arg(m_address);
    return QStringLiteral("%1:%2 (%3)").arg(m_user->Login, m_user->ARM, m_address);
}

// The body of the session's thread; it returns when the connection is over. Each pass of the loop
// either reads one line or, if none is waiting, hands over EVENTs, delivers at most one message
// and then sleeps until a deadline, input or a wake-up.
void ConnectThread::clientExecute()
{
    // Both early refusals return before the wake-up is armed and before a user exists, so closing
    // the stream is the only clean-up they need.
    if (!m_ctx.serviceReady) {
        if (m_ctx.log)
            m_ctx.log->write(5, QStringLiteral("Attempt to connect was rejected from %1").arg(m_stream->peerAddress()));
        m_stream->close();
        return;
    }
    m_delay = m_ctx.currentSettings()->serviceDelay;
    // Three separate clocks: the idle limit counts from m_lastActivity, the next PING from
    // m_pingFrom, and no message is delivered before m_nextDelivery.
    m_lastActivity = m_pingFrom = m_nextDelivery = std::chrono::steady_clock::now();
    m_interactive = m_routeRefreshWaiting = m_userRefreshWaiting = false;
    m_address = m_stream->peerAddress();
    if (m_ctx.serviceStopping) {
        if (m_ctx.log)
            m_ctx.log->write(2, QStringLiteral("Error: connection from %1 is rejected due to Hubrix stopping procedure.").arg(m_address));
        m_stream->close();
        return;
    }
    m_threadNo = int(gettid());
    // The wake-up belongs to this thread from here to the end of the connection.
    struct Armed {
        WakeEvent& w;
        explicit Armed(WakeEvent& e) : w(e) { w.arm(); }
        ~Armed() { w.disarm(); }
    } armed(m_wakeUp);
    log(3, QStringLiteral("Connection accepted from %1").arg(m_address));
    try {
        // When login() returns false the client has had its reply, if any, and control goes
        // straight to endSession.
        if (login()) {
            const int t = m_user->UserType;
            // Types 1 to 4 and 7 are people at a client program. Service accounts (6) get no PING,
            // no idle limit and no check of their status before a delivery.
            m_interactive = (t >= 1 && t <= 4) || t == 7;
            // A ping slot needs a real socket descriptor. For any other stream m_ping stays null
            // and the session watches its own deadlines.
            if (auto* socket = dynamic_cast<LineSocket*>(&m_handed->inner());
                m_pinger && m_interactive && socket && socket->descriptor() >= 0)
                m_ping = m_pinger->open(socket->descriptor(), m_wakeUp, m_terminated);
            using Clock = std::chrono::steady_clock;
            while (!terminated() && m_stream->connected()) {
                // One consistent copy of the running settings per pass.
                const auto cfg = m_ctx.currentSettings();
                const int delay = cfg->serviceDelay;
                // Cleared before the queue is looked at, so a message queued after the look
                // still ends the wait below.
                m_wakeUp.clear();
                const int w = m_stream->waiting();
                // A stopped session counts as quiet, so it does not start reading another line.
                const bool quiet = w == 0 || terminated();
                Clock::time_point now = Clock::now();
                if (quiet) {
                    flushEvents();
                    if (m_user->Queue && !m_user->Queue->isEmpty() && now >= m_nextDelivery) {
                        doSendData();
                        // ServiceDelay paces the deliveries to one client (once a random pause
                        // after a failed one).
                        now = Clock::now();
                        // m_delay applies once and then returns to the configured value. If
                        // doSendData chose a random 137 ms, the next attempt comes after 137 ms
                        // and later ones at the usual pace.
                        m_nextDelivery = now + std::chrono::milliseconds(m_delay);
                        m_delay = delay;
                    }
                    if (m_interactive && !m_ctx.idleCheckOff) {
                        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastActivity).count();
                        // Rounded to whole seconds: with a limit of 60, 59500 ms of silence
                        // already count as 60. idleSpan has to agree with this.
                        if (std::lround(ms / 1000.0) >= cfg->noResponseTimeout) {
                            log(2, QStringLiteral("Error: idle time expired. Client %1:%2 (%3) Disconnected.")
                                       .arg(m_user->Login, m_user->ARM, m_address));
                            break;
                        }
                    }
                } else if (w < 0) {
                    // A negative count ends the loop, and the session closes in the ordinary way.
                    break;
                } else {
                    const LineRead r = readLine(cfg->timeOut);
                    if (r.any)
                        handleLine(r.line);
                    now = Clock::now();
                }
                if (m_interactive) {
                    // Any line received moves m_pingFrom forward, so PINGs go only to clients that
                    // have been silent for a whole interval.
                    if (!m_ctx.idleCheckOff && now - m_pingFrom >= std::chrono::milliseconds(cfg->pingInterval)) {
                        sendPing();
                        m_pingFrom = now;
                    }
                    // The refresh runs elsewhere. The session that asked for it looks at the flag
                    // on each pass and tells its client once the work has ended.
                    if (m_routeRefreshWaiting && !m_ctx.users->routeListRefreshing()) {
                        sendLine(QStringLiteral("SENDMESSAGE HUBRIX ") + m_ctx.lang.routeListUpdatedText);
                        m_routeRefreshWaiting = false;
                    }
                    if (m_userRefreshWaiting && !m_ctx.users->userListRefreshing()) {
                        sendLine(QStringLiteral("SENDMESSAGE HUBRIX ") + m_ctx.lang.userListUpdatedText);
                        m_userRefreshWaiting = false;
                    }
                }
                // After a line was read there is no sleep, as more input may already be waiting.
                if (quiet && !terminated())
                    sleepQuietly();
            }
        }
        endSession();
        log(3, QStringLiteral("Connection closed from %1").arg(m_address));
    } catch (const std::exception& e) {
        // Also catches what the database calls throw during login, for instance getARMsList for a
        // user without a workplace. The same clean-up follows as after a normal end.
        log(2, QStringLiteral("Error: connection closed abnormally %1 (%2)").arg(m_address, QString::fromUtf8(e.what())));
        endSession();
    }
}

// Reads one line within waitMs. Whatever arrives, even a PONG, restarts both the idle and the ping
// clock, so the callers need not do it.
LineRead ConnectThread::readLine(int waitMs)
{
    LineRead r = m_stream->readLine(waitMs, m_ctx.currentSettings()->maxInboundLen);
    if (r.any)
        m_lastActivity = m_pingFrom = std::chrono::steady_clock::now();
    // An administrator's lines are not logged: one of them may be the close line.
    if (r.any && logOn(4) && r.line != "PONG" && !(m_user && m_user->UserType == UtAdmin))
        log(4, QStringLiteral("RecvCommand : \"%1\"").arg(shownLine(QString::fromUtf8(r.line))));
    return r;
}

// Hands the collected EVENTs to the helper thread, which is created for the first of them;
// sessions that send no EVENT have no second thread.
void ConnectThread::writeEvents()
{
    if (m_pendingEvents.empty() || !m_ctx.messages)
        return;
    if (!m_commits)
        m_commits = std::make_unique<EventCommits>(*m_ctx.messages, m_wakeUp);
    // A provider that sends without reading its replies is held here.
    while (m_commits->count() >= kEventBatchesUnanswered && answerOldestEvents(true)) {
    }
    m_commits->add(m_pendingEvents);
}

// Answers one batch and returns true, or returns false if there is none to answer yet. Callers
// repeat it until it returns false.
bool ConnectThread::answerOldestEvents(bool wait)
{
    EventCommits::Batch batch;
    if (!m_commits || !m_commits->takeOldest(batch, wait))
        return false;
    const bool jet = m_ctx.db && m_ctx.db->databaseKind() == DkAccess;
    for (size_t i = 0; i < batch.events.size(); ++i) {
        const PendingEvent& e = batch.events[i];
        // handles and committed are read with a bounds check, so an EVENT without a result counts
        // as failed and still gets its reply.
        const quint64 handle = i < batch.handles.size() ? batch.handles[i] : 0;
        bool committed = i < batch.committed.size() && batch.committed[i];
        if (!handle && jet) {
            // Jet may not show a row written by another connection at once. The EVENTs
            // before this one are answered by now.
            pause(std::chrono::milliseconds(5000));
            // The second attempt runs on the session's own thread, and its result alone decides
            // between OK and ERROR.
            const quint64 again = m_ctx.messages->beginAdd(e.id, MsNew, true);
            committed = again && m_ctx.messages->endAdd(again);
        }
        // Only a committed row is answered OK.
        if (committed) {
            // Repeats the argument as the client sent it, not the parsed number, so the client can
            // match the reply to its EVENT. A service account's success is counted twice, in the
            // total and under its provider kind.
            sendLine(QStringLiteral("OK ") + e.text);
            if (m_user && m_user->UserType == UtService && m_ctx.stats) {
                m_ctx.stats->increment(Statistics::ProviderAnnounced);
                m_ctx.stats->increment(Statistics::announcedIndex(m_user->ProviderKind));
            }
        } else {
            sendLine(QStringLiteral("ERROR ") + e.text);
        }
    }
    return true;
}

// Hands over what has been collected and sends the replies that are ready, without waiting for a
// commit.
void ConnectThread::flushEvents() { settleEvents(true, false); }

// Sends the replies that are ready but leaves the collected EVENTs where they are, so that more
// can join them.
void ConnectThread::answerCommittedEvents() { settleEvents(false, false); }

// Returns once the EVENTs read so far have been committed or have failed and their replies have
// been tried; this can take as long as the database does.
void ConnectThread::answerEvents() { settleEvents(true, true); }

void ConnectThread::settleEvents(bool write, bool wait)
{
    // The replies themselves go out through sendRaw, which comes here first.
    if (m_answeringEvents)
        return;
    // Breaks the circle answerOldestEvents, sendLine, sendRaw, answerEvents, settleEvents: the
    // inner call returns at once. The flag is restored even if a reply throws.
    const QScopedValueRollback<bool> answering(m_answeringEvents, true);
    if (write)
        writeEvents();
    while (answerOldestEvents(wait)) {
    }
}

// Returns false without writing if the session is stopped or the peer has gone. EVENTs are still
// settled in that case, since this comes first.
bool ConnectThread::sendRaw(const QByteArray& line, const QString& logText)
{
    answerEvents(); // replies keep the order of the lines they answer
    if (terminated() || !m_stream->connected())
        return false;
    const bool ok = m_stream->writeLine(line);
    if (logOn(4) && line != "PING")
        log(4, QStringLiteral("SendCommand : \"%1\"").arg(logText));
    return ok;
}

// logText replaces the text in the log when the line carries something that must not appear there,
// such as a password. If it is empty the text itself is logged, with a user list shortened to its
// first word.
bool ConnectThread::sendLine(const QString& text, const QString& logText)
{
    QString shown = logText;
    if (shown.isEmpty() && logOn(4))
        shown = text.startsWith(QLatin1String("USERLIST\r\n")) ? QStringLiteral("USERLIST ...") : text;
    return sendRaw(text.toUtf8(), shown);
}

void ConnectThread::sendPing()
{
    if (m_stream->connected() && !terminated())
        sendRaw(QByteArrayLiteral("PING"), QString());
}

// Gives the user's id, or -1 for a failed check and when there is no database. words is filled in
// either case, so the caller can name the user in its log line.
int ConnectThread::parseLogin(const QString& line, LoginWords& words, int& userType)
{
    words = parseLoginWords(line);
    if (logOn(4))
        log(4, QStringLiteral("User login: \"%1\" \"***\" \"%2\"").arg(shownUser(words.user), words.workplace));
    userType = 0;
    return m_ctx.db ? m_ctx.db->login(words.user, words.password, userType) : -1;
}

// The throttle derives the delay from the user name and the address. Callers send their ERROR
// after this returns, so the client feels the delay.
void ConnectThread::slowFailedLogin(const QString& user)
{
    // Waits in this session's own thread; a stop of the session ends the wait.
    const auto delay = m_ctx.throttle.failed(user, m_address);
    if (delay.count() <= 0)
        return;
    pause(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
}

void ConnectThread::pause(std::chrono::milliseconds span)
{
    // On the session's wake-up, which a stop signals; a wake-up for a queued message only
    // makes it look at the clock again (the loop looks at the queue after the pause).
    const auto end = std::chrono::steady_clock::now() + span;
    while (!terminated()) {
        // Rounded up, so that a remainder of 0.4 ms waits 1 ms rather than looping with a wait of
        // zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // Cleared before terminated() is asked again. terminate() sets its flag before it signals,
        // so a stop just before the clearing is seen by the test, and a later one ends the wait.
        m_wakeUp.clear();
        if (terminated())
            break;
        // Waits at most a minute at a time; the loop adds up longer spans.
        m_wakeUp.wait(int(std::min<long long>(left, 60000)));
    }
}

// On success m_user is set and the session's wake-up is registered with the user's queue. On
// failure the client has its ERROR already, except when the session was stopped meanwhile, and the
// caller simply returns.
bool ConnectThread::checkLogin(const QString& word, const QString& line, int& userId)
{
    LoginWords w;
    int type = 0;
    userId = parseLogin(line, w, type);
    if (userId <= 0) {
        log(2, QStringLiteral("Error: authorize failed %1 from %2. Invalid username or password").arg(shownUser(w.user), m_address));
        slowFailedLogin(w.user);
        sendLine(QStringLiteral("ERROR ") + m_ctx.lang.invalidLoginText);
        return false;
    }
    m_ctx.throttle.succeeded(w.user, m_address);
    if (terminated())
        return false;
    // A HELLOD session runs under the designer's row of kPermissions, whatever type the account
    // has.
    if (word == QLatin1String("HELLOD"))
        type = UtDesigner;
    // The HELLOP reply carries the main database's credentials: only service accounts get it.
    if (word == QLatin1String("HELLOP") && type != UtService) {
        log(2, QStringLiteral("Error: authorize failed %1 from %2. HELLOP is for service accounts only").arg(w.user, m_address));
        sendLine(QStringLiteral("ERROR ") + m_ctx.lang.loginFailedText);
        return false;
    }
    QString reason;
    // Null means that the user was not admitted; reason then holds the text for the client, or
    // stays empty and the general text is used.
    m_user = m_ctx.users->addUser(m_address, type, reason, w.workplace, w.user, this, userId);
    if (!m_user) {
        if (reason.isEmpty())
            reason = m_ctx.lang.cantAcceptText;
        log(2, QStringLiteral("Error: authorize failed %1 from %2. %3").arg(w.user, m_address, reason));
        sendLine(QStringLiteral("ERROR ") + reason);
        return false;
    }
    // Undone by removeWaiter in endSession, which must happen while this session object still
    // exists.
    if (m_user->Queue)
        m_user->Queue->addWaiter(&m_wakeUp);
    return true;
}

// Answers one question without creating a user: login() returns false afterwards and the
// connection ends. A failed check is slowed down just as in checkLogin.
void ConnectThread::loginGetInfo(const QString& line)
{
    LoginWords w;
    int type = 0;
    const int id = parseLogin(line, w, type);
    if (id <= 0) {
        log(2, QStringLiteral("Error: GetInfo failed %1 from %2. Invalid username or password").arg(shownUser(w.user), m_address));
        slowFailedLogin(w.user);
        sendLine(QStringLiteral("ERROR ") + m_ctx.lang.invalidLoginText);
        return;
    }
    m_ctx.throttle.succeeded(w.user, m_address);
    const QString info = m_ctx.db->getUserInfo(id);
    const QString arms = m_ctx.db->getARMsList(id); // throws when there is no workplace
    // The reply is the user's line, the update directory, an empty line and then the workplaces,
    // one per line.
    const QString head = info + m_ctx.currentSettings()->updateDir + QStringLiteral("\r\n\r\n");
    log(3, QStringLiteral("GetInfo sucessfull %1 from %2").arg(w.user, m_address));
    // The client gets the workplace lines complete, and the log gets them with the passwords
    // masked.
    sendLine(head + arms, logOn(4) ? head + maskArms(arms) : QString());
}

// The first line decides what the connection is for. True means a session with m_user set; one-off
// questions and refusals are answered here and return false.
bool ConnectThread::login()
{
    m_user = nullptr;
    const LineRead r = readLine(m_ctx.currentSettings()->timeOut);
    const QString line = QString::fromUtf8(r.line);
    log(4, QStringLiteral("From %1 : %2").arg(m_address, shownLine(line)));
    const QString word = firstWord(line);
    const bool isLogin = word == QLatin1String("HELLOP") || word == QLatin1String("HELLOC") || word == QLatin1String("HELLOD")
        || word == QLatin1String("HELLO") || word == QLatin1String("CONTROL");
    if (isLogin) {
        int id = 0;
        if (!checkLogin(word, line, id))
            return false;
        // Interactive users stay in this status until they send STATUS. Until then doSendData puts
        // their messages back, apart from those marked AlwaysDeliver.
        m_user->setStatus(UsConnect);
        const QString who = QStringLiteral("%1 from %2").arg(m_user->Login, m_address);
        if (word == QLatin1String("HELLOP")) {
            m_user->setStatus(UsFree);
            log(3, QStringLiteral("Peripheral login sucessfull ") + who);
            const auto cfg = m_ctx.currentSettings();
            const DatabaseSettings& d = cfg->database;
            const QChar esc(27);
            // Name=value pairs separated by the ESC character (27). The copy below has the same
            // layout for the log with the password masked; a field added to one belongs in the
            // other too.
            const QString text = QStringLiteral("user name=") + d.userName + esc + QStringLiteral("password=") + d.password
                + esc + QStringLiteral("server name=") + d.serverName + esc + QStringLiteral("drivername=") + d.driverName
                + esc + QStringLiteral("aliasname=") + d.aliasName;
            const QString shown = QStringLiteral("user name=") + d.userName + esc + QStringLiteral("password=***") + esc
                + QStringLiteral("server name=") + d.serverName + esc + QStringLiteral("drivername=") + d.driverName
                + esc + QStringLiteral("aliasname=") + d.aliasName;
            sendLine(text, shown);
            m_ctx.users->sendUserChangeNotification();
            return true;
        }
        if (word == QLatin1String("CONTROL")) {
            log(3, QStringLiteral("Control login sucessfull ") + who);
        } else {
            // endSession switches this on again if a program name is configured.
            if (m_ctx.setLaunchClientEnabled)
                m_ctx.setLaunchClientEnabled(false);
            if (word == QLatin1String("HELLOC"))
                log(3, QStringLiteral("Customer login sucessfull ") + who);
            else if (word == QLatin1String("HELLOD"))
                log(3, QStringLiteral("Designer login sucessfull ") + who);
            else
                log(3, QStringLiteral("Employee login sucessfull ") + who);
        }
        sendLine(QStringLiteral("OK"));
        return true;
    }
    if (word == QLatin1String("GETINFO")) {
        loginGetInfo(line);
        return false;
    }
    if (UpperName(line.left(6)) == QLatin1String(kCreditQuery)) {
        sendLine(QLatin1String(kCreditLine));
        return false;
    }
    // Reached by anything else, including a read that timed out without a line, whose first word
    // is empty.
    sendLine(QStringLiteral("ERROR ") + m_ctx.lang.loginFailedText);
    log(2, QStringLiteral("Error: not Logged in %1").arg(m_address));
    return false;
}

// Carries out one command line. Each branch ends in a return, so what reaches the bottom is
// unknown. Besides the main loop, doSendData calls this when a client sends a command where a
// reply was expected.
void ConnectThread::handleLine(const QByteArray& raw)
{
    if (raw.isEmpty() || !m_user)
        return;
    const QString line = QString::fromUtf8(raw);
    const QString cmd = firstWord(line);
    const QString arg = argument(line);
    User& u = *m_user;
    const int type = u.UserType;

    // Nothing is left to do: readLine has already restarted the clocks.
    if (cmd == QLatin1String("PONG"))
        return;
    if (cmd == QLatin1String("PING")) {
        sendLine(QStringLiteral("PONG"));
        return;
    }
    if (type != UtAdmin && logOn(4))
        log(4, QStringLiteral("From %1: %2").arg(who(), shownLine(line)));
    // These are late replies, for instance an OK that came after doSendData had stopped waiting
    // for it. Answering them would send the client a line it did not ask for.
    if (cmd == QLatin1String("ERROR") || cmd == QLatin1String("OK"))
        return;

    // Sends FORBIDDEN and writes the log line itself, so a caller only has to return.
    auto allowed = [&](Command c) {
        if (commandAllowed(type, c))
            return true;
        sendLine(QStringLiteral("FORBIDDEN"));
        log(2, QStringLiteral("%1: Error: %2 is not allowed from %3").arg(who(), QLatin1String(commandName(c)), userTypeName(type)));
        return false;
    };
    auto invalidId = [&](qint64 id, const QString& text) {
        log(2, QStringLiteral("Error: invalid ID=%1 (Str=\"%2\")").arg(id).arg(text));
    };

    if (cmd == QLatin1String("EVENT")) {
        if (!allowed(Command::Event))
            return;
        const QString text = arg.left(kArgLimit);
        bool ok = false;
        const qint64 v = text.toLongLong(&ok, 10);
        // Keeps the low 32 bits as a signed number: 4294967301 becomes 5, and 4294967295 becomes
        // -1, which the test below refuses. Text that is not a number becomes 0 and is refused
        // too.
        const qint32 id = ok ? qint32(quint32(quint64(v) & 0xFFFFFFFFu)) : 0;
        if (id < 1) {
            invalidId(id, text);
            sendLine(QStringLiteral("ERROR Invalid ID"));
            return;
        }
        if (!m_ctx.messages) {
            sendLine(QStringLiteral("ERROR ") + text);
            return;
        }
        // No reply is sent here. It follows once the row is committed, or as an ERROR.
        m_pendingEvents.push_back(PendingEvent{text, id});
        // A full group of 64 goes to the helper thread at once. A smaller one waits for the next
        // quiet pass of the main loop or for the next reply of another kind.
        if (m_pendingEvents.size() >= 64)
            flushEvents();
        else
            answerCommittedEvents();
        return;
    }
    if (cmd == QLatin1String("SENDMESSAGE")) {
        if (!allowed(Command::SendMessage))
            return;
        // "SENDMESSAGE ann:W1 Hello there" goes to user ANN at workplace W1 with the text "Hello
        // there". Without a colon the workplace stays empty.
        const QString a = arg.left(m_ctx.currentSettings()->maxInboundLen).trimmed();
        const int sp = int(a.indexOf(QLatin1Char(' ')));
        if (sp < 0) {
            log(2, QStringLiteral("Incompleted SENDMESSAGE command. Username expected but not found."));
            return;
        }
        QString to = a.left(sp);
        const QString text = a.mid(sp + 1);
        QString toArm;
        const int colon = int(to.indexOf(QLatin1Char(':')));
        if (colon >= 0) {
            toArm = to.mid(colon + 1).left(kArgLimit);
            to = to.left(colon);
        }
        to = UpperName(to);
        log(4, QStringLiteral("%1. SendMessage: [%2] to [%3:%4]").arg(who(), text, to, toArm));
        bool queued = false;
        // The user list composes the reply for success and failure alike; queued says whether the
        // message counts in the statistics.
        const QString reply = m_ctx.users->sendMessageToUser(u.Login, u.ARM, text, toArm, to, queued);
        sendLine(reply);
        if (queued && m_ctx.stats)
            m_ctx.stats->increment(Statistics::UserMessages);
        return;
    }
    if (cmd == QLatin1String("USERLIST")) {
        if (!allowed(Command::UserList))
            return;
        m_ctx.users->sendUserList(&u);
        log(4, QStringLiteral("%1 USERLIST request").arg(who()));
        return;
    }
    if (cmd == QLatin1String("STATUS")) {
        if (!allowed(Command::Status))
            return;
        const QString text = arg.left(kArgLimit);
        // 0 stands for a word that is no status, and the user's status is then left as it was.
        const int code = userStatusOf(UpperName(text));
        log(4, QStringLiteral("%1 sets status \"%2\"").arg(who(), text));
        if (code == 0) {
            sendLine(QStringLiteral("ERROR Unknown status"));
            return;
        }
        u.setStatus(code);
        sendLine(QStringLiteral("OK"));
        m_ctx.users->setChanged(true);
        m_ctx.users->sendUserChangeNotification();
        return;
    }
    if (cmd == QLatin1String("COMPLETE") || cmd == QLatin1String("REJECT")) {
        const bool complete = cmd == QLatin1String("COMPLETE");
        if (!allowed(complete ? Command::Complete : Command::Reject))
            return;
        const QString text = arg.left(kArgLimit);
        bool ok = false;
        int id = text.toInt(&ok, 10);
        if (!ok)
            id = 0;
        if (complete ? id < 1 : id < 0) {
            invalidId(id, text);
            sendLine(QStringLiteral("ERROR Invalid ID"));
            return;
        }
        // COMPLETE goes straight to the database, whereas REJECT goes through the message queue.
        // Both pass on the id of the logged-in user.
        if (complete) {
            const bool done = m_ctx.db && m_ctx.db->complete(id, u.UserID);
            sendLine(done ? QStringLiteral("OK") : QStringLiteral("ERROR Can't change status to complete"));
        } else {
            const bool done = m_ctx.messages && m_ctx.messages->rejectMessage(id, u.UserID);
            sendLine(done ? QStringLiteral("OK") : QStringLiteral("ERROR Can't reject message"));
        }
        return;
    }
    if (cmd == QLatin1String("MESSAGEQUEUE")) {
        if (!allowed(Command::MessageQueue))
            return;
        // Two replies: the list itself, then an OK that marks its end.
        sendLine(m_ctx.messages ? m_ctx.messages->getMessageList() : QStringLiteral("No messages"));
        sendLine(QStringLiteral("OK"));
        return;
    }
    // The settings are fetched only for an administrator, so for other types the pointer is null
    // and the comparison is skipped. The line is scrambled and compared in that form, as the
    // settings hold no plain text of it. A match posts the close request and sends no reply.
    const auto cfg = type == UtAdmin ? m_ctx.currentSettings() : nullptr;
    if (cfg && !cfg->closeKeyWord.isEmpty()
        && scrambleText(line.left(kArgLimit), cfg->closeKeyWord) == cfg->closeLineScramble) {
        if (m_ctx.postCloseRequest)
            m_ctx.postCloseRequest();
        return;
    }
    if (cmd == QLatin1String("REQ")) {
        if (!allowed(Command::Req))
            return;
        const QString name = userStatusName(u.getStatus());
        log(4, QStringLiteral("%1. Status: %2").arg(who(), name));
        sendLine(name);
        return;
    }
    if (cmd == QLatin1String("REFRESHROUTELIST") || cmd == QLatin1String("REFRESHUSERLIST")) {
        const bool route = cmd == QLatin1String("REFRESHROUTELIST");
        if (!allowed(route ? Command::RefreshRouteList : Command::RefreshUserList))
            return;
        // Starting also claims the refresh: while one is running, a second request gets false and
        // an ERROR.
        const bool started = route ? m_ctx.users->startRouteListRefresh() : m_ctx.users->startUserListRefresh();
        if (!started) {
            log(2, QStringLiteral("%1: Error: %2 process active").arg(who(), cmd));
            sendLine(route ? QStringLiteral("ERROR Route list updating proccess already active")
                           : QStringLiteral("ERROR Userlist updating proccess already active"));
            return;
        }
        (route ? m_routeRefreshWaiting : m_userRefreshWaiting) = true;
        sendLine(QStringLiteral("OK"));
        // Without a hook nobody would report the end of the refresh, so it is marked as finished
        // here, and the main loop sends the notice on its next look.
        const auto& hook = route ? m_ctx.refreshRouteList : m_ctx.refreshUserList;
        if (hook)
            hook();
        else if (route)
            m_ctx.users->setRouteListRefreshing(false);
        else
            m_ctx.users->setUserListRefreshing(false);
        return;
    }
    if (cmd == QLatin1String("NEWPASS")) {
        if (!allowed(Command::NewPass))
            return;
        const QString pw = arg.left(kArgLimit).trimmed();
        // The name comes from the session, not from the line, so users can change their own
        // password only.
        const bool done = m_ctx.db && m_ctx.db->setPassword(u.Login, pw);
        log(2, QStringLiteral("%1. Change password.").arg(who()));
        sendLine(done ? QStringLiteral("OK") : QStringLiteral("ERROR Can't change password"));
        return;
    }
    // A login line sent inside the session is unknown here, and logged as at login.
    const QString shown = shownLine(line);
    log(2, QStringLiteral("%1. Error: unknown command: \"%2\"").arg(who(), shown));
    // The client gets its bytes back exactly as received, without a detour through QString; the
    // log gets the masked form.
    sendRaw(QByteArrayLiteral("ERROR Unknown command: \"") + raw + '"', QStringLiteral("ERROR Unknown command: \"%1\"").arg(shown));
}

// Takes ownership. Without a user or a queue the message is destroyed here. User lists have a push
// of their own, and the other messages go back through the plain one.
void ConnectThread::putBack(std::unique_ptr<ClientMessage> m)
{
    // Without a wake-up: the sessions of this user offer it again after their pause.
    if (!m || !m_user || !m_user->Queue)
        return;
    if (m->Temporary && m->UserList)
        m_user->Queue->pushUserList(std::move(m), false, false);
    else
        m_user->Queue->push(std::move(m), false);
}

// Draws from 0 up to just below twice the service delay, so 500 gives 0 to 999 ms. Sessions of one
// user that keep handing the same message back thus come round at different times.
void ConnectThread::randomDelay()
{
    const int span = 2 * m_ctx.currentSettings()->serviceDelay;
    m_delay = span > 0 ? int(QRandomGenerator::global()->bounded(span)) : 0;
}

// Sleeps until a deadline, input or a wake-up. Without a ping slot the session waits on its own
// socket; with one it waits on the wake-up alone while the pinger looks after the socket.
void ConnectThread::sleepQuietly()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_ping) {
        m_stream->waitReadable(quietWaitMs(now), &m_wakeUp);
        return;
    }
    // The session sleeps without its socket, which the pinger watches meanwhile: nothing may
    // be left unread in the stream's own buffer.
    if (m_stream->waiting() != 0)
        return;
    const auto cfg = m_ctx.currentSettings();
    PingSlot::Sleep sleep;
    sleep.pingInterval = std::chrono::milliseconds(cfg->pingInterval);
    sleep.maxLineLength = cfg->maxInboundLen;
    // With the idle check off the due times keep their defaults, just as the main loop then sends
    // no PING and ends no session for silence.
    if (!m_ctx.idleCheckOff) {
        sleep.pingDue = m_pingFrom + sleep.pingInterval;
        sleep.idleSpan = idleSpan(*cfg);
        sleep.idleDue = m_lastActivity + sleep.idleSpan;
    }
    // From here until woke() the socket belongs to the pinger, and this thread must neither read
    // nor write it.
    m_ping->sleeping(sleep);
    m_wakeUp.wait(quietWaitMs(now));
    PingSlot::Woken w = m_ping->woke();
    // Makes up for what happened during the sleep: input restarts both clocks as in readLine, and
    // a PING the pinger sent moves the ping clock only if it is the later of the two.
    if (w.heardAt)
        m_lastActivity = m_pingFrom = *w.heardAt;
    if (w.pingedAt && *w.pingedAt > m_pingFrom)
        m_pingFrom = *w.pingedAt;
    // Bytes the pinger took from the socket go back into the stream, where the next pass finds
    // them as waiting input.
    if (!w.input.isEmpty())
        m_handed->putBack(w.input);
    if (!w.rest.isEmpty() && m_stream->connected())
        m_stream->writeAll(w.rest); // the end of a PING the pinger began
}

std::chrono::milliseconds ConnectThread::idleSpan(const HubrixSettings& cfg)
{
    // The idle rule rounds to whole seconds: it is due half a second early.
    return std::chrono::milliseconds(cfg.noResponseTimeout * 1000LL - 500);
}

// The time to the nearest deadline in milliseconds, between 0 for one already past and ten minutes
// when there is none.
int ConnectThread::quietWaitMs(std::chrono::steady_clock::time_point now) const
{
    // Without any deadline the session still looks round now and then; rarely, since every
    // wake-up of ten thousand idle sessions counts (a wake-up is never lost: see WakeEvent).
    long long wait = 600000;
    auto until = [&](std::chrono::steady_clock::time_point t) {
        // Rounded up, since rounding down would wake the session just before the deadline and make
        // it spin until the time is reached.
        const long long ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
        wait = std::min(wait, std::max(0LL, ms));
    };
    if (m_user && m_user->Queue && !m_user->Queue->isEmpty())
        until(m_nextDelivery); // a message put back is offered again after the pause
    const auto cfg = m_ctx.currentSettings();
    // With a pinger, the PING and idle deadlines are kept by it.
    if (m_interactive && !m_ctx.idleCheckOff && !m_ping) {
        until(m_pingFrom + std::chrono::milliseconds(cfg->pingInterval));
        until(m_lastActivity + idleSpan(*cfg));
    }
    // The end of a refresh is noticed by looking at a flag, so the session wakes once per service
    // delay while it waits for that.
    if (m_routeRefreshWaiting || m_userRefreshWaiting)
        until(now + std::chrono::milliseconds(cfg->serviceDelay));
    return int(wait);
}

// Takes the oldest message off the queue and settles it: delivered, put back for a later attempt,
// or dropped because it is obsolete. While it is being handled this session alone owns it, so a
// path that neither delivers nor drops it must call putBack.
void ConnectThread::doSendData()
{
    if (!m_user || !m_user->Queue)
        return;
    std::unique_ptr<ClientMessage> m = m_user->Queue->popOldest();
    if (!m)
        return; // another session of the same user took it
    User& u = *m_user;
    try {
        // A person who is not free gets no message unless it is marked AlwaysDeliver; it waits in
        // the queue for the status to change.
        if (m_interactive && u.getStatus() != UsFree && !m->AlwaysDeliver) {
            putBack(std::move(m));
            return;
        }
        if (m->Temporary) {
            const QString arm = m->Data.ARM_ID;
            if (!anyArm(arm) && arm != u.ARM) {
                // A user list made for a workplace that is no longer logged in has no reader left
                // and is dropped. Other temporary messages are kept until their workplace turns
                // up.
                const bool keep = !m->UserList || m_ctx.users->isLoggedInAt(u.Login, arm);
                log(4, QStringLiteral("%1 Temporary message has fixed ARM_ID %2 which is different from %3. Sending cancelled.")
                           .arg(who(), arm, u.ARM));
                if (keep)
                    putBack(std::move(m));
                randomDelay();
                return;
            }
            // A user list's text is made here, once per version, by the first session to write it.
            const QString text = m->text();
            if (text.isEmpty() && m->UserList)
                return; // nobody is logged in any more: there is no list to write
            log(4, QStringLiteral("TConnectThread.DoSendData"));
            if (logOn(4)) {
                const bool list = text.startsWith(QLatin1String("USERLIST\r\n"));
                log(4, QStringLiteral("[Temporary] To %1: %2").arg(who(), list ? QStringLiteral("USERLIST...") : text));
            }
            // The second look at the connection catches a break during the write. Temporary
            // messages have no reply to wait for, so a completed write counts as delivery.
            if (m_stream->connected() && sendLine(text) && m_stream->connected()) {
                log(4, QStringLiteral("TConnectThread.DoSendData : Trying to free the message"));
                m.reset();
            } else {
                putBack(std::move(m));
            }
            return;
        }

        log(4, QStringLiteral("TConnectThread.DoSendData"));
        // A differing route number means that the message was passed on after this copy was
        // queued. The copy is then given up and not put back, or two users would receive the
        // message. Without safeMsg the numbers are equal by definition.
        const int current = m_ctx.safeMsg ? m_ctx.safeMsg->currentRoute(m.get()) : m->RouteNo;
        if (m->RouteNo != current) {
            log(4, QStringLiteral("%1 Message # %2 has been routed to another user. Sending cancelled.")
                       .arg(who()).arg(m->Data.HUBRIX_ID));
            if (m_ctx.safeMsg)
                m_ctx.safeMsg->removeCopy(m->Master);
            return;
        }
        const QString arm = m->Data.ARM_ID;
        if (!anyArm(arm) && arm != u.ARM) {
            log(4, QStringLiteral("%1 Message # %2 has fixed ARM_ID %3 which is different from %4. Sending cancelled.")
                       .arg(who()).arg(m->Data.HUBRIX_ID).arg(arm, u.ARM));
            putBack(std::move(m));
            return;
        }
        // A message open to any workplace still needs one that handles its kind. The key is the
        // workplace directly followed by ACT_TYPE_ID, so "7" and "SCAN" are looked up as "7SCAN".
        // Without the cache no interactive session accepts such a message.
        if (anyArm(arm) && m_interactive
            && !(m_ctx.cache && m_ctx.cache->isAssigned(u.ARM + m->Data.ACT_TYPE_ID))) {
            log(4, QStringLiteral("%1 Message # %2 From %3 can't be accepted with ARM # %4. Sending cancelled.")
                       .arg(who()).arg(m->Data.HUBRIX_ID).arg(m->Data.ACT_TYPE_ID, u.ARM));
            putBack(std::move(m));
            return;
        }
        if (!m_stream->connected()) {
            putBack(std::move(m));
            return;
        }
        log(4, QStringLiteral("To %1: EVENT %2").arg(who()).arg(m->Data.INTERCHANGE_ID));
        if (!sendLine(QStringLiteral("EVENT %1").arg(m->Data.INTERCHANGE_ID)) || !m_stream->connected()) {
            putBack(std::move(m));
            return;
        }
        // The next line is taken as the answer to this EVENT. If none comes in time the line is
        // empty, and the message goes back to the queue.
        const LineRead r = readLine(m_ctx.currentSettings()->timeOut);
        log(4, QStringLiteral("User %1:%2 reply : \"%3\"").arg(u.Login, u.ARM, shownLine(QString::fromUtf8(r.line))));
        // Compared byte for byte: only a bare "OK" accepts the message.
        if (r.line != "OK") {
            log(2, QStringLiteral("Error when sending data to client %1:%2").arg(u.Login, u.ARM));
            putBack(std::move(m));
            randomDelay();
            // A command the client sent before it saw the EVENT is still a command.
            if (!r.line.isEmpty())
                handleLine(r.line);
            return;
        }
        log(4, QStringLiteral("TConnectThread.DoSendData : Accepting the message"));
        // Recorded by the queue; the next delivery need not wait for its commit.
        if (m_ctx.messages)
            m_ctx.messages->acceptLater(std::move(m));
        m.reset();
        if (u.UserType == UtService && m_ctx.stats) {
            m_ctx.stats->increment(Statistics::ProviderAccepted);
            m_ctx.stats->increment(Statistics::acceptedIndex(u.ProviderKind));
        }
    } catch (const std::exception& e) {
        log(2, QStringLiteral("Error in DoSendData (%1)").arg(QString::fromUtf8(e.what())));
        // m is still set only if the failure came before the message was put back or accepted. Its
        // copy is then released, as nobody will deliver it.
        if (m && !m->Temporary && m_ctx.safeMsg)
            m_ctx.safeMsg->removeCopy(m->Master);
    }
}

// Writes straight to the stream, because sendRaw refuses once the session is terminated, which is
// the case after forceDisconnect. The notice is taken out under the lock and written without it,
// so a thread in forceDisconnect does not wait for the socket.
void ConnectThread::writePendingNotice()
{
    QByteArray notice;
    {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        notice.swap(m_pendingNotice);
    }
    if (!notice.isEmpty() && m_stream->connected()) {
        m_stream->writeLine(notice); // errors of this write do not matter: the session ends anyway
        log(4, QStringLiteral("SendCommand : \"%1\"").arg(QString::fromUtf8(notice)));
    }
}

// The order matters: the pinger lets go of the socket first, outstanding EVENTs are settled while
// m_user is still there for the statistics, the user is taken off the list, and the notice goes
// out before the stream closes.
void ConnectThread::endSession()
{
    if (m_ping) {
        m_ping->close(); // before the descriptor goes
        m_ping.reset();
    }
    // Waits for the commits even if the client has gone. The replies are then dropped by sendRaw,
    // but the rows stay written.
    answerEvents();
    m_commits.reset();
    if (m_user) {
        // Must come before the user is given up, or the queue would keep a pointer to the wake-up
        // of a finished session.
        if (m_user->Queue)
            m_user->Queue->removeWaiter(&m_wakeUp);
        m_user->setStatus(UsDisconnect);
        m_ctx.users->removeUser(m_user);
        m_user = nullptr;
        if (!m_ctx.serviceStopping)
            m_ctx.users->sendUserChangeNotification();
    }
    writePendingNotice();
    if (m_stream->connected()) {
        m_stream->close();
        log(4, QStringLiteral("Client disconnected"));
    } else {
        m_stream->close();
    }
    if (!m_ctx.currentSettings()->programName.isEmpty() && m_ctx.setLaunchClientEnabled)
        m_ctx.setLaunchClientEnabled(true);
}

// Meant for calls from another thread: it leaves the notice for the session's own thread to write
// in endSession. The notice is stored before terminate(), since the session may be past writing it
// soon after. A notice already stored is not replaced.
void ConnectThread::forceDisconnect(const QString& userName, const QString& newAddress)
{
    {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        if (!terminated() && m_stream->connected() && m_pendingNotice.isEmpty())
            m_pendingNotice = (QStringLiteral("SENDMESSAGE HUBRIX ") + m_ctx.lang.sameUserAbort(userName, newAddress)).toUtf8();
    }
    terminate();
}

// The flag is set before the signal, so a session woken by it sees the stop. The interrupt is for
// a session busy with its stream, which the wake-up alone might not reach.
void ConnectThread::terminate()
{
    m_terminated = true;
    m_wakeUp.signal();
    m_stream->interrupt();
}

} // namespace qav
