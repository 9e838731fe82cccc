/*
 * Builds the warning window around the text from jetWarningText, and shows it or a plain message
 * box modally. The check runs in the constructor, so a caller can ask warning() first and open the
 * form only when there is something to read.
 */
#include "launcher/warnform.h"

#include "launcher/jetcheck.h"
#include "launcher/presenter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

namespace qav::launcher {

TWarnForm::TWarnForm(const VersionReader& reader, const QString& downloadAddress, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("WarnForm"));
    setWindowTitle(QStringLiteral("Внимание!"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    layout->addWidget(RichEdit1);
    Button1 = new QPushButton(QStringLiteral("Завершить"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    resize(520, 220);
    // Uses the size set just above: on a 1920 by 1040 area at the origin, (959, 519) less (259,
    // 109) puts the corner at (700, 410).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_text = jetWarningText(reader, downloadAddress);
    // m_text keeps its carriage returns; only the displayed copy loses them, and m_warning is
    // judged from that copy.
    QString shown = m_text;
    shown.remove(QLatin1Char('\r'));
    RichEdit1->setPlainText(shown);
    m_warning = !RichEdit1->toPlainText().isEmpty();
}

void BoxPresenter::message(QWidget* parent, Icon icon, const QString& title, const QString& text)
{
    const QMessageBox::Icon i = icon == Icon::Error         ? QMessageBox::Critical
                                : icon == Icon::Information ? QMessageBox::Information
                                                            : QMessageBox::NoIcon;
    QMessageBox box(i, title, text, QMessageBox::Ok, parent);
    box.exec();
}

// The parent is ignored because the form takes its own at construction.
void BoxPresenter::warning(QWidget*, TWarnForm& form) { form.exec(); }

} // namespace qav::launcher
