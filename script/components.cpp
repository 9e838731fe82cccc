/*
 * Resolves script names to objects. A lookup enters at a TQAVList, which searches itself and then
 * its parents, and the object found resolves the rest of the dotted path; on an ordinary object
 * that can end in a temporary TQAVPropLink, which reads or writes the property through
 * PropertyBridge. References and links hold weak handles, so a freed target reads as gone. Changes
 * to bindings stamp a process-wide epoch, which tells callers whether an earlier answer still
 * holds.
 */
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
    // Names are a few characters: a plain walk, not the library's search set-up.
    qsizetype dot = -1;
    // "A.B.C" gives first "A" and rest "B.C". Without a dot rest is a null view, by which callers
    // know that first is the whole path.
    for (qsizetype i = 0, n = path.size(); i < n; ++i) {
        if (path[i] == QLatin1Char('.')) {
            dot = i;
            break;
        }
    }
    if (dot < 0) {
        first = path;
        rest = QStringView();
    } else {
        first = path.left(dot);
        rest = path.mid(dot + 1);
    }
}
TQAVList* gGlobalVars = nullptr;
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

// Clearing FLife lets the next Life() make a fresh block: old handles stay blank while new ones
// can watch the reused object.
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
    // The count of 1 is the object's own share. The block stays after the last handle has gone, so
    // HasLife keeps answering true until DetachLife.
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

// An object-typed property passes the rest of the path to the object it holds; any other ends in a
// new link that the caller frees. An unknown name raises a script error, while an object property
// holding nothing answers nullptr.
TQAVObject* TQAVObject::GetMember(const QString& path, TObjectList* args)
{
    if (path.isEmpty())
        return this;
    QStringView first, rest;
    SplitView(path, first, rest);
    // The path itself when it has no "." (no copy).
    const QString firstS = rest.isNull() && first.size() == path.size() ? path : first.toString();
    bool mayHoldObject = false;
    const QMetaProperty p = PropertyBridge::Find(PublishedMeta(), firstS, &mayHoldObject);
    if (!p.isValid()) {
        RaiseInterpretError(QStringLiteral("Попытка доступа к несуществующему свойству ") + path +
                            QStringLiteral(" объекта ") + GetName() + QStringLiteral(" класса ") + ClassName());
    }
    const PropTarget t = PropTarget::Of(this);
    if (mayHoldObject) {
        bool objectTyped = false;
        TQAVObject* held = PropertyBridge::ReadScriptObject(t, p, objectTyped);
        if (objectTyped)
            return held ? held->GetMember(rest.toString(), args) : nullptr; // nothing held: nothing found
    }
    // The link reads through the target's class meta; p is that class's property only when
    // both metas are one.
    if (t.meta == PublishedMeta())
        return new TQAVPropLink(this, firstS, t.meta, p);
    return new TQAVPropLink(this, firstS);
}

// ---- TQAVVar ----

namespace {
// Freed blocks of one size kept for the next object of that size (per thread, bounded).
template <std::size_t BlockSize>
struct FreeList {
    // The chain runs through the freed blocks themselves: the first bytes of each hold the pointer
    // to the next, so a block must be at least a pointer in size.
    void* head = nullptr;
    int count = 0;
    static constexpr int kMax = 4096;
    ~FreeList()
    {
        while (head) {
            void* next = *static_cast<void**>(head);
            ::operator delete(head);
            head = next;
        }
    }
    static thread_local FreeList tFree;
    static void* Take(std::size_t size)
    {
        // A derived class asks for another size and goes to the general allocator, so each block
        // in the chain fits.
        if (size == BlockSize) {
            FreeList& f = tFree;
            if (void* p = f.head) {
                f.head = *static_cast<void**>(p);
                --f.count;
                return p;
            }
        }
        return ::operator new(size);
    }
    static void Give(void* p, std::size_t size)
    {
        if (size == BlockSize) {
            FreeList& f = tFree;
            if (f.count < kMax) {
                *static_cast<void**>(p) = f.head;
                f.head = p;
                ++f.count;
                return;
            }
        }
        ::operator delete(p);
    }
};
template <std::size_t BlockSize>
thread_local FreeList<BlockSize> FreeList<BlockSize>::tFree;
} // namespace

