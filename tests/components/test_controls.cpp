// The standard controls of module forms and their wrappers, over real widgets offscreen:
// the icon combo and list boxes, edit masks, the date-time and currency edits, buttons,
// progress bars, page controls and tab sheets, and an image list read from SQLite.
#include "components/datasets.h"
#include "components/iconcombo.h"
#include "components/report.h"
#include "components/stdcontrols.h"
#include "components/stdwrappers.h"
#include "core/db/dataset.h"
#include "core/db/directdb.h"
#include "core/formatsettings.h"
#include "script/builtin.h"
#include "script/componentfactory.h"
#include "script/mainwindow.h"
#include "script/propbridge.h"
#include "script/templateform.h"
#include "script/script_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace qav::test {
namespace {

// Character 127 starts an item in the AsString texts, followed by value, equals sign and text. kP
// + "1=Yes" + kP + "2=No" is two items, and kP + "=" is the empty item.
const QString kP = QString(QChar(127));

// A dataset over fixed rows (id, name, icon).
class RowsDataSet : public TDataSet {
public:
    // Read at each opening, so a test changes the rows while the dataset is closed and sees them
    // after the next Open.
    std::vector<QVector<QVariant>> Rows;
protected:
    // Declares three string fields in the order ID, NAME, ICON. A row in Rows must hold its values
    // in that same order.
    void InternalOpen(QVector<TFieldDef>& defs, std::vector<QVector<QVariant>>& rows) override
    {
        for (const char* n : {"ID", "NAME", "ICON"}) {
            TFieldDef d;
            d.Name = QLatin1String(n);
            d.DataType = ftString;
            d.Size = 40;
            defs << d;
        }
        // A copy is handed over, so Rows survives a close and can fill the dataset again.
        rows = Rows;
    }
};

// A script dataset as the controls see one.
class ScriptRows : public QObject, public TQAVObject, public IScriptDataset {
public:
    // The body runs after Data and Source are built, so linking them here is allowed. Source is
    // declared after Data and is therefore destroyed first, while its dataset still exists.
    explicit ScriptRows(const QString& name) : TQAVObject(name) { Source.SetDataSet(&Data); }
    RowsDataSet Data;
    TDataSource Source;
    TDataSet* GetDataSet() override { return &Data; }
    TDataSource* GetDataSource() override { return &Source; }
    // Finds nothing for whatever it is asked; the tests here fill the controls by reading the rows
    // through, not by locating one.
    bool Locate(const QString&, const std::vector<ScriptValue>&, bool, bool) override { return false; }
};

// A small icon library: every known name is a 16 x 16 picture of its own colour.
class TestIcons : public IIconLibrary {
public:
    // The position is the icon index the controls store: ok is 0, folder 1, phone 2.
    QStringList Names{QStringLiteral("ok"), QStringLiteral("folder"), QStringLiteral("phone")};
    QPixmap IconBitmap(const QString& name) const override
    {
        // An unknown name gives a null pixmap, which the button tests see as a cleared icon. Known
        // names differ by hue in steps of 90, so phone has hue 180.
        const int i = IndexOf(name);
        if (i < 0)
            return QPixmap();
        QPixmap pm(16, 16);
        pm.fill(QColor::fromHsv(i * 90, 255, 255));
        return pm;
    }
    int IndexOf(const QString& name) const override
    {
        // Names match without regard to case, and -1 means not found.
        for (int i = 0; i < Names.size(); ++i)
            if (Names[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
};

class ControlsTest : public ScriptTest {
protected:
    // Component types are registered before a module is opened, because a header refers to them by
    // TYPE number. SetIconLibrary gets the address of a member, so TearDown has to withdraw it
    // before the fixture goes.
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
        RegisterStandardComponents();
        // The demo module also declares a dataset and a report.
        RegisterDatasetComponentTypes();
        RegisterReportComponentTypes();
        SetIconLibrary(&icons);
    }
    void TearDown() override
    {
        // The order matters: the forms go first, while the icon library and the runtime they use
        // still exist. Deletions that widgets postponed are then carried out by hand, since no
        // event loop follows, and the base class tears down last.
        forms.clear();
        SetIconLibrary(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ScriptTest::TearDown();
    }
    // Stores the module under a free id, 100 for the first form, 101 for the second, and runs it.
    // The form enters the list before RunModule, so it stays owned when the run throws. The
    // returned reference stays valid as the list grows, because the list holds pointers.
    TTemplateForm& Open(const QString& header, const QString& program = QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"))
    {
        const int id = 100 + int(forms.size());
        AddModule(id, program, QString(), header);
        forms.push_back(std::make_unique<TTemplateForm>(*rt));
        auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
        a->Add(new TQAVVar(ScriptValue(QString::number(id)), QStringLiteral("ModuleId")));
        forms.back()->RunModule(a, nullptr);
        return *forms.back();
    }
    // The name may lead to a reference object instead of the component itself; in that case one
    // step is followed to its target. The result is null for an unknown name.
    static TQAVObject* Obj(TTemplateForm& f, const char* name)
    {
        TQAVObject* o = f.FindScriptObject(QLatin1String(name));
        if (o && o->AsRef())
            o = o->AsRef()->Target.get();
        return o;
    }
    // Goes from the script object to its component and then to the widget class asked for. It
    // gives null when the name is missing, is no component or holds another widget class, so tests
    // that dereference the result rely on the right class.
    template <class W>
    static W* Widget(TTemplateForm& f, const char* name)
    {
        auto* c = dynamic_cast<TQAVComponent*>(Obj(f, name));
        return c ? qobject_cast<W*>(c->Component()) : nullptr;
    }
    // Reads through the property bridge and not from the widget, so the wrapper's conversion is
    // part of what is tested.
    static ScriptValue Get(TTemplateForm& f, const char* name, const char* prop)
    {
        return PropertyBridge::Read(PropTarget::Of(Obj(f, name)), QLatin1String(prop));
    }
    // The counterpart of Get. An exception from a refused value passes through to the caller,
    // which the refusal tests depend on.
    static void Set(TTemplateForm& f, const char* name, const char* prop, const ScriptValue& v)
    {
        PropertyBridge::Write(PropTarget::Of(Obj(f, name)), QLatin1String(prop), v);
    }
    // The name is put into upper case before the search, so "b" and "B" find the same variable. A
    // missing variable gives a default value and no failure of its own.
    ScriptValue Global(const char* name)
    {
        TQAVObject* o = rt->GlobalVars->FindLocal(UpperName(QLatin1String(name)));
        ScriptValue v;
        if (o) o->GetVarValue(v);
        return v;
    }
    TestIcons icons;
    // Owns the opened forms. It is declared after icons, so even without TearDown the forms would
    // be destroyed before the icon library.
    std::vector<std::unique_ptr<TTemplateForm>> forms;
};

// ---- icon combo, icon list, simple combo ----

struct ItemsCase {
    // Shown in failure traces, and also compared in UnknownValuePerControl to choose the expected
    // result, so renaming a case changes that test.
    const char* name;
    // A factory and not a widget, so a test starts from a fresh control and leaves no state to the
    // next one.
    std::function<std::unique_ptr<QWidget>()> make;
    // What NoEmptyValue() must answer on a newly made control: true for the icon list, false for
    // the two combos.
    bool noEmptyDefault;
};

// A cast across base classes: the widget and the item interface are separate bases of the same
// control. It gives null for a widget without that interface.
TIconItems* itemsOf(QWidget* w) { return dynamic_cast<TIconItems*>(w); }

const std::vector<ItemsCase>& itemsCases()
{
    // Built on the first call. It holds functions only, so widgets come into being inside the
    // running test, when the application object exists.
    static const std::vector<ItemsCase> cases = {
        {"icon combo", [] { return std::make_unique<TIconComboBox>(); }, false},
        {"icon list", [] { return std::make_unique<TIconListBox>(); }, true},
        {"simple combo", [] { return std::make_unique<TSimpleComboBox>(); }, false},
    };
    return cases;
}

TEST(IconItems, AsStringValuesAndEmptyItemOnAllThree)
{
    for (const ItemsCase& c : itemsCases()) {
        SCOPED_TRACE(c.name);
        auto w = c.make();
        TIconItems* it = itemsOf(w.get());
        EXPECT_EQ(it->NoEmptyValue(), c.noEmptyDefault);
        // The icon list starts without an empty item, so the setting is made equal here and the
        // same expectations fit the three controls.
        it->SetNoEmptyValue(false);
        it->SetAsString(kP + "1=Yes" + kP + "2=No");
        // The empty item reads back as kP + "=" in front, although it was not in the text written.
        // As the first item it is also the selected one, hence the empty value on the next line.
        EXPECT_EQ(it->AsString(), kP + "=" + kP + "1=Yes" + kP + "2=No");
        EXPECT_EQ(it->Value(), QString());
        it->SetValue(QStringLiteral("2"));
        EXPECT_EQ(it->DisplayValue(), QStringLiteral("No"));
        EXPECT_EQ(it->Value(), QStringLiteral("2"));
        // Switching the empty item off keeps the same data item selected.
        it->SetValue(QStringLiteral("1"));
        // Removing the empty item shifts "1" from position 1 to position 0. The selection has to
        // follow the value, not the position, and the same holds when the item is put back.
        it->SetNoEmptyValue(true);
        EXPECT_EQ(it->Value(), QStringLiteral("1"));
        EXPECT_EQ(it->AsString(), kP + "1=Yes" + kP + "2=No");
        it->SetNoEmptyValue(false);
        EXPECT_EQ(it->Value(), QStringLiteral("1"));
        EXPECT_EQ(it->AsString(), kP + "=" + kP + "1=Yes" + kP + "2=No");
        // Writing the same setting again changes nothing.
        it->SetNoEmptyValue(false);
        // A second empty item would show here as another kP + "=" at the front.
        EXPECT_EQ(it->AsString(), kP + "=" + kP + "1=Yes" + kP + "2=No");
        // Values compare without case; texts too.
        it->SetAsString(kP + "a=Alpha" + kP + "b=Beta");
        // Writing "B" selects the item stored as "b". Reading gives the stored spelling, so the
        // display text "alpha" below leads to the value "a".
        it->SetValue(QStringLiteral("B"));
        EXPECT_EQ(it->DisplayValue(), QStringLiteral("Beta"));
        it->SetDisplayValue(QStringLiteral("alpha"));
        EXPECT_EQ(it->Value(), QStringLiteral("a"));
    }
}

TEST(IconItems, UnknownValuePerControl)
{
    for (const ItemsCase& c : itemsCases()) {
        SCOPED_TRACE(c.name);
        auto w = c.make();
        TIconItems* it = itemsOf(w.get());
        it->SetNoEmptyValue(false);
        it->SetAsString(kP + "1=Yes" + kP + "2=No");
        // A known value is selected first for two reasons: the simple combo takes the text "No"
        // from it for the appended item, and the other two must visibly leave it for the empty
        // item.
        it->SetValue(QStringLiteral("2"));
        it->SetValue(QStringLiteral("9"));
        if (std::string(c.name) == "simple combo") {
            // A value not in the list appends an item showing the current edit text.
            EXPECT_EQ(it->Value(), QStringLiteral("9"));
            EXPECT_EQ(it->AsString(), kP + "=" + kP + "1=Yes" + kP + "2=No" + kP + "9=No");
        } else {
            EXPECT_EQ(it->Value(), QString()); // the empty item, the first one
        }
    }
}

TEST(IconItems, BadParameterTextsNeverCrash)
{
    // Ten thousand well-formed items, numbered 0 to 9999, to try the controls with a long text
    // beside the malformed ones.
    const QString big = [] {
        QString s;
        for (int i = 0; i < 10000; ++i)
            s += kP + QString::number(i) + QLatin1Char('=') + QStringLiteral("item %1").arg(i);
        return s;
    }();
    const QString texts[] = {kP + "=empty name", QStringLiteral("noequals"), kP + kP + kP, QString(), big,
                             kP + "x=" + kP + "=y" + kP};
    // Three controls, six texts and both settings make 36 runs. They have no expected values; the
    // point is that parsing, selecting and reading back get through.
    for (const ItemsCase& c : itemsCases())
        for (const QString& t : texts)
            for (bool noEmpty : {false, true}) {
                auto w = c.make();
                TIconItems* it = itemsOf(w.get());
                it->SetNoEmptyValue(noEmpty);
                it->SetAsString(t);
                // Turning the setting over and back adds and removes the empty item on lists that
                // may be empty or have items without a name.
                it->SetNoEmptyValue(!noEmpty);
                // The value 5000 is present in the long text alone; with the other texts this
                // takes the path for unknown values.
                it->SetValue(QStringLiteral("5000"));
                (void)it->AsString();
                it->SetNoEmptyValue(noEmpty);
            }
    auto w = std::make_unique<TIconComboBox>();
    w->SetAsString(big);
    // 10000 items plus the empty one, which a new icon combo has by default.
    EXPECT_EQ(w->count(), 10001);
    w->SetValue(QStringLiteral("9999"));
    EXPECT_EQ(w->DisplayValue(), QStringLiteral("item 9999"));
}

TEST(IconItems, LookupSourceSharedByTwoControls)
{
    // This test has no fixture, so it installs its own icon library and has to withdraw it before
    // the local object goes out of scope.
    TestIcons icons;
    SetIconLibrary(&icons);
    RowsDataSet ds;
    // The second row names an icon the library does not have, to show that the item still appears,
    // with icon index -1.
    ds.Rows = {{QStringLiteral("1"), QStringLiteral("One"), QStringLiteral("ok")},
               {QStringLiteral("2"), QStringLiteral("Two"), QStringLiteral("nosuch")}};
    TDataSource src;
    src.SetDataSet(&ds);
    TIconComboBox a;
    a.LookupId = QStringLiteral("ID");
    a.LookupField = QStringLiteral("NAME");
    a.LookupIconField = QStringLiteral("ICON");
    // The list gets no icon field, and its default setting leaves out the empty item, so the same
    // two rows give it two items and the combo three.
    auto b = std::make_unique<TIconListBox>();
    b->LookupId = QStringLiteral("ID");
    b->LookupField = QStringLiteral("NAME");
    a.SetLookupSource(&src);
    b->SetLookupSource(&src);
    EXPECT_EQ(a.count(), 0); // closed: nothing yet
    ds.Open();
    EXPECT_EQ(a.AsString(), kP + "=" + kP + "1=One" + kP + "2=Two");
    EXPECT_EQ(b->AsString(), kP + "1=One" + kP + "2=Two");
    // Item 0 is the empty one, so the first row is item 1; its icon "ok" is index 0 in the
    // library.
    EXPECT_EQ(a.itemData(1, kIconIndexRole).toInt(), 0);
    EXPECT_FALSE(a.itemIcon(1).isNull());
    EXPECT_EQ(a.itemData(2, kIconIndexRole).toInt(), -1);
    EXPECT_TRUE(ds.Eof()); // read to the end
    // Closing clears both; opening again fills both anew.
    ds.Close();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(b->count(), 0);
    ds.Rows.push_back({QStringLiteral("3"), QStringLiteral("Three"), QStringLiteral("phone")});
    ds.Open();
    // Three rows plus the empty item. If closing had not cleared the old items, the count would be
    // higher.
    EXPECT_EQ(a.count(), 4);
    EXPECT_EQ(b->count(), 3);
    // Destroying one control leaves the other connected.
    b.reset();
    // Closing and reopening notify whatever is still linked to the source. The destroyed list must
    // have unlinked itself, or these calls would reach a dead control.
    ds.Close();
    EXPECT_EQ(a.count(), 0);
    ds.Open();
    EXPECT_EQ(a.count(), 4);
    SetIconLibrary(nullptr);
}

// ---- edit masks ----

TEST(EditMask, Translation)
{
    // A mask has up to three fields parted by semicolons: the pattern, a flag where 0 means the
    // text is kept without literals, and the blank character. The digits swap in translation: 0 is
    // a required digit here and 9 an optional one, in Qt the other way round. So "000-99" becomes
    // "999-00".
    struct Case {
        const char* mask;
        const char* qt;
        bool save;
        char blank;
    } cases[] = {
        {"", "", true, '_'},
        {"000-99;1;_", "999-00;_", true, '_'},
        {"!99/99/0000;1;_", "00/00/9999;_", true, '_'},
        {"(999) 000-0000;0;*", "(000) 999-9999;*", false, '*'},
        {">LLL<ll", ">AAA<aa; ", true, '_'},
        {"Aa Cc #", "Nn Xx #; ", true, '_'},
        {"\\0\\L0", "\\0L9; ", true, '_'},
        {"ZQ0", "ZQ9; ", true, '_'},         // unknown letters are literals
        {"D0x", "\\D9\\x; ", true, '_'},     // literals that are Qt mask letters are escaped
        {"0;", "9; ", true, '_'},            // missing fields
        {"0;0", "9; ", false, '_'},
        {">< 0", "! 9; ", true, '_'},
        {"0\\", "9; ", true, '_'},           // a trailing backslash is dropped
    };
    // Rows that end in "; " leave the blank open, and the loop fills it in: "9; " with blank '_'
    // is compared as "9;_". Rows with their own blank, such as "999-00;_", are compared as they
    // stand.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const TEditMask m = TranslateEditMask(QString::fromLatin1(c.mask));
        QString expect = QString::fromLatin1(c.qt);
        // The blank goes behind Qt's mask, the class library's blank shows in its place.
        if (expect.endsWith(QLatin1String("; ")))
            expect = expect.left(expect.size() - 1) + QLatin1Char(c.blank);
        EXPECT_EQ(m.QtMask, expect);
        EXPECT_EQ(m.SaveLiterals, c.save);
        EXPECT_EQ(m.Blank, QLatin1Char(c.blank));
    }
}

TEST(EditMask, TypedTextWithAndWithoutLiterals)
{
    // The last column is what Text() returns. With flag 0 the dash is left out, and "12" in a
    // six-digit mask comes back without blanks for the missing digits. The sign > turns the typed
    // "ab" into "AB".
    struct Case {
        const char* mask;
        const char* typed;
        const char* text;
    } cases[] = {
        {"000-000;1;_", "123456", "123-456"},
        {"000-000;0;_", "123456", "123456"},
        {"000-000;0;_", "12", "12"},
        {">LL-00;1;_", "ab12", "AB-12"},
        {"", "free text", "free text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        TMaskEdit e;
        e.SetEditMask(QString::fromLatin1(c.mask));
        e.show();
        e.setFocus();
        // Typing starts at the first place of the mask. The keys hold no dash, so the edit has to
        // step over that literal itself.
        e.setCursorPosition(0);
        QTest::keyClicks(&e, QString::fromLatin1(c.typed));
        EXPECT_EQ(e.Text(), QString::fromLatin1(c.text));
    }
}

// ---- float formats ----

TEST(FloatFormat, Table)
{
    // The separator is a shared setting. It is remembered here and put back at the end, so other
    // tests do not inherit the dot.
    const QChar dec = ScriptFormat::DecimalSeparator();
    ScriptFormat::SetDecimalSeparator(QLatin1Char('.'));
    // Sections are parted by semicolons: positive, negative, zero. With one section -2.5 gets a
    // minus sign; with its own section -4 prints just that section, "(4.00)". A # place drops a
    // missing digit, so 0.5 in "#.##" is ".5", while 0 places pad 7 in "000" to "007".
    struct Case {
        const char* fmt;
        double v;
        const char* out;
    } cases[] = {
        {",0.00", 1234567.891, "1,234,567.89"},
        {"0.00", -2.5, "-2.50"},
        {"#.##", 0.5, ".5"},
        {"0.###", 2.5, "2.5"},
        {"000", 7, "007"},
        {"0.00 'руб.'", 3, "3.00 руб."},
        {"0.00;(0.00)", -4, "(4.00)"},
        {"0.00;-0.00;zero", 0, "zero"},
        {"", 1.5, "1.5"},
        {"abc", 2, "abc"},        // no digit places: the literals alone
        {"'unterminated", 2, "unterminated"},
        {";;;", 1, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.fmt), c.v), QString::fromUtf8(c.out));
    }
    ScriptFormat::SetDecimalSeparator(dec);
}

// ---- date-time edit ----

TEST(DateTimeEdit, KeptUntilFirstParentThenApplied)
{
    QWidget form;
    // Made without a parent on purpose, since the first parent is the event under test. The form
    // and later the other window own it, so it is not deleted by hand.
    auto* e = new TDateTimeEdit;
    e->SetShowCheckBox(true);
    e->SetColor(Qt::yellow);
    EXPECT_FALSE(e->Applied());
    // The colour has been set but must not have reached the palette yet.
    EXPECT_NE(e->palette().color(QPalette::Base), QColor(Qt::yellow));
    e->setParent(&form);
    EXPECT_TRUE(e->Applied());
    EXPECT_EQ(e->palette().color(QPalette::Base), QColor(Qt::yellow));
    // A child counts as visible only when its window is shown too, so the form is shown before the
    // check box is tested.
    form.show();
    EXPECT_TRUE(e->CheckBox()->isVisible());
    // From now on every change applies at once.
    e->SetColor(Qt::green);
    EXPECT_EQ(e->palette().color(QPalette::Base), QColor(Qt::green));
    // The check box state survives a move to another window.
    e->SetChecked(false);
    // Declared after the first form and the owner of the edit at the end, so it destroys the edit
    // when the test leaves.
    QWidget other;
    e->setParent(&other);
    other.show();
    EXPECT_FALSE(e->Checked());
    EXPECT_EQ(e->palette().color(QPalette::Base), QColor(Qt::green));
    // Writing the same value again does nothing.
    e->SetShowCheckBox(true);
    EXPECT_TRUE(e->CheckBox()->isVisible());
}

// ---- wrappers in a module form ----

TEST_F(ControlsTest, ControlsWithoutBoundsTakeTheDefaultSizeAtOrigin)
{
    // The first four controls have no bounds at all. E2 gives three of the four, which shows that
    // a missing Height is filled in alone: it becomes 21 beside a given width of 50.
    TTemplateForm& f = Open(QStringLiteral("[E]\r\nTYPE=1\r\n[B]\r\nTYPE=5\r\n[C]\r\nTYPE=6\r\n[PB]\r\nTYPE=37\r\n"
                                           "[E2]\r\nTYPE=1\r\nLeft=10\r\nTop=20\r\nWidth=50\r\n"));
    struct Row {
        const char* name;
        int x, y, w, h;
    } rows[] = {{"E", 0, 0, 121, 21}, {"B", 0, 0, 75, 25}, {"C", 0, 0, 145, 21}, {"PB", 0, 0, 150, 16}, {"E2", 10, 20, 50, 21}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Get(f, r.name, "Left").toInt(), r.x);
        EXPECT_EQ(Get(f, r.name, "Top").toInt(), r.y);
        EXPECT_EQ(Get(f, r.name, "Width").toInt(), r.w);
        EXPECT_EQ(Get(f, r.name, "Height").toInt(), r.h);
    }
    // Edits take the form's default look.
    EXPECT_EQ(Widget<QWidget>(f, "E")->font().pointSize(), f.DefaultValues.FontSize);
    // A control that names no parent lands in the form's scroll area, not directly on the form.
    EXPECT_EQ(Widget<QWidget>(f, "E")->parentWidget(), f.ScrollClient);
}

TEST_F(ControlsTest, WrapperPropertiesRoundTrip)
{
    TTemplateForm& f = Open(QStringLiteral(
        "[E]\r\nTYPE=1\r\n[M]\r\nTYPE=2\r\n[L]\r\nTYPE=3\r\n[B]\r\nTYPE=5\r\n[SB]\r\nTYPE=22\r\n[C]\r\nTYPE=6\r\n"
        "[CH]\r\nTYPE=7\r\n[R]\r\nTYPE=25\r\n[D]\r\nTYPE=10\r\n[CE]\r\nTYPE=19\r\n[BV]\r\nTYPE=12\r\n[G]\r\nTYPE=20\r\n"
        "[PB]\r\nTYPE=37\r\n[PC]\r\nTYPE=17\r\n[IM]\r\nTYPE=15\r\n"));
    struct Row {
        const char* name;
        const char* prop;
        ScriptValue write;
        const char* read; // Shown() of the read-back
    } rows[] = {
        {"E", "Text", ScriptValue(QStringLiteral("abc")), "S:abc"},
        {"E", "MaxLength", ScriptValue(qint64(5)), "I:5"},
        {"E", "PasswordChar", ScriptValue(QStringLiteral("x")), "S:120"},
        {"E", "PasswordChar", ScriptValue(QString()), "S:0"},
        {"E", "ReadOnly", ScriptValue::Boolean(true), "S:True"},
        {"E", "TableEditEnabled", ScriptValue::Boolean(true), "S:False"},
        {"E", "Border", ScriptValue::Boolean(false), "S:False"},
        {"E", "Mask", ScriptValue(QStringLiteral("000;1;_")), "S:000;1;_"},
        {"M", "Text", ScriptValue(QStringLiteral("a\r\nb")), "S:a\nb"},
        {"M", "ScrollBars", ScriptValue(qint64(3)), "I:3"},
        {"M", "WantReturns", ScriptValue::Boolean(false), "S:False"},
        {"M", "WantTabs", ScriptValue::Boolean(true), "S:True"},
        {"M", "WordWrap", ScriptValue::Boolean(false), "S:False"},
        {"M", "MaxLength", ScriptValue(qint64(3)), "I:3"},
        {"L", "Caption", ScriptValue(QStringLiteral("Name:")), "S:Name:"},
        {"L", "Layout", ScriptValue(qint64(2)), "I:2"},
        {"L", "Transparent", ScriptValue::Boolean(true), "S:True"},
        {"L", "WordWrap", ScriptValue::Boolean(true), "S:True"},
        {"L", "Autosize", ScriptValue::Boolean(false), "S:False"},
        {"B", "Caption", ScriptValue(QStringLiteral("Go")), "S:Go"},
        {"B", "Kind", ScriptValue(qint64(1)), "I:1"},
        {"B", "Caption", ScriptValue(QStringLiteral("Go")), "S:Go"}, // Kind kept the caption
        {"B", "Layout", ScriptValue(qint64(2)), "I:2"},
        {"B", "Glyph", ScriptValue(QStringLiteral("ok")), "S:ok"},
        {"B", "Kind", ScriptValue(qint64(0)), "I:0"},
        {"B", "Default", ScriptValue::Boolean(true), "S:True"},
        {"B", "Cancel", ScriptValue::Boolean(true), "S:True"},
        {"SB", "GroupIndex", ScriptValue(qint64(1)), "I:1"},
        {"SB", "Down", ScriptValue::Boolean(true), "S:True"},
        {"SB", "Flat", ScriptValue::Boolean(false), "S:False"},
        {"SB", "AllowAllUp", ScriptValue::Boolean(true), "S:True"},
        {"SB", "Margin", ScriptValue(qint64(2)), "I:2"},
        {"SB", "Spacing", ScriptValue(qint64(6)), "I:6"},
        {"SB", "Glyph", ScriptValue(QStringLiteral("folder")), "S:folder"},
        {"C", "AsString", ScriptValue(kP + "1=Yes" + kP + "2=No"), "S:\x7f=\x7f" "1=Yes\x7f" "2=No"},
        {"C", "Value", ScriptValue(QStringLiteral("2")), "S:2"},
        {"C", "DisplayValue", ScriptValue(QStringLiteral("Yes")), "S:Yes"},
        {"C", "NoEmptyValue", ScriptValue::Boolean(true), "S:True"},
        {"C", "LookupId", ScriptValue(QStringLiteral("ID")), "S:ID"},
        {"CH", "Checked", ScriptValue::Boolean(true), "S:True"},
        {"CH", "Value", ScriptValue::Boolean(false), "S:False"},
        {"CH", "Caption", ScriptValue(QStringLiteral("Agree")), "S:Agree"},
        {"R", "Checked", ScriptValue::Boolean(true), "S:True"},
        {"D", "UpDownDateMode", ScriptValue::Boolean(true), "S:True"},
        {"D", "SelectTime", ScriptValue::Boolean(true), "S:True"},
        {"D", "LongDateFormat", ScriptValue::Boolean(true), "S:True"},
        {"D", "ShowCheckbox", ScriptValue::Boolean(true), "S:True"},
        {"D", "Checked", ScriptValue::Boolean(false), "S:False"},
        {"D", "Alignment", ScriptValue(qint64(1)), "I:1"},
        {"D", "ParseInput", ScriptValue::Boolean(true), "S:True"},
        {"CE", "MaxValue", ScriptValue(99.99), "F:99"},
        {"CE", "MinValue", ScriptValue(0.5), "F:0.5"},
        {"CE", "DecimalPlaces", ScriptValue(qint64(3)), "I:3"},
        {"CE", "ZeroEmpty", ScriptValue::Boolean(false), "S:False"},
        {"CE", "Value", ScriptValue(12.25), "F:12.25"},
        {"CE", "CheckOnExit", ScriptValue::Boolean(true), "S:True"},
        {"CE", "BeepOnError", ScriptValue::Boolean(false), "S:False"},
        {"CE", "FormatOnEditing", ScriptValue::Boolean(true), "S:True"},
        {"BV", "Value", ScriptValue(qint64(3)), "I:3"},
        {"BV", "StyleRaised", ScriptValue::Boolean(true), "S:True"},
        {"G", "Caption", ScriptValue(QStringLiteral("Group")), "S:Group"},
        {"PB", "Max", ScriptValue(qint64(50)), "I:50"},
        {"PB", "Position", ScriptValue(qint64(20)), "I:20"},
        {"PB", "Step", ScriptValue(qint64(5)), "I:5"},
        {"PB", "Smooth", ScriptValue::Boolean(true), "S:True"},
        {"PB", "Horizontally", ScriptValue::Boolean(false), "S:False"},
        {"PC", "Style", ScriptValue(qint64(1)), "I:1"},
        {"PC", "TabPosition", ScriptValue(qint64(1)), "I:1"},
        {"PC", "MultiLine", ScriptValue::Boolean(true), "S:True"},
        {"PC", "HotTrack", ScriptValue::Boolean(true), "S:True"},
        {"PC", "RaggedRight", ScriptValue::Boolean(true), "S:True"},
        {"PC", "ScrollOpposite", ScriptValue::Boolean(true), "S:True"},
        {"IM", "Stretch", ScriptValue::Boolean(true), "S:True"},
        {"IM", "Border", ScriptValue::Boolean(false), "S:False"},
        {"IM", "DataField", ScriptValue(QStringLiteral("PHOTO")), "S:PHOTO"},
    };
    // The trace names control and property, since many rows share the two checks below.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + "." + r.prop);
        Set(f, r.name, r.prop, r.write);
        EXPECT_EQ(Shown(Get(f, r.name, r.prop)), r.read);
    }
    // Seen on the controls.
    EXPECT_EQ(Widget<TMaskEdit>(f, "E")->inputMask(), QStringLiteral("999;_"));
    // The earlier write of Border = False shows as a missing frame on the line edit.
    EXPECT_FALSE(Widget<TMaskEdit>(f, "E")->hasFrame());
    // ScrollBars 3 asks for both bars, of which the vertical one is checked.
    EXPECT_EQ(Widget<TMemo>(f, "M")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(Widget<QLabel>(f, "L")->alignment() & Qt::AlignBottom);
    EXPECT_EQ(Widget<TBitBtn>(f, "B")->text(), QStringLiteral("Go"));
    // The speed button named no parent and went to the toolbar, unlike the edits, which sit in the
    // scroll area.
    EXPECT_EQ(Widget<TSpeedButton>(f, "SB")->parentWidget(), f.pToolBar);
    EXPECT_FALSE(Widget<TSpeedButton>(f, "SB")->icon().isNull());
    // The text gave two items and an empty one; the later write of NoEmptyValue = True removed the
    // empty one.
    EXPECT_EQ(Widget<TIconComboBox>(f, "C")->count(), 2);
    // Both SelectTime and LongDateFormat were switched on, and the time format wins although
    // LongDateFormat was written later.
    EXPECT_EQ(Widget<TDateTimeEdit>(f, "D")->displayFormat(), QStringLiteral("H:mm:ss"));
    EXPECT_EQ(Widget<TBevel>(f, "BV")->Shape, 3);
    EXPECT_EQ(Widget<TProgressBar>(f, "PB")->orientation(), Qt::Vertical);
    EXPECT_EQ(Widget<TPageControl>(f, "PC")->tabPosition(), QTabWidget::South);
    // The expected text is built with FormatFloat, so it follows the decimal separator in force.
    // It has two decimals although DecimalPlaces was set to 3.
    EXPECT_EQ(Widget<TCurrencyEdit>(f, "CE")->text(), FormatFloat(QStringLiteral(",0.00"), 12.25));
    // A write the control refuses names its reason.
    EXPECT_ANY_THROW(Set(f, "D", "Date", ScriptValue(QStringLiteral("not a date"))));
    // A number this large lies far beyond the calendar, so the date-time write must throw, as the
    // text above does.
    EXPECT_ANY_THROW(Set(f, "D", "DateTime", ScriptValue(1e12)));
}

TEST_F(ControlsTest, MemoEnforcesMaxLengthAndReturns)
{
    TTemplateForm& f = Open(QStringLiteral("[M]\r\nTYPE=2\r\nMaxLength=5\r\nWantReturns=False\r\n"));
    TMemo* m = Widget<TMemo>(f, "M");
    f.show();
    m->setFocus();
    // Three letters leave room for two. Return is ignored because WantReturns is False, so of
    // "defgh" the letters d and e still fit and the result is "abcde".
    QTest::keyClicks(m, QStringLiteral("abc"));
    QTest::keyClick(m, Qt::Key_Return);
    QTest::keyClicks(m, QStringLiteral("defgh"));
    EXPECT_EQ(m->toPlainText(), QStringLiteral("abcde"));
    // A text written by the script is cut to the same limit as typed text.
    Set(f, "M", "Text", ScriptValue(QStringLiteral("0123456789")));
    EXPECT_EQ(m->toPlainText(), QStringLiteral("01234"));
}

TEST_F(ControlsTest, DateTimeParts)
{
    TTemplateForm& f = Open(QStringLiteral("[D]\r\nTYPE=10\r\n"));
    // A date-time is a number of days with the time as its fraction: 14:30 is 14.5 / 24, about
    // 0.604.
    const double when = EncodeDateTime(2004, 3, 5, 14, 30);
    Set(f, "D", "DateTime", ScriptValue::Date(when));
    const ScriptValue date = Get(f, "D", "Date");
    EXPECT_EQ(date.type(), ScriptValue::Type::Float);
    // Date drops the fraction and comes back as a plain Float, while Time returns the fraction
    // alone and as a Date value. The types are checked because the two properties differ in them.
    EXPECT_EQ(date.toFloat(), std::trunc(when));
    const ScriptValue time = Get(f, "D", "Time");
    EXPECT_EQ(time.type(), ScriptValue::Type::Date);
    EXPECT_NEAR(time.toFloat(), 14.5 / 24, 1e-6);
    // Date writes keep the time of day, Time writes keep the date.
    Set(f, "D", "Date", ScriptValue::Date(EncodeDateTime(2010, 1, 2, 8, 0)));
    // The 8:00 in the written date is ignored and 14:30 stays. In the same way the Time write
    // below takes 9:15 and ignores its year 1999.
    EXPECT_NEAR(Get(f, "D", "Value").toFloat(), EncodeDateTime(2010, 1, 2, 14, 30), 1e-6);
    Set(f, "D", "Time", ScriptValue::Date(EncodeDateTime(1999, 9, 9, 9, 15)));
    EXPECT_NEAR(Get(f, "D", "Value").toFloat(), EncodeDateTime(2010, 1, 2, 9, 15), 1e-6);
    // Limits read as short dates; a value beyond them is refused.
    Set(f, "D", "MaxDate", ScriptValue::Date(EncodeDateTime(2020, 12, 31)));
    // The expected text uses the configured short format and not a fixed string, so the check does
    // not depend on regional settings.
    EXPECT_EQ(Get(f, "D", "MaxDate").toString(), FormatDateTime(formatSettings().ShortDateFormat, EncodeDateTime(2020, 12, 31)));
    EXPECT_ANY_THROW(Set(f, "D", "Date", ScriptValue::Date(EncodeDateTime(2021, 1, 1))));
    // The refused write must leave the old value in place, not a limited or half-written one.
    EXPECT_NEAR(Get(f, "D", "Value").toFloat(), EncodeDateTime(2010, 1, 2, 9, 15), 1e-6);
}

TEST_F(ControlsTest, ProgressBarSteps)
{
    // MAIN is empty, so the bar is still at 0 when the test calls the functions one by one. Each
    // function is run separately so that the failing one can be checked alone.
    TTemplateForm& f = Open(QStringLiteral("[PB]\r\nTYPE=37\r\nStep=7\r\n"),
                            QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"
                                           "FUNCTION S1\r\n{\r\n X = PB.STEPBY(\"5\"); GLOBALVARS.B = PB.Position;\r\n"
                                           " X = PB.STEPIT(0); GLOBALVARS.C = PB.Position;\r\n}\r\n"
                                           "FUNCTION S2\r\n{\r\n X = PB.STEPBY(\"abc\");\r\n}\r\n"));
    // Without arguments STEPBY leaves the bar alone.
    TObjectList none;
    // Without an argument there is no amount to add, so the call returns null and the position
    // stays 0.
    EXPECT_EQ(Obj(f, "PB")->GetMember(QStringLiteral("STEPBY"), &none), nullptr);
    EXPECT_EQ(Get(f, "PB", "Position").toInt(), 0);
    ScriptValue r;
    // The text "5" is converted and added, giving 5. STEPIT then adds the Step of 7 from the
    // header, giving 12.
    f.RunScriptProc(QStringLiteral("S1"), nullptr, r);
    EXPECT_EQ(Shown(Global("B")), "I:5");
    EXPECT_EQ(Shown(Global("C")), "I:12");
    EXPECT_ANY_THROW(f.RunScriptProc(QStringLiteral("S2"), nullptr, r));
    // The text "abc" is no number, so the call threw before the bar was moved.
    EXPECT_EQ(Get(f, "PB", "Position").toInt(), 12);
}

TEST_F(ControlsTest, PageControlVetoAndTabSheets)
{
    // LANG has to exist before the module opens, because it selects the [Resource\RUS] section
    // whose caption replaces "First". N must exist as well, since CHANGED adds to it.
    rt->GlobalVars->Add(new TQAVVar(ScriptValue(QStringLiteral("RUS")), QStringLiteral("LANG")));
    rt->GlobalVars->Add(new TQAVVar(ScriptValue(qint64(0)), QStringLiteral("N")));
    // ActivePage names TS2 before that sheet is declared, so the name can be resolved only once
    // the controls exist. E is placed on the first sheet, where its empty text later blocks the
    // page change.
    TTemplateForm& f = Open(QStringLiteral(
        "[PC]\r\nTYPE=17\r\nOnChanging=CHANGING\r\nOnChange=CHANGED\r\nActivePage=TS2\r\nWidth=300\r\nHeight=200\r\n"
        "[TS1]\r\nTYPE=18\r\nParent=PC\r\nCaption=First\r\n"
        "[TS2]\r\nTYPE=18\r\nParent=PC\r\nCaption=Second\r\n"
        "[E]\r\nTYPE=1\r\nParent=TS1\r\n"
        "[Resource\\RUS]\r\nrs_TS1_Caption=Первая\r\n"),
        QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"
                       "FUNCTION CHANGING(Sender)\r\n{\r\n IF E.Text = \"\" THEN RESULT = False;\r\n}\r\n"
                       "FUNCTION CHANGED(Sender)\r\n{\r\n GLOBALVARS.N = GLOBALVARS.N + 1;\r\n}\r\n"));
    auto* pc = Widget<TPageControl>(f, "PC");
    ASSERT_NE(pc, nullptr);
    // The test stops here if a sheet is missing, since the code below uses both pages by index.
    ASSERT_EQ(pc->count(), 2);
    EXPECT_EQ(pc->tabText(0), QStringLiteral("Первая"));
    EXPECT_EQ(pc->tabText(1), QStringLiteral("Second"));
    EXPECT_EQ(Get(f, "PC", "ActivePage").toString(), QStringLiteral("TS2"));
    // The edit sits in the first sheet's scroll box.
    auto* sheet1 = qobject_cast<TTabSheet*>(pc->widget(0));
    EXPECT_EQ(Widget<QWidget>(f, "E")->parentWidget(), sheet1->Client());
    // The tab positions used for the mouse click depend on the layout, so the form is sized and
    // shown first.
    f.resize(400, 300);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // E is still empty, so CHANGING would have refused this change if it had been asked.
    pc->setCurrentIndex(0); // programmatic changes are not asked
    // Taken after the change above, which may itself have been counted, so the checks below
    // compare with this number and not with zero.
    const int changes = int(Global("N").toInt());
    // A click on the other tab asks OnChanging: an empty edit keeps the page.
    const QPoint second = pc->tabBar()->tabRect(1).center();
    QTest::mouseClick(pc->tabBar(), Qt::LeftButton, {}, second);
    EXPECT_EQ(pc->currentIndex(), 0);
    EXPECT_EQ(Global("N").toInt(), changes);
    // A handler answering nothing lets the page change.
    Set(f, "E", "Text", ScriptValue(QStringLiteral("filled")));
    // The edit is filled now, so the handler sets no RESULT. That counts as consent: the page
    // changes and CHANGED runs once.
    QTest::mouseClick(pc->tabBar(), Qt::LeftButton, {}, second);
    EXPECT_EQ(pc->currentIndex(), 1);
    EXPECT_EQ(Global("N").toInt(), changes + 1);
    // Tab sheet properties on the tabs.
    Set(f, "TS1", "TabVisible", ScriptValue::Boolean(false));
    // The sheet keeps its index when hidden; only its tab disappears.
    EXPECT_FALSE(pc->isTabVisible(0));
    Set(f, "TS1", "Highlighted", ScriptValue::Boolean(true));
    EXPECT_EQ(Shown(Get(f, "TS1", "Highlighted")), "S:True");
    // ActivePage naming something that is not a tab sheet is the cast error.
    EXPECT_ANY_THROW(Set(f, "PC", "ActivePage", ScriptValue(QStringLiteral("E"))));
}

