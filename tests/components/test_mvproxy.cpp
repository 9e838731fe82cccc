// The script wrappers of the automation hosts in a module form: DOMETHOD on both, OnEvent
// with EventName and Params, a raising handler, the visual host's default size and its
// visibility, over the recording test class.
#include "components/mvproxywrappers.h"
#include "script/builtin.h"
#include "script/mainwindow.h"
#include "script/propbridge.h"
#include "script/templateform.h"
#include "core/datamodule.h"
#include "script/script_fixture.h"
#include "support/fakeautomation.h"

#include <QTest>

namespace qav::test {
namespace {

class ProxyWrappersTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
        RegisterProxyComponents();
        RegisterFakeAutomation();
        formServices().ApplicationException = [this](std::exception_ptr) { ++handled; };
        rt->GlobalVars->Add(new TQAVVar(ScriptValue(QString()), QStringLiteral("EV")));
        // Errors at the end of loading go to the data module's handler.
        dm = std::make_unique<TDM>();
        dm->ShowError = [this](const QString& m, const QString&, const QString&) { loadErrors << m; };
        dm->ShowUserError = [this](const QString& m, const QString&) { loadErrors << m; };
    }
    void TearDown() override
    {
        form.reset();
        formServices() = FormServices();
        dm.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ScriptTest::TearDown();
        EXPECT_EQ(FakeProxyObject::Live, 0);
    }
    TTemplateForm& Open(const QString& header, const QString& program)
    {
        AddModule(100, program, QString(), header);
        form = std::make_unique<TTemplateForm>(*rt);
        auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
        a->Add(new TQAVVar(ScriptValue(QStringLiteral("100")), QStringLiteral("ModuleId")));
        form->RunModule(a, nullptr);
        return *form;
    }
    template <class W>
    W* Wrapper(const char* name)
    {
        TQAVObject* o = form->FindScriptObject(QLatin1String(name));
        if (o && o->AsRef())
            o = o->AsRef()->Target.get();
        return dynamic_cast<W*>(o);
    }
    ScriptValue Global(const char* name)
    {
        ScriptValue v;
        if (TQAVObject* o = rt->GlobalVars->FindLocal(UpperName(QLatin1String(name))))
            o->GetVarValue(v);
        return v;
    }
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TTemplateForm> form;
    int handled = 0;
    QStringList loadErrors;
};

const char* kProgram =
    "FUNCTION MAIN\r\n{\r\n}\r\n"
    "FUNCTION CALLS\r\n{\r\n"
    " GLOBALVARS.R1 = PX.DOMETHOD(\"Ping\", \"a=1\");\r\n"
    " GLOBALVARS.R2 = PC.DOMETHOD(\"Pong\", 5);\r\n"
    " GLOBALVARS.R3 = PX.DOMETHOD(\"Ping\");\r\n"
    " GLOBALVARS.R4 = IDLE.DOMETHOD(\"Ping\", \"x\");\r\n"
    " GLOBALVARS.R5 = PX.Active;\r\n}\r\n"
    "FUNCTION ONEV(EventName, Params)\r\n{\r\n"
    " IF EventName = \"Boom\" THEN X = 1 / 0;\r\n"
    " GLOBALVARS.EV = GLOBALVARS.EV + EventName + \"|\" + Params + \";\";\r\n"
    " RESULT = \"ignored\";\r\n}\r\n";