void* TQAVVar::operator new(std::size_t size) { return FreeList<sizeof(TQAVVar)>::Take(size); }

// The destructor is virtual, so size is that of the object's real class and Give sorts the block
// just as Take did.
void TQAVVar::operator delete(void* p, std::size_t size) { FreeList<sizeof(TQAVVar)>::Give(p, size); }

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

// Once the target is freed, value stays untouched; the Empty a reader sees is the fresh
// ScriptValue it passed in.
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

void* TQAVPropLink::operator new(std::size_t size) { return FreeList<sizeof(TQAVPropLink)>::Take(size); }

void TQAVPropLink::operator delete(void* p, std::size_t size) { FreeList<sizeof(TQAVPropLink)>::Give(p, size); }

void TQAVPropLink::SetVarValue(const ScriptValue& value)
{
    if (TQAVObject* o = Obj.get()) {
        const PropTarget t = PropTarget::Of(o);
        // The stored property belongs to FMeta's class, so it serves only while the object's meta
        // is that one. Otherwise, and for links made without a meta, the name is looked up.
        if (FMeta && t.meta == FMeta)
            PropertyBridge::WriteFound(t, FProp, value);
        else
            PropertyBridge::Write(t, PropName, value);
    }
}

void TQAVPropLink::GetVarValue(ScriptValue& value)
{
    if (TQAVObject* o = Obj.get()) {
        const PropTarget t = PropTarget::Of(o);
        value = FMeta && t.meta == FMeta ? PropertyBridge::ReadFound(t, FProp) : PropertyBridge::Read(t, PropName);
    }
}

// ---- TQAVList ----

namespace {
// Up to this many names a list is searched along its array; past it an index is kept.
constexpr quint32 kLinearNames = 8;
// A list reused after holding more names than this gives its arrays back.
constexpr quint32 kKeptNames = 64;
const ScriptValue kNoValue{};
} // namespace

TQAVList::TQAVList(bool ownObjects, const QString& name, TQAVList* parent)
    : TQAVObject(), FParent(parent), FOwnObject(ownObjects)
{
    InitName(name);
    Touched();
}

TQAVList::~TQAVList()
{
    FreeOwned();
    Touched();
    delete[] FEntries;
}

int TQAVList::Find(QStringView key, quint32 hash) const
{
    // The index size is a power of two, so hash & mask picks the first slot and probing wraps
    // round. Unbound entries keep their slots, so that probing does not stop short at a gap, and
    // the e.obj test passes over them.
    if (FExtra && !FExtra->index.empty()) {
        const std::vector<quint32>& ix = FExtra->index;
        const std::size_t mask = ix.size() - 1;
        for (std::size_t i = hash & mask; ix[i]; i = (i + 1) & mask) {
            const Entry& e = FEntries[ix[i] - 1];
            if (e.hash == hash && e.obj && e.key == key)
                return int(ix[i] - 1);
        }
        return -1;
    }
    for (quint32 i = 0; i < FCount; ++i) {
        const Entry& e = FEntries[i];
        if (e.hash == hash && e.obj && e.key == key)
            return int(i);
    }
    return -1;
}

int TQAVList::FindUnhashed(QStringView key) const
{
    if (FExtra && !FExtra->index.empty())
        return Find(key, HashCrc32(key));
    for (quint32 i = 0; i < FCount; ++i) {
        const Entry& e = FEntries[i];
        if (e.obj && e.key == key)
            return int(i);
    }
    return -1;
}

TQAVObject* TQAVList::LiveAt(int index) const
{
    const Entry& e = FEntries[index];
    if (e.obj)
        return e.obj;
    // If A was unbound at 2 and added again at 5, index 2 answers the object at 5.
    const int live = Find(e.key, e.hash);
    return live < 0 ? nullptr : FEntries[live].obj;
}

