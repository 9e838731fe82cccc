// The main window: module 0 in the tree panel, a class module opened in a tab by
// LOADCLASSMODULE, the status bar, CLOSE and the close button, closing with the tabs' queries.
#include "script/script_fixture.h"

#include "script/builtins/dialogs.h"
#include "script/mainwindow.h"
#include "shell/mainform.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>

namespace qav::test {
namespace {

class NoDialogs : public DialogService {
public:
    int answer = 6;
    int MessageBox(const QString&, const QString&, int) override { return answer; }
};

class MainFormTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
        previous = setDialogService(&dialogs);
        formServices().ClassFunctionArgs = [](const QString& ct, const QString&) -> TQAVList* {
            auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
            a->Add(new TQAVVar(ScriptValue(QStringLiteral("2")), QStringLiteral("ModuleId")));
            a->Add(new TQAVVar(ScriptValue(QStringLiteral("Controls")), QStringLiteral("FuncName")));
            a->Add(new TQAVVar(ScriptValue(ct.section(QLatin1Char('.'), 0, 0)), QStringLiteral("MdlClass")));
            a->Add(new TQAVVar(ScriptValue(ct.section(QLatin1Char('.'), 1)), QStringLiteral("MdlType")));
            return a;
        };
        rt->GlobalVars->Add(new TQAVVar(ScriptValue("1"), QStringLiteral("ROLEID")));
    }
    void TearDown() override
    {
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        formServices() = FormServices();
        setDialogService(previous);
        ScriptTest::TearDown();
    }
    void Start(const QString& body, const QString& header = QString())
    {
        src.Texts[0] = ModuleText(body, header);
        main = std::make_unique<TMainForm>(*rt, QStringLiteral("C:\\conf\\Operator"), QStringLiteral("IVANOV"), QStringLiteral("1.0.0"));
        main->RunMainModule();
    }
    void Pump() { QCoreApplication::sendPostedEvents(); QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    NoDialogs dialogs;
    DialogService* previous = nullptr;
    std::unique_ptr<TMainForm> main;
};

TEST_F(MainFormTest, CaptionStatusBarAndMainModule)
{
    EXPECT_EQ(TMainForm::MainCaption(QStringLiteral("C:\\conf\\Operator"), QStringLiteral("IVANOV")), QStringLiteral("Operator [IVANOV]"));
    EXPECT_EQ(TMainForm::MainCaption(QStringLiteral("Operator"), QStringLiteral("A")), QStringLiteral("Operator [A]"));
    Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n STATUSBARTEXT(\"hello \" + Arguments.FuncName);\r\n}\r\n"),
          QStringLiteral("[pTop]\r\nTYPE=16\r\nAlign=1\r\nCaption=Top\r\n"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Operator [IVANOV]"));
    EXPECT_EQ(main->StatusText(1), QStringLiteral("hello Главный модуль"));
    EXPECT_EQ(main->StatusText(2), QStringLiteral("1.0.0"));
    EXPECT_EQ(main->StatusPanels[0]->minimumWidth(), 300);
    ASSERT_TRUE(main->MainModuleForm());
    EXPECT_EQ(main->MainModuleForm()->parentWidget(), main->pTreeView);
    EXPECT_TRUE(main->MainModuleForm()->ScrollClient->findChild<QWidget*>(QStringLiteral("pTop")));
    EXPECT_EQ(main->MainInterpreter(), main->MainModuleForm()->Interpreter());
    EXPECT_EQ(formServices().ArmBodyInterpreter(), main->MainInterpreter());
    EXPECT_FALSE(main->PhoneCall(QStringLiteral("123")));
}

TEST_F(MainFormTest, LoadClassModuleOpensTabAndCloseEndsIt)
{
    AddModule(2, "FUNCTION MAIN\r\n{\r\n ModuleResult = \"r\" + EXTERNALFUNC(\"ARM_BODY\", \"PING\");\r\n}\r\n"
                 "FUNCTION BYE\r\n{\r\n CLOSE;\r\n}\r\n");
    Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n GLOBALVARS.R = LOADCLASSMODULE(\"DEMO.CONTROLS\", \"\");\r\n}\r\n"
                         "FUNCTION PING\r\n{\r\n RESULT = \"pong\";\r\n}\r\n"));
    QTabWidget* tabs = main->PageControl();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Controls"));
    auto* tab = qobject_cast<TTemplateForm*>(tabs->widget(0));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->GetModuleTitle(), QStringLiteral("DEMO.CONTROLS"));
    ScriptValue r;
    rt->GlobalVars->FindLocal(QStringLiteral("R"))->GetVarValue(r);
    EXPECT_EQ(Shown(r), "S:rpong");
    // CLOSE posts the close message; the main window frees the form once it arrives.
    QPointer<TTemplateForm> watch(tab);
    ScriptValue ignored;
    tab->RunScriptProc(QStringLiteral("BYE"), nullptr, ignored);
    EXPECT_EQ(tabs->count(), 1);
    Pump();
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_FALSE(watch);
}

TEST_F(MainFormTest, CloseButtonRunsTheQueryAndWindowCloseAsksTabs)
{
    AddModule(2, "FUNCTION MAIN\r\n{\r\n}\r\nFUNCTION ASK\r\n{\r\n RESULT = GLOBALVARS.MAYCLOSE;\r\n}\r\n", QString(),
              "[General]\r\nOnCloseQuery=ASK\r\n");
    rt->GlobalVars->Add(new TQAVVar(ScriptValue("False"), QStringLiteral("MAYCLOSE")));
    Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n X = LOADCLASSMODULE(\"DEMO.CONTROLS\", \"\");\r\n}\r\n"));
    auto* tab = qobject_cast<TTemplateForm*>(main->PageControl()->widget(0));
    ASSERT_TRUE(tab);
    dialogs.answer = 2; // Cancel: the tab stays
    tab->sbClose->click();
    Pump();
    EXPECT_EQ(main->PageControl()->count(), 1);
    EXPECT_FALSE(main->close());
    rt->GlobalVars->FindLocal(QStringLiteral("MAYCLOSE"))->SetVarValue(ScriptValue("True"));
    EXPECT_TRUE(main->close());
    EXPECT_EQ(main->PageControl()->count(), 0);
}

} // namespace
} // namespace qav::test
