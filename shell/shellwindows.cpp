#include "shell/shellwindows.h"

#include "core/localconsts.h"
#include "core/versiontext.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace qav {

void setAlphaBlend(QWidget* w, int value)
{
    w->setWindowOpacity(double(value) / 255.0);
}

namespace {

void centreOnScreen(QWidget* w)
{
    if (QScreen* s = QGuiApplication::primaryScreen())
        w->move(s->geometry().center() - w->rect().center());
}

// One step of an animation: events are processed, and the caller stops when the window is gone.
bool stepAlpha(QPointer<QWidget>& w, int value)
{
    if (!w)
        return false;
    setAlphaBlend(w, value);
    QCoreApplication::processEvents();
    return bool(w);
}

} // namespace

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    setFixedSize(435, 280);
    setAlphaBlend(this, 230);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("lVersion"));
    m_version->setGeometry(296, 262, 129, 13);
    m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_version->setAttribute(Qt::WA_TranslucentBackground);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(7);
    m_version->setFont(f);
    m_version->setStyleSheet(QStringLiteral("color: #e8eef8"));
    m_version->setText(VersionText());
    centreOnScreen(this);
}

void TSplashForm::paintEvent(QPaintEvent*)
{
    // The splash picture.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x1d, 0x3c, 0x6e));
    g.setColorAt(1, QColor(0x0b, 0x18, 0x30));
    p.fillRect(rect(), g);
    p.setPen(QColor(0x5f, 0x9b, 0xe0));
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPoint(330, 80), 40 + i * 22, 40 + i * 22);
    QFont title(QStringLiteral("Liberation Sans"));
    title.setPixelSize(54);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(28, 90, 380, 70), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QAV"));
    QFont sub(QStringLiteral("Liberation Sans"));
    sub.setPixelSize(15);
    p.setFont(sub);
    p.setPen(QColor(0xc8, 0xd8, 0xf0));
    p.drawText(QRect(30, 160, 380, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("CRM и контакт-центр"));
    p.setPen(QColor(0x5f, 0x9b, 0xe0));
    p.drawLine(30, 250, 405, 250);
}

QList<int> TSplashForm::FadeIn()
{
    QList<int> seen;
    QPointer<QWidget> self(this);
    for (int a = 50; a <= 230;) {
        a += 10;
        if (!stepAlpha(self, a))
            break;
        seen << a;
    }
    return seen;
}

QList<int> TSplashForm::FadeOut()
{
    QList<int> seen;
    QPointer<QWidget> self(this);
    for (int a = 230; a >= 50;) {
        a -= 10;
        if (!stepAlpha(self, a))
            break;
        seen << a;
    }
    return seen;
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(lc::AboutCaption);
    setFixedSize(354, 318);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(8);
    setFont(f);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("lVersion"));
    m_version->setGeometry(16, 16, 337, 25);
    m_version->setWordWrap(true);
    m_version->setText(QStringLiteral("QAV, версия") + QLatin1Char(' ') + VersionText());
    auto* copyright = new QLabel(this);
    copyright->setObjectName(QStringLiteral("lCopyright"));
    copyright->setGeometry(16, 40, 329, 41);
    copyright->setWordWrap(true);
    copyright->setText(QStringLiteral("Клиент CRM и контакт-центра: рабочие места, навигация и модули из базы данных."));
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setGeometry(8, 200, 337, 57);
    memo->setReadOnly(true);
    memo->setFocusPolicy(Qt::NoFocus);
    memo->setPlainText(QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(8, 264, 337, 2);
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setGeometry(139, 280, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    centreOnScreen(this);
}

TWaitForm::TWaitForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("WaitForm"));
    setFixedSize(60, 60);
    if (parent)
        move(parent->geometry().center() - rect().center());
}

} // namespace qav