void TQAVList::Unbind(int index)
{
    FEntries[index].obj = nullptr;
    Touched();
}

void TQAVList::Reserve(quint32 n)
{
    if (n <= FCapacity)
        return;
    // Small lists grow by two (a scope of a call keeps what it took), larger ones double.
    const quint32 cap = std::max(n, FCapacity < 8 ? FCapacity + 2 : FCapacity * 2);
    // Adding names one at a time takes the capacity through 2, 4, 6, 8, 16, 32. The old array is
    // freed, so no Entry reference may be held across this call.
    auto* grown = new Entry[cap];
    for (quint32 i = 0; i < FCount; ++i)
        grown[i] = std::move(FEntries[i]);
    delete[] FEntries;
    FEntries = grown;
    FCapacity = cap;
}

void TQAVList::Reindex()
{
    std::vector<quint32>& ix = Extra().index;
    // Nine names need 18 slots, so 16 doubles to 32; that serves up to 16 names, and the
    // seventeenth makes it 64.
    std::size_t size = 16;
    while (size < std::size_t(FCount) * 2)
        size *= 2;
    ix.assign(size, 0);
    const std::size_t mask = size - 1;
    for (quint32 n = 0; n < FCount; ++n) {
        std::size_t i = FEntries[n].hash & mask;
        while (ix[i])
            i = (i + 1) & mask;
        ix[i] = n + 1;
    }
}

// Needs a key with no live binding here: Add and AddPlain look first, AddFresh leaves that to its
// caller. This keeps one live entry per name, on which Find and FreeOwned rest.
void TQAVList::Append(const QString& key, TQAVObject* obj, quint32 hash)
{
    // A new name takes no other away.
    FVersion = FBindEpoch.fetch_add(1, std::memory_order_relaxed) + 1;
    Reserve(FCount + 1);
    Entry& e = FEntries[FCount++];
    e.key = key;
    e.obj = obj;
    e.hash = hash;
    if (FCount <= kLinearNames)
        return;
    // Kept at most half full, so that a search ends soon at a free place.
    if (!FExtra || FExtra->index.size() < std::size_t(FCount) * 2) {
        Reindex();
        return;
    }
    std::vector<quint32>& ix = FExtra->index;
    const std::size_t mask = ix.size() - 1;
    std::size_t i = hash & mask;
    while (ix[i])
        i = (i + 1) & mask;
    // FCount already includes the new entry, so it equals that entry's index + 1, the form the
    // slots store.
    ix[i] = FCount;
}

void TQAVList::ClearEntries()
{
    for (quint32 i = 0; i < FCount; ++i) {
        FEntries[i].key = QString();
        FEntries[i].obj = nullptr;
    }
    if (FCount > kKeptNames) {
        delete[] FEntries;
        FEntries = nullptr;
        FCapacity = 0;
    }
    FCount = 0;
    if (FExtra) {
        // 64 names need 128 slots, so an index up to that size keeps its memory and a larger one
        // hands it back. Either way it ends empty, which Find takes as no index.
        if (FExtra->index.size() > 2 * kKeptNames)
            std::vector<quint32>().swap(FExtra->index);
        else
            FExtra->index.clear();
        FExtra->positional.clear();
    }
}

void TQAVList::FreeOwned()
{
    if (!FOwnObject)
        return;
    // Each bound object once, in reverse order of adding; unbound first, so that a
    // destructor that looks into this list finds no freed object.
    for (qsizetype i = qsizetype(FCount) - 1; i >= 0; --i) {
        const Entry& e = FEntries[i];
        // An unbound place frees the live binding of its name, wherever that sits; Unbind keeps a
        // later turn from reaching it again.
        const int live = e.obj ? int(i) : Find(e.key, e.hash);
        if (live >= 0) {
            TQAVObject* o = FEntries[live].obj;
            Unbind(live);
            delete o;
        }
    }
}

