/*
 * Turns stored modules into header lexems and functions and shares them among interpreters and
 * including modules. In cache mode LoadModule prefers the compiled stream, else it parses the
 * text; an INCLUDE found there leads back into LoadModule through IncludeModule, and FLoading
 * exposes a cycle. A finished module joins FModules, behind the ones it had to load. Each module
 * notes its users, interpreters or modules, by address; ReleaseInterpreter drops modules left
 * without any.
 */
#include "script/progmanager.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include "core/textutils.h"
#include <QBuffer>
#include "script/scriptruntime.h"
#include <QtEndian>
#include <algorithm>

namespace qav {

namespace {

const QString kFormatMessage = QStringLiteral("Неверный формат модуля! Обратитесь к разработчику");

// Code 0 counts as a blank too, while a blank outside this set, such as a no-break space, ends
// skipBlanks.
inline bool IsBlankCh(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0 || u == 9 || u == 10 || u == 13 || u == 32;
}

// Bounded reader of a compiled module stream.
class StreamReader {
public:
    // Only a reference is kept, so the array must outlive the reader.
    explicit StreamReader(const QByteArray& b) : FData(b) {}
    bool Int(qint32& v)
    {
        // A read that does not fit fails and leaves FPos where it was.
        if (FData.size() - FPos < 4)
            return false;
        v = qFromLittleEndian<qint32>(FData.constData() + FPos);
        FPos += 4;
        return true;
    }
    bool Byte(quint8& v)
    {
        if (FPos >= FData.size())
            return false;
        v = quint8(FData.at(FPos++));
        return true;
    }
    bool Str(QString& s)
    {
        QBuffer buf;
        buf.setData(FData);
        buf.open(QIODevice::ReadOnly);
        buf.seek(FPos);
        bool complete = false;
        s = ReadStreamString(buf, &complete);
        // The position moves on even when the string was cut short, so after a false result the
        // caller has to stop reading that item.
        FPos = buf.pos();
        return complete;
    }
    // A count that the rest of the stream can hold at minSize bytes per item.
    bool Count(qint32& n, int minSize)
    {
        // Rejects a damaged count before a loop starts on it: 3 items at 12 bytes need 36 bytes
        // left. The product is taken in 64 bits so that a large count cannot overflow.
        return Int(n) && n >= 0 && qint64(n) * minSize <= FData.size() - FPos;
    }
private:
    const QByteArray& FData;
    qsizetype FPos = 0;
};

// Writes little-endian on any host, to match StreamReader::Int.
void PutInt(QByteArray& b, qint32 v)
{
    char buf[4];
    qToLittleEndian<qint32>(v, buf);
    b.append(buf, 4);
}
void PutStr(QByteArray& b, const QString& s)
{
    // Without Append the string would be written from the start of b, over the bytes already
    // there.
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly | QIODevice::Append);
    WriteStreamString(buf, s);
}

} // namespace

// ---- TModuleInfo ----

TModuleInfo::TModuleInfo(TScriptRuntime& rt, int moduleId)
    : FRuntime(rt), FModuleId(moduleId)
{
}

TModuleInfo::~TModuleInfo() = default;

bool TModuleInfo::AddFunction(std::unique_ptr<TFuncInfo> f)
{
    // The pointer still belongs to f while Add runs, so a refused function is freed on return.
    // Ownership passes to the table only with release(), and after a false result the caller must
    // not use its raw pointer.
    const QString name = f->Name;
    if (FFunctions.Add(name, f.get()) < 0)
        return false; // the name table has said why; the first function of a name stays
    f.release();
    return true;
}

QStringList TModuleInfo::FunctionNames() const { return FFunctions.Names(); }

// A user is listed once however often it comes, so a single RemoveUser undoes any number of calls.
// The addresses serve as identities and are not followed.
void TModuleInfo::AddUser(const void* user)
{
    if (std::find(FUsers.begin(), FUsers.end(), user) == FUsers.end())
        FUsers.push_back(user);
}

void TModuleInfo::RemoveUser(const void* user)
{
    FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), user), FUsers.end());
}

// Hits are remembered, also those from included modules. Misses are not, because a name that is
// unknown now may arrive with a later function head or INCLUDE while the text is being parsed. On
// a miss func stays unchanged.
bool TModuleInfo::FindFunction(const QString& upperName, const TFuncInfo*& func) const
{
    if (const auto it = FFound.constFind(upperName); it != FFound.cend()) {
        func = *it;
        return true;
    }
    if (!FindFunctionDepth(upperName, func, 0))
        return false;
    FFound.insert(upperName, func);
    return true;
}

