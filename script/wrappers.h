#pragma once
// The base wrappers every script component derives from: TQAVComponent for any component,
// TQAVControl for visual controls, TQAVAlignmentControl for controls with a text alignment,
// the panel wrapper that also wraps a module form and its tool bar, and the default look
// of new controls.
#include "script/components.h"
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>


class QWidget;

namespace qav {

// Colour values of the class library (0x00BBGGRR; system colours 0xFF0000nn).
inline constexpr int clWindow = int(0xFF000005u);
inline constexpr int clWindowText = int(0xFF000008u);
inline constexpr int clBtnFace = int(0xFF00000Fu);
// The colour a colour value stands for (system colours from the application's palette).
QColor ColorToQColor(int color);

// The default look of the controls a module window creates.
class TDefaultValues {
public:
    enum Style { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
    int Color = clWindow;
    int FontColor = clWindowText;
    int FontSize = 8;
    int FontStyle = 0;
    int FontPitch = 0; // 0 default, 1 variable, 2 fixed
    QString FontName = QStringLiteral("MS Sans Serif");
    void Assign(const TDefaultValues& other) { *this = other; }
    // Section "General" of the file (mapped through mapPath; bare names in the program
    // folder); a missing file keeps the defaults.
    void LoadFromIni(const QString& fileName);
};

// The font family that stands for a Windows font name here.
QString MapFontFamily(const QString& windowsName);

// Grey of a colour: 0.3 R + 0.59 G + 0.11 B, rounded. Mode 0 greys every pixel that is not
// the transparent colour (the bottom-left pixel) in place; mode 1 makes the image twice as
// wide, the right half its grey copy.
void MakeGrayGlyph(QImage& image, int mode);

// Windows virtual-key code of a Qt key; 0 when there is none.
int VirtualKeyCode(int qtKey);

class TTemplateForm;

class TQAVComponent : public QObject, public TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
    Q_PROPERTY(int Version MEMBER Version)
    Q_PROPERTY(QString Comment MEMBER Comment)
    Q_PROPERTY(int TabSort MEMBER TabSort)
public:
    explicit TQAVComponent(QObject* component);
    ~TQAVComponent() override;

    void SetName(const QString& value) override;
    int GetKind() override { return kindComponent; }
    bool IsComponent() const override { return true; }
    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    void* PublishedGadget() override { return nullptr; }

    // The wrapped component; nullptr once its window freed it.
    QObject* Component() const { return FComponent.data(); }
    // The wrapped component, or a clear script error when it is gone.
    QObject* LiveComponent() const;
    virtual void Loaded() { Loading = false; }
    // Runs the handler with an argument list holding "Sender" (the sender's object name).
    void FireEvent(QObject* sender, const QString& handler, ScriptValue& result);
    void CallScriptProc(const QString& proc, TQAVList* args, ScriptValue& result);
    bool ApplyLocalizedProp(const QString& propName);

