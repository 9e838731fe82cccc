/*
 * Builds the main window's commands, menus and toolbars in one constructor and keeps them in
 * hashes by object name, so that other code reaches them through strings. Menus and toolbars share
 * the same action objects, so enabling, checking or hiding a command changes it wherever it
 * stands. A category property on the commands lets ShowMenuCategory switch a whole group at once.
 * LoadStoredStates and SaveStoredStates carry the check states of a fixed list of commands from
 * and to a settings file.
 */
#include "shell/mainbars.h"

#include "core/inifile.h"
#include "core/localconsts.h"

#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace qav {

namespace {

// Loading and saving share this section name; changing it would lose the states users have already
// stored.
const QString kStorage = QStringLiteral("MainFormStorage");

// "Номер" stands in the telephony menu and on its toolbar: every copy shows one text.
class PhoneNumberAction : public QWidgetAction {
public:
    PhoneNumberAction(QObject* parent, QLineEdit* master) : QWidgetAction(parent), m_master(master) {}

protected:
    // Qt calls this for each container the action is added to, here the menu and the toolbar, so
    // each gets an editor of its own. The copies follow the hidden master, so setting the master's
    // text updates them all.
    QWidget* createWidget(QWidget* parent) override
    {
        auto* e = new QLineEdit(parent);
        e->setFixedWidth(110);
        e->setText(m_master->text());
        // textEdited fires for typing but not for setText(), so a copy that is being updated does
        // not write back. Typing in the menu sets the master, whose textChanged then updates the
        // toolbar's copy.
        connect(e, &QLineEdit::textEdited, m_master, [this](const QString& t) { m_master->setText(t); });
        connect(m_master, &QLineEdit::textChanged, e, [e](const QString& t) {
            // The copy being typed in already shows the text; setting it again would throw the
            // cursor to the end.
            if (e->text() != t)
                e->setText(t);
        });
        return e;
    }

private:
    QPointer<QLineEdit> m_master;
};

} // namespace

