#include "components/mvproxywrappers.h"

#include "script/componentfactory.h"
#include "script/mainwindow.h"
#include "script/templateform.h"

namespace qav {

namespace {

// DOMETHOD: the method name and the parameter text as texts; fewer than two arguments
// answer the value "Wrong arguments count" and call nothing.
TQAVObject* DoMethodMember(TMVProxyBase& proxy, TObjectList* args)
{
    if (!args || args->size() < 2 || !(*args)[0] || !(*args)[1])
        return new TQAVVar(ScriptValue(QStringLiteral("Wrong arguments count")));
    ScriptValue name, params;
    (*args)[0]->GetVarValue(name);
    (*args)[1]->GetVarValue(params);
    QString result;
    proxy.DoMethod(name.toString(), params.toString(), result);
    return new TQAVVar(ScriptValue(result));
}

// The wrappers' event routine: the handler gets EventName and Params (no Sender); its result
// is dropped. A raising handler's error goes to the application's handler, and the object
// hears of the failure through the sink's result code.
QString RunProxyEvent(TQAVComponent& w, const QString& handler, const QString& eventName, const QString& params)
{
    if (handler.isEmpty())
        return QString();
    TQAVList args(true, QString(), nullptr);
    args.Add(new TQAVVar(ScriptValue(eventName), QStringLiteral("EventName")));
    args.Add(new TQAVVar(ScriptValue(params), QStringLiteral("Params")));
    ScriptValue ignored;
    try {
        w.CallScriptProc(handler, &args, ignored);
    } catch (...) {
        HandleSlotException(std::current_exception());
        throw;
    }
    return QString();
}

template <class P>
P* LiveProxy(const TQAVComponent& w)
{
    return static_cast<P*>(w.LiveComponent());
}

} // namespace

// ---- TQAVMVProxyComponent ----

TQAVMVProxyComponent::TQAVMVProxyComponent(TMVProxyComponent* proxy) : TQAVComponent(proxy)
{
    proxy->BeginLoading();
    proxy->OnEvent = [this](const QString& n, const QString& p) { return RunProxyEvent(*this, OnEvent, n, p); };
}

TQAVMVProxyComponent::~TQAVMVProxyComponent()
{
    if (TMVProxyComponent* p = Proxy())
        p->OnEvent = nullptr;
}

TMVProxyComponent* TQAVMVProxyComponent::Proxy() const { return qobject_cast<TMVProxyComponent*>(Component()); }

void TQAVMVProxyComponent::Loaded()
{
    TQAVComponent::Loaded();
    if (TMVProxyComponent* p = Proxy())
        p->Loaded();
}

TQAVObject* TQAVMVProxyComponent::GetMember(const QString& path, TObjectList* args)
{
    if (path == QLatin1String("DOMETHOD"))
        return DoMethodMember(*LiveProxy<TMVProxyComponent>(*this), args);
    return TQAVObject::GetMember(path, args);
}

QString TQAVMVProxyComponent::GetObjectName() const { return Proxy() ? Proxy()->ObjectName() : QString(); }
void TQAVMVProxyComponent::SetObjectName(const QString& v) { LiveProxy<TMVProxyComponent>(*this)->SetObjectName(v); }
bool TQAVMVProxyComponent::GetActive() const { return Proxy() && Proxy()->Active(); }
void TQAVMVProxyComponent::SetActive(bool v) { LiveProxy<TMVProxyComponent>(*this)->SetActive(v); }
bool TQAVMVProxyComponent::GetDesigning() const { return LiveProxy<TMVProxyComponent>(*this)->Designing(); }
void TQAVMVProxyComponent::SetDesigning(bool v) { LiveProxy<TMVProxyComponent>(*this)->SetDesigning(v); }

// ---- TQAVMVProxyControl ----

TQAVMVProxyControl::TQAVMVProxyControl(TMVProxyControl* proxy) : TQAVControl(proxy, nullptr)
{
    proxy->BeginLoading();
    proxy->OnEvent = [this](const QString& n, const QString& p) { return RunProxyEvent(*this, OnEvent, n, p); };
    proxy->resize(50, 22);
}

TQAVMVProxyControl::~TQAVMVProxyControl()
{
    if (TMVProxyControl* p = Proxy())
        p->OnEvent = nullptr;
}

TMVProxyControl* TQAVMVProxyControl::Proxy() const { return qobject_cast<TMVProxyControl*>(Component()); }

void TQAVMVProxyControl::Loaded()
{
    TQAVControl::Loaded();
    if (TMVProxyControl* p = Proxy())
        p->Loaded();
}

void TQAVMVProxyControl::SetVisible(bool value)
{
    TQAVControl::SetVisible(value);
    LiveProxy<TMVProxyControl>(*this)->SetObjectVisible(value);
}

TQAVObject* TQAVMVProxyControl::GetMember(const QString& path, TObjectList* args)
{
    if (path == QLatin1String("DOMETHOD"))
        return DoMethodMember(*LiveProxy<TMVProxyControl>(*this), args);
    return TQAVControl::GetMember(path, args);
}

QString TQAVMVProxyControl::GetObjectName() const { return Proxy() ? Proxy()->ObjectName() : QString(); }
void TQAVMVProxyControl::SetObjectName(const QString& v) { LiveProxy<TMVProxyControl>(*this)->SetObjectName(v); }
bool TQAVMVProxyControl::GetActive() const { return Proxy() && Proxy()->Active(); }
void TQAVMVProxyControl::SetActive(bool v) { LiveProxy<TMVProxyControl>(*this)->SetActive(v); }
bool TQAVMVProxyControl::GetDesigning() const { return LiveProxy<TMVProxyControl>(*this)->Designing(); }
void TQAVMVProxyControl::SetDesigning(bool v) { LiveProxy<TMVProxyControl>(*this)->SetDesigning(v); }

// ---- the factory types ----

void RegisterProxyComponents()
{
    RegisterComponentType(117, [](TTemplateForm&, QObject* owner) -> TQAVComponent* {
        return new TQAVMVProxyComponent(new TMVProxyComponent(owner));
    });
    RegisterComponentType(34, [](TTemplateForm&, QObject*) -> TQAVComponent* {
        return new TQAVMVProxyControl(new TMVProxyControl);
    });
}

} // namespace qav
