/*
 * Runs one script module inside a widget. RunModule fills the interpreter's module scope, creates
 * the components from the module header, calls their Loaded and then runs MAIN. Scripts go through
 * Call, where FormRunGuard counts the running ones so that Release can put off deletion until the
 * last has returned. The result travels from MODULERESULT in the scope to a holder given to the
 * caller, which the form watches weakly. Closing is requested by a message to the main window;
 * CloseQuery asks script and user, and FormClose tells whether the form is to be freed.
 */
#include "script/templateform.h"

#include "core/moduleevent.h"
#include "script/alignlayout.h"
#include "script/builtins/dialogs.h"
#include "script/componentfactory.h"
#include "script/interpretator.h"
#include "script/mainwindow.h"
#include "script/propbridge.h"
#include "script/scriptruntime.h"

#include <QHash>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace qav {

namespace {
qint64 gNextHandle = 0;
// The map holds QPointers, so an entry whose form is gone reads as null. The counter is raised
// before use, which makes 1 the first handle and leaves 0 belonging to no form.
QHash<qint64, QPointer<TTemplateForm>>& handles()
{
    static QHash<qint64, QPointer<TTemplateForm>> h;
    return h;
}
QPointer<QWidget> gLocked;

// The member of a list by its (upper-case) name, without running anything.
TQAVObject* member(TQAVList* list, const QString& upperName)
{
    return list ? list->FindLocal(upperName) : nullptr;
}

// The parameter text of an argument list without its tree node, which only one side may carry.
QString argumentText(TQAVList* list)
{
    if (!list)
        return QString();
    // With | standing for the separator, a list of A=1 and a nested FUNCPARAM becomes
    // "|A=1|FUNCPARAM={...}|". Nested lists are thus equal by name alone, which is why
    // SameArguments compares the contents of FUNCPARAM separately.
    const QChar sep(127);
    QString s(sep);
    for (int i = 0; i < list->Count(); ++i) {
        TQAVObject* o = list->GetItem(i);
        if (!o || list->NameAt(i) == QLatin1String("NODE"))
            continue;
        ScriptValue v;
        if (!o->AsList())
            o->GetVarValue(v);
        s += list->NameAt(i) + QLatin1Char('=') + (o->AsList() ? QStringLiteral("{...}") : v.toString()) + sep;
    }
    return s;
}

QString textOf(TQAVObject* o)
{
    if (!o)
        return QString();
    ScriptValue v;
    o->GetVarValue(v);
    return v.toString();
}
} // namespace

// One window is locked at a time: the previous lock is released first, or its window would stay
// without updates once gLocked is overwritten. Passing null just unlocks.
void LockWindow(QWidget* w)
{
    UnlockWindow();
    if (w) {
        gLocked = w;
        w->setUpdatesEnabled(false);
    }
}

void UnlockWindow()
{
    if (gLocked) {
        gLocked->setUpdatesEnabled(true);
        gLocked->update();
    }
    gLocked = nullptr;
}

// Counts the scripts of a form that run; the outermost one that fails releases a window
// lock it left on, and a form closed meanwhile is freed once the last one returns.
struct FormRunGuard {
    TTemplateForm& f;
    // A script may destroy its own form. This pointer then turns null, and the destructor must not
    // touch f any more.
    QPointer<TTemplateForm> alive;
    explicit FormRunGuard(TTemplateForm& form) : f(form), alive(&form) { ++f.FRunDepth; }
    ~FormRunGuard()
    {
        if (!alive)
            return;
        // RunModule raises the depth to 1 and the MAIN call inside it to 2, so the return from
        // MAIN leaves 1 and neither unlocks nor frees anything. That waits for the step from 1 to
        // 0.
        if (--f.FRunDepth == 0) {
            if (std::uncaught_exceptions() > 0)
                UnlockWindow();
            if (f.FFreePending)
                f.deleteLater();
        }
    }
};

TDefaultValues& TTemplateForm::SharedDefaults()
{
    static TDefaultValues d;
    return d;
}

