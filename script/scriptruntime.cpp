/*
 * Keeps the latest runtime reachable program-wide, stores the argument values that call frames
 * remember, and turns those frames into call-stack lines. KeepArg appends to CallArgs and puts
 * texts and objects into CallArgTexts; a frame reads them back through KeptValue, and PopFrames
 * cuts both vectors through DropKept. The two vectors work as parallel stacks, so values may be
 * dropped only from the end, deepest frames first.
 */
#include "script/scriptruntime.h"
#include "script/components.h"
#include "core/errorbox.h"

namespace qav {

namespace {
TScriptRuntime* gCurrent = nullptr;
}

TScriptRuntime::TScriptRuntime() : GlobalVars(std::make_unique<TQAVList>(true, QStringLiteral("GLOBALVARS"), nullptr))
{
    gCurrent = this;
    TQAVList::SetGlobalVars(GlobalVars.get());
}

TScriptRuntime::~TScriptRuntime()
{
    // Both globals are cleared only while they still refer to this runtime, so destroying an older
    // runtime leaves the registrations of a newer one in place.
    if (TQAVList::GlobalVars() == GlobalVars.get())
        TQAVList::SetGlobalVars(nullptr);
    if (gCurrent == this)
        gCurrent = nullptr;
}

TScriptRuntime* TScriptRuntime::Current() { return gCurrent; }

void TScriptRuntime::Message(const QString& text) const { ShowMessage(text); }

void TScriptRuntime::KeepArg(ScriptValue&& v)
{
    KeptArg a;
    a.Type = v.type();
    switch (a.Type) {
    case ScriptValue::Type::Integer: a.Int = v.rawInt(); break;
    case ScriptValue::Type::Float:
    case ScriptValue::Type::Date: a.Float = v.rawFloat(); break;
    case ScriptValue::Type::Boolean: a.Bool = v.rawBool(); break;
    case ScriptValue::Type::String:
    case ScriptValue::Type::Object:
        // The index is taken before the push, so it names the slot the value is about to fill.
        a.Text = quint32(CallArgTexts.size());
        CallArgTexts.push_back(std::move(v));
        break;
    // Empty and Null need no payload; the type alone lets KeptValue rebuild them.
    default: break;
    }
    CallArgs.push_back(a);
}

ScriptValue TScriptRuntime::KeptValue(const KeptArg& a) const
{
    switch (a.Type) {
    case ScriptValue::Type::Null: return ScriptValue::Null();
    case ScriptValue::Type::Integer: return ScriptValue(a.Int);
    case ScriptValue::Type::Float: return ScriptValue(a.Float);
    case ScriptValue::Type::Date: return ScriptValue::Date(a.Float);
    case ScriptValue::Type::Boolean: return ScriptValue::Boolean(a.Bool);
    case ScriptValue::Type::String:
    case ScriptValue::Type::Object: return CallArgTexts[a.Text];
    default: return ScriptValue();
    }
}

void TScriptRuntime::DropKept(std::size_t from)
{
    // Text indexes rise in call order, so the first aside value at or after from marks where
    // CallArgTexts must be cut. With an Integer and two Strings at Text 0 and 1, dropping from 2
    // cuts the texts to one. When only in-place values go, the texts stay as they are.
    for (std::size_t i = from; i < CallArgs.size(); ++i) {
        if (CallArgs[i].Aside()) {
            CallArgTexts.resize(CallArgs[i].Text);
            break;
        }
    }
    CallArgs.resize(from);
}

std::size_t TScriptRuntime::CallFrame::KeptBytes(const TScriptRuntime& rt) const
{
    if (ArgValues)
        return 0;
    std::size_t n = 0;
    for (quint32 i = 0; i < ArgCount; ++i)
        n += sizeof(KeptArg) + (rt.CallArgs[ArgsFrom + i].Aside() ? sizeof(ScriptValue) : 0);
    return n;
}

QStringList TScriptRuntime::CallStack() const
{
    QStringList lines;
    for (const CallFrame& f : CallFrames) {
        QString etalon;
        // A frame without a scope still gets its line, with the module name left blank.
        if (f.Scope) {
            // An ARGUMENTS that is no structure names no module; the line must not fail.
            try {
                if (TQAVObject* o = f.Scope->GetMember(QStringLiteral("ARGUMENTS.MDLETALON"), nullptr)) {
                    ScriptValue v;
                    o->GetVarValue(v);
                    etalon = v.toString();
                    FreeTemporary(o);
                }
            } catch (const std::exception&) {
                etalon.clear();
            }
        }
        QString line = QStringLiteral(" Модуль ") + etalon + QStringLiteral(", Функция:") + *f.Func;
        if (f.ArgCount > 0) {
            line += QLatin1Char('(');
            for (quint32 i = 0; i < f.ArgCount; ++i) {
                if (i)
                    line += QLatin1Char(',');
                line += QLatin1Char('"') + f.Arg(*this, i).toString() + QLatin1Char('"');
            }
            line += QLatin1Char(')');
        }
        lines << line;
    }
    return lines;
}

QString TScriptRuntime::CallStackTextNow() const
{
    QString text;
    for (const QString& l : CallStack())
        text += l + QStringLiteral("\r\n");
    return text;
}

} // namespace qav
