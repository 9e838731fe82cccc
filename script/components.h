#pragma once
// The script object model: everything a script can name is a TQAVObject. Variables,
// references, property links and lists live here; component wrappers derive from it elsewhere.
#include "core/hashtable.h"
#include "core/textutils.h"
#include "script/scriptvalue.h"
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

namespace qav {

class TQAVVar;
class TQAVRef;
class TQAVList;

// Argument objects of a member call; the interpreter owns them.
using TObjectList = std::vector<TQAVObject*>;

// UpperName (core) for the lookup paths: answers the same shared string when it is upper
// case already, which names taken from lexems always are, so a lookup allocates nothing.
QString UpperNameShared(const QString& name);

// The kinds GetKind answers.
enum : int { kindValue = -1, kindStructure = 0, kindComponent = 1 };

// The root of every script object. Published properties are declared with Q_PROPERTY on a
// gadget (or, for wrappers, on the QObject they are) and reached by name through the
// property bridge.
//
// A component wrapper derives from QObject first and TQAVObject second, declares its own
// Q_PROPERTY(QString Name READ GetName WRITE SetName) and its other published properties
// (a Value property makes it a script value), and overrides PublishedMeta() to return
// metaObject(), PublishedQObject() to return this, GetKind() to answer 1 and IsComponent()
// to answer true. Object-typed properties are declared as TQAVObject* or as a pointer to a
// QObject class that also derives from TQAVObject; a member path follows them.
class TQAVObject {
    Q_GADGET
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
public:
    TQAVObject() = default;
    explicit TQAVObject(const QString& name);
    virtual ~TQAVObject();
    TQAVObject(const TQAVObject&) = delete;
    TQAVObject& operator=(const TQAVObject&) = delete;

    const QString& GetName() const { return FName; }
    virtual void SetName(const QString& value);
    // Default value access: the published property Value when the class has one.
    virtual void SetVarValue(const ScriptValue& value);
    virtual void GetVarValue(ScriptValue& value);
    // Resolves a dotted member path (upper case) relative to this object, running a member
    // method when Args is given. Returns an object owned elsewhere, a new unnamed temporary
    // (the caller frees it), or nullptr.
    virtual TQAVObject* GetMember(const QString& path, TObjectList* args);
    // -1 plain value, 1 component, 0 structures and collections.
    virtual int GetKind();

    // Where the published properties are: the meta-object and either a gadget instance or
    // a QObject. Every class with Q_GADGET or Q_OBJECT overrides PublishedMeta.
    virtual const QMetaObject* PublishedMeta() const { return &staticMetaObject; }
    virtual void* PublishedGadget() { return this; }
    virtual QObject* PublishedQObject() { return nullptr; }
    // The class name shown in messages (TQAVVar, TQAVEdit, ...).
    QString ClassName() const;

    // Cheap kind tests for the interpreter's hot paths.
    virtual TQAVVar* AsVar() { return nullptr; }
    virtual TQAVRef* AsRef() { return nullptr; }
    virtual TQAVList* AsList() { return nullptr; }
    // True for component wrappers (assignment makes a reference to them).
    virtual bool IsComponent() const { return false; }
    // True where GetMember of a path without arguments decides by the path alone (TQAVObject's
    // own, or members of its own by name before it, in this class and every class below it):
    // a member site that found a property of this object may then keep it while the object
    // lives. False where an answer can depend on the object's state (fields by name).
    virtual bool MembersByPath() const { return false; }

