#pragma once
// What the navigation trees need of the main window: its function bars, the wait state, the
// tabs they open and close, the fast-navigation switch and the list of a node's children.
// The main window's navigation commands install one; trees without it (tests, trees made
// before the window) open nothing and keep their menus to their own pop-up.
#include "core/datamodule.h"

#include <QString>

class QObject;
class QToolBar;
class QWidget;

namespace qav {

class TQAVList;
class TQAVObject;

class INavigationHost {
public:
    virtual ~INavigationHost() = default;
    // The window tree messages go to; its visibility gates the menu bars.
    virtual QWidget* HostWindow() = 0;
    // "ContextMenu" and "ContextToolbar".
    virtual QToolBar* FunctionBar() = 0;
    virtual QToolBar* QuickBar() = 0;
    // The mark a shortcut opening leaves for the next settled selection: answered and cleared.
    virtual bool TakeSkipNextTreeChange() = 0;
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
    // Closes the unpinned tabs (the main tree's open module windows).
    virtual void CloseUnpinnedTabs() = 0;
    // "Быстрая навигация" is down.
    virtual bool FastNavigation() = 0;
    // Lists the main tree's selected node's children in the list view.
    virtual void ShowNodeChildren() = 0;
    virtual void OpenModule(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result) = 0;
    // Plays a sound of the program folder asynchronously; silent when it is missing.
    virtual void PlaySound(const QString& name) = 0;
    // Ctrl+T of a debug build: reload the routing rules and ask for an event.
    virtual void RoutingTest() = 0;
};

INavigationHost* NavigationHost();
void SetNavigationHost(INavigationHost* host);

// The text of a list's entry by its upper-case name; empty when the list or entry is missing.
QString EntryText(TQAVList* list, const QString& upperName);

// Work of an event handler, a command or a click: an exception goes to the application's
// handler instead of crossing the event loop.
template <class F>
void RunGuarded(F&& work)
{
    try {
        work();
    } catch (...) {
        ApplicationException(std::current_exception());
    }
}

} // namespace qav
