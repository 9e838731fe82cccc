#pragma once
#include <functional>
// One connection of the service line protocol: the first line (a login, GETINFO, the credit
// query), then the session loop that answers command lines, delivers the user's queued
// messages while the line is quiet, pings interactive clients and drops silent ones.
// The session runs over any LineStream, so its handling can be driven from memory.
#include "core/net/linesocket.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace qav {

struct ClientMessage;
class HandedBackStream;
class Pinger;
class PingSlot;
struct HubrixSettings;
struct ServiceContext;
class User;

// Which command each user type may send after login (types 0 to 7).
enum class Command {
    Status, Event, Complete, Reject, Req, MessageQueue, NewPass, SendMessage, UserList,
    RefreshUserList, RefreshRouteList
};
bool commandAllowed(int userType, Command command);

// A login line taken apart: the user name (upper case), the password and the workplace.
struct LoginWords {
    QString user;
    QString password;
    QString workplace;
};
LoginWords parseLoginWords(const QString& line);

// A received line as it may be logged: passwords of login and NEWPASS lines left out. With
// knownUser, the user word of a login line is shown only when it names a known user (a login
// whose words are swapped would show its password there).
QString maskedLine(const QString& line, const std::function<bool(const QString& user)>& knownUser = {});

class ConnectThread {
public:
    ConnectThread(ServiceContext& ctx, std::unique_ptr<LineStream> stream);
    ~ConnectThread();
    ConnectThread(const ConnectThread&) = delete;
    ConnectThread& operator=(const ConnectThread&) = delete;

    // The whole life of the connection; the stream is closed at the end.
    void clientExecute();
    // Before clientExecute: the PINGs of this session, while it sleeps, are written by the
    // pinger's thread (a socket stream only).
    void usePinger(Pinger* pinger) { m_pinger = pinger; }

    // From the thread of a newer session of the same user: the notice is written and this
    // session ends. Never blocks: the notice is written by this session's own thread, after
    // whatever line it is writing, and a blocked read is woken.
    void forceDisconnect(const QString& userName, const QString& newAddress);
    // From any thread: end the session soon.
    void terminate();
    bool terminated() const { return m_terminated.load(); }

    int threadNo() const { return m_threadNo; }
    User* user() const { return m_user; }
    LineStream& stream() { return *m_stream; }

    // The pieces of the session, for driving it without the loop.
    bool login();
    void handleLine(const QByteArray& line); // one command line of an open session
    void doSendData();
    void endSession();

private:
    LineRead readLine(int waitMs);
    bool sendLine(const QString& text, const QString& logText = QString());
    bool sendRaw(const QByteArray& line, const QString& logText);
    bool checkLogin(const QString& word, const QString& line, int& userId);
    int parseLogin(const QString& line, LoginWords& words, int& userType);
    void sendPing();
    void loginGetInfo(const QString& line);
    QString who() const; // "user:workplace (address)"
    // maskedLine with the user word shown only for a known user.
    QString shownLine(const QString& line) const;
    // A user name as it may be logged: the name of a known user, else a placeholder.
    QString shownUser(const QString& name) const;
    // The growing wait before a failed login's reply.
    void slowFailedLogin(const QString& user);
    // Waits in this session's thread until the span has passed or the session is told to end.
    void pause(std::chrono::milliseconds span);
    void log(int level, const QString& text) const;
    bool logOn(int level) const;
    void putBack(std::unique_ptr<ClientMessage> m);
    void randomDelay();
    // How long the quiet session may sleep: until the nearest of its delivery, PING and
    // idle deadlines (-1: none of them is due).
    int quietWaitMs(std::chrono::steady_clock::time_point now) const;
    // Quiet time after the last line received at which the idle rule drops the session.
    static std::chrono::milliseconds idleSpan(const HubrixSettings& cfg);
    void writePendingNotice();
    // The quiet sleep; with a pinger, the socket, the PINGs and the idle deadline are handed
    // over for the time of the sleep.
    void sleepQuietly();
    // Writes the EVENTs read so far (their commit is waited for by a thread of their own)
    // and answers, in the order they came, those whose rows are committed by now. At most
    // kEventBatchesUnanswered batches wait: beyond them the oldest is waited for here.
    void flushEvents();
    // The same, waiting until every EVENT read so far is answered: before any other line is
    // written, and at the end.
    void answerEvents();
    // Answers those whose commit is over, without waiting.
    void answerCommittedEvents();
    // The three above: writes the EVENTs read so far (write), then answers the written ones
    // in order, waiting for each commit (wait) or only those whose commit is over.
    void settleEvents(bool write, bool wait);
    void writeEvents();
    // Answers the oldest written batch: at once when its commit is over, or after waiting
    // for it (wait); false when there is none to answer.
    bool answerOldestEvents(bool wait);

    ServiceContext& m_ctx;
    std::unique_ptr<LineStream> m_stream; // a HandedBackStream over the connection's stream
    HandedBackStream* m_handed = nullptr;
    User* m_user = nullptr;
    QString m_address;
    int m_threadNo = 0;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::chrono::steady_clock::time_point m_pingFrom;     // last line received or PING sent
    std::chrono::steady_clock::time_point m_nextDelivery; // pacing of deliveries
    bool m_interactive = false;
    bool m_routeRefreshWaiting = false;
    bool m_userRefreshWaiting = false;
    int m_delay = 100;

    std::atomic<bool> m_terminated{false};
    Pinger* m_pinger = nullptr;
    std::shared_ptr<PingSlot> m_ping; // an interactive session's, over a socket
    // Signalled when the user queue gets a message, at a forced disconnect and at stop: the
    // quiet session sleeps in ppoll() on its socket until this or its nearest deadline.
    WakeEvent m_wakeUp;
    std::mutex m_noticeLock;
    QByteArray m_pendingNotice;
    // EVENTs read while more lines were waiting: their rows are written together and share
    // one commit, and their replies go out once it is made, before any other line.
    struct PendingEvent {
        QString text;
        int id = 0;
    };
    std::vector<PendingEvent> m_pendingEvents;
    // A provider's EVENTs written and not yet answered, from its first EVENT on.
    class EventCommits;
    std::unique_ptr<EventCommits> m_commits;
    bool m_answeringEvents = false; // its replies are being written
};

} // namespace qav
