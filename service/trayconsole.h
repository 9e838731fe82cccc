#pragma once
// The tray side of the console: the icon (idle, and two busy pictures that blink while
// messages wait), its hint and the balloons, behind a presenter that tests can record.
#include "service/language.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>

class QSystemTrayIcon;
class QTimer;

namespace qav {

enum class TrayIconKind { Idle, Busy1, Busy2 };

// Our own pictures: a green disc at rest, amber and red while messages wait.
QIcon trayIcon(TrayIconKind kind);

class TrayPresenter {
public:
    virtual ~TrayPresenter() = default;
    virtual void setIcon(TrayIconKind kind) = 0;
    virtual void setHint(const QString& hint) = 0;
    virtual void showBalloon(const QString& title, const QString& text, int milliseconds) = 0;
};

// The real tray icon.
class QtTrayPresenter : public TrayPresenter {
public:
    explicit QtTrayPresenter(QSystemTrayIcon& icon) : m_icon(icon) {}
    void setIcon(TrayIconKind kind) override;
    void setHint(const QString& hint) override;
    void showBalloon(const QString& title, const QString& text, int milliseconds) override;
private:
    QSystemTrayIcon& m_icon;
};

// The language table's text with "\r" as its line breaks turned into real ones.
QString balloonText(const QString& text);
// The start balloon's text: the running text with an automatic client start, else the
// text that offers the client.
QString startBalloonText(const LanguageTable& lang, bool autoStartClient);

// The display the message thread drives: at 0 waiting the idle icon and the running text;
// otherwise the waiting hint, blinking busy icons, and a balloon only when the count grew.
class TrayDisplay : public QObject {
    Q_OBJECT
public:
    static constexpr int BlinkMs = 500;
    static constexpr int BalloonMs = 10000;

    TrayDisplay(TrayPresenter& presenter, LanguageTable lang, QString title, QObject* parent = nullptr);
    void setWaitingCount(int count);
    void showStartBalloon(bool autoStartClient);
    // The balloons' title, [Main] ServerName, follows the running settings.
    void setTitle(const QString& title) { m_title = title; }
    int waitingCount() const { return m_count; }
    bool blinking() const;

private:
    void blink();

    TrayPresenter& m_presenter;
    LanguageTable m_lang;
    QString m_title;
    QTimer* m_blink = nullptr;
    int m_count = 0;
    bool m_second = false;
};

} // namespace qav
