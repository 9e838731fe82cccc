/*
 * Builds the fixed-size splash window and paints its picture. The constructor places the version
 * label as a child widget, and paintEvent draws the gradient and the two title lines behind it.
 */
#include "service/splash.h"

#include "core/datamodule.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

namespace qav {

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    setFixedSize(Width, Height);
    setWindowOpacity(230.0 / 255.0);
    // The window is the label's parent and deletes it; versionText reads the text back from it.
    m_version = new QLabel(QStringLiteral("Version :") + ProgramVersion() + QStringLiteral(" (ADO version)"), this);
    m_version->setObjectName(QStringLiteral("lVersion"));
    // The transparent background lets the painted gradient show through behind the text.
    m_version->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_version->setGeometry(20, Height - 40, Width - 40, 24);
}

QString SplashWindow::versionText() const { return m_version->text(); }

void SplashWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Both ends have x = 0, so the colour changes only from top to bottom.
    QLinearGradient g(0, 0, 0, Height);
    g.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
    g.setColorAt(1, QColor(0x0b, 0x1f, 0x3a));
    p.fillRect(rect(), g);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(44);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 60, Width, 70), Qt::AlignCenter, QStringLiteral("Morvane Hubrix"));
    f.setPixelSize(16);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 130, Width, 30), Qt::AlignCenter, QStringLiteral("Communication service"));
}

} // namespace qav
