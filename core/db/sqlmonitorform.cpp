/*
 * Builds the SQL monitor window, fills it with a dataset's statement and hands it to the
 * presenter. ShowSQLMonitorWindow drives one showing from start to end: caption and text first,
 * then the stored geometry, then the presenter, and last the geometry written back. The presenter
 * is one process-wide function, and an empty one means defaultPresent.
 */
#include "core/db/sqlmonitorform.h"

#include "core/db/directdb.h"
#include "core/inifile.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace qav {

namespace {

// A static inside the function is built on first use, so the order in which static objects start
// up does not matter.
SQLMonitorPresenter& presenter()
{
    static SQLMonitorPresenter p;
    return p;
}

void defaultPresent(TDebugForm& form)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A modal window needs a QApplication, its own thread and a screen where somebody can close
    // it. The order of the tests matters: app is null in a program without widgets and must be
    // checked before its thread is asked for.
    if (app && QThread::currentThread() == app->thread() && QGuiApplication::platformName() != QLatin1String("offscreen"))
        form.exec();
    else
        qInfo("%s\n%s", qUtf8Printable(form.windowTitle()), qUtf8Printable(form.Memo->toPlainText()));
}

QFont boldFont(QFont f)
{
    f.setBold(true);
    return f;
}

const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");

} // namespace

TDebugForm::TDebugForm(QWidget* parent) : QDialog(parent)
{
    resize(640, 420);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    TopPanel = new QWidget(this);
    TopPanel->setFixedHeight(24);
    CloseButton = new QPushButton(QStringLiteral("Close"), TopPanel);
    CloseButton->setFont(boldFont(CloseButton->font()));
    CloseButton->setGeometry(0, 1, 150, 22);
    // Enter is handled by keyPressEvent, so the button must not become the dialog's automatic
    // default.
    CloseButton->setAutoDefault(false);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    InfoLabel = new QLabel(QStringLiteral("Before execution"), TopPanel);
    InfoLabel->setFont(boldFont(InfoLabel->font()));
    InfoLabel->setStyleSheet(QStringLiteral("color: navy;"));
    InfoLabel->move(175, 5);
    InfoLabel->adjustSize();
    outer->addWidget(TopPanel);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* left = new QFrame(this);
    left->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    left->setFixedWidth(15);
    LeftPanel = left;
    body->addWidget(LeftPanel);

    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    Memo->setFont(mono);
    QPalette pal = Memo->palette();
    // The text background takes the button colour, which shows that the memo cannot be edited.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    Memo->setPalette(pal);
    body->addWidget(Memo);
    outer->addLayout(body);
    Memo->setFocus();
}

void TDebugForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // QDialog itself would reject on Escape; here each of these keys accepts, giving the same
        // result as the Close button.
        accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

SQLMonitorPresenter SetSQLMonitorPresenter(SQLMonitorPresenter p)
{
    // The old presenter is copied out before it is overwritten, so a caller can put it back later.
    SQLMonitorPresenter previous = presenter();
    presenter() = std::move(p);
    return previous;
}

void ShowSQLMonitorWindow(TDataSet* dataSet, bool isExecute)
{
    TDebugForm form;
    form.setWindowTitle(SQLMonitorCaption(dataSet, isExecute));
    form.Memo->setPlainText(SQLMonitorText(dataSet));
    form.Memo->moveCursor(QTextCursor::Start);

    // Local copies keep the write at the end on the same section and file as the read, even if the
    // settings change while the window is open.
    const QString section = SQLMonitorSection;
    const QString file = SQLMonitorSettingsFile;
    if (!file.isEmpty()) {
        const IniFile ini(file);
        // -1 stands for a missing entry, and each value falls back alone: a stored Width of 800
        // without a Height gives 800 by 420, the constructor's height. A stored position of
        // exactly -1 also counts as missing.
        const int l = ini.readInteger(section, kLeft, -1);
        const int t = ini.readInteger(section, kTop, -1);
        const int w = ini.readInteger(section, kWidth, -1);
        const int h = ini.readInteger(section, kHeight, -1);
        form.move(l != -1 ? l : form.x(), t != -1 ? t : form.y());
        form.resize(w != -1 ? w : form.width(), h != -1 ? h : form.height());
    }

    // The form is a local and its geometry is read right after this call, so a presenter must
    // finish with the window before it returns and must not keep the reference.
    if (presenter())
        presenter()(form);
    else
        defaultPresent(form);

    // The place is saved however the window was closed, since the dialog's result is not looked
    // at.
    if (!section.isEmpty() && !file.isEmpty()) {
        IniFile ini(file);
        ini.writeInteger(section, kLeft, form.x());
        ini.writeInteger(section, kTop, form.y());
        ini.writeInteger(section, kWidth, form.width());
        ini.writeInteger(section, kHeight, form.height());
    }
}

} // namespace qav