// Searches depth first: a module's own function hides one of the same name in its includes, and an
// earlier INCLUDE, with all it includes in turn, comes before a later one.
bool TModuleInfo::FindFunctionDepth(const QString& upperName, const TFuncInfo*& func, int depth) const
{
    if (TFuncInfo* f = FFunctions.Find(upperName)) {
        func = f;
        return true;
    }
    // Bounds the recursion. A module at depth 65 still has its own functions searched, but not its
    // includes.
    if (depth > 64)
        return false;
    for (const ModulePtr& inc : FIncludes)
        if (inc->FindFunctionDepth(upperName, func, depth + 1))
            return true;
    return false;
}

bool TModuleInfo::HasFunction(const QString& upperName) const
{
    const TFuncInfo* f = nullptr;
    return FindFunction(upperName, f);
}

void TModuleInfo::ParseText(const QString& text)
{
    // A text this short gives an empty module without an error.
    if (text.size() <= 12)
        return;
    qsizetype p = 0;
    // isDigit also accepts digits of other scripts, hence the limit to ASCII.
    while (p < text.size() && text.at(p).isDigit() && text.at(p).unicode() < 0x80)
        ++p;
    bool ok = false;
    const qint64 n = text.left(p).toLongLong(&ok);
    // ok is false both without any digit and for a number too large for 64 bits. The error call
    // does not return, so n is at least 1 from here on.
    if (!ok || n < 1)
        InterpretErrorAt(0, 0, text.left(std::max<qsizetype>(p, 1)),
                         QStringLiteral("Module text does not begin with its header length"));
    // Two characters behind the number are skipped, then n - 1 characters form the header. For a
    // text starting with "10" and CR LF the header begins at 4, is 9 long, and the program begins
    // at 13. A length beyond the end takes the whole rest as header and leaves the program empty.
    const qsizetype headerStart = std::min<qsizetype>(p + 2, text.size());
    const qsizetype headerLen = std::min<qsizetype>(qsizetype(n - 1), text.size() - headerStart);
    FHeaderText = text.mid(headerStart, headerLen);
    FProgramText = text.mid(headerStart + headerLen);
    ParseHeader(FHeaderText);
    ParseProgram(FProgramText);
}