    // The existence block that handles share; made on the first handle.
    TQAVLife* Life();
    // Whether a handle was ever taken on it (it would see the object freed).
    bool HasLife() const { return FLife != nullptr; }

protected:
    // Handles watching this object see it gone (as if freed): for objects that are reused.
    void DetachLife();
    // Sets the name without virtual dispatch (constructors).
    void InitName(const QString& name) { FName = name.isEmpty() ? QString() : UpperNameShared(name); }
    QString FName;

private:
    TQAVLife* FLife = nullptr;
};

// A named or unnamed script variable. Never holds a Boolean: those become "True"/"False".
class TQAVVar : public TQAVObject {
    Q_GADGET
    Q_PROPERTY(qav::ScriptValue Value READ Value WRITE SetVarValue)
public:
    // Empty and unnamed: what every expression's temporary starts as, made inline.
    TQAVVar() = default;
    explicit TQAVVar(const ScriptValue& value, const QString& name = QString());
    // A name known to be upper case already (declared arguments, RESULT).
    struct UpperName_ {};
    TQAVVar(const ScriptValue& value, const QString& upperName, UpperName_) : TQAVObject()
    {
        FName = upperName;
        TQAVVar::SetVarValue(value);
    }
    ~TQAVVar() override;
    void SetVarValue(const ScriptValue& value) override;
    void GetVarValue(ScriptValue& value) override { value = FValue; }
    int GetKind() override { return kindValue; }
    const ScriptValue& Value() const { return FValue; }
    // Moves a value in without the Boolean rule (the caller knows it holds none).
    void SetRaw(ScriptValue&& v) { FValue = std::move(v); }
    ScriptValue& RawValue() { return FValue; }
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    void* PublishedGadget() override { return this; }
    TQAVVar* AsVar() override { return this; }

    // Variables are made and freed for every expression value: a per-thread free list keeps
    // that off the general allocator.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

private:
    ScriptValue FValue;
};

// A named alias of another script object; does not own it, and reads as Empty once the
// object is freed.
class TQAVRef : public TQAVObject {
    Q_GADGET
public:
    TQAVRef(const QString& name, TQAVObject* target) : TQAVObject(), Target(target) { InitName(name); }
    void SetVarValue(const ScriptValue& value) override;
    void GetVarValue(ScriptValue& value) override;
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    int GetKind() override;
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    void* PublishedGadget() override { return this; }
    TQAVRef* AsRef() override { return this; }
    TQAVWeak Target;
};

// An unnamed temporary bound to one property of one object; reads and writes go to the
// property each time, and to nothing once the object is freed.
class TQAVPropLink : public TQAVObject {
    Q_GADGET
public:
    TQAVPropLink(TQAVObject* obj, const QString& propName) : Obj(obj), PropName(propName) {}
    // A link to a property already found on the class meta: reads and writes go to it without
    // a lookup by name while the object's class is that one.
    TQAVPropLink(TQAVObject* obj, const QString& propName, const QMetaObject* meta, const QMetaProperty& prop)
        : Obj(obj), PropName(propName), FMeta(meta), FProp(prop)
    {
    }
    void SetVarValue(const ScriptValue& value) override;
    void GetVarValue(ScriptValue& value) override;
    int GetKind() override { return kindValue; }
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    void* PublishedGadget() override { return this; }
    TQAVWeak Obj;
    QString PropName;
    // The class meta and property it was made with (nullptr: found by name at each access).
    const QMetaObject* FoundMeta() const { return FMeta; }
    const QMetaProperty& FoundProp() const { return FProp; }

    // A link is made and freed for every member access of a component: kept off the general
    // allocator as variables are.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

private:
    const QMetaObject* FMeta = nullptr;
    QMetaProperty FProp;
};

// The one container of named script objects: scopes, argument lists, structures, GLOBALVARS.
//
// A list is made for every script call, so its names are kept in one compact array searched
// by hash; an index over it is built only once the list outgrows a few names. Structures,
// argument lists and lists with a value of their own keep those parts aside, made on
// first use.
class TQAVList : public TQAVObject {
    Q_GADGET
    Q_PROPERTY(bool OwnObject READ OwnObject WRITE SetOwnObject)
    Q_PROPERTY(qav::ScriptValue Value READ ListValue WRITE SetVarValue)
public:
    TQAVList(bool ownObjects, const QString& name, TQAVList* parent);
    ~TQAVList() override;

