#pragma once
// Small text routines shared by the lexer, the interpreter, the script object model and the
// component wrappers: a character cursor that skips blanks and comments while counting lines,
// word and identifier readers, separated texts, parameter texts (#127-joined name=value
// items), length-prefixed strings in streams, dotted names and dates read by a format.
//
// A cursor is a pointer into a zero-terminated text (QString::constData() is one); the
// routines that take a cursor advance it and never step past the terminating zero.
#include "core/formatsettings.h"

#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

namespace qav {

// The line counter: every routine here that passes a line feed increments it. The lexer
// sets and reads it.
extern int CurrentLine;

// The separator of parameter texts.
inline constexpr char16_t ParamSeparator = 127;

// Character classes. IsBlankChar and IsDelimiterChar count a line feed in CurrentLine.
bool IsBlankChar(QChar c);      // 0, TAB, LF, CR, space
bool IsIdentChar(QChar c);      // letters and digits (Cyrillic too), ".", "\", "_"
bool IsNumberChar(QChar c);     // "0".."9", ".", "$"
bool IsDelimiterChar(QChar c);  // blanks and % ( ) * + , - / ; < = > \ ^

void SkipBlanks(const QChar*& p);
// To the next line feed and past it; stops at the end of the text.
void SkipLine(const QChar*& p);
// Blanks, "//" line comments and nesting "/* */" comments, until nothing more is skipped.
void SkipBlanksAndComments(const QChar*& p);
// Skips blanks; a double-quoted word (no escapes) or else an identifier. An unclosed quote
// runs to the end of the text. The quotes stay in the result when keepQuotes.
QString ReadWord(const QChar*& p, bool keepQuotes = false);
QString ReadIdentifier(const QChar*& p);
// The run of characters up to the next blank.
QString ReadToken(const QChar*& p);
// Appends the identifiers of a comma-separated text (blanks and comments around them are
// skipped, empty ones left out). Any other character is skipped.
void ParseIdentList(QStringList& list, const QString& text);

QString DequoteStr(const QString& text);
// "a;;b;" gives a, "", b: empty pieces between separators count, a trailing one does not.
void SplitString(const QString& text, QStringList& list, QChar separator);
// Every item followed by the separator.
QString JoinStrings(const QStringList& list, QChar separator);

// One name=value item of a parameter text. macro: the value was written "<%...%>".
struct ParamPair {
    QString name;
    QString value;
    bool macro = false;
    bool operator==(const ParamPair&) const = default;
};
// Reads a parameter text: items "name=value", each behind the character 127 (the first may
// lack it). Names end at "=", at the next 127 or at the end; a name without "=" has an empty
// value. A value beginning "<%" is a macro entry: unless keepMacros, the "<%" and every "%>"
// in it are dropped.
void ParseParamList(QList<ParamPair>& list, const QString& text, bool keepMacros = false);

// Reads a date and time by an explicit format (see the format letters in FormatSettings; an
// empty format is "C"). Fields the format does not set keep the values of date-time 0.
// Raises EConvertError "On format: <expanded format> string: <rest of text>".
double StrToDateTimeFmt(const QString& text, const QString& format,
                        const FormatSettings& settings = formatSettings());

// Length-prefixed strings: a 4-byte little-endian byte count, then the UTF-8 bytes.
bool WriteStreamString(QIODevice& stream, const QString& text);
// A stream that ends before the stated length gives what could be read and sets *complete
// to false; a negative length gives an empty text.
QString ReadStreamString(QIODevice& stream, bool* complete = nullptr);

// "Form.Edit1.Text" gives first "Form", rest "Edit1.Text"; without a dot rest is empty.
void SplitDottedName(const QString& name, QString& rest, QString& first);

// Script names are upper-cased character by character (Cyrillic included), which keeps the
// length; QString::toUpper would turn "ß" into "SS". A name that is upper-case already is
// answered as the same shared string.
QString UpperName(const QString& name);
// The same, lower-casing.
QString LowerName(const QString& name);

} // namespace qav