TEST_F(ControlsTest, ButtonsAnswerEnterAndEscapeAndGroupSpeedButtons)
{
    // CB has its Kind after its Caption, so the check on "Close" shows that a kind does not
    // replace a caption given earlier. S1 and S2 share group 1 for the second half of the test.
    TTemplateForm& f = Open(QStringLiteral(
        "[OKB]\r\nTYPE=5\r\nCaption=Save\r\nDefault=True\r\nOnClick=OK\r\nGlyph=ok\r\n"
        "[CB]\r\nTYPE=5\r\nCaption=Close\r\nCancel=True\r\nOnClick=CANCEL\r\nKind=2\r\n"
        "[E]\r\nTYPE=1\r\nTop=40\r\n"
        "[S1]\r\nTYPE=22\r\nGroupIndex=1\r\n[S2]\r\nTYPE=22\r\nGroupIndex=1\r\nLeft=30\r\n"),
        QStringLiteral("FUNCTION MAIN\r\n{\r\n GLOBALVARS.K = \"\";\r\n}\r\n"
                       "FUNCTION OK(Sender)\r\n{\r\n GLOBALVARS.K = GLOBALVARS.K + \"ok;\";\r\n}\r\n"
                       "FUNCTION CANCEL(Sender)\r\n{\r\n GLOBALVARS.K = GLOBALVARS.K + \"cancel;\";\r\n}\r\n"));
    EXPECT_EQ(Widget<TBitBtn>(f, "CB")->text(), QStringLiteral("Close"));
    EXPECT_EQ(Shown(Get(f, "CB", "Kind")), "I:2");
    EXPECT_FALSE(Widget<TBitBtn>(f, "OKB")->icon().isNull());
    // A glyph write turns the kind to custom.
    Set(f, "CB", "Glyph", ScriptValue(QStringLiteral("phone")));
    // Kind falls from 2 to 0, but the caption stays. An unknown icon name then clears the picture
    // instead of keeping the former one.
    EXPECT_EQ(Shown(Get(f, "CB", "Kind")), "I:0");
    EXPECT_EQ(Widget<TBitBtn>(f, "CB")->text(), QStringLiteral("Close"));
    Set(f, "CB", "Glyph", ScriptValue(QStringLiteral("unknown")));
    EXPECT_TRUE(Widget<TBitBtn>(f, "CB")->icon().isNull());
    f.show();
    // Focus and key handling need a window that is really shown, so the test waits for it and then
    // activates it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.activateWindow();
    QWidget* e = Widget<QWidget>(f, "E");
    e->setFocus();
    // The keys go to the edit, not to the buttons. The form has to pass Return to the default
    // button and Escape to the cancel button, and K records both in that order.
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_EQ(Shown(Global("K")), "S:ok;cancel;");
    // Speed buttons of one group: one down at a time, and the down one stays down.
    auto* s1 = Widget<TSpeedButton>(f, "S1");
    auto* s2 = Widget<TSpeedButton>(f, "S2");
    QTest::mouseClick(s1, Qt::LeftButton);
    EXPECT_TRUE(s1->Down());
    QTest::mouseClick(s2, Qt::LeftButton);
    EXPECT_TRUE(s2->Down());
    EXPECT_FALSE(s1->Down());
    // Clicking the button that is down does not release it, because the group must keep one down.
    // After AllowAllUp is set, the same click lets it up.
    QTest::mouseClick(s2, Qt::LeftButton);
    EXPECT_TRUE(s2->Down());
    Set(f, "S2", "AllowAllUp", ScriptValue::Boolean(true));
    QTest::mouseClick(s2, Qt::LeftButton);
    EXPECT_FALSE(s2->Down());
}

