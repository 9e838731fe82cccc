/*
 * Wraps live Qt widgets so that scripts can read and set them with Windows-style values: colour
 * numbers, font names, virtual key codes and alignment numbers. A TQAVControl filters its widget's
 * events and passes them to a named script procedure through OnRunProc; exceptions from there go
 * to HandleSlotException. Colour, tag, tab order and claimed events sit in dynamic properties of
 * the widget, so they outlive a wrapper and are shared by several wrappers of one widget. Property
 * access goes through LiveComponent, which raises once the widget is gone. While Loading is set a
 * parent name is only stored; Loaded resolves it and then applies localized texts.
 */
#include "script/wrappers.h"

#include "core/errorbox.h"
#include "core/inifile.h"
#include "core/paths.h"
#include "script/alignlayout.h"
#include "script/builtins/dialogs.h"
#include "script/interpreterr.h"
#include "script/mainwindow.h"

#include <QBitmap>
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <cmath>
#include <cstring>

namespace qav {

// ---- colours, fonts, glyphs, keys ----

QColor ColorToQColor(int color)
{
    // The low three bytes hold red, green and blue with red lowest, so 0x0080FF gives red 255,
    // green 128, blue 0. A top byte of 0xFF marks a system colour instead: its index is in the low
    // byte and is looked up in the current application palette, so the same number can give
    // another colour after a palette change.
    const quint32 c = quint32(color);
    if ((c & 0xFF000000u) == 0xFF000000u) {
        const QPalette pal = QApplication::palette();
        switch (c & 0xFF) {
        case 5: return pal.color(QPalette::Base);
        case 8: case 7: case 18: return pal.color(QPalette::WindowText);
        case 13: return pal.color(QPalette::Highlight);
        case 14: return pal.color(QPalette::HighlightedText);
        case 16: case 21: return pal.color(QPalette::Dark);
        case 17: return pal.color(QPalette::Disabled, QPalette::Text);
        case 20: case 22: return pal.color(QPalette::Light);
        case 23: return pal.color(QPalette::ToolTipText);
        case 24: return pal.color(QPalette::ToolTipBase);
        default: return pal.color(QPalette::Window);
        }
    }
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Compares whole names without regard to case; a name outside the three groups passes through
// unchanged. The mapping cannot be reversed, since Arial and Tahoma give the same family, so the
// controls keep the Windows name in a property of its own.
QString MapFontFamily(const QString& windowsName)
{
    if (windowsName.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
        windowsName.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0 ||
        windowsName.compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (windowsName.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0 ||
        windowsName.compare(QLatin1String("Courier"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Mono");
    if (windowsName.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Serif");
    return windowsName;
}

// Mode 0 greys the picture itself. Any other mode doubles the width and yields a two-glyph strip,
// the original on the left and its grey copy on the right: a 16x16 image becomes 32x16.
void MakeGrayGlyph(QImage& image, int mode)
{
    if (image.isNull())
        return;
    // The pixel loops need a 32-bit format, because setPixel on an indexed image would take a
    // palette index instead of a colour.
    QImage src = image.convertToFormat(QImage::Format_ARGB32);
    // The bottom-left pixel names the background colour. Pixels equal to it are left as they are,
    // so a later colour-key mask, as in TransparentGlyph, still finds them.
    const QRgb transparent = src.pixel(0, src.height() - 1);
    auto grey = [](QRgb p) {
        // Weighted luminance: pure green (0, 255, 0) gives 150.45, rounded to 150. Alpha is
        // carried over untouched.
        const int g = int(std::lround(0.3 * qRed(p) + 0.59 * qGreen(p) + 0.11 * qBlue(p)));
        return qRgba(g, g, g, qAlpha(p));
    };
    const int w = src.width(), h = src.height();
    if (mode == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (src.pixel(x, y) != transparent)
                    src.setPixel(x, y, grey(src.pixel(x, y)));
        image = src;
        return;
    }
    QImage out(w * 2, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = src.pixel(x, y);
            out.setPixel(x, y, p);
            out.setPixel(w + x, y, p == transparent ? p : grey(p));
        }
    image = out;
}

// Returns 0 for a key that has no entry. Letters and digits pass through, function keys are
// computed from their distance to F1 (F5 gives 0x70 + 4 = 0x74), and the rest is looked up in the
// table.
int VirtualKeyCode(int key)
{
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key; // VK_A.. and VK_0.. equal their ASCII codes
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + (key - Qt::Key_F1);
    // Several Qt keys may share one code: Tab and Backtab, Return and Enter, Plus and Equal. The
    // lookup therefore works in this direction only.
    static const struct { int qt, vk; } table[] = {
        {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09}, {Qt::Key_Backtab, 0x09}, {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D}, {Qt::Key_Shift, 0x10}, {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12},
        {Qt::Key_Pause, 0x13}, {Qt::Key_CapsLock, 0x14}, {Qt::Key_Escape, 0x1B}, {Qt::Key_Space, 0x20},
        {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23}, {Qt::Key_Home, 0x24},
        {Qt::Key_Left, 0x25}, {Qt::Key_Up, 0x26}, {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28},
        {Qt::Key_Print, 0x2C}, {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E}, {Qt::Key_Help, 0x2F},
        {Qt::Key_Meta, 0x5B}, {Qt::Key_Menu, 0x5D}, {Qt::Key_NumLock, 0x90}, {Qt::Key_ScrollLock, 0x91},
        {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0xBB}, {Qt::Key_Minus, 0xBD}, {Qt::Key_Comma, 0xBC},
        {Qt::Key_Period, 0xBE}, {Qt::Key_Slash, 0xBF}, {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Equal, 0xBB},
        {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD},
        {Qt::Key_Apostrophe, 0xDE}, {Qt::Key_QuoteLeft, 0xC0},
    };
    for (const auto& e : table)
        if (e.qt == key)
            return e.vk;
    return 0;
}

// ---- TDefaultValues ----

void TDefaultValues::LoadFromIni(const QString& fileName)
{
    // An empty name or a missing file leaves the current defaults alone. Once the file exists, a
    // missing font key resets its field to the built-in default instead of keeping the earlier
    // value.
    if (fileName.isEmpty())
        return;
    // A bare file name is resolved by programFile; a name with either kind of slash keeps the
    // result of mapPath.
    QString path = mapPath(fileName);
    if (!fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\')))
        path = programFile(fileName);
    if (!QFileInfo::exists(path))
        return;
    IniFile ini(path);
    const QString g = QStringLiteral("General");
    auto colour = [&](const char* key, const char* def, int& field) {
        const QString t = ini.readString(g, QLatin1String(key), QLatin1String(def));
        // A key that is present but blank keeps the field's current colour; a missing key takes
        // the default name passed in.
        if (!t.isEmpty())
            field = ColorFromName(t, field);
    };
    colour("Color", "clWindow", Color);
    colour("FontColor", "clWindowText", FontColor);
    FontSize = ini.readInteger(g, QStringLiteral("FontSize"), 8);
    // Cleared first because the flags are only ORed in below; otherwise a second load could not
    // switch bold, underline or italic off.
    FontStyle = 0;
    if (ini.readInteger(g, QStringLiteral("FontBold"), 0) != 0) FontStyle |= fsBold;
    if (ini.readInteger(g, QStringLiteral("FontUnderline"), 0) != 0) FontStyle |= fsUnderline;
    if (ini.readInteger(g, QStringLiteral("FontItalic"), 0) != 0) FontStyle |= fsItalic;
    const int pitch = ini.readInteger(g, QStringLiteral("FontPitch"), 0);
    // The file numbers the pitches differently from the FontPitch field: 1 and 2 change places,
    // and everything else becomes 0.
    FontPitch = pitch == 1 ? 2 : pitch == 2 ? 1 : 0;
    FontName = ini.readString(g, QStringLiteral("FontName"), QStringLiteral("MS Sans Serif"));
}

// ---- TQAVComponent ----

TQAVComponent::TQAVComponent(QObject* component)
{
    // The name is taken over before FComponent is set, so SetName stores it in the wrapper without
    // writing it back to the component.
    if (component)
        SetName(component->objectName());
    FComponent = component;
}

TQAVComponent::~TQAVComponent()
{
    // A component that is not owned, or that is already gone, is left alone here.
    if (OwnsComponent && FComponent) {
        if (auto* w = qobject_cast<QWidget*>(FComponent.data())) {
            // Children owned elsewhere survive their container.
            const QObjectList kids = w->children();
            // Walks a copy of the child list, since setParent changes the original. Child widgets
            // are hidden first because a widget without a parent becomes a top-level window. Child
            // windows stay attached and are deleted with the component.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                if (auto* c = qobject_cast<QWidget*>(*it); c && !c->isWindow()) {
                    c->hide();
                    c->setParent(nullptr);
                }
        }
        delete FComponent.data();
    }
}

QObject* TQAVComponent::LiveComponent() const
{
    // FComponent turns null when the component is destroyed elsewhere. Raising here gives the
    // script an error naming the component, and lets callers use the returned pointer without a
    // null test.
    if (!FComponent)
        RaiseInterpretError(QStringLiteral("Компонент ") + GetName() + QStringLiteral(" уже уничтожен"));
    return FComponent.data();
}

void TQAVComponent::SetName(const QString& value)
{
    // The wrapper takes the name even when the component is gone. A live component gets it as
    // objectName, which is what event handlers receive as Sender.
    TQAVObject::SetName(value);
    if (FComponent)
        FComponent->setObjectName(value);
}

void TQAVComponent::CallScriptProc(const QString& proc, TQAVList* args, ScriptValue& result)
{
    // With no OnRunProc attached nothing runs and result keeps the value the caller gave it.
    if (OnRunProc)
        OnRunProc(proc, args, result);
}

void TQAVComponent::FireEvent(QObject* sender, const QString& handler, ScriptValue& result)
{
    if (handler.isEmpty())
        return;
    // The handler gets one argument, Sender, holding the object name as text and not the object
    // itself; a null sender gives an empty name.
    TQAVList args(true, QString(), nullptr);
    args.Add(new TQAVVar(ScriptValue(sender ? sender->objectName() : QString()), QStringLiteral("Sender")));
    CallScriptProc(handler, &args, result);
}

bool TQAVComponent::HasCaption() const
{
    // The classes tested here must stay in step with CaptionText and SetCaptionText. Other classes
    // qualify only through a property spelled exactly Caption.
    QObject* c = FComponent.data();
    return qobject_cast<TPanelWidget*>(c) || qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c) ||
           qobject_cast<QGroupBox*>(c) || (c && c->metaObject()->indexOfProperty("Caption") >= 0);
}

QString TQAVComponent::CaptionText() const
{
    QObject* c = FComponent.data();
    if (auto* p = qobject_cast<TPanelWidget*>(c)) return p->Caption;
    if (auto* l = qobject_cast<QLabel*>(c)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(c)) return g->title();
    if (c && c->metaObject()->indexOfProperty("Caption") >= 0) return c->property("Caption").toString();
    return QString();
}

void TQAVComponent::SetCaptionText(const QString& text)
{
    QObject* c = FComponent.data();
    // Caption is a plain member of the panel, so the repaint has to be requested by hand; the Qt
    // setters in the other branches do that themselves.
    if (auto* p = qobject_cast<TPanelWidget*>(c)) { p->Caption = text; p->update(); }
    else if (auto* l = qobject_cast<QLabel*>(c)) l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(c)) b->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(c)) g->setTitle(text);
    else if (c && c->metaObject()->indexOfProperty("Caption") >= 0) c->setProperty("Caption", text);
}

bool TQAVComponent::ApplyLocalizedProp(const QString& propName)
{
    if (!OnFindObject)
        return false;
    const bool caption = propName.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0;
    const bool hint = propName.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0;
    // Only Caption and Hint can be localized, and only when the component can show them. Anything
    // else ends here before a lookup.
    if ((caption && !HasCaption()) || (hint && !qobject_cast<QWidget*>(FComponent.data())) || (!caption && !hint))
        return false;
    // For a component named Button1 and the property Caption the lookup name is
    // RS_BUTTON1_CAPTION.
    TQAVObject* o = OnFindObject(UpperName(QStringLiteral("rs_") + GetName() + QLatin1Char('_') + propName));
    if (!o)
        return false;
    TQAVVar* v = o->AsVar();
    if (!v) {
        // Released before raising, because the raise leaves the function and the release further
        // down would not run.
        FreeTemporary(o);
        RaiseInterpretError(QStringLiteral("Invalid class typecast"));
    }
    // The value is copied out first, since v is obtained from o and may not be used once o has
    // been released.
    const ScriptValue value = v->Value();
    FreeTemporary(o);
    // An empty translation counts as none, so the text the control already has stays.
    if (value.isEmptyOrNull())
        return false;
    if (caption)
        SetCaptionText(value.toString());
    else if (auto* w = qobject_cast<QWidget*>(FComponent.data()))
        w->setToolTip(value.toString());
    return true;
}

// ---- TQAVControl ----

namespace {
// The position in this array is the bit number in the handled mask: OnClick is bit 0 and OnKeyUp
// bit 7. The names are compared exactly, including case.
const char* const kEvents[] = {"OnClick", "OnDblClick", "OnEnter", "OnExit", "OnChange", "OnKeyPress", "OnKeyDown", "OnKeyUp"};
const char* const kColorProp = "qav_color";
const char* const kFontColorProp = "qav_fontcolor";
const char* const kFontNameProp = "qav_fontname";
const char* const kTagProp = "qav_tag";
const char* const kTabOrderProp = "qav_taborder";

// The events of a control that a wrapper runs, one bit each (kEvents' order).
const char* const kHandledProp = "qav_handled";
constexpr int kEventCount = int(sizeof(kEvents) / sizeof(kEvents[0]));

int handledBit(const char* eventName)
{
    // An unknown event name gives 0, so ORing it into the mask changes nothing.
    for (int i = 0; i < kEventCount; ++i)
        if (std::strcmp(kEvents[i], eventName) == 0)
            return 1 << i;
    return 0;
}
} // namespace

TQAVControl::TQAVControl(QWidget* control, const TDefaultValues* defaults) : TQAVComponent(nullptr)
{
    // Set here and not through the base constructor, so the wrapper does not pick up the widget's
    // objectName. It must precede ApplyPalette, which reaches the widget through LiveControl.
    FComponent = control;
    if (!control)
        return;
    if (defaults) {
        // One font and one palette for the whole default look: every setFont walks the
        // control's children, and a form makes hundreds of controls.
        control->setProperty(kColorProp, ColorFromName(QString::number(defaults->Color), clBtnFace));
        control->setProperty(kFontColorProp, ColorFromName(QString::number(defaults->FontColor), clWindowText));
        control->setProperty(kFontNameProp, defaults->FontName);
        QFont f = control->font();
        if (defaults->FontSize > 0)
            f.setPointSize(defaults->FontSize);
        if (defaults->FontStyle & TDefaultValues::fsBold) f.setBold(true);
        if (defaults->FontStyle & TDefaultValues::fsUnderline) f.setUnderline(true);
        if (defaults->FontStyle & TDefaultValues::fsItalic) f.setItalic(true);
        const int pitch = defaults->FontPitch;
        // Pitch 0 means any, 1 variable, and every other value fixed. GetFontPitch reads the same
        // two font attributes back.
        f.setFixedPitch(pitch != 0 && pitch != 1);
        f.setStyleHint(pitch == 0 ? QFont::AnyStyle : pitch == 1 ? QFont::SansSerif : QFont::Monospace);
        f.setFamily(MapFontFamily(defaults->FontName));
        control->setFont(f);
        // Must follow the property writes above, because the palette is built from them.
        ApplyPalette();
    }
    // Events already claimed by someone else are left out of FHooked, so one event does not run
    // two scripts. If OnClick was marked beforehand, taken is 1 and this wrapper hooks the other
    // seven; the mask then becomes 255.
    const int taken = control->property(kHandledProp).toInt();
    for (int i = 0; i < kEventCount; ++i)
        if (!(taken & (1 << i)))
            FHooked << QLatin1String(kEvents[i]);
    control->setProperty(kHandledProp, (1 << kEventCount) - 1);
    control->installEventFilter(this);
    // Buttons report clicks through their signal, which also covers the keyboard, and eventFilter
    // skips them for OnClick. The handler name is read when the click comes, so it can be assigned
    // or changed later.
    if (auto* b = qobject_cast<QAbstractButton*>(control); b && Hooked("OnClick"))
        connect(b, &QAbstractButton::clicked, this, [this] { Fire(OnClick); });
}

TQAVControl::~TQAVControl()
{
    // The widget may outlive its wrapper, so the claims are given back. Only this wrapper's own
    // bits are cleared: in the example with OnClick marked beforehand 254 is removed and bit 0
    // stays.
    if (QWidget* c = Control()) {
        c->removeEventFilter(this);
        int mine = 0;
        for (const QString& e : FHooked)
            mine |= handledBit(e.toLatin1().constData());
        c->setProperty(kHandledProp, c->property(kHandledProp).toInt() & ~mine);
    }
}

void TQAVControl::MarkEventHandled(QWidget* control, const char* eventName)
{
    // Takes effect only for wrappers created afterwards, since a wrapper reads the mask once, in
    // its constructor.
    control->setProperty(kHandledProp, control->property(kHandledProp).toInt() | handledBit(eventName));
}

bool TQAVControl::Hooked(const char* eventName) const
{
    return FHooked.contains(QLatin1String(eventName));
}

QWidget* TQAVControl::LiveControl() const
{
    // The cast needs no check because the constructor puts only a QWidget into FComponent.
    return static_cast<QWidget*>(LiveComponent());
}

void TQAVControl::SetName(const QString& value)
{
    // Unlike the base class, a wrapper without a live control ignores a new name altogether.
    if (!FComponent)
        return;
    TQAVComponent::SetName(value);
}

void TQAVControl::Fire(const QString& handler)
{
    if (handler.isEmpty())
        return;
    // The handler's result is dropped. Exceptions are caught because this runs inside Qt's event
    // delivery, which does not support them passing through.
    ScriptValue r;
    try {
        FireEvent(Control(), handler, r);
    } catch (...) {
        HandleSlotException(std::current_exception());
    }
}

void TQAVControl::DoChange()
{
    // Qt has no common change event for eventFilter to catch, so OnChange is raised only by calls
    // to this method.
    if (Hooked("OnChange"))
        Fire(OnChange);
}

void TQAVControl::KeyEvent(const QString& handler, QKeyEvent* e, bool press)
{
    TQAVList args(true, QString(), nullptr);
    args.Add(new TQAVVar(ScriptValue(Control()->objectName()), QStringLiteral("Sender")));
    if (press) {
        // A key press passes the low byte of the typed character, while key down and key up pass
        // the virtual key code: typing a lower-case a gives 97 here and 0x41, that is 65, there.
        const QString t = e->text();
        args.Add(new TQAVVar(ScriptValue(qint64(t.isEmpty() ? 0 : t.at(0).unicode() & 0xFF)), QStringLiteral("KeyCode")));
    } else {
        const Qt::KeyboardModifiers m = e->modifiers();
        // Shift is a single number and not a mask: 1 for Ctrl, 2 for Shift, otherwise 0. Ctrl wins
        // when both are held.
        const int shift = (m & Qt::ControlModifier) ? 1 : (m & Qt::ShiftModifier) ? 2 : 0;
        args.Add(new TQAVVar(ScriptValue(qint64(VirtualKeyCode(e->key()))), QStringLiteral("KeyCode")));
        args.Add(new TQAVVar(ScriptValue(qint64(shift)), QStringLiteral("Shift")));
    }
    ScriptValue r;
    try {
        CallScriptProc(handler, &args, r);
    } catch (...) {
        HandleSlotException(std::current_exception());
    }
}

bool TQAVControl::eventFilter(QObject* watched, QEvent* event)
{
    // The result false throughout lets the widget handle the event as usual after the script has
    // run; only a context menu request can be consumed.
    if (watched != FComponent.data())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (!qobject_cast<QAbstractButton*>(watched) && Hooked("OnClick")) {
            auto* me = static_cast<QMouseEvent*>(event);
            // Releasing the left button outside the widget does not count as a click, so the user
            // can cancel by dragging away.
            if (me->button() == Qt::LeftButton && Control()->rect().contains(me->position().toPoint()))
                Fire(OnClick);
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (Hooked("OnDblClick")) Fire(OnDblClick);
        break;
    case QEvent::FocusIn:
        if (Hooked("OnEnter")) Fire(OnEnter);
        break;
    case QEvent::FocusOut:
        if (Hooked("OnExit")) Fire(OnExit);
        break;
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (Hooked("OnKeyDown") && !OnKeyDown.isEmpty())
            KeyEvent(OnKeyDown, ke, false);
        // Comes after OnKeyDown and only for keys that produce text, so an arrow key fires
        // OnKeyDown alone.
        if (Hooked("OnKeyPress") && !OnKeyPress.isEmpty() && !ke->text().isEmpty())
            KeyEvent(OnKeyPress, ke, true);
        break;
    }
    case QEvent::KeyRelease:
        if (Hooked("OnKeyUp") && !OnKeyUp.isEmpty())
            KeyEvent(OnKeyUp, static_cast<QKeyEvent*>(event), false);
        break;
    case QEvent::ContextMenu:
        if (FPopup) {
            // The script fills the menu at every request. FPopup is tested again afterwards
            // because the handler may have removed or replaced the menu.
            PopupMenuPopup();
            if (FPopup && !FPopup->isEmpty())
                FPopup->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            // The request is consumed even if the menu turned out empty, so the widget's own
            // context menu does not appear.
            return true;
        }
        break;
    default: break;
    }
    return false;
}

void TQAVControl::Loaded()
{
    TQAVComponent::Loaded();
    // Carries out the parenting that SetParent put off while Loading was set.
    SetParentByName(ParentName);
    ApplyLocalizedProp(QStringLiteral("Caption"));
    ApplyLocalizedProp(QStringLiteral("Hint"));
}

TQAVObject* TQAVControl::GetMember(const QString& path, TObjectList* args)
{
    // The path must arrive in upper case. A control that is hidden, disabled or in a hidden window
    // ignores the request without an error.
    if (path == QLatin1String("SETFOCUS")) {
        QWidget* c = LiveControl();
        if (c->isVisible() && c->isEnabled() && c->window()->isVisible())
            c->setFocus(Qt::OtherFocusReason);
        return nullptr;
    }
    return TQAVComponent::GetMember(path, args);
}

void TQAVControl::SetParent(const QString& v)
{
    // Assigning the current name again does nothing, even if the widget has been moved to another
    // parent in the meantime.
    if (v == ParentName)
        return;
    ParentName = v;
    if (!Loading)
        SetParentByName(v);
}

QWidget* TQAVControl::FindNamedControl(const QString& name) const
{
    // An empty or unknown name gives null, which callers treat as nothing to do. A name that
    // exists but does not lead to a live control raises.
    if (name.isEmpty() || !OnFindObject)
        return nullptr;
    TQAVObject* o = OnFindObject(UpperName(name));
    if (!o)
        return nullptr;
    TQAVObject* target = o;
    // A reference is followed one step to the object it points at.
    if (TQAVRef* r = o->AsRef())
        target = r->Target.get();
    auto* ctl = dynamic_cast<TQAVControl*>(target);
    // The widget is fetched while the wrapper is still reachable through o, and o is released
    // before any error is raised.
    QWidget* control = ctl ? ctl->Control() : nullptr;
    FreeTemporary(o);
    if (!control)
        RaiseInterpretError(QStringLiteral("Invalid class typecast"));
    return control;
}

void TQAVControl::SetParentByName(const QString& name)
{
    QWidget* parent = FindNamedControl(name);
    if (!parent)
        return;
    QWidget* c = LiveControl();
    // Refuses a parent that is the control itself or lies inside it, as that would close a loop in
    // the widget tree.
    if (parent == c || c->isAncestorOf(parent))
        RaiseInterpretError(QStringLiteral("Control ") + GetName() + QStringLiteral(" cannot be a parent of itself"));
    // setParent hides a widget, so its state is saved and restored. isHidden is used because
    // isVisible would also be false when merely an ancestor is hidden.
    const bool visible = !c->isHidden();
    c->setParent(parent);
    c->setVisible(visible);
    AlignLayout::Realign(parent);
}

void TQAVControl::SetVisible(bool value)
{
    QWidget* c = LiveControl();
    c->setVisible(value);
    if (QWidget* p = c->parentWidget())
        AlignLayout::Realign(p);
}

void TQAVControl::SetEnabled(bool value)
{
    LiveControl()->setEnabled(value);
}

// Reports the control's own setting, so it is true for a shown control on a hidden form.
// GetEnabled differs: it is also false when a parent is disabled.
bool TQAVControl::GetVisible() const { return !LiveControl()->isHidden(); }
bool TQAVControl::GetEnabled() const { return LiveControl()->isEnabled(); }

int TQAVControl::GetAlign() const { return AlignLayout::Align(LiveControl()); }
void TQAVControl::SetAlign(int v) { AlignLayout::SetAlign(LiveControl(), v); }
int TQAVControl::GetTag() const { return LiveControl()->property(kTagProp).toInt(); }
void TQAVControl::SetTag(int v) { LiveControl()->setProperty(kTagProp, v); }

void TQAVControl::ApplyPalette()
{
    QWidget* c = LiveControl();
    // Starts from the widget's present palette, so roles without a stored colour keep their look.
    // The stored number is kept beside the palette because a system colour cannot be recovered
    // from the QColor it resolves to.
    QPalette pal = c->palette();
    const QVariant bg = c->property(kColorProp), fg = c->property(kFontColorProp);
    if (bg.isValid()) {
        const QColor col = ColorToQColor(bg.toInt());
        // Widget classes paint their background with different roles, so all three get the colour;
        // the text roles below are treated alike.
        pal.setColor(QPalette::Window, col);
        pal.setColor(QPalette::Base, col);
        pal.setColor(QPalette::Button, col);
        c->setAutoFillBackground(true);
    }
    if (fg.isValid()) {
        const QColor col = ColorToQColor(fg.toInt());
        pal.setColor(QPalette::WindowText, col);
        pal.setColor(QPalette::Text, col);
        pal.setColor(QPalette::ButtonText, col);
    }
    c->setPalette(pal);
}

ScriptValue TQAVControl::ColorProp(const char* prop, int def) const
{
    const QVariant v = LiveControl()->property(prop);
    // A colour that was never set reports def, whatever the palette shows.
    return ScriptValue(qint64(v.isValid() ? v.toInt() : def));
}

void TQAVControl::SetColorProp(const char* prop, const ScriptValue& v, int def)
{
    // A text that is neither a colour name nor a number raises and keeps the colour.
    const int c = ColorFromName(v.toString(), ColorProp(prop, def).toInt());
    LiveControl()->setProperty(prop, c);
    ApplyPalette();
}

ScriptValue TQAVControl::GetColor() const { return ColorProp(kColorProp, clBtnFace); }
void TQAVControl::SetColor(const ScriptValue& v) { SetColorProp(kColorProp, v, clBtnFace); }
ScriptValue TQAVControl::GetFontColor() const { return ColorProp(kFontColorProp, clWindowText); }
void TQAVControl::SetFontColor(const ScriptValue& v) { SetColorProp(kFontColorProp, v, clWindowText); }

int TQAVControl::GetFontSize() const
{
    const QFont f = LiveControl()->font();
    // A font sized in pixels has no point size, and both Qt calls then give -1, which is returned
    // as it is.
    return f.pointSize() > 0 ? f.pointSize() : int(std::lround(f.pointSizeF()));
}

void TQAVControl::SetFontSize(int v)
{
    QWidget* c = LiveControl();
    QFont f = c->font();
    // Zero and negative sizes keep the current size, since Qt rejects them.
    if (v > 0)
        f.setPointSize(v);
    c->setFont(f);
}

// Generates a getter and a setter for each style flag. The setter changes a copy of the font and
// hands it back, because a widget notices a new font only through setFont.
#define QAV_FONT_FLAG(Get, Set, getter, setter)                                                  \
    bool TQAVControl::Get() const { return LiveControl()->font().getter(); }                     \
    void TQAVControl::Set(bool v)                                                                 \
    {                                                                                             \
        QWidget* c = LiveControl();                                                               \
        QFont f = c->font();                                                                      \
        f.setter(v);                                                                              \
        c->setFont(f);                                                                            \
    }
QAV_FONT_FLAG(GetFontBold, SetFontBold, bold, setBold)
QAV_FONT_FLAG(GetFontUnderline, SetFontUnderline, underline, setUnderline)
QAV_FONT_FLAG(GetFontItalic, SetFontItalic, italic, setItalic)
#undef QAV_FONT_FLAG

int TQAVControl::GetFontPitch() const
{
    const QFont f = LiveControl()->font();
    // Fixed pitch is tested first, so a value such as 5 given to SetFontPitch reads back as 2.
    if (f.fixedPitch())
        return 2;
    return f.styleHint() == QFont::SansSerif ? 1 : 0;
}

void TQAVControl::SetFontPitch(int v)
{
    QWidget* c = LiveControl();
    QFont f = c->font();
    f.setFixedPitch(v != 0 && v != 1);
    f.setStyleHint(v == 0 ? QFont::AnyStyle : v == 1 ? QFont::SansSerif : QFont::Monospace);
    c->setFont(f);
}

QString TQAVControl::GetFontName() const
{
    QWidget* c = LiveControl();
    const QVariant v = c->property(kFontNameProp);
    // Returns the name as it was assigned: after setting Arial the widget uses Liberation Sans,
    // yet the script still reads Arial.
    return v.isValid() ? v.toString() : c->font().family();
}

void TQAVControl::SetFontName(const QString& v)
{
    QWidget* c = LiveControl();
    c->setProperty(kFontNameProp, v);
    QFont f = c->font();
    f.setFamily(MapFontFamily(v));
    c->setFont(f);
}

QString TQAVControl::GetHint() const { return LiveControl()->toolTip(); }
void TQAVControl::SetHint(const QString& v) { LiveControl()->setToolTip(v); }

void TQAVControl::SetBounds(int x, int y, int w, int h)
{
    // Negative sizes become 0. The four single-value setters below pass the other three values
    // through unchanged.
    AlignLayout::SetBounds(LiveControl(), QRect(x, y, std::max(0, w), std::max(0, h)));
}

int TQAVControl::GetLeft() const { return LiveControl()->x(); }
int TQAVControl::GetTop() const { return LiveControl()->y(); }
int TQAVControl::GetWidth() const { return LiveControl()->width(); }
int TQAVControl::GetHeight() const { return LiveControl()->height(); }
void TQAVControl::SetLeft(int v) { QWidget* c = LiveControl(); SetBounds(v, c->y(), c->width(), c->height()); }
void TQAVControl::SetTop(int v) { QWidget* c = LiveControl(); SetBounds(c->x(), v, c->width(), c->height()); }
void TQAVControl::SetWidth(int v) { QWidget* c = LiveControl(); SetBounds(c->x(), c->y(), v, c->height()); }
void TQAVControl::SetHeight(int v) { QWidget* c = LiveControl(); SetBounds(c->x(), c->y(), c->width(), v); }

namespace {
// The windowed siblings of a control in tab order (stored order first, then creation order).
QList<QWidget*> tabSiblings(QWidget* parent)
{
    QList<QWidget*> list;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            list << w;
    // Widgets without a stored order get 1e9 and land behind the numbered ones. The sort must be
    // stable, or widgets with equal keys would lose their creation order.
    std::stable_sort(list.begin(), list.end(), [](QWidget* a, QWidget* b) {
        const QVariant va = a->property(kTabOrderProp), vb = b->property(kTabOrderProp);
        return (va.isValid() ? va.toDouble() : 1e9) < (vb.isValid() ? vb.toDouble() : 1e9);
    });
    return list;
}
} // namespace

int TQAVControl::GetTabOrder() const
{
    QWidget* c = LiveControl();
    QWidget* p = c->parentWidget();
    return p ? int(tabSiblings(p).indexOf(c)) : 0;
}

void TQAVControl::SetTabOrder(int v)
{
    QWidget* c = LiveControl();
    QWidget* p = c->parentWidget();
    if (!p)
        return;
    QList<QWidget*> list = tabSiblings(p);
    // Removed before inserting so that v is the final position, limited to the list. With siblings
    // A, B, C, moving C to 0 gives C, A, B; moving A to 99 gives B, C, A.
    list.removeOne(c);
    list.insert(std::clamp<qsizetype>(v, 0, list.size()), c);
    for (int i = 0; i < list.size(); ++i) {
        // Every sibling is renumbered from 0, so the stored orders have no gaps or duplicates, and
        // Qt's focus chain is linked pair by pair to match.
        list[i]->setProperty(kTabOrderProp, i);
        if (i > 0)
            QWidget::setTabOrder(list[i - 1], list[i]);
    }
}

bool TQAVControl::GetAnchor(int bit) const { return AlignLayout::Anchors(LiveControl()) & bit; }
void TQAVControl::SetAnchor(int bit, bool on)
{
    QWidget* c = LiveControl();
    const int a = AlignLayout::Anchors(c);
    // The anchors form a bit mask; the other bits are kept when one is switched.
    AlignLayout::SetAnchors(c, on ? (a | bit) : (a & ~bit));
}

// Scripts see 0 as no limit, where Qt uses QWIDGETSIZE_MAX. The setters translate back, and also
// treat negative values as no limit.
int TQAVControl::GetMaxH() const { const int v = LiveControl()->maximumHeight(); return v >= QWIDGETSIZE_MAX ? 0 : v; }
int TQAVControl::GetMaxW() const { const int v = LiveControl()->maximumWidth(); return v >= QWIDGETSIZE_MAX ? 0 : v; }
int TQAVControl::GetMinH() const { return LiveControl()->minimumHeight(); }
int TQAVControl::GetMinW() const { return LiveControl()->minimumWidth(); }
void TQAVControl::SetMaxH(int v) { LiveControl()->setMaximumHeight(v > 0 ? v : QWIDGETSIZE_MAX); }
void TQAVControl::SetMaxW(int v) { LiveControl()->setMaximumWidth(v > 0 ? v : QWIDGETSIZE_MAX); }
void TQAVControl::SetMinH(int v) { LiveControl()->setMinimumHeight(std::max(0, v)); }
void TQAVControl::SetMinW(int v) { LiveControl()->setMinimumWidth(std::max(0, v)); }

// ---- popup menus ----

void TQAVControl::SetOnPopupMenu(const QString& v)
{
    QWidget* c = LiveControl();
    // The old menu goes before a new one is made. With an empty name FPopup stays null, and
    // eventFilter leaves context menu requests to the widget again.
    if (!FOnPopupMenu.isEmpty() && FPopup)
        delete FPopup.data();
    if (!v.isEmpty()) {
        // The menu is a child of the control and is destroyed with it.
        FPopup = new QMenu(c);
        if (!FPopupHandlers)
            FPopupHandlers = std::make_unique<QStringList>();
    }
    FOnPopupMenu = v;
}

void TQAVControl::PopupMenuPopup()
{
    ScriptValue r;
    try {
        FireEvent(Control(), FOnPopupMenu, r);
        // The script returns the menu as text. An empty result, like an exception, leaves the
        // items of the previous request in place.
        if (!r.isEmptyOrNull())
            BuildPopupMenu(r.toString());
    } catch (...) {
        HandleSlotException(std::current_exception());
    }
}

namespace {
// The backslash belongs to an unquoted word because it separates menu levels; blanks and other
// punctuation need quotes.
bool wordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('\\') || c == QLatin1Char('_');
}
} // namespace

void TQAVControl::BuildPopupMenu(const QString& itemsText)
{
    // The text is a series of items, each a bar, a path and optionally a handler and an icon,
    // separated by commas. From File\Open,DoOpen,open|"Save as",DoSave come a submenu File with
    // Open, handler index 0, and a top-level item Save as, index 1.
    if (!FPopup || !FPopupHandlers)
        return;
    // Both are cleared together, since the items hold indexes into the handler list.
    FPopup->clear();
    FPopupHandlers->clear();
    QString s = itemsText;
    // The first bar is optional; adding it lets the loop treat all items alike.
    if (!s.startsWith(QLatin1Char('|')))
        s.prepend(QLatin1Char('|'));
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto blanks = [&] { while (i < n && (s.at(i) == QLatin1Char(' ') || s.at(i) == QLatin1Char('\t'))) ++i; };
    // Reads one quoted or plain word and skips the blanks around it. A missing closing quote takes
    // everything up to the end of the text.
    auto word = [&] {
        blanks();
        QString w;
        if (i < n && s.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n && s.at(i) != QLatin1Char('"'))
                w += s.at(i++);
            if (i < n) ++i;
        } else {
            while (i < n && wordChar(s.at(i)))
                w += s.at(i++);
        }
        blanks();
        return w;
    };
    while (true) {
        blanks();
        // Anything but a bar ends the parsing silently and keeps the items built so far. Unquoted
        // |Save as,DoSave thus yields an item Save without a handler and stops at the a.
        if (i >= n || s.at(i) != QLatin1Char('|'))
            break;
        ++i;
        const QString path = word();
        QString handler, icon;
        if (i < n && s.at(i) == QLatin1Char(',')) {
            ++i;
            handler = word();
            if (i < n && s.at(i) == QLatin1Char(',')) {
                ++i;
                icon = word();
            }
        }
        // Skips an item without a path; the position has already moved past its bar, so the loop
        // still advances.
        if (path.isEmpty())
            continue;
        const QStringList parts = path.split(QLatin1Char('\\'));
        QMenu* level = FPopup.data();
        for (int k = 0; k + 1 < parts.size(); ++k) {
            QMenu* sub = nullptr;
            // Reuses a submenu of the same name, ignoring case, so File\Open and file\Close end up
            // in one submenu.
            for (QAction* a : level->actions())
                if (a->menu() && a->text().compare(parts[k], Qt::CaseInsensitive) == 0) {
                    sub = a->menu();
                    break;
                }
            if (!sub)
                sub = level->addMenu(parts[k]);
            level = sub;
        }
        QAction* act = level->addAction(parts.last());
        // -1 marks an item without a handler; otherwise the data is the index into FPopupHandlers.
        act->setData(-1);
        if (!handler.isEmpty()) {
            act->setData(int(FPopupHandlers->size()));
            FPopupHandlers->append(handler);
            connect(act, &QAction::triggered, this, [this, act] {
                const int tag = act->data().toInt();
                if (!FPopupHandlers || tag < 0 || tag >= FPopupHandlers->size())
                    return;
                // Copied, because the script it starts may rebuild or clear the list.
                const QString h = FPopupHandlers->at(tag);
                if (h.isEmpty())
                    return;
                TQAVList args(true, QString(), nullptr);
                // For a menu item Sender is the text of the item, not the name of a component.
                args.Add(new TQAVVar(ScriptValue(act->text()), QStringLiteral("Sender")));
                ScriptValue r;
                try {
                    CallScriptProc(h, &args, r);
                } catch (...) {
                    HandleSlotException(std::current_exception());
                }
            });
        }
        if (!icon.isEmpty())
            if (IIconLibrary* lib = CurrentIconLibrary()) {
                const QPixmap pm = TransparentGlyph(lib->IconBitmap(icon));
                if (!pm.isNull())
                    act->setIcon(QIcon(pm));
            }
        // The icon name is kept even when no library is set or no picture was found.
        act->setProperty("qav_icon", icon);
    }
}

// ---- TQAVAlignmentControl ----

int TQAVAlignmentControl::GetAlignment() const
{
    // Alignment is 0 for left, 1 for right, 2 for centre. Widgets other than labels take part
    // through an alignment property; without one the result is 0 and SetAlignment does nothing.
    QWidget* c = LiveControl();
    Qt::Alignment a;
    if (auto* l = qobject_cast<QLabel*>(c)) a = l->alignment();
    else if (c->metaObject()->indexOfProperty("alignment") >= 0) a = Qt::Alignment(c->property("alignment").toInt());
    else return 0;
    return (a & Qt::AlignRight) ? 1 : (a & Qt::AlignHCenter) ? 2 : 0;
}

void TQAVAlignmentControl::SetAlignment(int v)
{
    QWidget* c = LiveControl();
    const Qt::Alignment h = v == 1 ? Qt::AlignRight : v == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    if (auto* l = qobject_cast<QLabel*>(c))
        l->setAlignment((l->alignment() & Qt::AlignVertical_Mask) | h);
    else if (c->metaObject()->indexOfProperty("alignment") >= 0)
        c->setProperty("alignment", int(h | Qt::AlignVCenter));
}

// ---- panels ----

TPanelWidget::TPanelWidget(QWidget* parent) : QFrame(parent)
{
    UpdateFrame();
}

void TPanelWidget::UpdateFrame()
{
    // Each bevel that is not 0 takes one pixel on every side, so the margin is 0, 1 or 2 and child
    // contents stay clear of the lines.
    const int w = (BevelOuter ? 1 : 0) + (BevelInner ? 1 : 0);
    setContentsMargins(w, w, w, w);
    update();
}

void TPanelWidget::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter p(this);
    auto bevel = [&](QRect r, int kind) {
        // Kind 0 is no bevel. Kind 3 draws nothing either, but still takes up its pixel in the
        // margin and in the inset below.
        if (kind == 0 || kind == 3)
            return;
        const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
        // Kind 2 looks raised, with light top and left edges; kind 1 swaps the colours and looks
        // sunken.
        const QColor tl = kind == 2 ? light : dark, br = kind == 2 ? dark : light;
        p.setPen(tl);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(br);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    };
    QRect r = rect();
    bevel(r, BevelOuter);
    if (BevelOuter) r.adjust(1, 1, -1, -1);
    bevel(r, BevelInner);
    if (!Caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        // Centred in the whole widget and not within the bevels, and drawn last so that it lies on
        // top.
        p.drawText(rect(), Qt::AlignCenter, Caption);
    }
}

