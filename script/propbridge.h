#pragma once
// Published properties by name over Qt's meta-object system: the one bridge through which
// scripts and module headers read and write the properties of script objects and wrappers.
// Lookup ignores case through a per-class upper-cased index; enumerations go by name or
// ordinal, sets as "[a,b]", Booleans as "True"/"False"; unknown names are refused (never
// dynamic properties).
#include "script/scriptvalue.h"
#include <QMetaProperty>
#include <QVariant>

namespace qav {

class TQAVObject;

// One target of the bridge: a QObject, or a gadget instance with its meta-object.
struct PropTarget {
    const QMetaObject* meta = nullptr;
    void* gadget = nullptr;
    QObject* object = nullptr;
    const TQAVObject* owner = nullptr; // whose script name the unknown-property message shows
    static PropTarget Of(QObject* o) { return {o->metaObject(), nullptr, o, nullptr}; }
    static PropTarget Of(TQAVObject* o);
    bool valid() const { return meta && (gadget || object); }
};

class PropertyBridge {
public:
    enum class ReadMode { Names, Ordinals };

    // The property of that (any-case) name; an invalid QMetaProperty when there is none.
    // mayHoldObject: whether its type is one ReadScriptObject follows (a TQAVObject* or a
    // QObject pointer); false for none.
    static QMetaProperty Find(const QMetaObject* meta, const QString& name, bool* mayHoldObject = nullptr);
    static bool Has(const QMetaObject* meta, const QString& name) { return Find(meta, name).isValid(); }

    // Reads a property as a script value. Raises EPropertyError for an unknown name.
    static ScriptValue Read(const PropTarget& t, const QString& name, ReadMode mode = ReadMode::Names);
    // Writes a property from a script value. Raises EPropertyError (unknown name, invalid
    // enumeration name, range, read-only) or EVariantError (no conversion); the property
    // keeps its old value then.
    static void Write(const PropTarget& t, const QString& name, const ScriptValue& value);
    // Read and Write of a property already found (valid) on t.meta.
    static ScriptValue ReadFound(const PropTarget& t, const QMetaProperty& p, ReadMode mode = ReadMode::Names);
    static void WriteFound(const PropTarget& t, const QMetaProperty& p, const ScriptValue& value);
    // Whether p is an int property without an enumeration; ReadFound then answers what ReadInt
    // sets, and WriteFound of a writable one does what WriteInt does, without their type tests.
    static bool PlainInt(const QMetaProperty& p);
    static void ReadInt(const PropTarget& t, const QMetaProperty& p, ScriptValue& out);
    static void WriteInt(const PropTarget& t, const QMetaProperty& p, const ScriptValue& value);

    // The object held by an object-typed property (a QObject* or a TQAVObject* property);
    // nullptr when the property is not object-typed or holds nothing. isObjectTyped tells
    // which of the two it was.
    static TQAVObject* ReadScriptObject(const PropTarget& t, const QMetaProperty& p, bool& isObjectTyped);
    static QObject* ReadQObject(const PropTarget& t, const QMetaProperty& p, bool& isObjectTyped);

    // Follows a dotted path through object-typed properties and reads or writes the last
    // segment ("Font.Size"). Unknown segments raise EPropertyError.
    static ScriptValue ReadPath(QObject* root, const QString& path, ReadMode mode = ReadMode::Names);
    static void WritePath(QObject* root, const QString& path, const ScriptValue& value);

    // Conversions at the QVariant boundary.
    static ScriptValue FromVariant(const QVariant& v);
    static QVariant ToVariant(const ScriptValue& v);
};

// Lets Q_PROPERTYs hold script objects: wrappers declare object-typed properties as
// TQAVObject* (registered here) or as QObject* subclasses.
} // namespace qav

Q_DECLARE_METATYPE(qav::TQAVObject*)
