#pragma once
// The script engine's part of the client session: the steps the program installs into the
// data module (GLOBALVARS and module 0, the module source over the shared module queries,
// the built-ins' hooks) and the kinds of script exceptions for the application's handler.
#include "core/datamodule.h"

#include <functional>

namespace qav {

class TQAVObject;
class TQAVList;

// Objects of the libraries above the script engine that GLOBALVARS holds.
struct ScriptSessionObjects {
    std::function<TQAVObject*(TDM&)> CreatePhone; // "Phone" (telephony)
    std::function<TQAVObject*(TDM&)> CreateOneS;  // "OneS" (office)
};

// DMCreate: "ScriptRuntime" makes GLOBALVARS, the interpreter registry and the module cache.
TDM::Step ScriptRuntimeStep();
// OpenSession: "ResetCounter" starts the generated variable names again.
TDM::Step ResetCounterStep();
// OpenSession, after PrepareQueries: "ModuleSource" serves module texts through the shared
// module queries and sets the built-ins' hooks.
TDM::Step ModuleSourceStep();
// OpenSession: "InitGlobalVars" fills GLOBALVARS, runs LoadLocalSettings and loads module 0.
TDM::Step InitGlobalVarsStep(ScriptSessionObjects objects);
// LoadLocalSettings: "FAXTYPE" from [Fax] SelectedIndex.
TDM::Step FaxTypeStep();
// DataModuleDestroy: "GlobalVars" frees the runtime with the objects GLOBALVARS owns.
TDM::Step ScriptRuntimeDestroyStep();

// The module source the ModuleSource step made; nullptr before it and after destruction.
class TAdoModuleSource* SessionModuleSource();

// Tells the application's handler which exceptions are script errors, STOPs and silent ends.
void InstallScriptExceptionKinds();

// The data module's GLOBALVARS; nullptr without a runtime.
TQAVList* SessionGlobalVars(TDM& dm);
// Sets (adds or assigns) a string variable of GLOBALVARS.
void SetGlobalVar(TDM& dm, const QString& name, const QString& value);

} // namespace qav
