/*
 * Gives the tests QObjects whose properties Qt's meta-object system can list, read and write by
 * name. The plain holder covers one property of each value type, and the component classes add the
 * script object interface on top. They hand out their meta-object and themselves through
 * PublishedMeta and PublishedQObject, so a caller can get from a script object to its properties.
 * Method words are handled in GetMember before the base class sees the path.
 */
#pragma once
// Small QObjects that stand in for wrappers in the tests of the property bridge and the
// object model.
#include "script/components.h"
#include <QObject>

namespace qav::test {

class TFontLike : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Size READ Size WRITE SetSize)
public:
    int Size() const { return FSize; }
    void SetSize(int v) { FSize = v; }
private:
    int FSize = 8;
};

// The starting values below differ from one property to the next, so a read that lands on the
// wrong one shows up.
class TPropHolder : public QObject {
    Q_OBJECT
public:
    enum TAlign { alNone, alTop, alBottom, alClient };
    Q_ENUM(TAlign)
    enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
    // The anchors are single bits and combine: akLeft with akRight is 1 + 4 = 5. TAlign is a plain
    // enumeration that takes one value at a time.
    Q_DECLARE_FLAGS(TAnchors, TAnchor)
    Q_FLAG(TAnchors)
private:
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(TAlign Align READ Align WRITE SetAlign)
    Q_PROPERTY(TAnchors Anchors READ Anchors WRITE SetAnchors)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
    Q_PROPERTY(QChar Accel READ Accel WRITE SetAccel)
    Q_PROPERTY(int ReadOnly READ ReadOnly)
    Q_PROPERTY(qav::test::TFontLike* Font READ Font)
public:
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v) { FVisible = v; }
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign v) { FAlign = v; }
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors v) { FAnchors = v; }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& v) { FCaption = v; }
    double Ratio() const { return FRatio; }
    void SetRatio(double v) { FRatio = v; }
    QChar Accel() const { return FAccel; }
    void SetAccel(QChar v) { FAccel = v; }
    // There is no setter, so a write to this property through the meta-object has to fail.
    int ReadOnly() const { return 7; }
    // Gives the address of a member. The holder owns the font, which must not be deleted or used
    // after the holder is gone.
    TFontLike* Font() { return &FFont; }
private:
    int FWidth = 10;
    bool FVisible = true;
    TAlign FAlign = alNone;
    TAnchors FAnchors = akLeft;
    QString FCaption;
    double FRatio = 0.5;
    QChar FAccel = QLatin1Char('A');
    TFontLike FFont;
};

// A component wrapper as the script sees one: a QObject with published properties, a Value,
// an object-typed property holding another script object, and two method words (APPEND gives
// a temporary, SELF the wrapper itself).
class TQAVTestEdit : public QObject, public TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(QString Value READ Text WRITE SetText)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(qav::TQAVObject* Partner READ Partner)
public:
    // QObject has to stay the first base class, as Qt's meta-object compiler requires. The script
    // name is kept by the other base.
    explicit TQAVTestEdit(const QString& name) : TQAVObject(name) {}
    // Serves both the Text and the Value property, so a write to one is seen in the other.
    QString Text() const { return FText; }
    void SetText(const QString& t) { FText = t; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    TQAVObject* Partner() const { return FPartner; }
    // Not owned, and null until a test sets it. The object put here must outlive its use through
    // the property.
    TQAVObject* FPartner = nullptr;
    int Calls = 0;

    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    int GetKind() override { return kindComponent; }
    bool IsComponent() const override { return true; }
    TQAVObject* GetMember(const QString& path, TObjectList* args) override
    {
        // Only the word before the first dot selects a method, and whatever follows it is ignored.
        // "APPEND.X" with arguments acts like "APPEND".
        const qsizetype dot = path.indexOf(QLatin1Char('.'));
        const QString first = dot < 0 ? path : path.left(dot);
        // Without an argument list the word is not a call and goes on to the base class as an
        // ordinary member. An empty list is a call: it appends nothing but still counts.
        if (first == QLatin1String("APPEND") && args) {
            ++Calls;
            ScriptValue v;
            if (!args->empty() && args->front())
                args->front()->GetVarValue(v);
            FText += v.toString();
            // A new object holding a copy of the text, which the caller has to free, unlike the
            // answer of SELF.
            return new TQAVVar(ScriptValue(FText));
        }
        if (first == QLatin1String("SELF") && args) {
            ++Calls;
            return this; // a live object, as a member handing back a component does
        }
        return TQAVObject::GetMember(path, args);
    }
private:
    QString FText;
    bool FEnabled = true;
};

// A component whose members are its published properties alone, as a control's are.
class TQAVTestComponent : public QObject, public TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
public:
    // Width has accessors here but is no property yet. Each subclass declares it for itself, which
    // is what gives it a different place in each.
    explicit TQAVTestComponent(const QString& name, int width) : TQAVObject(name), FWidth(width) {}
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; }
    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    int GetKind() override { return kindComponent; }
    bool IsComponent() const override { return true; }
    bool MembersByPath() const override { return true; }
private:
    int FWidth;
};

// Two classes of them, each with an int Width at its own place among its properties.
class TQAVTestBox : public TQAVTestComponent {
    Q_OBJECT
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Fixed READ Fixed)
public:
    explicit TQAVTestBox(const QString& name, int width = 10) : TQAVTestComponent(name, width) {}
    int Fixed() const { return 7; }
};

// Counting objectName and Name first, Width has property index 2 in TQAVTestBox but 4 here, after
// Caption and Ratio. A property index remembered for one class is therefore wrong for the other.
class TQAVTestPanel : public TQAVTestComponent {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
public:
    explicit TQAVTestPanel(const QString& name, int width = 100) : TQAVTestComponent(name, width) {}
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& v) { FCaption = v; }
    double Ratio() const { return FRatio; }
    void SetRatio(double v) { FRatio = v; }
private:
    QString FCaption;
    double FRatio = 0.5;
};

} // namespace qav::test
