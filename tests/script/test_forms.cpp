// Module forms, the component factory, the control wrappers and the window built-ins, over
// real widgets on the offscreen platform and a test main window.
#include "script_fixture.h"

#include "core/moduleevent.h"
#include "script/alignlayout.h"
#include "script/builtins/dialogs.h"
#include "script/builtins/windowfuncs.h"
#include "script/mainwindow.h"
#include "script/templateform.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTabWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace qav::test {
namespace {

// Main window double built on real widgets, so forms can be parented to its tabs or tree panel.
// Status text is stored and module opening goes through a callback; phone, help, repaint and cache
// calls do nothing or answer false.
class TestMainWindow : public IMainWindow {
public:
    QWidget window;
    QTabWidget tabs{&window};
    QWidget tree{&window};
    // Three panels, so valid indexes are 0 to 2. Reading goes through value(), which gives an
    // empty string outside that range, but writing uses operator[] and needs a valid index.
    QStringList status{QString(), QString(), QString()};
    QList<int> closeMessages;
    std::function<void(TQAVList*, QWidget*, TQAVObject*&)> open;
    QWidget* Window() override { return &window; }
    // CloseQueryTable expects the save question's box caption to be this text, a space and the
    // form's caption, so changing it changes that test too.
    QString Caption() override { return QStringLiteral("Operator [IVANOV]"); }
    // Takes ownership of args. With a callback set, the callback must pass the list on, as
    // LoadClassModuleRightsAndResultHolder does through RunModule; without one the list is deleted
    // here and result stays as the caller left it.
    void OpenModule(TQAVList* args, int, QWidget* parent, TQAVObject*& result) override
    {
        if (open)
            open(args, parent, result);
        else
            delete args;
    }
    bool PhoneCall(const QString&) override { return false; }
    void BringModuleToFront(QWidget*) override {}
    QString StatusText(int panel) override { return status.value(panel); }
    void SetStatusText(int panel, const QString& t) override { status[panel] = t; }
    void RepaintStatusBar() override {}
    QTabWidget* PageControl() override { return &tabs; }
    QWidget* TreePanel() override { return &tree; }
    void ShowHelp() override {}
    void ClearActiveOleControl() override {}
    bool ReleaseToCache(QWidget*) override { return false; }
};

// Answers message boxes without showing them. Each call appends one entry to both lists, so
// texts[i] and captions[i] describe the same box; tests that loop must clear both and set answer
// before each case.
class ScriptedDialogs : public DialogService {
public:
    int answer = 2;
    QStringList texts, captions;
    int MessageBox(const QString& text, const QString& caption, int) override
    {
        texts << text;
        captions << caption;
        return answer;
    }
};

// Catches the close messages posted to the main window.
class MessageCatcher : public QObject {
public:
    // Filled in step with forms: entry i of both lists comes from the same message. The forms are
    // held by QPointer, so an entry turns null instead of dangling once its form is destroyed.
    QList<quint32> wparams;
    QList<QPointer<QObject>> forms;
    // Returning true matters because Filter passes this result on from eventFilter, which stops
    // the message before the window handles it. The type check has to precede the cast, since only
    // a close message is a TMainWindowMessage.
    bool event(QEvent* e) override
    {
        if (e->type() == kCloseModuleEvent) {
            auto* m = static_cast<TMainWindowMessage*>(e);
            wparams << m->WParam;
            forms << m->LParam;
            return true;
        }
        return QObject::event(e);
    }
};

// Fixture that wires the script runtime to the test main window and the recording dialog service.
// A typical test stores a module with AddModule, runs it in a form, and has the script leave its
// results in GLOBALVARS, where Global reads them back after the run.
class FormTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
        rt->MainWindow = &mw;
        InstallModuleFormHooks(*rt);
        mw.window.installEventFilter(&filter);
        // The service in place before is kept, because dialogs belongs to this fixture and must
        // not stay installed after the fixture is gone.
        previousDialogs = setDialogService(&dialogs);
        // With LANG at RUS the header test gets its PANEL1 caption from the Resource\RUS section
        // and not from Resource\ENG.
        rt->GlobalVars->Add(new TQAVVar(ScriptValue("RUS"), QStringLiteral("LANG")));
    }
    // Forms go first, while the runtime they were built over and the window widgets some of them
    // are parented to still exist. Then pending deferred deletions are delivered, the dialog
    // service is restored, and only after that does the base class tear down.
    void TearDown() override
    {
        forms.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setDialogService(previousDialogs);
        ScriptTest::TearDown();
    }
    // Swallows close messages only once a test has set catcher; until then they pass through to
    // the window. The messages are posted, not sent, so a test must also flush the window's queue
    // before looking at the catcher.
    struct Filter : QObject {
        MessageCatcher* catcher = nullptr;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == kCloseModuleEvent && catcher)
                return catcher->event(e);
            return false;
        }
    } filter;

    // Builds the argument list for a module run. A null string leaves its entry out, while an
    // empty one adds an entry with an empty value, and the title tests depend on that difference.
    // The caller gets a raw pointer: it is either handed to RunModule or kept in a unique_ptr when
    // it is only compared.
    static TQAVList* Args(int moduleId, const QString& cls = QString(), const QString& type = QString(), const QString& name = QString())
    {
        auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
        a->Add(new TQAVVar(ScriptValue(QString::number(moduleId)), QStringLiteral("ModuleId")));
        a->Add(new TQAVVar(ScriptValue(QStringLiteral("Func %1").arg(moduleId)), QStringLiteral("FuncName")));
        if (!cls.isNull()) a->Add(new TQAVVar(ScriptValue(cls), QStringLiteral("MdlClass")));
        if (!type.isNull()) a->Add(new TQAVVar(ScriptValue(type), QStringLiteral("MdlType")));
        if (!name.isNull()) a->Add(new TQAVVar(ScriptValue(name), QStringLiteral("MdlName")));
        return a;
    }
    // The returned reference stays good when the vector grows, because the vector moves the
    // unique_ptrs and not the forms. A form with a parent is still deleted through the vector; as
    // a QWidget it then leaves its parent's child list, so the parent does not delete it again.
    TTemplateForm& NewForm(QWidget* parent = nullptr)
    {
        forms.push_back(std::make_unique<TTemplateForm>(*rt, parent));
        return *forms.back();
    }
    // Stores the module and runs it at once, so MAIN has finished on return and an exception from
    // it reaches the test. Modules that MAIN needs, such as an included one, must be added before
    // this call.
    TTemplateForm& Open(int id, const QString& program, const QString& header = QString())
    {
        AddModule(id, program, QString(), header);
        TTemplateForm& f = NewForm();
        f.RunModule(Args(id), nullptr);
        return f;
    }
    // Looks the name up in upper case, so tests may write it either way. A variable that does not
    // exist gives a default ScriptValue, not a failure.
    ScriptValue Global(const char* name)
    {
        TQAVObject* o = rt->GlobalVars->FindLocal(UpperName(QLatin1String(name)));
        ScriptValue v;
        if (o) o->GetVarValue(v);
        return v;
    }
    TestMainWindow mw;
    MessageCatcher catcher;
    ScriptedDialogs dialogs;
    DialogService* previousDialogs = nullptr;
    // Declared after mw and dialogs, so even without TearDown the forms would be destroyed before
    // the widgets and services they use.
    std::vector<std::unique_ptr<TTemplateForm>> forms;
};

