/*
 * Runs script modules as forms of the main window: in tabs, modal dialogs, windows that stay on
 * top, or hidden. OpenModule picks the kind from the arguments, RunModule or ReloadModule fills
 * the form, and CloseView, CloseActivePage and CloseModule end it, asking the form first when a
 * query is wanted. In cache mode, forms with a reload handler are recorded by key, and a parked
 * one is used again instead of building a new one. Menu commands and posted messages arrive
 * through slots and event(), where exceptions are caught and reported.
 */
#include "shell/mainform.h"
#include "shell/navcommands.h"

#include "core/moduleevent.h"
#include "script/alignlayout.h"
#include "script/builtins/dialogs.h"
#include "script/debugger.h"
#include "shell/mainbars.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"
#include "script/templateform.h"
#include "core/datamodule.h"
#include "script/interpreterr.h"
#include "shell/hhcomp.h"
#include "shell/mainbars.h"
#include "shell/mvpanel.h"
#include "shell/phonecallnotify.h"
#include "core/db/directdb.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QTabBar>
#include <QToolButton>
#include <QAction>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qav {

namespace {

// FuncParam.MDLOpen of the arguments, upper case; empty when absent.
QString openMode(TQAVList* args)
{
    TQAVObject* fp = args ? args->FindLocal(QStringLiteral("FUNCPARAM")) : nullptr;
    TQAVList* list = fp ? fp->AsList() : nullptr;
    TQAVObject* m = list ? list->FindLocal(QStringLiteral("MDLOPEN")) : nullptr;
    if (!m)
        return QString();
    ScriptValue v;
    m->GetVarValue(v);
    // Trimmed and in upper case, so " Modal " matches the "MODAL" that OpenModule and CacheKey
    // compare with.
    return UpperName(v.toString().trimmed());
}

// Null when there is no such list; entryText accepts that null, so the two calls can be nested.
TQAVList* funcParam(TQAVList* args)
{
    TQAVObject* fp = args ? args->FindLocal(QStringLiteral("FUNCPARAM")) : nullptr;
    return fp ? fp->AsList() : nullptr;
}

// An entry of a module argument list as text; fallback when the entry is missing.
QString entryText(TQAVList* list, const char* upperName, const QString& fallback = QString())
{
    TQAVObject* o = list ? list->FindLocal(QLatin1String(upperName)) : nullptr;
    if (!o)
        return fallback;
    ScriptValue v;
    o->GetVarValue(v);
    return v.toString();
}

// THHComp reads the same property from the focused control and its parents, so the two spellings
// must stay equal.
constexpr const char* kHelpContext = "HelpContext";
// Marks the dialogs made by OpenModal, so that CloseView can tell them from other dialogs that
// hold a form.
constexpr const char* kModalHost = "ModalHost";

// Runs its action on every way out of a scope.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> f) : F(std::move(f)) {}
    // Runs during exception unwinding too, so the action must not throw: an exception leaving a
    // destructor ends the program.
    ~ScopeExit() { F(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
private:
    std::function<void()> F;
};

} // namespace

// Backslashes are turned first, because QFileInfo splits only at slashes on some platforms.
// "C:\base\work.ini" and user "user1" give "work.ini [user1]".
QString TMainForm::MainCaption(const QString& configurationName, const QString& userName)
{
    QString name = configurationName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFileInfo(name).fileName() + QStringLiteral(" [") + userName + QLatin1Char(']');
}

namespace {

MainFrameSession plainSession(const QString& configurationName, const QString& userName)
{
    MainFrameSession s;
    s.configurationIniFile = configurationName;
    s.userName = userName;
    return s;
}

} // namespace

TMainForm::TMainForm(TScriptRuntime& runtime, const MainFrameSession& session, QWidget* parent)
    : TMainFrame(session, parent), FRuntime(runtime)
{
    Setup();
}

TMainForm::TMainForm(TScriptRuntime& runtime, const QString& configurationName, const QString& userName,
                     const QString& version, QWidget* parent)
    : TMainFrame(plainSession(configurationName, userName), parent), FRuntime(runtime)
{
    Setup();
    // Has to follow Setup(), which fills the StatusPanels that SetStatusText writes to.
    SetStatusText(2, version);
}

// Common to both constructors. The page control and status panels are fetched from the base frame
// first, because the filter, the connections and the later methods work on them.
void TMainForm::Setup()
{
    pTreeView = TreePanelHost();
    AlignLayout::Watch(pTreeView);
    FPageControl = TMainFrame::PageControl();
    for (int i = 0; i < 3; ++i)
        StatusPanels[i] = statusSection(i);
    // Hidden parent of forms that are alive but not on show: cached ones, hidden runs and forms
    // waiting to be freed.
    ParkingPanel = new QWidget(this);
    ParkingPanel->setObjectName(QStringLiteral("ParkingPanel"));
    ParkingPanel->hide();
    FPageControl->tabBar()->installEventFilter(this);
    FOwnSounds = std::make_unique<TSoundEffectPlayer>();
    // Sounds only points at the player that FOwnSounds owns; IncomingCall stays silent when it is
    // null.
    Sounds = FOwnSounds.get();
    ProgramFolder = QCoreApplication::applicationDirPath();
    Terminate = [] { QCoreApplication::exit(0); };
    ConnectCommands();
    FNavigation = new TNavigationCommands(*this);
    FNavigation->RoutingTestHook = [this] { Button1Click(); }; // the tree's Ctrl+T
    // Copies the page's help context to the page control, so F1 also finds it while the focus is
    // on the tab bar, whose parent is the page control. Then the page's form is activated; its
    // scripts may throw, and an exception must not leave a slot.
    connect(FPageControl, &QTabWidget::currentChanged, this, [this](int i) {
        if (QWidget* page = FPageControl->widget(i))
            FPageControl->setProperty(kHelpContext, HelpContext(page));
        if (auto* f = PageForm(i)) {
            try {
                f->DoActivate();
            } catch (...) {
                HandleSlotException(std::current_exception());
            }
        }
    });
    // The first idle moment runs module 0 in the tree panel; the window's close asks the tabs.
    RunMainModuleIn = [this](QWidget*) {
        try {
            RunMainModule();
        } catch (...) {
            HandleSlotException(std::current_exception());
        }
    };
    CloseTabsQuery = [this] { return CloseAllTabs(); };
    ApplySwitches = [this](bool cache, bool, bool) { FRuntime.CacheMode = cache; };
    FRuntime.MainWindow = this;
    FRuntime.CreateDebugger = [this]() -> IDebuggerHook* { return Debugger(); };
    ApplySwitches = [this](bool cache, bool debug, bool stopOnErrors) {
        FRuntime.CacheMode = cache;
        FRuntime.DebugMode = debug;
        FRuntime.StopOnErrors = stopOnErrors;
        // The module forms run under the debugger's hook once it exists.
        if (debug)
            Debugger();
    };
    InstallModuleFormHooks(FRuntime);
    formServices().ArmBodyInterpreter = [this] { return MainInterpreter(); };
    SetupCommands();
}

QWidget* TMainForm::TreePanel()
{
    if (QWidget* p = TMainFrame::TreePanel())
        return p;
    return pTreeView;
}

// Feeds an F1 press to the help component, so the command and the key take the same path. The key
// needs a variable because FormKeyDown sets it to 0.
void TMainForm::ShowHelp()
{
    int key = 112;
    HtmlHelp()->FormKeyDown(this, key, {});
}

TMainForm::~TMainForm()
{
    // Module forms go before the runtime their interpreters use.
    while (FPageControl->count() > 0) {
        QWidget* w = FPageControl->widget(0);
        FPageControl->removeTab(0);
        delete w;
    }
    delete FMainForm.data();
    delete ParkingPanel;
    // The runtime outlives this window. Its pointers are cleared only while they refer to this
    // window's objects, so that another window's registration survives.
    if (FRuntime.MainWindow == this)
        FRuntime.MainWindow = nullptr;
    if (FDebugger && FRuntime.Debugger == FDebugger)
        FRuntime.Debugger = nullptr; // the window goes with this one
    formServices().ArmBodyInterpreter = nullptr;
}

// Null until RunMainModule has made the form, and again once that form is gone.
TInterpretator* TMainForm::MainInterpreter() const
{
    return FMainForm ? FMainForm->Interpreter() : nullptr;
}

void TMainForm::RunMainModule()
{
    QWidget* host = TMainFrame::TreePanel() ? static_cast<QWidget*>(TMainFrame::TreePanel()) : pTreeView;
    AlignLayout::Watch(host);
    auto* f = new TTemplateForm(FRuntime, host);
    // Set before the module runs, so that MainInterpreter() already answers while its script is
    // executing.
    FMainForm = f;
    f->pToolBar->hide();
    AlignLayout::SetAlign(f, alClient);
    f->show();
    auto* args = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    args->Add(new TQAVVar(ScriptValue(QStringLiteral("0")), QStringLiteral("ModuleId")));
    args->Add(new TQAVVar(ScriptValue(QStringLiteral("Главный модуль")), QStringLiteral("FuncName")));
    f->RunModule(args, nullptr);
}

// Takes over args: paths that open nothing or reuse a tab delete the list, the others pass it to
// the form and do not touch it afterwards. Null args ask for the unpinned tabs to be closed, which
// is skipped while the data module is in an event handler.
void TMainForm::OpenModule(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result)
{
    if (!args) {
        if (!(DM() && DM()->InEventHandler))
            CloseUnpinnedTabs();
        return;
    }
    const QString mode = openMode(args);
    if (mode.isEmpty() || mode == QLatin1String("DEFAULT")) {
        OpenInTab(args, imageIndex, parent, result, true);
    } else if (mode == QLatin1String("NOACTIVE")) {
        OpenInTab(args, imageIndex, parent, result, false);
    } else if (mode == QLatin1String("SHORTCUT")) {
        SkipNextTreeChange = true;
        OpenInTab(args, imageIndex, parent, result, true);
    } else if (mode == QLatin1String("NEW")) {
        OpenStayOnTop(args, result);
    } else if (mode == QLatin1String("MODAL")) {
        OpenModal(args, result);
    } else if (mode == QLatin1String("HIDE")) {
        RunHidden(args, result);
    } else {
        delete args; // an unknown kind opens nothing
    }
}

// Up to 20 characters stay as they are; a caption of 21 is cut to 19 and gets three dots, 22 in
// all.
QString TMainForm::TabCaption(const QString& caption)
{
    return caption.size() > 20 ? caption.left(19) + QStringLiteral("...") : caption;
}

// Menu id 15 and object id 7 give "15_7_Modal" for a modal module and "15_7_Default" for every
// other kind, so a form cached from a tab is not reused in a dialog. Missing ids leave their part
// empty.
QString TMainForm::CacheKey(TQAVList* args)
{
    TQAVList* fp = funcParam(args);
    const QString kind = openMode(args) == QLatin1String("MODAL") ? QStringLiteral("Modal") : QStringLiteral("Default");
    return entryText(args, "MENUID") + QLatin1Char('_') + entryText(fp, "OBJECT_ID") + QLatin1Char('_') + kind;
}

int TMainForm::HelpContext(const QWidget* w)
{
    return w ? w->property(kHelpContext).toInt() : 0;
}

QAction* TMainForm::CloseTabAction() const
{
    return bars() ? bars()->action(QStringLiteral("miFileCloseTab")) : nullptr;
}

// Makes an empty page that the caller then puts the form into. addTab() makes the first page
// current at once, so the currentChanged slot may run while the sheet is still empty; PageForm()
// then returns null and nothing is activated.
QWidget* TMainForm::NewTabSheet(const QString& caption, const QString& hint, int imageIndex)
{
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("TabSheet"));
    AlignLayout::Watch(sheet);
    const int i = FPageControl->addTab(sheet, TabCaption(caption));
    FPageControl->setTabToolTip(i, hint);
    if (IIconLibrary* icons = CurrentIconLibrary(); icons && imageIndex >= 0)
        sheet->setProperty("ImageIndex", imageIndex);
    if (QAction* a = CloseTabAction())
        a->setEnabled(true);
    // The page control takes the focus only while it has tabs; CloseView withdraws it with the
    // last one.
    FPageControl->setFocusPolicy(Qt::StrongFocus);
    return sheet;
}

