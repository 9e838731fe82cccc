// Module panels: the scroll box's rows, minimising, and the saved states.
#include "core/inifile.h"
#include "shell/mvpanel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace qav;

namespace {

// Holds a scroll box with its panels for the layout tests. The panels get the content widget as
// parent, so no test deletes them, and their pointers must not be used after the Box is gone.
struct Box {
    std::unique_ptr<TMvScroll> scroll = std::make_unique<TMvScroll>();
    Box(int w = 404, int h = 600) { scroll->resize(w, h); }
    TMvPanel* add(const QString& name, int stack, int group, int minWidth = 50, int height = 60)
    {
        auto* p = new TMvPanel(scroll->content());
        p->setObjectName(name);
        p->setMinimumWidth(minWidth);
        p->setStack(stack);
        p->setGroupNo(group);
        p->setPanelHeight(height);
        // RestoreState comes last because the panel counts as loading until then, and the saved
        // state is looked up by the object name set above.
        p->RestoreState();
        return p;
    }
};

class Panels : public ::testing::Test {
protected:
    // The registry is shared by the whole process. Without clearing it, a state stored by one test
    // would be restored by a panel of the same name in the next.
    void SetUp() override { PanelStateRegistry().clear(); }
};

TEST_F(Panels, StackedRowSharesTheRightEdge)
{
    Box b;
    TMvPanel* a = b.add(QStringLiteral("A"), 1, 0);
    TMvPanel* c = b.add(QStringLiteral("C"), 2, 0);
    b.scroll->EndUpdate();
    EXPECT_EQ(b.scroll->lastNeed(), 102);
    EXPECT_EQ(b.scroll->lastRightEdge(), 400);
    // The need of 102 is two minimum widths of 50 plus 2, and the right edge is 4 less than the
    // box width of 404. Beyond their minimum the panels get 98 and 199, about one to two like
    // their stacks 1 and 2. A ends at 150, C starts at 151 and ends at 400.
    EXPECT_EQ(a->geometry(), QRect(2, 1, 148, 60));
    EXPECT_EQ(c->geometry(), QRect(151, 1, 249, 60));
    EXPECT_EQ(a->nextInRow(), c);
    EXPECT_EQ(c->prevInRow(), a);
}

TEST_F(Panels, GroupChangeStartsBelowAndOwnRowsStack)
{
    Box b;
    TMvPanel* own = b.add(QStringLiteral("Own"), 0, 0, 50, 40);
    TMvPanel* g1 = b.add(QStringLiteral("G1"), 1, 1, 50, 30);
    TMvPanel* g2 = b.add(QStringLiteral("G2"), 1, 1, 50, 20);
    TMvPanel* after = b.add(QStringLiteral("After"), 0, 1, 50, 10);
    after->setOrder(1); // sorted by order, then share: without it a panel of share 0 comes first
    b.scroll->EndUpdate();
    EXPECT_EQ(own->geometry(), QRect(2, 1, 398, 40));
    // Next group: below the first panel (bottom 41 + 2).
    EXPECT_EQ(g1->y(), 44);
    EXPECT_EQ(g2->y(), 44);
    // One pixel separates neighbours, and the last panel of the row reaches the common right edge.
    EXPECT_EQ(g1->x() + g1->width() + 1, g2->x());
    EXPECT_EQ(g2->x() + g2->width(), 400);
    // A panel of its own row after the stacked row starts below the row's lowest bottom.
    EXPECT_EQ(after->y(), 44 + 30 + 2 + 1);
    // G1 is the taller of the row and ends at 74, G2 already at 64, so After starts at 77, back at
    // the left margin.
    EXPECT_EQ(after->x(), 2);
}

TEST_F(Panels, MinimisingOneOfARowMinimisesTheRow)
{
    Box b;
    TMvPanel* a = b.add(QStringLiteral("A"), 1, 0);
    TMvPanel* c = b.add(QStringLiteral("C"), 1, 0);
    b.scroll->EndUpdate();
    a->ToggleMinimized();
    EXPECT_TRUE(a->isMinimized());
    EXPECT_TRUE(c->isMinimized());
    // A minimised panel's caption bar moves to the content widget, and expanding gives it back to
    // the panel.
    EXPECT_EQ(a->captionBar()->parentWidget(), b.scroll->content());
    EXPECT_EQ(a->panelHeight(), 60); // the expanded height while minimised
    // Expanding spreads over the row too, here from the other panel and through the setter instead
    // of the toggle.
    c->setIsMinimized(false);
    EXPECT_FALSE(a->isMinimized());
    EXPECT_FALSE(c->isMinimized());
    EXPECT_EQ(a->captionBar()->parentWidget(), a);
}

TEST_F(Panels, ClicksOnACaptionRespectMinEnabled)
{
    Box b;
    TMvPanel* a = b.add(QStringLiteral("A"), 0, 0);
    b.scroll->EndUpdate();
    b.scroll->show();
    a->setIsMinEnabled(false);
    // The same click is sent twice, so only the changed setting can explain the different results.
    QTest::mouseClick(a->captionBar(), Qt::LeftButton, {}, QPoint(40, 5));
    EXPECT_FALSE(a->isMinimized());
    a->setIsMinEnabled(true);
    QTest::mouseClick(a->captionBar(), Qt::LeftButton, {}, QPoint(40, 5));
    EXPECT_TRUE(a->isMinimized());
}

TEST_F(Panels, SavedSizeAppliesToTheParentAboveTen)
{
    // The limit is strict: a saved 10 is ignored and the parent keeps its 300, while 11 is
    // applied.
    struct Row { int saved; int expectedWidth; } rows[] = {{10, 300}, {11, 11}, {250, 250}};
    for (const Row& r : rows) {
        PanelStateRegistry().clear();
        PanelStateRegistry().Store(QString(), QString(), QStringLiteral("pMVSideBar"), TPanelState{false, r.saved, r.saved});
        QWidget parent;
        parent.resize(300, 300);
        auto* p = new TMvPanel(&parent);
        p->setObjectName(QStringLiteral("pMVSideBar"));
        p->setAlign(alClient);
        p->RestoreState();
        EXPECT_EQ(parent.width(), r.expectedWidth) << r.saved;
        EXPECT_EQ(parent.height(), r.expectedWidth) << r.saved;
    }
}

TEST_F(Panels, StatesLoadAndSaveThroughTheSettingsFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("qav_test.ini"));
    {
        // The inner block closes the file, so its text is on disk before IniFile reads it.
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A key has three parts joined by "&rz&". A value is T or F followed by two numbers, each
        // padded to ten characters.
        f.write("[PanelStates]\n"
                "Clients&rz&Edit&rz&pTop=T148       249       \n"
                "Clients&rz&Edit&rz&pOpen=F100       50        \n"
                "Broken&rz&&rz&p=Tabc       12x       \n"
                "NoSeparator=T\n"
                "Garbage=X123\n"
                "Empty=\n"
                "[Other]\nKeep=1\n");
    }
    IniFile ini(name);
    LoadPanelStates(ini);
    TPanelState s;
    // The names differ in case from those in the file, so the lookup must ignore case.
    ASSERT_TRUE(PanelStateRegistry().Lookup(QStringLiteral("clients"), QStringLiteral("edit"), QStringLiteral("PTOP"), s));
    EXPECT_EQ(s, (TPanelState{true, 148, 249}));
    ASSERT_TRUE(PanelStateRegistry().Lookup(QStringLiteral("Clients"), QStringLiteral("Edit"), QStringLiteral("pOpen"), s));
    EXPECT_FALSE(s.minimized);
    ASSERT_TRUE(PanelStateRegistry().Lookup(QStringLiteral("Broken"), QString(), QStringLiteral("p"), s));
    EXPECT_EQ(s, (TPanelState{true, 0, 0})); // numbers that do not read keep their defaults
    EXPECT_TRUE(PanelStateRegistry().Lookup(QStringLiteral("NoSeparator"), QString(), QString(), s));
    // pTop, pOpen, Broken and NoSeparator count. Garbage and Empty do not start with T or F and
    // are skipped.
    EXPECT_EQ(PanelStateRegistry().count(), 4);

