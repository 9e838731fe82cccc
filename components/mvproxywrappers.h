#pragma once
// The script wrappers of the automation hosts: a script drives an outside object by method
// name (DOMETHOD with the name and a parameter text) and receives its events in the handler
// named by OnEvent (arguments EventName and Params).
#include "core/mvproxy.h"
#include "script/wrappers.h"

namespace qav {

// What both wrappers publish and do over their host: the accessors of ObjectName, Active and
// Designing, the OnEvent handler's name, DOMETHOD and the event routine.
class TMVProxyMembers {
public:
    QString OnEvent;
    QString GetObjectName() const;
    void SetObjectName(const QString& v);
    bool GetActive() const;
    void SetActive(bool v);
    bool GetDesigning() const;
    void SetDesigning(bool v);

protected:
    template <class P>
    TMVProxyMembers(TQAVComponent& wrapper, P* host) : TMVProxyMembers(wrapper, host, host) {}
    ~TMVProxyMembers();
    // The host; nullptr once its owner freed it.
    TMVProxyBase* Host() const { return FHostObject ? FHost : nullptr; }
    // The host, or the wrapper's clear error when it is gone.
    TMVProxyBase& LiveHost() const;
    // DOMETHOD: fewer than two arguments answer the value "Wrong arguments count".
    TQAVObject* DoMethodMember(TObjectList* args);

private:
    TMVProxyMembers(TQAVComponent& wrapper, QObject* hostObject, TMVProxyBase* host);
    QString RunEvent(const QString& eventName, const QString& params);
    TQAVComponent& FWrapper;
    QPointer<QObject> FHostObject;
    TMVProxyBase* FHost;
};

class TQAVMVProxyComponent : public TQAVComponent, public TMVProxyMembers {
    Q_OBJECT
    Q_PROPERTY(QString ObjectName READ GetObjectName WRITE SetObjectName)
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(bool Designing READ GetDesigning WRITE SetDesigning)
    Q_PROPERTY(QString OnEvent MEMBER OnEvent)
public:
    explicit TQAVMVProxyComponent(TMVProxyComponent* proxy);
    TMVProxyComponent* Proxy() const { return qobject_cast<TMVProxyComponent*>(Component()); }
    void Loaded() override;
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
};

class TQAVMVProxyControl : public TQAVControl, public TMVProxyMembers {
    Q_OBJECT
    Q_PROPERTY(QString ObjectName READ GetObjectName WRITE SetObjectName)
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(bool Designing READ GetDesigning WRITE SetDesigning)
    Q_PROPERTY(QString OnEvent MEMBER OnEvent)
public:
    explicit TQAVMVProxyControl(TMVProxyControl* proxy);
    TMVProxyControl* Proxy() const { return qobject_cast<TMVProxyControl*>(Component()); }
    void Loaded() override;
    // The control's own visibility, then whether the object shows itself in it.
    void SetVisible(bool value) override;
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
};

// Factory types 117 (the component) and 34 (the control).
void RegisterProxyComponents();

} // namespace qav