TQAVPanel::TQAVPanel(QWidget* panel, const TDefaultValues* defaults) : TQAVControl(panel, defaults) {}

QString TQAVPanel::CaptionText() const { return TQAVComponent::CaptionText(); }
void TQAVPanel::SetCaptionText(const QString& text) { TQAVComponent::SetCaptionText(text); }

int TQAVPanel::GetBevelInner() const
{
    // A wrapped widget that is not a TPanelWidget reads as 0, and the bevel setters ignore it.
    auto* p = qobject_cast<TPanelWidget*>(LiveControl());
    return p ? p->BevelInner : 0;
}
void TQAVPanel::SetBevelInner(int v)
{
    // Values are limited to 0..3, and UpdateFrame must follow because the margins depend on the
    // bevels.
    if (auto* p = qobject_cast<TPanelWidget*>(LiveControl())) { p->BevelInner = std::clamp(v, 0, 3); p->UpdateFrame(); }
}
int TQAVPanel::GetBevelOuter() const
{
    auto* p = qobject_cast<TPanelWidget*>(LiveControl());
    return p ? p->BevelOuter : 0;
}
void TQAVPanel::SetBevelOuter(int v)
{
    if (auto* p = qobject_cast<TPanelWidget*>(LiveControl())) { p->BevelOuter = std::clamp(v, 0, 3); p->UpdateFrame(); }
}

