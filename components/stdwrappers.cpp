/*
 * Connects script-level components to the Qt widgets behind them. A script property read or write
 * lands in an accessor that fetches the live widget with a checked cast, then converts, clamps or
 * passes on the value. In the other direction, constructors hook the widgets' change signals to
 * DoChange. Properties that name other objects, such as datasets, parents and pages, are resolved
 * through the OnFindObject callback, and several of them are held back until Loaded, when the
 * named objects can be found. The registration function at the end ties type numbers to factories
 * that create a widget, give it a default size and wrap it.
 */
#include "components/stdwrappers.h"

#include "components/bmplist.h"
#include "components/iconcombo.h"
#include "components/stdcontrols.h"
#include "core/db/dataset.h"
#include "core/db/directdb.h"
#include "core/formatsettings.h"
#include "script/alignlayout.h"
#include "script/componentfactory.h"
#include "script/interpreterr.h"
#include "script/mainwindow.h"
#include "script/templateform.h"

#include <QBitmap>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QShortcut>

#include <cmath>
#include <memory>

namespace qav {

namespace {

// The noreturn mark lets callers use a pointer right after their null check, so this relies on
// RaiseInterpretError throwing.
[[noreturn]] void castError()
{
    RaiseInterpretError(QStringLiteral("Invalid class typecast"));
}

// The wrapped control as the class the accessor expects; the cast error otherwise.
template <class T>
T* As(const TQAVComponent* w)
{
    // The widget is asked for at each access, not cached. qobject_cast gives nullptr for a null
    // object as well as for a wrong class, so both cases end in the same cast error.
    auto* c = qobject_cast<T*>(w->LiveComponent());
    if (!c)
        castError();
    return c;
}

// The object a script name resolves to, through references; nullptr when it resolves to
// nothing. The temporary the lookup made is freed by the guard.
struct Resolved {
    // found is what the lookup returned and what the destructor frees; target is the object behind
    // it. They are the same unless found is a reference, and a reference without a target leaves
    // target null while found is set.
    TQAVObject* found = nullptr;
    TQAVObject* target = nullptr;
    Resolved(TQAVComponent& w, const QString& name)
    {
        if (name.isEmpty() || !w.OnFindObject)
            return;
        found = w.OnFindObject(UpperName(name));
        target = found;
        if (found)
            if (TQAVRef* r = found->AsRef())
                target = r->Target.get();
    }
    // Runs on exceptions too, so a cast error raised after the lookup does not leak the temporary.
    // When found is not a reference, target is the same object, so neither pointer may be kept
    // beyond the guard's scope.
    ~Resolved() { FreeTemporary(found); }
    // A copy would hand the same found to FreeTemporary twice.
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
};

// "rs_<name>_<prop>" when it holds a value: the text a localized property takes at Loaded.
bool LocalizedText(TQAVComponent& w, const QString& prop, QString& text)
{
    // For a component Edit1 and the property Text the name looked up is rs_Edit1_Text. The value
    // is read from found, not from target.
    Resolved r(w, QStringLiteral("rs_") + w.GetName() + QLatin1Char('_') + prop);
    if (!r.found)
        return false;
    // A missing object or an empty value leaves the property as it was, but an object of that name
    // which is not a variable is an error.
    TQAVVar* v = r.found->AsVar();
    if (!v)
        castError();
    if (v->Value().isEmptyOrNull())
        return false;
    text = v->Value().toString();
    return true;
}

// Loaded of the edits: their Text is localized too.
void ApplyLocalizedText(TQAVComponent& w, const std::function<void(const QString&)>& set)
{
    // The setter comes in as a callback so that each edit class can use its own SetText. It is not
    // called when there is no localized value, and the text already in the control then stays.
    QString t;
    if (LocalizedText(w, QStringLiteral("Text"), t))
        set(t);
}

// type is the number the factories are registered under. The rows below are filled by position, so
// the order of the fields matters.
struct SizeRow {
    int type, width, height;
};
// The class library's sizes of new controls.
const SizeRow kDefaultSizes[] = {
    {1, 121, 21}, {2, 185, 89}, {3, 65, 17}, {5, 75, 25}, {6, 145, 21}, {7, 97, 17}, {8, 121, 97},
    {10, 186, 21}, {12, 50, 50}, {15, 105, 105}, {17, 289, 193}, {18, 281, 165}, {19, 121, 21},
    {20, 185, 105}, {22, 23, 22}, {25, 113, 17}, {36, 240, 25}, {37, 150, 16}, {40, 145, 21},
};

// Returns its argument so that it can wrap a new expression inside a factory. The control starts
// at 0,0 with the size of its type.
template <class W>
W* Sized(W* w, int type)
{
    const QSize s = DefaultControlSize(type);
    AlignLayout::SetBounds(w, QRect(QPoint(0, 0), s));
    return w;
}

// The class library's date format letters as Qt's (m month, n minute, quotes).
QString QtDateFormat(const QString& fmt)
{
    // Works letter by letter, so the length of a run is kept: with the separators "." and ":",
    // "dd/mm/yyyy hh:nn" becomes "dd.MM.yyyy HH:mm".
    const FormatSettings& fs = formatSettings();
    QString out;
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A quoted literal is copied in single quotes with inner single quotes doubled, since
            // Qt knows no other quote: "o'clock" in double quotes becomes 'o''clock'. Without a
            // closing quote, the rest of the format is the literal and the loop ends.
            const qsizetype end = fmt.indexOf(c, i + 1);
            const QString lit = fmt.mid(i + 1, end < 0 ? -1 : end - i - 1);
            out += QLatin1Char('\'') + QString(lit).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
            if (end < 0)
                break;
            // The loop's increment then steps past the closing quote.
            i = end;
            continue;
        }
        // Case is ignored here. Qt tells M (month) from m (minute) by case, so month and minute
        // letters must come out in exactly the right one; H selects the 24-hour clock.
        switch (c.toLower().unicode()) {
        case 'm': out += QLatin1Char('M'); break;
        case 'd': out += QLatin1Char('d'); break;
        case 'y': out += QLatin1Char('y'); break;
        case 'h': out += QLatin1Char('H'); break;
        case 'n': out += QLatin1Char('m'); break;
        case 's': out += QLatin1Char('s'); break;
        case '/': out += fs.DateSeparator; break;
        case ':': out += fs.TimeSeparator; break;
        default:
            // Other letters are quoted so that Qt shows them instead of reading them as its own
            // field codes: T becomes 'T'.
            if (c.isLetter())
                out += QLatin1Char('\'') + c + QLatin1Char('\'');
            else
                out += c;
        }
    }
    return out;
}

} // namespace

// Type 5 gives 75 by 25. A type without a row in the table gets 100 by 25 rather than an error.
QSize DefaultControlSize(int type)
{
    for (const SizeRow& r : kDefaultSizes)
        if (r.type == type)
            return QSize(r.width, r.height);
    return QSize(100, 25);
}