// A page is either a form itself or a sheet with the form as a direct child. An index out of range
// gives null.
TTemplateForm* TMainForm::PageForm(int index) const
{
    QWidget* page = FPageControl->widget(index);
    if (!page)
        return nullptr;
    if (auto* f = qobject_cast<TTemplateForm*>(page))
        return f;
    for (QObject* c : page->children())
        if (auto* f = qobject_cast<TTemplateForm*>(c))
            return f;
    return nullptr;
}

// Marks the entry as in use, so one form is not handed out twice; Park() makes it available again.
// When every form under the key is busy the caller builds another, which may get a second entry
// with the same key.
TTemplateForm* TMainForm::TakeCached(const QString& key)
{
    for (CacheEntry& e : FCachedForms)
        if (!e.inUse && e.key == key && e.form) {
            e.inUse = true;
            return e.form.data();
        }
    return nullptr;
}

// The form is being opened when it is entered, so the entry starts as in use.
void TMainForm::AddCached(const QString& key, TTemplateForm* form)
{
    FCachedForms.push_back({key, true, form});
}

// The pointer leads into FCachedForms and is meant for immediate use, as a later change to the
// list may invalidate it.
TMainForm::CacheEntry* TMainForm::CacheEntryOf(const QWidget* form)
{
    // Forms destroyed elsewhere (with a panel that held them) leave the cache here.
    std::erase_if(FCachedForms, [](const CacheEntry& e) { return !e.form; });
    for (CacheEntry& e : FCachedForms)
        if (e.form == form)
            return &e;
    return nullptr;
}