// ---- services ----

namespace {
// Only borrowed: replacing or clearing it deletes nothing, so whoever sets the library must keep
// it alive while it is set. Null means menus are built without pictures.
IIconLibrary* gIcons = nullptr;
}
IIconLibrary* CurrentIconLibrary() { return gIcons; }

QPixmap TransparentGlyph(const QPixmap& picture)
{
    // A picture with its own alpha channel is used as it is; masking is only for pictures that
    // mark the background by colour.
    if (picture.isNull() || picture.hasAlphaChannel())
        return picture;
    QPixmap pm = picture;
    const QImage img = pm.toImage();
    // Pixels with the colour of the bottom-left corner become transparent, the same corner that
    // MakeGrayGlyph takes as background.
    pm.setMask(QBitmap::fromImage(img.createMaskFromColor(img.pixel(0, img.height() - 1), Qt::MaskInColor)));
    return pm;
}
void SetIconLibrary(IIconLibrary* library) { gIcons = library; }

FormServices& formServices()
{
    // One shared instance, built on first use, which avoids depending on the initialization order
    // of other globals.
    static FormServices s;
    return s;
}

void HandleSlotException(std::exception_ptr e)
{
    // An installed handler takes over completely and gets every exception, including
    // DummyException.
    if (const auto& h = formServices().ApplicationException) {
        h(e);
        return;
    }
    try {
        // Rethrowing is the way to sort an exception_ptr by type. DummyException and unknown types
        // end silently, the others show a message box; nothing caught here travels on into Qt.
        std::rethrow_exception(e);
    } catch (const DummyException&) {
    } catch (const EScriptError& ex) {
        ShowErrorBox(ex.Message(), QCoreApplication::applicationName(), QString());
    } catch (const std::exception& ex) {
        ShowErrorBox(QString::fromUtf8(ex.what()), QCoreApplication::applicationName(), QString());
    } catch (...) {
    }
}

} // namespace qav