// An empty or unresolved name gives nullptr, while a name that resolves to something other than a
// dataset raises the cast error. Callers must test the result for nullptr before attaching it.
TDataSource* ResolveDataSource(TQAVComponent& w, const QString& name)
{
    Resolved r(w, name);
    if (!r.target)
        return nullptr;
    auto* ds = dynamic_cast<IScriptDataset*>(r.target);
    if (!ds)
        castError();
    TDataSource* src = ds->GetDataSource();
    if (!src) {
        // The source exists while the dataset keeps a cursor for controls.
        ds->SetNeedCursor(true);
        // Asked a second time because the first answer was taken before the cursor was requested.
        // The result is returned as it is, even if it is still null.
        src = ds->GetDataSource();
    }
    return src;
}

// ---- edit ----

TQAVEdit::TQAVEdit(QWidget* edit, const TDefaultValues* defaults) : TQAVControl(edit, defaults)
{
    // textChanged is emitted for text set by code as well as for typing, so script assignments
    // reach DoChange too. With this as the context object, the connection ends when the wrapper is
    // destroyed.
    if (auto* e = qobject_cast<QLineEdit*>(edit))
        connect(e, &QLineEdit::textChanged, this, [this] { DoChange(); });
}

void TQAVEdit::Loaded()
{
    // The inherited step runs first, so a localized text replaces whatever the component
    // description had set.
    TQAVControl::Loaded();
    ApplyLocalizedText(*this, [this](const QString& t) { SetText(t); });
}

QString TQAVEdit::GetText() const { return As<TMaskEdit>(this)->Text(); }
void TQAVEdit::SetText(const QString& v) { As<TMaskEdit>(this)->SetText(v); }
QString TQAVEdit::GetMask() const { return As<TMaskEdit>(this)->EditMask(); }
void TQAVEdit::SetMask(const QString& v) { As<TMaskEdit>(this)->SetEditMask(v); }
int TQAVEdit::GetMaxLength() const { return As<TMaskEdit>(this)->maxLength(); }
// Zero or a negative value means no limit of its own; 32767 is the line edit's default length.
void TQAVEdit::SetMaxLength(int v) { As<TMaskEdit>(this)->setMaxLength(v > 0 ? v : 32767); }
// Gives the character's code as decimal text, not the character itself.
QString TQAVEdit::GetPasswordChar() const { return QString::number(As<TMaskEdit>(this)->PasswordChar()); }
// Only the first character counts: "*" passes the code 42, and an empty string passes 0.
void TQAVEdit::SetPasswordChar(const QString& v) { As<TMaskEdit>(this)->SetPasswordChar(v.isEmpty() ? 0 : v.at(0).unicode()); }
bool TQAVEdit::GetReadOnly() const { return As<TMaskEdit>(this)->isReadOnly(); }
void TQAVEdit::SetReadOnly(bool v) { As<TMaskEdit>(this)->setReadOnly(v); }
bool TQAVEdit::GetBorder() const { return As<TMaskEdit>(this)->hasFrame(); }
void TQAVEdit::SetBorder(bool v) { As<TMaskEdit>(this)->setFrame(v); }

// ---- memo ----

TQAVMemo::TQAVMemo(QWidget* memo, const TDefaultValues* defaults) : TQAVAlignmentControl(memo, defaults)
{
    if (auto* m = qobject_cast<TMemo*>(memo))
        connect(m, &QPlainTextEdit::textChanged, this, [this] { DoChange(); });
}

void TQAVMemo::Loaded()
{
    TQAVAlignmentControl::Loaded();
    ApplyLocalizedText(*this, [this](const QString& t) { SetText(t); });
}

int TQAVMemo::GetAlignment() const { return FAlignment; }
void TQAVMemo::SetAlignment(int v)
{
    // The numbers are 0 left, 1 right and 2 centre, so 2 is not the right edge. Other values are
    // clamped: 5 is stored as 2 and -1 as 0. The getter reads this field, not the document.
    FAlignment = std::clamp(v, 0, 2);
    TMemo* m = As<TMemo>(this);
    // The current option is read, changed and written back, so its other settings, such as the
    // wrap mode, survive.
    QTextOption o = m->document()->defaultTextOption();
    o.setAlignment(FAlignment == 1 ? Qt::AlignRight : FAlignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft);
    m->document()->setDefaultTextOption(o);
}
QString TQAVMemo::GetText() const { return As<TMemo>(this)->toPlainText(); }
void TQAVMemo::SetText(const QString& v)
{
    QString t = v;
    // Windows line ends become single line feeds, which is also the form toPlainText returns. A
    // script that sets CR LF text therefore reads it back with LF.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    As<TMemo>(this)->setPlainText(t);
}
int TQAVMemo::GetScrollBars() const { return As<TMemo>(this)->ScrollBars(); }
void TQAVMemo::SetScrollBars(int v) { As<TMemo>(this)->SetScrollBars(v); }
bool TQAVMemo::GetWantReturns() const { return As<TMemo>(this)->WantReturns; }
void TQAVMemo::SetWantReturns(bool v) { As<TMemo>(this)->WantReturns = v; }
bool TQAVMemo::GetWantTabs() const { return As<TMemo>(this)->WantTabs(); }
void TQAVMemo::SetWantTabs(bool v) { As<TMemo>(this)->SetWantTabs(v); }
bool TQAVMemo::GetWordWrap() const { return As<TMemo>(this)->WordWrap(); }
void TQAVMemo::SetWordWrap(bool v) { As<TMemo>(this)->SetWordWrap(v); }
int TQAVMemo::GetMaxLength() const { return As<TMemo>(this)->MaxLength(); }
void TQAVMemo::SetMaxLength(int v) { As<TMemo>(this)->SetMaxLength(v); }
bool TQAVMemo::GetReadOnly() const { return As<TMemo>(this)->isReadOnly(); }
void TQAVMemo::SetReadOnly(bool v) { As<TMemo>(this)->setReadOnly(v); }

// ---- label ----

TQAVLabel::TQAVLabel(QWidget* label, const TDefaultValues* defaults) : TQAVAlignmentControl(label, defaults)
{
    if (auto* l = qobject_cast<QLabel*>(label)) {
        // Qt would centre the text vertically. Starting at the top makes GetLayout report 0 for a
        // new label.
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The class library's labels are opaque unless Transparent.
        l->setAutoFillBackground(true);
    }
}

void TQAVLabel::SetCaptionText(const QString& text)
{
    As<QLabel>(this)->setText(text);
    // The new text can need another size, so an auto-sized label is measured again.
    Fit();
}

void TQAVLabel::Fit()
{
    // The cast comes before the FAutoSize test, so a wrong widget raises the error even with
    // auto-sizing off.
    QLabel* l = As<QLabel>(this);
    if (!FAutoSize)
        return;
    // With word wrap the width is kept and only the height follows the text; a label 65 wide stays
    // 65 wide and grows downwards. Without wrap both sides come from the size hint.
    const QSize s = l->wordWrap() ? QSize(l->width(), l->heightForWidth(l->width())) : l->sizeHint();
    AlignLayout::SetBounds(l, QRect(l->pos(), s));
}

void TQAVLabel::SetAutoSize(bool v)
{
    // Switching it off leaves the label at its last size, because Fit then returns early.
    FAutoSize = v;
    Fit();
}