    ASSERT_TRUE(SavePanelStates(ini));
    // A second IniFile reads the file by name, so the checks see what was really written.
    IniFile back(name);
    EXPECT_EQ(back.readString(QStringLiteral("PanelStates"), QStringLiteral("CLIENTS&rz&EDIT&rz&PTOP")),
              QStringLiteral("T148       249"));
    // Expanded states are not written back; other sections stay.
    EXPECT_FALSE(back.valueExists(QStringLiteral("PanelStates"), QStringLiteral("CLIENTS&rz&EDIT&rz&POPEN")));
    EXPECT_FALSE(back.valueExists(QStringLiteral("PanelStates"), QStringLiteral("Garbage")));
    EXPECT_EQ(back.readString(QStringLiteral("Other"), QStringLiteral("Keep")), QStringLiteral("1"));
    // Of the four loaded states the expanded pOpen is dropped, which leaves pTop, Broken and
    // NoSeparator.
    EXPECT_EQ(back.keys(QStringLiteral("PanelStates")).size(), 3);
}

TEST_F(Panels, ModuleNamesEqualInThirtyCharactersShareAKey)
{
    // Both names have 33 characters and differ from the 31st on, beyond the part that enters the
    // key.
    const QString a = QString(30, QLatin1Char('M')) + QStringLiteral("one");
    const QString b = QString(30, QLatin1Char('M')) + QStringLiteral("two");
    EXPECT_EQ(TPanelStates::makeKey(a, QString(), QStringLiteral("p")),
              TPanelStates::makeKey(b, QString(), QStringLiteral("P")));
    EXPECT_NE(TPanelStates::makeKey(QStringLiteral("a"), QString(), QStringLiteral("p")),
              TPanelStates::makeKey(QStringLiteral("b"), QString(), QStringLiteral("p")));
}

TEST_F(Panels, ToggleStoresAndRestoreReadsBack)
{
    {
        // This box is destroyed before the second one is made, so only the registry can carry the
        // state across.
        Box b;
        TMvPanel* a = b.add(QStringLiteral("Panel"), 0, 0);
        a->setModuleName(QStringLiteral("Mod"));
        b.scroll->EndUpdate();
        a->ToggleMinimized();
    }
    Box b2;
    auto* p = new TMvPanel(b2.scroll->content());
    p->setObjectName(QStringLiteral("Panel"));
    // The module name is part of the key and must be set before RestoreState.
    p->setModuleName(QStringLiteral("Mod"));
    EXPECT_FALSE(p->isMinimized()); // still loading: no saved-state work
    p->RestoreState();
    EXPECT_TRUE(p->isMinimized());
}

} // namespace
