#pragma once
// The script debugger: a window over the interpreter's statement hook that shows the module
// being run, stops at breakpoints or step by step, shows and changes variables, evaluates
// expressions and restarts the current function from a chosen line after an edit.
#include "script/bytecode.h"
#include "script/scriptruntime.h"
#include "script/searchdialog.h"
#include <QDialog>
#include <QMap>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextDocument>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QToolBar;

namespace qav {

class TDebuger;

// The expression evaluator: evaluates an expression in the stopped function's scope and arms
// a condition that stops the run when it becomes true.
class TCalcExpression : public QDialog {
    Q_OBJECT
public:
    explicit TCalcExpression(TDebuger* debugger);
    ~TCalcExpression() override;
    // Tokenises "{ Result = (" + expression + " ); }" as a function without module functions;
    // false and the error text when the lexer refuses it.
    static bool TokenizeExpression(const QString& expression, TFuncInfo& func, QString& error);
    // Shows the dialog modally with expression and an empty result.
    void Execute(const QString& expression);

    int WatchModuleId = -1;
    bool Armed = false;
    std::unique_ptr<TFuncInfo> Condition;
    QString ConditionText;
    void Disarm();

    QPlainTextEdit* ExpressionMemo;
    QPlainTextEdit* ResultMemo;
    QPushButton* CalculateButton;
    QPushButton* CloseButton;
    QPushButton* CatchButton; // "Отловить"

public Q_SLOTS:
    void Calculate();
    void Catch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDebuger* FDebugger;
};

// Asks for a watch name or a variable's new value.
class TfrmWatch : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWatch(QWidget* parent = nullptr);
    // Cancel gives name unchanged.
    void AskName(const QString& name, QString& result);
    // Cancel gives value unchanged.
    void AskValue(const QString& name, const QString& value, QString& result);

    QLineEdit* NameEdit;
    QLineEdit* ValueEdit;
    QPushButton* OkButton;
    QPushButton* CancelButton;
};

// Lists the script modules of the database; Execute answers the chosen func_id or -1.
class TOpenSaveDialog1 : public QDialog {
    Q_OBJECT
public:
    explicit TOpenSaveDialog1(QWidget* parent = nullptr);
    int Execute();
    // Reads the modules through the shared connection's translating query.
    void Open();
    // Moves to the first module whose name begins with c, ignoring case; false when none does.
    bool Locate(QChar c);
    int CurrentId() const;

    QTableWidget* Grid;
    QPushButton* RefreshButton;
    QPushButton* SelectButton;
    QPushButton* CloseButton;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The script highlighter: key words, strings, numbers and comments.
class TScriptHighlighter : public QSyntaxHighlighter {
public:
    explicit TScriptHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {}
protected:
    void highlightBlock(const QString& text) override;
};

class TDebugEditor;

class TDebuger : public QDialog, public IDebuggerHook {
    Q_OBJECT
public:
    explicit TDebuger(TScriptRuntime& runtime, QWidget* parent = nullptr);
    ~TDebuger() override;

    // ---- the hook ----
    int OnStatement(int line, int moduleId, TInterpretator* interp) override;
    bool Busy() const override { return FBusy; }
    // Set while the debugger's own evaluations run (they bypass the hook and the error routing).
    void SetBusy(bool value) { FBusy = value; }
    void SetStepInto(bool value) override { StepInto = value; }
    [[noreturn]] void ShowError(int line, TInterpretator* interp, const QString& text) override;

    void ForgetModule() { CurModuleId = -1; }
    bool ChooseModule();
    // Shows the window with the module it holds, modally, when it is hidden. Closing it
    // outside a run stops no later run.
    void ShowChosen();
    void LoadModule(int moduleId);
    void Inspect(const QString& name, QString& value);
    void SetValue(const QString& name, const QString& value, QString& error);

    // Lines are executable unless, trimmed, they are "{", "}", empty, a "//" comment or hold
    // "FUNCTION ".
    static bool IsExecutable(const QString& line);
    bool LineExecutable(int line) const;
    // The word under a column of a line for hover inspection; empty when none.
    static QString HoverWord(const QString& line, int column);
    // The hint for a word: "Executable objects not inspected" or word + " = " + value.
    QString HoverText(const QString& word);

    // ---- breakpoints ----
    void ToggleBreakpoint(int line);
    void RemoveBreakpoints();
    bool HasBreakpoint(int line) const;
    QList<int> Breakpoints() const { return FBreakpoints.value(ModuleKey()); }
    // The gutter's line under a y coordinate of the editor's viewport; -1 for none.
    int GutterLineAt(int y) const;

    // Line flags for painting.
    enum LineFlag { lfCurrent = 1, lfBreakpoint = 2, lfExecutable = 4, lfCallStack = 8 };
    int LineFlags(int line) const;
    // The gutter glyph of a line: 2 current with breakpoint, 1 current, 3 executable with
    // breakpoint, 0 executable, 4 breakpoint alone, -1 none (also while modified or read-only).
    int GlyphIndex(int line) const;