// The order of the steps matters: action() returns null for a name not yet added, so the commands
// come before the connections, menus and toolbars that look them up. The actions are children of
// this object, the toolbars and top menus belong to the window.
TMainBars::TMainBars(QMainWindow* window, bool debugBuild) : QObject(window), m_window(window), m_debugBuild(debugBuild)
{
    setObjectName(QStringLiteral("dxBarManager"));
    m_categories = {lc::CatCommon, lc::CatMenu, lc::CatFile, lc::CatDesigner, lc::CatHelp,
                    lc::CatElo,    lc::CatTelephony, lc::CatHubrix};

    // Commands.
    QAction* back = add(QStringLiteral("bFileBack"), lc::MiBack, lc::CatFile);
    back->setMenu(new QMenu(window));
    back->menu()->setObjectName(QStringLiteral("miFileBackPopupMenu"));
    back->setEnabled(false);
    QAction* forward = add(QStringLiteral("bFileForward"), lc::MiForward, lc::CatFile);
    forward->setMenu(new QMenu(window));
    forward->menu()->setObjectName(QStringLiteral("miFileForwardPopupMenu"));
    forward->setEnabled(false);
    add(QStringLiteral("bFileUp"), lc::MiUp, lc::CatFile)->setEnabled(false);
    QAction* refresh = add(QStringLiteral("miFileRefresh"), lc::MiRefresh, lc::CatFile);
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    add(QStringLiteral("miFileReset"), lc::MiResetSettings, lc::CatFile);
    add(QStringLiteral("miFileOptions"), lc::MiOptions, lc::CatFile);
    QAction* closeTab = add(QStringLiteral("miFileCloseTab"), lc::MiCloseTab, lc::CatFile);
    closeTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
    closeTab->setEnabled(false);
    QAction* exitAction = add(QStringLiteral("miFileExit"), lc::MiExit, lc::CatFile);
    exitAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    add(QStringLiteral("bDebugger"), QStringLiteral("Отладчик"), lc::CatDesigner)->setEnabled(false);

    m_viewGroup = new QActionGroup(this);
    m_viewGroup->setExclusive(true);
    // Checkable but kept out of the exclusive view group, so it can be combined with any of the
    // four view styles.
    add(QStringLiteral("bCommonViewStyleFast"), lc::MiFastNavigation, lc::CatCommon)->setCheckable(true);
    for (const auto& [name, caption] : {std::pair{QStringLiteral("bCommonViewStyleIcon"), lc::MiLargeIcons},
                                        std::pair{QStringLiteral("bCommonViewStyleList"), lc::MiList},
                                        std::pair{QStringLiteral("bCommonViewStyleReport"), lc::MiReport},
                                        std::pair{QStringLiteral("bCommonViewStyleSmallIcon"), lc::MiSmallIcons}}) {
        QAction* a = add(name, caption, lc::CatCommon);
        a->setCheckable(true);
        m_viewGroup->addAction(a);
    }
    // Gives the group a choice from the start; a stored state may move it later.
    action(QStringLiteral("bCommonViewStyleIcon"))->setChecked(true);

    for (const auto& [name, caption] : {std::pair{QStringLiteral("miDesignSQLMonitor"), lc::MiModulesSqlMonitor},
                                        std::pair{QStringLiteral("miDesignTreeSQLMonitor"), lc::MiTreeSqlMonitor},
                                        std::pair{QStringLiteral("miDebugProfiler"), lc::MiProfiler}})
        add(name, caption, lc::CatDesigner)->setCheckable(true);
    m_debugGroup = new QActionGroup(this);
    m_debugGroup->setExclusive(true);
    for (const auto& [name, caption] : {std::pair{QStringLiteral("miDebugMode"), QStringLiteral("Normal Debug Mode")},
                                        std::pair{QStringLiteral("miDebugOnErrors"), QStringLiteral("Stop only on Errors")},
                                        std::pair{QStringLiteral("miDebugDisabled"), QStringLiteral("Debug OFF")}}) {
        QAction* a = add(name, caption, lc::CatDesigner);
        a->setCheckable(true);
        m_debugGroup->addAction(a);
    }
    // The initial states have to agree by themselves, because the connection below reacts to
    // changes only: miDebugMode starts unchecked and bDebugger was disabled above.
    action(QStringLiteral("miDebugDisabled"))->setChecked(true);
    QAction* cache = add(QStringLiteral("miDebugCache"), QStringLiteral("Cache"), lc::CatDesigner);
    cache->setCheckable(true);
    // Only a default: a stored miDebugCache.Down of 0 or 1 replaces it in LoadStoredStates, as
    // this action belongs to no group.
    cache->setChecked(!debugBuild);
    // "Отладчик" is enabled exactly while "Normal Debug Mode" is down.
    connect(action(QStringLiteral("miDebugMode")), &QAction::toggled, action(QStringLiteral("bDebugger")),
            &QAction::setEnabled);

    add(QStringLiteral("miEloStart"), lc::MiStart, lc::CatElo);

    add(QStringLiteral("miPhoneDial"), lc::MiPhoneDial, lc::CatTelephony);
    add(QStringLiteral("miPhoneAccept"), lc::MiPhoneAccept, lc::CatTelephony);
    add(QStringLiteral("miPhoneHangUp"), lc::MiPhoneHangUp, lc::CatTelephony);
    add(QStringLiteral("miPhoneUnhold"), lc::MiPhoneUnhold, lc::CatTelephony);
    add(QStringLiteral("miPhoneHold"), lc::MiPhoneHold, lc::CatTelephony);
    add(QStringLiteral("miPhoneTransfer"), lc::MiPhoneTransfer, lc::CatTelephony);
    add(QStringLiteral("miPhoneInit"), lc::MiPhoneInit, lc::CatTelephony);
    QAction* swap = add(QStringLiteral("miPhoneSwap"), lc::MiPhoneSwap, lc::CatTelephony);
    swap->setMenu(new QMenu(window));
    swap->setEnabled(false);
    QAction* pause = add(QStringLiteral("miPhonePause"), lc::MiPhonePause, lc::CatTelephony);
    pause->setCheckable(true);
    // Stays hidden when the telephony category is shown, because ShowMenuCategory passes over this
    // action.
    pause->setVisible(false);
    // This hidden editor is the one source of the number: the visible copies mirror it and
    // phoneNumber() hands it out.
    m_phoneNumber = new QLineEdit(window);
    m_phoneNumber->setObjectName(QStringLiteral("ePhoneNumber"));
    m_phoneNumber->hide();
    // add() makes plain actions, so this one is built by hand. Name, category and hash entry must
    // be set here as add() would do, or neither action() nor ShowMenuCategory would find it.
    auto* number = new PhoneNumberAction(this, m_phoneNumber);
    number->setObjectName(QStringLiteral("miPhoneNumber"));
    number->setText(lc::MiPhoneNumber);
    number->setProperty("category", lc::CatTelephony);
    m_actions.insert(number->objectName(), number);

    // None of the three is checked here, so unlike the view and debug groups this one starts
    // without a choice.
    m_hubrixGroup = new QActionGroup(this);
    m_hubrixGroup->setExclusive(true);
    for (const auto& [name, caption] : {std::pair{QStringLiteral("miHubrixFree"), lc::MiHubrixFree},
                                        std::pair{QStringLiteral("miHubrixPause"), lc::MiHubrixPause},
                                        std::pair{QStringLiteral("miHubrixBusy"), lc::MiHubrixBusy}}) {
        QAction* a = add(name, caption, lc::CatHubrix);
        a->setCheckable(true);
        m_hubrixGroup->addAction(a);
    }
    QAction* users = add(QStringLiteral("miHubrixUserList"), lc::MiHubrixNoLink, lc::CatHubrix);
    users->setMenu(new QMenu(window));

    QAction* help = add(QStringLiteral("miHelpHelp"), lc::MiHelp, lc::CatHelp);
    help->setShortcut(QKeySequence(Qt::Key_F1));
    QAction* about = add(QStringLiteral("miHelpAbout"), lc::MiAbout, lc::CatHelp);
    about->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F1));

    // Main menu.
    QMenu* file = addMenu(QStringLiteral("mFile"), lc::MiFile);
    file->addAction(refresh);
    file->addSeparator();
    file->addAction(action(QStringLiteral("miFileReset")));
    file->addAction(action(QStringLiteral("miFileOptions")));
    file->addSeparator();
    file->addAction(closeTab);
    file->addSeparator();
    file->addAction(exitAction);
    // In other builds menu() returns null for mDesign and mDebugOptions. The commands themselves
    // exist in both cases, so their states are still loaded and saved.
    if (debugBuild) {
        QMenu* design = addMenu(QStringLiteral("mDesign"), lc::MiDesigner);
        design->addAction(action(QStringLiteral("miDesignSQLMonitor")));
        design->addAction(action(QStringLiteral("miDesignTreeSQLMonitor")));
        // A submenu cannot go through the member addMenu(), which appends to the menu bar, so it
        // is entered in m_menus by hand.
        QMenu* options = design->addMenu(QStringLiteral("Debugger Options"));
        options->setObjectName(QStringLiteral("mDebugOptions"));
        m_menus.insert(options->objectName(), options);
        options->addAction(action(QStringLiteral("miDebugMode")));
        options->addAction(action(QStringLiteral("miDebugOnErrors")));
        options->addAction(action(QStringLiteral("miDebugDisabled")));
        options->addSeparator();
        options->addAction(cache);
        design->addAction(action(QStringLiteral("miDebugProfiler")));
    }
    QMenu* elo = addMenu(QStringLiteral("mElo"), lc::MiElo);
    elo->addAction(action(QStringLiteral("miEloStart")));
    QMenu* hubrix = addMenu(QStringLiteral("mHubrix"), lc::MiHubrix);
    for (QAction* a : m_hubrixGroup->actions())
        hubrix->addAction(a);
    hubrix->addSeparator();
    hubrix->addAction(users);
    QMenu* tel = addMenu(QStringLiteral("mTelephony"), lc::MiTelephony);
    // One list serves the menu and the toolbar, which keeps both in the same order. Null marks a
    // separator, so a misspelt name, for which action() also returns null, would show up as a
    // separator.
    const QList<QAction*> telActions = {action(QStringLiteral("miPhoneDial")), number,
                                        action(QStringLiteral("miPhoneAccept")), action(QStringLiteral("miPhoneHangUp")),
                                        nullptr, action(QStringLiteral("miPhoneUnhold")),
                                        action(QStringLiteral("miPhoneHold")), action(QStringLiteral("miPhoneTransfer")),
                                        nullptr, action(QStringLiteral("miPhoneInit")), nullptr, swap, pause};
    // Adding an action returns nothing while adding a separator returns an action; the casts to
    // void let both stand in one conditional expression.
    for (QAction* a : telActions)
        a ? (void)tel->addAction(a) : (void)tel->addSeparator();
    QMenu* user = addMenu(QStringLiteral("mUserMenu"), lc::MiAdditional);
    // The menu has no entries yet, so it cannot be opened.
    user->setEnabled(false);
    QMenu* helpMenu = addMenu(QStringLiteral("mHelp"), lc::MiHelpMenu);
    helpMenu->addAction(help);
    helpMenu->addAction(about);

    // The "Вид" submenu: no caption on the toolbar.
    QMenu* view = new QMenu(lc::MiView, window);
    view->setObjectName(QStringLiteral("mView"));
    m_menus.insert(view->objectName(), view);
    view->addAction(action(QStringLiteral("bCommonViewStyleFast")));
    view->addSeparator();
    for (QAction* a : m_viewGroup->actions())
        view->addAction(a);
    // The menu's own action serves as the toolbar button. It is not in m_actions, so it is reached
    // through menu("mView") and not through action("bCommonView").
    QAction* viewButton = view->menuAction();
    viewButton->setObjectName(QStringLiteral("bCommonView"));
    viewButton->setProperty("category", lc::CatCommon);

    // Toolbars in their order.
    m_barOrder << QStringLiteral("MainMenu");
    QToolBar* fileBar = addBar(QStringLiteral("File"), lc::BarFile);
    // The nulls are cast because all elements of the braced list must have one type for it to be
    // deduced.
    for (QAction* a : {back, forward, action(QStringLiteral("bFileUp")), (QAction*)nullptr, refresh, viewButton,
                       (QAction*)nullptr, closeTab, (QAction*)nullptr, action(QStringLiteral("bDebugger")),
                       (QAction*)nullptr, exitAction})
        a ? (void)fileBar->addAction(a) : (void)fileBar->addSeparator();
    // The tool buttons exist only once the actions are on the bar. The view button opens its menu
    // at a click, while back and forward stay clickable and open theirs from an arrow beside them.
    for (QAction* a : {back, forward, viewButton})
        if (auto* b = qobject_cast<QToolButton*>(fileBar->widgetForAction(a)))
            b->setPopupMode(a == viewButton ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
    // Both bars are registered empty and hidden, so bar() finds them and userBars() lists them all
    // the same.
    addBar(QStringLiteral("ContextMenu"), lc::BarContextMenu)->hide();
    addBar(QStringLiteral("ContextToolbar"), lc::BarContextToolbar)->hide();
    addBar(QStringLiteral("ELO"), lc::BarElo)->addAction(action(QStringLiteral("miEloStart")));
    QToolBar* telBar = addBar(QStringLiteral("Telephony"), lc::BarTelephony);
    for (QAction* a : telActions)
        a ? (void)telBar->addAction(a) : (void)telBar->addSeparator();
    QToolBar* hubBar = addBar(QStringLiteral("Hubrix"), lc::BarHubrix);
    // Each suffix builds two names: "Free" picks the action miHubrixFree and names its counter
    // label lHubrixFreeCount, by which the label can be found later.
    for (const char* n : {"Free", "Pause", "Busy"}) {
        hubBar->addAction(action(QStringLiteral("miHubrix") + QLatin1String(n)));
        auto* count = new QLabel(QStringLiteral("0"), hubBar);
        count->setObjectName(QStringLiteral("lHubrix") + QLatin1String(n) + QStringLiteral("Count"));
        count->setMinimumWidth(20);
        hubBar->addWidget(count);
    }
    hubBar->addSeparator();
    hubBar->addAction(users);
    if (auto* b = qobject_cast<QToolButton*>(hubBar->widgetForAction(users)))
        b->setPopupMode(QToolButton::InstantPopup);
    QToolBar* banner = addBar(QStringLiteral("Banner"), QStringLiteral("Banner"));
    banner->setMovable(false);
    // Takes the banner out of the window's built-in toolbar pop-up, just as userBars() leaves it
    // out of its list.
    banner->toggleViewAction()->setVisible(false);
    auto* picture = new QLabel(banner);
    picture->setObjectName(QStringLiteral("BannerPicture"));
    banner->addWidget(picture);
    auto* text = new QLabel(banner);
    text->setObjectName(QStringLiteral("BannerText"));
    banner->addWidget(text);
    banner->hide();
}

