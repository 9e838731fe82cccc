#include "script/components.h"
#include "script/interpreterr.h"
#include "script/propbridge.h"
#include <algorithm>

namespace qav {

QString UpperNameShared(const QString& name)
{
    const QChar* p = name.constData();
    const qsizetype n = name.size();
    qsizetype i = 0;
    for (; i < n; ++i) {
        const QChar c = p[i];
        if (c.unicode() < 0x80 ? (c >= QLatin1Char('a') && c <= QLatin1Char('z')) : c.toUpper() != c)
            break;
    }
    return i == n ? name : UpperName(name);
}

namespace {
// Splits at the first "." without copying the parts (SplitDottedName's rule, on the lookup
// path where copies would cost an allocation per name).
inline void SplitView(QStringView path, QStringView& first, QStringView& rest)
{
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        first = path;
        rest = QStringView();
    } else {
        first = path.left(dot);
        rest = path.mid(dot + 1);
    }
}
TQAVList* gGlobalVars = nullptr;
// A scope starts small and doubles when three quarters are bound: a function scope is made
// for every call, and a table of 1000 entries per call would cost more than the call.
constexpr quint32 kInitialSlots = 7;
qint64 gUnknownCounter = 0;
} // namespace

// ---- TQAVObject ----

TQAVObject::TQAVObject(const QString& name) { InitName(name); }

TQAVObject::~TQAVObject()
{
    if (FLife) {
        FLife->Obj = nullptr;
        TQAVWeak::Drop(FLife);
    }
}

void TQAVObject::DetachLife()
{
    if (FLife) {
        FLife->Obj = nullptr;
        TQAVWeak::Drop(FLife);
        FLife = nullptr;
    }
}

TQAVLife* TQAVObject::Life()
{
    if (!FLife)
        FLife = new TQAVLife{this, 1};
    return FLife;
}

TQAVWeak::TQAVWeak(TQAVObject* obj) : FLife(obj ? obj->Life() : nullptr) { Hold(); }

void TQAVObject::SetName(const QString& value) { FName = UpperNameShared(value); }

void TQAVObject::SetVarValue(const ScriptValue& value)
{
    if (PropertyBridge::Has(PublishedMeta(), QStringLiteral("Value")))
        PropertyBridge::Write(PropTarget::Of(this), QStringLiteral("Value"), value);
}

void TQAVObject::GetVarValue(ScriptValue& value)
{
    if (PropertyBridge::Has(PublishedMeta(), QStringLiteral("Value")))
        value = PropertyBridge::Read(PropTarget::Of(this), QStringLiteral("Value"));
}

int TQAVObject::GetKind() { return kindStructure; }

QString TQAVObject::ClassName() const
{
    QString n = QString::fromLatin1(PublishedMeta()->className());
    const qsizetype c = n.lastIndexOf(QLatin1String("::"));
    return c >= 0 ? n.mid(c + 2) : n;
}

TQAVObject* TQAVObject::GetMember(const QString& path, TObjectList* args)
{
    if (path.isEmpty())
        return this;
    QStringView first, rest;
    SplitView(path, first, rest);
    // The path itself when it has no "." (no copy).
    const QString firstS = rest.isNull() && first.size() == path.size() ? path : first.toString();
    const QMetaProperty p = PropertyBridge::Find(PublishedMeta(), firstS);
    if (!p.isValid()) {
        RaiseInterpretError(QStringLiteral("Попытка доступа к несуществующему свойству ") + path +
                            QStringLiteral(" объекта ") + GetName() + QStringLiteral(" класса ") + ClassName());
    }
    bool objectTyped = false;
    TQAVObject* held = PropertyBridge::ReadScriptObject(PropTarget::Of(this), p, objectTyped);
    if (objectTyped)
        return held ? held->GetMember(rest.toString(), args) : nullptr; // nothing held: nothing found
    return new TQAVPropLink(this, firstS);
}

// ---- TQAVVar ----

namespace {
struct VarFreeList {
    void* head = nullptr;
    int count = 0;
    ~VarFreeList()
    {
        while (head) {
            void* next = *static_cast<void**>(head);
            ::operator delete(head);
            head = next;
        }
    }
};
thread_local VarFreeList tVarFree;
constexpr int kMaxFreeVars = 4096;
} // namespace

