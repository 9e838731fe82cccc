/*
 * Connects script wrappers to automation hosts in both directions. Script properties and DOMETHOD
 * go through the shared members class to the live host, while host events come back through a
 * callback that runs the script procedure named in OnEvent. The component and control wrappers
 * differ in their base class and in visibility; both forward Loaded to the host after their base
 * class. The host can disappear before its wrapper, so access goes through a guarded pointer.
 */
#include "components/mvproxywrappers.h"

#include "script/componentfactory.h"
#include "script/mainwindow.h"
#include "script/templateform.h"

namespace qav {

// ---- TMVProxyMembers ----

TMVProxyMembers::TMVProxyMembers(TQAVComponent& wrapper, QObject* hostObject, TMVProxyBase* host)
    : FWrapper(wrapper), FHostObject(hostObject), FHost(host)
{
    host->BeginLoading();
    // The callback captures this, so it must not stay on the host longer than the wrapper lives.
    host->OnEvent = [this](const QString& n, const QString& p) { return RunEvent(n, p); };
}

TMVProxyMembers::~TMVProxyMembers()
{
    // The host may outlive its wrapper (its owner frees it): it must not call back here.
    if (TMVProxyBase* h = Host())
        h->OnEvent = nullptr;
}

TMVProxyBase& TMVProxyMembers::LiveHost() const
{
    // Called for its check alone: it raises when the component is gone, so the dereference below
    // has a host to work on.
    FWrapper.LiveComponent();
    return *Host();
}

TQAVObject* TMVProxyMembers::DoMethodMember(TObjectList* args)
{
    // A lost host raises before the arguments are looked at, whereas bad arguments come back as an
    // ordinary text value. A null entry among the first two counts as a wrong argument; entries
    // after the second are ignored.
    TMVProxyBase& host = LiveHost();
    if (!args || args->size() < 2 || !(*args)[0] || !(*args)[1])
        return new TQAVVar(ScriptValue(QStringLiteral("Wrong arguments count")));
    ScriptValue name, params;
    (*args)[0]->GetVarValue(name);
    (*args)[1]->GetVarValue(params);
    QString result;
    host.DoMethod(name.toString(), params.toString(), result);
    return new TQAVVar(ScriptValue(result));
}

// The handler gets EventName and Params (no Sender); its result is dropped. A raising
// handler's error goes to the application's handler, and the object hears of the failure
// through the sink's result code.
QString TMVProxyMembers::RunEvent(const QString& eventName, const QString& params)
{
    // Without a handler name the event ends here and the host gets an empty answer, the same as
    // after a successful handler.
    if (OnEvent.isEmpty())
        return QString();
    TQAVList args(true, QString(), nullptr);
    args.Add(new TQAVVar(ScriptValue(eventName), QStringLiteral("EventName")));
    args.Add(new TQAVVar(ScriptValue(params), QStringLiteral("Params")));
    ScriptValue ignored;
    try {
        FWrapper.CallScriptProc(OnEvent, &args, ignored);
    } catch (...) {
        HandleSlotException(std::current_exception());
        throw;
    }
    return QString();
}

// Reading the name or the active state of a lost host gives "" or false. Reading Designing, and
// setting any of the three, raises instead.
QString TMVProxyMembers::GetObjectName() const { return Host() ? Host()->ObjectName() : QString(); }
void TMVProxyMembers::SetObjectName(const QString& v) { LiveHost().SetObjectName(v); }
bool TMVProxyMembers::GetActive() const { return Host() && Host()->Active(); }
void TMVProxyMembers::SetActive(bool v) { LiveHost().SetActive(v); }
bool TMVProxyMembers::GetDesigning() const { return LiveHost().Designing(); }
void TMVProxyMembers::SetDesigning(bool v) { LiveHost().SetDesigning(v); }

// ---- TQAVMVProxyComponent ----

TQAVMVProxyComponent::TQAVMVProxyComponent(TMVProxyComponent* proxy)
    : TQAVComponent(proxy), TMVProxyMembers(*this, proxy)
{
}

void TQAVMVProxyComponent::Loaded()
{
    TQAVComponent::Loaded();
    if (TMVProxyComponent* p = Proxy())
        p->Loaded();
}

TQAVObject* TQAVMVProxyComponent::GetMember(const QString& path, TObjectList* args)
{
    // The comparison is case-sensitive: the member name has to arrive in upper case to be
    // recognised.
    if (path == QLatin1String("DOMETHOD"))
        return DoMethodMember(args);
    return TQAVObject::GetMember(path, args);
}

// ---- TQAVMVProxyControl ----

TQAVMVProxyControl::TQAVMVProxyControl(TMVProxyControl* proxy)
    : TQAVControl(proxy, nullptr), TMVProxyMembers(*this, proxy)
{
    proxy->resize(50, 22);
}

void TQAVMVProxyControl::Loaded()
{
    TQAVControl::Loaded();
    if (TMVProxyControl* p = Proxy())
        p->Loaded();
}

void TQAVMVProxyControl::SetVisible(bool value)
{
    // The widget's own visibility changes first; LiveHost then raises if the host is gone. The
    // downcast holds because the constructor passes a TMVProxyControl as the host.
    TQAVControl::SetVisible(value);
    static_cast<TMVProxyControl&>(LiveHost()).SetObjectVisible(value);
}

TQAVObject* TQAVMVProxyControl::GetMember(const QString& path, TObjectList* args)
{
    if (path == QLatin1String("DOMETHOD"))
        return DoMethodMember(args);
    return TQAVControl::GetMember(path, args);
}

// ---- the factory types ----

void RegisterProxyComponents()
{
    RegisterComponentType(117, [](TTemplateForm&, QObject* owner) -> TQAVComponent* {
        return new TQAVMVProxyComponent(new TMVProxyComponent(owner));
    });
    // The control is created without a parent and ignores the offered owner, unlike the component
    // above, which is given it.
    RegisterComponentType(34, [](TTemplateForm&, QObject*) -> TQAVComponent* {
        return new TQAVMVProxyControl(new TMVProxyControl);
    });
}

} // namespace qav