// Flattens the sections into one list. The first lexem of a section carries the number of its
// lexems in Count and the others carry 0, so a reader can step from section to section. "[Foo]"
// with X=2 and TYPE=1 gives TYPE with Count 3, then NAME=Foo, then X.
void TModuleInfo::ParseHeader(const QString& header)
{
    QStringList lines;
    {
        qsizetype start = 0;
        const qsizetype n = header.size();
        // CR, LF and CR LF each end one line. The pass at i == n takes a last line without a line
        // end, and the break avoids an extra empty line when there is one.
        for (qsizetype i = 0; i <= n; ++i) {
            if (i == n || header.at(i) == QLatin1Char('\n') || header.at(i) == QLatin1Char('\r')) {
                if (i == n && start == n)
                    break;
                lines << header.mid(start, i - start);
                if (i < n && header.at(i) == QLatin1Char('\r') && i + 1 < n && header.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                start = i + 1;
            }
        }
    }
    QString lang;
    if (TQAVList* g = TQAVList::GlobalVars()) {
        if (TQAVObject* o = g->GetMember(QStringLiteral("LANG"), nullptr)) {
            ScriptValue v;
            o->GetVarValue(v);
            lang = v.toString();
            FreeTemporary(o);
        }
    }
    bool inSection = false;
    QString section;
    std::vector<TIniLexem> entries;
    // A section is complete only when the next head or the end of the header is reached, so this
    // runs at both places.
    auto close = [&]() {
        if (!inSection)
            return;
        if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
            entries.insert(entries.begin(), TIniLexem(QStringLiteral("TYPE"), 0, QStringLiteral("-2")));
        } else if (section.startsWith(QLatin1String("Resource\\"), Qt::CaseInsensitive)) {
            // "Resource\" has 9 characters, and the rest is compared with LANG. With LANG "EN"
            // only Resource\EN survives; the entries of another language are cleared so that they
            // do not slip into the next section.
            if (section.mid(9).compare(lang, Qt::CaseInsensitive) != 0) {
                entries.clear();
                return;
            }
            entries.insert(entries.begin(), TIniLexem(QStringLiteral("TYPE"), 0, QStringLiteral("-3")));
        } else {
            // A section without entries gets its NAME as the only entry.
            entries.insert(entries.begin() + std::min<std::size_t>(1, entries.size()),
                           TIniLexem(QStringLiteral("NAME"), 0, section));
        }
        for (auto& e : entries)
            e.Count = 0;
        // front() is valid because each branch above has inserted an entry, even for a section
        // without lines.
        entries.front().Count = int(entries.size());
        for (auto& e : entries)
            FHeaderLexems.push_back(std::move(e));
        entries.clear();
    };
    for (qsizetype li = 0; li < lines.size(); ++li) {
        const QString line = lines.at(li).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("//")))
            continue;
        QString name, value;
        // Only the first "=" splits, so "A=B=C" gives the name A and the value B=C.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            name = line.left(eq).trimmed();
            value = line.mid(eq + 1).trimmed();
            // One outer pair of quotes is removed after trimming, so blanks inside the quotes
            // survive. The size check keeps a single quote from counting as both ends.
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            else if (value == QLatin1String("\""))
                value.clear();
        } else {
            name = line;
        }
        if (name.isEmpty())
            throw EInterpretException(QStringLiteral("Error on line #") + QString::number(li));
        if (name.startsWith(QLatin1Char('['))) {
            close();
            inSection = true;
            qsizetype i = 1;
            while (i < name.size() && IsIdentChar(name.at(i)))
                ++i;
            section = name.mid(1, i - 1);
            continue;
        }
        // Entries before the first section head are ignored.
        if (!inSection)
            continue;
        // TYPE moves to the front wherever it stands in the section, because the first lexem
        // carries the count.
        if (name.compare(QLatin1String("TYPE"), Qt::CaseInsensitive) == 0)
            entries.insert(entries.begin(), TIniLexem(name, 0, value));
        else
            entries.push_back(TIniLexem(name, 0, value));
    }
    close();
}