    // The callbacks the factory points at the module form.
    std::function<TQAVObject*(const QString& name)> OnFindObject;
    std::function<void(const QString& proc, TQAVList* args, ScriptValue& result)> OnRunProc;
    std::function<void(const QString& text, QString& result)> OnExpandText;
    bool Loading = true;
    bool OwnsComponent = false;
    bool Dynamic = false;
    int Version = 0;
    QString Comment;
    int TabSort = 0;

protected:
    // The component's caption-like text ("Caption"); controls without one read empty.
    virtual bool HasCaption() const;
    virtual QString CaptionText() const;
    virtual void SetCaptionText(const QString& text);
    QPointer<QObject> FComponent;
};

class TQAVControl : public TQAVComponent {
    Q_OBJECT
    Q_PROPERTY(int Align READ GetAlign WRITE SetAlign)
    Q_PROPERTY(int Tag READ GetTag WRITE SetTag)
    Q_PROPERTY(qav::ScriptValue Color READ GetColor WRITE SetColor)
    Q_PROPERTY(qav::ScriptValue FontColor READ GetFontColor WRITE SetFontColor)
    Q_PROPERTY(int FontSize READ GetFontSize WRITE SetFontSize)
    Q_PROPERTY(bool FontBold READ GetFontBold WRITE SetFontBold)
    Q_PROPERTY(bool FontUnderline READ GetFontUnderline WRITE SetFontUnderline)
    Q_PROPERTY(bool FontItalic READ GetFontItalic WRITE SetFontItalic)
    Q_PROPERTY(int FontPitch READ GetFontPitch WRITE SetFontPitch)
    Q_PROPERTY(QString FontName READ GetFontName WRITE SetFontName)
    Q_PROPERTY(QString Hint READ GetHint WRITE SetHint)
    Q_PROPERTY(int Left READ GetLeft WRITE SetLeft)
    Q_PROPERTY(int Top READ GetTop WRITE SetTop)
    Q_PROPERTY(int Width READ GetWidth WRITE SetWidth)
    Q_PROPERTY(int Height READ GetHeight WRITE SetHeight)
    Q_PROPERTY(QString Parent READ GetParentName WRITE SetParent)
    Q_PROPERTY(int TabOrder READ GetTabOrder WRITE SetTabOrder)
    Q_PROPERTY(bool Visible READ GetVisible WRITE SetVisible)
    Q_PROPERTY(bool Enabled READ GetEnabled WRITE SetEnabled)
    Q_PROPERTY(QString Value READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(bool AnchorTop READ GetAnchorTop WRITE SetAnchorTop)
    Q_PROPERTY(bool AnchorLeft READ GetAnchorLeft WRITE SetAnchorLeft)
    Q_PROPERTY(bool AnchorBottom READ GetAnchorBottom WRITE SetAnchorBottom)
    Q_PROPERTY(bool AnchorRight READ GetAnchorRight WRITE SetAnchorRight)
    Q_PROPERTY(int ConstraintMaxHeight READ GetMaxH WRITE SetMaxH)
    Q_PROPERTY(int ConstraintMaxWidth READ GetMaxW WRITE SetMaxW)
    Q_PROPERTY(int ConstraintMinHeight READ GetMinH WRITE SetMinH)
    Q_PROPERTY(int ConstraintMinWidth READ GetMinW WRITE SetMinW)
    Q_PROPERTY(bool AllowReadOnly MEMBER AllowReadOnly)
    Q_PROPERTY(QString OnClick MEMBER OnClick)
    Q_PROPERTY(QString OnDblClick MEMBER OnDblClick)
    Q_PROPERTY(QString OnEnter MEMBER OnEnter)
    Q_PROPERTY(QString OnExit MEMBER OnExit)
    Q_PROPERTY(QString OnKeyPress MEMBER OnKeyPress)
    Q_PROPERTY(QString OnKeyDown MEMBER OnKeyDown)
    Q_PROPERTY(QString OnKeyUP MEMBER OnKeyUp)
    Q_PROPERTY(QString OnPopupMenu READ GetOnPopupMenu WRITE SetOnPopupMenu)
public:
    TQAVControl(QWidget* control, const TDefaultValues* defaults);
    ~TQAVControl() override;

    QWidget* Control() const { return qobject_cast<QWidget*>(FComponent.data()); }
    // The control, or a clear script error when its window freed it.
    QWidget* LiveControl() const;
    void SetName(const QString& value) override;
    void Loaded() override;
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    // Its own members (and those of the controls below it) go by name: SETFOCUS, EXECUTE, ...
    bool MembersByPath() const override { return true; }
    virtual void SetParentByName(const QString& name);
    virtual void SetVisible(bool value);
    virtual void SetEnabled(bool value);

    // Marks an event of a control as handled by other code: a wrapper then leaves it alone.
    static void MarkEventHandled(QWidget* control, const char* eventName);
    // Whether this wrapper runs the event (it was free when the wrapper hooked it).
    bool Hooked(const char* eventName) const;

    // Popup menu (exposed for the window's context-menu request and tests).
    void PopupMenuPopup();
    void BuildPopupMenu(const QString& items);
    QMenu* PopupMenu() const { return FPopup.data(); }

    QString OnClick, OnDblClick, OnEnter, OnExit, OnKeyPress, OnKeyDown, OnKeyUp, OnChange;
    bool AllowReadOnly = true;
    QString ParentName;

protected:
    // The control of the script object named name: nullptr when no object has that name; a
    // cast error when the object is no control (or its control is gone).
    QWidget* FindNamedControl(const QString& name) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void DoChange();
    void Fire(const QString& handler);

private:
    int GetAlign() const;
    void SetAlign(int v);
    int GetTag() const;
    void SetTag(int v);
    ScriptValue GetColor() const;
    void SetColor(const ScriptValue& v);
    ScriptValue GetFontColor() const;
    void SetFontColor(const ScriptValue& v);
    int GetFontSize() const;
    void SetFontSize(int v);
    bool GetFontBold() const;
    void SetFontBold(bool v);
    bool GetFontUnderline() const;
    void SetFontUnderline(bool v);
    bool GetFontItalic() const;
    void SetFontItalic(bool v);
    int GetFontPitch() const;
    void SetFontPitch(int v);
    QString GetFontName() const;
    void SetFontName(const QString& v);
    QString GetHint() const;
    void SetHint(const QString& v);
    int GetLeft() const;
    void SetLeft(int v);
    int GetTop() const;
    void SetTop(int v);
    int GetWidth() const;
    void SetWidth(int v);
    int GetHeight() const;
    void SetHeight(int v);
    QString GetParentName() const { return ParentName; }
    void SetParent(const QString& v);
    int GetTabOrder() const;
    void SetTabOrder(int v);
    bool GetVisible() const;
    bool GetEnabled() const;
    bool GetAnchor(int bit) const;
    void SetAnchor(int bit, bool on);
    bool GetAnchorTop() const { return GetAnchor(2); }
    void SetAnchorTop(bool v) { SetAnchor(2, v); }
    bool GetAnchorLeft() const { return GetAnchor(1); }
    void SetAnchorLeft(bool v) { SetAnchor(1, v); }
    bool GetAnchorBottom() const { return GetAnchor(8); }
    void SetAnchorBottom(bool v) { SetAnchor(8, v); }
    bool GetAnchorRight() const { return GetAnchor(4); }
    void SetAnchorRight(bool v) { SetAnchor(4, v); }
    int GetMaxH() const;
    void SetMaxH(int v);
    int GetMaxW() const;
    void SetMaxW(int v);
    int GetMinH() const;
    void SetMinH(int v);
    int GetMinW() const;
    void SetMinW(int v);
    QString GetOnPopupMenu() const { return FOnPopupMenu; }
    void SetOnPopupMenu(const QString& v);
    void ApplyPalette();
    ScriptValue ColorProp(const char* prop, int def) const;
    void SetColorProp(const char* prop, const ScriptValue& v, int def);
    void SetBounds(int x, int y, int w, int h);
    void KeyEvent(const QString& handler, QKeyEvent* e, bool press);

    QPointer<QMenu> FPopup;
    QString FOnPopupMenu;
    std::unique_ptr<QStringList> FPopupHandlers;
    QStringList FHooked;
};

class TQAVAlignmentControl : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(int Alignment READ GetAlignment WRITE SetAlignment)
public:
    using TQAVControl::TQAVControl;
protected:
    virtual int GetAlignment() const;
    virtual void SetAlignment(int v);
};

// The panel control: a frame with a centred caption and two bevels.
class TPanelWidget : public QFrame {
    Q_OBJECT
public:
    explicit TPanelWidget(QWidget* parent = nullptr);
    QString Caption;
    int BevelInner = 0; // 0 none, 1 lowered, 2 raised, 3 space
    int BevelOuter = 2;
    void UpdateFrame();
protected:
    void paintEvent(QPaintEvent* e) override;
};

class TQAVPanel : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(int BevelInner READ GetBevelInner WRITE SetBevelInner)
    Q_PROPERTY(int BevelOuter READ GetBevelOuter WRITE SetBevelOuter)
public:
    TQAVPanel(QWidget* panel, const TDefaultValues* defaults);
protected:
    bool HasCaption() const override { return true; }
    QString CaptionText() const override;
    void SetCaptionText(const QString& text) override;
private:
    int GetBevelInner() const;
    void SetBevelInner(int v);
    int GetBevelOuter() const;
    void SetBevelOuter(int v);
};

} // namespace qav