// One text per living form, such as "15_7_Default=True" while it is in use.
QStringList TMainForm::CachedFormEntries() const
{
    QStringList out;
    for (const CacheEntry& e : FCachedForms)
        if (e.form)
            out << e.key + (e.inUse ? QStringLiteral("=True") : QStringLiteral("=False"));
    return out;
}

// The pin is cleared too: a form that came back pinned would be exempt from CloseUnpinnedTabs and
// from the search for a tab to reuse.
void TMainForm::Park(TTemplateForm* form)
{
    if (CacheEntry* e = CacheEntryOf(form))
        e->inUse = false;
    form->bPinup->setChecked(false);
    form->hide();
    form->setParent(ParkingPanel);
}

// True means that the form lives on in the cache; on false it is untouched and stays with the
// caller.
bool TMainForm::ReleaseToCache(QWidget* form)
{
    auto* f = qobject_cast<TTemplateForm*>(form);
    if (!f || !FRuntime.CacheMode || !CacheEntryOf(f))
        return false;
    Park(f);
    return true;
}

// Without a parent it looks first for an unpinned tab with the same arguments, then for a cached
// form, and only then builds one. With a parent the form goes into that widget and no tab is made.
TTemplateForm* TMainForm::OpenInTab(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result, bool activate)
{
    setUpdatesEnabled(false);
    // Painting comes back on every way out, also when the module throws.
    ScopeExit updates([this] { setUpdatesEnabled(true); });
    if (QListWidget* lv = lvDefault()) {
        lv->hide();
        lv->clear();
    }
    // Read first, because args may be deleted or handed to the form further down.
    const int helpId = entryText(funcParam(args), "HELPID").toInt();
    TTemplateForm* form = nullptr;
    bool reused = false;
    if (!parent)
        for (int i = FPageControl->count() - 1; i >= 0; --i) {
            TTemplateForm* f = PageForm(i);
            // A pinned tab is not reused, so the same module can open again beside it.
            if (!f || f->bPinup->isChecked())
                continue;
            if (f->SameArguments(args)) {
                delete args;
                args = nullptr;
                form = f;
                reused = true;
                break;
            }
        }
    QWidget* sheet = nullptr;
    if (!reused) {
        // Key and caption are taken now, since args belong to the form once the module runs.
        const QString key = CacheKey(args);
        const QString caption = entryText(args, "FUNCFULLNAME", entryText(args, "FUNCNAME"));
        bool cached = false;
        if (FRuntime.CacheMode)
            if ((form = TakeCached(key)))
                cached = true;
        if (!form) {
            form = new TTemplateForm(FRuntime, parent ? parent : static_cast<QWidget*>(ParkingPanel));
            form->hide();
        }
        form->setProperty(kHelpContext, helpId);
        if (parent) {
            form->setParent(parent);
        } else {
            // The form's tool tip becomes the tab's hint, which is why the form exists before its
            // sheet and starts out on the parking panel.
            sheet = NewTabSheet(caption, form->toolTip(), imageIndex);
            form->setParent(sheet);
        }
        form->setToolTip(QString());
        AlignLayout::SetAlign(form, alClient);
        if (cached) {
            form->ReloadModule(args, &result);
        } else {
            form->RunModule(args, &result);
            // Only a form with a reload handler is cached, because ReloadModule() is how it is
            // brought back with new arguments.
            if (FRuntime.CacheMode && !form->OnReload.isEmpty())
                AddCached(key, form);
        }
        if (sheet) // the module's own caption follows the tab's length rule
            FPageControl->setTabText(FPageControl->indexOf(sheet), TabCaption(caption));
    }
    // The module may have closed its form while running; it must not be shown again.
    if (form->Closed())
        return form;
    form->show();
    if (QWidget* host = form->parentWidget())
        AlignLayout::Realign(host);
    if (!reused && form->parentWidget())
        form->parentWidget()->setProperty(kHelpContext, helpId);
    if (activate) {
        // Climbs from the form to the page that holds it, so a form placed deep inside another
        // page brings that page up. If no ancestor is a page, the current tab stays.
        for (QWidget* w = form; w; w = w->parentWidget())
            if (FPageControl->indexOf(w) >= 0) {
                FPageControl->setCurrentWidget(w);
                break;
            }
        // Needed for the first tab: it became current inside addTab(), before its sheet had a
        // context, so the slot stored 0.
        if (!reused)
            FPageControl->setProperty(kHelpContext, helpId);
    }
    return form;
}