// Works in three passes: collect the function heads, load the includes, then tokenize the bodies.
// The last pass has to wait, since the callback given to each function answers through
// HasFunction, which must know the functions of the whole module and of its includes.
void TModuleInfo::ParseProgram(const QString& program)
{
    // The upper-case copy is searched but names are cut from program at the same positions, so
    // UpperName must keep the length of the text.
    const QString up = UpperName(program);
    const qsizetype n = up.size();
    const QChar* t = up.constData();
    qsizetype i = 0;
    if (n > 0 && ((t[0] == QLatin1Char('\n') && !(n > 1 && t[1] == QLatin1Char('\r'))) ||
                  (t[0] == QLatin1Char('\r') && !(n > 1 && t[1] == QLatin1Char('\n')))))
        i = 1;
    const qsizetype scanStart = i;
    // A reference, so CurrentLine follows the scan. It counts line feeds from 0, and skipBlanks
    // counts too, which keeps the number right for a head spread over several lines.
    int& lf = CurrentLine;
    lf = 0;
    auto skipBlanks = [&]() {
        while (i < n && IsBlankCh(t[i])) {
            if (t[i].unicode() == 10)
                ++lf;
            ++i;
        }
    };
    auto ident = [&]() {
        const qsizetype s = i;
        while (i < n && IsIdentChar(t[i]))
            ++i;
        return program.mid(s, i - s);
    };
    // Function heads: "FUNCTION " wherever it stands (comments and strings included), which
    // is what stored modules were written against.
    std::vector<TFuncInfo*> order;
    static const QString kFunction = QStringLiteral("FUNCTION ");
    while (i < n) {
        if (t[i] == QLatin1Char('F') && up.mid(i, 9) == kFunction) {
            i += 9;
            skipBlanks();
            if (i >= n)
                break;
            const QString name = ident();
            skipBlanks();
            TArgsList args;
            if (i < n && t[i] == QLatin1Char('(')) {
                ++i;
                for (;;) {
                    skipBlanks();
                    if (i >= n)
                        InterpretErrorAt(0, lf, QStringLiteral("~"));
                    bool byRef = false;
                    // "%" marks an argument passed by reference: "(%A, B)" gives A by reference
                    // and B by value.
                    if (t[i] == QLatin1Char('%')) {
                        byRef = true;
                        ++i;
                    }
                    const QString arg = UpperName(ident());
                    // A list cut off by the end of the text is reported with "~" in place of a
                    // lexem.
                    if (i >= n)
                        InterpretErrorAt(0, lf, QStringLiteral("~"));
                    args.Add(arg, byRef);
                    skipBlanks();
                    if (i < n && t[i] == QLatin1Char(',')) {
                        ++i;
                        continue;
                    }
                    if (i >= n || t[i] != QLatin1Char(')'))
                        InterpretErrorAt(11, lf, i < n ? QString(program.at(i)) : QStringLiteral("~"));
                    ++i;
                    break;
                }
            }
            auto f = std::make_unique<TFuncInfo>(
                name, [this](const QString& u) { return HasFunction(u); }, int(i), std::move(args));
            // The line where the head ends, kept for the tokenizing pass.
            f->StartLine = lf;
            TFuncInfo* raw = f.get();
            // A second function of the same name has been freed by now, so raw may only be kept on
            // success. The duplicate is therefore not tokenized.
            if (AddFunction(std::move(f)))
                order.push_back(raw);
            // i already stands behind the head, so the step at the loop's end is left out.
            continue;
        }
        if (t[i].unicode() == 10)
            ++lf;
        ++i;
    }
    // Includes: "INCLUDE " wherever it stands, comments and strings included: stored modules
    // link their libraries with a commented INCLUDE line.
    static const QString kInclude = QStringLiteral("INCLUDE ");
    for (qsizetype k = up.indexOf(kInclude, scanStart); k >= 0; k = up.indexOf(kInclude, k + 8)) {
        i = k + 8;
        skipBlanks();
        if (i >= n)
            break;
        QString name;
        if (t[i] == QLatin1Char('"')) {
            // A quoted name may hold characters that ident() would stop at. Without a closing
            // quote it runs to the end of the text.
            const qsizetype e = up.indexOf(QLatin1Char('"'), i + 1);
            name = program.mid(i + 1, (e < 0 ? n : e) - i - 1);
        } else {
            name = ident();
        }
        if (!FRuntime.Source)
            throw EModuleError(QStringLiteral("Unknown Module"));
        const int id = FRuntime.Source->GetModuleId(name);
        // May load the module, with its own includes, before it returns.
        FRuntime.ProgManager.IncludeModule(*this, id);
    }
    for (TFuncInfo* f : order) {
        CurrentLine = f->StartLine + 1;
        f->Tokenize(FProgramText, CurrentLine);
    }
}

// Reads header entries, then functions with their arguments and finished tokens, in the order
// WriteModuleStream puts them. Damaged data shows a message instead of throwing, and what was read
// before it stays in the module.
void TModuleInfo::LoadFromStream(const QByteArray& stream)
{
    StreamReader r(stream);
    qint32 h = 0;
    if (!r.Count(h, 12)) {
        FRuntime.Message(kFormatMessage);
        return;
    }
    for (qint32 k = 0; k < h; ++k) {
        TIniLexem e;
        qint32 count = 0;
        if (!r.Str(e.Name) || !r.Str(e.Value) || !r.Int(count)) {
            FRuntime.Message(kFormatMessage);
            break;
        }
        e.Count = count;
        FHeaderLexems.push_back(std::move(e));
    }
    qint32 fcount = 0;
    if (!r.Count(fcount, 12)) {
        FRuntime.Message(kFormatMessage);
        return;
    }
    for (qint32 k = 0; k < fcount; ++k) {
        QString name;
        qint32 nargs = 0;
        // Once a read fails, ok short-circuits the rest, so nothing more is taken from a wrong
        // position.
        bool ok = r.Str(name) && r.Count(nargs, 5);
        TArgsList args;
        for (qint32 a = 0; ok && a < nargs; ++a) {
            QString an;
            quint8 ref = 0;
            ok = r.Str(an) && r.Byte(ref);
            if (ok)
                args.Add(UpperName(an), ref != 0);
        }
        qint32 ntok = 0;
        ok = ok && r.Count(ntok, 9);
        auto f = std::make_unique<TFuncInfo>(
            name, [this](const QString& u) { return HasFunction(u); }, 0, std::move(args));
        for (qint32 j = 0; ok && j < ntok; ++j) {
            quint8 kind = 0;
            QString text;
            qint32 line = 0;
            ok = r.Byte(kind) && r.Str(text) && r.Int(line);
            if (ok)
                f->Tokens.push_back(TLexem(kind, -1, line, text));
        }
        // The half-read function is dropped with f; the ones before it remain.
        if (!ok) {
            FRuntime.Message(kFormatMessage);
            return;
        }
        f->EndLine = f->Tokens.empty() ? 0 : f->Tokens.back().Line;
        // With the text parsed as well (debug mode) the text's functions stay.
        if (!f->Name.isEmpty() && !FFunctions.Find(f->Name) && FFunctions.Add(f->Name, f.get()) >= 0)
            f.release();
    }
}

