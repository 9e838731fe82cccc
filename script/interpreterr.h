#pragma once
// The exceptions through which the script runtime unwinds, the numbered error texts, and
// the one routine that reports script errors.
#include <QByteArray>
#include <QString>
#include <exception>

namespace qav {

class TInterpretator;

// Base of the runtime's exceptions: a message text.
class EScriptError : public std::exception {
public:
    explicit EScriptError(const QString& msg) : FMessage(msg), FUtf8(msg.toUtf8()) {}
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }
private:
    QString FMessage;
    QByteArray FUtf8;
};

// A script error with its text (code text, and with an interpreter the line and lexem).
class EInterpretException : public EScriptError {
public:
    explicit EInterpretException(const QString& msg, const QString& extra = QString())
        : EScriptError(msg), Extra(extra) {}
    QString Extra;      // always empty; kept for callers that read it
    int Code = -1;      // the table code when raised through InterpretError, else -1
    int Line = -1;      // the interpreter's line, -1 without one
    bool CallStackTaken = false; // the deepest call it passed has captured the call stack
};

// A script's STOP with its text.
class UserException : public EScriptError {
public:
    explicit UserException(const QString& msg) : EScriptError(msg) {}
};

// Silent unwinding: EXIT, CLOSE, CLOSEPROGRAM and a debugger stop.
class DummyException : public EScriptError {
public:
    DummyException() : EScriptError(QString()) {}
};

// The debugger asks to restart the current function.
class DebugException : public EScriptError {
public:
    DebugException() : EScriptError(QString()) {}
};

// The Variant machinery's conversion error (a text that is no number, no Boolean, ...).
class EVariantError : public EScriptError {
public:
    explicit EVariantError(const QString& msg) : EScriptError(msg) {}
};

// The property machinery's errors (invalid value, read-only property, range).
class EPropertyError : public EScriptError {
public:
    explicit EPropertyError(const QString& msg) : EScriptError(msg) {}
};

// The table text of an error code; codes outside the table give "Unknown Error".
QString InterpretErrorText(int code);

// Reports error Code. With an interpreter the text gets the line and lexem suffix. In debug
// mode (the runtime's debugger hook is set and asks for it) the debugger gets the error
// first; the routine never returns normally.
[[noreturn]] void InterpretError(int code, const void* srcPos, TInterpretator* interp);
// The same with a caller's own message in place of the table text.
[[noreturn]] void InterpretErrorMsg(int code, const QString& msg, TInterpretator* interp);
// A script error found while reading a module text (no interpreter): the code's text (or
// msg when given) with the line and the text where reading stopped.
[[noreturn]] void InterpretErrorAt(int code, int line, const QString& lexem, const QString& msg = QString());
[[noreturn]] void RaiseInterpretError(const QString& msg);
[[noreturn]] void RaiseUserError(const QString& msg);

} // namespace qav
