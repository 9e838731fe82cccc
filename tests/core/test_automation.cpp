// The automation registry and the hosts of outside automation objects, over a test class
// that records every call the host makes and raises events through the sink.
#include "core/datamodule.h"
#include "core/mvproxy.h"
#include "support/fakeautomation.h"

#include <QPoint>
#include <QTest>
#include <gtest/gtest.h>

namespace qav::test {
namespace {

const QString kDel = QString(QChar(127));

QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const AutomationError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFakeAutomation(); }
    void TearDown() override { EXPECT_EQ(FakeProxyObject::Live, 0); }
};

TEST_F(AutomationTest, RegistryByIdentifierAndMembersByName)
{
    // Identifiers and member names compare without case.
    std::unique_ptr<QObject> o = createAutomationObject(QStringLiteral("qavtest.PROXY"));
    ASSERT_NE(qobject_cast<FakeProxyObject*>(o.get()), nullptr);
    EXPECT_EQ(automationCall(o.get(), QStringLiteral("domethod"), {QStringLiteral("A"), 7}).toString(), QStringLiteral("A:7"));
    automationSet(o.get(), QStringLiteral("designing"), true);
    EXPECT_TRUE(automationGet(o.get(), QStringLiteral("DESIGNING")).toBool());
    // A call without arguments reads a property; a read calls a method without arguments.
    EXPECT_TRUE(automationCall(o.get(), QStringLiteral("Designing")).toBool());
    automationGet(o.get(), QStringLiteral("hide"));
    EXPECT_EQ(FakeProxyObject::Log.last(), QStringLiteral("Hide"));

    const struct {
        const char* what;
        std::function<void()> f;
        const char* error;
        qint32 code;
    } failures[] = {
        {"unknown identifier", [] { createAutomationObject(QStringLiteral("QAVTest.Missing")); }, "Invalid class string", kAutomationClassString},
        {"unknown method", [&] { automationCall(o.get(), QStringLiteral("Dial"), {1}); }, "Unknown name.", kAutomationUnknownName},
        {"unknown read", [&] { automationGet(o.get(), QStringLiteral("Colour")); }, "Unknown name.", kAutomationUnknownName},
        {"unknown write", [&] { automationSet(o.get(), QStringLiteral("Colour"), 1); }, "Unknown name.", kAutomationUnknownName},
        {"read-only write", [&] { automationSet(o.get(), QStringLiteral("Visible"), true); }, "Unknown name.", kAutomationUnknownName},
        {"argument count", [&] { automationCall(o.get(), QStringLiteral("DoMethod"), {1}); }, "Invalid number of parameters.", kAutomationBadParamCount},
        {"argument type", [&] { automationCall(o.get(), QStringLiteral("DoMethod"), {QPoint(1, 2), 1}); }, "Type mismatch.", kAutomationTypeMismatch},
        {"value type", [&] { automationSet(o.get(), QStringLiteral("Designing"), QPoint(1, 2)); }, "Type mismatch.", kAutomationTypeMismatch},
    };
    for (const auto& c : failures) {
        try {
            c.f();
            ADD_FAILURE() << c.what;
        } catch (const AutomationError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.what;
            EXPECT_EQ(e.code(), c.code) << c.what;
        }
    }
    // A maker that makes nothing, and an identifier taken back.
    registerAutomationClass(QStringLiteral("QAVTest.Null"), [] { return std::unique_ptr<QObject>(); });
    EXPECT_EQ(errorOf([] { createAutomationObject(QStringLiteral("QAVTest.Null")); }), QStringLiteral("Class not registered"));
    unregisterAutomationClass(QStringLiteral("qavtest.null"));
    EXPECT_FALSE(automationClassRegistered(QStringLiteral("QAVTest.Null")));
}

