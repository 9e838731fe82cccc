// Times the same small programs in the script language (in this process), in Lua 5.4 and in
// Python 3 (each measuring itself, without its start-up), each as many times as the others,
// and prints the medians and their ratios beside the goal (<= 3 x Lua, <= 1 x Python).
// Then the counting loop runs in debug mode (the debugger attached, its window hidden, no
// breakpoints) against Python running it under a no-op sys.settrace: the slowdown factors
// of both are printed (goal: ours no worse than Python's).
#include "bench/median.h"
#include "core/errorbox.h"
#include "script/builtin.h"
#include "script/debugger.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QFile>
#include <QObject>
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A component as scripts see one: a QObject whose published property is reached through
// the property bridge.
class TBenchEdit : public QObject, public qav::TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
public:
    explicit TBenchEdit(const QString& name) : TQAVObject(name) {}
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; }
    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    int GetKind() override { return qav::kindComponent; }
    bool IsComponent() const override { return true; }
    bool MembersByPath() const override { return true; }
private:
    int FWidth = 0;
};

struct Program {
    const char* name;
    const char* script; // program part of a module; MAIN returns a check value
    const char* lua;    // prints "<check> <seconds>"
    const char* python;
};

const Program kPrograms[] = {
    {"counting loop (1e6)",
     "FUNCTION MAIN { I = 0; WHILE I < 1000000 DO I = I + 1; RESULT = I; }",
     "local t=os.clock() local i=0 while i<1000000 do i=i+1 end print(i, os.clock()-t)",
     "import time\nt=time.perf_counter()\ni=0\nwhile i<1000000:\n    i=i+1\nprint(i, time.perf_counter()-t)\n"},
    {"recursive fib(24)",
     "FUNCTION FIB(N) { IF N < 2 THEN RESULT = N; ELSE RESULT = FIB(N - 1) + FIB(N - 2); }\n"
     "FUNCTION MAIN { RESULT = FIB(24); }",
     "local function fib(n) if n<2 then return n else return fib(n-1)+fib(n-2) end end "
     "local t=os.clock() local r=fib(24) print(r, os.clock()-t)",
     "import time\ndef fib(n):\n    return n if n<2 else fib(n-1)+fib(n-2)\n"
     "t=time.perf_counter()\nr=fib(24)\nprint(r, time.perf_counter()-t)\n"},
    {"string building (20000)",
     "FUNCTION MAIN { S = \"\"; I = 0; WHILE I < 20000 DO { S = S + \"x\"; I = I + 1; } RESULT = S; }",
     "local t=os.clock() local s='' for i=1,20000 do s=s..'x' end print(#s, os.clock()-t)",
     "import time\nt=time.perf_counter()\ns=''\nfor i in range(20000):\n    s=s+'x'\nprint(len(s), time.perf_counter()-t)\n"},
    {"short calls (200000)",
     "FUNCTION INC(X) { RESULT = X + 1; }\n"
     "FUNCTION MAIN { I = 0; WHILE I < 200000 DO I = INC(I); RESULT = I; }",
     "local function inc(x) return x+1 end local t=os.clock() local i=0 while i<200000 do i=inc(i) end print(i, os.clock()-t)",
     "import time\ndef inc(x):\n    return x+1\nt=time.perf_counter()\ni=0\nwhile i<200000:\n    i=inc(i)\nprint(i, time.perf_counter()-t)\n"},
    {"structure members (200000)",
     "FUNCTION MAIN { I = 0; WHILE I < 200000 DO { S.A = S.A + 1; S.B = S.A + S.C; I = I + 1; } RESULT = S.B; }",
     "local s={a=0,b=0,c=2} local t=os.clock() local i=0 while i<200000 do s.a=s.a+1 s.b=s.a+s.c i=i+1 end print(s.b, os.clock()-t)",
     "import time\nclass S: pass\ns=S()\ns.a=0\ns.b=0\ns.c=2\nt=time.perf_counter()\ni=0\nwhile i<200000:\n    s.a=s.a+1\n    s.b=s.a+s.c\n    i=i+1\nprint(s.b, time.perf_counter()-t)\n"},
    // The peers reach the property through accessor functions, as the bridge does.
    {"built-in and property (1e5)",
     "FUNCTION MAIN { I = 0; WHILE I < 100000 DO { E.WIDTH = E.WIDTH + STRLENGTH(\"ab\"); I = I + 1; } RESULT = E.WIDTH; }",
     "local w=0 local e=setmetatable({},{__index=function(t,k) return w end,__newindex=function(t,k,v) w=v end}) "
     "local t=os.clock() local i=0 while i<100000 do e.width=e.width+string.len('ab') i=i+1 end print(e.width, os.clock()-t)",
     "import time\nclass E:\n    def __init__(self): self._w=0\n    @property\n    def width(self): return self._w\n"
     "    @width.setter\n    def width(self, v): self._w=v\ne=E()\nt=time.perf_counter()\ni=0\nwhile i<100000:\n"
     "    e.width=e.width+len('ab')\n    i=i+1\nprint(e.width, time.perf_counter()-t)\n"},
};

