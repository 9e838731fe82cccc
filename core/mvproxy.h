#pragma once
// Hosts for outside automation objects of one small protocol: the object is made from its
// programmatic identifier, takes every call as a method name and a parameter text through
// DoMethod, reports events through the sink the host writes to its OnEvent, and, when it is
// visual, shows itself in a window the host gives it (Show with the window's handle, Hide).
// TMVProxyComponent hosts non-visual objects, TMVProxyControl visual ones inside a widget.
#include "core/automation.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>

namespace qav {

// The system's parameter text: Name=Value items joined by character 127.
QString MVProxyParams(const QStringList& names, const QVariantList& values);

// Hands the exception being handled to the application's handler when one is installed;
// otherwise does nothing.
void MVProxyHandOver(std::exception_ptr e);

// (EventName, Params) -> the answer text for the object.
using TMVProxyEvent = std::function<QString(const QString& eventName, const QString& params)>;

// What both hosts share: the object, its kept flags and the activation order. The sink is
// not counted: it lives as long as its host, which takes it back before the object goes.
class TMVProxyBase : public IAutomationEventSink {
public:
    TMVProxyBase() = default;
    TMVProxyBase(const TMVProxyBase&) = delete;
    TMVProxyBase& operator=(const TMVProxyBase&) = delete;

    bool Active() const { return FObject != nullptr; }
    // True makes the object of ObjectName (AutomationError when it cannot), False releases it.
    void SetActive(bool value);
    bool Designing();
    void SetDesigning(bool value);
    const QString& ObjectName() const { return FObjectName; }
    // Ignored while active.
    void SetObjectName(const QString& value);
    const QStringList& State() const { return FState; }
    void SetState(const QStringList& lines) { FState = lines; }
    TMVProxyEvent OnEvent;

    // The object's answer to a method; result is left as it was while inactive.
    void DoMethod(const QString& name, const QString& params, QString& result);

    // While loading, Active (and the control's Visible) are only remembered; Loaded applies
    // them after every other property is known, handing errors to the application's handler.
    void BeginLoading() { FLoading = true; }
    bool IsLoading() const { return FLoading; }
    virtual void Loaded();

    // The object behind the protocol (tests and diagnostics).
    QObject* Object() const { return FObject.get(); }

    qint32 AutomationEvent(const QString& eventName, const QString& params, QString& result) override;

protected:
    // Releases the object (called by the hosts' destructors).
    void Release() noexcept;
    // The visual host's steps of activation (after the sink is handed over, and at the end)
    // and of deactivation (before the sink is taken back).
    virtual void AfterSinkSet() {}
    virtual void AfterActivate() {}
    virtual void BeforeDeactivate() {}
    // The visual host takes some events itself; true when it did.
    virtual bool TakeEvent(const QString& eventName, const QString& params) { return false; }
    void Deactivate();
    // Runs a step of Loaded, handing its error to the application's handler.
    static void HandingOver(const std::function<void()>& step);

    std::unique_ptr<QObject> FObject;
    bool FDesigning = false;
    bool FLoading = false;
    bool FRememberedActive = false;
    QString FObjectName;
    QStringList FState;
};

class TMVProxyComponent : public QObject, public TMVProxyBase {
    Q_OBJECT
public:
    explicit TMVProxyComponent(QObject* owner = nullptr);
    ~TMVProxyComponent() override;
};

// The visual host: the object shows itself in this widget's native window.
class TMVProxyControl : public QWidget, public TMVProxyBase {
    Q_OBJECT
public:
    explicit TMVProxyControl(QWidget* parent = nullptr);
    ~TMVProxyControl() override;

    // Whether the object shows itself here (read from the object while active).
    bool ObjectVisible();
    void SetObjectVisible(bool value);
    void Loaded() override;

protected:
    void AfterSinkSet() override;
    void AfterActivate() override;
    void BeforeDeactivate() override;
    bool TakeEvent(const QString& eventName, const QString& params) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ShowHide(bool visible);
    void SendBounds();
    bool FVisible = false;
    bool FRememberedVisible = false;
};

} // namespace qav