    // ---- the run buttons ----
    void Start();
    void TraceInto();
    void StepOver();
    void StopAndStartAgain();
    void CloseDebugger();
    void Calculate();
    // Saves the editor text as the module's program part and replaces the cached module.
    void SaveModule();
    // Finds text from the caret (forward or back); "Text not found" in the status bar when none.
    bool Find(const QString& text, bool backward = false, bool caseSensitive = false, bool wholeWord = false);
    bool FindNext();
    bool FindPrevious();
    // Replaces every occurrence from the top, asking per occurrence (yes, no, all, cancel)
    // unless the texts are equal; answers the count replaced.
    int Replace(const QString& text, const QString& replacement, bool caseSensitive = false);
    // Replaces from the caret in the options' direction: the next occurrence only, or (all)
    // every one; asks as Replace does.
    int ReplaceFromCaret(const TSearchOptions& options, bool all);
    // The search and replace dialogs; their texts and options are kept for the next use.
    void ShowFindDialog();
    void ShowReplaceDialog();
    const TSearchOptions& SearchOptions() const { return FSearch; }
    enum ReplaceAnswer { raYes, raNo, raAll, raCancel };
    // The question per occurrence; defaults to a message box with the four answers.
    std::function<ReplaceAnswer(const QString& text)> AskReplace;
    TSearchDialog* FindDialog;
    TSearchDialog* ReplaceDialog;

    // ---- watches ----
    void AddWatch();
    void EditWatch(QListWidgetItem* item);
    void DeleteWatch();
    void ChangeValue();
    void DeleteAllWatches();
    void RefreshWatches();
    void AddWatchName(const QString& name);
    QStringList WatchTexts() const;

    // ---- call stack ----
    void RefreshCallStack();
    void ShowCallStackEntry(int row);

    // Runs every time a stop opens the modal window (queued, so the window is up); tests drive
    // the window from it.
    std::function<void(TDebuger&)> StopDriver;
    int StopCount = 0;
    bool IsStopped() const { return FStopped; }

    int Mode = 1;
    int CurLine = 1;
    int StepTargetLine = -1;
    int RunToLine = 0;
    int CurModuleId = -1;
    bool StepInto = false;
    bool ErrorShown = false;
    bool ClosedByButton = false;
    TInterpretator* Interp = nullptr;
    int CallStackLine = -1;
    int ShownModuleId = -1;

    TDebugEditor* Editor;
    QToolBar* ToolBar;
    QListWidget* WatchList;
    QListWidget* CallStackList;
    QStatusBar* StatusBar;
    QLabel* StatusPanel;
    TCalcExpression* CalcExpression;
    TfrmWatch* FrmWatch;
    TOpenSaveDialog1* OpenDialog;
    QAction* aStart;
    QAction* aTraceInto;
    QAction* aStep;
    QAction* aBreakPoint;
    QAction* aRemoveBreakpoints;
    QAction* aCalculate;
    QAction* aStopStart;
    QAction* aClose;
    QAction* aFind;
    QAction* aFindNext;
    QAction* aFindPrevious;
    QAction* aReplace;

    TScriptRuntime& Runtime() const { return FRuntime; }
    void SetStatus(const QString& text);
    QString Status() const;
    void UpdateLines();

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowModal();
    // The test driver runs once the modal window is up.
    void QueueStopDriver();
    void ForgetEndedInterpreter();
    void CloseByButton(int mode);
    TQAVObject* Resolve(const QString& name, bool& refused);
    void ModifiedChanged();

    TScriptRuntime& FRuntime;
    bool FBusy = false;
    bool FStopped = false;
    bool FForceStop = false;
    QMap<QString, QList<int>> FBreakpoints;
    // The breakpoint list's key of CurModuleId.
    const QString& ModuleKey() const;
    mutable int FModuleKeyId = 0;
    mutable QString FModuleKey;
    // What the line marks were last made from.
    struct LinesState {
        int module = 0, shown = 0, line = 0, callStackLine = 0, revision = 0;
        bool error = false, modified = false, readOnly = false;
        QList<int> breakpoints;
        bool operator==(const LinesState&) const = default;
    };
    LinesState FLinesState;
    bool FLinesShown = false;
    int ReplaceOccurrences(const TSearchOptions& options, bool all);
    TSearchOptions FSearch;
    QString FHeader;
    class QTimer* FHoverTimer;
    QPoint FHoverPos;
};

// The editor with its gutter.
class TDebugEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TDebugEditor(TDebuger* owner);
    int GutterWidth() const { return 22; }
    QWidget* Gutter() const { return FGutter; }
    void PaintGutter(class QPaintEvent* event);
    int LineAtY(int y) const;
    // The viewport rectangle of a line (1-based); empty when it is not laid out.
    QRect LineRect(int line) const;
    void GutterClicked(int line);
    // Puts the caret on line (1-based) and scrolls it into view.
    void GotoLine(int line, bool center = false);
    int CaretLine() const { return textCursor().blockNumber() + 1; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TDebuger* FOwner;
    QWidget* FGutter;
    friend class TDebuger;
};

} // namespace qav
