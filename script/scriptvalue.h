#pragma once
// The script value: what a script variable holds. A compact tagged value of our own
// (not QVariant) with the language's conversion and operator rules.
#include <QMetaType>
#include <QString>
#include <atomic>
#include <cstdint>

namespace qav {

class TQAVObject;

// Whether one script object still exists, shared by the object and the handles that watch
// it: an operand, an argument, a reference or a value may outlive its object when a script
// DESTROYs it in the middle of a statement.
struct TQAVLife {
    TQAVObject* Obj;        // nullptr once the object is freed
    std::atomic<int> Refs;  // the object's own hold and one per handle
};

// A handle that answers nullptr once its object is freed; stands in for a raw pointer.
class TQAVWeak {
public:
    TQAVWeak() = default;
    TQAVWeak(TQAVObject* obj);
    TQAVWeak(const TQAVWeak& o) : FLife(o.FLife) { Hold(); }
    TQAVWeak(TQAVWeak&& o) noexcept : FLife(o.FLife) { o.FLife = nullptr; }
    TQAVWeak& operator=(const TQAVWeak& o)
    {
        if (FLife != o.FLife) {
            TQAVLife* old = FLife;
            FLife = o.FLife;
            Hold();
            Drop(old);
        }
        return *this;
    }
    TQAVWeak& operator=(TQAVWeak&& o) noexcept
    {
        if (this != &o) {
            Drop(FLife);
            FLife = o.FLife;
            o.FLife = nullptr;
        }
        return *this;
    }
    TQAVWeak& operator=(TQAVObject* obj) { return *this = TQAVWeak(obj); }
    ~TQAVWeak() { Drop(FLife); }

    TQAVObject* get() const { return FLife ? FLife->Obj : nullptr; }
    operator TQAVObject*() const { return get(); }
    TQAVObject* operator->() const { return get(); }
    // It watched an object, and that object is gone.
    bool dead() const { return FLife && !FLife->Obj; }
    // Both watch the one object (alive or not): an object made later at the same address
    // has another existence block.
    bool SameAs(const TQAVWeak& o) const { return FLife == o.FLife; }
    static void Drop(TQAVLife* life)
    {
        if (life && life->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete life;
    }

private:
    void Hold() { if (FLife) FLife->Refs.fetch_add(1, std::memory_order_relaxed); }
    TQAVLife* FLife = nullptr;
};

// Days from 1899-12-30, the fraction being the time of day.
using TDateTime = double;

class ScriptValue {
public:
    enum class Type : std::uint8_t { Empty, Null, Integer, Float, String, Date, Boolean, Object };
    static constexpr bool HoldsMember(Type t) { return t == Type::String || t == Type::Object; }

    ScriptValue() = default;
    // Numbers, dates and Booleans are copied without touching the text and object members,
    // which only a String or an Object uses.
    ScriptValue(const ScriptValue& o) : FType(o.FType), FInt(o.FInt)
    {
        if (o.FType == Type::String)
            FStr = o.FStr;
        else if (o.FType == Type::Object)
            FObj = o.FObj;
    }
    ScriptValue(ScriptValue&& o) noexcept : FType(o.FType), FInt(o.FInt)
    {
        if (o.FType == Type::String)
            FStr = std::move(o.FStr);
        else if (o.FType == Type::Object)
            FObj = std::move(o.FObj);
    }
    ScriptValue& operator=(const ScriptValue& o)
    {
        if (this == &o)
            return *this;
        if (o.FType == Type::String)
            FStr = o.FStr;
        else if (FType == Type::String)
            FStr = QString();
        if (o.FType == Type::Object)
            FObj = o.FObj;
        else if (FType == Type::Object)
            FObj = TQAVWeak();
        FType = o.FType;
        FInt = o.FInt;
        return *this;
    }
    ScriptValue& operator=(ScriptValue&& o) noexcept
    {
        // Neither side holds a text or an object (the common case): no member but these two.
        if (!HoldsMember(FType) && !HoldsMember(o.FType)) {
            FType = o.FType;
            FInt = o.FInt;
            return *this;
        }
        return MoveMembers(std::move(o));
    }
    // The move assignment where a text or an object is on either side.
    ScriptValue& MoveMembers(ScriptValue&& o) noexcept
    {
        if (this == &o)
            return *this;
        if (o.FType == Type::String)
            FStr = std::move(o.FStr);
        else if (FType == Type::String)
            FStr = QString();
        if (o.FType == Type::Object)
            FObj = std::move(o.FObj);
        else if (FType == Type::Object)
            FObj = TQAVWeak();
        FType = o.FType;
        FInt = o.FInt;
        return *this;
    }
    ~ScriptValue() = default;
    ScriptValue(int v) : FType(Type::Integer), FInt(v) {}
    ScriptValue(qint64 v) : FType(Type::Integer), FInt(v) {}
    ScriptValue(double v) : FType(Type::Float), FFloat(v) {}
    ScriptValue(const QString& v) : FType(Type::String), FStr(v) {}
    ScriptValue(const char* v) : FType(Type::String), FStr(QString::fromUtf8(v)) {}
    ScriptValue(bool) = delete; // use Boolean(): keeps accidental pointer/bool conversions out