TTemplateForm* TMainForm::OpenModal(TQAVList* args, TQAVObject*& result)
{
    const int helpId = entryText(funcParam(args), "HELPID").toInt();
    const QString key = CacheKey(args);
    QDialog dlg(this);
    dlg.setProperty(kModalHost, true);
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(0, 0, 0, 0);
    TTemplateForm* f = FRuntime.CacheMode ? TakeCached(key) : nullptr;
    // The module's scripts may destroy the form while they run. The guarded pointer turns null
    // then, and the checks below depend on it.
    QPointer<TTemplateForm> watch;
    if (f) {
        f->setParent(&dlg);
        lay->addWidget(f);
        watch = f;
        f->ReloadModule(args, &result);
    } else {
        f = new TTemplateForm(FRuntime, &dlg);
        lay->addWidget(f);
        watch = f;
        f->RunModule(args, &result);
        if (watch && FRuntime.CacheMode && !f->OnReload.isEmpty())
            AddCached(key, f);
    }
    if (!watch)
        return nullptr;
    AlignLayout::SetAlign(f, alNone);
    f->setProperty(kHelpContext, helpId);
    dlg.setProperty(kHelpContext, helpId);
    dlg.setWindowTitle(f->Caption());
    if (f->ScrollClient && f->height() <= 16)
        dlg.adjustSize();
    // Ends exec() when the form is destroyed while the dialog is open; otherwise an empty dialog
    // would go on blocking.
    connect(f, &QObject::destroyed, &dlg, &QDialog::accept);
    if (!f->Closed()) {
        f->show();
        dlg.exec();
    }
    // The dialog is gone with this scope: its form is parked when cached, else freed.
    if (watch) {
        lay->removeWidget(watch);
        if (FRuntime.CacheMode && CacheEntryOf(watch))
            Park(watch);
        else {
            // Moved out of the dialog, whose destructor would delete it as a child.
            watch->setParent(ParkingPanel);
            watch->Release();
        }
    }
    return watch.data();
}

