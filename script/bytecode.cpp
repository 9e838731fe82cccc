/*
 * Turns the text of a script function into a lexem list. Tokenize runs a Lexer from the body's
 * opening brace, and Next delivers one lexem per call until the braces balance or the text ends.
 * Each word is upper-cased and tried as a keyword, then as a function of the module through the
 * function's IsFunction callback, and only then taken as a plain name. The lexer holds the
 * caller's line counter by reference, so blanks, comments and strings that span lines all advance
 * the same number.
 */
#include "script/bytecode.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include "core/textutils.h"
#include <QHash>

namespace qav {

namespace {
using U = KeywordUse;
// The code becomes the Kind of the lexem, so it must agree with LexemKind: NOT, AND and OR use the
// operator kinds, and TRUE and FALSE share 4 with lkConstant. A new word must not take 0
// (KeywordCode's "not a keyword") or 23 (lkModuleFunction). Words may share a code, as DATETOSTR
// and DATEFORMATTOSTR do, but then need the same use, because uses are stored per code.
const std::vector<KeywordInfo> kKeywords = {
    {"TRUE", 4, U::Expression}, {"FALSE", 4, U::Expression}, {"NOT", 7, U::Expression},
    {"AND", 8, U::Expression}, {"OR", 9, U::Expression}, {"PRINT", 12, U::Statement},
    {"IF", 13, U::Statement}, {"THEN", 14, U::Syntax}, {"ELSE", 15, U::Syntax},
    {"WHILE", 16, U::Statement}, {"DO", 17, U::Syntax}, {"CLOSE", 18, U::Statement},
    {"STR", 19, U::Expression}, {"DATE", 20, U::Expression}, {"TIME", 21, U::Expression},
    {"TIMESTAMP", 22, U::Expression}, {"LOCATE", 24, U::Both}, {"EXIT", 25, U::Statement},
    {"MESSAGEBOX", 26, U::Both}, {"SUBSTR", 27, U::Expression}, {"STRTRIMLEFT", 28, U::Expression},
    {"STRTRIMRIGHT", 29, U::Expression}, {"STRTRIM", 30, U::Expression}, {"ORDERBY", 31, U::None},
    {"STRDATE", 32, U::Expression}, {"STRTIME", 33, U::Expression}, {"STRDATETIME", 34, U::Expression},
    {"NULL", 35, U::Expression}, {"ROUND", 36, U::Both}, {"TICKCOUNT", 37, U::Expression},
    {"FILERENAME", 38, U::Statement}, {"FILECOPY", 39, U::Statement}, {"FILEDELETE", 40, U::Statement},
    {"FILESIZE", 41, U::Both}, {"FILEDATE", 42, U::Both}, {"FILEEXIST", 43, U::Both},
    {"STOP", 44, U::Statement}, {"STRUPPERCASE", 45, U::Expression}, {"STRLOWERCASE", 46, U::Expression},
    {"STRREPLACE", 47, U::Expression}, {"CREATECOMPONENT", 48, U::Both}, {"VARBYNAME", 49, U::Both},
    {"STRMAKE", 50, U::Expression}, {"HUBRIXNOTIFY", 51, U::Both}, {"STRLENGTH", 52, U::Expression},
    {"STRPOS", 53, U::Expression}, {"SETSTRUCTPARAMS", 54, U::Statement}, {"LOADCLASSMODULE", 55, U::Both},
    {"STRSETPARAM", 56, U::Statement}, {"STRGETPARAM", 57, U::Both}, {"DATETOSTR", 58, U::Both},
    {"DATEFORMATTOSTR", 58, U::Both}, {"STRTODATE", 59, U::Both}, {"STRFORMATTODATE", 60, U::Both},
    {"ELOLISTOBJECT", 61, U::Both}, {"ELOCONNECT", 62, U::Both}, {"ELOCREATEOBJECT", 63, U::Both},
    {"ELOOPENOBJECT", 64, U::Both}, {"ELODELETEOBJECT", 65, U::Both}, {"CLOSEPROGRAM", 66, U::Statement},
    {"PHONECALL", 67, U::Both}, {"SHELLEXECUTE", 68, U::Statement}, {"STRCHR", 69, U::Both},
    {"NVL", 70, U::Both}, {"IIF", 71, U::Both}, {"ONESGETGOODS", 72, U::Both},
    {"ONESGETCLIENTS", 73, U::Both}, {"PROCESSMESSAGES", 74, U::Statement}, {"ONESGOODSDEBT", 75, U::Both},
    {"ONESCLIENTSDEBT", 76, U::Both}, {"GETUNIQUEID", 77, U::Both}, {"ISMODULELOADED", 78, U::Both},
    {"EXTERNALFUNC", 79, U::Both}, {"EXTERNALVARBYNAME", 80, U::Both}, {"FUNCBYNAME", 81, U::Both},
    {"CLOSEMODULES", 82, U::Both}, {"LOCKWINDOW", 83, U::Statement}, {"ISVAREXISTS", 84, U::Both},
    {"GETTEMPDIR", 85, U::Expression}, {"GETHANDLE", 86, U::Both}, {"EXTERNALFUNCHANDLE", 87, U::Both},
    {"DECIMALSEPARATOR", 88, U::Expression}, {"WRITETOLOG", 89, U::Both}, {"INCLUDE", 90, U::Statement},
    {"BRINGTOFRONT", 91, U::Statement}, {"STATUSBARTEXT", 92, U::Both}, {"DESTROY", 93, U::Both},
    {"INIREADKEY", 94, U::Both}, {"INIWRITEKEY", 95, U::Statement}, {"INIDELETEKEY", 96, U::Statement},
    {"INIERASESECTION", 97, U::Statement}, {"RUNMACRO", 98, U::Both}, {"SETBLINKING", 99, U::Both},
};

struct KeywordIndex {
    QHash<QString, std::uint8_t> byWord;
    // Indexed by code; codes that are not in the table stay at KeywordUse::None.
    KeywordUse useOf[256] = {};
    KeywordIndex()
    {
        for (const KeywordInfo& k : kKeywords) {
            byWord.insert(QString::fromLatin1(k.word), k.code);
            useOf[k.code] = k.use;
        }
    }
};
const KeywordIndex& Index()
{
    static const KeywordIndex idx;
    return idx;
}

inline bool IsBlank(QChar c)
{
    // Only tab, LF, CR and space count. Another kind of space at the start of a lexem, such as a
    // no-break space, ends in Next's error.
    const char16_t u = c.unicode();
    return u == 9 || u == 10 || u == 13 || u == 32;
}
} // namespace

bool IsScriptLetter(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    return c.isLetter();
}

namespace {
// The operator characters of the lexer (the delimiters that are no blanks).
bool IsOperatorChar(QChar c)
{
    switch (c.unicode()) {
    case '%': case '(': case ')': case '*': case '+': case ',': case '-': case '/':
    case ';': case '<': case '=': case '>': case '\\': case '^':
        return true;
    default:
        return false;
    }
}
} // namespace

TLexem::TLexem(std::uint8_t kind, int srcPos, int line, const QString& text)
    : Kind(kind), Text(text), SrcPos(srcPos), Line(line)
{
    // Keywords below 12 (TRUE, FALSE, NOT, AND, OR) keep Upper empty, as do constants, strings and
    // operators; test those by Kind or Text.
    if (kind == lkIdentifier || kind == lkCallName || kind == lkModuleFunction || kind >= 12)
        Upper = UpperName(text);
}

// For Upper "FORM.EDIT.TEXT" this gives NameDot 4, NameRest "EDIT.TEXT" and the hash of "FORM".
// Only the first dot splits; without one, the whole name is hashed.
void TLexem::SplitName() const
{
    const qsizetype dot = Upper.indexOf(QLatin1Char('.'));
    NameDot = dot < 0 ? -1 : qint32(dot);
    NameRest = dot < 0 ? QString() : Upper.mid(dot + 1);
    NameHash = HashCrc32(dot < 0 ? QStringView(Upper) : QStringView(Upper).left(dot));
    NameReady = true;
}

TFuncInfo::TFuncInfo(const QString& name, IsFunctionFn isFunction, int bodyStart, TArgsList args)
    : Name(UpperName(name)), Args(std::move(args)), BodyStart(bodyStart), IsFunction(std::move(isFunction))
{
    // Built from the upper-cased Name, so "Calc" gives "FUNCTION_CALC".
    ScopeName = QStringLiteral("FUNCTION_") + Name;
}

// Keys stand in the order of Args, so an index fits both. They are built once; arguments added to
// Args afterwards would not appear.
const std::vector<TFuncInfo::ArgKey>& TFuncInfo::ArgKeys() const
{
    if (!FArgKeysReady) {
        FArgKeys.clear();
        for (int i = 0; i < Args.Count(); ++i) {
            ArgKey k;
            k.Upper = UpperNameShared(Args.Name(i));
            k.Plain = !k.Upper.contains(QLatin1Char('.'));
            // 0 stands for "not hashed", so check Plain before using Hash.
            k.Hash = k.Plain ? HashCrc32(k.Upper) : 0;
            FArgKeys.push_back(std::move(k));
        }
        FArgKeysReady = true;
    }
    return FArgKeys;
}

// The lookup is exact: the caller must pass the word already upper-cased.
std::uint8_t TFuncInfo::KeywordCode(const QString& upperWord)
{
    const auto& idx = Index().byWord;
    auto it = idx.find(upperWord);
    return it == idx.end() ? 0 : *it;
}

KeywordUse TFuncInfo::KeywordUseOf(std::uint8_t code) { return Index().useOf[code]; }
const std::vector<KeywordInfo>& TFuncInfo::Keywords() { return kKeywords; }

// Each pass skips blanks or one comment, or returns a lexem. Comments are tested before operators,
// since "/" is also an operator character. The error branches rely on InterpretErrorAt not
// returning: FPos has not moved there, and the loop would meet the same character again.
TLexem Lexer::Next()
{
    const qsizetype n = FText.size();
    const QChar* t = FText.constData();
    for (;;) {
        while (FPos < n && IsBlank(t[FPos])) {
            // Only LF counts, so a CR LF pair is one line.
            if (t[FPos].unicode() == 10)
                ++FLine;
            ++FPos;
        }
        // FPos stays at the end, so further calls return lkEnd again.
        if (FPos >= n)
            return TLexem(lkEnd, FPos, FLine, QStringLiteral("~"));
        const QChar c = t[FPos];
        // A null character stands in behind the last one, so the two-character tests fail there
        // without reading past the text.
        const QChar c1 = FPos + 1 < n ? t[FPos + 1] : QChar();
        if (c == QLatin1Char('/') && c1 == QLatin1Char('/')) {
            FPos += 2;
            while (FPos < n && t[FPos].unicode() != 10)
                ++FPos;
            if (FPos < n) {
                ++FLine;
                ++FPos;
            }
            continue;
        }
        if (c == QLatin1Char('/') && c1 == QLatin1Char('*')) {
            FPos += 2;
            while (FPos < n && !(t[FPos] == QLatin1Char('*') && FPos + 1 < n && t[FPos + 1] == QLatin1Char('/'))) {
                if (t[FPos].unicode() == 10)
                    ++FLine;
                ++FPos;
            }
            FPos = FPos < n ? FPos + 2 : n;
            continue;
        }
        if (c == QLatin1Char('{') || c == QLatin1Char('}')) {
            ++FPos;
            return TLexem(c == QLatin1Char('{') ? lkBlockOpen : lkBlockClose, FPos, FLine, QString(c));
        }
        if (IsOperatorChar(c)) {
            // The pair must be adjacent: "a<=b" gives the operator "<=", while "< =" gives two
            // lexems.
            if ((c == QLatin1Char('<') || c == QLatin1Char('>')) && (c1 == QLatin1Char('>') || c1 == QLatin1Char('='))) {
                FPos += 2;
                return TLexem(lkOperator, FPos, FLine, QString(c) + c1);
            }
            ++FPos;
            return TLexem(lkOperator, FPos, FLine, QString(c));
        }
        if (c == QLatin1Char('"')) {
            // An unclosed string is reported at the line of its opening quote, not at the end of
            // the text where it is noticed.
            const int startLine = FLine;
            QString s;
            ++FPos;
            for (;;) {
                if (FPos >= n)
                    InterpretErrorAt(0, startLine, QStringLiteral("\"") + s.left(40));
                const QChar d = t[FPos];
                if (d == QLatin1Char('"')) {
                    // A doubled quote adds one quote and goes on: "a""b" in the source yields a"b.
                    if (FPos + 1 < n && t[FPos + 1] == QLatin1Char('"')) {
                        s += d;
                        FPos += 2;
                        continue;
                    }
                    ++FPos;
                    break;
                }
                if (d.unicode() == 10)
                    ++FLine;
                s += d;
                ++FPos;
            }
            return TLexem(lkString, FPos, FLine, s);
        }
        // Stops at a blank or operator character, so "12.5*x" yields 12.5 and a minus sign is
        // never part of a constant. The text is not checked as a number here.
        if (c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('$')) {
            const qsizetype start = FPos;
            while (FPos < n && !IsBlank(t[FPos]) && !IsOperatorChar(t[FPos]))
                ++FPos;
            return TLexem(lkConstant, FPos, FLine, FText.mid(start, FPos - start));
        }
        if (IsScriptLetter(c) || c == QLatin1Char('_')) {
            const qsizetype start = FPos;
            // Dots belong to the word, so FORM.CAPTION is one lexem, and DATE.X is not the keyword
            // DATE.
            while (FPos < n) {
                const QChar d = t[FPos];
                const char16_t u = d.unicode();
                const bool ok = u < 0x80 ? ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                                            u == '.' || u == '_')
                                         : d.isLetterOrNumber();
                if (!ok)
                    break;
                ++FPos;
            }
            const QString word = FText.mid(start, FPos - start);
            const QString upper = UpperName(word);
            if (const std::uint8_t code = TFuncInfo::KeywordCode(upper)) {
                TLexem l(code, FPos, FLine, word);
                return l;
            }
            // A body holds no nested functions, so this word means that the previous body's brace
            // was not closed. FFunc may be null, and the name is then left out.
            if (upper == QLatin1String("FUNCTION")) {
                InterpretErrorAt(6, FLine, word,
                                 QStringLiteral("Пропущена закрывающая фигурная скобка \"}\" в конце функции ") +
                                     (FFunc ? FFunc->Name : QString()) + QStringLiteral(", перед строкой ") +
                                     QString::number(FLine - 1));
            }
            // Tested before the parenthesis, so a module function gets its kind with or without
            // one.
            if (FFunc && FFunc->IsModuleFunction(upper))
                return TLexem(lkModuleFunction, FPos, FLine, word);
            // The parenthesis must follow directly: "Foo(x)" gives a call name, "Foo (x)" an
            // identifier.
            const bool call = FPos < n && t[FPos] == QLatin1Char('(');
            return TLexem(call ? lkCallName : lkIdentifier, FPos, FLine, word);
        }
        InterpretErrorAt(0, FLine, QString(c));
    }
}

// Replaces the earlier list, and with it the caches kept in its lexems.
void TFuncInfo::Tokenize(const QString& text, int& line)
{
    Tokens.clear();
    Lexer lx(text, BodyStart, line, this);
    TLexem first = lx.Next();
    if (first.Kind != lkBlockOpen)
        InterpretErrorAt(5, line, first.Text);
    Tokens.push_back(std::move(first));
    // The opening brace is already counted: "{ a { b } }" runs through 1, 2, 1, 0. If the text
    // ends first, lkEnd is stored and stops the loop.
    int depth = 1;
    while (depth > 0) {
        TLexem l = lx.Next();
        const std::uint8_t k = l.Kind;
        if (k == lkBlockOpen)
            ++depth;
        else if (k == lkBlockClose)
            --depth;
        Tokens.push_back(std::move(l));
        if (k == lkEnd)
            break;
    }
    Tokens.push_back(TLexem(lkOperator, lx.Pos(), line, QStringLiteral(";")));
    EndLine = Tokens.back().Line;
}

} // namespace qav
