#include "shell/phonecallnotify.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>

namespace qav {

namespace {

constexpr int kWidth = 130;
constexpr int kPictureHeight = 210;
constexpr int kMemoHeight = 66;

QPixmap phonePicture()
{
    QPixmap pm(kWidth, kPictureHeight);
    pm.fill(QColor(0x2e, 0x6d, 0xb4));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // a handset: two ear pieces joined by a bar
    p.drawRoundedRect(QRectF(25, 80, 80, 18), 9, 9);
    p.drawEllipse(QRectF(20, 92, 30, 22));
    p.drawEllipse(QRectF(80, 92, 30, 22));
    QFont f = p.font();
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 130, kWidth, 40), Qt::AlignCenter, QStringLiteral("Звонок"));
    return pm;
}

} // namespace

TPhoneCallNotifyForm::TPhoneCallNotifyForm(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("PhoneCallNotifyForm"));
    setWindowTitle(QStringLiteral("Новое событие"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(13);
    setFont(f);
    resize(kWidth, kPictureHeight + kMemoHeight);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, kWidth, kPictureHeight);
    Image1->setPixmap(phonePicture());
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->installEventFilter(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, kPictureHeight, kWidth, kMemoHeight);
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::NoFocus);
}

void TPhoneCallNotifyForm::SetAlpha(int value)
{
    FAlpha = value;
    setWindowOpacity(FAlphaOn ? value / 255.0 : 1.0);
}

void TPhoneCallNotifyForm::Step()
{
    if (OnStep)
        OnStep();
    QCoreApplication::processEvents();
}

void TPhoneCallNotifyForm::ShowCaller(const QString& callerName)
{
    FClosing = false;
    FAlphaOn = false;
    SetAlpha(FAlpha);
    Memo1->setPlainText(callerName);
    if (!isVisible()) {
        FAlpha = 230;
        resize(width(), Image1->height() + 1);
        FLeft = -width();
        move(FLeft, y());
        show();
        while (FLeft < 0) {
            FLeft += 3;
            move(FLeft, y());
            Step();
            if (FClosing)
                return; // hung up during the slide-in: the close has hidden the window
        }
    }
    if (!callerName.isEmpty())
        while (height() < Memo1->y() + Memo1->height()) {
            resize(width(), height() + 3);
            Step();
            if (FClosing)
                return;
        }
    FAlphaOn = true;
    SetAlpha(230);
    QCoreApplication::processEvents();
}

void TPhoneCallNotifyForm::CloseNotify()
{
    FClosing = true;
    if (!isVisible())
        return;
    FAlphaOn = true;
    while (FAlpha >= 50) {
        SetAlpha(FAlpha - 10);
        Step();
    }
    hide();
}

bool TPhoneCallNotifyForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Image1 && e->type() == QEvent::MouseButtonRelease) {
        if (OnAccept)
            OnAccept();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace qav
