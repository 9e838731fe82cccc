#pragma once
// The messages the client's windows post to the main window (the system's WM_USER+256 ...
// +270 range). The form travels as a QPointer, so a message that arrives after the form was
// freed finds nothing instead of a dangling pointer.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace qav {

// WM_USER + 256: close a module form. WParam low word 1: run its close query first; high
// word 1: refresh the navigation tree when no tab remains.
inline constexpr QEvent::Type kCloseModuleEvent = QEvent::Type(QEvent::User + 256);
// The telephony binding's call events (sent, except the state change, which is posted with
// wParam 1 while the phone is busy).
inline constexpr QEvent::Type kPhoneHangUpEvent = QEvent::Type(QEvent::User + 257);
inline constexpr QEvent::Type kPhoneCallPresentedEvent = QEvent::Type(QEvent::User + 258);
inline constexpr QEvent::Type kPhoneCallAcceptedEvent = QEvent::Type(QEvent::User + 259);
inline constexpr QEvent::Type kPhoneConnectEvent = QEvent::Type(QEvent::User + 260);
inline constexpr QEvent::Type kPhoneDisconnectEvent = QEvent::Type(QEvent::User + 261);
inline constexpr QEvent::Type kPhoneDialEvent = QEvent::Type(QEvent::User + 262);
inline constexpr QEvent::Type kPhoneHoldEvent = QEvent::Type(QEvent::User + 263);
inline constexpr QEvent::Type kPhoneTransmitEvent = QEvent::Type(QEvent::User + 264);
inline constexpr QEvent::Type kPhoneBlindTransmitEvent = QEvent::Type(QEvent::User + 265);
inline constexpr QEvent::Type kPhoneGetBackEvent = QEvent::Type(QEvent::User + 266);
inline constexpr QEvent::Type kPhoneStateChangeEvent = QEvent::Type(QEvent::User + 267);
inline constexpr QEvent::Type kPhoneErrorEvent = QEvent::Type(QEvent::User + 268);
// The service link is connected (posted): the service password check.
inline constexpr QEvent::Type kHubrixConnectedEvent = QEvent::Type(QEvent::User + 269);
// The navigation tree's selection changes (posted; lParam the tree).
inline constexpr QEvent::Type kTreeNodeChangedEvent = QEvent::Type(QEvent::User + 270);

class TMainWindowMessage : public QEvent {
public:
    TMainWindowMessage(QEvent::Type type, quint32 wParam, QObject* lParam)
        : QEvent(type), WParam(wParam), LParam(lParam), HadLParam(lParam != nullptr) {}
    quint32 WParam;
    QPointer<QObject> LParam;
    // An object was given: when LParam is null now, that object is gone (0 means "the active
    // one" only when none was given).
    bool HadLParam;
};

// Posts a message to target (the main window); nothing without one.
inline void PostMainWindowMessage(QObject* target, QEvent::Type type, quint32 wParam, QObject* lParam)
{
    if (target)
        QCoreApplication::postEvent(target, new TMainWindowMessage(type, wParam, lParam));
}

// Sends a message: handled before the call returns. False without a target or when unhandled.
inline bool SendMainWindowMessage(QObject* target, QEvent::Type type, quint32 wParam, QObject* lParam)
{
    if (!target)
        return false;
    TMainWindowMessage m(type, wParam, lParam);
    return QCoreApplication::sendEvent(target, &m);
}

} // namespace qav
