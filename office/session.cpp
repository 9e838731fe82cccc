#include "office/session.h"

#include "core/inifile.h"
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
                const IniFile ini(TDM::LocalSettingsFile());
                const QString s = QStringLiteral("1C");
                ones->SetPath(ini.readString(s, QStringLiteral("Path")));
                ones->SetLogin(ini.readString(s, QStringLiteral("Login")));
                ones->SetPassword(ReadSecretSetting(ini, s, QStringLiteral("Password")));
                ones->SetNoShare(ini.readBool(s, QStringLiteral("NoShare"), false));
                ones->SetEnable(ini.readBool(s, QStringLiteral("Enable"), false));
            }};
}

TDM::Step EloDestroyStep()
{
    return {QStringLiteral("Elo"), [](TDM& dm) {
                delete dm.Elo;
                dm.Elo = nullptr;
            }};
}

TQAVObject* CreateOneSObject(TDM&) { return new TQAV1S; }

QString ReadSecretSetting(const IniFile& ini, const QString& section, const QString& key)
{
    return ini.readString(section, key);
}

} // namespace qav