// The mirror of LoadFromStream: a change in the order or width of a field must be made in both. A
// module without header and functions gives two zero counts, 8 bytes.
QByteArray WriteModuleStream(const TModuleInfo& m)
{
    QByteArray b;
    PutInt(b, qint32(m.HeaderLexems().size()));
    for (const auto& e : m.HeaderLexems()) {
        PutStr(b, e.Name);
        PutStr(b, e.Value);
        PutInt(b, e.Count);
    }
    // These are the module's own functions, so included ones are not written.
    const QStringList names = m.FunctionNames();
    PutInt(b, qint32(names.size()));
    for (const QString& n : names) {
        const TFuncInfo* f = nullptr;
        m.FindFunction(n, f);
        PutStr(b, f->Name);
        PutInt(b, f->Args.Count());
        for (int a = 0; a < f->Args.Count(); ++a) {
            PutStr(b, f->Args.Name(a));
            b.append(char(f->Args.IsByRef(a) ? 1 : 0));
        }
        PutInt(b, qint32(f->Tokens.size()));
        for (const TLexem& l : f->Tokens) {
            b.append(char(l.Kind));
            PutStr(b, l.Text);
            PutInt(b, l.Line);
        }
    }
    return b;
}

// ---- TProgManager ----

TProgManager::~TProgManager()
{
    Changed();
    FModules.clear();
}

ModulePtr TProgManager::Find(int moduleId) const
{
    for (const auto& e : FModules)
        if (e.first == moduleId)
            return e.second;
    return nullptr;
}

// Callers look with Find first, because this appends without checking for an entry with the same
// id.
ModulePtr TProgManager::LoadModule(int moduleId)
{
    // If module 1 includes 2 and 2 includes 1, FLoading holds 1 and 2 when 1 is asked for again,
    // and this raises. Find cannot notice it, because a module enters FModules only when it is
    // complete. Two modules including the same third one are fine: the second finds it cached.
    if (std::find(FLoading.begin(), FLoading.end(), moduleId) != FLoading.end())
        RaiseInterpretError(QStringLiteral("Cyclic INCLUDE: module ") + QString::number(moduleId) +
                            QStringLiteral(" includes itself"));
    if (!FRuntime.Source)
        throw EModuleError(QStringLiteral("Unknown Module"));
    FLoading.push_back(moduleId);
    // Takes the id off again on errors too; a leftover id would make a later load of the module
    // look cyclic.
    struct Pop {
        std::vector<int>& v;
        ~Pop() { v.pop_back(); }
    } pop{FLoading};
    auto m = std::make_shared<TModuleInfo>(FRuntime, moduleId);
    QByteArray stream;
    try {
        if (FRuntime.CacheMode && FRuntime.Source->GetModulePCode(moduleId, stream)) {
            // The text goes first, so that its functions are in place when LoadFromStream skips
            // names it already finds.
            if (FRuntime.DebugMode)
                m->ParseText(FRuntime.Source->GetModuleText(moduleId));
            m->LoadFromStream(stream);
        } else {
            m->ParseText(FRuntime.Source->GetModuleText(moduleId));
        }
    } catch (...) {
        // Modules it included stay cached with one user less.
        for (const ModulePtr& inc : m->FIncludes)
            inc->RemoveUser(m.get());
        throw;
    }
    // Appended after the modules it had to load, an order that ReleaseInterpreter builds on.
    FModules.emplace_back(moduleId, m);
    Changed();
    return m;
}

