// The launcher: finds a Hubrix, logs the user in and starts the client per workplace.
#include "launcher/mainform.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qavl"));
    QApplication::setApplicationDisplayName(QLatin1String(qav::launcher::TQAVLMainForm::Title));
    qav::launcher::TQAVLMainForm form;
    form.show();
    return app.exec();
}