// Mixes good entries with ones the loader must survive: Width and Left are not numbers,
// NoSuchProperty is unknown, and PANEL2 names a parent that is declared after it. The two Resource
// sections give rival captions for PANEL1.
const char* const kHeader =
    "[General]\r\nOnClose=DOCLOSE\r\nWidth=abc\r\nHeight=300\r\n"
    "[PANEL1]\r\nTYPE=16\r\nAlign=1\r\nHeight=40\r\nCaption=Top\r\n"
    "[PANEL2]\r\nTYPE=16\r\nAlign=5\r\nParent=PANEL3\r\nNoSuchProperty=1\r\nLeft=abc\r\n"
    "[PANEL3]\r\nTYPE=16\r\nAlign=5\r\n"
    "[Resource\\RUS]\r\nrs_PANEL1_Caption=Верх\r\n"
    "[Resource\\ENG]\r\nrs_PANEL1_Caption=Top!\r\n";

// MAIN itself records what it sees, which proves the order: components, their properties and the
// language resources are all in place before the first script line runs.
TEST_F(FormTest, HeaderBuildsComponentsInScopeOrderBeforeMain)
{
    TTemplateForm& f = Open(5,
        "FUNCTION MAIN\r\n{\r\n GLOBALVARS.SEEN = PANEL1.Caption + \"|\" + PANEL2.Parent;\r\n}\r\n"
        "FUNCTION DOCLOSE\r\n{\r\n}\r\n", QString::fromUtf8(kHeader));
    QStringList names;
    TQAVList* scope = f.Interpreter()->ModuleScope();
    for (int i = 0; i < scope->Count(); ++i)
        names << scope->NameAt(i);
    // The built-in names come first, then the components in header order, then the resource key.
    // PANEL2 stays ahead of PANEL3 although it ends up inside it, so parenting does not reorder
    // the scope.
    EXPECT_EQ(names.mid(0, 9).join(QLatin1Char(',')),
              QStringLiteral("MODULERESULT,TEMPLATEFORM,FORM,TOOLBAR,ARGUMENTS,PANEL1,PANEL2,PANEL3,RS_PANEL1_CAPTION"));
    EXPECT_EQ(Shown(Global("SEEN")), "S:Верх|PANEL3");
    EXPECT_EQ(f.OnClose, QStringLiteral("DOCLOSE"));
    // Height is applied even though the Width line just before it is unusable: a bad value costs
    // only its own property.
    EXPECT_EQ(f.height(), 300);
    EXPECT_EQ(f.Caption(), QStringLiteral("Func 5"));
    // PANEL2 went into PANEL3 at Loaded; PANEL1 sits in the scroll box.
    auto* p1 = f.ScrollClient->findChild<QWidget*>(QStringLiteral("PANEL1"));
    auto* p3 = f.ScrollClient->findChild<QWidget*>(QStringLiteral("PANEL3"));
    ASSERT_TRUE(p1 && p3);
    EXPECT_EQ(p1->parentWidget(), f.ScrollClient);
    ASSERT_TRUE(p3->findChild<QWidget*>(QStringLiteral("PANEL2")));
    f.resize(400, 300);
    f.show();
    // Runs the layout directly, so the geometry can be checked without waiting for events. PANEL1
    // (Align=1) takes the full width at its own height of 40; PANEL3 (Align=5) starts at 40 and
    // gets the remaining client height.
    AlignLayout::Realign(f.ScrollClient);
    EXPECT_EQ(p1->geometry(), QRect(0, 0, f.ScrollClient->width(), 40));
    EXPECT_EQ(p3->geometry().top(), 40);
    EXPECT_EQ(p3->height(), f.ScrollClient->height() - 40);
    EXPECT_EQ(f.pToolBar->height(), 19);
    EXPECT_EQ(f.pPinup->width(), 54);
    EXPECT_EQ(f.sbHelp->text(), QStringLiteral("?"));
    EXPECT_TRUE(f.sbHelp->font().bold());
}

TEST_F(FormTest, FactoryEdgeCases)
{
    // kind tells which exception type must arrive: "script" for EInterpretException, "variant" for
    // EScriptError, empty for none. An unknown type number gives the first, a type that is not a
    // number the second, while a bad colour, Align=99 and a negative width raise nothing.
    struct Case {
        const char* header;
        const char* kind;
        const char* contains;
    } cases[] = {
        {"[X]\r\nTYPE=55\r\n", "script", "iniPart - wrong component type"},
        {"[X]\r\nTYPE=-7\r\n", "script", "iniPart - wrong component type"},
        {"[X]\r\nTYPE=abc\r\n", "variant", "abc"},
        {"[X]\r\nTYPE=16\r\nColor=notacolour\r\nAlign=99\r\nWidth=-5\r\n", "", ""},
    };
    int id = 20;
    for (const Case& c : cases) {
        AddModule(++id, "FUNCTION MAIN\r\n{\r\n}\r\n", QString(), QString::fromLatin1(c.header));
        TTemplateForm& f = NewForm();
        std::string kind;
        QString message;
        try {
            f.RunModule(Args(id), nullptr);
        } catch (const EInterpretException& e) {
            kind = "script";
            message = e.Message();
        } catch (const EScriptError& e) {
            kind = "variant";
            message = e.Message();
        }
        EXPECT_EQ(kind, c.kind) << c.header;
        EXPECT_TRUE(message.contains(QLatin1String(c.contains))) << message.toStdString();
    }
    // Without a module id: "Unknown Module".
    TTemplateForm& f = NewForm();
    // The list has no ModuleId entry, so RunModule cannot tell which module to load and must throw
    // EModuleError.
    auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    EXPECT_THROW(f.RunModule(a, nullptr), EModuleError);
}