int TQAVLabel::GetLayout() const
{
    const Qt::Alignment a = As<QLabel>(this)->alignment();
    // 0 is top, 1 is centre and 2 is bottom; an alignment with neither of the two flags tested
    // reads as 0.
    return (a & Qt::AlignVCenter) ? 1 : (a & Qt::AlignBottom) ? 2 : 0;
}
void TQAVLabel::SetLayout(int v)
{
    QLabel* l = As<QLabel>(this);
    const Qt::Alignment vert = v == 1 ? Qt::AlignVCenter : v == 2 ? Qt::AlignBottom : Qt::AlignTop;
    // Only the vertical part is replaced. The horizontal bits are carried over, otherwise a change
    // of layout would reset the label's alignment.
    l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | vert);
}
// No field is kept for this: transparent is the opposite of the widget filling its background, so
// getter and setter both negate.
bool TQAVLabel::GetTransparent() const { return !As<QLabel>(this)->autoFillBackground(); }
void TQAVLabel::SetTransparent(bool v) { As<QLabel>(this)->setAutoFillBackground(!v); }
bool TQAVLabel::GetWordWrap() const { return As<QLabel>(this)->wordWrap(); }
void TQAVLabel::SetWordWrap(bool v)
{
    As<QLabel>(this)->setWordWrap(v);
    // Wrapping decides which measurement Fit uses, so the label must be measured again after the
    // switch.
    Fit();
}

// ---- buttons ----

bool TQAVGlyphHolder::StoreGlyph(QAbstractButton* button, const QString& name)
{
    // Returns true when the name changed and false when there was nothing to do. The name is
    // stored even if no picture can be found for it.
    if (name == FGlyph)
        return false;
    FGlyph = name;
    // Cleared first, so that an empty name, an absent icon library or a null bitmap leaves the
    // button without an icon instead of with the previous one.
    button->setIcon(QIcon());
    if (!name.isEmpty())
        if (IIconLibrary* lib = CurrentIconLibrary()) {
            const QPixmap pm = TransparentGlyph(lib->IconBitmap(name));
            if (!pm.isNull())
                button->setIcon(QIcon(pm));
        }
    return true;
}

// The form is kept as the parent for the key shortcuts; without it KeyFor creates none.
TQAVButton::TQAVButton(QWidget* button, const TDefaultValues* defaults, QWidget* form)
    : TQAVControl(button, defaults), FForm(form)
{
}

QShortcut* TQAVButton::KeyFor(bool enter, bool on)
{
    // Creates or removes the shortcut for one key role and returns the main one, or nullptr when
    // it is off or there is no form. Both members are QPointers, so they become null if the form
    // deletes the shortcuts first.
    QPointer<QShortcut>& s = enter ? FEnter : FEscape;
    if (!on) {
        // Deleting clears the QPointer, so a later switch to on builds a new shortcut. Deleting a
        // null pointer does nothing, which makes repeated off calls harmless.
        delete s.data();
        if (enter)
            delete FEnter2.data();
        return nullptr;
    }
    // An existing shortcut is reused. A second one for the same key and context would make the key
    // ambiguous, and Qt does not emit activated for an ambiguous key.
    if (s || !FForm)
        return s;
    // The button is looked up when the key is pressed, not now. Hidden and disabled buttons ignore
    // the key, including a button on a tab page that is not showing.
    auto press = [this] {
        auto* b = qobject_cast<QAbstractButton*>(Control());
        if (b && b->isVisible() && b->isEnabled())
            b->click();
    };
    s = new QShortcut(QKeySequence(enter ? Qt::Key_Return : Qt::Key_Escape), FForm);
    // The shortcut hangs on the form, not on the button, so the key works while the focus is in
    // any child of the form.
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, press);
    if (enter) {
        // Qt reports the keypad's Enter as a key of its own, so the default button needs a second
        // shortcut with the same action.
        FEnter2 = new QShortcut(QKeySequence(Qt::Key_Enter), FForm);
        FEnter2->setContext(Qt::WidgetWithChildrenShortcut);
        connect(FEnter2, &QShortcut::activated, this, press);
    }
    return s;
}

void TQAVButton::SetDefault(bool v)
{
    FDefault = v;
    if (auto* b = As<QPushButton>(this))
        b->setDefault(v);
    KeyFor(true, v);
}

void TQAVButton::SetCancel(bool v)
{
    FCancel = v;
    // Called for its check alone: a widget that is not a push button raises the cast error before
    // any shortcut is made.
    As<QPushButton>(this);
    KeyFor(false, v);
}

void TQAVButton::SetGlyph(const QString& v)
{
    TBitBtn* b = As<TBitBtn>(this);
    // Setting the same name again must not reset Kind, so the test comes before any change.
    if (v == FGlyph)
        return;
    // The caption is saved and written back around the reset of Kind, so a new glyph does not
    // alter the button's text. Kind is assigned directly here, without going through SetKind.
    const QString caption = b->text();
    b->Kind = 0;
    b->setText(caption);
    StoreGlyph(b, v);
}

int TQAVButton::GetKind_() const { return As<TBitBtn>(this)->Kind; }
void TQAVButton::SetKind(int v)
{
    TBitBtn* b = As<TBitBtn>(this);
    // The caption is restored afterwards, so it stays the same whatever SetKind does to the text.
    const QString caption = b->text();
    b->SetKind(v);
    b->setText(caption);
}
int TQAVButton::GetLayout() const { return As<TBitBtn>(this)->Layout; }
void TQAVButton::SetLayout(int v)
{
    TBitBtn* b = As<TBitBtn>(this);
    // Layout is a plain field on the widget, so it has to be followed by an explicit repaint.
    b->Layout = std::clamp(v, 0, 3);
    b->update();
}

TQAVSpeedButton::TQAVSpeedButton(QWidget* button, const TDefaultValues* defaults) : TQAVControl(button, defaults) {}