TTemplateForm::TTemplateForm(TScriptRuntime& runtime, QWidget* parent)
    : QWidget(parent), FRuntime(runtime), FHandle(++gNextHandle)
{
    setObjectName(QStringLiteral("TemplateForm"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setMinimumSize(50, 43);
    QFont f(MapFontFamily(QStringLiteral("MS Sans Serif")));
    f.setPointSize(8);
    setFont(f);
    handles().insert(FHandle, this);

    pToolBar = new TPanelWidget(this);
    pToolBar->setObjectName(QStringLiteral("pToolBar"));
    pToolBar->BevelInner = 3;
    pToolBar->BevelOuter = 1;
    pToolBar->UpdateFrame();
    pToolBar->resize(200, 19);
    AlignLayout::SetAlign(pToolBar, alTop);
    pPinup = new TPanelWidget(pToolBar);
    pPinup->setObjectName(QStringLiteral("pPinup"));
    pPinup->BevelOuter = 0;
    pPinup->UpdateFrame();
    pPinup->resize(54, 19);
    AlignLayout::SetAlign(pPinup, alRight);
    // The three buttons are 18 pixels wide at 0, 18 and 36, which fills the 54 pixels of pPinup
    // exactly. Another button needs a wider panel.
    auto button = [this](const char* name, const QString& text, int x) {
        auto* b = new QToolButton(pPinup);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setText(text);
        b->setGeometry(x, 0, 18, 17);
        return b;
    };
    bPinup = button("bPinup", QStringLiteral("\u2022"), 0);
    bPinup->setCheckable(true); // pins the tab so that it is not reused
    sbClose = button("sbClose", QStringLiteral("\u00D7"), 18);
    sbHelp = button("sbHelp", QStringLiteral("?"), 36);
    QFont bold = sbHelp->font();
    bold.setBold(true);
    sbHelp->setFont(bold);
    connect(sbClose, &QToolButton::clicked, this, [this] { PostClose(0x10001); });
    connect(sbHelp, &QToolButton::clicked, this, [this] {
        setFocus();
        if (IMainWindow* mw = FRuntime.MainWindow)
            mw->ShowHelp();
    });

    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setWidgetResizable(true);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it. CreateComponent puts controls without a parent of their own in here.
    ScrollClient = new QWidget;
    ScrollClient->setObjectName(QStringLiteral("ScrollBoxClient"));
    ScrollClient->setAutoFillBackground(true);
    QPalette pal = ScrollClient->palette();
    pal.setColor(QPalette::Window, ColorToQColor(clBtnFace));
    ScrollClient->setPalette(pal);
    ScrollBox->setWidget(ScrollClient);
    AlignLayout::Watch(ScrollClient);
    AlignLayout::SetAlign(ScrollBox, alClient);

    BlinkTimer.setInterval(1000);
    connect(&BlinkTimer, &QTimer::timeout, this, [this] { BlinkTick(); });

    // A copy is taken, so later changes to the shared defaults do not reach a form that already
    // exists.
    DefaultValues.Assign(SharedDefaults());
    FInterpreter = std::make_unique<TInterpretator>(FRuntime, this);
    // Here index is a copy, so the advance CreateComponent makes to it is not seen by whoever
    // calls Factory.
    FInterpreter->Factory = [this](std::vector<TIniLexem>& entries, int index, bool owns, void* owner) -> TQAVObject* {
        return CreateComponent(entries, index, static_cast<QObject*>(owner), owns);
    };
}

// The handle goes first so that FromHandle cannot find a half-destroyed form. The factory is
// cleared before the interpreter is freed, because it captures this form. Child widgets still
// exist at this stage; the QWidget base deletes them afterwards.
TTemplateForm::~TTemplateForm()
{
    handles().remove(FHandle);
    BlinkTimer.stop();
    FToolBarWrapper.reset();
    if (FInterpreter)
        FInterpreter->Factory = nullptr;
    // The scope's wrappers go before the controls they wrap.
    FInterpreter.reset();
}

// Unknown handles, destroyed forms and forms already released but still waiting for deletion all
// give null.
TTemplateForm* TTemplateForm::FromHandle(qint64 handle)
{
    TTemplateForm* f = handles().value(handle).data();
    return f && !f->FClosed ? f : nullptr;
}

// The cast is unchecked, so the Form of an interpreter passed here must be a TTemplateForm or
// null.
TTemplateForm* TTemplateForm::OfInterpreter(const TInterpretator* interp)
{
    return interp ? static_cast<TTemplateForm*>(interp->Form) : nullptr;
}

int TTemplateForm::GetAlign() const { return AlignLayout::Align(this); }
void TTemplateForm::SetAlign(int v) { AlignLayout::SetAlign(this, v); }

// Finds the nearest tab widget above the form and the index of the page that holds it. A page is
// not a direct child of the tab widget and the form may sit deeper inside it, so the inner loop
// climbs until indexOf knows the widget. When null is returned, *index is left as it was.
QTabWidget* TTemplateForm::TabParent(int* index) const
{
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
            const QWidget* page = this;
            while (page && page->parentWidget() && tabs->indexOf(const_cast<QWidget*>(page)) < 0)
                page = page->parentWidget();
            const int i = tabs->indexOf(const_cast<QWidget*>(page));
            if (i < 0)
                return nullptr;
            if (index)
                *index = i;
            return tabs;
        }
    return nullptr;
}

void TTemplateForm::SetCaption(const QString& caption)
{
    setWindowTitle(caption);
    int i = -1;
    if (QTabWidget* tabs = TabParent(&i))
        tabs->setTabText(i, caption);
}

void TTemplateForm::PostClose(quint32 wParam)
{
    if (IMainWindow* mw = FRuntime.MainWindow)
        PostMainWindowMessage(mw->Window(), kCloseModuleEvent, wParam, this);
}

// The caller owns the returned variable and has to free it, even when the result is of no
// interest. The guard keeps the form from being deleted by Release while the script runs.
TQAVVar* TTemplateForm::Call(const QString& func, TQAVList* args)
{
    FormRunGuard guard(*this);
    return FInterpreter->CallFunction(func, -1, args);
}

// The new variable belongs to the caller; the form keeps only a weak reference, so the caller may
// delete it before the module ends. With a null argument the previous holder is forgotten.
void TTemplateForm::StoreHolder(TQAVObject** resultHolder)
{
    FResultHolder = TQAVWeak();
    if (resultHolder) {
        auto* v = new TQAVVar(ScriptValue::Null());
        *resultHolder = v;
        FResultHolder = v;
    }
}

void TTemplateForm::CopyResultToHolder()
{
    TQAVObject* holder = FResultHolder.get();
    if (!holder)
        return;
    if (TQAVObject* r = member(FInterpreter->ModuleScope(), QStringLiteral("MODULERESULT"))) {
        ScriptValue v;
        r->GetVarValue(v);
        holder->SetVarValue(v);
    }
}

// Fills the module scope before any component exists and takes over args: the scope gets them, or
// they are deleted here when it refuses them. Callers must therefore not use the pointer
// afterwards.
void TTemplateForm::BuildArguments(TQAVList* args)
{
    TQAVList* scope = FInterpreter->ModuleScope();
    scope->Add(new TQAVVar(ScriptValue::Null(), QStringLiteral("ModuleResult")));
    auto* self = new TQAVPanel(this, nullptr);
    self->SetName(objectName());
    TQAVObject* selfObj = self;
    // A negative result means the name is already taken. The new wrapper is then dropped, and Form
    // refers to the member that holds the name.
    if (scope->Add(self) < 0) {
        delete self;
        selfObj = member(scope, UpperName(objectName()));
    }
    scope->Add(new TQAVRef(QStringLiteral("Form"), selfObj));
    FToolBarWrapper = std::make_unique<TQAVPanel>(pToolBar, nullptr);
    FToolBarWrapper->SetName(pToolBar->objectName());
    scope->Add(new TQAVRef(QStringLiteral("ToolBar"), FToolBarWrapper.get()));
    // While this is set, CreateComponent leaves out Loaded; RunModule calls it once all components
    // exist.
    Loading = true;
    if (args && scope->Add(args) < 0)
        delete args;
}

bool TTemplateForm::RunModule(TQAVList* args, TQAVObject** resultHolder)
{
    FormRunGuard guard(*this);
    StoreHolder(resultHolder);
    // The name is copied now because BuildArguments may delete args; the list is then looked up
    // again in the scope by this name.
    const QString argName = args ? args->GetName() : QString();
    BuildArguments(args);
    TQAVList* scope = FInterpreter->ModuleScope();
    TQAVList* a = member(scope, argName) ? member(scope, argName)->AsList() : nullptr;
    int id = -1;
    if (a) {
        const QString t = textOf(member(a, QStringLiteral("MODULEID"))).trimmed();
        bool ok = false;
        id = t.toInt(&ok);
        // A failed toInt returns 0, which would pass for a module number. Setting -1 sends text
        // such as "abc" the same way as a missing MODULEID, to the error below.
        if (!ok)
            id = -1;
    }
    if (id == -1)
        throw EModuleError(QStringLiteral("Unknown Module"));
    FInterpreter->ModuleId = id;
    if (a) {
        QString caption;
        // A flag is used instead of testing for empty text, so a CAPTION that is present but empty
        // still wins over FUNCNAME.
        bool found = false;
        if (TQAVObject* fp = member(a, QStringLiteral("FUNCPARAM")); fp && fp->AsList())
            if (TQAVObject* c = member(fp->AsList(), QStringLiteral("CAPTION"))) {
                caption = textOf(c);
                found = true;
            }
        if (!found)
            if (TQAVObject* fn = member(a, QStringLiteral("FUNCNAME"))) {
                caption = textOf(fn);
                found = true;
            }
        if (found)
            SetCaption(caption);
    }
    try {
        CreateComponents(FRuntime.ProgManager.GetModuleHeader(id));
        // Loaded waits until the whole header is processed, so a component can find others created
        // after it. Count is read again on each pass, which takes in members added by a Loaded
        // call.
        for (int i = 0; i < scope->Count(); ++i)
            if (auto* c = dynamic_cast<TQAVComponent*>(scope->GetItem(i)))
                c->Loaded();
        Loading = false;
        // Only a DebugException repeats the call. A normal return leaves the loop, and other
        // exceptions reach the outer handler, which asks for the form to be closed and passes the
        // error on.
        while (true) {
            try {
                std::unique_ptr<TQAVVar> r(Call(QStringLiteral("MAIN"), nullptr));
                break;
            } catch (const DebugException&) {
                // the debugger asked to run MAIN again from the start
            }
        }
    } catch (...) {
        Loading = false;
        PostClose(0);
        throw;
    }
    CopyResultToHolder();
    return true;
}

// Keeps the existing scope and components and runs OnReload instead of MAIN. It takes over args:
// they replace the scope entry of the same name, or are deleted when there is none.
bool TTemplateForm::ReloadModule(TQAVList* args, TQAVObject** resultHolder)
{
    FormRunGuard guard(*this);
    StoreHolder(resultHolder);
    TQAVList* scope = FInterpreter->ModuleScope();
    bool bound = false;
    if (args)
        for (int i = 0; i < scope->Count(); ++i)
            if (scope->GetItem(i) && scope->GetItem(i)->GetName() == args->GetName()) {
                scope->SetItem(i, args);
                bound = true;
                break;
            }
    if (!bound)
        delete args;
    // Cleared first, so that a reload which sets no result does not hand the previous run's value
    // to the new holder.
    if (TQAVObject* r = member(scope, QStringLiteral("MODULERESULT")))
        r->SetVarValue(ScriptValue::Null());
    try {
        std::unique_ptr<TQAVVar> r(Call(OnReload, nullptr));
    } catch (...) {
        PostClose(0);
        throw;
    }
    CopyResultToHolder();
    return true;
}

void TTemplateForm::DoActivate()
{
    if (!OnActivate.isEmpty())
        std::unique_ptr<TQAVVar> r(Call(OnActivate, nullptr));
}

// Compares from cheap to costly: the flat argument text, the contents of FUNCPARAM, then the tree
// nodes. Lists nested deeper than FUNCPARAM appear as {...} and do not count as a difference.
bool TTemplateForm::SameArguments(TQAVList* args)
{
    TQAVObject* mine = member(FInterpreter->ModuleScope(), QStringLiteral("ARGUMENTS"));
    TQAVList* a = mine ? mine->AsList() : nullptr;
    if (!a || !args)
        return a == args;
    // With one list missing, the comparison above is true only if both are null.
    if (argumentText(args) != argumentText(a))
        return false;
    TQAVObject* f1 = member(args, QStringLiteral("FUNCPARAM"));
    TQAVObject* f2 = member(a, QStringLiteral("FUNCPARAM"));
    const QString p1 = f1 && f1->AsList() ? argumentText(f1->AsList()) : QString();
    const QString p2 = f2 && f2->AsList() ? argumentText(f2->AsList()) : QString();
    if (p1 != p2)
        return false;
    TQAVObject* n1 = member(args, QStringLiteral("NODE"));
    TQAVObject* n2 = member(a, QStringLiteral("NODE"));
    if (n1 && n1->AsRef()) n1 = n1->AsRef()->Target.get();
    if (n2 && n2->AsRef()) n2 = n2->AsRef()->Target.get();
    // A node missing on either side, or a reference whose target is gone, counts as equal. Two
    // different nodes are the same if their Shot values match, and a node without that property
    // counts as having an empty one.
    if (!n1 || !n2 || n1 == n2)
        return true;
    auto shot = [](TQAVObject* n) {
        if (!PropertyBridge::Has(n->PublishedMeta(), QStringLiteral("Shot")))
            return QString();
        return PropertyBridge::Read(PropTarget::Of(n), QStringLiteral("Shot")).toString();
    };
    return shot(n1) == shot(n2);
}

// Class A, type B and name C give "A.B.C". The name is added only after a type, so A and C without
// B give just "A"; a type without a class gives ".B".
QString TTemplateForm::GetModuleTitle()
{
    TQAVObject* o = member(FInterpreter->ModuleScope(), QStringLiteral("ARGUMENTS"));
    TQAVList* a = o ? o->AsList() : nullptr;
    QString title;
    if (!a)
        return title;
    if (TQAVObject* c = member(a, QStringLiteral("MDLCLASS")))
        title = textOf(c);
    TQAVObject* t = member(a, QStringLiteral("MDLTYPE"));
    if (t && !textOf(t).isEmpty()) {
        title += QLatin1Char('.') + textOf(t);
        TQAVObject* n = member(a, QStringLiteral("MDLNAME"));
        if (n && !textOf(n).isEmpty())
            title += QLatin1Char('.') + textOf(n);
    }
    return title;
}

ScriptValue TTemplateForm::GetModuleResult()
{
    ScriptValue v = ScriptValue::Null();
    if (TQAVObject* r = member(FInterpreter->ModuleScope(), QStringLiteral("MODULERESULT")))
        r->GetVarValue(v);
    return v;
}

// Forms that are closed, have no OnRefresh or whose interpreter is not in the runtime's list are
// passed over silently. The argument list lives on this stack frame, so it is only lent to the
// script.
void TTemplateForm::NotifyModuleForm(TQAVObject*, QWidget* form, const QString& params)
{
    auto* f = qobject_cast<TTemplateForm*>(form);
    if (!f || f->FClosed || f->OnRefresh.isEmpty())
        return;
    bool registered = false;
    for (TInterpretator* i : f->FRuntime.Interpreters)
        registered = registered || i->Form == f;
    if (!registered)
        return;
    TQAVList args(true, QString(), nullptr);
    args.Add(new TQAVVar(ScriptValue(params), QStringLiteral("params")));
    std::unique_ptr<TQAVVar> r(f->Call(f->OnRefresh, &args));
}

void TTemplateForm::SetBlinking(bool value)
{
    Blinking = value;
    int i = -1;
    QTabWidget* tabs = TabParent(&i);
    // The timer starts only for a form whose tab is not in front, and a form outside any tab
    // widget does not blink.
    if (value && tabs && tabs->currentIndex() != i)
        BlinkTimer.start();
    else
        BlinkTimer.stop();
}

// Each tick swaps red and the default colour, so a full cycle takes two intervals of 1000 ms. An
// invalid QColor gives the tab its default colour back. Once Blinking is off, the next tick
// restores that colour and stops the timer.
void TTemplateForm::BlinkTick()
{
    int i = -1;
    QTabWidget* tabs = TabParent(&i);
    if (!Blinking) {
        FHighlighted = false;
        if (tabs)
            tabs->tabBar()->setTabTextColor(i, QColor());
        BlinkTimer.stop();
        return;
    }
    FHighlighted = !FHighlighted;
    if (tabs)
        tabs->tabBar()->setTabTextColor(i, FHighlighted ? QColor(Qt::red) : QColor());
    BlinkTimer.start();
}

bool TTemplateForm::CloseQuery()
{
    int i = -1;
    QTabWidget* tabs = TabParent(&i);
    const bool wasVisible = tabs ? tabs->isVisible() : false;
    // The tabs are shown while the script and the question run. Each way out before OnClose has to
    // call restore, the exception path included, or hidden tabs would stay visible.
    if (tabs)
        tabs->setVisible(true);
    auto restore = [&] {
        if (tabs)
            tabs->setVisible(wasVisible);
    };
    bool canClose = true;
    try {
        if (!OnCloseQuery.isEmpty()) {
            std::unique_ptr<TQAVVar> r(Call(OnCloseQuery, nullptr));
            canClose = r->Value().toBool();
        }
    } catch (...) {
        restore();
        throw;
    }
    bool needSave = false;
    // A false result from OnCloseQuery does not refuse the closing by itself but leads to the
    // question. Answer 6 goes on with NeedSave true, 7 goes on with it false, and any other answer
    // keeps the form open.
    if (!canClose) {
        canClose = true;
        QString caption = FRuntime.MainWindow ? FRuntime.MainWindow->Caption() : QString();
        if (tabs)
            caption += QLatin1Char(' ') + tabs->tabText(i);
        const int answer = dialogService().MessageBox(
            QStringLiteral("Сохранить изменения перед закрытием формы?"), caption, 3 | 32);
        if (answer == 6) {
            needSave = true;
        } else if (answer != 7) {
            restore();
            return false;
        }
    }
    restore();
    if (!OnClose.isEmpty()) {
        TQAVList args(true, QString(), nullptr);
        args.Add(new TQAVVar(ScriptValue::Boolean(needSave), QStringLiteral("NeedSave")));
        try {
            std::unique_ptr<TQAVVar> r(Call(OnClose, &args));
        } catch (const UserException& e) {
            // A UserException without text is the script's quiet way to stop the closing. One with
            // text goes on to the caller.
            if (e.Message().isEmpty())
                return false;
            throw;
        }
    }
    return canClose;
}

// Returns true when the caller is to free the form and false when the cache has taken it. The
// result is copied to the holder in both cases.
bool TTemplateForm::FormClose()
{
    BlinkTimer.stop();
    bool free = true;
    if (FRuntime.CacheMode && FRuntime.MainWindow && FRuntime.MainWindow->ReleaseToCache(this))
        free = false;
    CopyResultToHolder();
    return free;
}

// FClosed takes effect at once: FromHandle and NotifyModuleForm ignore the form from here on.
// Deleting it under a running script would pull the interpreter away, so FormRunGuard does it at
// depth 0.
void TTemplateForm::Release()
{
    FClosed = true;
    hide();
    if (FRunDepth > 0)
        FFreePending = true;
    else
        deleteLater();
}

void TTemplateForm::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    QTabWidget* tabs = TabParent();
    // The buttons appear only if the form sits in the main window's own page control; in another
    // tab widget or none they are hidden.
    pPinup->setVisible(tabs && FRuntime.MainWindow && tabs == FRuntime.MainWindow->PageControl());
    AlignLayout::Realign(pToolBar);
    AlignLayout::Realign(this);
    // The focus chain is a ring through the whole window, so the next widget may belong to
    // something else. Only one inside this form gets the focus.
    if (QWidget* first = ScrollClient->nextInFocusChain(); first && first != ScrollClient && isAncestorOf(first))
        first->setFocus(Qt::TabFocusReason);
}

void TTemplateForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1 && FRuntime.MainWindow) {
        FRuntime.MainWindow->ShowHelp();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---- the factory ----

TQAVComponent* TTemplateForm::CreateComponent(const std::vector<TIniLexem>& entries, int& index, QObject* owner, bool ownsComponent)
{
    if (index < 0 || index >= int(entries.size()))
        return nullptr;
    const TIniLexem& head = entries[std::size_t(index)];
    bool ok = false;
    const int type = head.Value.trimmed().toInt(&ok);
    if (!ok)
        throw EVariantError(QStringLiteral("'%1' is not a valid integer value").arg(head.Value));
    // Count includes the head entry, hence the minus one, and the clamp keeps a wrong count inside
    // the list: with 10 entries, index 4 and Count 9, the 8 wanted become 5.
    const int n = std::clamp(head.Count - 1, 0, int(entries.size()) - index - 1);
    ++index;
    // Captures index by reference, so entry(0) is the first property only until index moves on.
    // The loops must finish before index += n.
    auto entry = [&](int k) -> const TIniLexem& { return entries[std::size_t(index + k)]; };
    // Each entry becomes a script variable with its text as value. A name already in the scope
    // keeps its old variable and the new one is deleted.
    if (type == -3) {
        for (int k = 0; k < n; ++k) {
            auto* v = new TQAVVar(ScriptValue(entry(k).Value), entry(k).Name);
            if (FInterpreter->Scope()->Add(v) < 0)
                delete v;
        }
        index += n;
        return nullptr;
    }
    if (type == -2) {
        for (int k = 0; k < n; ++k) {
            const QString& name = entry(k).Name;
            const QString& value = entry(k).Value;
            auto is = [&](const char* s) { return name.compare(QLatin1String(s), Qt::CaseInsensitive) == 0; };
            if (is("OnCloseQuery")) OnCloseQuery = value;
            else if (is("OnClose")) OnClose = value;
            else if (is("OnActivate")) OnActivate = value;
            else if (is("OnReload")) OnReload = value;
            else if (is("OnRefresh")) OnRefresh = value;
            else if (is("Width") || is("Height")) {
                bool num = false;
                const int v = value.trimmed().toInt(&num);
                // Each entry changes one side and keeps the other, so Width and Height may come in
                // either order. Negative or non-numeric sizes are ignored.
                if (num && v >= 0)
                    resize(is("Width") ? v : width(), is("Width") ? height() : v);
            }
        }
        index += n;
        return nullptr;
    }
    const ComponentMaker maker = FindComponentMaker(type);
    if (!maker)
        InterpretErrorMsg(-1, QStringLiteral("iniPart - wrong component type"), FInterpreter.get());
    TQAVComponent* w = maker(*this, owner ? owner : this);
    w->OwnsComponent = ownsComponent;
    // Set before the properties are written, so a write can already expand macros. The hooks for
    // finding objects and running procedures follow after the writes but ahead of Loaded.
    w->OnExpandText = [this](const QString& t, QString& r) { ExpandMacros(t, r); };
    for (int k = 0; k < n; ++k) {
        try {
            PropertyBridge::Write(PropTarget::Of(static_cast<TQAVObject*>(w)), entry(k).Name, ScriptValue(entry(k).Value));
        } catch (...) {
            // a property that does not exist or does not convert is skipped
        }
    }
    index += n;
    if (auto* c = dynamic_cast<TQAVControl*>(w); c && c->Control()) {
        QWidget* ctl = c->Control();
        if (!ctl->parentWidget())
            ctl->setParent(ScrollClient);
        // Controls are visible unless their description hid them, also on a shown form.
        if (!ctl->testAttribute(Qt::WA_WState_ExplicitShowHide))
            ctl->show();
    }
    w->OnFindObject = [this](const QString& name) { return FindScriptObject(name); };
    w->OnRunProc = [this](const QString& name, TQAVList* args, ScriptValue& r) { RunScriptProc(name, args, r); };
    // Reached with Loading off when a running script creates a component; it is then complete at
    // once and has no later pass to wait for.
    if (!Loading)
        w->Loaded();
    return w;
}

void TTemplateForm::CreateComponents(const std::vector<TIniLexem>& entries)
{
    const std::vector<TIniLexem> copy = entries; // the module may be reloaded meanwhile
    int index = 0;
    while (index < int(copy.size())) {
        const int before = index;
        // The scope takes the component, or it is deleted when its name is refused. The check on
        // index below ends the loop if a block made no progress.
        TQAVComponent* w = CreateComponent(copy, index, this, false);
        if (w && FInterpreter->Scope()->Add(w) < 0)
            delete w;
        if (index <= before)
            break;
    }
}

TQAVObject* TTemplateForm::FindScriptObject(const QString& name)
{
    return FInterpreter->Scope()->GetMember(UpperName(name), nullptr);
}

// The value is copied out before r frees the variable that Call returned.
void TTemplateForm::RunScriptProc(const QString& name, TQAVList* args, ScriptValue& result)
{
    std::unique_ptr<TQAVVar> r(Call(name, args));
    result = r->Value();
}

void TTemplateForm::ExpandMacros(const QString& text, QString& result)
{
    TQAVList::ExpandNodeMacros(FInterpreter->Scope(), text, result);
}

void InstallModuleFormHooks(TScriptRuntime& runtime)
{
    TScriptRuntime* rt = &runtime;
    // The low bit carries the wish to ask first: 0x10001 asks, as the form's close button does,
    // and 0x10000 does not. The hook is stored in the runtime it points to, so the pointer lasts
    // as long as the hook stays there.
    runtime.CloseForm = [rt](TInterpretator* interp, bool askFirst) {
        TTemplateForm* f = TTemplateForm::OfInterpreter(interp);
        if (f && rt->MainWindow)
            PostMainWindowMessage(rt->MainWindow->Window(), kCloseModuleEvent, askFirst ? 0x10001 : 0x10000, f);
    };
}

} // namespace qav