void* TQAVVar::operator new(std::size_t size)
{
    if (size == sizeof(TQAVVar) && tVarFree.head) {
        void* p = tVarFree.head;
        tVarFree.head = *static_cast<void**>(p);
        --tVarFree.count;
        return p;
    }
    return ::operator new(size);
}

void TQAVVar::operator delete(void* p, std::size_t size)
{
    if (size == sizeof(TQAVVar) && tVarFree.count < kMaxFreeVars) {
        *static_cast<void**>(p) = tVarFree.head;
        tVarFree.head = p;
        ++tVarFree.count;
        return;
    }
    ::operator delete(p);
}

TQAVVar::TQAVVar(const ScriptValue& value, const QString& name) : TQAVObject()
{
    InitName(name);
    TQAVVar::SetVarValue(value);
}

TQAVVar::~TQAVVar() = default;

void TQAVVar::SetVarValue(const ScriptValue& value)
{
    if (value.type() == ScriptValue::Type::Boolean)
        FValue = ScriptValue(value.rawBool() ? QStringLiteral("True") : QStringLiteral("False"));
    else
        FValue = value;
}

// ---- TQAVRef ----

void TQAVRef::SetVarValue(const ScriptValue& value)
{
    if (TQAVObject* t = Target.get())
        t->SetVarValue(value);
}

void TQAVRef::GetVarValue(ScriptValue& value)
{
    if (TQAVObject* t = Target.get())
        t->GetVarValue(value);
}

TQAVObject* TQAVRef::GetMember(const QString& path, TObjectList* args)
{
    if (path.isEmpty())
        return this;
    TQAVObject* t = Target.get();
    return t ? t->GetMember(path, args) : nullptr;
}

int TQAVRef::GetKind()
{
    TQAVObject* t = Target.get();
    return t ? t->GetKind() : kindValue;
}

// ---- TQAVPropLink ----

void TQAVPropLink::SetVarValue(const ScriptValue& value)
{
    if (TQAVObject* o = Obj.get())
        PropertyBridge::Write(PropTarget::Of(o), PropName, value);
}

void TQAVPropLink::GetVarValue(ScriptValue& value)
{
    if (TQAVObject* o = Obj.get())
        value = PropertyBridge::Read(PropTarget::Of(o), PropName);
}

// ---- TQAVList ----

TQAVList::TQAVList(bool ownObjects, const QString& name, TQAVList* parent)
    : TQAVObject(), FTable(std::make_unique<tHashTable<TQAVObject>>(kInitialSlots, false)), FOwnObject(ownObjects), FParent(parent)
{
    InitName(name);
    Touched();
}

TQAVList::~TQAVList()
{
    FreeOwned();
    Touched();
}

void TQAVList::FreeOwned()
{
    if (!FOwnObject)
        return;
    // Each bound object once, in reverse order of adding; unbound first, so that a
    // destructor that looks into this list finds no freed object.
    for (qsizetype i = FNames.size() - 1; i >= 0; --i) {
        const QString& n = FNames.at(i);
        const quint32 h = FHashes[std::size_t(i)];
        if (TQAVObject* o = FTable->Find(n, h)) {
            (void)FTable->Remove(n, h);
            Touched();
            delete o;
        }
    }
}

void TQAVList::Recycle(bool ownObjects, const QString& name, TQAVList* parent)
{
    FreeOwned();
    Touched();
    DetachLife();
    // Without a name ever bound (argument lists) the table is as new.
    if (FTable->Count() > 64)
        FTable = std::make_unique<tHashTable<TQAVObject>>(kInitialSlots, false);
    else if (!FNames.isEmpty())
        FTable->Clear();
    FNames.clear();
    FHashes.clear();
    FPositional.clear();
    Reuse(ownObjects, name, parent);
}

void TQAVList::Reuse(bool ownObjects, const QString& upperName, TQAVList* parent)
{
    Touched();
    FOwnObject = ownObjects;
    FValue = ScriptValue();
    FParent = parent;
    FName = upperName;
}

TQAVList* TQAVList::GlobalVars() { return gGlobalVars; }
void TQAVList::SetGlobalVars(TQAVList* list)
{
    gGlobalVars = list;
    Rebound();
}

void TQAVList::ResetUnknownVarCounter() { gUnknownCounter = 0; }

QString TQAVList::NewUnknownVarName()
{
    return QStringLiteral("UNKNOWNVAR") + QString::number(++gUnknownCounter);
}

