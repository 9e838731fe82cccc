#pragma once
// The archive and 1C part of the client session, as steps for the data module.
#include "core/datamodule.h"

namespace qav {

class TQAVObject;

TDM::Step EloStep();          // DMCreate: "Elo"
TDM::Step EloSettingsStep();  // LoadLocalSettings: "ELO" into GLOBALVARS, then logout
TDM::Step OneSSettingsStep(); // LoadLocalSettings: "OneS" from [1C]
TDM::Step EloDestroyStep();   // DataModuleDestroy: "Elo"
// GLOBALVARS' "OneS".
TQAVObject* CreateOneSObject(TDM& dm);

} // namespace qav
