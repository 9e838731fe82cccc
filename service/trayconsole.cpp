/*
 * Turns the number of waiting messages into what the tray shows. setWaitingCount sets the hint,
 * decides on a balloon and starts or stops the blink timer, whose ticks swap the two busy pictures
 * until the count is back at 0. All output goes through a TrayPresenter held by reference, which
 * must outlive the display.
 */
#include "service/trayconsole.h"

#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace qav {

QIcon trayIcon(TrayIconKind kind)
{
    const QColor fill = kind == TrayIconKind::Idle    ? QColor(0x2e, 0x9d, 0x4a)
                        : kind == TrayIconKind::Busy1 ? QColor(0xf0, 0xa0, 0x20)
                                                      : QColor(0xd0, 0x30, 0x30);
    QPixmap pm(32, 32);
    // A new pixmap has undefined content, so without this the corners round the disc could show
    // garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(fill);
    p.drawEllipse(3, 3, 26, 26);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(QRect(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("H"));
    return QIcon(pm);
}

void QtTrayPresenter::setIcon(TrayIconKind kind) { m_icon.setIcon(trayIcon(kind)); }

void QtTrayPresenter::setHint(const QString& hint) { m_icon.setToolTip(hint); }

void QtTrayPresenter::showBalloon(const QString& title, const QString& text, int milliseconds)
{
    m_icon.showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
}

QString balloonText(const QString& text)
{
    QString t = text;
    // The pair is replaced first; the other way round, "\r\n" would become two line breaks.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    return t;
}

QString startBalloonText(const LanguageTable& lang, bool autoStartClient)
{
    return balloonText(autoStartClient ? lang.upText : lang.upLaunchHint);
}

TrayDisplay::TrayDisplay(TrayPresenter& presenter, LanguageTable lang, QString title, QObject* parent)
    : QObject(parent), m_presenter(presenter), m_lang(std::move(lang)), m_title(std::move(title))
{
    m_blink = new QTimer(this);
    m_blink->setInterval(BlinkMs);
    connect(m_blink, &QTimer::timeout, this, &TrayDisplay::blink);
    m_presenter.setIcon(TrayIconKind::Idle);
    m_presenter.setHint(m_lang.runningText);
}

bool TrayDisplay::blinking() const { return m_blink->isActive(); }

// Starts and stops a QTimer, so it must run in the thread this object lives in.
void TrayDisplay::setWaitingCount(int count)
{
    const int before = m_count;
    m_count = count < 0 ? 0 : count;
    if (m_count == 0) {
        m_blink->stop();
        m_presenter.setIcon(TrayIconKind::Idle);
        m_presenter.setHint(m_lang.runningText);
        return;
    }
    const QString hint = m_lang.waitingMessages(m_count);
    m_presenter.setHint(hint);
    // Going from 0 to 3 shows a balloon; from 3 to 2, or 3 again, changes at most the hint.
    if (m_count > before)
        m_presenter.showBalloon(m_title, balloonText(hint), BalloonMs);
    // A running timer is left alone, since restarting it at each new count would hold up the
    // blinking.
    if (!m_blink->isActive()) {
        m_second = false;
        m_presenter.setIcon(TrayIconKind::Busy1);
        m_blink->start();
    }
}

void TrayDisplay::showStartBalloon(bool autoStartClient)
{
    m_presenter.showBalloon(m_title, startBalloonText(m_lang, autoStartClient), BalloonMs);
}

void TrayDisplay::blink()
{
    m_second = !m_second;
    m_presenter.setIcon(m_second ? TrayIconKind::Busy2 : TrayIconKind::Busy1);
}

} // namespace qav
