/*
 * Passes phone operations on to a driver interface that can be set or absent, and keeps the
 * settings page that belongs to it. A script call enters through TQAVPhone::GetMember, which finds
 * the operation in a table and runs the matching TPhoneDll method. That method reaches the driver
 * through Phone, which throws when no interface is set. The outgoing line hook and the service
 * link's object stand apart from this path.
 */
#include "telephony/phonedll.h"

#include "core/datamodule.h"
#include "core/errorbox.h"
#include "core/plexaroini.h"
#include "telephony/setupform.h"
#include "script/templateform.h"

#include <QCoreApplication>

namespace qav {

QString TPhoneDll::NotAvailableText(const char* operation)
{
    return QStringLiteral("Telephony is not available: %1").arg(QString::fromLatin1(operation));
}

TPhoneDll::~TPhoneDll()
{
    // The page's parent may have destroyed it already; the QPointer is then null and the delete
    // does nothing.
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
    // An existing page keeps its unsaved edits when it moves to another parent. Qt hides a widget
    // in setParent, so the caller has to show it again.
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
    // The page goes even when Store failed, so the result is the only sign that the edits were
    // lost. The next ShowSetup reads the file afresh.
    delete FSetup.data();
    return ok;
}

TSetupForm* TPhoneDll::SetupPage() const { return FSetup.data(); }

IPhoneInterface& TPhoneDll::Phone(const char* operation) const
{
    if (!FInterface)
        throw ETelephonyError(NotAvailableText(operation));
    return *FInterface;
}

void TPhoneDll::Dial()
{
    try {
        Phone("Dial").Dial(CurrentNumber);
    } catch (...) {
        ApplicationException(std::current_exception());
    }
}

void TPhoneDll::BlindTransmit() { Phone("BlindTransmit").BlindTransmit(CurrentNumber); }
void TPhoneDll::HangUp() { Phone("HangUp").HangUp(); }
void TPhoneDll::Accept() { Phone("Accept").Accept(); }
void TPhoneDll::GetBack() { Phone("GetBack").GetBack(); }
void TPhoneDll::Hold() { Phone("Hold").Hold(); }
void TPhoneDll::WorkPause() { Phone("WorkPause").WorkPause(); }
void TPhoneDll::WorkContinue() { Phone("WorkContinue").WorkContinue(); }

void TPhoneDll::NotifyForm(QWidget* form, const QString& eventType)
{
    try {
        TTemplateForm::NotifyModuleForm(nullptr, form, QChar(127) + QStringLiteral("EventType=") + eventType);
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        const QString title = QCoreApplication::applicationName();
        // The error may come before the data module exists or has a ShowError handler; the plain
        // box then serves, without call stack text.
        TDM* dm = TDM::Instance();
        if (dm && dm->ShowError)
            dm->ShowError(message, title, dm->CallStackText);
        else
            ShowErrorBox(message, title, QString());
    }
}

void TPhoneDll::DoCallAccepted(QWidget* form) { NotifyForm(form, QStringLiteral("OnCallAccept")); }
void TPhoneDll::DoHangUp(QWidget* form) { NotifyForm(form, QStringLiteral("OnCallHangup")); }

TQAVObject* TQAVPhone::GetMember(const QString& path, TObjectList* args)
{
    static const struct {
        const char* name;
        void (TPhoneDll::*op)();
    } ops[] = {{"DIAL", &TPhoneDll::Dial},         {"HANGUP", &TPhoneDll::HangUp},
               {"ACCEPT", &TPhoneDll::Accept},     {"GETBACK", &TPhoneDll::GetBack},
               {"HOLD", &TPhoneDll::Hold},         {"BLINDTRANSMIT", &TPhoneDll::BlindTransmit},
               {"WORKPAUSE", &TPhoneDll::WorkPause}, {"WORKCONTINUE", &TPhoneDll::WorkContinue}};
    // Names match in upper case only: "HOLD" runs Hold, while "Hold" goes on to the base class.
    // Operations have no result, hence the nullptr.
    for (const auto& o : ops) {
        if (path != QLatin1String(o.name))
            continue;
        if (!FPhone)
            throw ETelephonyError(TPhoneDll::NotAvailableText(o.name));
        (FPhone->*o.op)();
        return nullptr;
    }
    return TQAVObject::GetMember(path, args);
}

void QAVRouteClient::send(const QString& line, const QString& data)
{
    // The listener gets the data without the command word: SendEvent("A") makes the line "EVENT
    // A", but "A" is what arrives here.
    if (OnOutgoing)
        OnOutgoing(data);
    (void)line; // no connection thread: nothing is queued
}

// The values are copied, so later changes in the data module do not reach this object.
TQAVHubrix::TQAVHubrix(TDM& dm)
    : TQAVObject(QStringLiteral("Hubrix")), FHost(dm.HubrixHost), FUserName(dm.UserName),
      FPassword(dm.HubrixPassword), FArmId(dm.ArmId)
{
}

} // namespace qav
