#pragma once
// The module form: the window a script module runs in. It owns the module's interpreter,
// builds the module's components from the module header, runs MAIN and turns the window's
// life (close query, close, activation, reload, refresh) into calls of script functions.
#include "script/bytecode.h"
#include "script/scriptvalue.h"
#include "script/wrappers.h"
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class QScrollArea;
class QTabWidget;
class QToolButton;

namespace qav {

class TInterpretator;
class TQAVList;
class TScriptRuntime;
class TQAVComponent;

class TTemplateForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int align READ GetAlign WRITE SetAlign)
public:
    explicit TTemplateForm(TScriptRuntime& runtime, QWidget* parent = nullptr);
    ~TTemplateForm() override;

    TInterpretator* Interpreter() const { return FInterpreter.get(); }
    TScriptRuntime& Runtime() const { return FRuntime; }

    // Runs the module the arguments name: takes args (it becomes the scope's "Arguments").
    // resultHolder, when given, receives a new variable that gets the module's result.
    bool RunModule(TQAVList* args, TQAVObject** resultHolder);
    bool ReloadModule(TQAVList* args, TQAVObject** resultHolder);
    void DoActivate();
    // Forgets the opener's result variable (a window that outlives its request).
    void ClearResultHolder() { FResultHolder = TQAVWeak(); }
    bool SameArguments(TQAVList* args);
    QString GetModuleTitle();
    ScriptValue GetModuleResult();
    void SetBlinking(bool value);
    // The close query: false when the form stays open. Script errors propagate.
    bool CloseQuery();
    // The close: blink timer off, cache, result to the opener. True when the form is to be
    // freed (false: kept hidden in the main window's cache).
    bool FormClose();
    // Frees the form once no script of it runs any more (at once otherwise). Counts as
    // closed from now on.
    void Release();
    bool Closed() const { return FClosed; }
    // Runs OnRefresh of the form with params = text, when the form is a live module form.
    static void NotifyModuleForm(TQAVObject* unused, QWidget* form, const QString& params);

    // The factory: builds the section at entries[index]; nullptr for types -2 and -3.
    TQAVComponent* CreateComponent(const std::vector<TIniLexem>& entries, int& index, QObject* owner, bool ownsComponent);
    void CreateComponents(const std::vector<TIniLexem>& entries);

    // Callbacks given to every wrapper.
    TQAVObject* FindScriptObject(const QString& name);
    void RunScriptProc(const QString& name, TQAVList* args, ScriptValue& result);
    void ExpandMacros(const QString& text, QString& result);

    // A handle for scripts: a registry id, never reused; nullptr when that form is gone.
    qint64 Handle() const { return FHandle; }
    static TTemplateForm* FromHandle(qint64 handle);
    // The form of an interpreter (nullptr for interpreters without a module form).
    static TTemplateForm* OfInterpreter(const TInterpretator* interp);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption);

    TDefaultValues DefaultValues;
    bool Loading = false;
    bool Blinking = false;
    QString OnCloseQuery, OnClose, OnActivate, OnReload, OnRefresh;

    QScrollArea* ScrollBox = nullptr;
    QWidget* ScrollClient = nullptr; // the parent of the module's controls
    TPanelWidget* pToolBar = nullptr;
    TPanelWidget* pPinup = nullptr;
    QToolButton* bPinup = nullptr;
    QToolButton* sbClose = nullptr;
    QToolButton* sbHelp = nullptr;
    QTimer BlinkTimer;

    // The defaults new forms copy (the data module's, loaded from the configuration's INI file).
    static TDefaultValues& SharedDefaults();

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend struct FormRunGuard;
    int GetAlign() const;
    void SetAlign(int v);
    void BuildArguments(TQAVList* args);
    void StoreHolder(TQAVObject** resultHolder);
    void CopyResultToHolder();
    void PostClose(quint32 wParam);
    TQAVVar* Call(const QString& func, TQAVList* args);
    void BlinkTick();
    QTabWidget* TabParent(int* index = nullptr) const;

    TScriptRuntime& FRuntime;
    std::unique_ptr<TInterpretator> FInterpreter;
    std::unique_ptr<TQAVPanel> FToolBarWrapper;
    TQAVWeak FResultHolder; // the opener's variable; writes to a freed one are dropped
    qint64 FHandle;
    int FRunDepth = 0;
    bool FClosed = false;
    bool FFreePending = false;
    bool FHighlighted = false;
};

// Sets the runtime's CLOSE hook: the statement posts the close message for its form.
void InstallModuleFormHooks(TScriptRuntime& runtime);

// LOCKWINDOW's one lock for the whole system.
void LockWindow(QWidget* w);
void UnlockWindow();

} // namespace qav
