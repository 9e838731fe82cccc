#pragma once
// The common machinery of the service providers (mail, reminders, faxes, web gateway): one
// thread per provider that logs in to its own service with HELLOP, opens the main database
// with the connection text of the reply, stores the items its provider brings in as IN rows
// of QAVOR_INTERCHANGE announced with EVENT, and hands the rows routed to it to its handler.
// Pending work (unconfirmed announcements, unaccepted routed rows) is kept in an event list
// mirrored in QAVOR_PERIPHERALS, so nothing is lost across restarts.
//
// One lock guards the event list, the queries and the database connection; the timer work
// runs on the provider thread between loop cycles; stop() interrupts blocking reads.
#include "core/plexaroini.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qav {

class LineSocket;
class ServiceDbConnection;
class ServiceDbQuery;

// A row of QAVOR_INTERCHANGE as the handlers see it.
struct InterchangeRow {
    QString interchangeId, actTypeId, direction, fromPerson, fromDevice, toPerson, toDevice;
    QVariant eventDate;
    QString subject;
    QByteArray data;
    bool dataNull = true;
    QString service;
};

// Texts of the interchange columns are cut to their width.
inline constexpr int InterchangeTextWidth = 255;

// The value of a key in the HELLOP reply: after the key's first occurrence (case ignored) and
// one more character (the "="), up to the next ESC or the end. Empty when the key is missing.
QString helloValue(const QString& reply, const QString& key);

// A text with every password value (HELLOP's "password=", a connection string's
// "Password=") replaced by "***", for the log.
QString maskSecrets(const QString& text);

class SPBase {
public:
    enum LogKind { Info, Trace, Error, Event, User };

    // kind: MAIL, SCHEDULE, FAX or WEB. settingsFile: "Plexaro.ini" of the program folder;
    // the log goes to its folder + "Logs/".
    SPBase(SpKind kind, const QString& settingsFile);
    ~SPBase();
    SPBase(const SPBase&) = delete;
    SPBase& operator=(const SPBase&) = delete;

    // Handlers; assigned before start(). Called on the provider thread.
    std::function<void(const InterchangeRow&, bool& accept)> onGetEvent;
    std::function<void(const QString& text, bool& accept)> onSimpleEvent;
    std::function<void()> onStart, onAfterStart, onMainLoop, onStop, onTimer;

    void start();
    // Tells the thread to stop, interrupts its reads and waits for it; idempotent.
    void stop();
    bool stopping() const { return m_stop.load(); }
    // Sleeps up to ms, waking early on stop(); false when told to stop.
    bool sleepFor(int ms);

    SpKind kind() const { return m_kind; }
    QString kindName() const { return m_kindName; }
    const QString& settingsFile() const { return m_settingsFile; }
    QString programFolder() const;
    QString driverName() const;
    bool initialized() const { return m_ready.load(); }

    // Stores one IN row with the provider's act type (the web provider's rows carry SCHEDULE).
    // With announce the row's Y entry is written in the same transaction and then listed.
    // The new id as text, or "-1".
    QString saveToDB(const QString& fromPerson, const QString& fromDevice, const QString& service,
                     const QByteArray* data, const QString& subject, const QString& toDevice,
                     const QString& toPerson, bool announce = false);
    // Copies row id as a new IN row; "-1" on failure.
    QString exchangeDirection(const QString& id, bool announce = false);
    void queueAnnouncement(const QString& id) { addToEventList(id + QStringLiteral("=Y")); }
    void queuePending(const QString& id) { addToEventList(id + QStringLiteral("=N")); }
    int addToEventList(const QString& entry);
    void deleteFromEventList(int index);
    // Removes an entry (list and table) when it is listed.
    void removeFromEventList(const QString& entry);
    QStringList eventList() const;

    void log(const QString& source, LogKind kind, const QString& message);
    // A provider's reading of its settings: "Started reading from ini-file", the read,
    // "Finished reading from ini-file"; an error is logged as "Reading from ini-file : <text>".
    // False on an error.
    bool readingSettings(const QString& source, const std::function<void()>& read);
    QString logFileName() const;
    int logDetailLevel() const { return m_logLevel.load(); }

    // The settings the base read (tests).
    int timeOut() const { return m_timeOut; }
    int loopDelay() const { return m_loopDelay; }
    int timerInterval() const { return m_timerInterval; }
    // Tests: shorter waits than the settings give.
    void setLoopDelay(int ms) { m_loopDelay = ms; }
    void setTimerInterval(int ms) { m_timerInterval = ms; }

private:
    void readSettings();
    void execute();
    bool init();
    void unInit();
    bool connectToHubrix();
    bool connectToDatabase();
    void closeDatabase();
    bool sendCommand(const QString& text, const QString& shown = QString());
    QString recvCommand(bool upper = true, bool* any = nullptr);
    void doProcessing(const QString& line);
    void actionWithEvent(const QString& id);
    void actionWithSimpleEvent(const QString& text);
    void retryPass();
    void announcePass();
    void runTimer();
    QString nextId(const char* sequence);
    QString describe(ServiceDbQuery* q) const;
    QString storedKind() const;
    void insertPending(const QString& id, const QString& state);
    bool guarded(const QString& source, const char* what, const std::function<void()>& fn);

    SpKind m_kind;
    QString m_kindName;
    QString m_settingsFile;

    // Settings.
    QString m_host;
    int m_port = 10241;
    int m_timeOut = 30000;
    int m_loopDelay = 15000;
    int m_timerInterval = 60000;
    QString m_hbUser, m_hbPassword;
    std::atomic<int> m_logLevel{5};

    // Connection state.
    std::unique_ptr<LineSocket> m_socket;
    std::unique_ptr<ServiceDbConnection> m_db;
    QString m_connectionText;
    QString m_driverName;
    int m_dbKind = 3;
    QString m_executorTag;
    std::atomic<bool> m_ready{false};

    // Guarded by m_lock.
    mutable std::recursive_mutex m_lock;
    QStringList m_events; // sorted, unique
    std::unique_ptr<ServiceDbQuery> m_qStore, m_qRead, m_qPending, m_qInsPeriph, m_qDelPeriph, m_qId;

    bool m_timerEnabled = false;
    QElapsedTimer m_timerClock;

    std::mutex m_logLock;
    QString m_lastMessage;

    std::atomic<bool> m_stop{false};
    std::mutex m_sleepLock;
    std::condition_variable m_sleepCv;
    std::thread m_thread;
};

} // namespace qav