// Whether the glyph changed does not matter here, since there is no Kind to reset as there is on
// TQAVButton.
void TQAVSpeedButton::SetGlyph(const QString& v) { StoreGlyph(As<TSpeedButton>(this), v); }
bool TQAVSpeedButton::GetAllowAllUp() const { return As<TSpeedButton>(this)->AllowAllUp; }
void TQAVSpeedButton::SetAllowAllUp(bool v) { As<TSpeedButton>(this)->AllowAllUp = v; }
bool TQAVSpeedButton::GetDown() const { return As<TSpeedButton>(this)->Down(); }
void TQAVSpeedButton::SetDown(bool v) { As<TSpeedButton>(this)->SetDown(v); }
bool TQAVSpeedButton::GetFlat() const { return As<TSpeedButton>(this)->autoRaise(); }
void TQAVSpeedButton::SetFlat(bool v) { As<TSpeedButton>(this)->setAutoRaise(v); }
int TQAVSpeedButton::GetGroupIndex() const { return As<TSpeedButton>(this)->GroupIndex(); }
void TQAVSpeedButton::SetGroupIndex(int v) { As<TSpeedButton>(this)->SetGroupIndex(v); }
int TQAVSpeedButton::GetMargin() const { return As<TSpeedButton>(this)->Margin; }
void TQAVSpeedButton::SetMargin(int v) { As<TSpeedButton>(this)->Margin = v; }
int TQAVSpeedButton::GetSpacing() const { return As<TSpeedButton>(this)->Spacing; }
void TQAVSpeedButton::SetSpacing(int v) { As<TSpeedButton>(this)->Spacing = v; }
bool TQAVSpeedButton::GetTransparent() const { return As<TSpeedButton>(this)->Transparent; }
void TQAVSpeedButton::SetTransparent(bool v) { As<TSpeedButton>(this)->Transparent = v; }
int TQAVSpeedButton::GetLayout() const { return As<TSpeedButton>(this)->Layout; }
void TQAVSpeedButton::SetLayout(int v)
{
    // Indexed by Layout. Qt has no style that puts the text before or above the icon, so 0 and 1
    // share one style and 2 and 3 the other.
    static const Qt::ToolButtonStyle styles[] = {Qt::ToolButtonTextBesideIcon, Qt::ToolButtonTextBesideIcon,
                                                 Qt::ToolButtonTextUnderIcon, Qt::ToolButtonTextUnderIcon};
    TSpeedButton* b = As<TSpeedButton>(this);
    // The clamp also keeps the table index in range: 7 becomes 3 and -1 becomes 0.
    b->Layout = std::clamp(v, 0, 3);
    b->setToolButtonStyle(styles[b->Layout]);
}

// ---- combo and list boxes ----

TQAVComboBox::TQAVComboBox(QWidget* combo, const TDefaultValues* defaults) : TQAVAlignmentControl(combo, defaults)
{
    // One wrapper serves several widget classes, each with its own Changed signal, so the actual
    // class decides which one is connected. A further widget class needs its own branch here to
    // report changes.
    if (auto* c = dynamic_cast<TIconComboBox*>(combo))
        connect(c, &TIconComboBox::Changed, this, [this] { DoChange(); });
    else if (auto* l = dynamic_cast<TIconListBox*>(combo))
        connect(l, &TIconListBox::Changed, this, [this] { DoChange(); });
    else if (auto* s = dynamic_cast<TSimpleComboBox*>(combo))
        connect(s, &TSimpleComboBox::Changed, this, [this] { DoChange(); });
}

namespace {
// Reaches the item handling of the widget through a dynamic_cast, and raises the cast error for a
// widget that does not derive from TIconItems.
TIconItems* itemsOf(const TQAVComponent* w)
{
    auto* items = dynamic_cast<TIconItems*>(w->LiveComponent());
    if (!items)
        castError();
    return items;
}
} // namespace

QString TQAVComboBox::Text(const char* prop) const
{
    // Goes through Qt's property system by name, so the same accessor works for different widget
    // classes. A property the widget lacks reads as an empty string, without a cast error.
    return LiveComponent()->property(prop).toString();
}

void TQAVComboBox::SetText(const char* prop, const QString& v)
{
    LiveComponent()->setProperty(prop, v);
}

bool TQAVComboBox::GetNoEmptyValue() const { return itemsOf(this)->NoEmptyValue(); }
void TQAVComboBox::SetNoEmptyValue(bool v) { itemsOf(this)->SetNoEmptyValue(v); }
int TQAVComboBox::GetItemHeight() const { return LiveComponent()->property("ItemHeight").toInt(); }
void TQAVComboBox::SetItemHeight(int v) { LiveComponent()->setProperty("ItemHeight", v); }
int TQAVComboBox::GetStyle() const { return LiveComponent()->property("Style").toInt(); }
void TQAVComboBox::SetStyle(int v) { LiveComponent()->setProperty("Style", v); }

void TQAVComboBox::SetLookupDataset(const QString& v)
{
    FLookupDataset = v;
    // During loading the name is only remembered and Loaded applies it; afterwards a change takes
    // effect at once.
    if (!Loading)
        ApplyLookupDataset();
}

void TQAVComboBox::ApplyLookupDataset()
{
    // With an empty name nothing is looked up, and the source already attached stays.
    if (FLookupDataset.isEmpty() || !OnFindObject)
        return;
    QObject* c = LiveComponent();
    // indexOfProperty sees declared properties and not ones added at run time, so this tells
    // whether the widget class supports a lookup at all. It is tested before the dataset is
    // touched.
    if (c->metaObject()->indexOfProperty("LookupSource") < 0)
        throw EPropertyError(QStringLiteral("Property LookupSource does not exist"));
    TDataSource* src = ResolveDataSource(*this, FLookupDataset);
    if (src)
        itemsOf(this)->SetLookupSource(src);
}

void TQAVComboBox::Loaded()
{
    // The inherited step comes first, then the dataset name stored during loading is resolved.
    TQAVAlignmentControl::Loaded();
    ApplyLookupDataset();
}

// ---- check and radio boxes ----

TQAVCheckBox::TQAVCheckBox(QWidget* box, const TDefaultValues* defaults) : TQAVAlignmentControl(box, defaults)
{
    // The common button base lets this work for check boxes and radio buttons alike. toggled is
    // also emitted when a script changes the state.
    if (auto* b = qobject_cast<QAbstractButton*>(box))
        connect(b, &QAbstractButton::toggled, this, [this] { DoChange(); });
}
bool TQAVCheckBox::GetChecked() const { return As<QAbstractButton>(this)->isChecked(); }
void TQAVCheckBox::SetChecked(bool v) { As<QAbstractButton>(this)->setChecked(v); }

// ---- date-time edit ----

TQAVDateTimeEdit::TQAVDateTimeEdit(QWidget* edit, const TDefaultValues* defaults) : TQAVControl(edit, defaults)
{
    if (auto* e = qobject_cast<TDateTimeEdit*>(edit)) {
        // Both a new date and a click on the built-in check box count as a change to the script.
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] { DoChange(); });
        connect(e->CheckBox(), &QCheckBox::toggled, this, [this] { DoChange(); });
        ApplyFormat();
    }
}

namespace {
double currentValue(const TDateTimeEdit* e)
{
    // Scripts hold a moment as a double: the whole part is the day and the fraction is the time of
    // day.
    return ScriptFormat::FromQDateTime(e->dateTime());
}
// The sign is dropped, so -3.25 gives 0.25. Callers that join a day and a time must put the sign
// back.
double fracOf(double d) { return std::fabs(d - std::trunc(d)); }
} // namespace

// The common end of the three value setters: it rejects values that cannot be converted, then
// checks the limits, then sets the widget.
void TQAVDateTimeEdit::Put(double value)
{
    TDateTimeEdit* e = As<TDateTimeEdit>(this);
    const QDateTime dt = ScriptFormat::ToQDateTime(value);
    if (!std::isfinite(value) || !dt.isValid())
        throw EVariantError(QStringLiteral("Could not convert variant of type (Double) into type (Date)"));
    const QString f = formatSettings().ShortDateFormat;
    // The limits are checked here so that the script gets an error naming the limit. Left to
    // itself, Qt would move the value into the range silently.
    if (dt < e->minimumDateTime())
        RaiseInterpretError(QStringLiteral("Date is less than minimum of ") +
                            FormatDateTime(f, ScriptFormat::FromQDateTime(e->minimumDateTime())));
    if (dt > e->maximumDateTime())
        RaiseInterpretError(QStringLiteral("Date exceeds maximum of ") +
                            FormatDateTime(f, ScriptFormat::FromQDateTime(e->maximumDateTime())));
    e->setDateTime(dt);
}