    static ScriptValue Null() { ScriptValue v; v.FType = Type::Null; return v; }
    static ScriptValue Boolean(bool b) { ScriptValue v; v.FType = Type::Boolean; v.FBool = b; return v; }
    static ScriptValue Date(TDateTime d) { ScriptValue v; v.FType = Type::Date; v.FFloat = d; return v; }
    static ScriptValue Object(TQAVObject* o) { ScriptValue v; v.FType = Type::Object; v.FObj = o; return v; }

    Type type() const { return FType; }
    // Makes it Empty, releasing a text or object it held (inline: scopes kept for reuse
    // empty their variables on every call).
    void Clear()
    {
        if (FType == Type::String)
            FStr = QString();
        else if (FType == Type::Object)
            FObj = TQAVWeak();
        FType = Type::Empty;
        FInt = 0;
    }
    bool isEmpty() const { return FType == Type::Empty; }
    bool isNull() const { return FType == Type::Null; }
    bool isEmptyOrNull() const { return FType == Type::Empty || FType == Type::Null; }
    bool isString() const { return FType == Type::String; }
    bool isNumeric() const { return FType == Type::Integer || FType == Type::Float; }
    // Integer, Float, Date or Boolean: what a comparison treats as a number.
    bool isNumberLike() const { return FType == Type::Integer || FType == Type::Float || FType == Type::Date || FType == Type::Boolean; }

    // Raw access, valid only for the matching type.
    qint64 rawInt() const { return FInt; }
    double rawFloat() const { return FFloat; }
    bool rawBool() const { return FBool; }
    const QString& rawString() const { return FStr; }
    TQAVObject* rawObject() const { return FObj.get(); } // nullptr once the object is freed

    // Makes this an Integer or a Float in place: what assigning ScriptValue(v) gives,
    // without building and moving a whole value.
    void setInt(qint64 v)
    {
        DropShared();
        FType = Type::Integer;
        FInt = v;
    }
    void setFloat(double v)
    {
        DropShared();
        FType = Type::Float;
        FFloat = v;
    }

    // For a String: appends text in place (what S + X gives when S is a string, without
    // copying S).
    void AppendToString(const QString& text) { FStr += text; }

    // Conversions; each raises EVariantError when the value does not convert.
    QString toString() const;      // Empty and Null give ""
    qint64 toInt() const;          // floats round half to even, as the original's Variant did
    double toFloat() const;
    TDateTime toDate() const;
    bool toBool() const;           // "True"/"False" (any case) and number texts; numbers: non-zero

    // The type name the conversion error texts use ("String", "Integer", ...).
    static QString typeName(Type t);

    bool operator==(const ScriptValue& o) const; // identity of type and content (tests, not scripts)

    // Language operators (Variant rules of the script language).
    static ScriptValue Add(const ScriptValue& a, const ScriptValue& b);  // "A"+1 = "A1"
    static ScriptValue Sub(const ScriptValue& a, const ScriptValue& b);
    static ScriptValue Mul(const ScriptValue& a, const ScriptValue& b);
    static ScriptValue Div(const ScriptValue& a, const ScriptValue& b);  // always float
    static ScriptValue Mod(const ScriptValue& a, const ScriptValue& b);  // integer remainder
    static ScriptValue Pow(const ScriptValue& a, const ScriptValue& b);  // float
    static ScriptValue Neg(const ScriptValue& a);
    // Comparison after the Empty/Null adjustment of the language: <0, 0, >0.
    static int Compare(const ScriptValue& a, const ScriptValue& b);

    // Parses a number text: decimal or "$hex" 32-bit integer first, else a float with the
    // given decimal separator. Returns false when it is neither.
    static bool ParseNumber(const QString& text, ScriptValue& out, QChar decimalSeparator);

private:
    void DropShared()
    {
        if (FType == Type::String || FType == Type::Object)
            DropSharedParts();
    }
    void DropSharedParts(); // the text and object members emptied
    Type FType = Type::Empty;
    union {
        qint64 FInt = 0;
        double FFloat;
        bool FBool;
    };
    QString FStr;
    TQAVWeak FObj;
};

// Number and date formatting of script values (the locale's short formats on the original).
struct ScriptFormat {
    static QChar DecimalSeparator();
    static void SetDecimalSeparator(QChar c);
    static QString FloatToStr(double v);             // 15 significant digits, general form
    static QString DateTimeToStr(TDateTime d);       // date, time, or both
    static TDateTime FromQDateTime(const class QDateTime& dt);
    static class QDateTime ToQDateTime(TDateTime d);
};

} // namespace qav

Q_DECLARE_METATYPE(qav::ScriptValue)
