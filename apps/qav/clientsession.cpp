#include "clientsession.h"

#include "components/session.h"
#include "core/datamodule.h"
#include "office/session.h"
#include "script/formsession.h"
#include "script/session.h"
#include "telephony/session.h"

namespace qav {

void InstallClientSession(TDM& dm)
{
    InstallScriptExceptionKinds();
    // DMCreate step 4: GLOBALVARS, interpreters and the module cache; telephony; archive.
    dm.CreateSteps = {ScriptRuntimeStep(), PhoneDllStep(), EloStep()};
    dm.OpenSessionSteps = {
        ResetCounterStep(),
        TDM::ConnectStep(),
        TDM::PrepareQueriesStep(),
        ModuleSourceStep(),
        InitGlobalVarsStep({CreatePhoneObject, CreateOneSObject}),
        DefaultValuesStep(),
        IconLibraryStep(),
        TDM::DownloadSettingsStep(),
        RouteRulesStep(),
        HubrixStep(),
    };
    dm.LocalSettingsSteps = {EloSettingsStep(), OneSSettingsStep(), TDM::CutNodesCountStep(), FaxTypeStep()};
    // After the settings upload: the service link first (no thread outlives the data
    // module), then in the data module's order; the icon library last.
    dm.DestroySteps = {HubrixDestroyStep(), RouteRulesDestroyStep(), EloDestroyStep(), PhoneDllDestroyStep(),
                       DefaultValuesDestroyStep(), ScriptRuntimeDestroyStep(), IconLibraryDestroyStep()};
}

} // namespace qav