// Unlike OpenModal this returns while the window is still open. The result is null if the form was
// destroyed during the run.
TTemplateForm* TMainForm::OpenStayOnTop(TQAVList* args, TQAVObject*& result)
{
    const int helpId = entryText(funcParam(args), "HELPID").toInt();
    auto* f = new TTemplateForm(FRuntime, this);
    f->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    QPointer<TTemplateForm> watch(f);
    f->RunModule(args, &result);
    if (!watch || f->Closed())
        return watch.data();
    f->ClearResultHolder(); // the window outlives the request
    AlignLayout::SetAlign(f, alNone);
    f->setProperty(kHelpContext, helpId);
    if (f->height() <= 16)
        f->adjustSize();
    // Subtracting the form's own centre gives its top left corner: on an area of 1920 by 1080 at
    // the origin the centre is (959, 539), a form of 400 by 300 has (199, 149), so it moves to
    // (760, 390).
    if (QScreen* screen = f->screen())
        f->move(screen->availableGeometry().center() - f->rect().center());
    f->show();
    return f;
}

// Runs a module for its effects and result alone. The form is released whether the run succeeds or
// throws, and the exception goes on to the caller.
void TMainForm::RunHidden(TQAVList* args, TQAVObject*& result)
{
    auto* f = new TTemplateForm(FRuntime, ParkingPanel);
    f->hide();
    QPointer<TTemplateForm> watch(f);
    try {
        f->RunModule(args, &result);
    } catch (...) {
        if (watch)
            watch->Release();
        throw;
    }
    if (watch)
        watch->Release();
}

// The forms are collected first because closing shifts the tab indices, and behind guarded
// pointers because closing one may destroy another. A form that refuses keeps its tab, and the
// loop goes on with the rest.
void TMainForm::CloseUnpinnedTabs()
{
    std::vector<QPointer<TTemplateForm>> forms;
    for (int i = 0; i < FPageControl->count(); ++i)
        if (TTemplateForm* f = PageForm(i); f && !f->bPinup->isChecked())
            forms.emplace_back(f);
    ClearActiveOleControl();
    // With two or more forms to close, the page control is hidden so that the pages in between do
    // not flash past.
    const bool hide = forms.size() > 1;
    if (hide)
        FPageControl->hide();
    ScopeExit show([&] {
        if (hide)
            FPageControl->show();
    });
    for (auto it = forms.rbegin(); it != forms.rend(); ++it)
        if (*it)
            CloseView(it->data(), true);
}