class Source : public qav::IModuleSource {
public:
    QString Text;
    QString GetModuleText(int) override { return Text; }
    bool GetModulePCode(int, QByteArray&) override { return false; }
    int GetModuleId(const QString&) override { throw qav::EModuleError(QStringLiteral("Unknown Module")); }
    void SaveModuleText(int, const QString&) override {}
};

// debug: the debugger is attached in debug mode, its window never shown.
double RunScript(const Program& p, QString& check, bool debug = false)
{
    Source src;
    src.Text = QStringLiteral("1\r\n") + QString::fromLatin1(p.script);
    qav::TScriptRuntime rt;
    rt.Source = &src;
    std::unique_ptr<qav::TDebuger> dbg;
    if (debug) {
        dbg = std::make_unique<qav::TDebuger>(rt);
        dbg->Mode = 0; // as after Start: runs on to the next breakpoint
        rt.DebugMode = true;
        rt.Debugger = dbg.get();
    }
    qav::TInterpretator in(rt);
    in.ModuleId = 1;
    // The structure of the member program (only there: the string program's S is a text).
    if (std::strstr(p.script, "S.A")) {
        auto* s = new qav::TQAVList(true, QStringLiteral("S"), nullptr);
        s->Add(new qav::TQAVVar(qav::ScriptValue(qint64(0)), QStringLiteral("A")));
        s->Add(new qav::TQAVVar(qav::ScriptValue(qint64(0)), QStringLiteral("B")));
        s->Add(new qav::TQAVVar(qav::ScriptValue(qint64(2)), QStringLiteral("C")));
        in.ModuleScope()->Add(s);
    }
    TBenchEdit edit(QStringLiteral("E"));
    auto* ref = new qav::TQAVRef(QStringLiteral("E"), &edit);
    in.ModuleScope()->Add(ref);
    rt.ProgManager.LoadModule(1); // parse outside the timing, as the other two do
    QElapsedTimer t;
    t.start();
    std::unique_ptr<qav::TQAVVar> r(in.CallFunction(QStringLiteral("MAIN"), 1, nullptr));
    const double secs = t.nsecsElapsed() / 1e9;
    check = r->Value().toString();
    if (check.size() > 12)
        check = QString::number(check.size());
    rt.Debugger = nullptr;
    return secs;
}

// Runs a peer program that prints "<check> <seconds> [<seconds> ...]"; times gets the seconds.
bool RunPeerTimes(const QString& program, const QString& suffix, const QString& exe, QString& check,
                  std::vector<double>& times)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.") + suffix);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(program.toUtf8());
    f.close();
    QProcess proc;
    proc.start(exe, {file});
    if (!proc.waitForFinished(120000) || proc.exitCode() != 0)
        return false;
    const QStringList parts = QString::fromUtf8(proc.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (parts.size() < 2)
        return false;
    check = parts.at(0);
    times.clear();
    for (int i = 1; i < parts.size(); ++i)
        times.push_back(parts.at(i).toDouble());
    return true;
}

double RunPeer(const QString& program, const QString& suffix, const QString& exe, QString& check)
{
    std::vector<double> times;
    return RunPeerTimes(program, suffix, exe, check, times) ? times.front() : -1;
}