// A DebugException out of MAIN makes the form start MAIN again instead of failing. The override
// throws on calls 1 and 2 and returns 3 on the third, so both the counter and the script's
// variable end at 3.
TEST_F(FormTest, DebugExceptionRunsMainAgain)
{
    // Static so that the lambda can use it without a capture, and reset here because a static
    // keeps its value if the test is run again in the same process.
    static int runs = 0;
    runs = 0;
    BuiltinOverride tick("TICKCOUNT", [](TInterpretator&) -> TQAVObject* {
        if (++runs < 3)
            throw DebugException();
        return NewResult(ScriptValue(qint64(runs)));
    });
    Open(7, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.RUNS = TICKCOUNT;\r\n}\r\n");
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(Shown(Global("RUNS")), "I:3");
}

// A failing MAIN has two effects: the exception still reaches the caller of RunModule, and a close
// message for the form is posted to the main window. Its WParam is 0, unlike the 0x10000 that the
// CLOSE statement posts.
TEST_F(FormTest, ScriptErrorInMainPostsCloseWithoutQuery)
{
    filter.catcher = &catcher;
    AddModule(8, "FUNCTION MAIN\r\n{\r\n STOP(\"bad\");\r\n}\r\n");
    TTemplateForm& f = NewForm();
    EXPECT_THROW(f.RunModule(Args(8), nullptr), UserException);
    QCoreApplication::sendPostedEvents(&mw.window);
    ASSERT_EQ(catcher.wparams.size(), 1);
    EXPECT_EQ(catcher.wparams[0], 0u);
    EXPECT_EQ(catcher.forms[0].data(), &f);
}

// Walks through the closing decision. Without a query, or when it answers True, no box appears and
// OnClose gets NeedSave False. On False the box decides: 6 closes with NeedSave True, 7 closes
// with False, and 2 keeps the form open without running OnClose. A silent STOP in OnClose also
// keeps it open, after NEEDSAVE was already written.
TEST_F(FormTest, CloseQueryTable)
{
    struct Case {
        const char* query;   // OnCloseQuery's answer, or nullptr for none
        int answer;          // the box's button
        bool silentStop;     // OnClose ends with a silent STOP
        bool closes;
        const char* needSave;
        bool asked;
    } cases[] = {
        {nullptr, 2, false, true, "False", false},
        {"True", 2, false, true, "False", false},
        {"False", 6, false, true, "True", true},
        {"False", 7, false, true, "False", true},
        {"False", 2, false, false, "", true},
        {"True", 2, true, false, "False", false},
    };
    int id = 40;
    for (const Case& c : cases) {
        QString header = QStringLiteral("[General]\r\nOnClose=DOCLOSE\r\n");
        QString program = QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\nFUNCTION DOCLOSE(NeedSave)\r\n{\r\n GLOBALVARS.NEEDSAVE = NeedSave;\r\n");
        if (c.silentStop)
            program += QStringLiteral(" STOP;\r\n");
        program += QStringLiteral("}\r\n");
        if (c.query) {
            header += QStringLiteral("OnCloseQuery=ASK\r\n");
            program += QStringLiteral("FUNCTION ASK\r\n{\r\n RESULT = %1;\r\n}\r\n").arg(QLatin1String(c.query));
        }
        rt->GlobalVars->Add(new TQAVVar(ScriptValue(QString()), QStringLiteral("NEEDSAVE")));
        // Clears what the previous case left behind. The cancelled case relies on it: its expected
        // value is the empty string, which shows that OnClose did not run.
        rt->GlobalVars->FindLocal(QStringLiteral("NEEDSAVE"))->SetVarValue(ScriptValue(QString()));
        dialogs.answer = c.answer;
        dialogs.texts.clear();
        dialogs.captions.clear();
        TTemplateForm& f = NewForm(&mw.tabs);
        mw.tabs.addTab(&f, QStringLiteral("Tab"));
        AddModule(++id, program, QString(), header);
        f.RunModule(Args(id), nullptr);
        // The page control's visibility is compared before and after, because CloseQuery must
        // leave it as it found it.
        const bool visibleBefore = mw.tabs.isVisible();
        EXPECT_EQ(f.CloseQuery(), c.closes) << id;
        EXPECT_EQ(mw.tabs.isVisible(), visibleBefore);
        EXPECT_EQ(Global("NEEDSAVE").toString(), QLatin1String(c.needSave)) << id;
        EXPECT_EQ(!dialogs.texts.isEmpty(), c.asked) << id;
        if (c.asked) {
            EXPECT_EQ(dialogs.texts[0], QStringLiteral("Сохранить изменения перед закрытием формы?"));
            EXPECT_EQ(dialogs.captions[0], QStringLiteral("Operator [IVANOV] Func %1").arg(id));
        }
    }
}

// A title joins class, type and name with dots and stops at the first empty part: ORDER, "", MAIN
// gives ORDER and not ORDER..MAIN. With no parts at all it is empty.
TEST_F(FormTest, TitlesAndSameArguments)
{
    struct Case {
        const char *cls, *type, *name, *title;
    } cases[] = {
        {"ORDER", "EDIT", "MAIN", "ORDER.EDIT.MAIN"},
        {"ORDER", "", "MAIN", "ORDER"},
        {"ORDER", "EDIT", "", "ORDER.EDIT"},
        {nullptr, nullptr, nullptr, ""},
    };
    int id = 60;
    for (const Case& c : cases) {
        AddModule(++id, "FUNCTION MAIN\r\n{\r\n}\r\n");
        TTemplateForm& f = NewForm();
        f.RunModule(Args(id, c.cls ? QLatin1String(c.cls) : QString(), c.type ? QLatin1String(c.type) : QString(),
                         c.name ? QLatin1String(c.name) : QString()), nullptr);
        EXPECT_EQ(f.GetModuleTitle(), QLatin1String(c.title));
    }
    // The first form ran module 61 with ORDER, EDIT, MAIN, since id is raised before its first
    // use. The lists built below match that run except for the one changed name.
    TTemplateForm& f = *forms.front();
    std::unique_ptr<TQAVList> same(Args(61, "ORDER", "EDIT", "MAIN"));
    std::unique_ptr<TQAVList> other(Args(61, "ORDER", "EDIT", "OTHER"));
    EXPECT_TRUE(f.SameArguments(same.get()));
    EXPECT_FALSE(f.SameArguments(other.get()));
    // Only one side with a node: still the same arguments.
    auto* node = new TQAVList(true, QStringLiteral("NODE"), nullptr);
    same->Add(node);
    EXPECT_TRUE(f.SameArguments(same.get()));
}

// Checks the key codes and shift state a handler receives, which are not Qt's own values: F2
// arrives as 113 and Return as 13. Control together with Shift gives 1, Shift alone 2, and Alt 0.
TEST_F(FormTest, ControlEventsRunHandlers)
{
    TTemplateForm& f = Open(70,
        "FUNCTION MAIN\r\n{\r\n}\r\n"
        "FUNCTION KD(Sender, KeyCode, Shift)\r\n{\r\n GLOBALVARS.KD = Sender + \":\" + KeyCode + \":\" + Shift;\r\n}\r\n"
        "FUNCTION KP(Sender, KeyCode)\r\n{\r\n GLOBALVARS.KP = KeyCode;\r\n}\r\n"
        "FUNCTION CL(Sender)\r\n{\r\n GLOBALVARS.CL = Sender;\r\n}\r\n",
        QStringLiteral("[P]\r\nTYPE=16\r\nOnKeyDown=KD\r\nOnKeyPress=KP\r\nOnClick=CL\r\nWidth=50\r\nHeight=50\r\n"));
    f.show();
    auto* p = f.ScrollClient->findChild<QWidget*>(QStringLiteral("P"));
    ASSERT_TRUE(p);
    p->setFocusPolicy(Qt::StrongFocus);
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* down;
    } keys[] = {
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "P:65:1"},
        {Qt::Key_A, Qt::ShiftModifier, "P:65:2"},
        {Qt::Key_F2, Qt::NoModifier, "P:113:0"},
        {Qt::Key_Return, Qt::AltModifier, "P:13:0"},
    };
    for (const Key& k : keys) {
        QTest::keyPress(p, k.key, k.mods);
        EXPECT_EQ(Shown(Global("KD")), std::string("S:") + k.down);
    }
    // OnKeyPress gets the character, not the key: a lower-case z arrives as 122, whereas OnKeyDown
    // reports the A key as 65 whatever the modifiers.
    QTest::keyClick(p, 'z');
    EXPECT_EQ(Shown(Global("KP")), "I:122");
    QTest::mouseClick(p, Qt::LeftButton);
    EXPECT_EQ(Shown(Global("CL")), "S:P");
}

