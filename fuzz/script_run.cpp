// Runs arbitrary module text: header and program parsing, lexing and the interpreter, with
// a bounded step count and nesting, an included library module, the built-ins that run
// script code (RUNMACRO, INCLUDE, FUNCBYNAME) and those of plain values without a clock (the
// others touch files, windows and the time). Each input runs twice,
// with compiled expressions and with every expression read from its lexems; both runs must
// end alike (results, errors, messages, the call stack an error showed), or compilation
// changed a meaning.
#include "core/errorbox.h"
#include "script/builtins/builtins.h"
#include "script/builtins/scriptcalls.h"
#include "script/interpretator.h"
#include "script/interpreterr.h"
#include "script/scriptruntime.h"
#include <QMap>
#include <QObject>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class FuzzSource : public qav::IModuleSource {
public:
    QString Text;
    QByteArray PCode; // a compiled stream for module 1 when the input asks for one
    QString GetModuleText(int id) override
    {
        if (id == 1)
            return Text;
        if (id == 2)
            return QStringLiteral("1\r\nFUNCTION LIBF(A, %B) { B = A + 1; RESULT = B * 2; }\r\nFUNCTION MAIN { RESULT = 5; }");
        throw qav::EModuleError(QStringLiteral("Unknown Module"));
    }
    bool GetModulePCode(int id, QByteArray& s) override
    {
        if (id != 1 || PCode.isNull())
            return false;
        s = PCode;
        return true;
    }
    int GetModuleId(const QString& name) override
    {
        if (name.compare(QLatin1String("LIB"), Qt::CaseInsensitive) == 0)
            return 2;
        if (name.compare(QLatin1String("SELF"), Qt::CaseInsensitive) == 0)
            return 1;
        throw qav::EModuleError(QStringLiteral("Unknown Module"));
    }
    void SaveModuleText(int, const QString&) override {}
};

QStringList gMessages;

// Components whose members are their published properties (member sites keep them): E refers
// to a box and P to a panel, so a script can read, write and point E at the other class.
class FuzzComponent : public QObject, public qav::TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
public:
    FuzzComponent(const QString& name, int width) : TQAVObject(name), FWidth(width) {}
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; }
    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    int GetKind() override { return qav::kindComponent; }
    bool IsComponent() const override { return true; }
    bool MembersByPath() const override { return true; }
private:
    int FWidth;
};

class FuzzBox : public FuzzComponent {
    Q_OBJECT
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Fixed READ Fixed)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit FuzzBox(const QString& name) : FuzzComponent(name, 10) {}
    int Fixed() const { return 7; }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& v) { FCaption = v; }
private:
    QString FCaption;
};

class FuzzPanel : public FuzzComponent {
    Q_OBJECT
    Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
public:
    explicit FuzzPanel(const QString& name) : FuzzComponent(name, 100) {}
    double Ratio() const { return FRatio; }
    void SetRatio(double v) { FRatio = v; }
private:
    double FRatio = 0.5;
};

// Everything a run shows: each call's result or failure, the messages, the last line.
QString RunOnce(const uint8_t* data, size_t size, bool compiled)
{
    gMessages.clear();
    qav::TQAVList::ResetUnknownVarCounter();
    QString outcome;
    FuzzSource source;
    qav::TScriptRuntime rt;
    rt.Source = &source;
    if (size > 0 && data[0] == 0xFF) {
        // The rest is a compiled module stream, read in cache mode.
        source.PCode = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        rt.CacheMode = true;
    } else {
        source.Text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    FuzzBox box(QStringLiteral("BOX"));
    FuzzPanel panel(QStringLiteral("PANEL"));
    {
        qav::TInterpretator in(rt);
        in.ModuleId = 1;
        in.ModuleScope()->Add(new qav::TQAVRef(QStringLiteral("E"), &box));
        in.ModuleScope()->Add(new qav::TQAVRef(QStringLiteral("P"), &panel));
        in.StepLimit = 20000;
        in.MaxNesting = 600;
        in.CompileExpressions = compiled;
        for (const char* fn : {"MAIN", "F"}) {
            try {
                qav::TQAVVar* r = in.CallFunction(QString::fromLatin1(fn), -1, nullptr);
                outcome += QStringLiteral("ok:") + QString::number(int(r->Value().type())) + QLatin1Char(':') +
                           r->Value().toString() + QLatin1Char('\n');
                delete r;
            } catch (const qav::EInterpretException& e) {
                outcome += QStringLiteral("script:%1:%2:").arg(e.Code).arg(e.Line) + e.Message() + QLatin1Char('\n');
            } catch (const qav::EVariantError& e) {
                outcome += QStringLiteral("variant:") + e.Message() + QLatin1Char('\n');
            } catch (const std::exception& e) {
                outcome += QStringLiteral("other:") + QString::fromUtf8(e.what()) + QLatin1Char('\n');
            }
            outcome += QStringLiteral("line:") + QString::number(rt.ScriptLine) + QLatin1Char('\n');
            // The call stack an error showed: each call's arguments as they were passed.
            outcome += QStringLiteral("stack:") + rt.CallStackText;
        }
    }
    return outcome + gMessages.join(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qav::setMessagePresenter([](const QString& m) { gMessages << m; });
        qav::RegisterScriptCallBuiltins();
        // The built-ins compiled expressions hold as nodes, so that both runs take them.
        qav::RegisterValueBuiltins();
        return true;
    }();
    (void)quiet;
    if (size > 64 * 1024)
        return 0;
    const QString parsed = RunOnce(data, size, false);
    const QString compiled = RunOnce(data, size, true);
    if (parsed != compiled) {
        std::fprintf(stderr, "compiled expressions changed the outcome\nparsed:\n%s\ncompiled:\n%s\n",
                     qPrintable(parsed), qPrintable(compiled));
        std::abort();
    }
    return 0;
}

#include "script_run.moc"
