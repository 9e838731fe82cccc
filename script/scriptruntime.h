#pragma once
// The program-wide state the interpreters share: the module cache, the module source, the
// global variables, the registry of live interpreters and the call-stack text. The
// application data module owns one and fills in the hooks the client's windows provide.
#include "script/progmanager.h"
#include "script/scriptvalue.h"
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace qav {

class TInterpretator;
class TQAVList;
class IMainWindow;

// The debugger as the interpreter sees it.
class IDebuggerHook {
public:
    virtual ~IDebuggerHook() = default;
    // Called before each statement in debug mode; answers the run mode (5 stop, >= 3 restart).
    virtual int OnStatement(int line, int moduleId, TInterpretator* interp) = 0;
    // True while the debugger evaluates script code of its own.
    virtual bool Busy() const = 0;
    virtual void SetStepInto(bool value) = 0;
    // Shows a script error; ends by raising DummyException (stop) or DebugException (restart).
    [[noreturn]] virtual void ShowError(int line, TInterpretator* interp, const QString& text) = 0;
};

class TScriptRuntime {
public:
    TScriptRuntime();
    ~TScriptRuntime();
    TScriptRuntime(const TScriptRuntime&) = delete;
    TScriptRuntime& operator=(const TScriptRuntime&) = delete;

    // The runtime the script errors and GLOBALVARS refer to (the last one created).
    static TScriptRuntime* Current();

    IModuleSource* Source = nullptr;
    TProgManager ProgManager{*this};
    std::unique_ptr<TQAVList> GlobalVars;
    std::vector<TInterpretator*> Interpreters;

    // An argument value a frame keeps of a call made with argument objects: numbers, dates,
    // Booleans, Empty and Null in place; a text or an object in CallArgTexts at Text.
    struct KeptArg {
        ScriptValue::Type Type = ScriptValue::Type::Empty;
        quint32 Text = 0;
        union {
            qint64 Int = 0;
            double Float;
            bool Bool;
        };
        bool Aside() const { return Type == ScriptValue::Type::String || Type == ScriptValue::Type::Object; }
    };
    // One frame per active script call. Its text line is made only when someone reads it
    // (an error, the routing rules' listener), not on every call.
    struct CallFrame {
        const QString* Func = nullptr; // the name as called, held by the caller for the call
        TQAVList* Scope = nullptr;     // the called function's scope, alive while the frame is
        // The argument values at the call: the caller's own array when it passed values (it
        // holds them unchanged for the call), else ArgCount values of CallArgs from ArgsFrom
        // (where CallArgs ended at the call in either case).
        const ScriptValue* ArgValues = nullptr;
        quint32 ArgsFrom = 0;
        quint32 ArgCount = 0;
        int ModuleId = -1;             // the called function's module
        int CallerLine = 0;            // the caller's line at the call
        ScriptValue Arg(const TScriptRuntime& rt, quint32 i) const
        {
            return ArgValues ? ArgValues[i] : rt.KeptValue(rt.CallArgs[ArgsFrom + i]);
        }
        // The bytes of the values it keeps (none when it points at the caller's).
        std::size_t KeptBytes(const TScriptRuntime& rt) const;
    };
    std::vector<CallFrame> CallFrames;
    // The argument values the frames keep of calls made with argument objects (whose
    // values may change during the call), frame after frame, and the texts and objects
    // among them.
    std::vector<KeptArg> CallArgs;
    std::vector<ScriptValue> CallArgTexts;
    void KeepArg(ScriptValue&& v);
    ScriptValue KeptValue(const KeptArg& a) const;
    // Drops the frames from depth on, with the values they keep.
    void PopFrames(std::size_t depth)
    {
        if (CallFrames.size() <= depth)
            return;
        const quint32 from = CallFrames[depth].ArgsFrom;
        if (CallArgs.size() > from)
            DropKept(from);
        CallFrames.resize(depth);
    }
    // Drops the kept values from index from on.
    void DropKept(std::size_t from);
    // The lines: " Модуль " + ARGUMENTS.MdlEtalon + ", Функция:" + name + ("arg","arg").
    QStringList CallStack() const;
    // The lines as one text, each followed by CR LF.
    QString CallStackTextNow() const;
    // The call-stack text captured at the deepest call a script error passed.
    QString CallStackText;
    int ScriptLine = 0;

    // The main window's switches; false without one.
    bool CacheMode = false;          // "Cache": keep modules, prefer compiled streams
    bool DebugMode = false;          // "Normal Debug Mode"
    bool StopOnErrors = false;       // "Stop only on Errors"
    IDebuggerHook* Debugger = nullptr;
    // The client's main window; nullptr: the window built-ins stay idle.
    IMainWindow* MainWindow = nullptr;
    // Creates the debugger when a script error is to be shown in it (one per run).
    std::function<IDebuggerHook*()> CreateDebugger;

    // PRINT's box; unset, PRINT uses core's ShowMessage like every plain information box.
    std::function<void(const QString&)> Print;
    // The routing rules' service client: gets the call-stack text and line on every call.
    std::function<void(const QString& callStack, int line)> CallStackListener;
    // CLOSE and CLOSEPROGRAM: the module form and the application act on them.
    std::function<void(TInterpretator*, bool askFirst)> CloseForm;
    // Unset: the application's event loop is asked to quit.
    std::function<void()> TerminateProgram;
    // The screen cursor: answers the previous one; -17 is the SQL-wait cursor.
    std::function<int(int)> SetCursor;

    void Message(const QString& text) const;
};

} // namespace qav