void TQAVList::Recycle(bool ownObjects, const QString& name, TQAVList* parent)
{
    // The old FOwnObject must still stand while the objects are freed, so Reuse, which replaces
    // it, comes last. Touched is needed for lists that own nothing, where FreeOwned stamps
    // nothing.
    FreeOwned();
    Touched();
    DetachLife();
    ClearEntries();
    Reuse(ownObjects, name, parent);
}

void TQAVList::Reuse(bool ownObjects, const QString& upperName, TQAVList* parent)
{
    Touched();
    FOwnObject = ownObjects;
    if (FExtra)
        FExtra->value = ScriptValue();
    FParent = parent;
    FName = upperName;
}

void TQAVList::FreeAfter(quint32 count)
{
    // None dropped since they were bound, so each is bound: they go as freeing the list would
    // take them, last first, each unbound before it is freed.
    for (quint32 i = FCount; i > count; --i) {
        Entry& e = FEntries[i - 1];
        TQAVObject* o = e.obj;
        e.obj = nullptr;
        Touched();
        delete o;
        e.key = QString();
    }
    FCount = count;
    // The index still points at the freed entries, so it is emptied whole. Find walks the array
    // until an Append past eight names rebuilds it.
    if (FExtra)
        FExtra->index.clear();
}

bool TQAVList::EmptyForReuse(quint32 count, quint64 drop, bool refs)
{
    // The refusals come before the first change, so after false the list is whole and can still go
    // through Recycle.
    if (FCount < count || FCount > kKeptNames || FDropVersion != drop || !FOwnObject ||
        (FExtra && !FExtra->positional.empty()))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        // Append stores the object's own name string as the key, so both share one buffer until
        // SetName puts in another; comparing pointers shows a rename without comparing text. An
        // object named S.A is refused too, as its key S is a cut copy.
        TQAVObject* o = FEntries[i].obj;
        // A renamed variable or one a handle watches must be freed, as before.
        if (!o || o->HasLife() || (!o->AsVar() && !(refs && o->AsRef())) ||
            o->GetName().constData() != FEntries[i].key.constData())
            return false;
    }
    if (FCount != count)
        FreeAfter(count);
    for (qsizetype i = qsizetype(FCount) - 1; i >= 0; --i) {
        TQAVObject* o = FEntries[i].obj;
        if (TQAVVar* v = refs ? o->AsVar() : static_cast<TQAVVar*>(o))
            v->RawValue().Clear();
        else
            static_cast<TQAVRef*>(o)->Target = TQAVWeak(); // the referenced variable is let go
    }
    DetachLife();
    // This moves DropVersion, so a caller must read the stamp again before passing it to a later
    // call.
    Touched();
    if (FExtra)
        FExtra->value = ScriptValue();
    return true;
}

bool TQAVList::EmptyKept(quint32 count, quint64 drop, quint64 version, bool refs)
{
    if (refs || FVersion != version || FCount != count || FExtra || !FOwnObject)
        return EmptyForReuse(count, drop, refs);
    // The names are the variables bound first, none renamed (a renamed one must be freed).
    for (quint32 i = 0; i < count; ++i) {
        // Neither taking a handle nor renaming stamps the list, so both have to be tested even
        // though the version is unchanged.
        const TQAVObject* o = FEntries[i].obj;
        if (o->HasLife() || o->GetName().constData() != FEntries[i].key.constData())
            return false;
    }
    for (qsizetype i = qsizetype(count) - 1; i >= 0; --i)
        static_cast<TQAVVar*>(FEntries[i].obj)->RawValue().Clear();
    if (HasLife())
        DetachLife();
    Touched();
    return true;
}

void TQAVList::SetVarValue(const ScriptValue& value)
{
    // Emptying a list that has no Aside makes none: ListValue already answers the shared kNoValue.
    if (FExtra || !value.isEmpty())
        Extra().value = value;
}

const ScriptValue& TQAVList::ListValue() const { return FExtra ? FExtra->value : kNoValue; }

