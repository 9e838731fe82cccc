// The client: opens the session of the launcher's command line and, until the main window
// takes over, closes it again.
#include "clientsession.h"

#include "core/cmdline.h"
#include "core/datamodule.h"

#include <QApplication>
#include <QMessageBox>


namespace {

void showError(const QString& text, const QString& title)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    QMessageBox::critical(nullptr, title, text);
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = qav::ReadArguments(argc, argv);
    // The database password, the connection string and the service password leave the
    // process's argument memory once read.
    qav::WipeArguments(argc, argv, {3, 4, 9});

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
    dm.DataModuleDestroy();
    return 0;
}
