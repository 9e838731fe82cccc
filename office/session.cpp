/*
 * Supplies the client session's archive and 1C pieces as named steps whose lambdas act on the TDM
 * handed to them. The create and destroy steps share dm.Elo as the owning pointer; the settings
 * steps publish its state as a script variable and fill the ONES object.
 */
#include "office/session.h"

#include "core/plexaroini.h"
#include "office/elo.h"
#include "script/session.h"

namespace qav {

TDM::Step EloStep()
{
    return {QStringLiteral("Elo"), [](TDM& dm) {
                if (!dm.Elo)
                    dm.Elo = new TElo;
            }};
}

TDM::Step EloSettingsStep()
{
    return {QStringLiteral("ELO"), [](TDM& dm) {
                // Read before the Logout below; a missing Elo object counts as disabled.
                const bool on = dm.Elo && dm.Elo->IsEnabled();
                SetGlobalVar(dm, QStringLiteral("ELO"), on ? QStringLiteral("True") : QStringLiteral("False"));
                if (dm.Elo)
                    dm.Elo->Logout();
            }};
}

TDM::Step OneSSettingsStep()
{
    return {QStringLiteral("OneS"), [](TDM& dm) {
                TQAVList* g = SessionGlobalVars(dm);
                auto* ones = g ? dynamic_cast<TQAV1S*>(g->FindLocal(QStringLiteral("ONES"))) : nullptr;
                if (!ones)
                    return;
                // The password is stored protected (a plain value is still read).
                const PlexaroOneC c = PlexaroIni(TDM::LocalSettingsFile()).oneC();
                ones->SetPath(c.path);
                ones->SetLogin(c.login);
                ones->SetPassword(c.password);
                ones->SetNoShare(c.noShare);
                ones->SetEnable(c.enable);
            }};
}

TDM::Step EloDestroyStep()
{
    return {QStringLiteral("Elo"), [](TDM& dm) {
                delete dm.Elo;
                // Cleared so that a later EloStep creates a new object instead of finding a
                // dangling pointer.
                dm.Elo = nullptr;
            }};
}

TQAVObject* CreateOneSObject(TDM&) { return new TQAV1S; }

} // namespace qav
