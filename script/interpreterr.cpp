/*
 * Turns script failures into C++ exceptions; apart from the text lookup, each function here ends
 * in a throw. A numeric code becomes a text through one table, then gets the line and lexem at the
 * interpreter's cursor appended, and may be shown in the debugger before the throw. Callers
 * without an interpreter at hand pass the position themselves, and two short forms throw a bare
 * message.
 */
#include "script/interpreterr.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"

namespace qav {

namespace {
// The error code is the index, so order matters: code 4 gives "Variable before use must be
// defined". Inserting an entry in the middle would shift the meaning of every later code; append
// instead.
const char* const kErrorTexts[] = {
    "Syntax error",
    "Odd parenthesis error",
    "Missing \";\"",
    "Implied missing Assignment operator",
    "Variable before use must be defined (assign it to any value)",
    "Function must begins with \"{\"",
    "Функция должна заканчиваться оператором \"}\". Проверте правильность написания операторов \"{\" и \"}\"",
    "Пропущена открывающая фигурная скобка \"{\"",
    "After If and expression must be Then",
    "Unknown function",
    "Missing opening parenthesis \"(\"",
    "Missing closing parenthesis \")\"",
    "Wrong function arguments count",
    "Unknown method name",
    "After While and expression must be Do",
    "Function Main not found",
    "Parameters error - not found closing \"%\"",
    "Wrong/need reference variable",
    "Field must be assigned with dataset",
    "В функции \"Сортировать\" первым параметром д.б. временная таблица в памяти",
    "Следует обязательно проверять результат вызова УдалённыйДоступ.Звонить",
    "Component ImageList (Type = 104) has been compacted, function IconIndex is not available more",
    "Wrong/missing the created component Type property",
    "Missing route rule Action",
    "New component with the same name",
    "Unknown variable. Autocreate structural variables is allowed only with simple names, without points (\".\")",
    "Expected structual variable",
    "Expected structual variable field name",
    "Expected structual variable field value",
    "Missing argument",
    "Wrong Field Type",
};
} // namespace

QString InterpretErrorText(int code)
{
    // The bound follows the table's size: with 31 entries, codes 0 to 30 pass, while -1 and 31
    // give "Unknown Error".
    if (code < 0 || code >= int(sizeof(kErrorTexts) / sizeof(kErrorTexts[0])))
        return QStringLiteral("Unknown Error");
    // Some texts are Cyrillic, so the bytes must be decoded as UTF-8.
    return QString::fromUtf8(kErrorTexts[code]);
}

void InterpretErrorMsg(int code, const QString& msg, TInterpretator* interp)
{
    TScriptRuntime* rt = interp ? &interp->Runtime() : TScriptRuntime::Current();
    QString text = msg;
    if (interp) {
        text += QStringLiteral("\r\nОшибка в строке ") + QString::number(interp->Line()) +
                QStringLiteral("\r\nперед оператором или переменной: ") + interp->TokenText();
    }
    const bool debugRouting = rt && (rt->DebugMode || rt->StopOnErrors);
    if (debugRouting && interp) {
        if (!rt->Debugger && rt->CreateDebugger)
            rt->Debugger = rt->CreateDebugger();
        // Runs before the throw, while the cursor still stands on the failing lexem. It gets msg
        // without the position suffix, as line and interpreter are passed separately. A busy
        // debugger is skipped, but the exception is still thrown.
        if (rt->Debugger && !rt->Debugger->Busy())
            rt->Debugger->ShowError(interp->Line(), interp, msg);
    }
    EInterpretException e(text);
    e.Code = code;
    // -1 marks an error raised without an interpreter, whose text then has no position either.
    e.Line = interp ? interp->Line() : -1;
    throw e;
}

void InterpretError(int code, const void*, TInterpretator* interp)
{
    InterpretErrorMsg(code, InterpretErrorText(code), interp);
}

void InterpretErrorAt(int code, int line, const QString& lexem, const QString& msg)
{
    // A non-empty msg replaces only the table text; the code is still stored in the exception.
    EInterpretException e((msg.isEmpty() ? InterpretErrorText(code) : msg) +
                          QStringLiteral("\r\nОшибка в строке ") + QString::number(line) +
                          QStringLiteral("\r\nперед оператором или переменной: ") + lexem);
    e.Code = code;
    e.Line = line;
    throw e;
}

void RaiseInterpretError(const QString& msg)
{
    // Neither Code nor Line is set here, unlike in the functions above.
    throw EInterpretException(msg);
}

void RaiseUserError(const QString& msg)
{
    throw UserException(msg);
}

} // namespace qav