// The mark must be set before the wrapper is built. The wrapper then leaves OnClick to whoever
// claimed it and still hooks OnDblClick, which nobody marked.
TEST_F(FormTest, EventHandledElsewhereKeepsItsHandler)
{
    TTemplateForm& f = NewForm();
    auto* w = new TPanelWidget(f.ScrollClient);
    TQAVControl::MarkEventHandled(w, "OnClick");
    TQAVPanel wrapper(w, nullptr);
    EXPECT_FALSE(wrapper.Hooked("OnClick"));
    EXPECT_TRUE(wrapper.Hooked("OnDblClick"));
}

// The handler's result is a menu description: items separated by |, each holding a caption path, a
// handler name and an icon name separated by commas. A backslash in the path opens a submenu, so
// File\Open and File\Close share one File menu.
TEST_F(FormTest, PopupTextBuildsMenuAndRunsClick)
{
    TTemplateForm& f = Open(80,
        "FUNCTION MAIN\r\n{\r\n}\r\n"
        "FUNCTION MENU(Sender)\r\n{\r\n RESULT = GLOBALVARS.ITEMS;\r\n}\r\n"
        "FUNCTION DOOPEN(Sender)\r\n{\r\n GLOBALVARS.CLICKED = Sender;\r\n}\r\n",
        QStringLiteral("[P]\r\nTYPE=16\r\nOnPopupMenu=MENU\r\n"));
    auto* w = dynamic_cast<TQAVControl*>(f.Interpreter()->ModuleScope()->FindLocal(QStringLiteral("P")));
    ASSERT_TRUE(w);
    // Besides plain menus the table covers blanks around the parts, a quoted caption, an item
    // without a caption, which is dropped, a text of bare separators, which gives an empty menu,
    // and a quote that is never closed.
    struct Case {
        const char* text;
        const char* shape; // top-level captions (submenus with their items in brackets)
    } cases[] = {
        {"|File\\Open,DOOPEN|File\\Close,DOCLOSE,close", "File[Open,Close]"},
        {"Open,DOOPEN", "Open"},
        {"| \"Save as\" , DOOPEN | Quit", "Save as,Quit"},
        {"|,X|A", "A"},
        {"A|B%|C", "A,B"},
        {"|||", ""},
        {"\"unterminated", "unterminated"},
    };
    // Takes itself as a parameter because a lambda stored in an auto variable cannot name itself,
    // and submenus need the recursion.
    auto shape = [](QMenu* m, auto& self) -> QString {
        QStringList parts;
        for (QAction* a : m->actions())
            parts << (a->menu() ? a->text() + QLatin1Char('[') + self(a->menu(), self) + QLatin1Char(']') : a->text());
        return parts.join(QLatin1Char(','));
    };
    for (const Case& c : cases) {
        rt->GlobalVars->Add(new TQAVVar(ScriptValue(), QStringLiteral("ITEMS")));
        // Overwrites the value explicitly, so each case starts from its own text even though ITEMS
        // already exists from the second round on.
        rt->GlobalVars->FindLocal(QStringLiteral("ITEMS"))->SetVarValue(ScriptValue(QString::fromUtf8(c.text)));
        w->PopupMenuPopup();
        EXPECT_EQ(shape(w->PopupMenu(), shape), QLatin1String(c.shape)) << c.text;
    }
    rt->GlobalVars->FindLocal(QStringLiteral("ITEMS"))->SetVarValue(ScriptValue("|File\\Open,DOOPEN|File\\Close,DOCLOSE,close"));
    w->PopupMenuPopup();
    QMenu* file = w->PopupMenu()->actions().at(0)->menu();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->actions().at(1)->property("qav_icon").toString(), QStringLiteral("close"));
    // Triggering the item runs DOOPEN with the item's caption as Sender, so the script sees Open
    // and not the panel's name P.
    file->actions().at(0)->trigger();
    EXPECT_EQ(Shown(Global("CLICKED")), "S:Open");
    // An empty answer keeps the items.
    rt->GlobalVars->FindLocal(QStringLiteral("ITEMS"))->SetVarValue(ScriptValue::Null());
    w->PopupMenuPopup();
    EXPECT_EQ(w->PopupMenu()->actions().size(), 1);
}