ScriptValue TQAVDateTimeEdit::GetDateTime() const { return ScriptValue::Date(currentValue(As<TDateTimeEdit>(this))); }
void TQAVDateTimeEdit::SetDateTime(const ScriptValue& v) { Put(v.toDate()); }
// The day comes back as a plain number, whereas GetDateTime and GetTime return date values.
ScriptValue TQAVDateTimeEdit::GetDate() const { return ScriptValue(std::trunc(currentValue(As<TDateTimeEdit>(this)))); }
void TQAVDateTimeEdit::SetDate(const ScriptValue& v)
{
    // Replaces the day and keeps the time: with 45000.25 showing, setting 45010.75 gives 45010 +
    // 0.25 = 45010.25.
    const double d = std::trunc(v.toDate());
    const double t = fracOf(currentValue(As<TDateTimeEdit>(this)));
    // For negative days the time is subtracted, because the fraction carries the sign of the
    // whole: day -3 with 0.25 is -3.25, while adding would give -2.75 and so another day.
    Put(d < 0 ? d - t : d + t);
}
ScriptValue TQAVDateTimeEdit::GetTime() const { return ScriptValue::Date(fracOf(currentValue(As<TDateTimeEdit>(this)))); }
void TQAVDateTimeEdit::SetTime(const ScriptValue& v)
{
    // The reverse of SetDate: with 45000.25 showing, setting 0.5 gives 45000.5. A day part in the
    // given value is dropped.
    const double t = fracOf(v.toDate());
    const double d = std::trunc(currentValue(As<TDateTimeEdit>(this)));
    Put(d < 0 ? d - t : d + t);
}
ScriptValue TQAVDateTimeEdit::GetMaxDate() const
{
    // The limit is returned as text in the short date format, although the setter takes a date.
    return ScriptValue(FormatDateTime(formatSettings().ShortDateFormat, ScriptFormat::FromQDateTime(As<TDateTimeEdit>(this)->maximumDateTime())));
}
ScriptValue TQAVDateTimeEdit::GetMinDate() const
{
    return ScriptValue(FormatDateTime(formatSettings().ShortDateFormat, ScriptFormat::FromQDateTime(As<TDateTimeEdit>(this)->minimumDateTime())));
}
void TQAVDateTimeEdit::SetMaxDate(const ScriptValue& v)
{
    const QDateTime dt = ScriptFormat::ToQDateTime(v.toDate());
    if (!dt.isValid())
        throw EVariantError(QStringLiteral("Could not convert variant of type (Double) into type (Date)"));
    // Qt keeps the range valid by itself: it lowers the minimum if needed and brings the current
    // value under the new maximum.
    As<TDateTimeEdit>(this)->setMaximumDateTime(dt);
}
void TQAVDateTimeEdit::SetMinDate(const ScriptValue& v)
{
    const QDateTime dt = ScriptFormat::ToQDateTime(v.toDate());
    if (!dt.isValid())
        throw EVariantError(QStringLiteral("Could not convert variant of type (Double) into type (Date)"));
    // Here Qt raises the maximum if it would fall below the new minimum.
    As<TDateTimeEdit>(this)->setMinimumDateTime(dt);
}
int TQAVDateTimeEdit::GetAlignment() const { return As<TDateTimeEdit>(this)->Alignment; }
// Two states are kept: 1 stays 1 and any other number becomes 0.
void TQAVDateTimeEdit::SetAlignment(int v) { As<TDateTimeEdit>(this)->Alignment = v == 1 ? 1 : 0; }
void TQAVDateTimeEdit::SetLongDateFormat(bool v) { FLong = v; ApplyFormat(); }
// Up-down arrows and the drop-down calendar exclude each other, so this is the calendar flag
// negated.
bool TQAVDateTimeEdit::GetUpDown() const { return !As<TDateTimeEdit>(this)->calendarPopup(); }
void TQAVDateTimeEdit::SetUpDown(bool v) { As<TDateTimeEdit>(this)->setCalendarPopup(!v); }
void TQAVDateTimeEdit::SetSelectTime(bool v) { FTime = v; ApplyFormat(); }
bool TQAVDateTimeEdit::GetParseInput() const { return As<TDateTimeEdit>(this)->ParseInput; }
void TQAVDateTimeEdit::SetParseInput(bool v) { As<TDateTimeEdit>(this)->ParseInput = v; }
bool TQAVDateTimeEdit::GetShowCheckbox() const { return As<TDateTimeEdit>(this)->ShowCheckBox(); }
void TQAVDateTimeEdit::SetShowCheckbox(bool v) { As<TDateTimeEdit>(this)->SetShowCheckBox(v); }
bool TQAVDateTimeEdit::GetChecked() const { return As<TDateTimeEdit>(this)->Checked(); }
void TQAVDateTimeEdit::SetChecked(bool v) { As<TDateTimeEdit>(this)->SetChecked(v); }

void TQAVDateTimeEdit::ApplyFormat()
{
    TDateTimeEdit* e = As<TDateTimeEdit>(this);
    const FormatSettings& fs = formatSettings();
    // Time wins over the long date: with both flags set the long time format is shown. The format
    // settings are read at this moment, so a later change to them shows only after the next call.
    e->setDisplayFormat(QtDateFormat(FTime ? fs.LongTimeFormat : FLong ? fs.LongDateFormat : fs.ShortDateFormat));
}

// ---- currency edit ----