TEST_F(ProxyWrappersTest, DoMethodOnBothAndEventsToTheHandler)
{
    // Active before ObjectName in the description: activated once loading ends.
    Open(QStringLiteral("[PX]\r\nTYPE=117\r\nActive=True\r\nObjectName=QAVTest.Proxy\r\nOnEvent=ONEV\r\n"
                        "[PC]\r\nTYPE=34\r\nLeft=30\r\nTop=40\r\nActive=True\r\nObjectName=QAVTest.Proxy\r\n"
                        "Visible=True\r\nOnEvent=ONEV\r\n"
                        "[IDLE]\r\nTYPE=117\r\nObjectName=QAVTest.Proxy\r\n"),
         QString::fromLatin1(kProgram));
    auto* px = Wrapper<TQAVMVProxyComponent>("PX");
    auto* pc = Wrapper<TQAVMVProxyControl>("PC");
    ASSERT_TRUE(px && pc);
    ASSERT_TRUE(px->Proxy()->Active());
    ASSERT_TRUE(pc->Proxy()->Active());
    EXPECT_EQ(FakeProxyObject::Live, 2);
    // The visual host: 50 x 22 where the description put it, its object shown in it.
    EXPECT_EQ(pc->Proxy()->geometry(), QRect(30, 40, 50, 22));
    EXPECT_TRUE(pc->Proxy()->ObjectVisible());
    EXPECT_EQ(Shown(PropertyBridge::Read(PropTarget::Of(static_cast<TQAVObject*>(pc)), QStringLiteral("objectname"))), "S:QAVTest.Proxy");

    FakeProxyObject::Log.clear();
    ScriptValue r;
    form->RunScriptProc(QStringLiteral("CALLS"), nullptr, r);
    EXPECT_EQ(Shown(Global("R1")), "S:Ping:a=1");
    EXPECT_EQ(Shown(Global("R2")), "S:Pong:5");
    EXPECT_EQ(Shown(Global("R3")), "S:Wrong arguments count");
    EXPECT_EQ(Shown(Global("R4")), "S:"); // an inactive host answers empty
    EXPECT_EQ(Shown(Global("R5")), "S:True");
    EXPECT_EQ(FakeProxyObject::Log, (QStringList{"DoMethod Ping a=1", "DoMethod Pong 5"}));

    // Events: EventName and Params reach the handler, its result is not the object's answer.
    auto* pxObject = qobject_cast<FakeProxyObject*>(px->Proxy()->Object());
    auto* pcObject = qobject_cast<FakeProxyObject*>(pc->Proxy()->Object());
    QString answer = QStringLiteral("x");
    EXPECT_EQ(pxObject->Raise(QStringLiteral("Clicked"), QStringLiteral("n=1"), &answer), kAutomationOk);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(pcObject->Raise(QStringLiteral("stateCHANGED"), QStringLiteral("s=1")), kAutomationOk);
    EXPECT_EQ(pxObject->Raise(QStringLiteral("StateChanged"), QStringLiteral("s=2")), kAutomationOk);
    EXPECT_EQ(Shown(Global("EV")), "S:Clicked|n=1;StateChanged|s=2;");
    EXPECT_EQ(pc->Proxy()->State(), QStringList{QStringLiteral("s=1")});
    // A raising handler: the error goes to the application's handler, the object gets a
    // failure code, the host stays active.
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(pcObject->Raise(QStringLiteral("Boom"), QString()), kAutomationFail);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(pc->Proxy()->Active());
}

TEST_F(ProxyWrappersTest, VisibleAndActiveFromScriptAndUnknownIdentifier)
{
    Open(QStringLiteral("[PC]\r\nTYPE=34\r\nObjectName=QAVTest.Proxy\r\n"
                        "[BAD]\r\nTYPE=117\r\nObjectName=No.Such.Class\r\nActive=True\r\n"),
         QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"));
    // The unknown identifier failed at the end of loading: handed to the application's handler.
    ASSERT_EQ(loadErrors.size(), 1);
    EXPECT_TRUE(loadErrors[0].contains(QStringLiteral("Invalid class string")));
    auto* pc = Wrapper<TQAVMVProxyControl>("PC");
    auto* bad = Wrapper<TQAVMVProxyComponent>("BAD");
    ASSERT_TRUE(pc && bad);
    EXPECT_FALSE(bad->Proxy()->Active());
    EXPECT_EQ(pc->Proxy()->size(), QSize(50, 22));
    form->resize(300, 200);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto write = [](TQAVObject* o, const char* prop, const ScriptValue& v) {
        PropertyBridge::Write(PropTarget::Of(o), QLatin1String(prop), v);
    };
    write(pc, "Active", ScriptValue::Boolean(true));
    // Not shown until Visible is set: then the control and the object inside it.
    EXPECT_FALSE(pc->Proxy()->ObjectVisible());
    write(pc, "Visible", ScriptValue::Boolean(true));
    EXPECT_TRUE(pc->Proxy()->isVisible());
    EXPECT_TRUE(pc->Proxy()->ObjectVisible());
    write(pc, "Visible", ScriptValue::Boolean(false));
    EXPECT_FALSE(pc->Proxy()->isVisible());
    EXPECT_EQ(FakeProxyObject::Log.last(), QStringLiteral("Hide"));
    // Later an unknown identifier raises to the script.
    EXPECT_ANY_THROW(write(bad, "Active", ScriptValue::Boolean(true)));
    write(bad, "ObjectName", ScriptValue(QStringLiteral("QAVTest.Proxy")));
    write(bad, "Designing", ScriptValue::Boolean(true));
    write(bad, "Active", ScriptValue::Boolean(true));
    EXPECT_TRUE(bad->Proxy()->Active());
    EXPECT_TRUE(qobject_cast<FakeProxyObject*>(bad->Proxy()->Object())->Designing());
}

} // namespace
} // namespace qav::test