TEST_F(ControlsTest, ComboLookupDatasetResolvedAtLoaded)
{
    auto* rows = new ScriptRows(QStringLiteral("LOOKUPS"));
    rows->Data.Rows = {{QStringLiteral("1"), QStringLiteral("One"), QStringLiteral("ok")}};
    // The dataset is added before the form opens, because the header refers to it as
    // GLOBALVARS.LOOKUPS.
    rt->GlobalVars->Add(rows);
    AddModule(300, QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"), QString(), QString());
    TTemplateForm& f = Open(QStringLiteral(
        "[C1]\r\nTYPE=6\r\nLookupDataset=GLOBALVARS.LOOKUPS\r\nLookupId=ID\r\nLookupField=NAME\r\nLookupIconField=ICON\r\n"
        "[C2]\r\nTYPE=8\r\nLookupDataset=GLOBALVARS.LOOKUPS\r\nLookupId=ID\r\nLookupField=NAME\r\n"
        "[S]\r\nTYPE=40\r\n[N]\r\nTYPE=36\r\n"));
    // Opened after the form has loaded, so the items can come only through the link made at
    // loading. The combo adds its empty item, the list does not.
    rows->Data.Open();
    EXPECT_EQ(Get(f, "C1", "AsString").toString(), kP + "=" + kP + "1=One");
    EXPECT_EQ(Get(f, "C2", "AsString").toString(), kP + "1=One");
    // The simple combo has no lookup source.
    EXPECT_ANY_THROW(Set(f, "S", "LookupDataset", ScriptValue(QStringLiteral("GLOBALVARS.LOOKUPS"))));
    // A name of the wrong class is the cast error; a name of nothing changes nothing.
    EXPECT_ANY_THROW(Set(f, "C1", "LookupDataset", ScriptValue(QStringLiteral("N"))));
    // N in the write above exists but is a navigator, which is an error, whereas a name that finds
    // nothing is passed over quietly.
    EXPECT_NO_THROW(Set(f, "C1", "LookupDataset", ScriptValue(QStringLiteral("NOSUCH"))));
    // The navigator is disabled without a data source.
    auto* nav = Widget<TDBNavigator>(f, "N");
    for (int b = 0; b < TDBNavigator::nbCount; ++b)
        EXPECT_FALSE(nav->Button(b)->isEnabled());
    // The dataset is open by now, so linking the source is enough to enable the refresh button.
    nav->SetDataSource(&rows->Source);
    EXPECT_TRUE(nav->Button(TDBNavigator::nbRefresh)->isEnabled());
    // The form goes first. Its controls were linked to the source, and the close that follows must
    // not reach them any more.
    forms.clear();
    rows->Data.Close();
}

TEST_F(ControlsTest, ImageListFromSqlite)
{
    // The directory holds the database file and is removed at the end of the test, so the
    // connection is closed before that.
    QTemporaryDir dir;
    ConnectDatabase(nullptr, QString(), QString(), QString(),
                    QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("pics.sqlite")));
    // Runs one statement in a new query. Without a second argument the value is invalid and
    // parameter D is not touched, so the same helper serves statements that have no such
    // parameter.
    auto exec = [](const QString& sql, const QVariant& blob = QVariant()) {
        std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
        q->SQL().SetText(sql);
        if (blob.isValid()) {
            q->ParamByName(QStringLiteral("D"))->SetDataType(ftBlob);
            q->ParamByName(QStringLiteral("D"))->SetValue(blob);
        }
        q->ExecSQL();
    };
    auto bmp = [](QColor c, int side) {
        QImage img(side, side, QImage::Format_RGB888);
        img.fill(c);
        QByteArray out;
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "BMP");
        return out;
    };
    exec(QStringLiteral("create table pics (n varchar(20), d blob)"));
    exec(QStringLiteral("insert into pics values ('red', :D)"), bmp(Qt::red, 16));
    // Larger than the 24 x 24 asked for in the header, so the size check on this picture shows
    // that the list fits it to its own size.
    exec(QStringLiteral("insert into pics values ('big', :D)"), bmp(Qt::blue, 40));
    // The first column gives the name and the second the picture. Red was inserted first, so
    // finding "big" at index 0 shows that the list keeps the order of the query.
    TTemplateForm& f = Open(QStringLiteral("[IL]\r\nTYPE=104\r\nWidth=24\r\nHeight=24\r\nIconSQL=select n, d from pics order by n\r\n"));
    auto* il = qobject_cast<TImageListComponent*>(dynamic_cast<TQAVComponent*>(Obj(f, "IL"))->Component());
    ASSERT_NE(il, nullptr);
    EXPECT_EQ(il->Names, (QStringList{QStringLiteral("big"), QStringLiteral("red")}));
    EXPECT_EQ(il->List.Count(), 2);
    EXPECT_EQ(il->List.Image(0).size(), QSize(24, 24));
    // A row that is no bitmap: an error naming the row.
    exec(QStringLiteral("insert into pics values ('zzz', :D)"), QByteArray("not a picture"));
    try {
        // The name zzz sorts behind big and red, so the error must speak of row 3, counted from
        // one. Open has already put the form into the list when it throws.
        Open(QStringLiteral("[IL]\r\nTYPE=104\r\nIconSQL=select n, d from pics order by n\r\n"));
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("row 3 (zzz)")));
    }
    // The forms are destroyed while the connection still exists, including the one whose module
    // failed.
    forms.clear();
    DisconnectDatabase();
}

} // namespace
} // namespace qav::test

