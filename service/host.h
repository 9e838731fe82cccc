#pragma once
// The Hubrix program's host: its command line, the systemd unit that stands for the
// Windows service registration, the single-instance lock and the stop on SIGTERM.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;
class QSocketNotifier;

namespace qav {

enum class HostCommand { Tray, Service, Install, Uninstall, Usage };

// The first argument (after the program), compared after upper-casing.
HostCommand parseHostCommand(const QStringList& arguments);

// The usage text shown for an unknown argument and "/?".
QString hostUsageText();

// The service's name and display name, as the service control manager knew them.
inline constexpr const char* HubrixServiceName = "MorvaneHubrix";
inline constexpr const char* HubrixDisplayName = "Morvane Hubrix";

// The file name of the unit: the service name with ".service".
QString systemdUnitFileName();

// The unit's text: runs the program with " /SERVICE" in the foreground; programFolder,
// when not empty, is handed over as QAV_HOME so the service reads the same Hubrix.ini.
QString systemdUnitText(const QString& executable, const QString& programFolder);

// Writes (or rewrites) the unit into unitDir; installing twice gives the same unit with
// one " /SERVICE". False with a reason when the file cannot be written.
bool installSystemdUnit(const QString& unitDir, const QString& executable, const QString& programFolder,
                        QString* error);
// Removes the unit; removing a unit that is not there fails with a reason.
bool uninstallSystemdUnit(const QString& unitDir, QString* error);

// The unit folder: [Service] UnitDir of Hubrix.ini, else /etc/systemd/system.
QString systemdUnitDir(const QString& iniFile);

// One Hubrix per program folder: a lock file "Hubrix.lock" there.
class SingleInstance {
public:
    explicit SingleInstance(const QString& folder);
    ~SingleInstance();
    bool tryLock();   // false when another live process holds it
    bool isLocked() const;
private:
    std::unique_ptr<QLockFile> m_lock;
};

// Turns SIGTERM and SIGINT into a Qt signal on the thread that owns the watcher.
class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject* parent = nullptr);
    ~TerminationWatcher() override;
Q_SIGNALS:
    void terminationRequested(int signalNumber);
private Q_SLOTS:
    void readSignal();
private:
    QSocketNotifier* m_notifier = nullptr;
};

// The whole program: parses the command line and runs the matching host.
// Returns the process exit code.
int runHubrix(int argc, char** argv);

} // namespace qav
