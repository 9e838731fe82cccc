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

} // namespace qav