TEST_F(AutomationTest, ComponentActivationOrderAndRelease)
{
    TMVProxyComponent c;
    c.SetObjectName(QStringLiteral("QAVTest.Proxy"));
    c.SetDesigning(true);
    c.SetActive(true);
    c.SetActive(true); // a second True makes no second object
    EXPECT_EQ(FakeProxyObject::Log, (QStringList{"create", "OnEvent=sink", "Designing=1"}));
    EXPECT_EQ(FakeProxyObject::Live, 1);
    // The name is fixed while active, free again after.
    c.SetObjectName(QStringLiteral("QAVTest.Other"));
    EXPECT_EQ(c.ObjectName(), QStringLiteral("QAVTest.Proxy"));
    QString r = QStringLiteral("kept");
    c.DoMethod(QStringLiteral("Ping"), QStringLiteral("a=1"), r);
    EXPECT_EQ(r, QStringLiteral("Ping:a=1"));
    // Designing reads the object's flag while active.
    FakeProxyObject::Last->SetDesigning(false);
    EXPECT_FALSE(c.Designing());
    FakeProxyObject::Log.clear();
    c.SetActive(false);
    EXPECT_EQ(FakeProxyObject::Log, (QStringList{"OnEvent=null", "destroy"}));
    EXPECT_FALSE(c.Active());
    c.SetObjectName(QStringLiteral("QAVTest.Other"));
    EXPECT_EQ(c.ObjectName(), QStringLiteral("QAVTest.Other"));
    // Inactive: DoMethod leaves the result, Designing is the kept flag.
    r = QStringLiteral("kept");
    c.DoMethod(QStringLiteral("Ping"), QString(), r);
    EXPECT_EQ(r, QStringLiteral("kept"));
    EXPECT_FALSE(c.Designing());
}

TEST_F(AutomationTest, EventsReachOnEventAndFailuresBecomeCodes)
{
    TMVProxyComponent comp;
    TMVProxyControl ctl;
    QStringList heard;
    for (TMVProxyBase* host : std::initializer_list<TMVProxyBase*>{&comp, &ctl}) {
        host->SetObjectName(QStringLiteral("QAVTest.Proxy"));
        host->SetActive(true);
        FakeProxyObject* o = FakeProxyObject::Last;
        // Without a handler events are taken and answered empty.
        QString result = QStringLiteral("x");
        EXPECT_EQ(o->Raise(QStringLiteral("Clicked"), QStringLiteral("n=1"), &result), kAutomationOk);
        EXPECT_TRUE(result.isEmpty());
        host->OnEvent = [&](const QString& n, const QString& p) {
            if (n == QLatin1String("Boom"))
                throw std::runtime_error("handler failed");
            heard << n + QLatin1Char('|') + p;
            return QStringLiteral("answer");
        };
        EXPECT_EQ(o->Raise(QStringLiteral("Clicked"), QStringLiteral("n=2"), &result), kAutomationOk);
        EXPECT_EQ(result, QStringLiteral("answer"));
        // A raising handler: a failure code for the object, the host stays active.
        EXPECT_EQ(o->Raise(QStringLiteral("Boom"), QString()), kAutomationFail);
        EXPECT_TRUE(host->Active());
    }
    EXPECT_EQ(heard, (QStringList{"Clicked|n=2", "Clicked|n=2"}));

    // "StateChanged" in any case: the control keeps the state itself, the component passes it on.
    heard.clear();
    const char* names[] = {"StateChanged", "statechanged", "STATECHANGED", "sTaTeChAnGeD"};
    for (const char* n : names) {
        const QString state = QStringLiteral("a=1\r\nb=%1\r\n").arg(QLatin1String(n));
        ASSERT_EQ(qobject_cast<FakeProxyObject*>(ctl.Object())->Raise(QLatin1String(n), state), kAutomationOk);
        EXPECT_EQ(ctl.State(), (QStringList{"a=1", QStringLiteral("b=") + QLatin1String(n)}));
        ASSERT_EQ(qobject_cast<FakeProxyObject*>(comp.Object())->Raise(QLatin1String(n), state), kAutomationOk);
    }
    EXPECT_EQ(heard.size(), 4);
    EXPECT_TRUE(comp.State().isEmpty());
}