// With argument 1 the image doubles in width: the left half keeps its colours and the right half
// holds the grey copy, so source pixel x reappears at x + 3. With argument 0 the pixels turn grey
// in place and the size stays.
TEST_F(FormTest, GreyGlyphPixels)
{
    QImage img(3, 2, QImage::Format_ARGB32);
    img.fill(qRgb(255, 0, 255)); // bottom-left: the transparent colour
    img.setPixel(0, 0, qRgb(200, 100, 50));
    img.setPixel(1, 0, qRgb(10, 20, 30));
    img.setPixel(2, 0, qRgb(255, 255, 255));
    QImage doubled = img;
    MakeGrayGlyph(doubled, 1);
    ASSERT_EQ(doubled.size(), QSize(6, 2));
    const int g1 = int(std::lround(0.3 * 200 + 0.59 * 100 + 0.11 * 50)); // 124.5 -> 125
    EXPECT_EQ(doubled.pixel(3, 0), qRgb(g1, g1, g1));
    // The weighted sum is 3 + 11.8 + 3.3 = 18.1, which rounds to 18.
    EXPECT_EQ(qRed(doubled.pixel(4, 0)), int(std::lround(0.3 * 10 + 0.59 * 20 + 0.11 * 30)));
    EXPECT_EQ(doubled.pixel(5, 0), qRgb(255, 255, 255));
    // Pixels in the bottom-left colour are not greyed in either mode; turned grey, they could no
    // longer be told apart as transparent.
    EXPECT_EQ(doubled.pixel(3, 1), qRgb(255, 0, 255));
    EXPECT_EQ(doubled.pixel(0, 0), qRgb(200, 100, 50));
    MakeGrayGlyph(img, 0);
    EXPECT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.pixel(0, 0), qRgb(g1, g1, g1));
    EXPECT_EQ(img.pixel(1, 1), qRgb(255, 0, 255));
}