// Null means the current page. A form on a page takes the whole page with it; a form elsewhere
// ends its modal dialog or goes through CloseModule. False means that the close was refused.
bool TMainForm::CloseView(QWidget* form, bool query)
{
    QWidget* page = nullptr;
    if (!form)
        page = FPageControl->currentWidget();
    else if (form->parentWidget() && FPageControl->indexOf(form->parentWidget()) >= 0)
        page = form->parentWidget();
    else if (FPageControl->indexOf(form) >= 0)
        page = form;
    if (page) {
        // CloseActivePage works on the current page, so this one has to become current first.
        FPageControl->setCurrentWidget(page);
        const bool may = CloseActivePage(query);
        if (query && !may)
            return false;
        // Looked up only now, as the scripts run by closing may have shifted the tabs.
        const int i = FPageControl->indexOf(page);
        if (i >= 0)
            FPageControl->removeTab(i);
        delete page;
        // The debugger reloads its text at the next stop: the module it showed may be gone.
        if (FDebugger)
            FDebugger->ForgetModule();
        const bool left = FPageControl->count() > 0;
        FPageControl->setFocusPolicy(left ? Qt::StrongFocus : Qt::NoFocus);
        // Moves to the left neighbour: closing index 3 shows 2, closing index 0 shows the new 0.
        if (left)
            FPageControl->setCurrentIndex(std::max(0, i - 1));
        else if (QAction* a = CloseTabAction())
            a->setEnabled(false);
        return true;
    }
    if (!form)
        return true;
    auto* f = qobject_cast<TTemplateForm*>(form);
    if (!f) {
        form->deleteLater();
        return true;
    }
    // Accepting the dialog ends exec(), and OpenModal then parks or releases the form, so it is
    // not freed here. A result other than 0 means that the dialog has already been accepted.
    if (auto* dlg = qobject_cast<QDialog*>(f->window()); dlg && dlg->property(kModalHost).toBool()) {
        if (dlg->result() == 0)
            dlg->accept();
        return true;
    }
    return CloseModule(f, query);
}

// Asks every form on the page before closing the first, so a refused query leaves them all open.
// Removing the page itself is left to CloseView.
bool TMainForm::CloseActivePage(bool query)
{
    QWidget* page = FPageControl->currentWidget();
    if (!page)
        return true;
    // Called afresh for each pass, because the scripts run by CloseQuery() and FormClose() may
    // free or move forms.
    auto formsOf = [page] {
        std::vector<QPointer<TTemplateForm>> out;
        if (auto* f = qobject_cast<TTemplateForm*>(page))
            out.emplace_back(f);
        for (QObject* c : page->children())
            if (auto* f = qobject_cast<TTemplateForm*>(c))
                out.emplace_back(f);
        return out;
    };
    // Saves cached forms after a forced close; left on the page, they would be deleted with it by
    // CloseView.
    auto parkCached = [&] {
        for (const auto& f : formsOf())
            if (f && FRuntime.CacheMode && CacheEntryOf(f))
                Park(f);
    };
    try {
        if (query)
            for (const auto& f : formsOf())
                if (f && !f->CloseQuery())
                    return false;
        const auto forms = formsOf();
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
            TTemplateForm* f = it->data();
            if (!f)
                continue;
            if (f->FormClose()) {
                // Freed once its scripts have unwound, never with the page under them.
                f->setParent(ParkingPanel);
                f->Release();
            }
        }
        return true;
    } catch (const UserException& e) {
        // An empty message refuses the close silently, without a question to the user.
        if (e.Message().isEmpty())
            return false;
        if (!ShowCloseError(e.Message()))
            return false;
    } catch (const std::exception& e) {
        if (!ShowCloseError(QString::fromUtf8(e.what())))
            return false;
    }
    parkCached();
    return true;
}

// True means that the user agrees to close by force.
bool TMainForm::ShowCloseError(const QString& message)
{
    const QString text = QLatin1Char('"') + message + QStringLiteral("\"\n\n") +
                         QStringLiteral("При закрытии формы произошла ошибка. Закрыть её принудительно?");
    // MB_OKCANCEL | MB_ICONERROR; IDOK = 1
    return dialogService().MessageBox(text, QCoreApplication::applicationName(), 1 | 16) == 1;
}

