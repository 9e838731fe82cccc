/*
 * Supplies the steps that create, fill and free the script runtime of a data module. Each factory
 * only pairs a name with a function; the work happens when that function is later run with the
 * data module. The runtime owns the global variables, while the module source is owned here and
 * only lent to the runtime. The built-ins' hooks refer back to the data module, so the last step
 * clears them along with the rest.
 */
#include "script/session.h"

#include "core/db/directdb.h"
#include "core/plexaroini.h"
#include "core/textutils.h"
#include "script/builtins/builtins.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include "script/moduletexts.h"
#include "script/scriptruntime.h"

#include <memory>

namespace qav {

namespace {

// Owns the module source; Runtime->Source is a plain pointer to it. There is one for the whole
// process, so running the ModuleSource step again replaces it.
std::unique_ptr<TAdoModuleSource> gSource;

// A negative result from Add is taken to mean that the list did not keep the variable, so it is
// freed here; otherwise it is left to the list.
void addVar(TQAVList* list, const QString& name, const ScriptValue& value)
{
    auto* v = new TQAVVar(value, name);
    if (list->Add(v) < 0)
        delete v;
}

// Same ownership rule as addVar; a nullptr, as from a factory that made nothing, is skipped.
void addObject(TQAVList* list, TQAVObject* obj)
{
    if (obj && list->Add(obj) < 0)
        delete obj;
}

} // namespace

// The runtime still owns the list, so the pointer must not be kept past the step that deletes the
// runtime.
TQAVList* SessionGlobalVars(TDM& dm) { return dm.Runtime ? dm.Runtime->GlobalVars.get() : nullptr; }

void SetGlobalVar(TDM& dm, const QString& name, const QString& value)
{
    // Without a runtime the value is dropped silently.
    if (TQAVList* g = SessionGlobalVars(dm))
        addVar(g, name, ScriptValue(value));
}

TDM::Step ScriptRuntimeStep()
{
    return {QStringLiteral("ScriptRuntime"), [](TDM& dm) {
                // An existing runtime is kept, so running the step again does not lose its
                // variables.
                if (!dm.Runtime)
                    dm.Runtime = new TScriptRuntime;
            }};
}

TDM::Step ResetCounterStep()
{
    return {QStringLiteral("ResetCounter"), [](TDM&) { TQAVList::ResetUnknownVarCounter(); }};
}

TDM::Step ModuleSourceStep()
{
    return {QStringLiteral("ModuleSource"), [](TDM& dm) {
                TModuleCipher cipher;
                cipher.SetKeyHex(dm.ModuleCipherKey);
                gSource = std::make_unique<TAdoModuleSource>(ADOConnection(), cipher);
                // The queries go by position: text, P-code, id, update.
                gSource->SetModuleQueries({dm.ModuleTextQuery, dm.ModulePCodeQuery, dm.ModuleIdQuery,
                                           dm.ModuleUpdateQuery});
                // This is the only place here that links the source to the runtime, so the runtime
                // has to exist before this step runs.
                if (dm.Runtime)
                    dm.Runtime->Source = gSource.get();
                // The hooks keep this address after the step returns, so the data module must live
                // until ScriptRuntimeDestroyStep clears them.
                TDM* p = &dm;
                builtinServices().UserOptionsIniFile = [p] { return p->UserOptionsIniFile; };
                builtinServices().WriteLog = [p](const QString& text) { p->WriteLog(text); };
            }};
}

// The factories are copied into the step, so the caller's struct need not outlive this call.
// Either may be empty, and its object is then left out.
TDM::Step InitGlobalVarsStep(ScriptSessionObjects objects)
{
    return {QStringLiteral("InitGlobalVars"), [objects](TDM& dm) {
                if (!dm.Runtime)
                    dm.Runtime = new TScriptRuntime;
                TQAVList* g = dm.Runtime->GlobalVars.get();
                addVar(g, QStringLiteral("Arm_id"), ScriptValue(qint64(dm.ArmIdNumber())));
                addVar(g, QStringLiteral("ConfigurationIniFilename"), ScriptValue(dm.ConfigName));
                addVar(g, QStringLiteral("UserId"), ScriptValue(dm.UserId));
                addVar(g, QStringLiteral("UserName"), ScriptValue(dm.UserName));
                addVar(g, QStringLiteral("DatabaseType"), ScriptValue(dm.DatabaseType));
                addVar(g, QStringLiteral("USERLIST"), ScriptValue(QString()));
                dm.SetApplicationTitle(dm.ConfigName);
                // ENG is only a default: a language already in the list stays.
                if (!g->FindLocal(QStringLiteral("LANG")))
                    addVar(g, QStringLiteral("Lang"), ScriptValue(QStringLiteral("ENG")));
                addVar(g, QStringLiteral("ProgramVersion"), ScriptValue(ProgramVersion()));
                if (objects.CreatePhone)
                    addObject(g, objects.CreatePhone(dm));
                addVar(g, QStringLiteral("ELO"), ScriptValue(QStringLiteral("False")));
                addVar(g, QStringLiteral("FAXTYPE"), ScriptValue(QStringLiteral("0")));
                if (objects.CreateOneS)
                    addObject(g, objects.CreateOneS(dm));
                // Runs after FAXTYPE has got its default "0", so a value set while the local
                // settings load comes later than the default.
                dm.LoadLocalSettings();
                addVar(g, QStringLiteral("DBEngine"), ScriptValue(QStringLiteral("ADO")));
                addVar(g, QStringLiteral("DBMSType"), ScriptValue(QStringLiteral("ACCESS")));

                QString body, params;
                dm.ReadWorkplace(body, params);
                QList<ParamPair> pairs;
                // The workplace's own parameters follow the fixed variables, so one with the same
                // name reaches the list last.
                ParseParamList(pairs, params, true);
                for (const ParamPair& p : pairs) {
                    // An item without a name names no variable.
                    if (p.name.trimmed().isEmpty())
                        continue;
                    addVar(g, p.name, ScriptValue(p.value));
                }
                // The module text is added last, once the variables above are in place.
                dm.Runtime->ProgManager.AddTextModule(body);
            }};
}

TDM::Step FaxTypeStep()
{
    return {QStringLiteral("FAXTYPE"), [](TDM& dm) {
                const int fax = PlexaroIni(TDM::LocalSettingsFile()).faxSelectedIndex(0);
                // The value goes in as an Integer, whereas the default in InitGlobalVarsStep is
                // the text "0".
                if (TQAVList* g = SessionGlobalVars(dm))
                    addVar(g, QStringLiteral("FAXTYPE"), ScriptValue(qint64(fax)));
            }};
}

// The pointer is borrowed and ends when the ModuleSource step runs again or the runtime is
// destroyed.
TAdoModuleSource* SessionModuleSource()
{
    return gSource.get();
}

TDM::Step ScriptRuntimeDestroyStep()
{
    return {QStringLiteral("GlobalVars"), [](TDM& dm) {
                // The runtime goes before gSource because it holds a plain pointer to that source.
                delete dm.Runtime;
                dm.Runtime = nullptr;
                gSource.reset();
                builtinServices().UserOptionsIniFile = nullptr;
                builtinServices().WriteLog = nullptr;
            }};
}

void InstallScriptExceptionKinds()
{
    // The first match wins, and dynamic_cast also accepts derived classes, so a class derived from
    // one tested further down must be tested before it.
    SetExceptionClassifier([](const std::exception& e) {
        if (dynamic_cast<const DummyException*>(&e) || dynamic_cast<const DebugException*>(&e))
            return ExceptionKind::Silent;
        if (dynamic_cast<const UserException*>(&e))
            return ExceptionKind::User;
        if (dynamic_cast<const EInterpretException*>(&e))
            return ExceptionKind::Script;
        return ExceptionKind::Other;
    });
}

} // namespace qav
