/*
 * Builds a fixed-size, non-modal dialog from the texts of a language table and lets callers read
 * two of its labels back. The constructor gives every child widget this dialog as its parent, so
 * Qt deletes them with it, and the getters read the labels it stored.
 */
#include "service/aboutform.h"

#include "core/datamodule.h"
#include "service/trayconsole.h"

#include <QLabel>
#include <QPushButton>

namespace qav {

TAboutForm::TAboutForm(const LanguageTable& lang, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(lang.aboutTitle);
    setFixedSize(533, 305);
    setModal(false);
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setPixmap(trayIcon(TrayIconKind::Idle).pixmap(96, 96));
    image->setGeometry(24, 24, 96, 96);
    m_version = new QLabel(lang.versionPrefix + ProgramVersion() + QStringLiteral(" (ADO version)"), this);
    m_version->setObjectName(QStringLiteral("lVersion"));
    m_version->setGeometry(140, 40, 370, 24);
    // The language table holds no description line: the label stays empty.
    m_descr = new QLabel(this);
    m_descr->setObjectName(QStringLiteral("lDescr"));
    m_descr->setGeometry(140, 80, 370, 150);
    m_descr->setWordWrap(true);
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("bOk"));
    ok->setDefault(true);
    // Placed from the bottom right corner of the 533 by 305 dialog: the button starts at 433, 261
    // and leaves 20 pixels free on the right and 16 below.
    ok->setGeometry(533 - 100, 305 - 44, 80, 28);
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
}

QString TAboutForm::versionText() const { return m_version->text(); }
QString TAboutForm::descriptionText() const { return m_descr->text(); }

} // namespace qav