TQAVCurrencyEdit::TQAVCurrencyEdit(QWidget* edit, const TDefaultValues* defaults) : TQAVAlignmentControl(edit, defaults)
{
    if (auto* e = qobject_cast<TCurrencyEdit*>(edit)) {
        connect(e, &TCurrencyEdit::Changed, this, [this] { DoChange(); });
        // Amounts are right-aligned from the start; a script can change this afterwards.
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
}

double TQAVCurrencyEdit::GetValue() const { return As<TCurrencyEdit>(this)->Value(); }
void TQAVCurrencyEdit::SetValue(double v) { As<TCurrencyEdit>(this)->SetValue(v); }
bool TQAVCurrencyEdit::GetAutoSelect() const { return As<TCurrencyEdit>(this)->AutoSelect; }
void TQAVCurrencyEdit::SetAutoSelect(bool v) { As<TCurrencyEdit>(this)->AutoSelect = v; }
bool TQAVCurrencyEdit::GetAutoSize() const { return As<TCurrencyEdit>(this)->AutoSize; }
void TQAVCurrencyEdit::SetAutoSize(bool v) { As<TCurrencyEdit>(this)->AutoSize = v; }
bool TQAVCurrencyEdit::GetBeepOnError() const { return As<TCurrencyEdit>(this)->BeepOnError; }
void TQAVCurrencyEdit::SetBeepOnError(bool v) { As<TCurrencyEdit>(this)->BeepOnError = v; }
bool TQAVCurrencyEdit::GetCheckOnExit() const { return As<TCurrencyEdit>(this)->CheckOnExit; }
void TQAVCurrencyEdit::SetCheckOnExit(bool v) { As<TCurrencyEdit>(this)->CheckOnExit = v; }
int TQAVCurrencyEdit::GetDecimalPlaces() const { return As<TCurrencyEdit>(this)->DecimalPlaces(); }
void TQAVCurrencyEdit::SetDecimalPlaces(int v) { As<TCurrencyEdit>(this)->SetDecimalPlaces(v); }
QString TQAVCurrencyEdit::GetDisplayFormat() const { return As<TCurrencyEdit>(this)->DisplayFormat(); }
void TQAVCurrencyEdit::SetDisplayFormat(const QString& v) { As<TCurrencyEdit>(this)->SetDisplayFormat(v); }
bool TQAVCurrencyEdit::GetFormatOnEditing() const { return As<TCurrencyEdit>(this)->FormatOnEditing; }
// The flag affects how the value is written, so the text is rebuilt at once.
void TQAVCurrencyEdit::SetFormatOnEditing(bool v) { As<TCurrencyEdit>(this)->FormatOnEditing = v; As<TCurrencyEdit>(this)->ShowValue(); }
int TQAVCurrencyEdit::GetMaxLength() const { return As<TCurrencyEdit>(this)->maxLength(); }
void TQAVCurrencyEdit::SetMaxLength(int v) { As<TCurrencyEdit>(this)->setMaxLength(v > 0 ? v : 32767); }
// The stored maximum reads back without its fraction.
double TQAVCurrencyEdit::GetMaxValue() const { return std::trunc(As<TCurrencyEdit>(this)->MaxValue); }
// The fraction is stored: 99.95 is kept as given, while the getter returns 99.
void TQAVCurrencyEdit::SetMaxValue(double v) { As<TCurrencyEdit>(this)->MaxValue = v; }
double TQAVCurrencyEdit::GetMinValue() const { return As<TCurrencyEdit>(this)->MinValue; }
void TQAVCurrencyEdit::SetMinValue(double v) { As<TCurrencyEdit>(this)->MinValue = v; }
bool TQAVCurrencyEdit::GetZeroEmpty() const { return As<TCurrencyEdit>(this)->ZeroEmpty; }
// The shown text depends on this flag, so it is rebuilt here too.
void TQAVCurrencyEdit::SetZeroEmpty(bool v) { As<TCurrencyEdit>(this)->ZeroEmpty = v; As<TCurrencyEdit>(this)->ShowValue(); }
bool TQAVCurrencyEdit::GetReadOnly() const { return As<TCurrencyEdit>(this)->isReadOnly(); }
void TQAVCurrencyEdit::SetReadOnly(bool v) { As<TCurrencyEdit>(this)->setReadOnly(v); }

// ---- bevel, group box ----

TQAVBevel::TQAVBevel(QWidget* bevel, const TDefaultValues* defaults) : TQAVControl(bevel, defaults) {}
int TQAVBevel::GetShape() const { return As<TBevel>(this)->Shape; }
void TQAVBevel::SetShape(int v)
{
    TBevel* b = As<TBevel>(this);
    // Shapes run from 0 to 6 and other numbers go to the nearer end. The field alone does not
    // redraw the bevel, hence the update.
    b->Shape = std::clamp(v, 0, 6);
    b->update();
}
bool TQAVBevel::GetRaised() const { return As<TBevel>(this)->Raised; }
void TQAVBevel::SetRaised(bool v)
{
    TBevel* b = As<TBevel>(this);
    b->Raised = v;
    b->update();
}

TQAVGroupBox::TQAVGroupBox(QWidget* box, const TDefaultValues* defaults) : TQAVControl(box, defaults) {}

// ---- image ----

TQAVImage::TQAVImage(QWidget* image, const TDefaultValues* defaults) : TQAVControl(image, defaults) {}

void TQAVImage::Loaded()
{
    TQAVControl::Loaded();
    // The data source name is resolved here, not when it is set. An empty or unknown name leaves
    // the image without a source from this step.
    if (TDataSource* src = ResolveDataSource(*this, DataSourceName))
        As<TDBImage>(this)->SetDataSource(src);
}
bool TQAVImage::GetBorder() const { return As<TDBImage>(this)->Border(); }
void TQAVImage::SetBorder(bool v) { As<TDBImage>(this)->SetBorder(v); }
bool TQAVImage::GetCenter() const { return As<TDBImage>(this)->Center; }
// Center is a plain field, so the image must be told to repaint.
void TQAVImage::SetCenter(bool v) { As<TDBImage>(this)->Center = v; As<TDBImage>(this)->update(); }
bool TQAVImage::GetStretch() const { return As<TDBImage>(this)->Stretch; }
void TQAVImage::SetStretch(bool v) { As<TDBImage>(this)->Stretch = v; As<TDBImage>(this)->update(); }
QString TQAVImage::GetDataField() const { return As<TDBImage>(this)->DataField; }
void TQAVImage::SetDataField(const QString& v)
{
    As<TDBImage>(this)->DataField = v;
    // The picture shown belongs to the previous field, so it is loaded again for the new one.
    As<TDBImage>(this)->LoadPicture();
}

// ---- progress bar ----

TQAVProgressBar::TQAVProgressBar(QWidget* bar, const TDefaultValues* defaults) : TQAVControl(bar, defaults) {}

// Handles the two script methods of the bar and leaves other names to the base class. The
// comparison is exact, so path has to arrive in upper case. Both methods return nullptr because
// they have no result.
TQAVObject* TQAVProgressBar::GetMember(const QString& path, TObjectList* args)
{
    if (path == QLatin1String("STEPBY")) {
        // Without an argument the call does nothing and raises no error.
        if (args && !args->empty() && (*args)[0]) {
            ScriptValue v;
            (*args)[0]->GetVarValue(v);
            const qint64 n = v.toInt();
            // Clamped before the narrowing cast, so a step of 3000000000 becomes 2147483647
            // instead of wrapping to a negative number.
            As<TProgressBar>(this)->StepBy(int(std::clamp<qint64>(n, INT_MIN, INT_MAX)));
        }
        return nullptr;
    }
    if (path == QLatin1String("STEPIT")) {
        TProgressBar* b = As<TProgressBar>(this);
        b->StepBy(b->Step);
        return nullptr;
    }
    return TQAVControl::GetMember(path, args);
}
int TQAVProgressBar::GetMax() const { return As<TProgressBar>(this)->maximum(); }
void TQAVProgressBar::SetMax(int v) { As<TProgressBar>(this)->setMaximum(v); }
int TQAVProgressBar::GetMin() const { return As<TProgressBar>(this)->minimum(); }
void TQAVProgressBar::SetMin(int v) { As<TProgressBar>(this)->setMinimum(v); }
int TQAVProgressBar::GetPosition() const { return As<TProgressBar>(this)->value(); }
void TQAVProgressBar::SetPosition(int v)
{
    TProgressBar* b = As<TProgressBar>(this);
    // QProgressBar ignores values outside its range. With the clamp, 150 on a bar from 0 to 100
    // fills it instead of leaving the old position.
    b->setValue(std::clamp(v, b->minimum(), b->maximum()));
}
int TQAVProgressBar::GetStep() const { return As<TProgressBar>(this)->Step; }
void TQAVProgressBar::SetStep(int v) { As<TProgressBar>(this)->Step = v; }
bool TQAVProgressBar::GetSmooth() const { return As<TProgressBar>(this)->Smooth; }
void TQAVProgressBar::SetSmooth(bool v) { As<TProgressBar>(this)->Smooth = v; }
bool TQAVProgressBar::GetHorizontally() const { return As<TProgressBar>(this)->orientation() == Qt::Horizontal; }
void TQAVProgressBar::SetHorizontally(bool v) { As<TProgressBar>(this)->setOrientation(v ? Qt::Horizontal : Qt::Vertical); }

// ---- image list ----

TQAVImageList::TQAVImageList(TImageListComponent* list) : TQAVComponent(list) {}

TImageListComponent* TQAVImageList::Images() const { return As<TImageListComponent>(this); }

void TQAVImageList::Loaded()
{
    TQAVComponent::Loaded();
    // Without a query the list keeps whatever it holds.
    if (IconSQL.isEmpty())
        return;
    TImageListComponent* il = Images();
    // Images and names are parallel: entry i of one belongs to entry i of the other, so they are
    // cleared together.
    il->List.Clear();
    il->Names.clear();
    // Held by unique_ptr so that the query is also freed when a bad row throws.
    const std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SQL().SetText(IconSQL);
    q->Open();
    // Counts from 1 for the error message.
    int row = 0;
    while (!q->Eof()) {
        ++row;
        // The query must give the name in its first column and the bitmap bytes in its second.
        const QString name = q->Fields(0)->AsString();
        const QImage picture = DecodeIconBitmap(q->Fields(1)->AsBytes());
        // One unreadable picture stops the load with an error. The rows added before it stay in
        // the list.
        if (picture.isNull())
            throw EIconError(QStringLiteral("Image list %1: row %2 (%3) is not a bitmap").arg(GetName()).arg(row).arg(name));
        // Brought to the list's size before the mask is taken.
        const QImage sized = SizedPicture(picture, il->List.Width(), il->List.Height());
        // The lower-left pixel gives the transparent colour; for a picture 16 high that is the
        // pixel at 0,15.
        il->List.AddMasked(sized, sized.pixelColor(0, sized.height() - 1));
        il->Names << name;
        q->Next();
    }
}

int TQAVImageList::GetWidth() const { return Images()->List.Width(); }
void TQAVImageList::SetWidth(int v)
{
    TImageListComponent* il = Images();
    // Changing the size builds a new, empty list, so the names must go as well. The size therefore
    // has to be set before Loaded fills the list. The width is held between 1 and kMaxIconSide.
    il->List = TImageList(std::clamp(v, 1, kMaxIconSide), il->List.Height());
    il->Names.clear();
}
int TQAVImageList::GetHeight() const { return Images()->List.Height(); }
void TQAVImageList::SetHeight(int v)
{
    TImageListComponent* il = Images();
    // As with the width, the images are dropped and the other dimension is carried over from the
    // old list.
    il->List = TImageList(il->List.Width(), std::clamp(v, 1, kMaxIconSide));
    il->Names.clear();
}

// ---- page control and tab sheets ----

TQAVPageControl::TQAVPageControl(QWidget* pc, const TDefaultValues* defaults) : TQAVControl(pc, defaults)
{
    if (auto* p = qobject_cast<TPageControl*>(pc)) {
        // The callback holds a bare pointer to the wrapper, which is why the destructor takes it
        // back.
        p->OnChanging = [this] { return Changing(); };
        connect(p, &QTabWidget::currentChanged, this, [this] { DoChange(); });
    }
}

TQAVPageControl::~TQAVPageControl()
{
    // The widget can outlive the wrapper, and a page change would then call into a destroyed
    // object. If the widget is already gone, the cast gives nullptr and nothing is done.
    if (auto* p = qobject_cast<TPageControl*>(Control()))
        p->OnChanging = nullptr;
}

// Decides whether the page may change: true allows it. No script handler means yes.
bool TQAVPageControl::Changing()
{
    if (OnChanging.isEmpty())
        return true;
    ScriptValue r;
    try {
        FireEvent(Control(), OnChanging, r);
    } catch (...) {
        // The call comes from inside Qt's event handling, which exceptions must not cross, so the
        // error is handed over here and the page stays as it is.
        HandleSlotException(std::current_exception());
        return false;
    }
    // A handler that returns nothing allows the change; only an explicit false value blocks it.
    return r.isEmptyOrNull() ? true : r.toBool();
}

void TQAVPageControl::Loaded()
{
    TQAVControl::Loaded();
    ApplyActivePage();
}

QString TQAVPageControl::GetActivePage() const
{
    QWidget* w = As<TPageControl>(this)->currentWidget();
    // The page is known by its object name, which TQAVTabSheet::SetName keeps equal to the
    // component's name.
    return w ? w->objectName() : QString();
}

void TQAVPageControl::SetActivePage(const QString& v)
{
    FActivePage = v;
    // Sheets described after the page control join it later: the one named takes the page then.
    if (QWidget* c = Control())
        c->setProperty(kActivePageProp, v);
    // While loading, the sheets may not exist yet, so the choice waits for Loaded.
    if (!Loading)
        ApplyActivePage();
}

void TQAVPageControl::ApplyActivePage()
{
    Resolved r(*this, FActivePage);
    if (!r.target)
        return;
    // The name must belong to a tab sheet whose widget still exists; anything else raises the cast
    // error.
    auto* sheet = dynamic_cast<TQAVTabSheet*>(r.target);
    if (!sheet || !sheet->Sheet())
        castError();
    TPageControl* pc = As<TPageControl>(this);
    // A sheet that is not a page of this control is left alone. The field is then set to the page
    // really showing, so it may differ from the name asked for.
    if (pc->indexOf(sheet->Sheet()) >= 0)
        pc->setCurrentWidget(sheet->Sheet());
    FActivePage = GetActivePage();
}

bool TQAVPageControl::GetHotTrack() const { return As<TPageControl>(this)->HotTrack; }
void TQAVPageControl::SetHotTrack(bool v)
{
    TPageControl* p = As<TPageControl>(this);
    p->HotTrack = v;
    // Makes Qt repaint the tab bar as the mouse enters or leaves, which hot tracking needs.
    p->tabBar()->setAttribute(Qt::WA_Hover, v);
}
bool TQAVPageControl::GetMultiLine() const { return As<TPageControl>(this)->MultiLine(); }
void TQAVPageControl::SetMultiLine(bool v) { As<TPageControl>(this)->SetMultiLine(v); }
bool TQAVPageControl::GetRaggedRight() const { return As<TPageControl>(this)->RaggedRight(); }
void TQAVPageControl::SetRaggedRight(bool v) { As<TPageControl>(this)->SetRaggedRight(v); }
bool TQAVPageControl::GetScrollOpposite() const { return As<TPageControl>(this)->ScrollOpposite; }
void TQAVPageControl::SetScrollOpposite(bool v) { As<TPageControl>(this)->ScrollOpposite = v; }
int TQAVPageControl::GetStyle() const { return As<TPageControl>(this)->Style(); }
void TQAVPageControl::SetStyle(int v) { As<TPageControl>(this)->SetStyle(v); }
int TQAVPageControl::GetTabPosition() const { return As<TPageControl>(this)->TabPositionIndex(); }
void TQAVPageControl::SetTabPosition(int v) { As<TPageControl>(this)->SetTabPositionIndex(v); }

// The base class is given the sheet's client area as its control, so Control() is the inside of
// the page. The sheet itself is held separately in a QPointer. sheet must not be null.
TQAVTabSheet::TQAVTabSheet(TTabSheet* sheet, const TDefaultValues* defaults)
    : TQAVControl(sheet->Client(), defaults), FSheet(sheet)
{
}

TQAVTabSheet::~TQAVTabSheet()
{
    if (OwnsComponent && FSheet) {
        // The scroll box goes with the inherited destruction; the sheet after it.
        if (QWidget* c = Control())
            c->setParent(nullptr);
        // This runs before the inherited destructor. The client was detached above because
        // deleting the sheet deletes its child widgets, and the inherited part still has to deal
        // with the client.
        delete FSheet.data();
    }
}

TTabSheet* TQAVTabSheet::Sheet() const { return FSheet.data(); }

void TQAVTabSheet::SetName(const QString& value)
{
    TQAVControl::SetName(value);
    // TQAVPageControl::GetActivePage reads this object name, so it has to follow the component's
    // name.
    if (FSheet)
        FSheet->setObjectName(value);
}

// Moves the sheet into a page control as a page, or into another control as an ordinary child. An
// empty or unresolved name leaves it where it is.
void TQAVTabSheet::SetParentByName(const QString& name)
{
    Resolved r(*this, name);
    if (!r.target)
        return;
    auto* ctl = dynamic_cast<TQAVControl*>(r.target);
    QWidget* parent = ctl ? ctl->Control() : nullptr;
    if (!parent || !FSheet)
        castError();
    // Control() of a tab sheet is its client, which lies inside the sheet, so naming the sheet
    // itself is caught by the ancestor test. Without this check the widget tree could become a
    // loop.
    if (parent == FSheet.data() || FSheet->isAncestorOf(parent))
        RaiseInterpretError(QStringLiteral("Control ") + GetName() + QStringLiteral(" cannot be a parent of itself"));
    if (auto* pc = qobject_cast<TPageControl*>(parent)) {
        FSheet->JoinPageControl(pc);
        return;
    }
    // The sheet leaves its page control before it gets an ordinary parent.
    FSheet->JoinPageControl(nullptr);
    FSheet->setParent(parent);
    // setParent hides a widget, so it must be shown again before the new parent is laid out.
    FSheet->show();
    AlignLayout::Realign(parent);
}

// The accessors from here on tolerate a sheet that has been deleted: reads give a neutral value
// and writes do nothing.
QString TQAVTabSheet::CaptionText() const { return FSheet ? FSheet->Caption() : QString(); }
void TQAVTabSheet::SetCaptionText(const QString& text)
{
    if (FSheet)
        FSheet->SetCaption(text);
}
bool TQAVTabSheet::GetHighlighted() const { return FSheet && FSheet->Highlighted(); }
void TQAVTabSheet::SetHighlighted(bool v)
{
    if (FSheet)
        FSheet->SetHighlighted(v);
}
// A missing sheet counts as visible, unlike the highlight, which reads as false.
bool TQAVTabSheet::GetTabVisible() const { return !FSheet || FSheet->TabVisible(); }
void TQAVTabSheet::SetTabVisible(bool v)
{
    if (FSheet)
        FSheet->SetTabVisible(v);
}

// ---- the factory types ----

void RegisterStandardComponents()
{
    using F = TTemplateForm;
    // Hands out the address of the form's own default values. The factories outlive this function,
    // so they capture this helper by value; the form arrives with each call.
    auto defaults = [](F& f) { return &f.DefaultValues; };
    RegisterComponentType(1, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVEdit(Sized(new TMaskEdit, 1), defaults(f)); });
    RegisterComponentType(2, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVMemo(Sized(new TMemo(f.ScrollClient), 2), defaults(f)); });
    RegisterComponentType(3, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVLabel(Sized(new QLabel, 3), defaults(f)); });
    // The form is passed as well, because the button's Enter and Escape shortcuts are attached to
    // it.
    RegisterComponentType(5, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVButton(Sized(new TBitBtn, 5), defaults(f), &f); });
    RegisterComponentType(6, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVComboBox(Sized(new TIconComboBox, 6), defaults(f)); });
    RegisterComponentType(7, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVCheckBox(Sized(new QCheckBox, 7), defaults(f)); });
    RegisterComponentType(8, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVListBox(Sized(new TIconListBox, 8), defaults(f)); });
    RegisterComponentType(10, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVDateTimeEdit(Sized(new TDateTimeEdit, 10), defaults(f)); });
    RegisterComponentType(12, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVBevel(Sized(new TBevel, 12), defaults(f)); });
    RegisterComponentType(15, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVImage(Sized(new TDBImage, 15), defaults(f)); });
    // Page controls and tab sheets are created without the form's default values.
    RegisterComponentType(17, [](F&, QObject*) -> TQAVComponent* { return new TQAVPageControl(Sized(new TPageControl, 17), nullptr); });
    RegisterComponentType(18, [](F& f, QObject*) -> TQAVComponent* {
        auto* sheet = new TTabSheet;
        // Hidden on the form until its Parent names a page control or another control.
        sheet->setParent(f.ScrollClient);
        sheet->hide();
        // The size goes to the sheet, while the wrapper's control will be the client inside it.
        Sized(sheet, 18);
        return new TQAVTabSheet(sheet, nullptr);
    });
    RegisterComponentType(19, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVCurrencyEdit(Sized(new TCurrencyEdit, 19), defaults(f)); });
    RegisterComponentType(20, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVGroupBox(Sized(new QGroupBox, 20), defaults(f)); });
    RegisterComponentType(22, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVSpeedButton(Sized(new TSpeedButton(f.pToolBar), 22), defaults(f)); });
    RegisterComponentType(25, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVRadioButton(Sized(new QRadioButton, 25), defaults(f)); });
    RegisterComponentType(36, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVDBNavigator(Sized(new TDBNavigator, 36), defaults(f)); });
    RegisterComponentType(37, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVProgressBar(Sized(new TProgressBar, 37), defaults(f)); });
    // Shares its wrapper with type 6; the constructor finds out which combo it was given and
    // connects the matching signal.
    RegisterComponentType(40, [=](F& f, QObject*) -> TQAVComponent* { return new TQAVComboBox(Sized(new TSimpleComboBox, 40), defaults(f)); });
    // An image list is not a widget: it gets no size, and the owner is passed to its constructor.
    RegisterComponentType(104, [](F&, QObject* owner) -> TQAVComponent* { return new TQAVImageList(new TImageListComponent(owner)); });
}

} // namespace qav
