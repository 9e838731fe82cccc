#pragma once
// The telephony and service-link part of the client session, as steps for the data module.
#include "core/datamodule.h"

namespace qav {

class TQAVObject;

TDM::Step PhoneDllStep();         // DMCreate: "PhoneDll"
TDM::Step RouteRulesStep();       // OpenSession: "RouteRules" (the main interpreter comes later)
TDM::Step HubrixStep();           // OpenSession: "Hubrix"
TDM::Step HubrixDestroyStep();    // DataModuleDestroy: "Hubrix"
TDM::Step RouteRulesDestroyStep(); // DataModuleDestroy: "RouteRules"
TDM::Step PhoneDllDestroyStep();  // DataModuleDestroy: "PhoneDll"
// GLOBALVARS' "Phone" over the data module's binding.
TQAVObject* CreatePhoneObject(TDM& dm);

} // namespace qav