int TQAVList::Add(TQAVObject* obj)
{
    if (!obj)
        return -1;
    const QString& name = obj->GetName();
    QStringView first, rest;
    SplitView(name, first, rest);
    if (first == QLatin1String("GLOBALVARS")) {
        TQAVList* g = gGlobalVars;
        if (!g || g == this)
            return -1;
        obj->SetName(rest.toString());
        return g->Add(obj);
    }
    // The name itself when it has no "." (no copy).
    QString key = rest.isNull() && first.size() == name.size() ? name : first.toString();
    quint32 hash = 0;
    if (!key.isEmpty()) {
        hash = HashCrc32(key);
        if (TQAVObject* found = (FTable->Find(key, hash))) {
            if (TQAVVar* v = found->AsVar()) {
                ScriptValue val;
                obj->GetVarValue(val);
                v->SetVarValue(val);
            }
            return -1;
        }
    } else {
        key = NewUnknownVarName();
        obj->SetName(key);
        hash = HashCrc32(key);
    }
    FNames.append(key);
    FHashes.push_back(hash);
    Bind(key, obj, hash);
    return int(FNames.size() - 1);
}

int TQAVList::AddPlain(TQAVObject* obj, quint32 hash)
{
    if (!obj)
        return -1;
    const QString& key = obj->GetName();
    if (key.isEmpty() || (key.size() == 10 && key == QLatin1String("GLOBALVARS")))
        return Add(obj);
    if (TQAVObject* found = FTable->Find(key, hash)) {
        if (TQAVVar* v = found->AsVar()) {
            ScriptValue val;
            obj->GetVarValue(val);
            v->SetVarValue(val);
        }
        return -1;
    }
    FNames.append(key);
    FHashes.push_back(hash);
    Bind(key, obj, hash);
    return int(FNames.size() - 1);
}

void TQAVList::Bind(const QString& upperName, TQAVObject* obj, quint32 hash)
{
    // A new name takes no other away.
    FVersion = FBindEpoch.fetch_add(1, std::memory_order_relaxed) + 1;
    if (quint32(FTable->UsedCount() + 1) * 4 > (FTable->Count() + 1) * 3) {
        auto bigger = std::make_unique<tHashTable<TQAVObject>>(FTable->Count() * 2 + 1, false);
        for (qsizetype i = 0; i < FNames.size(); ++i) {
            const QString& n = FNames.at(i);
            const quint32 h = FHashes[std::size_t(i)];
            if (TQAVObject* o = FTable->Find(n, h); o && !bigger->Find(n, h))
                (void)bigger->Add(n, o, h);
        }
        FTable = std::move(bigger);
    }
    (void)FTable->Add(upperName, obj, hash);
}

int TQAVList::IndexOf(const QString& name) const { return int(FNames.indexOf(UpperNameShared(name))); }

TQAVObject* TQAVList::GetItem(int index) const
{
    if (index < 0 || index >= FNames.size() || FNames.at(index).isEmpty())
        return nullptr;
    return (FTable->Find(FNames.at(index), FHashes[std::size_t(index)]));
}

TQAVObject* TQAVList::FindLocal(const QString& upperName) const
{
    return (FTable->Find(upperName));
}

void TQAVList::SetItem(int index, TQAVObject* obj)
{
    if (index < 0 || index >= FNames.size())
        return;
    const QString& name = FNames.at(index);
    if (name.isEmpty())
        return;
    TQAVObject* old = (FTable->Find(name));
    if (old == obj)
        return;
    if (old)
        (void)FTable->Remove(name);
    Touched();
    if (FOwnObject)
        delete old;
    if (obj)
        Bind(name, obj, FHashes[std::size_t(index)]);
}

void TQAVList::RemoveRefsTo(TQAVObject* obj)
{
    for (qsizetype i = FNames.size() - 1; i >= 0; --i) {
        const QString& name = FNames.at(i);
        TQAVObject* o = (FTable->Find(name));
        TQAVRef* r = o ? o->AsRef() : nullptr;
        if (r && r->Target.get() == obj) {
            (void)FTable->Remove(name);
            Touched();
            delete r;
        }
    }
}