// The low word of wParam asks for a query, the high word for the delayed tree change: 0x10001
// wants both, 0x10000 closes without asking. The tree change runs only when no tab is left.
void TMainForm::HandleCloseMessage(quint32 wParam, QWidget* form)
{
    CloseView(form, (wParam & 0xFFFF) == 1);
    if ((wParam >> 16) == 1 && FPageControl->currentIndex() < 0 && TreeChangeDelayed)
        TreeChangeDelayed();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == FPageControl->tabBar() && e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::MiddleButton) {
            // A click beside the tabs gives -1 and goes on to the base class. A hit tab is made
            // current first, since the null form passed below stands for the current tab.
            const int i = FPageControl->tabBar()->tabAt(me->position().toPoint());
            if (i >= 0) {
                FPageControl->setCurrentIndex(i);
                try {
                    HandleCloseMessage(0x10001, nullptr);
                } catch (...) {
                    HandleSlotException(std::current_exception());
                }
                return true;
            }
        }
    }
    return TMainFrame::eventFilter(watched, e);
}

// Does nothing for a form that stands on no page.
void TMainForm::BringModuleToFront(QWidget* form)
{
    for (QWidget* w = form; w; w = w->parentWidget()) {
        const int i = FPageControl->indexOf(w);
        if (i >= 0) {
            FPageControl->setCurrentIndex(i);
            return;
        }
    }
}

QString TMainForm::StatusText(int panel)
{
    return panel >= 0 && panel < 3 ? StatusPanels[panel]->text() : QString();
}

void TMainForm::SetStatusText(int panel, const QString& text)
{
    if (panel >= 0 && panel < 3)
        StatusPanels[panel]->setText(text);
}

// repaint() draws at once, so a new text shows even while a long operation keeps the event loop
// from running.
void TMainForm::RepaintStatusBar()
{
    for (QLabel* l : StatusPanels)
        l->repaint();
}

// Closes a form that is not on a tab; false only when the close was refused. If the query itself
// throws, the error is reported and the user decides instead.
bool TMainForm::CloseModule(TTemplateForm* form, bool askFirst)
{
    if (!form || form->Closed())
        return true;
    if (askFirst) {
        bool allowed = false;
        try {
            allowed = form->CloseQuery();
        } catch (...) {
            HandleSlotException(std::current_exception());
            allowed = dialogService().MessageBox(QStringLiteral("Закрыть форму?"), windowTitle(), 4 | 32) == 6;
        }
        if (!allowed)
            return false;
    }
    // Stays true when FormClose() throws, so a form whose close script fails is still released.
    bool free = true;
    try {
        free = form->FormClose();
    } catch (...) {
        HandleSlotException(std::current_exception());
    }
    if (free)
        form->Release();
    else
        form->hide();
    return true;
}

// Created at first use and entered in the runtime at once; the destructor relies on both pointers
// being equal when it clears that entry.
TDebuger* TMainForm::Debugger()
{
    if (!FDebugger) {
        FDebugger = new TDebuger(FRuntime, this);
        FDebugger->setWindowFlag(Qt::Window);
        FRuntime.Debugger = FDebugger;
    }
    return FDebugger;
}

bool TMainForm::event(QEvent* e)
{
    if (e->type() >= kCloseModuleEvent && e->type() <= kTreeNodeChangedEvent) {
        // Other events may carry numbers from the same range, so the class is checked as well.
        auto* m = dynamic_cast<TMainWindowMessage*>(e);
        if (!m)
            return TMainFrame::event(e);
        // A form freed before its close message arrived: nothing to close (never the
        // active tab, which no form at all means).
        if (m->type() == kCloseModuleEvent && m->HadLParam && !m->LParam)
            return true;
        bool handled = false;
        try {
            handled = HandleMessage(m->type(), m->WParam, m->LParam.data());
        } catch (...) {
            HandleSlotException(std::current_exception());
            // Counts as handled, so the base class does not get a message whose handler has
            // already run in part.
            handled = true;
        }
        if (handled)
            return true;
    }
    return TMainFrame::event(e);
}

// The labels are offsets from QEvent::User, which is 1000, so type 1256 is the close message.
// False lets event() pass the message to the base class.
bool TMainForm::HandleMessage(QEvent::Type type, quint32 wParam, QObject* lParam)
{
    switch (int(type) - int(QEvent::User)) {
    case 256:
        HandleCloseMessage(wParam, qobject_cast<QWidget*>(lParam));
        return true;
    case 257: // hang-up
    case 259: // accepted
        RefreshPhoneButtons();
        ClosePopup();
        return true;
    case 258:
        IncomingCall();
        return true;
    case 262: // dial, hold, blind transfer, take back
    case 263:
    case 265:
    case 266:
        RefreshPhoneButtons();
        return true;
    case 267:
        RefreshPhoneButtons();
        if ((wParam & 0xFF) != 0 && RoutingRules)
            if (QWidget* f = RoutingRules->RoutedForm())
                TTemplateForm::NotifyModuleForm(nullptr, f, QChar(127) + QStringLiteral("EventType=OnCallBusy"));
        return true;
    case 269:
        CheckServicePassword();
        return true;
    default: // line up and down, consultative transfer, driver error, tree change: no action here
        return false;
    }
}