TEST_F(AutomationTest, ControlSendsStateBoundsAndShowsInItsWindow)
{
    QWidget form;
    form.resize(300, 200);
    auto* ctl = new TMVProxyControl(&form);
    ctl->setGeometry(30, 40, 50, 22);
    ctl->SetState({QStringLiteral("x=1"), QStringLiteral("y=2")});
    ctl->SetObjectName(QStringLiteral("QAVTest.Proxy"));
    ctl->SetObjectVisible(true);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ctl->SetActive(true);
    const QString bounds = "DoMethod SetBounds Left=0" + kDel + "Top=0" + kDel + "Width=50" + kDel + "Height=22";
    EXPECT_EQ(FakeProxyObject::Log, (QStringList{"create", "OnEvent=sink", "DoMethod SetState x=1\r\ny=2\r\n",
                                                 "Designing=0", "Show", bounds}));
    EXPECT_EQ(FakeProxyObject::Last->ShownOn, qulonglong(ctl->winId()));
    // The object found the control by its handle and shows itself inside it.
    ASSERT_TRUE(FakeProxyObject::Last->View);
    EXPECT_EQ(FakeProxyObject::Last->View->parentWidget(), ctl);
    EXPECT_TRUE(ctl->ObjectVisible());
    // Resized elsewhere on the form: still Left=0 and Top=0.
    FakeProxyObject::Log.clear();
    ctl->setGeometry(120, 90, 80, 30);
    EXPECT_EQ(FakeProxyObject::Log.value(0),
              "DoMethod SetBounds Left=0" + kDel + "Top=0" + kDel + "Width=80" + kDel + "Height=30");
    // Hidden by the object itself: the kept flag follows the object's.
    FakeProxyObject::Last->Hide();
    EXPECT_FALSE(ctl->ObjectVisible());
    ctl->SetObjectVisible(true);
    EXPECT_EQ(FakeProxyObject::Log.last(), QStringLiteral("Show"));
    FakeProxyObject::Log.clear();
    ctl->SetActive(false);
    EXPECT_EQ(FakeProxyObject::Log, (QStringList{"Hide", "OnEvent=null", "destroy"}));
    // Inactive: the kept flag, nothing sent.
    ctl->SetObjectVisible(false);
    ctl->resize(60, 20);
    EXPECT_EQ(FakeProxyObject::Log.size(), 3);
    EXPECT_FALSE(ctl->ObjectVisible());
}

TEST_F(AutomationTest, LoadingRemembersAndLoadedHandsErrorsOver)
{
    TDM dm;
    QStringList shown;
    dm.ShowError = [&](const QString& m, const QString&, const QString&) { shown << m; };
    dm.ShowUserError = [&](const QString& m, const QString&) { shown << m; };
    {
        // Active and Visible before the name: applied at the end of loading.
        TMVProxyControl ctl;
        ctl.BeginLoading();
        ctl.SetActive(true);
        ctl.SetObjectVisible(true);
        EXPECT_FALSE(ctl.Active());
        ctl.SetObjectName(QStringLiteral("QAVTest.Proxy"));
        ctl.Loaded();
        EXPECT_TRUE(ctl.Active());
        EXPECT_TRUE(ctl.ObjectVisible());
        EXPECT_TRUE(FakeProxyObject::Log.contains(QStringLiteral("Show")));
    }
    EXPECT_TRUE(shown.isEmpty());
    // An unknown identifier while loading goes to the application's handler; later it raises.
    TMVProxyComponent c;
    c.BeginLoading();
    c.SetObjectName(QStringLiteral("QAVTest.Missing"));
    c.SetActive(true);
    EXPECT_NO_THROW(c.Loaded());
    EXPECT_FALSE(c.Active());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Invalid class string")));
    EXPECT_EQ(errorOf([&] { c.SetActive(true); }), QStringLiteral("Invalid class string"));
    EXPECT_FALSE(c.Active());
}

TEST_F(AutomationTest, ObjectWithoutTheProtocolFailsAndIsStillReleased)
{
    TMVProxyComponent c;
    c.SetObjectName(QStringLiteral("QAVTest.Bare"));
    EXPECT_EQ(errorOf([&] { c.SetActive(true); }), QStringLiteral("Unknown name."));
    // It holds the object, which answers DoMethod; letting go still releases it.
    EXPECT_TRUE(c.Active());
    QString r;
    c.DoMethod(QStringLiteral("Ping"), QString(), r);
    EXPECT_EQ(r, QStringLiteral("Ping"));
    EXPECT_EQ(errorOf([&] { c.SetActive(false); }), QStringLiteral("Unknown name."));
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(errorOf([&] { c.SetActive(true); }), QStringLiteral("Unknown name."));
    // and the destructor lets go without raising
}

TEST(MVProxyParams, NameValuePairsJoinedByCharacter127)
{
    EXPECT_EQ(MVProxyParams({"Left", "Top"}, {0, QStringLiteral("x")}), "Left=0" + kDel + "Top=x");
    EXPECT_EQ(MVProxyParams({"A"}, {1.5}), QStringLiteral("A=1.5"));
    EXPECT_EQ(MVProxyParams({}, {}), QString());
    EXPECT_EQ(MVProxyParams({"A", "B"}, {1}), QStringLiteral("A=1")); // pairs only
}

} // namespace
} // namespace qav::test
