// The side bar wrapper over a real database and a real settings file: the workplace's panels
// and links, the default link, the saved layout and its damaged forms.
#include "core/db/directdb.h"
#include "core/inifile.h"
#include "script/componentfactory.h"
#include "script/interpreterr.h"
#include "script/mainwindow.h"
#include "script/scriptruntime.h"
#include "script/sidebarwrapper.h"
#include "script/templateform.h"
#include "support/sessionfixture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::test;

namespace {

// Stands in for the icon library with predictable numbers: the small index is the position in
// names and the large index is that plus largeOffset, so CALLS gives 1 and 101. Bitmaps stay empty
// because the tests compare indexes only.
class Icons : public IIconLibrary {
public:
    QStringList names{QStringLiteral("CLIENTS"), QStringLiteral("CALLS"), QStringLiteral("MAIL")};
    int largeOffset = 100;
    QPixmap IconBitmap(const QString&) const override { return QPixmap(); }
    // Only the argument is converted, so the entries of names must themselves be in upper case;
    // "calls" then finds CALLS.
    int IndexOf(const QString& name) const override { return int(names.indexOf(name.toUpper())); }
    int IndexOfLarge(const QString& name) override
    {
        const int i = IndexOf(name);
        // A miss has to stay -1; adding the offset would turn it into 99, which looks like a real
        // icon.
        return i < 0 ? -1 : i + largeOffset;
    }
};

// Flattens the bar to one string per group, "caption:item#tag,item#tag", so that one comparison
// covers order, captions and tags. A group without items ends with the colon.
QStringList Captions(const TSideBar& bar)
{
    QStringList out;
    for (int g = 0; g < bar.GroupCount(); ++g) {
        QStringList items;
        for (const TSideBarItem& it : bar.Group(g).Items)
            items << it.Caption + QLatin1Char('#') + QString::number(it.Tag);
        out << bar.Group(g).Caption + QLatin1Char(':') + items.join(QLatin1Char(','));
    }
    return out;
}

} // namespace

// Tests insert rows, open a session, then let a TQAVSideBar fill a bar from the database or from a
// saved layout. The icon library and the main side bar are process-wide pointers, so the fixture
// sets and resets them around each test.
class SideBarDb : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        before = CurrentIconLibrary();
        SetIconLibrary(&icons);
    }
    void TearDown() override
    {
        // The library pointer refers to the icons member, which dies with the fixture, so the
        // previous library is put back here.
        SetIconLibrary(before);
        SetMainSideBar(nullptr);
        SessionTest::TearDown();
    }
    void exec(const QString& sql)
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(sql);
        q.ExecSQL();
    }
    TDM& open()
    {
        TDM& d = makeDM();
        d.OpenSession();
        return d;
    }
    // Panels "Клиенты" (id 1) and "Звонки" (id 2) of workplace 1, a panel of workplace 2.
    void seed()
    {
        // The ids run against the name order on purpose: panel 2 "Звонки" sorts before panel 1
        // "Клиенты", and link 21 "Архив" before link 20 "Входящие". A result in id order would
        // therefore fail. Panel 3 with its link, and the default link of user 8, must not show up
        // for workplace 1 and user 7.
        exec(QStringLiteral("insert into qav_panels (panel_id, panel_name) values (1, 'Клиенты')"));
        exec(QStringLiteral("insert into qav_panels (panel_id, panel_name) values (2, 'Звонки')"));
        exec(QStringLiteral("insert into qav_panels (panel_id, panel_name) values (3, 'Чужая')"));
        exec(QStringLiteral("insert into qav_panels_arms (panel_id, arm_id) values (1, 1)"));
        exec(QStringLiteral("insert into qav_panels_arms (panel_id, arm_id) values (2, 1)"));
        exec(QStringLiteral("insert into qav_panels_arms (panel_id, arm_id) values (3, 2)"));
        link(10, "Все клиенты", "CLIENTS CLIENTS", 1);
        link(11, " Новые ", "!open CLIENTS CLIENTS+NEW", 1);
        link(20, "Входящие", "\"calls\" CALLS+IN", 2);
        link(21, "Архив", "NOICON CALLS+OLD", 2);
        link(30, "Чужая ссылка", "MAIL X", 3);
        exec(QStringLiteral("insert into qav_links_default (link_id, user_id, arm_id) values (20, '7', 1)"));
        exec(QStringLiteral("insert into qav_links_default (link_id, user_id, arm_id) values (10, '8', 1)"));
    }
    // Inserts the link and then ties it to its panel. The name and text are bound because some
    // contain quotes; the two ids are integers and can be placed into the SQL directly.
    void link(int id, const char* name, const char* str, int panel)
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(QStringLiteral("insert into qav_links (link_id, link_name, link_str) values (:I, :N, :S)"));
        q.ParamByName(QStringLiteral("I"))->SetAsInteger(id);
        q.ParamByName(QStringLiteral("N"))->SetAsString(QString::fromUtf8(name));
        q.ParamByName(QStringLiteral("S"))->SetAsString(QString::fromUtf8(str));
        q.ExecSQL();
        exec(QStringLiteral("insert into qav_panels_links (panel_id, link_id) values (%1, %2)").arg(panel).arg(id));
    }
    // Tests may change its names after the session is open; the bar sees the change at the next
    // lookup.
    Icons icons;
    // The library that was current before the test, kept only to be restored.
    IIconLibrary* before = nullptr;
};

