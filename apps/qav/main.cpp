// The client: the splash while the session of the launcher's command line opens, then the
// main window until it is closed.
#include "clientlinks.h"
#include "clientsession.h"

#include "components/datasets.h"
#include "components/mvproxywrappers.h"
#include "components/report.h"
#include "components/stdwrappers.h"
#include "core/cmdline.h"
#include "core/datamodule.h"
#include "script/builtin.h"
#include "script/builtins/dialogs.h"
#include "script/scriptruntime.h"
#include "core/localconsts.h"
#include "core/plexaroini.h"
#include "shell/mainform.h"
#include "shell/shellwindows.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void showError(const QString& text, const QString& title)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    QMessageBox::critical(nullptr, title, text);
}

// SIGTERM (the desktop session ending, a service manager) closes the main window as a user
// would, so the data module still uploads the settings files on the way out.
int g_termPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char c = 1;
    (void)!::write(g_termPipe[1], &c, 1);
}

void installTerminateHandler()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    installTerminateHandler();
    const QStringList args = qav::ReadArguments(argc, argv);
    // The database password, the connection string and the service password leave the
    // process's argument memory once read.
    qav::WipeArguments(argc, argv, {3, 4, 9});

    // Qt sees only the program name: no argument can be taken for one of its options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("qav"));

    // The splash shows while the session opens, unless more than 11 arguments came.
    const int paramCount = int(args.size()) - 1;
    QPointer<qav::TSplashForm> splash = new qav::TSplashForm;
    if (paramCount <= 11) {
        splash->show();
        splash->FadeIn();
    }
    if (paramCount < 10) {
        delete splash.data();
        showError(QStringLiteral("Wrong arguments"), QStringLiteral("qav"));
        return 1;
    }

    qav::TDM dm;
    dm.SetApplicationTitle(QStringLiteral("Veltascope"));
    qav::InstallClientSession(dm);
    try {
        dm.DMCreate(args, QApplication::applicationFilePath());
        dm.OpenSession();
    } catch (const std::exception& e) {
        delete splash.data();
        QString message = QString::fromUtf8(e.what());
        showError(qav::lc::CantConnectDatabase + message,
                  dm.ApplicationTitle.isEmpty() ? QStringLiteral("Veltascope") : dm.ApplicationTitle);
        dm.DataModuleDestroy();
        return 1;
    }
    qav::RegisterStandardBuiltins();
    qav::RegisterStandardComponents();
    qav::RegisterDatasetComponentTypes();
    qav::RegisterProxyComponents();
    qav::RegisterReportComponentTypes();
    // Window captions stand as the system writes them: no display name appended.
    qav::SetMessageBoxTitle(dm.ApplicationTitle);
    QGuiApplication::setApplicationDisplayName(QString());
    int rc = 0;
    {
        qav::MainFrameSession session;
        session.settingsIniFile = dm.SettingsIniFile;
        session.configurationIniFile = dm.ConfigName;
        session.userName = dm.UserName;
        session.debugBuild = dm.DebugBuild;
        session.telephonyEnabled = qav::PlexaroIni(qav::TDM::LocalSettingsFile()).telephony().enabled;
        qav::TMainForm mainForm(*dm.Runtime, session);
        mainForm.setSplash(splash);
        qav::ClientLinks links(dm, mainForm);
        qav::TWaitForm wait(&mainForm);
        QSocketNotifier terminate(g_termPipe[0], QSocketNotifier::Read);
        QObject::connect(&terminate, &QSocketNotifier::activated, &mainForm, [&] {
            char c;
            (void)!::read(g_termPipe[0], &c, 1);
            if (!mainForm.close())
                return; // a tab refused: the user decides
            app.quit();
        });
        mainForm.show();
        // The first idle moment: the main module runs in the tree panel, the splash goes.
        QTimer::singleShot(0, &mainForm, [&] { mainForm.FirstIdle(); });
        rc = app.exec();
        delete splash.data();
    }
    // The tabs' close queries ran when the window closed; the data module goes last.
    dm.DataModuleDestroy();
    return rc;
}
