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
    if (TQAVList::GlobalVars() == GlobalVars.get())
        TQAVList::SetGlobalVars(nullptr);
    if (gCurrent == this)
        gCurrent = nullptr;
}

TScriptRuntime* TScriptRuntime::Current() { return gCurrent; }

void TScriptRuntime::Message(const QString& text) const { ShowMessage(text); }

QStringList TScriptRuntime::CallStack() const
{
    QStringList lines;
    for (const CallFrame& f : CallFrames) {
        QString etalon;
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
