#include "service/host.h"

#include "core/inifile.h"
#include "core/paths.h"
#include "service/consoleboxes.h"
#include "service/filelog.h"
#include "service/hubrixservice.h"
#include "service/mainform.h"
#include "service/splash.h"
#include "service/trayconsole.h"
#include "service/settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QSessionManager>
#include <QTimer>
#include <QSocketNotifier>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qav {

HostCommand parseHostCommand(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return HostCommand::Tray;
    const QString a = arguments.first().toUpper();
    if (a == u"/SERVICE")
        return HostCommand::Service;
    if (a == u"/INSTALL")
        return HostCommand::Install;
    if (a == u"/UNINSTALL")
        return HostCommand::Uninstall;
    return HostCommand::Usage;
}

QString hostUsageText()
{
    return QStringLiteral("Usage: Hubrix [command]\r\nWhere command is :\r\n"
                          "      /install   - install service\r\n"
                          "      /uninstall - uninstall service\r\n"
                          "      /?         - this help");
}

QString systemdUnitFileName() { return QStringLiteral("%1.service").arg(HubrixServiceName); }

static QString quoteExecArg(const QString& s)
{
    // systemd splits ExecStart at blanks; quote a path that holds any.
    if (!s.contains(u' ') && !s.contains(u'"') && !s.contains(u'\\'))
        return s;
    QString q = s;
    q.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + q + u'"';
}

QString systemdUnitText(const QString& executable, const QString& programFolder)
{
    QString t;
    QTextStream out(&t);
    out << "[Unit]\n"
        << "Description=" << HubrixDisplayName << "\n"
        << "After=network.target postgresql.service\n\n"
        << "[Service]\n"
        << "Type=simple\n";
    if (!programFolder.isEmpty())
        out << "Environment=" << quoteExecArg(QStringLiteral("QAV_HOME=") + programFolder) << "\n";
    out << "ExecStart=" << quoteExecArg(executable) << " /SERVICE\n"
        << "KillSignal=SIGTERM\n"
        << "Restart=on-failure\n\n"
        << "[Install]\n"
        << "WantedBy=multi-user.target\n";
    return t;
}

