#pragma once
// The service put together: what the console's start-up creates, in its order, and takes
// down again when the service stops. Both hosts (tray and /SERVICE) own one.
#include "core/plexaroini.h"
#include "service/language.h"
#include "service/settings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace qav {

class DiscoveryServer;
struct HubrixRec;

// Starts ProgramPath/ProgramName with Parameters in ProgramPath; true when it started.
bool launchClientProgram(const QString& programName, const QString& programPath, const QString& parameters);

class HubrixService : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool serviceMode = false;   // retry the database connections until they open
        bool debugMode = false;     // the debug marker file was found
        QString programFolder;      // where Hubrix.ini lives
    };

    explicit HubrixService(QObject* parent = nullptr);
    ~HubrixService() override;

    // False with the reason when the service could not start; nothing is left running then.
    bool start(const Options& options, QString* error);
    // Idempotent.
    void stop();
    bool isRunning() const { return m_running; }
    // A stop asked for while the start was still waiting (for the databases).
    bool stopRequested() const;

    // Switches a provider on or off; false with the provider's error text when it cannot
    // start (also logged). The start switches on those whose [Main] setting is on.
    bool setProviderActive(SpKind kind, bool on, QString* error = nullptr);
    bool providerActive(SpKind kind) const;

    // What the console shows: the fifteen counters (false when not running), the logged-in
    // employees and customers, the retry queue's length, the log lines written since the last call.
    bool statistics(int (&out)[15]) const;
    int mainUserCount() const;
    int retryQueueLength() const;
    QStringList takeNewLogLines();

    // The console's lists: the connected sessions (number, login, address, type; one empty
    // row when nobody is connected); whether a user is logged in; ending the first session
    // of a user, found and told to end in one step (false when none is left).
    QList<QStringList> shortUserList() const;
    bool userLoggedIn(const QString& userName) const;
    bool disconnectUser(const QString& userName);
    // The routing-queue rows in status BAD, and one row by its id (false when it cannot be
    // read). Both throw while the service is not running.
    QList<int> badMessageIds() const;
    bool readRoutingRow(int hubrixId, HubrixRec& rec) const;

    QString runningText() const;
    // Copies of the running texts and settings (defaults while not running).
    LanguageTable language() const;
    HubrixSettings settings() const;
    // The options dialog's apply: the running settings are replaced as a whole (the threads
    // that read them take the new copy at their next use). False while not running.
    bool applySettings(const HubrixSettings& settings);
    bool debugMode() const;
    // A line for the service log (nothing while no log is open).
    void writeLog(int level, const QString& text);
    // Hubrix.ini of the program folder.
    QString settingsFileName() const;
    // The log file being written; empty while none is open.
    QString logFileName() const;
    quint16 discoveryPort() const;
    quint16 listenPort() const;

Q_SIGNALS:
    void finished();
    void trayHintChanged(const QString& hint);
    // The number of messages waiting, each time the message thread counts them.
    void waitingCountChanged(int count);
    // From the session threads (connect with an automatic or queued connection): a client
    // program logged in or out, and the administrator's close line.
    void launchClientEnabledChanged(bool enabled);
    void closeRequested();

private:
    struct Parts;
    std::unique_ptr<Parts> m;
    bool m_running = false;
    bool m_starting = false;
};

} // namespace qav
