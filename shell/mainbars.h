#pragma once
// The main window's menus and toolbars: bars, submenus, buttons with their captions, short
// cuts, kinds (check buttons, three independent radio groups, drop-downs) and categories,
// and the stored Down states of the buttons the window keeps between runs.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QActionGroup;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMenuBar;
class QToolBar;
class QToolButton;

namespace qav {

class IniFile;

class TMainBars : public QObject {
    Q_OBJECT
public:
    // Builds every bar and menu into the window. The design menu exists only in a debug build;
    // "Cache" is down exactly when the build is not a debug build; "Debug OFF" is down.
    TMainBars(QMainWindow* window, bool debugBuild);

    // Commands by their names ("miDebugCache", "bCommonViewStyleIcon", ...).
    QAction* action(const QString& name) const { return m_actions.value(name); }
    QMenu* menu(const QString& name) const { return m_menus.value(name); }
    QToolBar* bar(const QString& name) const { return m_bars.value(name); }
    // The bars in their order: MainMenu's stand-in is the menu bar, then File, ContextMenu,
    // ContextToolbar, ELO, Telephony, Hubrix, Banner.
    QStringList barNames() const { return m_barOrder; }
    QStringList categories() const { return m_categories; }
    QLineEdit* phoneNumber() const { return m_phoneNumber; }
    QActionGroup* debugGroup() const { return m_debugGroup; }
    QActionGroup* viewGroup() const { return m_viewGroup; }
    QActionGroup* hubrixGroup() const { return m_hubrixGroup; }
    QList<QAction*> categoryActions(const QString& category) const;
    bool debugBuild() const { return m_debugBuild; }

    // Shows or hides a command category with its submenu and toolbar (the design parts have none).
    void ShowMenuCategory(bool visible, const QString& menuName, const QString& barName);

    // The Down states kept in section "MainFormStorage" of the settings file.
    static QStringList storedNames();
    void LoadStoredStates(IniFile& ini);
    bool SaveStoredStates(IniFile& ini) const;

    // Names of the toolbars a user may toggle, for the toolbar pop-up.
    QList<QToolBar*> userBars() const;

private:
    QAction* add(const QString& name, const QString& caption, const QString& category, QMenu* menu = nullptr);
    QMenu* addMenu(const QString& name, const QString& caption);
    QToolBar* addBar(const QString& name, const QString& caption);
    QMainWindow* m_window;
    bool m_debugBuild;
    QHash<QString, QAction*> m_actions;
    QHash<QString, QMenu*> m_menus;
    QHash<QString, QToolBar*> m_bars;
    QStringList m_barOrder, m_categories;
    QLineEdit* m_phoneNumber = nullptr;
    QActionGroup* m_debugGroup = nullptr;
    QActionGroup* m_viewGroup = nullptr;
    QActionGroup* m_hubrixGroup = nullptr;
};

} // namespace qav