TEST(SideBarLinks, IconNameAndQuotedValues)
{
    // The icon is the first word of the link, or the whole quoted text. A leading "!" word is
    // skipped first, even with a blank after the mark: "  ! open  MAIL X" gives MAIL. With nothing
    // left, the name is empty.
    struct Case {
        const char* link;
        const char* icon;
    } cases[] = {
        {"!open CLIENTS CLIENTS+NEW", "CLIENTS"},
        {"  ! open  MAIL X", "MAIL"},
        {"CALLS CALLS+IN", "CALLS"},
        {"\"my icon\" A+B", "my icon"},
        {"!", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkIconName(QString::fromUtf8(c.link)), QString::fromUtf8(c.icon)) << c.link;
    // Only a full pair of quotes is removed, and the blanks inside it stay. A single quote
    // character is not a pair, so it is returned unchanged.
    EXPECT_EQ(UnquoteIniValue(QStringLiteral("\" a \"")), QStringLiteral(" a "));
    EXPECT_EQ(UnquoteIniValue(QStringLiteral("\"\"")), QString());
    EXPECT_EQ(UnquoteIniValue(QStringLiteral("\"")), QStringLiteral("\""));
    EXPECT_EQ(UnquoteIniValue(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST_P(SideBarDb, WorkplaceWithoutPanelsGivesAnEmptyBar)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    TSideBar bar;
    TQAVSideBar w(&bar);
    w.Loaded();
    EXPECT_TRUE(bar.StoreItems.empty());
    EXPECT_TRUE(bar.StoreCategories.isEmpty());
    EXPECT_EQ(bar.GroupCount(), 0);
    // With no default link for the user and workplace, the answer is -1.
    EXPECT_EQ(GetDefaultLinkId(), -1);
}

TEST_P(SideBarDb, PanelsInNameOrderLinksInNameOrderDefaultTagged)
{
    QAV_SESSION_SETUP_OR_SKIP();
    seed();
    open();
    TSideBar bar;
    bar.setObjectName(QStringLiteral("dxSideBar"));
    TQAVSideBar w(&bar);
    // The name is kept in upper case by the wrapper alone; the widget's objectName stays as it
    // was.
    w.SetName(QStringLiteral("Bar1"));
    EXPECT_EQ(w.GetName(), QStringLiteral("BAR1"));
    EXPECT_EQ(bar.objectName(), QStringLiteral("dxSideBar"));
    w.Loaded();
    EXPECT_EQ(bar.StoreCategories, (QStringList{"Звонки", "Клиенты"}));
    // In the groups the tag is a flag, 1 for the default link and 0 for the others. " Новые "
    // comes first in its group because its leading blank sorts before letters.
    EXPECT_EQ(Captions(bar), (QStringList{"Звонки:Архив#0,Входящие#1", "Клиенты: Новые #0,Все клиенты#0"}));
    EXPECT_EQ(GetDefaultLinkId(), 20);
    const TSideBarItem& in = bar.Group(0).Items[1];
    EXPECT_EQ(in.CustomData, QStringLiteral("\"calls\" CALLS+IN"));
    // The quoted lower-case "calls" still finds CALLS at position 1.
    EXPECT_EQ(in.SmallImage, 1);
    EXPECT_EQ(bar.Group(0).Items[0].SmallImage, -1); // unknown icon
    EXPECT_EQ(bar.Group(1).Items[0].SmallImage, 0);  // after the "!" word
    // The store keeps the links as read: Tag = link id, Hint = link text.
    ASSERT_EQ(bar.StoreItems.size(), 4u);
    // The four stored links are those of panels 1 and 2; link 30 belongs to the other workplace.
    // In the store the tag is the link id, not the default flag seen in the groups.
    EXPECT_EQ(bar.StoreItems[0].Tag, 21);
    EXPECT_EQ(bar.StoreItems[0].Hint, QStringLiteral("NOICON CALLS+OLD"));

    // A click reports the link text; the shell's rebuild gives the same groups.
    QStringList clicked;
    QObject::connect(&bar, &TSideBar::LinkClicked, [&](const QString& l) { clicked << l; });
    // Item 1 of group 1 is "Все клиенты", and the signal carries its link text, not its caption or
    // indexes.
    bar.ClickItem(1, 1);
    EXPECT_EQ(clicked, (QStringList{"CLIENTS CLIENTS"}));
    RebuildSideBar(bar);
    // Still two groups and not four, so the rebuild replaces the old groups instead of adding to
    // them.
    EXPECT_EQ(Captions(bar).size(), 2);
}

TEST_P(SideBarDb, SavedLayoutWinsIconsAreRefreshedBlanksSurvive)
{
    QAV_SESSION_SETUP_OR_SKIP();
    seed();
    TDM& d = open();
    {
        TSideBar bar;
        // Names the ini section for both reading and saving, so it is set before Loaded() and is
        // still set when the bar is freed.
        bar.StoragePath = QStringLiteral("SideBar");
        TQAVSideBar w(&bar);
        w.Loaded();
        // Changed by hand so that the second bar can show it read the saved layout: the database
        // holds no such hint.
        bar.Group(1).Items[0].Hint = QStringLiteral("  hint  ");
    } // freed: the layout is saved
    const QByteArray raw = readFile(d.SettingsIniFile);
    // The quotes protect the outer blanks, which would otherwise be lost when the value is read
    // back.
    EXPECT_TRUE(raw.contains("Caption=\" Новые \"")) << raw.toStdString();
    EXPECT_TRUE(raw.contains("[SideBar\\Group1\\Item0]"));
    IniFile ini(d.SettingsIniFile);
    EXPECT_EQ(ini.readString(QStringLiteral("MainFormStorage"), QStringLiteral("Version")), ProgramVersion());
    EXPECT_EQ(ini.readInteger(QStringLiteral("SideBar"), QStringLiteral("GroupCount"), 0), 2);
    EXPECT_EQ(ini.readString(QStringLiteral("SideBar\\Group0\\Item1"), QStringLiteral("Tag")), QStringLiteral("1"));

    // A link added meanwhile stays out; the icon indexes come from the library again.
    link(12, "Позже", "MAIL CLIENTS+LATE", 1);
    // Moves CLIENTS from index 0 to 1. The layout was saved with the old number, so 1 and 101
    // below can only come from a new lookup by name.
    icons.names.prepend(QStringLiteral("NEW"));
    TSideBar bar;
    bar.StoragePath = QStringLiteral("SideBar");
    TQAVSideBar w(&bar);
    w.Loaded();
    EXPECT_EQ(Captions(bar), (QStringList{"Звонки:Архив#0,Входящие#1", "Клиенты: Новые #0,Все клиенты#0"}));
    // The store is read from the database again and holds the late link 12, while the groups still
    // follow the saved layout with its four items.
    EXPECT_EQ(bar.StoreItems.size(), 5u);
    const TSideBarItem& nw = bar.Group(1).Items[0];
    EXPECT_EQ(nw.Hint, QStringLiteral("  hint  "));
    EXPECT_EQ(nw.CustomData, QStringLiteral("!open CLIENTS CLIENTS+NEW"));
    EXPECT_EQ(nw.SmallImage, 1);
    EXPECT_EQ(nw.LargeImage, 101);
    EXPECT_EQ(bar.ActiveGroup(), 0);
}

TEST_P(SideBarDb, DamagedOrMissingLayoutTakesDefaults)
{
    QAV_SESSION_SETUP_OR_SKIP();
    TDM& d = open();
    // In the first case the file has one group section and one item section, so both huge counts
    // shrink to 1. Item 0 is then read without a section of its own and gets "Item0" and tag 0,
    // and Item1 is never reached. The second case works alike: one section is present, so only
    // Group0 is made. Negative counts give nothing.
    struct Case {
        const char* file;
        QStringList captions;
    } cases[] = {
        // Huge counts are capped by the sections present; missing keys take the defaults.
        {"[SideBar]\r\nGroupCount=2000000000\r\n[SideBar\\Group0]\r\nItemCount=999999999\r\n[SideBar\\Group0\\Item1]\r\nCaption=\"x\"\r\nTag=abc\r\n",
         {"Group0:Item0#0"}},
        {"[SideBar]\r\nGroupCount=2\r\n[SideBar\\Group1]\r\nCaption=B\r\n", {"Group0:"}},
        {"[SideBar]\r\nGroupCount=-4\r\n", {}},
        {"[SideBar]\r\nGroupCount=1\r\n[SideBar\\Group0]\r\nItemCount=-1\r\nCaption=\" P \"\r\n", {" P :"}},
        {"[Other]\r\nA=1\r\n", {}},
    };
    for (const Case& c : cases) {
        writeFile(d.SettingsIniFile, QByteArray(c.file));
        TSideBar bar;
        TQAVSideBar w(&bar);
        // Called directly, without Loaded(), so the result depends on the file alone and no links
        // are needed in the database.
        w.RestoreLayout(QStringLiteral("SideBar"));
        EXPECT_EQ(Captions(bar), c.captions) << c.file;
        bar.StoragePath.clear(); // nothing written back
    }
    // An empty storage path keeps nothing.
    QFile::remove(d.SettingsIniFile);
    {
        // The loop's last file was removed just before, so a file found after this block could
        // only have been written by freeing this bar.
        TSideBar bar;
        TQAVSideBar w(&bar);
        bar.AddGroup(QStringLiteral("G"));
    }
    EXPECT_FALSE(QFile::exists(d.SettingsIniFile));
}

TEST_P(SideBarDb, FactoryWrapsTheMainWindowsSideBar)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    // Must come before the lookup, which finds the makers registered here.
    RegisterScriptComponentTypes();
    ComponentMaker make = FindComponentMaker(13);
    ASSERT_TRUE(make);
    TScriptRuntime rt;
    TTemplateForm form(rt);
    SetMainSideBar(nullptr);
    // The maker wraps an existing bar and does not create one, so without a main side bar it
    // raises a script error.
    EXPECT_THROW(make(form, nullptr), EInterpretException);
    auto bar = std::make_unique<TSideBar>();
    SetMainSideBar(bar.get());
    std::unique_ptr<TQAVComponent> w(make(form, nullptr));
    auto* sb = dynamic_cast<TQAVSideBar*>(w.get());
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->Bar(), bar.get());
    // The wrapper does not own the widget: resetting it below leaves the bar alive and still
    // registered.
    EXPECT_FALSE(sb->OwnsComponent);
    w.reset();
    EXPECT_EQ(MainSideBar(), bar.get());
    // Freeing the bar also clears the main side bar pointer, so it never refers to a deleted
    // widget.
    bar.reset();
    EXPECT_EQ(MainSideBar(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, SideBarDb, bothEngines(), engineName);