QString TQAVList::GetAsString()
{
    const QChar sep(127);
    QString s(sep);
    for (const QString& name : FNames) {
        TQAVObject* o = (FTable->Find(name));
        if (!o)
            continue;
        if (o->AsList()) {
            s += name + QStringLiteral("={...}") + sep;
        } else {
            ScriptValue v;
            o->GetVarValue(v);
            s += name + QLatin1Char('=') + v.toString() + sep;
        }
    }
    return s;
}

TQAVObject* TQAVList::GetMember(const QString& path0, TObjectList* args)
{
    const QString path = UpperNameShared(path0);
    QStringView first, rest;
    SplitView(path, first, rest);
    if (first.isEmpty())
        return this;
    if (first.size() == 10 && first == QLatin1String("GLOBALVARS")) {
        if (!gGlobalVars)
            return nullptr;
        if (rest.isEmpty())
            return gGlobalVars;
        return gGlobalVars->GetMember(rest.toString(), args);
    }
    if (first.size() == 8 && first == QLatin1String("ASSTRING"))
        return new TQAVVar(GetAsString());
    // Walk the parent chain without recursion; the object found in a list is resolved
    // further when it carries the name it was found under.
    for (TQAVList* l = this; l; l = l->FParent) {
        TQAVObject* found = l->FTable->Find(first);
        if (!found)
            continue;
        if (found->GetName() == first) {
            if (rest.isEmpty())
                return found->GetMember(QString(), args);
            return found->GetMember(rest.toString(), args);
        }
        return found;
    }
    return nullptr;
}

TQAVObject* TQAVList::GetMemberHashed(const QString& path, qint32 firstLen, quint32 firstHash,
                                      const QString& rest, TObjectList* args, bool* stable, TQAVList** foundIn)
{
    const QStringView first = firstLen < 0 ? QStringView(path) : QStringView(path).left(firstLen);
    if (first.isEmpty() || (first.size() == 10 && first == QLatin1String("GLOBALVARS")) ||
        (first.size() == 8 && first == QLatin1String("ASSTRING")))
        return GetMember(path, args);
    for (TQAVList* l = this; l; l = l->FParent) {
        TQAVObject* found = l->FTable->Find(first, firstHash);
        if (!found)
            continue;
        if (foundIn)
            *foundIn = l;
        if (foundIn)
            *foundIn = l;
        if (found->GetName() == first) {
            TQAVObject* r = found->GetMember(rest, args);
            if (stable) {
                // The object itself, or a structure's own item one name deep (S.A): both
                // stay bound as they are until some list binds or unbinds a name.
                if (rest.isEmpty())
                    *stable = r == found && !args;
                else
                    *stable = !args && r && found->AsList() && !rest.contains(QLatin1Char('.')) &&
                              r->GetName() == rest;
            }
            return r;
        }
        if (stable)
            *stable = false;
        return found;
    }
    return nullptr;
}

void TQAVList::ExpandNodeMacros(TQAVList* scope, const QString& text, QString& result, void* node,
                                NodeParamLookup lookup)
{
    ExpandMacrosDepth(scope, text, result, node, lookup, 0);
}

void TQAVList::ExpandMacrosDepth(TQAVList* scope, const QString& text, QString& result, void* node,
                                 NodeParamLookup lookup, int depth)
{
    result.clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text.at(i) == QLatin1Char('<') && i + 1 < n && text.at(i + 1) == QLatin1Char('%')) {
            const qsizetype start = i + 2;
            const qsizetype pct = text.indexOf(QLatin1Char('%'), start);
            if (pct < 0 || pct + 1 >= n || text.at(pct + 1) != QLatin1Char('>'))
                InterpretError(16, nullptr, nullptr);
            const QString name = text.mid(start, pct - start);
            i = pct + 2;
            QString value;
            TQAVObject* o = scope ? scope->GetMember(name, nullptr) : nullptr;
            if (o) {
                ScriptValue v;
                o->GetVarValue(v);
                value = v.toString();
                FreeTemporary(o);
            } else if (node && lookup) {
                QString v;
                lookup(node, name, v);
                // A parameter leading back to itself (directly or through others) is cut.
                if (v != name && depth < 32)
                    ExpandMacrosDepth(scope, v, value, node, lookup, depth + 1);
                else
                    value = QStringLiteral("!Error: ") + name + QStringLiteral(" = <%") + name + QStringLiteral("%>!");
            }
            result += value;
            continue;
        }
        result += text.at(i);
        ++i;
    }
}

} // namespace qav