// Each property is set and read back by the script, so the checks cover what scripts see. Colours
// come back as numbers with red in the low byte: clRed is 255 and $00FF00 is 65280. Giving Q tab
// position 0 pushes P to 1, and setting the right anchor keeps the left one.
TEST_F(FormTest, PropertyRoundTrips)
{
    TTemplateForm& f = Open(90,
        "FUNCTION MAIN\r\n{\r\n"
        " P.Color = \"clRed\"; GLOBALVARS.C1 = P.Color;\r\n"
        " P.Color = \"$00FF00\"; GLOBALVARS.C2 = P.Color;\r\n"
        " P.FontColor = \"clWindowText\"; GLOBALVARS.C3 = P.FontColor;\r\n"
        " P.FontName = \"Courier New\"; GLOBALVARS.FN = P.FontName;\r\n"
        " P.FontSize = 12; P.FontBold = True; GLOBALVARS.FS = P.FontSize + \":\" + P.FontBold;\r\n"
        " P.Hint = \"tip\"; GLOBALVARS.H = P.Hint;\r\n"
        " P.Left = 5; P.Top = 6; P.Width = 70; P.Height = 30;\r\n"
        " GLOBALVARS.B = P.Left + \",\" + P.Top + \",\" + P.Width + \",\" + P.Height;\r\n"
        " Q.TabOrder = 0; GLOBALVARS.T = Q.TabOrder + \",\" + P.TabOrder;\r\n"
        " P.AnchorRight = True; GLOBALVARS.A = P.AnchorRight + \",\" + P.AnchorLeft;\r\n"
        " P.Caption = \"cap\"; GLOBALVARS.V = P.Value;\r\n"
        " P.Visible = False; GLOBALVARS.VIS = P.Visible;\r\n"
        "}\r\n",
        QStringLiteral("[P]\r\nTYPE=16\r\n[Q]\r\nTYPE=16\r\n"));
    EXPECT_EQ(Shown(Global("C1")), "I:255");
    EXPECT_EQ(Shown(Global("C2")), "I:65280");
    EXPECT_EQ(Shown(Global("C3")), "I:" + std::to_string(clWindowText));
    EXPECT_EQ(Shown(Global("FN")), "S:Courier New");
    EXPECT_EQ(Shown(Global("FS")), "S:12:True");
    EXPECT_EQ(Shown(Global("H")), "S:tip");
    EXPECT_EQ(Shown(Global("B")), "S:5,6,70,30");
    EXPECT_EQ(Shown(Global("T")), "S:0,1");
    EXPECT_EQ(Shown(Global("A")), "S:True,True");
    EXPECT_EQ(Shown(Global("V")), "S:cap");
    EXPECT_EQ(Shown(Global("VIS")), "S:False");
    auto* p = f.ScrollClient->findChild<QWidget*>(QStringLiteral("P"));
    // The script reads back the name it set, Courier New, while the widget really uses the
    // substitute family. The two must be kept apart, or scripts would see a font name they never
    // chose.
    EXPECT_EQ(p->font().family(), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(p->palette().color(QPalette::Window), QColor(0, 255, 0));
    // A colour text that is neither name nor number keeps the colour and raises.
    AddModule(91, "FUNCTION MAIN\r\n{\r\n Form.Color = \"clRed\"; Form.Color = \"nonsense\";\r\n}\r\n");
    TTemplateForm& g = NewForm();
    EXPECT_ANY_THROW(g.RunModule(Args(91), nullptr));
}

// Covers the built-in defaults, an ini file that overrides them, and a missing ini file, which
// leaves them alone: FontSize stays 8.
TEST_F(FormTest, DefaultValuesFromIniAndDefaults)
{
    TDefaultValues d;
    EXPECT_EQ(d.Color, clWindow);
    EXPECT_EQ(d.FontName, QStringLiteral("MS Sans Serif"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("conf.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nColor=clRed\nFontColor=$FF0000\nFontSize=10\nFontBold=1\nFontItalic=0\nFontPitch=1\nFontName=Courier New\n");
    // Closing flushes the buffered text, so that LoadFromIni, which opens the file by path, finds
    // the whole content.
    file.close();
    d.LoadFromIni(path);
    EXPECT_EQ(d.Color, 0x0000FF);
    EXPECT_EQ(d.FontColor, 0xFF0000);
    EXPECT_EQ(d.FontSize, 10);
    // Exactly the bold flag is expected: FontBold=1 sets it and FontItalic=0 adds nothing.
    // FontPitch is not stored as written, since 1 in the file becomes 2 in the field.
    EXPECT_EQ(d.FontStyle, int(TDefaultValues::fsBold));
    EXPECT_EQ(d.FontPitch, 2);
    TDefaultValues missing;
    missing.LoadFromIni(dir.filePath(QStringLiteral("none.ini")));
    EXPECT_EQ(missing.FontSize, 8);
    // A wrapper made with defaults takes them; a panel without keeps the platform's look.
    auto* w = new QLabel;
    TQAVControl withDefaults(w, &d);
    EXPECT_EQ(w->font().family(), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(w->font().pointSize(), 10);
    EXPECT_TRUE(w->font().bold());
    // The label goes before its wrapper leaves scope, so the wrapper's destructor has to cope with
    // a widget that no longer exists.
    delete w;
}

// The dotted name puts the component's variable into GLOBALVARS, so it outlives the form while its
// widget does not. Using it afterwards must end in a script error with a readable message and not
// in access to a destroyed widget.
TEST_F(FormTest, FreedControlGivesClearScriptError)
{
    TTemplateForm& f = Open(95, "FUNCTION MAIN\r\n{\r\n CREATECOMPONENT(TYPE = 16, NAME = \"GLOBALVARS.KEPT\");\r\n}\r\n");
    EXPECT_TRUE(rt->GlobalVars->FindLocal(QStringLiteral("KEPT")));
    forms.clear(); // the form and its controls go
    (void)f;
    const Outcome o = Run("FUNCTION MAIN\r\n{\r\n GLOBALVARS.KEPT.Width = 5;\r\n}\r\n");
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.message.contains(QStringLiteral("уже уничтожен"))) << o.message.toStdString();
}

// Each body runs as MAIN of its own module in a new form. Expected values carry the type letter
// that Shown puts in front, for example S:old for a string or I:1 for an integer.
TEST_F(FormTest, BuiltinSnippets)
{
    mw.status[1] = QStringLiteral("old");
    struct Case {
        const char* body;
        const char* result;
    } cases[] = {
        {"RESULT = STATUSBARTEXT(\"new\");", "S:old"},
        {"CREATECOMPONENT(TYPE = 0, NAME = \"X\"); RESULT = ISVAREXISTS(X) + \":\" + STRLENGTH(X);", "S:True:0"},
        {"A = CREATECOMPONENT(TYPE = 16); B = CREATECOMPONENT(TYPE = 16); RESULT = A.Name + B.Name;", "S:DYNAMIC1DYNAMIC2"},
        {"CREATECOMPONENT(NAME = \"P9\", TYPE = 16, Caption = \"c\"); RESULT = P9.Caption;", "S:c"},
        {"RESULT = ISMODULELOADED(\"NOPE\");", "S:False"},
        {"RESULT = EXTERNALFUNC(\"NOPE\", \"F\", X, 1);", "N:"},
        {"RESULT = EXTERNALVARBYNAME(\"NOPE\", \"V\");", "N:"},
        {"RESULT = EXTERNALFUNCHANDLE(99999, 1);", "N:"},
        {"RESULT = SETBLINKING(\"forged\", 1);", "N:"},
        {"N = \"123\"; PHONECALL(N); RESULT = N;", "S:123"},
        {"RESULT = PHONECALL(\"5\");", "S:False"},
        {"RESULT = HUBRIXNOTIFY(\"SENDMESSAGE hi\");", "S:False"},
        {"RESULT = ELOCONNECT;", "I:-1000"},
        {"RESULT = ELOLISTOBJECT(\"1\");", "S:"},
        {"LOCKWINDOW(1); LOCKWINDOW(0); PROCESSMESSAGES; BRINGTOFRONT; RESULT = 1;", "I:1"},
        {"RESULT = CLOSEMODULES(NOTHING);", "S:True"},
    };
    int id = 100;
    for (const Case& c : cases) {
        // R is set to NULL before the body, so a script that stops early cannot pass on the
        // previous case's value. RESULT is copied to R afterwards because the test reads globals.
        AddModule(++id, QStringLiteral("FUNCTION MAIN\r\n{\r\n GLOBALVARS.R = NULL; %1\r\n GLOBALVARS.R = RESULT;\r\n}\r\n").arg(QLatin1String(c.body)));
        TTemplateForm& f = NewForm();
        try {
            f.RunModule(Args(id), nullptr);
        } catch (const std::exception& e) {
            // An unexpected exception is reported with its script text, and the loop goes on to
            // the remaining cases.
            ADD_FAILURE() << c.body << ": " << e.what();
        }
        EXPECT_EQ(Shown(Global("R")), c.result) << c.body;
    }
    // STATUSBARTEXT returned the previous text and stored the new one in panel 1, which is why
    // that panel was filled with "old" at the start.
    EXPECT_EQ(mw.status[1], QStringLiteral("new"));
}

// The calls must raise and not return quietly: no TYPE, a dotted name whose first part is no known
// holder, a name the form already uses, an unknown type, a missing equals sign, a LOCATE target
// that is no dataset, and a missing comma.
TEST_F(FormTest, BuiltinErrors)
{
    const char* const bodies[] = {
        "CREATECOMPONENT(NAME = \"A\");",
        "CREATECOMPONENT(TYPE = 16, NAME = \"A.B\");",
        "CREATECOMPONENT(TYPE = 16, NAME = \"Form\");",
        "CREATECOMPONENT(TYPE = 77);",
        "CREATECOMPONENT(TYPE 16);",
        "LOCATE(Form, ID = 1);",
        "X = 1; LOCATE(X ID = 1);",
    };
    int id = 200;
    for (const char* body : bodies) {
        AddModule(++id, QStringLiteral("FUNCTION MAIN\r\n{\r\n %1\r\n}\r\n").arg(QLatin1String(body)));
        TTemplateForm& f = NewForm();
        EXPECT_ANY_THROW(f.RunModule(Args(id), nullptr)) << body;
    }
}

// Run executes the script without a form, so nothing can build components. The call then gives a
// null result instead of an error: X exists because it was assigned, P was never created.
TEST_F(FormTest, CreateComponentWithoutFactoryIsNull)
{
    const Outcome o = Run("FUNCTION MAIN\r\n{\r\n X = CREATECOMPONENT(TYPE = 16, NAME = \"P\"); RESULT = ISVAREXISTS(P) + \":\" + ISVAREXISTS(X);\r\n}\r\n");
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "S:False:True");
}

// Follows one class module call through three outcomes: denied by rights, opened in a tab with its
// result handed back, and failing because the role is not a number.
TEST_F(FormTest, LoadClassModuleRightsAndResultHolder)
{
    QString seenRole, seenObject;
    // The class arrives in upper case although the script wrote secret.view, so rights must be
    // compared with SECRET. The type keeps its spelling, as the expected message with SECRET.view
    // shows.
    formServices().ClassDenied = [&](const QString& role, int, const QString& cls, const QString& type, const QString& obj) {
        seenRole = role;
        seenObject = obj;
        return cls == QLatin1String("SECRET");
    };
    formServices().ClassFunctionArgs = [this](const QString&, const QString&) { return Args(301, "DEMO", "CONTROLS"); };
    AddModule(301, "FUNCTION MAIN\r\n{\r\n ModuleResult = \"from tab\";\r\n}\r\n");
    TTemplateForm* opened = nullptr;
    mw.open = [&](TQAVList* args, QWidget*, TQAVObject*& result) {
        TTemplateForm& f = NewForm(&mw.tabs);
        mw.tabs.addTab(&f, QString());
        opened = &f;
        // Passing the address of result lets the module's ModuleResult travel back to the waiting
        // script, which then receives "from tab" as the value of LOADCLASSMODULE.
        f.RunModule(args, &result);
    };
    rt->GlobalVars->Add(new TQAVVar(ScriptValue("2"), QStringLiteral("ROLEID")));
    const Outcome denied = Run("FUNCTION MAIN\r\n{\r\n RESULT = LOADCLASSMODULE(\"secret.view\", \"OBJECT_ID=5\");\r\n}\r\n");
    ASSERT_TRUE(denied.ok) << denied.message.toStdString();
    EXPECT_EQ(Shown(denied.value), "N:");
    EXPECT_EQ(seenObject, QStringLiteral("5"));
    ASSERT_EQ(dialogs.texts.size(), 1);
    EXPECT_EQ(dialogs.texts[0], QStringLiteral("Данная функция вам запрещена.\r\nОбратитесь к администратору системы. \r\n\r\n(Функция:SECRET.view Роль:2)"));
    const Outcome allowed = Run("FUNCTION MAIN\r\n{\r\n RESULT = LOADCLASSMODULE(\"demo.controls\", \"\");\r\n}\r\n");
    ASSERT_TRUE(allowed.ok) << allowed.message.toStdString();
    EXPECT_EQ(Shown(allowed.value), "S:from tab");
    // An empty parameter text has no OBJECT_ID, and the rights check then gets the word NULL as
    // the object, not an empty string.
    EXPECT_EQ(seenObject, QStringLiteral("NULL"));
    // The holder variable is gone now: the tab's close writes nowhere.
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->FormClose());
    rt->GlobalVars->FindLocal(QStringLiteral("ROLEID"))->SetVarValue(ScriptValue("abc"));
    const Outcome bad = Run("FUNCTION MAIN\r\n{\r\n RESULT = LOADCLASSMODULE(\"demo.controls\", \"\");\r\n}\r\n");
    EXPECT_FALSE(bad.ok);
    // The callbacks refer to local variables of this test, so they must be removed before those go
    // out of scope. The other tests that set form services do the same.
    formServices() = FormServices();
}

// One script calls into another form by its title and into the ARM body by a reserved name, here
// served by the same interpreter. The third argument, NOTHING, is not passed to F: 1 and "A"
// become its A and B, giving 1A.
TEST_F(FormTest, ExternalFuncReachesOtherFormsAndArmBody)
{
    TTemplateForm& orders = NewForm(&mw.tree);
    AddModule(400, "FUNCTION MAIN\r\n{\r\n}\r\nFUNCTION F(A, B)\r\n{\r\n RESULT = A + B;\r\n}\r\nFUNCTION REFRESH\r\n{\r\n RESULT = \"body\";\r\n}\r\n");
    orders.RunModule(Args(400, "ORDERS"), nullptr);
    formServices().ArmBodyInterpreter = [&] { return orders.Interpreter(); };
    AddModule(401, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.R = EXTERNALFUNC(\"ORDERS\", \"F\", NOTHING, 1, \"A\") + \"|\" + EXTERNALFUNC(\"ARM_BODY\", \"REFRESH\") + \"|\" + ISMODULELOADED(\"ORDERS\") + \"|\" + (GETHANDLE > 0);\r\n}\r\n");
    TTemplateForm& caller = NewForm();
    caller.RunModule(Args(401), nullptr);
    EXPECT_EQ(Shown(Global("R")), "S:1A|body|True|True");
    formServices() = FormServices();
}

// First part: CLOSE ends the script without an exception in the caller and posts the close
// message. Second part: a form that releases itself in mid-script must live until the script has
// returned.
TEST_F(FormTest, CloseStatementAndReleaseWhileRunning)
{
    filter.catcher = &catcher;
    AddModule(500, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.BEFORE = 1; CLOSE;\r\n}\r\n");
    TTemplateForm& f = NewForm();
    f.RunModule(Args(500), nullptr);
    QCoreApplication::sendPostedEvents(&mw.window);
    EXPECT_EQ(Shown(Global("BEFORE")), "I:1");
    ASSERT_EQ(catcher.wparams.size(), 1);
    EXPECT_EQ(catcher.wparams[0], 0x10000u);
    // A form released from inside its own script is freed only after the script returns.
    static TTemplateForm* target = nullptr;
    BuiltinOverride release("TICKCOUNT", [](TInterpretator&) -> TQAVObject* {
        target->Release();
        return NewResult(ScriptValue(qint64(1)));
    });
    forms.push_back(std::make_unique<TTemplateForm>(*rt));
    TTemplateForm* g = forms.back().release();
    target = g;
    QPointer<TTemplateForm> watch(g);
    AddModule(501, "FUNCTION MAIN\r\n{\r\n X = TICKCOUNT; GLOBALVARS.AFTER = \"ran\";\r\n}\r\n");
    // Only the emptied slot is removed, since release() took the form out of the unique_ptr. The
    // form now deletes itself, and leaving it in the vector would delete it twice.
    forms.pop_back();
    g->RunModule(Args(501), nullptr);
    EXPECT_EQ(Shown(Global("AFTER")), "S:ran");
    // The form is already closed but still alive here, because its deletion waits in the event
    // queue. Delivering the deferred deletes is what finally frees it, and the QPointer then reads
    // null.
    EXPECT_TRUE(watch);
    EXPECT_TRUE(g->Closed());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch);
}

// Code entered by a side route must share the form's scope. F called by name gives 2 * 2 = 4, the
// macro joins the caption and 3 to pc3, and the included module's MAIN reads the same P.
TEST_F(FormTest, CallsByNameMacrosAndIncludesSeeTheFormsComponents)
{
    AddModule(701, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.INC = P.Caption;\r\n}\r\n", "LIBMOD");
    Open(700,
         "FUNCTION MAIN\r\n{\r\n GLOBALVARS.R = FUNCBYNAME(\"F\", 2) + \"|\" + RUNMACRO(\"{ RESULT = P.Caption + 3; }\");\r\n"
         " INCLUDE(\"LIBMOD\");\r\n}\r\n"
         "FUNCTION F(A)\r\n{\r\n RESULT = A * 2;\r\n}\r\n",
         QStringLiteral("[P]\r\nTYPE=16\r\nCaption=pc\r\n"));
    EXPECT_EQ(Shown(Global("R")), "S:4|pc3");
    EXPECT_EQ(Shown(Global("INC")), "S:pc");
}

// Remembers only the arguments of the latest Locate call and finds a record just when the field
// list is exactly ID.
class TestDataset : public TQAVObject, public IScriptDataset {
public:
    explicit TestDataset(const QString& name) : TQAVObject(name) {}
    QString fields;
    std::vector<ScriptValue> values;
    bool partial = false, noCase = false;
    bool Locate(const QString& f, const std::vector<ScriptValue>& v, bool p, bool n) override
    {
        fields = f;
        values = v;
        partial = p;
        noCase = n;
        return f == QLatin1String("ID");
    }
};

TEST_F(FormTest, LocatePassesFieldsValuesAndFlags)
{
    // The first call searches two fields joined by a backslash, with flags, and is not found; the
    // second has one field and no flags. The checks below therefore see the second call: 2 + 3
    // evaluated to 5, and partial off.
    AddModule(800, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.R = LOCATE(DS, ID = 5 \\ KIND = \"A\", 0, 1) + \"|\" + LOCATE(DS, ID = 2 + 3);\r\n}\r\n");
    TTemplateForm& f = NewForm();
    auto* ds = new TestDataset(QStringLiteral("DS"));
    // Added to the module scope before the run, so that MAIN can resolve DS.
    f.Interpreter()->ModuleScope()->Add(ds);
    f.RunModule(Args(800), nullptr);
    EXPECT_EQ(Shown(Global("R")), "S:False|True");
    EXPECT_EQ(ds->fields, QStringLiteral("ID"));
    ASSERT_EQ(ds->values.size(), 1u);
    EXPECT_EQ(Shown(ds->values[0]), "I:5");
    EXPECT_FALSE(ds->partial);
}

TEST_F(FormTest, HandlesBlinkingAndCloseModules)
{
    // A form inside a panel of another form: found by title and container, closed by CLOSEMODULES.
    AddModule(810, "FUNCTION MAIN\r\n{\r\n ModuleResult = \"inner result\";\r\n}\r\nFUNCTION REFRESH(A)\r\n{\r\n RESULT = \"refreshed \" + A;\r\n}\r\n",
              QString(), "[General]\r\nOnRefresh=REFRESH\r\n");
    TTemplateForm& outer = Open(811, "FUNCTION MAIN\r\n{\r\n}\r\n", QStringLiteral("[HOLDER]\r\nTYPE=16\r\n"));
    QWidget* holder = outer.ScrollClient->findChild<QWidget*>(QStringLiteral("HOLDER"));
    ASSERT_TRUE(holder);
    auto& inner = *new TTemplateForm(*rt, holder); // owned by the panel it sits in
    inner.RunModule(Args(810, "INNER"), nullptr);
    // The handle is known only at run time, so it is written into the script text; arg() replaces
    // every %1 in it.
    const QString h = QString::number(inner.Handle());
    AddModule(812, QStringLiteral(
        "FUNCTION MAIN\r\n{\r\n R = NULL;\r\n"
        " GLOBALVARS.A = ISMODULELOADED(\"INNER\", HOLDER) + \"|\" + EXTERNALFUNCHANDLE(%1, 7) + \"|\" + SETBLINKING(%1, 1);\r\n"
        " GLOBALVARS.B = CLOSEMODULES(HOLDER, R) + \"|\" + R + \"|\" + ISMODULELOADED(\"INNER\", HOLDER) + \"|\" + EXTERNALFUNCHANDLE(%1, 7);\r\n}\r\n").arg(h));
    // The caller reaches HOLDER through its own scope: run it in the outer form's interpreter.
    std::unique_ptr<TQAVVar> r(outer.Interpreter()->CallFunction(QStringLiteral("MAIN"), 812, nullptr));
    EXPECT_EQ(Shown(Global("A")), "S:True|refreshed 7|");
    // CLOSEMODULES answers True and fills R with the closed form's ModuleResult. From then on the
    // form is neither found by title nor reachable through its old handle, which gives an empty
    // part.
    EXPECT_EQ(Shown(Global("B")), "S:True|inner result|False|");
    // The closed form can still be asked, so closing it from a script must not destroy it on the
    // spot.
    EXPECT_TRUE(inner.Closed());
}

// Both services are replaced by recorders, so nothing is really opened or started. The link and
// the plain document go to the desktop, the executable file to the program starter.
TEST_F(FormTest, ShellExecuteSendsDocumentsToTheDesktopAndStartsPrograms)
{
    QStringList opened, started;
    formServices().OpenDocument = [&](const QString& u) { opened << u; return true; };
    formServices().StartProgram = [&](const QString& p, const QStringList& a) { started << p + QLatin1Char(':') + a.join(QLatin1Char(',')); return true; };
    QTemporaryDir dir;
    const QString prog = dir.filePath(QStringLiteral("tool.sh"));
    QFile f(prog);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    // The owner's execute permission is what marks this file as a program; doc.txt, which is never
    // created, goes to the desktop instead.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Outcome o = Run(QStringLiteral("FUNCTION MAIN\r\n{\r\n SHELLEXECUTE(\"https://example.org/a\");\r\n"
                                         " SHELLEXECUTE(\"%1\", \"-x two; rm\");\r\n SHELLEXECUTE(\"%2\");\r\n}\r\n")
                              .arg(prog, dir.filePath(QStringLiteral("doc.txt"))));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QStringLiteral("https://example.org/a"));
    EXPECT_TRUE(opened[1].endsWith(QLatin1String("doc.txt")));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0], prog + QStringLiteral(":-x,two;,rm")); // an argument list: no shell runs the ";"
    formServices() = FormServices();
}

// The script locks the window and stops before it can unlock it. The form must undo the lock
// itself, or it would stay without repaints after the error.
TEST_F(FormTest, FailingScriptReleasesWindowLock)
{
    AddModule(600, "FUNCTION MAIN\r\n{\r\n LOCKWINDOW(1); STOP(\"x\");\r\n}\r\n");
    TTemplateForm& f = NewForm();
    f.show();
    EXPECT_THROW(f.RunModule(Args(600), nullptr), UserException);
    EXPECT_TRUE(f.updatesEnabled());
}

} // namespace
} // namespace qav::test