std::size_t TQAVList::FootprintBytes() const
{
    std::size_t n = sizeof(TQAVList) + std::size_t(FCapacity) * sizeof(Entry);
    if (FExtra)
        n += sizeof(Aside) + FExtra->index.capacity() * sizeof(quint32) +
             FExtra->positional.capacity() * sizeof(TQAVObject*);
    return n;
}

TQAVList* TQAVList::GlobalVars() { return gGlobalVars; }
void TQAVList::SetGlobalVars(TQAVList* list)
{
    gGlobalVars = list;
    // Paths that begin with GLOBALVARS now resolve elsewhere although no list has changed, so the
    // epoch has to be moved here.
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
    // An object named GLOBALVARS.X goes to the global list as X, and the index answered belongs to
    // that list, not this one. The bare name GLOBALVARS leaves an empty rest, so the object gets a
    // generated name there.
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
        // Only a held variable takes over the value; a held reference or list is left alone.
        if (const int found = Find(key, hash); found >= 0) {
            if (TQAVVar* v = FEntries[found].obj->AsVar()) {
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
    // The key can be shorter than the object's name: S.A is bound under S but keeps its full name,
    // which GetMember notices.
    Append(key, obj, hash);
    return int(FCount - 1);
}

int TQAVList::AddPlain(TQAVObject* obj, quint32 hash)
{
    if (!obj)
        return -1;
    const QString& key = obj->GetName();
    // Both cases need Add, which makes up a name or redirects to the global list; the hash passed
    // in is then unused.
    if (key.isEmpty() || (key.size() == 10 && key == QLatin1String("GLOBALVARS")))
        return Add(obj);
    if (const int found = Find(key, hash); found >= 0) {
        if (TQAVVar* v = FEntries[found].obj->AsVar()) {
            ScriptValue val;
            obj->GetVarValue(val);
            v->SetVarValue(val);
        }
        return -1;
    }
    Append(key, obj, hash);
    return int(FCount - 1);
}

int TQAVList::IndexOf(const QString& name) const
{
    // Answers the first place the name was ever bound at, even if that is now unbound, which Find
    // would pass over. GetItem leads on from there to the live binding.
    const QString key = UpperNameShared(name);
    for (quint32 i = 0; i < FCount; ++i)
        if (FEntries[i].key == key)
            return int(i);
    return -1;
}

TQAVObject* TQAVList::GetItem(int index) const
{
    if (index < 0 || quint32(index) >= FCount || FEntries[index].key.isEmpty())
        return nullptr;
    return LiveAt(index);
}

TQAVObject* TQAVList::FindLocal(const QString& upperName) const
{
    const int i = FindUnhashed(upperName);
    return i < 0 ? nullptr : FEntries[i].obj;
}

// Binds obj under the key already at index, whatever its own name is. If the two differ, GetMember
// answers obj itself and leaves the rest of the path unread.
void TQAVList::SetItem(int index, TQAVObject* obj)
{
    if (index < 0 || quint32(index) >= FCount)
        return;
    const Entry& e = FEntries[index];
    if (e.key.isEmpty())
        return;
    // With A unbound at 2 and live at 5, SetItem(2, x) unbinds 5 and binds 2, which keeps one live
    // entry per name.
    const int live = e.obj ? index : Find(e.key, e.hash);
    TQAVObject* old = live < 0 ? nullptr : FEntries[live].obj;
    if (old == obj)
        return;
    if (old)
        FEntries[live].obj = nullptr;
    Touched();
    if (FOwnObject)
        delete old;
    if (obj) {
        // Bound again at its own place (a new binding takes no name away).
        FEntries[index].obj = obj;
        FVersion = FBindEpoch.fetch_add(1, std::memory_order_relaxed) + 1;
    }
}

// Must run while obj is still alive: once it is freed, the weak targets read nullptr and no longer
// match. The references are deleted even when the list does not own its objects.
void TQAVList::RemoveRefsTo(TQAVObject* obj)
{
    for (qsizetype i = qsizetype(FCount) - 1; i >= 0; --i) {
        TQAVObject* o = FEntries[i].obj;
        TQAVRef* r = o ? o->AsRef() : nullptr;
        if (r && r->Target.get() == obj) {
            Unbind(int(i));
            delete r;
        }
    }
}

QString TQAVList::GetAsString()
{
    // Writing | for character 127, a variable A of 1 and a list L give |A=1|L={...}|. Lists are
    // not entered, so lists that hold one another cannot recurse here.
    const QChar sep(127);
    QString s(sep);
    for (quint32 i = 0; i < FCount; ++i) {
        TQAVObject* o = LiveAt(int(i));
        if (!o)
            continue;
        const QString& name = FEntries[i].key;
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
    // Tested before the search, so a path does not reach an object bound as ASSTRING. The answer
    // is a new unnamed variable for the caller to free.
    if (first.size() == 8 && first == QLatin1String("ASSTRING"))
        return new TQAVVar(GetAsString());
    // Walk the parent chain without recursion; the object found in a list is resolved
    // further when it carries the name it was found under.
    const quint32 hash = HashCrc32(first);
    for (TQAVList* l = this; l; l = l->FParent) {
        const int at = l->Find(first, hash);
        if (at < 0)
            continue;
        TQAVObject* found = l->FEntries[at].obj;
        // For S.A the structure S is found here and asked for A. An object whose name is not its
        // key is answered as it is.
        if (found->GetName() == first) {
            if (rest.isEmpty())
                return found->GetMember(QString(), args);
            return found->GetMember(rest.toString(), args);
        }
        return found;
    }
    return nullptr;
}

// The reserved names and a miss leave *stable and *foundIn unwritten, so callers set them
// beforehand. firstLen, firstHash and rest must agree with path, as they are used unchecked.
TQAVObject* TQAVList::GetMemberHashed(const QString& path, qint32 firstLen, quint32 firstHash,
                                      const QString& rest, TObjectList* args, bool* stable, TQAVList** foundIn)
{
    const QStringView first = firstLen < 0 ? QStringView(path) : QStringView(path).left(firstLen);
    if (first.isEmpty() || (first.size() == 10 && first == QLatin1String("GLOBALVARS")) ||
        (first.size() == 8 && first == QLatin1String("ASSTRING")))
        return GetMember(path, args);
    for (TQAVList* l = this; l; l = l->FParent) {
        const int at = l->Find(first, firstHash);
        if (at < 0)
            continue;
        TQAVObject* found = l->FEntries[at].obj;
        if (foundIn)
            *foundIn = l;
        if (found->GetName() == first) {
            TQAVObject* r = found->GetMember(rest, args);
            // X and S.A can be stable; S.A.B cannot, nor can a call with args. Comparing names
            // rules out unnamed temporaries, such as the text made for S.ASSTRING.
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
    // Cleared before text is read, so the two must not be the same string.
    result.clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text.at(i) == QLatin1Char('<') && i + 1 < n && text.at(i + 1) == QLatin1Char('%')) {
            const qsizetype start = i + 2;
            const qsizetype pct = text.indexOf(QLatin1Char('%'), start);
            // The first % behind the opening must be followed by >, so a name cannot contain %; a
            // < without % behind it is copied as plain text.
            if (pct < 0 || pct + 1 >= n || text.at(pct + 1) != QLatin1Char('>'))
                InterpretError(16, nullptr, nullptr);
            const QString name = text.mid(start, pct - start);
            // In x<%A%>y the name starts at 3 and its closing % is at 4, so reading goes on at 6,
            // the y.
            i = pct + 2;
            QString value;
            // The scope comes first, and its value goes in as plain text; only the text of a node
            // parameter is expanded again.
            TQAVObject* o = scope ? scope->GetMember(name, nullptr) : nullptr;
            if (o) {
                ScriptValue v;
                o->GetVarValue(v);
                value = v.toString();
                FreeTemporary(o);
            } else if (node && lookup) {
                QString v;
                // The lookup's answer is not used: a v left empty expands to nothing. With A =
                // <%B%> and B = <%A%> the calls nest down to depth 32, where the error text takes
                // the value's place and ends the chain.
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
