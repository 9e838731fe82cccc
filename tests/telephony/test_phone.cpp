// The script phone object over the telephony binding with a recording phone driver.
#include "core/datamodule.h"
#include "script/builtin.h"
#include "script/propbridge.h"
#include "script/script_fixture.h"
#include "script/templateform.h"
#include "telephony/phonedll.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qav::test {
namespace {

// Stands in for the phone driver: it logs each operation as text, with the number where one is
// passed, and can be told to fail one of them.
class FakePhone : public IPhoneInterface {
public:
    QStringList Calls;
    QString FailOn; // an operation that raises
    void Record(const QString& call)
    {
        // Logged before the check, so a call that then throws is in the list too.
        Calls << call;
        // Matching by prefix lets "Dial" catch "Dial 5551234". Every string starts with the empty
        // string, so without the second test an unset FailOn would make all operations throw.
        if (call.startsWith(FailOn) && !FailOn.isEmpty())
            throw std::runtime_error("line busy");
    }
    void Dial(const QString& number) override { Record(QStringLiteral("Dial ") + number); }
    void BlindTransmit(const QString& number) override { Record(QStringLiteral("BlindTransmit ") + number); }
    void HangUp() override { Record(QStringLiteral("HangUp")); }
    void Accept() override { Record(QStringLiteral("Accept")); }
    void GetBack() override { Record(QStringLiteral("GetBack")); }
    void Hold() override { Record(QStringLiteral("Hold")); }
    void WorkPause() override { Record(QStringLiteral("WorkPause")); }
    void WorkContinue() override { Record(QStringLiteral("WorkContinue")); }
};

class PhoneTest : public ScriptTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because rt is used below. The phone object goes into the
        // global variables, where scripts reach it as GLOBALVARS.PHONE and the tests find it by
        // the name PHONE; its operations pass through dll to the recording driver.
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
        dll.SetInterface(&driver);
        rt->GlobalVars->Add(new TQAVPhone(&dll));
    }
    TPhoneDll dll;
    FakePhone driver;
};

// Setting NUMBER calls nothing on the driver; DIAL and BLINDTRANSMIT pick up the number held when
// they run. Changing it from 5551234 to 200 between the two shows this, and the exact list
// comparison also fixes the order and rules out extra driver calls.
TEST_F(PhoneTest, NumberThenEveryOperationThroughTheBinding)
{
    const Outcome o = Run(QStringLiteral(
        "FUNCTION MAIN\r\n{\r\n"
        " GLOBALVARS.PHONE.NUMBER = \"5551234\";\r\n"
        " X = GLOBALVARS.PHONE.DIAL(0);\r\n"
        " X = GLOBALVARS.PHONE.HOLD(0);\r\n X = GLOBALVARS.PHONE.GETBACK(0);\r\n"
        " GLOBALVARS.PHONE.NUMBER = \"200\";\r\n"
        " X = GLOBALVARS.PHONE.BLINDTRANSMIT(0);\r\n X = GLOBALVARS.PHONE.ACCEPT(0);\r\n"
        " X = GLOBALVARS.PHONE.WORKPAUSE(0);\r\n X = GLOBALVARS.PHONE.WORKCONTINUE(0);\r\n"
        " X = GLOBALVARS.PHONE.HANGUP(0);\r\n"
        " RESULT = GLOBALVARS.PHONE.NUMBER;\r\n}\r\n"));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "S:200");
    EXPECT_EQ(driver.Calls, (QStringList{"Dial 5551234", "Hold", "GetBack", "BlindTransmit 200", "Accept",
                                         "WorkPause", "WorkContinue", "HangUp"}));
}

// A driver error during DIAL ends in the data module's error handler and the member call answers
// null, whereas an error during HOLD reaches the caller as the driver's own exception.
TEST_F(PhoneTest, DialErrorsGoToTheHandlerOthersToTheCaller)
{
    TDM dm;
    QStringList shown;
    // Both handlers feed one list, so the test does not depend on which of them the error goes to.
    // The data module is not passed to the phone; it only has to exist.
    dm.ShowError = [&](const QString& m, const QString&, const QString&) { shown << m; };
    dm.ShowUserError = [&](const QString& m, const QString&) { shown << m; };
    TQAVObject* phone = rt->GlobalVars->FindLocal(QStringLiteral("PHONE"));
    ASSERT_NE(phone, nullptr);
    driver.FailOn = QStringLiteral("Dial");
    EXPECT_EQ(phone->GetMember(QStringLiteral("DIAL"), nullptr), nullptr);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("line busy")));
    driver.FailOn = QStringLiteral("Hold");
    EXPECT_THROW(phone->GetMember(QStringLiteral("HOLD"), nullptr), std::runtime_error);
    // Still one entry, from DIAL: the thrown HOLD error was not reported to a handler as well.
    EXPECT_EQ(shown.size(), 1);
}

