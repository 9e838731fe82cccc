#include "telephony/phonedll.h"

#include "core/datamodule.h"
#include "core/plexaroini.h"
#include "telephony/setupform.h"

namespace qav {

QString TPhoneDll::NotAvailableText(const char* operation)
{
    return QStringLiteral("Telephony is not available: %1").arg(QString::fromLatin1(operation));
}

TPhoneDll::~TPhoneDll()
{
    delete FSetup.data();
}

QString TPhoneDll::SettingsFileName() const
{
    return SettingsFile.isEmpty() ? TDM::LocalSettingsFile() : SettingsFile;
}

bool TPhoneDll::GetEnabled() const
{
    return PlexaroIni(SettingsFileName()).telephony().enabled;
}

QWidget* TPhoneDll::ShowSetup(QWidget* parent)
{
    if (!FSetup)
        FSetup = new TSetupForm(SettingsFileName(), false, parent); // no driver runs here
    else if (parent)
        FSetup->setParent(parent);
    return FSetup;
}

bool TPhoneDll::CloseSetup(bool save)
{
    bool ok = true;
    if (save && FSetup)
        ok = FSetup->Store();
    delete FSetup.data();
    return ok;
}

TSetupForm* TPhoneDll::SetupPage() const { return FSetup.data(); }

void TPhoneDll::Dial()
{
    try {
        throw ETelephonyError(NotAvailableText("Dial"));
    } catch (const std::exception& e) {
        ApplicationException(e);
    }
}

void TPhoneDll::BlindTransmit() { throw ETelephonyError(NotAvailableText("BlindTransmit")); }
void TPhoneDll::HangUp() { throw ETelephonyError(NotAvailableText("HangUp")); }
void TPhoneDll::Accept() { throw ETelephonyError(NotAvailableText("Accept")); }
void TPhoneDll::GetBack() { throw ETelephonyError(NotAvailableText("GetBack")); }
void TPhoneDll::Hold() { throw ETelephonyError(NotAvailableText("Hold")); }
void TPhoneDll::WorkPause() { throw ETelephonyError(NotAvailableText("WorkPause")); }
void TPhoneDll::WorkContinue() { throw ETelephonyError(NotAvailableText("WorkContinue")); }

void QAVRouteClient::send(const QString& line, const QString& data)
{
    if (OnOutgoing)
        OnOutgoing(data);
    (void)line; // no connection thread: nothing is queued
}

TQAVHubrix::TQAVHubrix(TDM& dm)
    : TQAVObject(QStringLiteral("Hubrix")), FHost(dm.HubrixHost), FUserName(dm.UserName),
      FPassword(dm.HubrixPassword), FArmId(dm.ArmId)
{
}

} // namespace qav