    // Binds obj under its name; -1 when the list did not take it (name taken: a held
    // variable takes obj's value; obj stays with the caller).
    int Add(TQAVObject* obj);
    // Add of an object whose name has no "." and hashes (HashCrc32) to hash.
    int AddPlain(TQAVObject* obj, quint32 hash);
    // AddPlain of a name known not to be bound here, and neither GLOBALVARS nor empty.
    int AddFresh(TQAVObject* obj, quint32 hash)
    {
        Append(obj->GetName(), obj, hash);
        return int(FCount - 1);
    }
    // Every name ever bound here, in order of binding (an unbound one keeps its place).
    int Count() const { return int(FCount); }
    int IndexOf(const QString& name) const;
    const QString& NameAt(int index) const { return FEntries[index].key; }
    // The object bound to the name at index (nullptr once unbound).
    TQAVObject* GetItem(int index) const;
    // Binds obj to the name at index in place of what it is bound to (nullptr unbinds).
    void SetItem(int index, TQAVObject* obj);
    // Removes and frees every TQAVRef of this list whose target is obj.
    void RemoveRefsTo(TQAVObject* obj);
    // The object bound to an (upper-case) name in this list only.
    TQAVObject* FindLocal(const QString& upperName) const;
    TQAVObject* FindLocal(const QString& upperName, quint32 hash) const
    {
        const int i = Find(upperName, hash);
        return i < 0 ? nullptr : FEntries[i].obj;
    }
    // The object bound at index, known to be bound there since the list last dropped a
    // name (DropVersion): the binding of a call's argument, read without a lookup.
    TQAVObject* BoundAt(int index) const { return FEntries[index].obj; }
    QString GetAsString();
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    // GetMember of an upper-case path whose first part (length firstLen, -1 for the whole
    // path) hashes to firstHash and whose part behind the first "." is rest.
    // *stable: the answer is the object bound to the name itself, or a structure's item one
    // name below it (no other member, no temporary), so it stays the answer while BindEpoch
    // does not change.
    // *foundIn: the list of the chain the first part was found in.
    TQAVObject* GetMemberHashed(const QString& path, qint32 firstLen, quint32 firstHash, const QString& rest,
                                TObjectList* args, bool* stable = nullptr, TQAVList** foundIn = nullptr);
    // Empties the list as its destructor would and makes it a new list of these arguments
    // (name upper case);
    // handles that watched it see it freed. For scopes kept for reuse.
    void Recycle(bool ownObjects, const QString& name, TQAVList* parent);
    // Recycle of a list that is empty already (no objects, no handles); upperName is upper case.
    void Reuse(bool ownObjects, const QString& upperName, TQAVList* parent);
    // A call's scope kept with its variables for the next call of the same function: when
    // it dropped no name since DropVersion was drop and its first count names are each still
    // a variable or reference of its own name that no handle watches, the names bound after
    // them are freed, those variables' values emptied and references let go (last first, as
    // freeing them would), handles on the list see it freed and the list reads as new.
    // False, with nothing done, for any other state.
    // refs: some of them may be references.
    bool EmptyForReuse(quint32 count, quint64 drop, bool refs);
    // EmptyForReuse, quicker for a list whose Version is still version: nothing was bound,
    // rebound or unbound since its first count names were bound, and those are each a
    // variable (refs false).
    bool EmptyKept(quint32 count, quint64 drop, quint64 version, bool refs);
    int GetKind() override { return kindStructure; }
    void SetVarValue(const ScriptValue& value) override;
    void GetVarValue(ScriptValue& value) override { value = ListValue(); }
    const ScriptValue& ListValue() const;
    bool OwnObject() const { return FOwnObject; }
    void SetOwnObject(bool v) { FOwnObject = v; }
    TQAVList* Parent() const { return FParent; }
    void SetParent(TQAVList* p)
    {
        FParent = p;
        Touched();
    }
    // Changes with every change of what a name of this list is bound to, its parent, its
    // reuse: a stamp of the BindEpoch count, so no two states of any lists share one.
    quint64 Version() const { return FVersion; }
    // The same for the changes that can take a bound name away (unbinding, reuse, parent):
    // a name bound here stays bound to its object while this stays.
    quint64 DropVersion() const { return FDropVersion; }
    // Counts every change of what a name of any list is bound to (binding, unbinding, a
    // list's parent, reuse or end): a name resolved at one count resolves alike while the
    // count stays. Atomic: runtimes of other threads count on it too.
    static quint64 BindEpoch() { return FBindEpoch.load(std::memory_order_relaxed); }
    static void Rebound() { FBindEpoch.fetch_add(1, std::memory_order_relaxed); }
    void Touched() { FVersion = FDropVersion = FBindEpoch.fetch_add(1, std::memory_order_relaxed) + 1; }
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    void* PublishedGadget() override { return this; }
    TQAVList* AsList() override { return this; }

