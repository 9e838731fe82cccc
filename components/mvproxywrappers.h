#pragma once
// The script wrappers of the automation hosts: a script drives an outside object by method
// name (DOMETHOD with the name and a parameter text) and receives its events in the handler
// named by OnEvent (arguments EventName and Params).
#include "core/mvproxy.h"
#include "script/wrappers.h"

namespace qav {

class TQAVMVProxyComponent : public TQAVComponent {
    Q_OBJECT
    Q_PROPERTY(QString ObjectName READ GetObjectName WRITE SetObjectName)
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(bool Designing READ GetDesigning WRITE SetDesigning)
    Q_PROPERTY(QString OnEvent MEMBER OnEvent)
public:
    explicit TQAVMVProxyComponent(TMVProxyComponent* proxy);
    ~TQAVMVProxyComponent() override;
    TMVProxyComponent* Proxy() const;
    void Loaded() override;
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    QString OnEvent;

private:
    QString GetObjectName() const;
    void SetObjectName(const QString& v);
    bool GetActive() const;
    void SetActive(bool v);
    bool GetDesigning() const;
    void SetDesigning(bool v);
};

class TQAVMVProxyControl : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(QString ObjectName READ GetObjectName WRITE SetObjectName)
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(bool Designing READ GetDesigning WRITE SetDesigning)
    Q_PROPERTY(QString OnEvent MEMBER OnEvent)
public:
    explicit TQAVMVProxyControl(TMVProxyControl* proxy);
    ~TQAVMVProxyControl() override;
    TMVProxyControl* Proxy() const;
    void Loaded() override;
    // The control's own visibility, then whether the object shows itself in it.
    void SetVisible(bool value) override;
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    QString OnEvent;

private:
    QString GetObjectName() const;
    void SetObjectName(const QString& v);
    bool GetActive() const;
    void SetActive(bool v);
    bool GetDesigning() const;
    void SetDesigning(bool v);
};

// Factory types 117 (the component) and 34 (the control).
void RegisterProxyComponents();

} // namespace qav
