#pragma once
// The service put together: what the console's start-up creates, in its order, and takes
// down again when the service stops. Both hosts (tray and /SERVICE) own one.
#include "core/plexaroini.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace qav {

class DiscoveryServer;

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

    QString runningText() const;
    // A line for the service log (nothing while no log is open).
    void writeLog(int level, const QString& text);
    // The log file being written; empty while none is open.
    QString logFileName() const;
    quint16 discoveryPort() const;
    quint16 listenPort() const;

Q_SIGNALS:
    void finished();
    void trayHintChanged(const QString& hint);

private:
    struct Parts;
    std::unique_ptr<Parts> m;
    bool m_running = false;
    bool m_starting = false;
};

} // namespace qav
