#include "core/errorbox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

namespace qav {

namespace {

bool canShowWindows()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread()
        && QGuiApplication::platformName() != QLatin1String("offscreen");
}

void defaultMessage(const QString& text)
{
    if (canShowWindows())
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
    else
        qInfo("%s", qUtf8Printable(text));
}

MessagePresenter& messagePresenter()
{
    static MessagePresenter presenter;
    return presenter;
}

} // namespace

void ShowMessage(const QString& text)
{
    const MessagePresenter& p = messagePresenter();
    if (p)
        p(text);
    else
        defaultMessage(text);
}

MessagePresenter setMessagePresenter(MessagePresenter presenter)
{
    MessagePresenter old = std::move(messagePresenter());
    messagePresenter() = std::move(presenter);
    return old;
}

} // namespace qav
