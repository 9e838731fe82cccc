/*
 * Shows plain messages and script errors, each through its own replaceable presenter, with a
 * window or a log line as the default. ShowErrorBox passes an error to the single TEMessageBox,
 * whose ShowError resets and fills the window before the presenter gets it. The default presenters
 * ask canShowWindows first, so a program without a usable screen is not blocked by a modal window.
 */
#include "core/errorbox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QMessageBox>
#include <QThread>

namespace qav {

namespace {

// True only on the thread of a QApplication with a real platform. The cast gives null when there
// is no application or only a QCoreApplication, and the later tests are then skipped.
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

// Built on first use and shared by ShowMessage and setMessagePresenter; an empty function stands
// for the default.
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
    // A moved-from std::function has an unspecified content, so the new presenter must be assigned
    // right after, even when it is empty.
    MessagePresenter old = std::move(messagePresenter());
    messagePresenter() = std::move(presenter);
    return old;
}

namespace {

TEMessageBox::Presenter& boxPresenter()
{
    static TEMessageBox::Presenter presenter;
    return presenter;
}

void defaultPresent(TEMessageBox& box)
{
    if (canShowWindows()) {
        box.exec();
        return;
    }
    qWarning("%s: %s\n%s", qUtf8Printable(box.windowTitle()), qUtf8Printable(box.MessageWindow->toPlainText()),
             qUtf8Printable(box.CallStackWindow->toPlainText()));
}

QPlainTextEdit* memo(QWidget* parent)
{
    auto* m = new QPlainTextEdit(parent);
    m->setReadOnly(true);
    return m;
}

} // namespace

// The window flags ask for a title bar without a close button, leaving the dialog's own button and
// Escape to close it. FormCreate has to come last, because it uses the panel and both text fields
// made here.
TEMessageBox::TEMessageBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("EMessageBox"));
    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 470, 137);
    Image1 = new QLabel(Panel1);
    Image1->setGeometry(16, 40, 32, 32);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    MessageWindow = memo(Panel1);
    MessageWindow->setGeometry(64, 8, 401, 81);
    MessageWindow->setBackgroundRole(QPalette::Button);
    BitBtn1 = new QPushButton(QStringLiteral("Дополнительно"), Panel1);
    BitBtn1->setGeometry(64, 93, 129, 25);
    BitBtn2 = new QPushButton(QStringLiteral("Закрыть"), Panel1);
    BitBtn2->setGeometry(384, 93, 82, 25);
    BitBtn2->setDefault(true);
    CallStackWindow = memo(this);
    connect(BitBtn1, &QPushButton::clicked, this, &TEMessageBox::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TEMessageBox::BitBtn2Click);
    FormCreate();
}

void TEMessageBox::FormCreate()
{
    setWindowTitle(QStringLiteral("Ошибка интерпретатора"));
    MessageWindow->clear();
    CallStackWindow->clear();
    SetExpanded(false);
}

void TEMessageBox::SetExpanded(bool value)
{
    m_expanded = value;
    const int h = value ? ExpandedHeight : CollapsedHeight;
    // The size is fixed, so the user cannot resize the window and only this method changes its
    // height.
    setFixedSize(470, h);
    // The call stack takes what Panel1's 137 pixels leave: 263 of 400 when expanded. Collapsed, 17
    // of 154 remain, and the field is hidden.
    CallStackWindow->setGeometry(0, Panel1->height(), 470, qMax(0, h - Panel1->height()));
    CallStackWindow->setVisible(value);
}

void TEMessageBox::BitBtn1Click()
{
    SetExpanded(!m_expanded);
}

void TEMessageBox::BitBtn2Click()
{
    reject(); // "Закрыть" is the cancel button: Escape does the same
}

void TEMessageBox::ShowError(const QString& message, const QString& title, const QString& callStack)
{
    // The box is reused, so it may still be expanded from the previous error.
    SetExpanded(false);
    MessageWindow->setPlainText(message);
    CallStackWindow->setPlainText(callStack.isEmpty() ? QStringLiteral("Нет информации") : callStack);
    setWindowTitle(title);
    const Presenter& p = boxPresenter();
    // A presenter gets the window already filled, with the call stack collapsed, and may press its
    // buttons.
    if (p)
        p(*this);
    else
        defaultPresent(*this);
}

TEMessageBox* TEMessageBox::Instance()
{
    // QPointer turns null by itself when the box is deleted, so a later call makes a new box
    // instead of returning a dangling pointer.
    static QPointer<TEMessageBox> box;
    if (!box) {
        box = new TEMessageBox();
        // The box has no parent to delete it, so the application's quit signal schedules its
        // deletion.
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, box.data(),
                             &QObject::deleteLater);
    }
    return box.data();
}

TEMessageBox::Presenter TEMessageBox::SetPresenter(Presenter presenter)
{
    // Works as setMessagePresenter does, for the error box: the caller receives the old presenter
    // and can restore it.
    Presenter old = std::move(boxPresenter());
    boxPresenter() = std::move(presenter);
    return old;
}

void ShowErrorBox(const QString& message, const QString& title, const QString& callStack)
{
    TEMessageBox::Instance()->ShowError(message, title, callStack);
}

} // namespace qav