bool installSystemdUnit(const QString& unitDir, const QString& executable, const QString& programFolder,
                        QString* error)
{
    if (!QDir().mkpath(unitDir)) {
        if (error)
            *error = QStringLiteral("Can't create folder \"%1\"").arg(unitDir);
        return false;
    }
    QSaveFile f(QDir(unitDir).filePath(systemdUnitFileName()));
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    f.write(systemdUnitText(executable, programFolder).toUtf8());
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The unit holds no secret; systemd tools read it as any user.
    QFile::setPermissions(f.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

bool uninstallSystemdUnit(const QString& unitDir, QString* error)
{
    QFile f(QDir(unitDir).filePath(systemdUnitFileName()));
    if (!f.exists()) {
        if (error)
            *error = QStringLiteral("Service unit \"%1\" not found").arg(f.fileName());
        return false;
    }
    if (!f.remove()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QString systemdUnitDir(const QString& iniFile)
{
    const QString dir = IniFile(iniFile).readString("Service", "UnitDir").trimmed();
    return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : mapPath(dir, "Hubrix.ini");
}

SingleInstance::SingleInstance(const QString& folder)
    : m_lock(std::make_unique<QLockFile>(QDir(folder).filePath("Hubrix.lock")))
{
    m_lock->setStaleLockTime(0); // a lock of a dead process is stale at once
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::tryLock() { return m_lock->tryLock(0); }

bool SingleInstance::isLocked() const { return m_lock->isLocked(); }

// Self-pipe: the handler only writes one byte, the notifier reads it on the Qt thread.
static int g_signalFds[2] = {-1, -1};

static void onSignal(int sig)
{
    // The interrupted code may be about to read errno: the write must not change it.
    const int savedErrno = errno;
    const char c = char(sig);
    if (g_signalFds[0] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(g_signalFds[0], &c, 1);
    }
    errno = savedErrno;
}

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent)
{
    if (g_signalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatcher::readSignal);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

TerminationWatcher::~TerminationWatcher()
{
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

void TerminationWatcher::readSignal()
{
    char c = 0;
    if (::read(g_signalFds[1], &c, 1) == 1)
        Q_EMIT terminationRequested(int(c));
}

namespace {

void printLine(FILE* f, const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), f);
    std::fputc('\n', f);
    std::fflush(f);
}

QString hubrixIni(const QString& folder) { return QDir(folder).filePath("Hubrix.ini"); }

// The host's boxes go through the console's presenter: on a platform without a screen the
// text goes to standard error instead.
void showBox(bool error, const QString& text)
{
    consoleBoxes().message(QStringLiteral("Hubrix"), text, error ? BoxIcon::Error : BoxIcon::Information);
}

// The second tray start: start the configured client program instead, or tell the user
// in the configured language that one copy already runs.
int secondTrayStart(const QString& folder)
{
    const IniFile ini(hubrixIni(folder));
    if (launchClientProgram(ini.readString("Client", "ProgramName"), ini.readString("Client", "ProgramPath"),
                            ini.readString("Client", "Parameters")))
        return 0;
    const QString lang = ini.readString("Main", "Language", "ENG").toUpper();
    QString text;
    if (lang == u"ENG")
        text = QStringLiteral("You can run only one copy of the Hubrix!");
    else if (lang == u"RUS")
        text = QStringLiteral("Хабрикс уже запущен!");
    else
        text = QStringLiteral("Es kann nur eine Kopie des Hubrix gestartet werden!");
    showBox(false, text);
    return 1;
}

// Starts the service in the program folder; SIGTERM or SIGINT stops it and the event loop.
bool startService(QCoreApplication& app, HubrixService& service, TerminationWatcher& watcher, bool serviceMode,
                  bool debug, const QString& folder, QString* error)
{
    QObject::connect(&watcher, &TerminationWatcher::terminationRequested, &app, [&service, &app] {
        service.stop();
        app.quit();
    });
    HubrixService::Options opt;
    opt.serviceMode = serviceMode;
    opt.debugMode = debug;
    opt.programFolder = folder;
    return service.start(opt, error);
}

// Tells on standard error and in the log that the program runs without its tray icon, and
// where its log is.
void announceNoTray(HubrixService& service, const QString& notice)
{
    printLine(stderr, notice);
    service.writeLog(1, notice);
    const QString log = service.logFileName();
    printLine(stderr, log.isEmpty() ? QStringLiteral("Hubrix is running; its log is off ([Main] LogDetailLevel is 0)")
                                    : QStringLiteral("Hubrix is running; its log is %1").arg(log));
}

// The headless service in the foreground, until SIGTERM or SIGINT.
int serveHeadless(QCoreApplication& app, const QString& folder, bool debug)
{
    HubrixService service;
    TerminationWatcher watcher;
    QObject::connect(&service, &HubrixService::finished, &app, [&] { app.quit(); });
    QString error;
    if (!startService(app, service, watcher, true, debug, folder, &error)) {
        if (service.stopRequested())
            return 0;
        // The service manager must see a failed start as one.
        printLine(stderr, QStringLiteral("Error starting program (%1)").arg(error));
        return 1;
    }
    const int rc = app.exec();
    service.stop();
    return rc;
}

int runService(int argc, char** argv, const QString& folder, bool debug)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(folder);
    if (!debug && !instance.tryLock()) {
        // The tray or service copy that holds the lock goes on serving.
        printLine(stderr, QStringLiteral("Hubrix already runs from %1").arg(folder));
        return 1;
    }
    return serveHeadless(app, folder, debug);
}

// The console's close: the window is gone for good, the service stops (providers, the
// message thread, then the sessions, with the event loop still running) and the program ends.
void endWithConsole(QApplication& app, HubrixService& service, TMorvaneHubrixMainForm& form)
{
    QObject::connect(&form, &TMorvaneHubrixMainForm::closedForGood, &app, [&] {
        service.stop();
        app.quit();
    });
    QObject::connect(&service, &HubrixService::finished, &app, [&] { app.quit(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager&) {
        form.endOfSession(true);
    });
}

int runTray(int argc, char** argv, const QString& folder, bool debug)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    std::unique_ptr<SplashWindow> splash;
    if (hasTray) {
        splash = std::make_unique<SplashWindow>();
        splash->show();
        app.processEvents();
    }
    SingleInstance instance(folder);
    if (!debug && !instance.tryLock()) {
        splash.reset();
        return secondTrayStart(folder);
    }

    HubrixService service;
    TerminationWatcher watcher;
    QString error;
    if (!startService(app, service, watcher, false, debug, folder, &error)) {
        splash.reset();
        if (service.stopRequested())
            return 0;
        showBox(true, QStringLiteral("Ошибка запуска Хабрикса (%1)").arg(error));
        return 1;
    }
    TMorvaneHubrixMainForm form(service);
    endWithConsole(app, service, form);
    form.startView();
    const HubrixSettings settings = service.settings();

    // A desktop without a system tray has nowhere to put the icon: the console shows
    // instead, and closing it ends the program.
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<QtTrayPresenter> presenter;
    std::unique_ptr<TrayDisplay> display;
    if (!hasTray) {
        announceNoTray(service, QStringLiteral("No system tray is available: Hubrix shows its console window instead"));
        form.setMayClose(true);
        form.show();
    } else {
        tray = std::make_unique<QSystemTrayIcon>();
        presenter = std::make_unique<QtTrayPresenter>(*tray);
        display = std::make_unique<TrayDisplay>(*presenter, service.language(), settings.serverName);
        tray->setContextMenu(form.trayMenu());
        QObject::connect(&service, &HubrixService::waitingCountChanged, display.get(), &TrayDisplay::setWaitingCount);
        QObject::connect(tray.get(), &QSystemTrayIcon::activated, &form, [&form](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick)
                form.launchClient();
        });
        tray->show();
        display->showStartBalloon(settings.autoStartSVXManager);
        QObject::connect(&form, &TMorvaneHubrixMainForm::settingsApplied, display.get(),
                         [&service, d = display.get()] { d->setTitle(service.settings().serverName); });
    }
    splash.reset();
    if (settings.autoStartSVXManager)
        QTimer::singleShot(1000, &form, [&form] { form.launchClient(); });

    const int rc = app.exec();
    service.stop();
    return rc;
}

} // namespace

int runHubrix(int argc, char** argv)
{
    // Hubrix.ini, the log, the lock and the SQLite files hold passwords and user data: what
    // the program creates is its user's alone, whatever umask it was started with.
    ::umask(077);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const HostCommand cmd = parseHostCommand(args);
    if (cmd == HostCommand::Usage) {
        printLine(stdout, hostUsageText());
        return args.first() == u"/?" ? 0 : 2;
    }
    const QString folder = programFolder("Hubrix.ini");
    const bool debug = QFileInfo::exists(QDir(folder).filePath("DebugProject.DBG"));

    if (cmd == HostCommand::Install || cmd == HostCommand::Uninstall) {
        QCoreApplication app(argc, argv);
        const QString dir = systemdUnitDir(hubrixIni(folder));
        // The results go to the service log (standard output keeps a copy).
        HubrixSettings settings;
        loadSettings(settings, hubrixIni(folder));
        FileLog log(settings, folder);
        const auto report = [&log](FILE* f, const QString& text, const QString& detail = QString()) {
            log.write(1, text);
            printLine(f, detail.isEmpty() ? text : text + QStringLiteral(": ") + detail);
        };
        QString error;
        if (cmd == HostCommand::Install) {
            const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
            const QString home = qEnvironmentVariable("QAV_HOME");
            if (!installSystemdUnit(dir, exe, home.isEmpty() ? QString() : folder, &error)) {
                report(stderr, QStringLiteral("Error! Service installation failed: %1").arg(error));
                return 1;
            }
            report(stdout, QStringLiteral("Service installed"), QDir(dir).filePath(systemdUnitFileName()));
            return 0;
        }
        if (!uninstallSystemdUnit(dir, &error)) {
            report(stderr, QStringLiteral("Error! Service removal failed: %1").arg(error));
            return 1;
        }
        report(stdout, QStringLiteral("Service uninstalled"));
        return 0;
    }
    if (cmd == HostCommand::Service)
        return runService(argc, argv, folder, debug);
    return runTray(argc, argv, folder, debug);
}

} // namespace qav