// Names must be unique: adding one twice replaces the hash entry, while the first action lives on
// unreachable by name.
QAction* TMainBars::add(const QString& name, const QString& caption, const QString& category, QMenu* menu)
{
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    a->setProperty("category", category);
    m_actions.insert(name, a);
    if (menu)
        menu->addAction(a);
    return a;
}

// The menu's action is not put in m_actions, so ShowMenuCategory has to switch it separately from
// the commands.
QMenu* TMainBars::addMenu(const QString& name, const QString& caption)
{
    QMenu* m = m_window->menuBar()->addMenu(caption);
    m->setObjectName(name);
    m->menuAction()->setProperty("category", lc::CatMenu);
    m_menus.insert(name, m);
    return m;
}

// Each call also extends m_barOrder, so the order of the calls is the order that barNames() and
// userBars() report.
QToolBar* TMainBars::addBar(const QString& name, const QString& caption)
{
    auto* b = new QToolBar(caption, m_window);
    b->setObjectName(name);
    m_window->addToolBar(Qt::TopToolBarArea, b);
    m_bars.insert(name, b);
    m_barOrder << name;
    return b;
}

// Walks a hash, so the order of the result is undefined. An unknown category gives an empty list.
QList<QAction*> TMainBars::categoryActions(const QString& category) const
{
    QList<QAction*> out;
    for (QAction* a : m_actions)
        if (a->property("category").toString() == category)
            out << a;
    return out;
}

