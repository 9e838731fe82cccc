/*
 * Lets scripts read and write Qt properties by name, on QObjects and on gadgets alike, converting
 * between QVariant and ScriptValue. A PropTarget carries the meta-object and the instance; Find
 * turns a name into a QMetaProperty, which ReadFound and WriteFound then use, so a caller may look
 * up once and access many times. Dotted paths are walked object by object first and end in the
 * same Read and Write. Lookups share a per-class name index and a small per-thread table of recent
 * answers, both filled on demand. Failures are raised as exceptions, not returned.
 */
#include "script/propbridge.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include <QDateTime>
#include <QHash>
#include <QMetaEnum>

namespace qav {

namespace {

// Per class: upper-cased property name -> property index (the most derived declaration wins).
const QHash<QString, int>& IndexOf(const QMetaObject* meta)
{
    // Entries are kept for good and keyed by the meta-object's address, so a class's property list
    // must not change after its first lookup.
    static QHash<const QMetaObject*, QHash<QString, int>> cache;
    auto it = cache.find(meta);
    if (it != cache.end())
        return *it;
    // Qt numbers inherited properties first, and insert replaces an equal key, so a redeclared
    // property ends up with the derived class's index. Names that differ just in case also
    // collapse to the later one.
    QHash<QString, int> idx;
    for (int i = 0; i < meta->propertyCount(); ++i)
        idx.insert(UpperName(QString::fromLatin1(meta->property(i).name())), i);
    // The reference points into the cache, and a later insert may rehash and move the entry, so a
    // caller has to finish with it before asking for another class.
    return *cache.insert(meta, idx);
}

// Drops the namespace for messages: "qav::TForm" gives "TForm", and a name without "::" is
// returned whole.
QString ClassNameOf(const QMetaObject* meta)
{
    QString n = QString::fromLatin1(meta->className());
    const qsizetype c = n.lastIndexOf(QLatin1String("::"));
    return c >= 0 ? n.mid(c + 2) : n;
}

// The name shown in error messages: the script owner's name first, then the QObject's objectName
// in upper case, then an empty string when neither source applies.
QString OwnerName(const PropTarget& t)
{
    if (t.owner && !t.owner->GetName().isEmpty())
        return t.owner->GetName();
    if (t.object)
        return UpperName(t.object->objectName());
    return QString();
}

// Marked noreturn because callers go on to use the property or the next object as valid right
// after the check that leads here.
[[noreturn]] void Unknown(const PropTarget& t, const QString& path, const QString& ownerName)
{
    RaiseInterpretError(QStringLiteral("Попытка доступа к несуществующему свойству ") + path +
                        QStringLiteral(" объекта ") + ownerName + QStringLiteral(" класса ") + ClassNameOf(t.meta));
}

// The instance decides the access: a set object pointer means a QObject read, otherwise the gadget
// pointer is used, so one of the two has to fit t.meta.
QVariant ReadRaw(const PropTarget& t, const QMetaProperty& p)
{
    return t.object ? p.read(t.object) : p.readOnGadget(t.gadget);
}

// Properties of these types reach scripts as character codes, not as one-letter strings.
bool IsCharType(int id) { return id == QMetaType::QChar || id == QMetaType::Char || id == QMetaType::SChar || id == QMetaType::UChar; }

// An enumeration value by name (any case); -1 when unknown.
bool EnumKey(const QMetaEnum& e, const QString& name, int& value)
{
    // On failure value is left untouched, so the result has to be tested before value is used.
    // When two keys share a value, either name is accepted.
    for (int i = 0; i < e.keyCount(); ++i) {
        if (name.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
            value = e.value(i);
            return true;
        }
    }
    return false;
}

// Raised for text that names no allowed value and for a write that Qt itself refuses; numbers
// outside the permitted set get the range error instead.
[[noreturn]] void InvalidValue() { throw EPropertyError(QStringLiteral("Invalid property value")); }
[[noreturn]] void RangeError() { throw EPropertyError(QStringLiteral("Range check error")); }

} // namespace

// A published QObject takes precedence; otherwise the object's gadget and its meta-object are
// used. The owner is kept in both cases so that messages can name the script object.
PropTarget PropTarget::Of(TQAVObject* o)
{
    if (QObject* q = o->PublishedQObject())
        return {q->metaObject(), nullptr, q, o};
    return {o->PublishedMeta(), o->PublishedGadget(), nullptr, o};
}

namespace {
// Scripts reach the same few properties again and again: the last answers per class and name
// as written are kept, so a repeated access neither upper-cases nor hashes.
struct RecentProperty {
    const QMetaObject* meta = nullptr;
    QString name;
    QMetaProperty prop;
    bool holdsObject = false;
};

// Fills a recent entry from the class's index (apart, so that the common path stays small).
Q_NEVER_INLINE void FillRecent(RecentProperty& r, const QMetaObject* meta, const QString& name)
{
    const auto& idx = IndexOf(meta);
    auto it = idx.find(UpperNameShared(name));
    // A missing name is stored too, as an invalid property, so repeated failed lookups are
    // answered from the table as well.
    const QMetaProperty p = it == idx.end() ? QMetaProperty() : meta->property(*it);
    r.meta = meta;
    // Holding the QString shares its text data, which keeps that address from being freed and
    // reused for another name. The pointer comparison in Find relies on this.
    r.name = name;
    r.prop = p;
    const QMetaType type = p.isValid() ? p.metaType() : QMetaType();
    // Judged from the declared type, not the current value: a property that is null now still
    // counts as one that may hold an object. An invalid property gives false.
    r.holdsObject = type == QMetaType::fromType<TQAVObject*>() || (type.flags() & QMetaType::PointerToQObject);
}
} // namespace

QMetaProperty PropertyBridge::Find(const QMetaObject* meta, const QString& name, bool* mayHoldObject)
{
    // Without a meta-object there is nothing to index, and going on would dereference null in
    // IndexOf. The caller sees the same invalid property as for an unknown name.
    if (!meta) {
        if (mayHoldObject)
            *mayHoldObject = false;
        return QMetaProperty();
    }
    // Sixteen slots without chaining: a clash overwrites the older entry and costs another index
    // lookup, never a wrong answer, because class and name are compared in full. "Left" and "LEFT"
    // both add 4 * 7 + 76 = 104 and so share a slot for one class, replacing each other while
    // resolving to the same property.
    thread_local RecentProperty recent[16];
    // The slot depends on the name as written, as the comparison does.
    RecentProperty& r = recent[(quintptr(meta) / 16 + quintptr(name.size()) * 7 +
                                (name.isEmpty() ? 0u : quintptr(name.at(0).unicode()))) % 16];
    // A name lexem hands the same text each time: equal where it is the same data.
    if (!(r.meta == meta && r.name.size() == name.size() && (r.name.constData() == name.constData() || r.name == name)))
        FillRecent(r, meta, name);
    if (mayHoldObject)
        *mayHoldObject = r.holdsObject;
    return r.prop;
}

ScriptValue PropertyBridge::FromVariant(const QVariant& v)
{
    if (!v.isValid())
        return ScriptValue();
    const int id = v.metaType().id();
    // The commonest property type, read without a conversion call.
    if (id == QMetaType::Int)
        return ScriptValue(qint64(*static_cast<const int*>(v.constData())));
    // These two types are registered at run time and have no constant for the switch below, so
    // they are compared by type. A ScriptValue passes through unchanged.
    if (v.metaType() == QMetaType::fromType<ScriptValue>())
        return v.value<ScriptValue>();
    if (v.metaType() == QMetaType::fromType<TQAVObject*>())
        return ScriptValue::Object(v.value<TQAVObject*>());
    switch (id) {
    case QMetaType::Bool: return ScriptValue::Boolean(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong: return ScriptValue(v.toLongLong());
    case QMetaType::ULongLong: return ScriptValue(qint64(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return ScriptValue(v.toDouble());
    case QMetaType::QString: return ScriptValue(v.toString());
    case QMetaType::QDateTime: return ScriptValue::Date(ScriptFormat::FromQDateTime(v.toDateTime()));
    // A date without a time becomes midnight of that day.
    case QMetaType::QDate: return ScriptValue::Date(ScriptFormat::FromQDateTime(QDateTime(v.toDate(), QTime(0, 0))));
    case QMetaType::QChar: return ScriptValue(qint64(v.toChar().unicode()));
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return ScriptValue(qint64(v.toInt()));
    default: break;
    }
    // Types not listed still reach the script as text if Qt can convert them; the rest become a
    // default ScriptValue without an error.
    if (v.canConvert<QString>())
        return ScriptValue(v.toString());
    return ScriptValue();
}

// Chooses by the script type alone, without regard to the target property; WriteFound converts the
// result to the property's type afterwards. Empty and Null both become an invalid QVariant, so the
// difference between them is lost.
QVariant PropertyBridge::ToVariant(const ScriptValue& v)
{
    switch (v.type()) {
    case ScriptValue::Type::Empty:
    case ScriptValue::Type::Null: return QVariant();
    case ScriptValue::Type::Integer: return QVariant(v.rawInt());
    case ScriptValue::Type::Float: return QVariant(v.rawFloat());
    case ScriptValue::Type::String: return QVariant(v.rawString());
    case ScriptValue::Type::Date: return QVariant(ScriptFormat::ToQDateTime(v.rawFloat()));
    case ScriptValue::Type::Boolean: return QVariant(v.rawBool());
    case ScriptValue::Type::Object: return QVariant::fromValue(v.rawObject());
    }
    return QVariant();
}

ScriptValue PropertyBridge::Read(const PropTarget& t, const QString& name, ReadMode mode)
{
    const QMetaProperty p = Find(t.meta, name);
    if (!p.isValid())
        Unknown(t, name, OwnerName(t));
    return ReadFound(t, p, mode);
}

// Expects a valid property, as Read ensures. Enumerations, booleans and characters are handled
// before FromVariant because their script form depends on the mode or the declared type.
ScriptValue PropertyBridge::ReadFound(const PropTarget& t, const QMetaProperty& p, ReadMode mode)
{
    const QVariant raw = ReadRaw(t, p);
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        const int v = raw.toInt();
        if (mode == ReadMode::Ordinals)
            return ScriptValue(qint64(v));
        if (e.isFlag()) {
            QStringList names;
            for (int i = 0; i < e.keyCount(); ++i) {
                const int k = e.value(i);
                // Lists single-bit keys that are set, leaving out zero and combined masks. With
                // A=1, B=2 and AB=3, the value 3 reads as "[A,B]", which WriteFound turns back
                // into 3; a value of 0 reads as "[]".
                if (k != 0 && (v & k) == k && qPopulationCount(uint(k)) == 1)
                    names << QString::fromLatin1(e.key(i));
            }
            return ScriptValue(QLatin1Char('[') + names.join(QLatin1Char(',')) + QLatin1Char(']'));
        }
        // A value that no key declares has no name to show, so the number itself is returned.
        const char* key = e.valueToKey(v);
        return key ? ScriptValue(QString::fromLatin1(key)) : ScriptValue(qint64(v));
    }
    const int id = p.metaType().id();
    if (id == QMetaType::Bool) {
        if (mode == ReadMode::Ordinals)
            return ScriptValue::Boolean(raw.toBool());
        return ScriptValue(raw.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
    }
    // Going through uchar keeps codes of signed characters non-negative: a stored -28 reads as
    // 228.
    if (IsCharType(id))
        return ScriptValue(qint64(raw.metaType().id() == QMetaType::QChar ? raw.toChar().unicode() : uchar(raw.toInt())));
    return FromVariant(raw);
}

void PropertyBridge::Write(const PropTarget& t, const QString& name, const ScriptValue& value)
{
    const QMetaProperty p = Find(t.meta, name);
    if (!p.isValid())
        Unknown(t, name, OwnerName(t));
    WriteFound(t, p, value);
}

void PropertyBridge::WriteFound(const PropTarget& t, const QMetaProperty& p, const ScriptValue& value)
{
    if (!p.isWritable())
        throw EPropertyError(QStringLiteral("Property %1 is read-only").arg(QString::fromLatin1(p.name())));
    QVariant out;
    const QMetaType type = p.metaType();
    const int id = type.id();
    if (p.isEnumType()) {
        const QMetaEnum e = p.enumerator();
        int v = 0;
        if (value.isString()) {
            QString s = value.rawString().trimmed();
            if (e.isFlag()) {
                // The brackets are optional and empty parts are skipped, so "[A,B]", "A, B" and
                // "[]" are all accepted, the last giving 0. One unknown name rejects the whole set
                // before anything is written.
                if (s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']')))
                    s = s.mid(1, s.size() - 2);
                for (const QString& part : s.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    int k = 0;
                    if (!EnumKey(e, part.trimmed(), k))
                        InvalidValue();
                    v |= k;
                }
            } else if (!EnumKey(e, s, v)) {
                InvalidValue();
            }
        } else if (value.type() == ScriptValue::Type::Boolean) {
            v = value.rawBool() ? 1 : 0;
        } else {
            const qint64 n = value.toInt();
            // A plain enumeration takes just numbers that one of its keys declares, while a flag
            // type takes any int, since combinations need not have a key.
            if (!e.isFlag() && !e.valueToKey(int(n)))
                RangeError();
            // Still needed after the key check, which sees the narrowed number: 4294967297 narrows
            // to 1 and could match a key, but is refused here.
            if (n < INT_MIN || n > INT_MAX)
                RangeError();
            v = int(n);
        }
        out = QVariant(v);
        // Enumerations declared with Q_ENUM take their own type.
        QVariant typed(p.metaType());
        if (typed.isValid() && QMetaType::canConvert(QMetaType::fromType<int>(), p.metaType()))
            out.convert(p.metaType());
    } else if (id == QMetaType::Bool) {
        // Accepts the "True" and "False" texts that ReadFound produces, in any case, so a value
        // read as text can be written back. Numbers other than 0 and 1 raise the range error.
        if (value.isString()) {
            const QString s = value.rawString().trimmed();
            if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
                out = true;
            else if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
                out = false;
            else
                InvalidValue();
        } else if (value.type() == ScriptValue::Type::Boolean) {
            out = value.rawBool();
        } else {
            const qint64 n = value.toInt();
            if (n != 0 && n != 1)
                RangeError();
            out = n == 1;
        }
    } else if (type == QMetaType::fromType<ScriptValue>()) {
        out = QVariant::fromValue(value);
    } else if (type == QMetaType::fromType<TQAVObject*>()) {
        // Empty and Null clear the reference by writing a null pointer; other non-object values
        // are refused.
        if (value.type() != ScriptValue::Type::Object && !value.isEmptyOrNull())
            throw EVariantError(QStringLiteral("Invalid typecast"));
        out = QVariant::fromValue(value.type() == ScriptValue::Type::Object ? value.rawObject() : nullptr);
    } else {
        switch (id) {
        case QMetaType::Int: {
            // Checked in 64 bits before narrowing, so 3000000000 raises an error instead of
            // wrapping to a negative number.
            const qint64 n = value.toInt();
            if (n < INT_MIN || n > INT_MAX)
                RangeError();
            out = int(n);
            break;
        }
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            out = QVariant(value.toInt());
            out.convert(p.metaType());
            break;
        case QMetaType::Double:
        case QMetaType::Float: out = value.toFloat(); out.convert(p.metaType()); break;
        case QMetaType::QString: out = value.toString(); break;
        case QMetaType::QDateTime: out = ScriptFormat::ToQDateTime(value.toDate()); break;
        case QMetaType::QDate: out = ScriptFormat::ToQDateTime(value.toDate()).date(); break;
        case QMetaType::QChar: out = QChar(char16_t(value.toInt())); break;
        default:
            out = ToVariant(value);
            if (!out.convert(p.metaType()))
                throw EVariantError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                        .arg(ScriptValue::typeName(value.type()), QString::fromLatin1(p.metaType().name())));
        }
    }
    // Qt reports a refused write through the return value alone; it is turned into an exception so
    // the script does not carry on as if the value were set.
    const bool ok = t.object ? p.write(t.object, std::move(out)) : p.writeOnGadget(t.gadget, std::move(out));
    if (!ok)
        InvalidValue();
}

// Tells whether ReadInt and WriteInt suit a property. Enumerations are excluded because those two
// skip the handling of key names.
bool PropertyBridge::PlainInt(const QMetaProperty& p)
{
    return p.isValid() && !p.isEnumType() && p.metaType().id() == QMetaType::Int;
}

void PropertyBridge::ReadInt(const PropTarget& t, const QMetaProperty& p, ScriptValue& out)
{
    const QVariant raw = ReadRaw(t, p);
    // Reads the int straight from the variant's storage, which is valid just for this exact type;
    // anything else takes the general conversion.
    if (raw.metaType().id() == QMetaType::Int)
        out.setInt(*static_cast<const int*>(raw.constData()));
    else
        out = FromVariant(raw);
}

// Does not test for writability first, so a read-only property raises "Invalid property value"
// here and not the read-only message of WriteFound.
void PropertyBridge::WriteInt(const PropTarget& t, const QMetaProperty& p, const ScriptValue& value)
{
    const qint64 n = value.toInt();
    if (n < INT_MIN || n > INT_MAX)
        RangeError();
    const bool ok = t.object ? p.write(t.object, QVariant(int(n))) : p.writeOnGadget(t.gadget, QVariant(int(n)));
    if (!ok)
        InvalidValue();
}

// For a TQAVObject* property isObjectTyped is true even when the pointer is null. For a QObject
// pointer it turns true just when the current object is also a script object, so null or a foreign
// QObject gives false and nullptr.
TQAVObject* PropertyBridge::ReadScriptObject(const PropTarget& t, const QMetaProperty& p, bool& isObjectTyped)
{
    isObjectTyped = false;
    const QMetaType type = p.metaType();
    if (type == QMetaType::fromType<TQAVObject*>()) {
        isObjectTyped = true;
        return ReadRaw(t, p).value<TQAVObject*>();
    }
    if (type.flags() & QMetaType::PointerToQObject) {
        QObject* q = ReadRaw(t, p).value<QObject*>();
        // The cast is made at run time because the declared QObject class need not say whether the
        // actual object is a TQAVObject too.
        if (TQAVObject* so = dynamic_cast<TQAVObject*>(q)) {
            isObjectTyped = true;
            return so;
        }
        // A QObject property whose class is no script class: script objects only are followed.
        if (!q) {
            const QMetaObject* m = p.metaType().metaObject();
            (void)m;
        }
    }
    return nullptr;
}

// Here isObjectTyped follows the declared type, so true with a null result means an object
// property that is currently unset.
QObject* PropertyBridge::ReadQObject(const PropTarget& t, const QMetaProperty& p, bool& isObjectTyped)
{
    isObjectTyped = (p.metaType().flags() & QMetaType::PointerToQObject) != 0;
    return isObjectTyped ? ReadRaw(t, p).value<QObject*>() : nullptr;
}

namespace {
// Walks all but the last segment of a dotted path through object-typed properties.
QObject* WalkPath(QObject* root, const QString& path, QString& last)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    QObject* cur = root;
    // For "Font.Size" the loop reads Font and leaves "Size" in last. A path without dots skips the
    // loop and returns root itself.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const PropTarget t = PropTarget::Of(cur);
        const QMetaProperty p = PropertyBridge::Find(t.meta, parts.at(i));
        bool isObj = false;
        QObject* next = p.isValid() ? PropertyBridge::ReadQObject(t, p, isObj) : nullptr;
        // An unknown name, a non-object property and a null object all end the walk with the same
        // error. It reports the rest of the path from the failing segment: if B fails in "A.B.C",
        // the message names "B.C" on the object reached through A.
        if (!p.isValid() || !isObj || !next)
            Unknown(t, parts.mid(i).join(QLatin1Char('.')), OwnerName(t));
        cur = next;
    }
    last = parts.last();
    return cur;
}
} // namespace

ScriptValue PropertyBridge::ReadPath(QObject* root, const QString& path, ReadMode mode)
{
    QString last;
    QObject* o = WalkPath(root, path, last);
    return Read(PropTarget::Of(o), last, mode);
}

void PropertyBridge::WritePath(QObject* root, const QString& path, const ScriptValue& value)
{
    QString last;
    QObject* o = WalkPath(root, path, last);
    Write(PropTarget::Of(o), last, value);
}

} // namespace qav
