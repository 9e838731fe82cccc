/*
 * Wraps creating and freeing the telephony objects in named steps; nothing happens until a step's
 * function is run on a data module. The phone step must run before CreatePhoneObject, which takes
 * over the pointer as it is then.
 */
#include "telephony/session.h"

#include "telephony/phonedll.h"

namespace qav {

TDM::Step PhoneDllStep()
{
    return {QStringLiteral("PhoneDll"), [](TDM& dm) {
                // Running the step again keeps the existing binding, with its number and driver.
                if (!dm.PhoneDll)
                    dm.PhoneDll = new TPhoneDll;
            }};
}

TDM::Step RouteRulesStep()
{
    return {QStringLiteral("RouteRules"), [](TDM& dm) {
                delete dm.RouteRules;
                dm.RouteRules = new TRouteRules(nullptr);
            }};
}

TDM::Step HubrixStep()
{
    return {QStringLiteral("Hubrix"), [](TDM& dm) {
                delete dm.Hubrix;
                dm.Hubrix = new TQAVHubrix(dm);
            }};
}

TDM::Step HubrixDestroyStep()
{
    return {QStringLiteral("Hubrix"), [](TDM& dm) {
                delete dm.Hubrix;
                dm.Hubrix = nullptr;
            }};
}

TDM::Step RouteRulesDestroyStep()
{
    return {QStringLiteral("RouteRules"), [](TDM& dm) {
                delete dm.RouteRules;
                dm.RouteRules = nullptr;
            }};
}

TDM::Step PhoneDllDestroyStep()
{
    return {QStringLiteral("PhoneDll"), [](TDM& dm) {
                delete dm.PhoneDll;
                // The null pointer lets either step run again without a double delete.
                dm.PhoneDll = nullptr;
            }};
}

TQAVObject* CreatePhoneObject(TDM& dm) { return new TQAVPhone(dm.PhoneDll); }

} // namespace qav