// Bar and menu are looked up independently, so either name may be unknown. Without the menu the
// commands keep their visibility, because the category is taken from its title.
void TMainBars::ShowMenuCategory(bool visible, const QString& menuName, const QString& barName)
{
    if (QToolBar* b = bar(barName))
        b->setVisible(visible);
    QMenu* m = menu(menuName);
    if (!m)
        return;
    // The title doubles as the category key, so a menu's caption and its category text must be
    // equal. If only one of them changed, the commands would no longer follow.
    const QString caption = m->title();
    for (QAction* a : categoryActions(caption))
        if (a != action(QStringLiteral("miPhonePause"))) // never visible
            a->setVisible(visible);
    m->menuAction()->setVisible(visible);
}

// The order counts when a group has several states stored as down: the last one listed wins. With
// miDebugMode and miDebugOnErrors both at 1, miDebugOnErrors ends up checked.
QStringList TMainBars::storedNames()
{
    return {QStringLiteral("miDesignSQLMonitor"),      QStringLiteral("miDesignTreeSQLMonitor"),
            QStringLiteral("miDebugCache"),            QStringLiteral("miDebugDisabled"),
            QStringLiteral("miDebugMode"),             QStringLiteral("miDebugOnErrors"),
            QStringLiteral("bCommonViewStyleFast"),    QStringLiteral("bCommonViewStyleIcon"),
            QStringLiteral("bCommonViewStyleList"),    QStringLiteral("bCommonViewStyleReport"),
            QStringLiteral("bCommonViewStyleSmallIcon"), QStringLiteral("miDebugProfiler")};
}

