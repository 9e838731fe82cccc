// The client: opens the session of the launcher's command line and, until the main window
// takes over, closes it again.
#include "clientsession.h"

#include "components/datasets.h"
#include "core/datamodule.h"
#include "script/builtin.h"
#include "script/builtins/dialogs.h"
#include "script/scriptruntime.h"
#include "shell/mainform.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The database password, the connection string and the service password leave the
    // process's argument memory once read.
    for (int i : {3, 4, 9})
        if (i < argc)
            memset(argv[i], 0, strlen(argv[i]));

    // Qt sees only the program name: no argument can be taken for one of its options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("qav"));

    if (args.size() <= 10) {
        showError(QStringLiteral("Wrong arguments"), QStringLiteral("qav"));
        return 1;
    }

    qav::TDM dm;
    qav::InstallClientSession(dm);
    try {
        dm.DMCreate(args, QApplication::applicationFilePath());
        dm.OpenSession();
    } catch (const std::exception& e) {
        QString message = QString::fromUtf8(e.what());
        showError(QStringLiteral("Не удаётся соединиться с базой данных.\r\rСистемное сообщение:\r") + message,
                  dm.ApplicationTitle.isEmpty() ? QStringLiteral("qav") : dm.ApplicationTitle);
        dm.DataModuleDestroy();
        return 1;
    }
    qav::RegisterStandardBuiltins();
    qav::RegisterDatasetComponentTypes();
    // Window captions stand as the system writes them: no display name appended.
    qav::SetMessageBoxTitle(dm.ApplicationTitle);
    QGuiApplication::setApplicationDisplayName(QString());
    int rc = 0;
    {
        qav::TMainForm mainForm(*dm.Runtime, dm.ConfigName, dm.UserName, qav::ProgramVersion());
        QSocketNotifier terminate(g_termPipe[0], QSocketNotifier::Read);
        QObject::connect(&terminate, &QSocketNotifier::activated, &mainForm, [&] {
            char c;
            (void)!::read(g_termPipe[0], &c, 1);
            if (!mainForm.close())
                return; // a tab refused: the user decides
            app.quit();
        });
        mainForm.show();
        try {
            mainForm.RunMainModule();
        } catch (...) {
            qav::ApplicationException(std::current_exception());
        }
        rc = app.exec();
    }
    // The tabs' close queries ran when the window closed; the data module goes last.
    dm.DataModuleDestroy();
    return rc;
}