    static QString NewUnknownVarName();
    // A new session starts the generated names at UNKNOWNVAR1 again.
    static void ResetUnknownVarCounter();

    // Argument lists of script calls hold their objects by position (unnamed temporaries,
    // references, live objects), without binding names. A list without positional items
    // answers its named items in order.
    void AddPositional(TQAVObject* obj) { Extra().positional.push_back(obj); }
    int PositionalCount() const
    {
        return !FExtra || FExtra->positional.empty() ? Count() : int(FExtra->positional.size());
    }
    TQAVObject* Positional(int i) const
    {
        return !FExtra || FExtra->positional.empty() ? GetItem(i) : FExtra->positional[std::size_t(i)];
    }

    // The bytes this list holds beside the objects bound in it: itself, its name array
    // (allocated, not only used) and what it keeps aside.
    std::size_t FootprintBytes() const;

    // The program's GLOBALVARS list, reached by the "GLOBALVARS." prefix. Set by its owner
    // (the data module); nullptr when there is none, then the prefix finds nothing.
    static TQAVList* GlobalVars();
    static void SetGlobalVars(TQAVList* list);

    // Expands <%name%> macros. nodeLookup stands for the navigation tree's node parameter
    // lookup: it answers whether a node is given and fills the parameter's text.
    using NodeParamLookup = bool (*)(void* node, const QString& name, QString& value);
    static void ExpandNodeMacros(TQAVList* scope, const QString& text, QString& result,
                                 void* node = nullptr, NodeParamLookup lookup = nullptr);

private:
    // A name as bound: it keeps the name it was bound under (an object may be renamed
    // since), and keeps its place once unbound (obj nullptr), as Count and NameAt show.
    struct Entry {
        QString key;
        TQAVObject* obj = nullptr;
        quint32 hash = 0;
    };
    // What scopes of calls do without.
    struct Aside {
        std::vector<quint32> index; // entry + 1 by hash (open addressing), 0 free; empty: none
        std::vector<TQAVObject*> positional; // not owned
        ScriptValue value;
    };
    Aside& Extra()
    {
        if (!FExtra)
            FExtra = std::make_unique<Aside>();
        return *FExtra;
    }
    // The entry a live binding of key has, -1 when none.
    int Find(QStringView key, quint32 hash) const;
    int FindUnhashed(QStringView key) const;
    // The object the name at index stands for: its own binding, or the live binding of
    // the same name when this one was unbound.
    TQAVObject* LiveAt(int index) const;
    void Unbind(int index);
    void Append(const QString& key, TQAVObject* obj, quint32 hash);
    void Reserve(quint32 n);
    void Reindex();
    void ClearEntries();
    // Frees the names bound after the first count ones (EmptyForReuse).
    void FreeAfter(quint32 count);
    void FreeOwned();
    static void ExpandMacrosDepth(TQAVList* scope, const QString& text, QString& result,
                                  void* node, NodeParamLookup lookup, int depth);
    inline static std::atomic<quint64> FBindEpoch{1};
    quint64 FVersion = 0;
    quint64 FDropVersion = 0;
    Entry* FEntries = nullptr; // FCapacity made, FCount of them used
    quint32 FCount = 0;
    quint32 FCapacity = 0;
    std::unique_ptr<Aside> FExtra;
    TQAVList* FParent;
    bool FOwnObject;
};

// Frees obj when it is an unnamed temporary (what every consumer of an expression does).
inline void FreeTemporary(TQAVObject* obj)
{
    if (obj && obj->GetName().isEmpty())
        delete obj;
}

} // namespace qav