bool TProgManager::FindFunction(const void* user, const QString& funcName, int moduleId, const TFuncInfo*& func,
                                ModulePtr* pin, bool upperAlready)
{
    // The id -1 stands for no module.
    if (moduleId == -1)
        return false;
    if (!Find(moduleId))
        LoadModule(moduleId);
    return FindLoaded(user, upperAlready ? funcName : UpperNameShared(funcName), moduleId, func, pin);
}

bool TProgManager::FindLoaded(const void* user, const QString& upperName, int moduleId, const TFuncInfo*& func,
                              ModulePtr* pin)
{
    if (moduleId == -1)
        return false;
    ModulePtr m = Find(moduleId);
    if (!m)
        return false;
    // The user is noted before the search, so the module stays loaded for it even when the
    // function is not found.
    m->AddUser(user);
    const TFuncInfo* f = nullptr;
    if (!m->FindFunction(upperName, f))
        return false;
    func = f;
    // func points into the module or one of its includes. The pin holds the module, which holds
    // its includes, so func stays valid when the module is replaced or released.
    if (pin)
        *pin = std::move(m);
    return true;
}

// Cache mode only removes the user and keeps the modules. Otherwise a module without users goes,
// except module 0, which holds the text given to AddTextModule.
void TProgManager::ReleaseInterpreter(const void* interp)
{
    Changed();
    const bool cache = FRuntime.CacheMode;
    // Runs backwards, which also keeps the index right after an erase. If module 1 loaded module
    // 2, the list is 2, 1: 1 goes first and gives up 2, which then goes as well.
    for (qsizetype i = qsizetype(FModules.size()) - 1; i >= 0; --i) {
        ModulePtr m = FModules[std::size_t(i)].second;
        m->RemoveUser(interp);
        if (cache || m->UserCount() > 0 || FModules[std::size_t(i)].first == 0)
            continue;
        for (const ModulePtr& inc : m->FIncludes)
            inc->RemoveUser(m.get());
        FModules.erase(FModules.begin() + i);
        // An included module may now be without users: it stands before its includer, so
        // the rest of this sweep reaches it.
    }
}

// The reference is good only while the module lives. No user is noted here, so a later
// ReleaseInterpreter or ReplaceModule can end it.
const std::vector<TIniLexem>& TProgManager::GetModuleHeader(int moduleId)
{
    ModulePtr m = Find(moduleId);
    if (!m)
        m = LoadModule(moduleId);
    return m->HeaderLexems();
}

void TProgManager::AddTextModule(const QString& text)
{
    ReplaceModule(0, text);
}

// The new text is parsed before anything is exchanged, so a parse error leaves the old module in
// place.
void TProgManager::ReplaceModule(int moduleId, const QString& text)
{
    auto m = std::make_shared<TModuleInfo>(FRuntime, moduleId);
    // If no module with this id is cached yet, a text that includes itself reaches LoadModule,
    // which finds the id here and raises.
    FLoading.push_back(moduleId);
    struct Pop {
        std::vector<int>& v;
        ~Pop() { v.pop_back(); }
    } pop{FLoading};
    try {
        m->ParseText(text);
    } catch (...) {
        for (const ModulePtr& inc : m->FIncludes)
            inc->RemoveUser(m.get());
        throw;
    }
    for (auto& e : FModules) {
        if (e.first == moduleId) {
            // A running function of the old module keeps it alive through its pin; its users
            // (interpreters) are kept.
            for (const void* u : e.second->FUsers)
                m->AddUser(u);
            // Only the old module is removed as a user; the new one has already entered itself at
            // its includes while parsing.
            for (const ModulePtr& inc : e.second->FIncludes)
                inc->RemoveUser(e.second.get());
            e.second = m;
            Changed();
            return;
        }
    }
    FModules.emplace_back(moduleId, m);
    Changed();
}

void TProgManager::IncludeModule(TModuleInfo& module, int moduleId)
{
    ModulePtr inc = Find(moduleId);
    if (!inc)
        inc = LoadModule(moduleId);
    if (inc.get() == &module)
        RaiseInterpretError(QStringLiteral("Cyclic INCLUDE: module ") + QString::number(moduleId) +
                            QStringLiteral(" includes itself"));
    // The two entries belong together: FIncludes keeps the included module alive and names it when
    // the includer goes, and the user entry keeps ReleaseInterpreter from dropping it before that.
    module.FIncludes.push_back(inc);
    inc->AddUser(&module);
    Changed();
}

} // namespace qav
