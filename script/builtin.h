#pragma once
// Registering built-in functions of the script language.
//
// Naming. A built-in is a keyword of the lexer's table (TFuncInfo::Keywords(), e.g. "SUBSTR",
// "STRGETPARAM", "INCLUDE"). It is registered under that word (any case; aliases such as
// DATEFORMATTOSTR share the code of DATETOSTR, so registering either serves both). The
// table also fixes where the keyword may stand (KeywordUse: Expression = E, Statement = S,
// Both = SE); the interpreter calls a built-in only where its use allows and raises error 0
// elsewhere. A keyword without a registered built-in is error 0 wherever it stands.
// PRINT, IF, WHILE, EXIT, STOP, CLOSE, CLOSEPROGRAM, NULL, TRUE/FALSE and ORDERBY are the
// interpreter's own and cannot be registered.
//
// Calling convention. The function is called with the cursor on its keyword lexem
// (in.TokenKind() is the keyword code, in.TokenText() the word as written).
//  - Expression use (E, and SE wherever it is used): read the arguments and leave the
//    cursor ON the built-in's last lexem: its ")" (check with RequireClose) or, for a
//    built-in without arguments (DATE, GETUNIQUEID, ...), the keyword itself. Return the
//    result object (below). When an SE built-in is used as a statement, the interpreter
//    takes the value, reads on and requires the ";" (error 2) itself.
//  - Statement use (S): read the arguments and the ";" (ExpectSemicolon after reading past
//    the ")"), leaving the cursor on the first lexem of the next statement. Return nullptr.
//
// Reading arguments (all through the interpreter's cursor):
//  - OpenParen(in): reads the next lexem, which must be "(" (error 10).
//  - in.ParseExpression(): one expression argument. It starts at the next lexem, so the
//    "(" or the "," before it is skipped by it; afterwards the cursor is on the lexem
//    behind the argument ("," or ")"). The result is a script object (see ownership).
//  - IdentifierArgument(in): an argument that must be a plain identifier lexem (a variable
//    name; error 0 otherwise); answers its text and reads the lexem behind it.
//  - Optional arguments: one follows when the cursor is on "," (in.TokenIs(',')).
//  - RequireClose(in): the cursor must be on ")" (error 11).
//
// Ownership of argument objects: an object with an empty name is a temporary that the
// built-in owns: take its value with in.TakeValue(obj) (which frees it) or return it as the
// result. A named object (a variable, a component) is owned by its list and is never freed
// by the built-in; in.TakeValue leaves it alone.
//
// Results. Return one of: a new unnamed TQAVVar (NewResult(value)); a live object (a named
// variable or component, e.g. VARBYNAME) that an operator may write into; or nullptr,
// which the interpreter reads as Empty. Booleans: NewResult(ScriptValue::Boolean(b)) —
// variables store them as "True"/"False".
// R built-ins (they rewrite their first argument): WriteResult(in, firstArg, value) writes
// into the first argument's object and returns it. A plain variable as first argument
// arrives as an unnamed copy, so the variable itself stays unchanged.
//
// Skip rule. While in.Skipping() (an untaken branch, the right side of a short-circuited
// AND/OR) every argument is still parsed (ParseExpression returns nullptr then), nothing
// is computed, changed or shown, and the result is nullptr. Check in.Skipping() after the
// arguments are read and before doing anything.
//
// Errors. in.Error(code) raises the script error of the error table with the line and
// lexem (error 10/11 for missing parentheses, 0 for a wrong argument lexem, 2 for a missing
// ";", 12 for argument counts, ...). InterpretErrorMsg(code, text, &in) raises one with a
// text of its own. Conversion failures of values raise EVariantError by themselves;
// RaiseUserError / DummyException are available for STOP-like and silent ends.
//
// Registration. RegisterBuiltin("SUBSTR", &fn) fills the program-wide table. The built-in
// library defines RegisterStandardBuiltins(), which the programs and the test mains that
// need the built-ins call once at start-up (not done by the interpreter itself).
#include "script/builtinform.h"
#include "script/interpretator.h"

namespace qav {

using BuiltinFn = TQAVObject* (*)(TInterpretator& in);

// Registers fn under a keyword of the table; false when the word is no keyword or is one of
// the interpreter's own. A second registration replaces the first. form: how compiled
// expressions run it from its argument values (builtinform.h); it must compute what fn
// answers, and fn must read its arguments as the form says.
bool RegisterBuiltin(const QString& keyword, BuiltinFn fn, const BuiltinForm* form = nullptr);
// The built-in of a keyword code; nullptr when none is registered.
BuiltinFn FindBuiltin(std::uint8_t code);
// Removes every registration (tests).
void ClearBuiltins();

// Defined by the built-in library (script/builtins/).
void RegisterStandardBuiltins();

// ---- helpers for built-ins ----
// Reads the next lexem, which must be "(" (error 10).
void OpenParen(TInterpretator& in);
// The cursor must be on ")" (error 11).
void RequireClose(TInterpretator& in);
// Reads an identifier argument (error 0 when the next lexem is no identifier) and the lexem
// behind it; answers the identifier's text as written.
QString IdentifierArgument(TInterpretator& in);
// A new unnamed variable holding v (Booleans become "True"/"False").
TQAVVar* NewResult(const ScriptValue& v);
// R built-ins: writes v into obj and returns it; a new temporary when obj is nullptr.
TQAVObject* WriteResult(TInterpretator& in, TQAVObject* obj, const ScriptValue& v);
// The value of an argument object without freeing it (for objects the built-in returns).
ScriptValue PeekValue(TQAVObject* obj);

} // namespace qav