// The counting loop in one function, timed plain and then under a tracer that does nothing
// but ask for the next line event (the debugger's hook runs at every statement too).
const char* kTracedLoop =
    "import sys, time\n"
    "def loop():\n    i=0\n    while i<1000000:\n        i=i+1\n    return i\n"
    "def tracer(frame, event, arg):\n    return tracer\n"
    "t=time.perf_counter()\nr=loop()\nplain=time.perf_counter()-t\n"
    "sys.settrace(tracer)\nt=time.perf_counter()\nr=loop()\ntraced=time.perf_counter()-t\nsys.settrace(None)\n"
    "print(r, plain, traced)\n";

void DebugModeLoop(int runs)
{
    const Program& p = kPrograms[0];
    QString c1, c2, c3;
    std::vector<double> plain, debug, pyPlain, pyTraced;
    for (int i = 0; i < runs; ++i) {
        plain.push_back(RunScript(p, c1));
        debug.push_back(RunScript(p, c2, true));
        std::vector<double> t;
        if (RunPeerTimes(QString::fromLatin1(kTracedLoop), QStringLiteral("py"), QStringLiteral("python3"), c3, t) &&
            t.size() == 2) {
            pyPlain.push_back(t[0]);
            pyTraced.push_back(t[1]);
        }
    }
    const double o = qav::bench::median(plain), d = qav::bench::median(debug);
    const double y = qav::bench::median(pyPlain), yt = qav::bench::median(pyTraced);
    const double ours = o > 0 ? d / o : 0.0, py = y > 0 ? yt / y : 0.0;
    std::printf("\ncounting loop in debug mode (debugger attached, window hidden, no breakpoints)\n");
    std::printf("%-28s %10s %10s %9s   goal: slowdown <= python's\n", "", "plain s", "debug s", "slowdown");
    std::printf("%-28s %10.4f %10.4f %9.2f   (%s / %s)\n", "script", o, d, ours, qPrintable(c1), qPrintable(c2));
    std::printf("%-28s %10.4f %10.4f %9.2f   (%s)\n", "python sys.settrace", y, yt, py, qPrintable(c3));
    std::printf("%-28s %31.2f\n", "slowdown ours / python's", py > 0 ? ours / py : 0.0);
}

// The memory of a call frame, measured at the deepest call of a recursion of kFrameDepth
// levels (the second run of an interpreter, its scope pool warm). Counted per level: the
// scope list with the name array it allocated and whatever it keeps aside, the call-stack
// record, the argument values the record keeps, and the slot record; the variables bound in
// the scope (each one's object) apart. The machine stack a level takes is the distance
// between the call-stack listener's frames at two successive levels.
constexpr int kFrameDepth = 200;

struct FrameShape {
    const char* name;
    const char* script;
};

const FrameShape kFrameShapes[] = {
    {"one argument by value",
     "FUNCTION DOWN(N) { IF N > 0 THEN RESULT = DOWN(N - 1) + 1; ELSE RESULT = 0; }\n"
     "FUNCTION MAIN { RESULT = DOWN(200); }"},
    {"one argument by reference",
     "FUNCTION DOWN(%N) { IF N > 0 THEN { N = N - 1; RESULT = DOWN(N) + 1; } ELSE RESULT = 0; }\n"
     "FUNCTION MAIN { K = 200; RESULT = DOWN(K); }"},
    {"three by value, two locals",
     "FUNCTION DOWN(N, A, B) { X = A + 1; Y = B; IF N > 0 THEN RESULT = DOWN(N - 1, X, Y) + 1; ELSE RESULT = 0; }\n"
     "FUNCTION MAIN { RESULT = DOWN(200, 1, \"b\"); }"},
};

