/*
 * Gives the main window access to the optional parts of the session through small adapters. For
 * each of the phone, routing, service and archive objects the data module holds, the constructor
 * builds and owns an adapter and hands the window a plain pointer; where the object is absent, the
 * window's pointer stays as it was. The phone, service and archive adapters keep references, so
 * the data module's objects must outlive them.
 */
#include "clientlinks.h"

#include "core/datamodule.h"
#include "office/elo.h"
#include "shell/mainform.h"
#include "telephony/phonedll.h"

namespace qav {

// The binding has no driver here: every Can* answer is False, so the buttons stay disabled.
struct ClientLinks::Phone : IPhoneBinding {
    explicit Phone(TPhoneDll& dll) : Dll(dll) {}
    TPhoneDll& Dll;
    QString CurrentNumber() const override { return Dll.CurrentNumber; }
    void SetCurrentNumber(const QString& number) override { Dll.CurrentNumber = number; }
    void Accept() override { Dll.Accept(); }
    void Dial() override { Dll.Dial(); }
    void HangUp() override { Dll.HangUp(); }
    void GetBack() override { Dll.GetBack(); }
    void Hold() override { Dll.Hold(); }
    void BlindTransmit() override { Dll.BlindTransmit(); }
    void WorkPause() override { Dll.WorkPause(); }
    void WorkContinue() override { Dll.WorkContinue(); }
    QWidget* ShowSetup(QWidget* parent) override { return Dll.ShowSetup(parent); }
    void CloseSetup(bool save) override { Dll.CloseSetup(save); }
};

// No routing rules are loaded without a service connection.
struct ClientLinks::Routing : IRoutingRules {
    QWidget* RoutedForm() const override { return nullptr; }
};

// The service link never becomes active here: status and password changes have nowhere to go.
struct ClientLinks::Service : IServiceLink {
    explicit Service(TQAVHubrix& link) : Link(link) {}
    TQAVHubrix& Link;
    bool Active() const override { return Link.Active(); }
    void SetStatus(int) override {}
    void ChangePassword(const QString&) override {}
};

struct ClientLinks::Archive : IEloLink {
    explicit Archive(TElo& elo) : Elo(elo) {}
    TElo& Elo;
    bool Installed() const override { return false; }
    bool Enabled() const override { return Elo.IsEnabled(); }
    int Connect() override { return Elo.Connect(); }
};

ClientLinks::ClientLinks(TDM& dm, TMainForm& mainForm) : FMainForm(mainForm)
{
    if (dm.PhoneDll) {
        FPhone = std::make_unique<Phone>(*dm.PhoneDll);
        mainForm.PhoneBinding = FPhone.get();
    }
    // Only the presence of the rules counts: the adapter takes no reference to them.
    if (dm.RouteRules) {
        FRouting = std::make_unique<Routing>();
        mainForm.RoutingRules = FRouting.get();
    }
    if (dm.Hubrix) {
        FService = std::make_unique<Service>(*dm.Hubrix);
        mainForm.ServiceLink = FService.get();
    }
    if (dm.Elo) {
        FArchive = std::make_unique<Archive>(*dm.Elo);
        mainForm.EloLink = FArchive.get();
    }
    // Has to follow the four blocks, so that the window is called with its links already in place.
    mainForm.ApplyOptionalMenus();
}

ClientLinks::~ClientLinks()
{
    // This body runs before the unique_ptr members free the adapters, so the window is not left
    // pointing at a freed one. The window must still exist here.
    FMainForm.PhoneBinding = nullptr;
    FMainForm.RoutingRules = nullptr;
    FMainForm.ServiceLink = nullptr;
    FMainForm.EloLink = nullptr;
}

} // namespace qav