void TMainForm::ConnectCommands()
{
    if (!bars())
        return;
    // Skips names the bars do not know and wraps each handler, so that an exception is reported
    // and does not leave the slot.
    auto on = [this](const char* name, std::function<void()> run) {
        if (QAction* a = bars()->action(QLatin1String(name)))
            connect(a, &QAction::triggered, this, [run = std::move(run)] {
                try {
                    run();
                } catch (...) {
                    HandleSlotException(std::current_exception());
                }
            });
    };
    on("miFileCloseTab", [this] { CloseView(nullptr, true); });
    on("miFileOptions", [this] {
        if (ShowOptions)
            ShowOptions();
    });
    // The buttons are refreshed again at the end, because the restart may change what they show.
    on("miPhoneInit", [this] {
        RefreshPhoneButtons();
        ClosePopup();
        if (RestartTelephony)
            RestartTelephony();
        RefreshPhoneButtons();
    });
}

// Calls do not nest: one EndWait() turns painting on again however often this ran. In a debug
// build painting goes on during the wait.
void TMainForm::BeginWait()
{
    if (!session().debugBuild)
        setUpdatesEnabled(false);
    if (BusyWindow)
        BusyWindow(true);
}

void TMainForm::EndWait()
{
    setUpdatesEnabled(true);
    if (BusyWindow)
        BusyWindow(false);
}

void TMainForm::ClosePopup()
{
    if (CallPopup)
        CallPopup->CloseNotify();
}

// When several clients share the number, the first name in sort order is taken; no match gives an
// empty string. The number is bound as a parameter and never becomes part of the SQL text.
QString TMainForm::LookupCallerName(const QString& number)
{
    if (number.isEmpty())
        return QString();
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("CallerQuery"));
    q->SQL().SetText(QStringLiteral("select c.NAME from sv_v_clients c join sv_phones p on p.CLIENT_ID = c.CLIENT_ID "
                                    "where p.PHONE_SEARCH = :PHONE_SEARCH order by 1"));
    TParameter* p = q->ParamByName(QStringLiteral("PHONE_SEARCH"));
    p->SetDataType(ftString);
    p->SetAsString(number);
    q->Open();
    return q->Eof() ? QString() : q->Fields(0)->AsString();
}

void TMainForm::IncomingCall()
{
    const QString number = PhoneBinding ? PhoneBinding->CurrentNumber() : QString();
    PhoneNumber = number;
    if (bars() && bars()->phoneNumber())
        bars()->phoneNumber()->setText(number);
    // Started before the lookup, so a slow or failing database does not hold back the ring.
    if (Sounds)
        Sounds->Play(ResolveSoundFile(ProgramFolder, QStringLiteral("RingIn.wav")));
    // Made at the first call and reused. The handler looks at PhoneBinding when it is clicked, so
    // the binding may come or go in the meantime.
    if (!CallPopup) {
        CallPopup = new TPhoneCallNotifyForm(this);
        CallPopup->OnAccept = [this] {
            if (PhoneBinding)
                PhoneBinding->Accept();
        };
    }
    CallPopup->setWindowTitle(number);
    QString name;
    try {
        name = LookupCallerName(number);
    } catch (const std::exception& e) {
        // the data module's handler, not the event loop; no pop-up for this call
        if (DM())
            DM()->HandleException(e);
        else
            HandleSlotException(std::current_exception());
        RefreshPhoneButtons();
        return;
    }
    CallPopup->ShowCaller(name);
    RefreshPhoneButtons();
}

// Acts only when the password is a single space. The options get one chance to replace it, and if
// it is still there afterwards the program ends; this relies on ShowOptions returning only after
// the user has finished.
void TMainForm::CheckServicePassword()
{
    TDM* dm = DM();
    if (!dm || dm->HubrixPassword != QLatin1String(" "))
        return;
    if (ShowOptions)
        ShowOptions();
    if (dm->HubrixPassword == QLatin1String(" ") && Terminate)
        Terminate();
}

// Goes from the last tab to the first, pinned ones included, and stops at the first refusal; tabs
// closed up to then stay closed.
bool TMainForm::CloseAllTabs()
{
    for (int i = FPageControl->count() - 1; i >= 0; --i) {
        FPageControl->setCurrentIndex(i);
        if (!CloseView(nullptr, true))
            return false;
    }
    return true;
}

} // namespace qav