void FrameSizes()
{
    std::printf("%-28s %7s %7s %7s %7s %7s %9s %8s\n", "frame (bytes per level)", "list", "names", "record",
                "slots", "total", "variables", "stack");
    for (const FrameShape& shape : kFrameShapes) {
        Source src;
        src.Text = QStringLiteral("1\r\n") + QString::fromLatin1(shape.script);
        qav::TScriptRuntime rt;
        rt.Source = &src;
        qav::TInterpretator in(rt);
        in.ModuleId = 1;
        bool measure = false;
        std::size_t list = 0, names = 0, record = 0, vars = 0, levels = 0;
        std::vector<std::uintptr_t> stack;
        rt.CallStackListener = [&](const QString&, int) {
            volatile char probe = 0;
            if (!measure)
                return;
            stack.push_back(reinterpret_cast<std::uintptr_t>(&probe));
            if (rt.CallFrames.size() != std::size_t(kFrameDepth) + 2) // MAIN and the levels 200..0
                return;
            for (std::size_t i = 1; i < rt.CallFrames.size(); ++i) {
                const qav::TScriptRuntime::CallFrame& f = rt.CallFrames[i];
                const std::size_t own = sizeof(qav::TQAVList);
                list += own;
                names += f.Scope->FootprintBytes() - own;
                record += sizeof(f) + f.KeptBytes(rt);
                for (int k = 0; k < f.Scope->Count(); ++k)
                    if (qav::TQAVObject* o = f.Scope->GetItem(k))
                        vars += o->AsRef() ? sizeof(qav::TQAVRef) : o->AsVar() ? sizeof(qav::TQAVVar) : 0;
                ++levels;
            }
        };
        rt.ProgManager.LoadModule(1);
        QString check;
        for (int run = 0; run < 2; ++run) {
            measure = run == 1;
            std::unique_ptr<qav::TQAVVar> r(in.CallFunction(QStringLiteral("MAIN"), 1, nullptr));
            check = r->Value().toString();
        }
        const std::size_t slots = qav::TInterpretator::SlotRecordBytes();
        // The stack between two levels deep inside (the first frames differ: MAIN's).
        const std::size_t perLevel = stack.size() > 12 ? std::size_t(stack[10] - stack[11]) : 0;
        const std::size_t n = levels ? levels : 1;
        std::printf("%-28s %7zu %7zu %7zu %7zu %7zu %9zu %8zu   (%s)\n", shape.name, list / n, names / n, record / n,
                    slots, list / n + names / n + record / n + slots, vars / n, perLevel, qPrintable(check));
    }
}

} // namespace

// Usage: bench_interp [runs] [debug | script K | frame]  (each program runs that many times
// in each language, 5 by default; "debug" runs only the debug-mode loop, "script K" only
// program K of ours, "frame" prints the memory of a call frame)
int main(int argc, char** argv)
{
    // The debugger is a window: it needs a GUI application, never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qav::setMessagePresenter([](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
    qav::RegisterStandardBuiltins();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (argc > 2 && qstrcmp(argv[2], "frame") == 0) {
        FrameSizes();
        return 0;
    }
    if (argc > 2 && qstrcmp(argv[2], "debug") == 0) {
        DebugModeLoop(runs);
        return 0;
    }
    if (argc > 3 && qstrcmp(argv[2], "script") == 0) {
        // One program of ours alone, for profiling (callgrind): no peers.
        const int k = std::atoi(argv[3]);
        if (k < 0 || k >= int(std::size(kPrograms)))
            return 2;
        QString c;
        std::vector<double> ours;
        for (int i = 0; i < runs; ++i)
            ours.push_back(RunScript(kPrograms[k], c));
        std::printf("%-28s %10.4f   (%s)\n", kPrograms[k].name, qav::bench::median(ours), qPrintable(c));
        return 0;
    }
    std::printf("medians of %d runs each; goal: x lua <= 3.0, x python <= 1.0\n", runs);
    std::printf("%-28s %10s %10s %10s %9s %9s\n", "program", "script s", "lua s", "python s", "x lua", "x python");
    for (const Program& p : kPrograms) {
        QString c1, c2, c3;
        std::vector<double> ours, lua, py;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(RunScript(p, c1));
            const double l = RunPeer(QString::fromLatin1(p.lua), QStringLiteral("lua"), QStringLiteral("lua5.4"), c2);
            if (l >= 0)
                lua.push_back(l);
            const double y = RunPeer(QString::fromLatin1(p.python), QStringLiteral("py"), QStringLiteral("python3"), c3);
            if (y >= 0)
                py.push_back(y);
        }
        const double o = qav::bench::median(ours), l = qav::bench::median(lua), y = qav::bench::median(py);
        std::printf("%-28s %10.4f %10.4f %10.4f %9.2f %9.2f   (%s / %s / %s)\n", p.name, o, l, y,
                    l > 0 ? o / l : 0.0, y > 0 ? o / y : 0.0, qPrintable(c1), qPrintable(c2), qPrintable(c3));
    }
    DebugModeLoop(runs);
    return 0;
}

#include "bench_interp.moc"
