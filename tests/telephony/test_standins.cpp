// The telephony binding, the routing rules and the service link without a driver or a
// service connection: their answers, and the session steps that make and free them.
#include "core/datamodule.h"
#include "script/propbridge.h"
#include "telephony/phonedll.h"
#include "telephony/session.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;

// A missing setting means off. Section and key names match in either case, a number other than 0
// counts as on (7 does), and text that is no number, such as "yes", counts as off.
TEST(PhoneDll, EnabledFromTheLocalSettings)
{
    QTemporaryDir home;
    qputenv("QAV_HOME", home.path().toUtf8());
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"[Telephony]\r\nEnabled=1\r\n", true}, {"[Telephony]\r\nEnabled=0\r\n", false},
        {"[telephony]\r\nenabled=7\r\n", true}, {"[Telephony]\r\nEnabled=yes\r\n", false}};
    for (const auto& [text, enabled] : cases) {
        QFile f(home.filePath(QStringLiteral("Plexaro.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        // A new object for each row, so no answer can be carried over from the row before.
        EXPECT_EQ(TPhoneDll().GetEnabled(), enabled) << text;
    }
    qunsetenv("QAV_HOME");
}

// With no driver set, each operation in the table throws ETelephonyError with a text made for its
// name. Dial is tested apart because it does not throw: its error goes to the data module's
// handler.
TEST(PhoneDll, OperationsFailClearlyAndDialGoesToTheHandler)
{
    TPhoneDll phone;
    // With a number present, a missing one cannot be the cause of the errors below.
    phone.CurrentNumber = QStringLiteral("123");
    using Op = void (TPhoneDll::*)();
    const std::pair<const char*, Op> ops[] = {
        {"BlindTransmit", &TPhoneDll::BlindTransmit}, {"HangUp", &TPhoneDll::HangUp},
        {"Accept", &TPhoneDll::Accept},               {"GetBack", &TPhoneDll::GetBack},
        {"Hold", &TPhoneDll::Hold},                   {"WorkPause", &TPhoneDll::WorkPause},
        {"WorkContinue", &TPhoneDll::WorkContinue}};
    for (const auto& [name, op] : ops) {
        try {
            (phone.*op)();
            // Reached only when the operation returned without throwing. An exception of another
            // type is not caught here and fails the test too.
            ADD_FAILURE() << name;
        } catch (const ETelephonyError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), TPhoneDll::NotAvailableText(name));
        }
    }
    TDM dm;
    QStringList shown;
    dm.ShowError = [&](const QString& m, const QString&, const QString&) { shown << m; };
    EXPECT_NO_THROW(phone.Dial());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(TPhoneDll::NotAvailableText("Dial")));
}

// The script object keeps no number of its own: a write through its property lands in the
// binding's CurrentNumber, and a read gives that back. The property is found as "number" and as
// "Number".
TEST(PhoneDll, PhoneObjectNumberIsTheBindingsNumber)
{
    TPhoneDll phone;
    TQAVPhone obj(&phone);
    EXPECT_EQ(obj.GetName(), QStringLiteral("PHONE"));
    PropertyBridge::Write(PropTarget::Of(static_cast<TQAVObject*>(&obj)), QStringLiteral("number"), ScriptValue(QStringLiteral("555")));
    EXPECT_EQ(phone.CurrentNumber, QStringLiteral("555"));
    EXPECT_EQ(PropertyBridge::Read(PropTarget::Of(static_cast<TQAVObject*>(&obj)), QStringLiteral("Number")).toString(), QStringLiteral("555"));
}

TEST(ServiceLink, NeverActiveAndDataFromTheDataModule)
{
    TDM dm;
    // The service link takes its data from these launch arguments: counting from 0, the arm id is
    // number 1, the user name number 8 and the host number 10.
    dm.DMCreate({"qav", "5", "u", "p", "c", "ORACLE", "Sales", "7", "IVANOV", " ", "hub.local"}, "/x/qav");
    TQAVHubrix hubrix(dm);
    EXPECT_EQ(hubrix.Host(), QStringLiteral("hub.local"));
    EXPECT_EQ(hubrix.UserName(), QStringLiteral("IVANOV"));
    EXPECT_EQ(hubrix.ArmId(), QStringLiteral("5"));
    EXPECT_EQ(hubrix.Port(), 10241);
    EXPECT_FALSE(hubrix.Active());
    EXPECT_FALSE(hubrix.PasswordGiven());

    TRouteRules rules(nullptr);
    EXPECT_FALSE(rules.Client.GetActive());
    QStringList heard;
    // Takes the place of a connection: whatever the client sends is handed to this callback.
    rules.Client.OnOutgoing = [&](const QString& d) { heard << d; };
    rules.Client.SendEvent(QStringLiteral("12"));
    rules.Client.SendMessage(QStringLiteral("hi"));
    rules.Client.SendLine(QStringLiteral("PING"));
    EXPECT_EQ(heard, (QStringList{"12", "hi", "PING"}));
    // All three sends reached the callback although the client is inactive, and nothing was held
    // back for later.
    EXPECT_EQ(rules.Client.QueuedCount(), 0);
}

// The step lists must be filled before the calls that run them. DMCreate makes the phone binding,
// OpenSession makes the routing rules and the service link, and DataModuleDestroy frees all three,
// in the reverse of the order they were made.
TEST(ServiceLink, StepsMakeAndFreeTheObjects)
{
    TDM dm;
    dm.CreateSteps = {PhoneDllStep()};
    dm.OpenSessionSteps = {RouteRulesStep(), HubrixStep()};
    dm.DestroySteps = {HubrixDestroyStep(), RouteRulesDestroyStep(), PhoneDllDestroyStep()};
    dm.DMCreate({"qav"}, "/x/tool");
    ASSERT_NE(dm.PhoneDll, nullptr);
    dm.OpenSession();
    ASSERT_NE(dm.RouteRules, nullptr);
    ASSERT_NE(dm.Hubrix, nullptr);
    EXPECT_EQ(dm.RouteRules->Interpreter, nullptr);
    // The data module's pointers must be null afterwards; freeing the objects alone would leave
    // them dangling.
    dm.DataModuleDestroy();
    EXPECT_EQ(dm.PhoneDll, nullptr);
    EXPECT_EQ(dm.RouteRules, nullptr);
    EXPECT_EQ(dm.Hubrix, nullptr);
}