// A missing key leaves the default. States are set through setChecked(), so connections react as
// they do to a click: a stored 1 for miDebugMode also enables bDebugger.
void TMainBars::LoadStoredStates(IniFile& ini)
{
    for (const QString& name : storedNames()) {
        QAction* a = action(name);
        const QString key = name + QStringLiteral(".Down");
        if (!a || !ini.valueExists(kStorage, key))
            continue;
        bool ok = false;
        const int v = ini.readString(kStorage, key).toInt(&ok);
        if (!ok)
            continue; // garbage: the default stays
        // A radio button stored up releases nothing: only a down one picks its group's choice.
        if (v != 0 || !a->actionGroup())
            a->setChecked(v != 0);
    }
}

bool TMainBars::SaveStoredStates(IniFile& ini) const
{
    bool ok = true;
    // The write stands to the left of && so that it runs even after an earlier failure; one failed
    // write makes the result false but does not stop the others.
    for (const QString& name : storedNames())
        if (QAction* a = action(name))
            ok = ini.writeString(kStorage, name + QStringLiteral(".Down"), a->isChecked() ? QStringLiteral("1")
                                                                                           : QStringLiteral("0"))
                && ok;
    return ok;
}

// Walks m_barOrder and not the hash, to keep the bars in their order.
QList<QToolBar*> TMainBars::userBars() const
{
    QList<QToolBar*> out;
    for (const QString& n : m_barOrder)
        if (QToolBar* b = bar(n); b && n != QLatin1String("Banner"))
            out << b;
    return out;
}

} // namespace qav