// Enabled and Value give the same answer, taken from the settings file under QAV_HOME. Writing
// either one raises nothing and changes neither the answer nor the file.
TEST_F(PhoneTest, EnabledAndValueReadTheSettingAndIgnoreWrites)
{
    QTemporaryDir home;
    qputenv("QAV_HOME", home.path().toUtf8());
    const QString ini = home.filePath(QStringLiteral("Plexaro.ini"));
    TQAVObject* phone = rt->GlobalVars->FindLocal(QStringLiteral("PHONE"));
    // Both states are tried on the same phone object, so the second round also shows that the
    // first answer is not kept after the file changes.
    for (const char* text : {"[Telephony]\r\nEnabled=1\r\n", "[Telephony]\r\nEnabled=0\r\n"}) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        const ScriptValue enabled = PropertyBridge::Read(PropTarget::Of(phone), QStringLiteral("Enabled"));
        EXPECT_EQ(Shown(PropertyBridge::Read(PropTarget::Of(phone), QStringLiteral("Value"))), Shown(enabled)) << text;
        for (const char* prop : {"Enabled", "Value"}) {
            // Writes the opposite of the current value; writing the same one would pass even if
            // the write took effect.
            PropertyBridge::Write(PropTarget::Of(phone), QLatin1String(prop), ScriptValue::Boolean(!enabled.toBool()));
            EXPECT_EQ(Shown(PropertyBridge::Read(PropTarget::Of(phone), QStringLiteral("Enabled"))), Shown(enabled)) << prop;
        }
        // Compares the whole file byte for byte, so a write that merely reformatted it would fail
        // here as well.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(text));
    }
    qunsetenv("QAV_HOME");
}

// Call events from the binding run the REFRESH function of the module shown in the form. The
// script appends its argument to the global HEARD, which outlives each run, so the test can read
// both events there in order.
TEST_F(PhoneTest, AcceptedAndHungUpCallsReachTheFormsRefreshHandler)
{
    TDM dm;
    QStringList shown;
    dm.ShowError = [&](const QString& m, const QString&, const QString&) { shown << m; };
    rt->GlobalVars->Add(new TQAVVar(ScriptValue(QString()), QStringLiteral("HEARD")));
    // The OnRefresh line in the module's settings ties the event to REFRESH. When HEARD is "fail",
    // the function divides by zero, which gives the test a handler that fails on demand.
    AddModule(100, QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"
                                  "FUNCTION REFRESH(A)\r\n{\r\n"
                                  " IF GLOBALVARS.HEARD = \"fail\" THEN X = 1 / 0;\r\n"
                                  " GLOBALVARS.HEARD = GLOBALVARS.HEARD + A + \";\";\r\n}\r\n"),
              QString(), QStringLiteral("[General]\r\nOnRefresh=REFRESH\r\n"));
    TTemplateForm form(*rt);
    auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    // The ModuleId argument picks the module added above under number 100.
    a->Add(new TQAVVar(ScriptValue(QStringLiteral("100")), QStringLiteral("ModuleId")));
    form.RunModule(a, nullptr);
    dll.DoCallAccepted(&form);
    dll.DoHangUp(&form);
    const QString del = QString(QChar(127));
    TQAVObject* heard = rt->GlobalVars->FindLocal(QStringLiteral("HEARD"));
    ScriptValue v;
    heard->GetVarValue(v);
    // Each event arrives as character 127 followed by EventType and its name; the semicolon after
    // it is added by the script. HEARD starts empty, so after two events it holds exactly these
    // two pieces.
    EXPECT_EQ(v.toString(), del + "EventType=OnCallAccept;" + del + "EventType=OnCallHangup;");
    EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    // A failing handler is shown, not raised; a window that is no module form is passed by.
    heard->SetVarValue(ScriptValue(QStringLiteral("fail")));
    EXPECT_NO_THROW(dll.DoHangUp(&form));
    EXPECT_EQ(shown.size(), 1);
    QWidget other;
    EXPECT_NO_THROW(dll.DoCallAccepted(&other));
    EXPECT_NO_THROW(dll.DoCallAccepted(nullptr));
}

} // namespace
} // namespace qav::test