namespace qav::test {
namespace {

// The path is joined at compile time from the source directory macro. A file that cannot be opened
// is reported as a failed expectation, and the function then returns an empty text.
QString readDemo(const char* file)
{
    QFile f(QStringLiteral(QAV_SOURCE_DIR "/demo/modules/") + QLatin1String(file));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

TEST_F(ControlsTest, DemoControlsGeometry)
{
    QTemporaryDir dir;
    ConnectDatabase(nullptr, QString(), QString(), QString(),
                    QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("demo.sqlite")));
    {
        // The table is created without rows, so no picture comes from the database. The inner
        // block ends the query before the module runs.
        std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
        q->SQL().SetText(QStringLiteral("create table qav_bitmaps (bmp_name varchar(40), bmp_size integer, bmp_data blob)"));
        q->ExecSQL();
    }
    rt->GlobalVars->Add(new TQAVVar(ScriptValue(QStringLiteral("RUS")), QStringLiteral("LANG")));
    AddModule(2, readDemo("2.program"), QString(), readDemo("2.header"));
    // Open is not used here: the module needs its own id 2, the extra argument FuncName, and a
    // form that is sized before it runs.
    forms.push_back(std::make_unique<TTemplateForm>(*rt));
    TTemplateForm& f = *forms.back();
    f.resize(740, 560);
    auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    a->Add(new TQAVVar(ScriptValue(QStringLiteral("2")), QStringLiteral("ModuleId")));
    a->Add(new TQAVVar(ScriptValue(QStringLiteral("Controls")), QStringLiteral("FuncName")));
    f.RunModule(a, nullptr);
    f.show();
    // These numbers repeat the bounds of the demo module and must change with it. Four controls
    // share a right edge at 716: imPhoto 620 + 96, bvLine 8 + 708, navRows 470 + 246 and pcPages 8
    // + 708.
    struct Row {
        const char* name;
        int x, y, w, h;
    } rows[] = {
        {"eName", 80, 8, 160, 21},      {"ePhone", 320, 8, 130, 21},   {"ePassword", 80, 36, 160, 21},
        {"ceSum", 320, 36, 130, 21},    {"dtCall", 80, 64, 160, 21},   {"cbStatus", 320, 64, 130, 21},
        {"scCity", 470, 8, 136, 21},    {"lbKind", 470, 36, 136, 82},  {"imPhoto", 620, 8, 96, 96},
        {"chVip", 8, 96, 97, 17},       {"gbChannel", 8, 120, 232, 56}, {"rPhone", 12, 24, 90, 17},
        {"rMail", 120, 24, 90, 17},     {"mNote", 256, 96, 194, 80},   {"bvLine", 8, 186, 708, 4},
        {"bSave", 8, 198, 100, 25},     {"bStep", 116, 198, 100, 25},  {"pbProgress", 228, 203, 222, 16},
        {"navRows", 470, 198, 246, 25}, {"pcPages", 8, 234, 708, 150}, {"eRequired", 8, 32, 240, 21},
        {"sbCall", 4, 0, 20, 17},       {"sbMail", 26, 0, 20, 17},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A missing control ends the test here, before its properties are read.
        ASSERT_NE(Obj(f, r.name), nullptr);
        EXPECT_EQ(Get(f, r.name, "Left").toInt(), r.x);
        EXPECT_EQ(Get(f, r.name, "Top").toInt(), r.y);
        EXPECT_EQ(Get(f, r.name, "Width").toInt(), r.w);
        EXPECT_EQ(Get(f, r.name, "Height").toInt(), r.h);
    }
    // Localized captions and the combos filled by AsString.
    EXPECT_EQ(Get(f, "bSave", "Caption").toString(), QStringLiteral("Сохранить"));
    // AsString carries both values and texts; the display value shows that the stored value was
    // matched to its localized text.
    EXPECT_EQ(Get(f, "cbStatus", "DisplayValue").toString(), QStringLiteral("В работе"));
    EXPECT_EQ(Get(f, "scCity", "DisplayValue").toString(), QStringLiteral("Москва"));
    EXPECT_EQ(Widget<TPageControl>(f, "pcPages")->tabText(1), QStringLiteral("Дополнительно"));
    // The step button steps the bar.
    Widget<TBitBtn>(f, "bStep")->click();
    // click() returns after the handler has run, so the position can be read at once without
    // waiting for events.
    EXPECT_EQ(Get(f, "pbProgress", "Position").toInt(), 40);
    forms.clear();
    DisconnectDatabase();
}

} // namespace
} // namespace qav::test
