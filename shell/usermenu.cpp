/*
 * Turns backslash-separated paths into a tree of shared items and the tree into Qt actions.
 * AddItem fills FItems; Build then makes the bars' actions and records them as links, with sorting
 * and separators handled level by level in AddLevel. PreparePopup works on demand: it reuses the
 * main bar's actions from the last Build, or builds its own from FItems when there is no main bar.
 * Actions and links hold items weakly, so Clear can free the items while old buttons still stand
 * on the bars.
 */
#include "shell/usermenu.h"

#include "script/components.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QToolBar>
#include <QToolButton>

namespace qav {

TMenuItemData::TMenuItemData(const QString& text)
{
    // The split is at the first '#': "Edit#2" gives Caption "Edit" and Group 2, while "A#1#2"
    // leaves "1#2", which is no integer, so Group is 0.
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash < 0) {
        Caption = text;
        return;
    }
    Caption = text.left(hash);
    bool ok = false;
    const int g = text.mid(hash + 1).toInt(&ok);
    Group = ok ? g : 0;
}

TMenuItemData::~TMenuItemData() = default;

namespace {

using Level = std::vector<std::shared_ptr<TMenuItemData>>;

// Recursion takes the left part and the outer loop goes on with the right part. The order of equal
// groups is not kept: entries 2a, 2b, 1 have pivot 2, the first exchange swaps the ends, and the
// result is 1, 2b, 2a.
void quickSort(Level& items, int l, int r)
{
    int i;
    do {
        i = l;
        int j = r;
        const int pivot = items[std::size_t((l + r) / 2)]->Group;
        do {
            while (items[std::size_t(i)]->Group < pivot)
                ++i;
            while (items[std::size_t(j)]->Group > pivot)
                --j;
            if (i <= j) {
                // Equal groups are not exchanged, but both indexes must still step, or the loop
                // would stay forever on two entries equal to the pivot.
                if (items[std::size_t(i)]->Group != items[std::size_t(j)]->Group)
                    std::swap(items[std::size_t(i)], items[std::size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            quickSort(items, l, j);
        l = i;
    } while (i < r);
}

QAction* separatorIn(QWidget* w)
{
    auto* s = new QAction(w);
    s->setSeparator(true);
    w->addAction(s);
    return s;
}

} // namespace

void SortMenuLevel(Level& level)
{
    // An empty level would give r = -1 and make quickSort read an element that does not exist.
    if (level.size() > 1)
        quickSort(level, 0, int(level.size()) - 1);
}

TUserMenu::TUserMenu(QToolBar* mainBar, QToolBar* quickBar, Callback callback, QWidget* tree)
    : FMainBar(mainBar), FQuickBar(quickBar), FCallback(std::move(callback)), FTree(tree), FPopup(new QMenu(tree))
{
    FPopup->setObjectName(QStringLiteral("UserPopupMenu"));
}

TUserMenu::~TUserMenu()
{
    Clear();
    // The bars outlive the tree: its buttons go with it.
    ReleaseOwnedActions();
    delete FPopup;
}

void TUserMenu::AddItem(const QString& path, TQAVList* args, const QPixmap& glyph)
{
    // Ownership is taken before the path is tested, so an empty path still frees args.
    std::unique_ptr<TQAVList> owned(args);
    if (path.isEmpty())
        return;
    Level* level = &FItems;
    QString rest = path;
    // For "A\B\C#2" the loop finds or makes submenus A and B and leaves "C#2" as the function.
    // Only submenus are matched, without regard to case, so a function with the same caption stays
    // a separate entry.
    for (qsizetype bs = rest.indexOf(QLatin1Char('\\')); bs >= 0; bs = rest.indexOf(QLatin1Char('\\'))) {
        const QString segment = rest.left(bs);
        rest = rest.mid(bs + 1);
        std::shared_ptr<TMenuItemData> sub;
        for (const auto& e : *level)
            if (e->IsSubmenu && e->Caption.compare(segment, Qt::CaseInsensitive) == 0) {
                sub = e;
                break;
            }
        if (!sub) {
            sub = std::make_shared<TMenuItemData>(segment);
            sub->IsSubmenu = true;
            level->push_back(sub);
        }
        // The pointer stays valid after sub goes out of scope, because the parent level shares
        // ownership of the submenu.
        level = &sub->Items;
    }
    auto item = std::make_shared<TMenuItemData>(rest);
    item->Args = std::move(owned);
    item->Glyph = glyph;
    level->push_back(std::move(item));
}

QAction* TUserMenu::NewFunctionAction(const std::shared_ptr<TMenuItemData>& item, QWidget* owner)
{
    auto* a = new QAction(item->Caption, owner);
    if (!item->Glyph.isNull())
        a->setIcon(QIcon(item->Glyph));
    // The action may outlive its item, since Clear frees items but leaves the bars alone; a click
    // then does nothing. A successful lock keeps the item and its arguments alive during the
    // callback.
    std::weak_ptr<TMenuItemData> weak = item;
    QObject::connect(a, &QAction::triggered, owner, [this, weak] {
        if (auto it = weak.lock())
            Click(it);
    });
    return a;
}

// Appends one level to a bar or menu and its links to linkList, sorting the stored level itself on
// the way. With flat, a submenu's entries go into the same list; otherwise each submenu gets its
// own menu and link list. Functions of groups 0, 0, 2 begin a group at the first and third, and a
// separator is put before the third only, as nothing precedes the first.
void TUserMenu::AddLevel(QWidget* links, std::vector<Link>& linkList, Level& level, bool flat, bool quick)
{
    SortMenuLevel(level);
    int previousGroup = -1;
    for (std::size_t i = 0; i < level.size(); ++i) {
        const std::shared_ptr<TMenuItemData>& e = level[i];
        if (e->IsSubmenu) {
            if (flat) {
                AddLevel(links, linkList, e->Items, flat, quick);
                continue;
            }
            auto* menu = new QMenu(e->Caption, links);
            QAction* a = menu->menuAction();
            links->addAction(a);
            if (auto* bar = qobject_cast<QToolBar*>(links))
                if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a)))
                    button->setPopupMode(QToolButton::InstantPopup);
            FOwnedActions << QPointer<QAction>(a);
            linkList.push_back({a, false, menu, {}});
            FSubmenuLinks.push_back({QPointer<QMenu>(menu), {}});
            // The recursion may add to FSubmenuLinks and move its elements, so the place is kept
            // as an index, not a reference.
            const std::size_t slot = FSubmenuLinks.size() - 1;
            std::vector<Link> sub;
            AddLevel(menu, sub, e->Items, false, quick);
            FSubmenuLinks[slot].second = std::move(sub);
            continue;
        }
        const bool begins = i == 0 || e->Group != previousGroup;
        previousGroup = e->Group;
        if (begins && !linkList.empty())
            FOwnedActions << QPointer<QAction>(separatorIn(links));
        QAction* a = NewFunctionAction(e, links);
        links->addAction(a);
        FOwnedActions << QPointer<QAction>(a);
        linkList.push_back({a, begins, nullptr, e});
        // The quick bar shows the very same action as the main bar or submenu, so one entry in
        // FOwnedActions is enough to free it.
        if (quick && FQuickBar && !e->Glyph.isNull()) {
            const bool quickBegins = i == 0 || begins;
            if (quickBegins && !FQuickLinks.empty())
                FOwnedActions << QPointer<QAction>(separatorIn(FQuickBar));
            FQuickBar->addAction(a);
            FQuickLinks.push_back({a, quickBegins, nullptr, e});
        }
    }
}

void TUserMenu::ReleaseOwnedActions()
{
    // An action can be destroyed with its bar or menu before this runs; its QPointer is then null
    // and is skipped.
    for (const QPointer<QAction>& a : FOwnedActions)
        if (a) {
            // Later: a button may be running its own click when the menu is rebuilt.
            if (QMenu* m = a->menu(); m && m->menuAction() == a)
                m->deleteLater(); // its action goes with it
            else
                a->deleteLater();
        }
    FOwnedActions.clear();
}

void TUserMenu::ClearBar(QToolBar* bar)
{
    if (!bar)
        return;
    // Actions are only taken off here; freeing them is left to ReleaseOwnedActions, because the
    // two bars share some.
    const QList<QAction*> actions = bar->actions();
    for (QAction* a : actions)
        bar->removeAction(a);
    bar->hide();
}

void TUserMenu::Build()
{
    // While the window is hidden, bars, links and pop-up all stay as they were. Without a main bar
    // the test is skipped and the pop-up is still reset, so that its next use reads FItems again.
    if (FMainBar && !FMainBar->window()->isVisible())
        return;
    // One repaint of the bars for the whole rebuild.
    QWidget* window = FMainBar ? FMainBar->window() : nullptr;
    if (window)
        window->setUpdatesEnabled(false);
    const auto unlock = qScopeGuard([window] {
        if (window)
            window->setUpdatesEnabled(true);
    });
    ClearBar(FMainBar);
    ClearBar(FQuickBar);
    ReleaseOwnedActions();
    FMainLinks.clear();
    FQuickLinks.clear();
    FSubmenuLinks.clear();
    // The pop-up may still hold main bar actions released just above. Their deletion is deferred,
    // so they can be examined and removed here.
    ClearPopup();
    if (FMainBar) {
        AddLevel(FMainBar, FMainLinks, FItems, false, true);
        // The disabled placeholder is not recorded in FMainLinks, so searches and the pop-up never
        // meet it, but it is owned and goes at the next Build.
        if (FMainLinks.empty()) {
            auto* empty = new QMenu(QString(), FMainBar);
            empty->menuAction()->setEnabled(false);
            FMainBar->addAction(empty->menuAction());
            FOwnedActions << QPointer<QAction>(empty->menuAction());
        }
        FMainBar->show();
    }
    if (FQuickBar)
        FQuickBar->show();
}

void TUserMenu::ClearPopup()
{
    const QList<QAction*> actions = FPopup->actions();
    for (QAction* a : actions) {
        FPopup->removeAction(a);
        // Actions borrowed from the main bar or its submenus have another parent and must survive;
        // only the pop-up's own separators and functions are freed.
        if (a->parent() == FPopup)
            a->deleteLater();
    }
    FPopupLinks.clear();
    FPopupBuilt = false;
}

QMenu* TUserMenu::PreparePopup()
{
    if (FPopupBuilt)
        return FPopup;
    FPopupBuilt = true;
    if (FMainBar) {
        // Each top-level submenu is replaced by its direct entries, set off as a run of its own.
        // Function A, a submenu with B and C of one group, then D give A, separator, B, C,
        // separator, D. Submenus deeper down stay submenus.
        bool runStart = true;
        auto copy = [&](const Link& l) {
            if ((runStart || l.beginGroup) && !FPopupLinks.empty())
                separatorIn(FPopup);
            FPopup->addAction(l.action);
            FPopupLinks.push_back({l.action, runStart || l.beginGroup, l.submenu, l.item});
            runStart = false;
        };
        for (const Link& l : FMainLinks) {
            if (l.submenu) {
                runStart = true;
                for (const Link& s : SubmenuLinks(l.submenu))
                    copy(s);
                runStart = true;
            } else {
                copy(l);
            }
        }
    } else {
        AddLevel(FPopup, FPopupLinks, FItems, true, false);
    }
    return FPopup;
}

void TUserMenu::Popup(int x, int y)
{
    if (FItems.empty())
        return;
    PreparePopup()->popup(QPoint(x, y));
}

void TUserMenu::Clear()
{
    if (FPopup->isVisible())
        FPopup->close();
    // This also closes a drop-down opened from a bar, which is not FPopup.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    ClearPopup();
    FItems.clear();
}

const std::vector<TUserMenu::Link>& TUserMenu::SubmenuLinks(QMenu* menu) const
{
    // A reference is returned, so the answer for an unknown menu needs an empty list that outlives
    // the call.
    static const std::vector<Link> none;
    for (const auto& [m, links] : FSubmenuLinks)
        if (m == menu)
            return links;
    return none;
}

TQAVList* TUserMenu::LinkArgs(const Link& link)
{
    const auto item = link.item.lock();
    return item ? item->Args.get() : nullptr;
}

TQAVList* TUserMenu::FindByMenuId(const QString& menuId) const
{
    std::function<TQAVList*(const std::vector<Link>&)> walk = [&](const std::vector<Link>& links) -> TQAVList* {
        for (const Link& l : links) {
            if (l.submenu) {
                if (TQAVList* found = walk(SubmenuLinks(l.submenu)))
                    return found;
                continue;
            }
            TQAVList* args = LinkArgs(l);
            if (!args)
                continue;
            TQAVObject* id = args->FindLocal(QStringLiteral("MENUID"));
            ScriptValue v;
            if (id)
                id->GetVarValue(v);
            // Testing id again keeps an entry without MENUID from matching, whatever text the
            // unset v gives. The comparison is case-sensitive.
            if (id && v.toString() == menuId)
                return args;
        }
        return nullptr;
    };
    return FMainBar ? walk(FMainLinks) : nullptr;
}

void TUserMenu::Click(const std::shared_ptr<TMenuItemData>& item)
{
    // The callback only borrows the arguments, which stay owned by the item, and gets nullptr for
    // a tree that is already destroyed.
    if (FCallback)
        FCallback(FTree.data(), item ? item->Args.get() : nullptr);
}

} // namespace qav
