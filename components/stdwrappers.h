/*
 * Makes Qt controls scriptable: a wrapper takes an existing widget, or for the image list a
 * component object, and publishes named properties through Qt's meta-object system. A property
 * access runs a private accessor, or for a MEMBER property touches a field with no code in
 * between. Where a wrapper has fields of its own, such as the glyph and lookup dataset names,
 * reads are answered from them; otherwise the value has to come from the control or a base class.
 * The combo box, image and page control refer to other objects by name and override Loaded().
 */
#pragma once
// The script wrappers of the standard controls a module form holds, and their factory types.
#include "components/imagelist.h"
#include "script/wrappers.h"

#include <QPointer>
#include <QSize>

// The header only holds or passes pointers to these classes, so forward declarations are enough;
// code that calls into them must include the Qt headers itself.
class QShortcut;
class QAbstractButton;

namespace qav {

class TTemplateForm;
class TDataSource;

// Registers types 1-3, 5-8, 10, 12, 15, 17-20, 22, 25, 36, 37, 40 and 104.
void RegisterStandardComponents();

// The size a control of that module type gets when its description gives no bounds.
QSize DefaultControlSize(int type);

// The data source of the script dataset the name resolves to; nullptr when the name is
// empty or resolves to nothing; any other object is the cast error.
TDataSource* ResolveDataSource(TQAVComponent& w, const QString& name);

// Value and Text share one accessor pair, so writing either changes what both return. OnChange is
// not declared in this class: the MEMBER property binds to an inherited field, which must stay
// accessible to derived classes.
class TQAVEdit : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(QString Value READ GetText WRITE SetText)
    Q_PROPERTY(QString Text READ GetText WRITE SetText)
    Q_PROPERTY(QString Mask READ GetMask WRITE SetMask)
    Q_PROPERTY(int MaxLength READ GetMaxLength WRITE SetMaxLength)
    Q_PROPERTY(QString PasswordChar READ GetPasswordChar WRITE SetPasswordChar)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool TableEditEnabled READ GetTableEditEnabled WRITE SetTableEditEnabled)
    Q_PROPERTY(bool Border READ GetBorder WRITE SetBorder)
    Q_PROPERTY(QString OnChange MEMBER OnChange)
public:
    // The parameter is a plain QWidget, as in the other control wrappers except the tab sheet's,
    // so the compiler accepts any widget here. The caller has to pair the wrapper with the kind of
    // control its accessors work on.
    TQAVEdit(QWidget* edit, const TDefaultValues* defaults);
    void Loaded() override;
private:
    // The accessors can be private because moc places its property dispatch inside the class.
    // Scripts still reach them through the meta-object, while C++ callers cannot bypass the
    // property.
    QString GetText() const;
    void SetText(const QString& v);
    QString GetMask() const;
    void SetMask(const QString& v);
    int GetMaxLength() const;
    void SetMaxLength(int v);
    QString GetPasswordChar() const;
    void SetPasswordChar(const QString& v);
    bool GetReadOnly() const;
    void SetReadOnly(bool v);
    // Keeps the property name readable and assignable with no state behind it: after a script
    // writes true, a read still gives false.
    bool GetTableEditEnabled() const { return false; }
    void SetTableEditEnabled(bool) {}
    bool GetBorder() const;
    void SetBorder(bool v);
};

// Alignment is not listed among the properties here; the class supplies it by overriding the
// virtual accessor pair of TQAVAlignmentControl.
class TQAVMemo : public TQAVAlignmentControl {
    Q_OBJECT
    Q_PROPERTY(QString Value READ GetText WRITE SetText)
    Q_PROPERTY(QString Text READ GetText WRITE SetText)
    Q_PROPERTY(int ScrollBars READ GetScrollBars WRITE SetScrollBars)
    Q_PROPERTY(bool WantReturns READ GetWantReturns WRITE SetWantReturns)
    Q_PROPERTY(bool WantTabs READ GetWantTabs WRITE SetWantTabs)
    Q_PROPERTY(bool WordWrap READ GetWordWrap WRITE SetWordWrap)
    Q_PROPERTY(int MaxLength READ GetMaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QString OnChange MEMBER OnChange)
public:
    TQAVMemo(QWidget* memo, const TDefaultValues* defaults);
    void Loaded() override;
protected:
    int GetAlignment() const override;
    void SetAlignment(int v) override;
private:
    QString GetText() const;
    void SetText(const QString& v);
    int GetScrollBars() const;
    void SetScrollBars(int v);
    bool GetWantReturns() const;
    void SetWantReturns(bool v);
    bool GetWantTabs() const;
    void SetWantTabs(bool v);
    bool GetWordWrap() const;
    void SetWordWrap(bool v);
    int GetMaxLength() const;
    void SetMaxLength(int v);
    bool GetReadOnly() const;
    void SetReadOnly(bool v);
    // Alignment value held in the wrapper itself, 0 until something sets it. GetAlignment and
    // SetAlignment are both overridden, so a change to one has to be matched in the other.
    int FAlignment = 0;
};

// Caption writes go through the virtual SetCaptionText, which this class overrides, so a new text
// set by a script or through the base class runs the label's own version. Calls made while a base
// constructor runs do not reach it yet.
class TQAVLabel : public TQAVAlignmentControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(bool Autosize READ GetAutoSize WRITE SetAutoSize)
    Q_PROPERTY(int Layout READ GetLayout WRITE SetLayout)
    Q_PROPERTY(bool Transparent READ GetTransparent WRITE SetTransparent)
    Q_PROPERTY(bool WordWrap READ GetWordWrap WRITE SetWordWrap)
public:
    TQAVLabel(QWidget* label, const TDefaultValues* defaults);
protected:
    // Each class here that declares a Caption property also answers true, either directly or by
    // inheritance. Keep the two together when adding a captioned control.
    bool HasCaption() const override { return true; }
    void SetCaptionText(const QString& text) override;
private:
    bool GetAutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);
    int GetLayout() const;
    void SetLayout(int v);
    bool GetTransparent() const;
    void SetTransparent(bool v);
    bool GetWordWrap() const;
    void SetWordWrap(bool v);
    void Fit();
    // Starts true, so a label counts as autosized until Autosize is written. The getter returns
    // this flag rather than asking the widget.
    bool FAutoSize = true;
};

// Glyph by icon name: shared by the bitmap and the speed button.
class TQAVGlyphHolder {
protected:
    // The name is kept because an icon set on a button cannot be turned back into the name it came
    // from; both Glyph getters return this field.
    QString FGlyph;
    // Stores the name and puts its icon (none for an empty or unknown name) on the button.
    bool StoreGlyph(QAbstractButton* button, const QString& name);
};

// TQAVControl has to stay the first base, since moc requires the QObject-derived class to come
// first. The glyph holder is a private base, so its field and helper stay out of the wrapper's
// public interface.
class TQAVButton : public TQAVControl, private TQAVGlyphHolder {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(bool Cancel READ GetCancel WRITE SetCancel)
    Q_PROPERTY(bool Default READ GetDefault WRITE SetDefault)
    Q_PROPERTY(QString Glyph READ GetGlyph WRITE SetGlyph)
    Q_PROPERTY(int Kind READ GetKind_ WRITE SetKind)
    Q_PROPERTY(int Layout READ GetLayout WRITE SetLayout)
public:
    TQAVButton(QWidget* button, const TDefaultValues* defaults, QWidget* form);
protected:
    bool HasCaption() const override { return true; }
private:
    bool GetCancel() const { return FCancel; }
    void SetCancel(bool v);
    bool GetDefault() const { return FDefault; }
    void SetDefault(bool v);
    QString GetGlyph() const { return FGlyph; }
    void SetGlyph(const QString& v);
    // The trailing underscore belongs to the C++ name alone; scripts see the property as Kind.
    // Renaming the method also means changing the READ entry.
    int GetKind_() const;
    void SetKind(int v);
    int GetLayout() const;
    void SetLayout(int v);
    QShortcut* KeyFor(bool enter, bool on);
    // Guarded pointers: the form and the shortcuts are QObjects that can be deleted while the
    // wrapper still exists. Each pointer then reads as null instead of dangling, so test it before
    // use.
    QPointer<QWidget> FForm;
    QPointer<QShortcut> FEnter, FEnter2, FEscape;
    // Both roles start off, and the getters answer from these flags, not from whether a shortcut
    // exists. Code that changes a role has to keep flag and shortcuts in agreement.
    bool FDefault = false, FCancel = false;
};

// Apart from the glyph name in the holder, the class has no fields. Down, GroupIndex, Margin and
// the rest therefore cannot be remembered here and have to be read from outside the wrapper each
// time.
class TQAVSpeedButton : public TQAVControl, private TQAVGlyphHolder {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(QString Glyph READ GetGlyph WRITE SetGlyph)
    Q_PROPERTY(bool AllowAllUp READ GetAllowAllUp WRITE SetAllowAllUp)
    Q_PROPERTY(bool Down READ GetDown WRITE SetDown)
    Q_PROPERTY(bool Flat READ GetFlat WRITE SetFlat)
    Q_PROPERTY(int GroupIndex READ GetGroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(int Margin READ GetMargin WRITE SetMargin)
    Q_PROPERTY(int Spacing READ GetSpacing WRITE SetSpacing)
    Q_PROPERTY(bool Transparent READ GetTransparent WRITE SetTransparent)
    Q_PROPERTY(int Layout READ GetLayout WRITE SetLayout)
public:
    TQAVSpeedButton(QWidget* button, const TDefaultValues* defaults);
protected:
    bool HasCaption() const override { return true; }
private:
    QString GetGlyph() const { return FGlyph; }
    void SetGlyph(const QString& v);
    bool GetAllowAllUp() const;
    void SetAllowAllUp(bool v);
    bool GetDown() const;
    void SetDown(bool v);
    bool GetFlat() const;
    void SetFlat(bool v);
    int GetGroupIndex() const;
    void SetGroupIndex(int v);
    int GetMargin() const;
    void SetMargin(int v);
    int GetSpacing() const;
    void SetSpacing(int v);
    bool GetTransparent() const;
    void SetTransparent(bool v);
    int GetLayout() const;
    void SetLayout(int v);
};

// Six string properties go through one pair of helpers, keyed by property name. Writing "7" to
// Value, for instance, becomes SetText("Value", "7"), and the next read becomes Text("Value").
class TQAVComboBox : public TQAVAlignmentControl {
    Q_OBJECT
    Q_PROPERTY(QString Value READ GetValue WRITE SetValue)
    Q_PROPERTY(QString DisplayValue READ GetDisplayValue WRITE SetDisplayValue)
    Q_PROPERTY(QString AsString READ GetAsString WRITE SetAsString)
    Q_PROPERTY(QString LookupId READ GetLookupId WRITE SetLookupId)
    Q_PROPERTY(QString LookupField READ GetLookupField WRITE SetLookupField)
    Q_PROPERTY(QString LookupIconField READ GetLookupIconField WRITE SetLookupIconField)
    Q_PROPERTY(bool NoEmptyValue READ GetNoEmptyValue WRITE SetNoEmptyValue)
    Q_PROPERTY(int ItemHeight READ GetItemHeight WRITE SetItemHeight)
    Q_PROPERTY(int Style READ GetStyle WRITE SetStyle)
    Q_PROPERTY(QString LookupDataset READ GetLookupDataset WRITE SetLookupDataset)
    Q_PROPERTY(QString OnChange MEMBER OnChange)
public:
    TQAVComboBox(QWidget* combo, const TDefaultValues* defaults);
    void Loaded() override;
private:
    // The key is a bare string, so the compiler cannot catch a misspelt one. Getter and setter of
    // a property must pass the same literal, and a new string property needs just two such
    // one-line accessors.
    QString Text(const char* prop) const;
    void SetText(const char* prop, const QString& v);
    QString GetValue() const { return Text("Value"); }
    void SetValue(const QString& v) { SetText("Value", v); }
    QString GetDisplayValue() const { return Text("DisplayValue"); }
    void SetDisplayValue(const QString& v) { SetText("DisplayValue", v); }
    QString GetAsString() const { return Text("AsString"); }
    void SetAsString(const QString& v) { SetText("AsString", v); }
    QString GetLookupId() const { return Text("LookupId"); }
    void SetLookupId(const QString& v) { SetText("LookupId", v); }
    QString GetLookupField() const { return Text("LookupField"); }
    void SetLookupField(const QString& v) { SetText("LookupField", v); }
    QString GetLookupIconField() const { return Text("LookupIconField"); }
    void SetLookupIconField(const QString& v) { SetText("LookupIconField", v); }
    bool GetNoEmptyValue() const;
    void SetNoEmptyValue(bool v);
    int GetItemHeight() const;
    void SetItemHeight(int v);
    int GetStyle() const;
    void SetStyle(int v);
    // Unlike the other string properties, this one bypasses Text() and returns the wrapper's own
    // field, so it gives the stored name, whether or not that name resolves to a dataset.
    QString GetLookupDataset() const { return FLookupDataset; }
    void SetLookupDataset(const QString& v);
    // Has no parameter, so the dataset name must already be in FLookupDataset when this is called.
    void ApplyLookupDataset();
    QString FLookupDataset;
};

// Takes over the constructors and properties unchanged; Q_OBJECT gives the class its own
// meta-object and class name. A qobject_cast to TQAVComboBox also succeeds on a list box, so code
// that tells them apart must test for TQAVListBox first.
class TQAVListBox : public TQAVComboBox {
    Q_OBJECT
public:
    using TQAVComboBox::TQAVComboBox;
};

// Value and Checked are two names for one state: after Value is set to true, Checked reads true as
// well.
class TQAVCheckBox : public TQAVAlignmentControl {
    Q_OBJECT
    Q_PROPERTY(bool Value READ GetChecked WRITE SetChecked)
    Q_PROPERTY(bool Checked READ GetChecked WRITE SetChecked)
    Q_PROPERTY(QString Caption READ CaptionText WRITE SetCaptionText)
public:
    TQAVCheckBox(QWidget* box, const TDefaultValues* defaults);
protected:
    bool HasCaption() const override { return true; }
private:
    bool GetChecked() const;
    void SetChecked(bool v);
};

// Differs from the check box in its meta-object only. A qobject_cast to TQAVCheckBox matches radio
// buttons too, so test for the derived class first.
class TQAVRadioButton : public TQAVCheckBox {
    Q_OBJECT
public:
    using TQAVCheckBox::TQAVCheckBox;
};

// Value and DateTime are the same property under two names, while Date and Time have accessors of
// their own. The property type is written as qav::ScriptValue because moc records the type name as
// spelled, without resolving the namespace.
class TQAVDateTimeEdit : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(qav::ScriptValue Value READ GetDateTime WRITE SetDateTime)
    Q_PROPERTY(qav::ScriptValue DateTime READ GetDateTime WRITE SetDateTime)
    Q_PROPERTY(qav::ScriptValue Date READ GetDate WRITE SetDate)
    Q_PROPERTY(qav::ScriptValue Time READ GetTime WRITE SetTime)
    Q_PROPERTY(qav::ScriptValue MaxDate READ GetMaxDate WRITE SetMaxDate)
    Q_PROPERTY(qav::ScriptValue MinDate READ GetMinDate WRITE SetMinDate)
    Q_PROPERTY(int Alignment READ GetAlignment WRITE SetAlignment)
    Q_PROPERTY(bool LongDateFormat READ GetLongDateFormat WRITE SetLongDateFormat)
    Q_PROPERTY(bool UpDownDateMode READ GetUpDown WRITE SetUpDown)
    Q_PROPERTY(bool SelectTime READ GetSelectTime WRITE SetSelectTime)
    Q_PROPERTY(bool ParseInput READ GetParseInput WRITE SetParseInput)
    Q_PROPERTY(bool ShowCheckbox READ GetShowCheckbox WRITE SetShowCheckbox)
    Q_PROPERTY(bool Checked READ GetChecked WRITE SetChecked)
    Q_PROPERTY(QString OnChange MEMBER OnChange)
public:
    TQAVDateTimeEdit(QWidget* edit, const TDefaultValues* defaults);
private:
    ScriptValue GetDateTime() const;
    void SetDateTime(const ScriptValue& v);
    ScriptValue GetDate() const;
    void SetDate(const ScriptValue& v);
    ScriptValue GetTime() const;
    void SetTime(const ScriptValue& v);
    ScriptValue GetMaxDate() const;
    void SetMaxDate(const ScriptValue& v);
    ScriptValue GetMinDate() const;
    void SetMinDate(const ScriptValue& v);
    // Declared here because the class derives from TQAVControl and not from TQAVAlignmentControl,
    // whose alignment accessors the memo overrides.
    int GetAlignment() const;
    void SetAlignment(int v);
    bool GetLongDateFormat() const { return FLong; }
    void SetLongDateFormat(bool v);
    bool GetUpDown() const;
    void SetUpDown(bool v);
    bool GetSelectTime() const { return FTime; }
    void SetSelectTime(bool v);
    bool GetParseInput() const;
    void SetParseInput(bool v);
    bool GetShowCheckbox() const;
    void SetShowCheckbox(bool v);
    bool GetChecked() const;
    void SetChecked(bool v);
    void ApplyFormat();
    // Takes a plain double, whereas the property setters receive a ScriptValue. A setter has to
    // convert first and decide what to do with a value that holds no number.
    void Put(double value);
    // LongDateFormat and SelectTime are read back from these flags, both false at the start.
    // Changing the control's format directly would leave them unaware of it.
    bool FLong = false, FTime = false;
};

// Value is a double here, where the edit and the memo use a string, so scripts exchange numbers
// with it and there is no Text property. The class has no fields: limits, format and flags all
// have to be kept outside the wrapper.
class TQAVCurrencyEdit : public TQAVAlignmentControl {
    Q_OBJECT
    Q_PROPERTY(double Value READ GetValue WRITE SetValue)
    Q_PROPERTY(bool AutoSelect READ GetAutoSelect WRITE SetAutoSelect)
    Q_PROPERTY(bool AutoSize READ GetAutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool BeepOnError READ GetBeepOnError WRITE SetBeepOnError)
    Q_PROPERTY(bool CheckOnExit READ GetCheckOnExit WRITE SetCheckOnExit)
    Q_PROPERTY(int DecimalPlaces READ GetDecimalPlaces WRITE SetDecimalPlaces)
    Q_PROPERTY(QString DisplayFormat READ GetDisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(bool FormatOnEditing READ GetFormatOnEditing WRITE SetFormatOnEditing)
    Q_PROPERTY(int MaxLength READ GetMaxLength WRITE SetMaxLength)
    Q_PROPERTY(double MaxValue READ GetMaxValue WRITE SetMaxValue)
    Q_PROPERTY(double MinValue READ GetMinValue WRITE SetMinValue)
    Q_PROPERTY(bool ZeroEmpty READ GetZeroEmpty WRITE SetZeroEmpty)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QString OnChange MEMBER OnChange)
public:
    TQAVCurrencyEdit(QWidget* edit, const TDefaultValues* defaults);
private:
    double GetValue() const;
    void SetValue(double v);
    bool GetAutoSelect() const;
    void SetAutoSelect(bool v);
    bool GetAutoSize() const;
    void SetAutoSize(bool v);
    bool GetBeepOnError() const;
    void SetBeepOnError(bool v);
    bool GetCheckOnExit() const;
    void SetCheckOnExit(bool v);
    int GetDecimalPlaces() const;
    void SetDecimalPlaces(int v);
    QString GetDisplayFormat() const;
    void SetDisplayFormat(const QString& v);
    bool GetFormatOnEditing() const;
    void SetFormatOnEditing(bool v);
    int GetMaxLength() const;
    void SetMaxLength(int v);
    double GetMaxValue() const;
    void SetMaxValue(double v);
    double GetMinValue() const;
    void SetMinValue(double v);
    bool GetZeroEmpty() const;
    void SetZeroEmpty(bool v);
    bool GetReadOnly() const;
    void SetReadOnly(bool v);
};

// Value means the shape for this control, passed as an int, and not some content as in the edit
// controls.
class TQAVBevel : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(int Value READ GetShape WRITE SetShape)
    Q_PROPERTY(bool StyleRaised READ GetRaised WRITE SetRaised)
public:
    TQAVBevel(QWidget* bevel, const TDefaultValues* defaults);
private:
    int GetShape() const;
    void SetShape(int v);
    bool GetRaised() const;
    void SetRaised(bool v);
};

// Adds no caption code of its own: the property uses the inherited CaptionText and SetCaptionText,
// and HasCaption switches the caption on for this type.
class TQAVGroupBox : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ CaptionText WRITE SetCaptionText)
public:
    TQAVGroupBox(QWidget* box, const TDefaultValues* defaults);
protected:
    bool HasCaption() const override { return true; }
};

class TQAVImage : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(bool Border READ GetBorder WRITE SetBorder)
    Q_PROPERTY(bool Center READ GetCenter WRITE SetCenter)
    Q_PROPERTY(bool Stretch READ GetStretch WRITE SetStretch)
    Q_PROPERTY(QString DataField READ GetDataField WRITE SetDataField)
    Q_PROPERTY(QString DataSource MEMBER DataSourceName)
public:
    TQAVImage(QWidget* image, const TDefaultValues* defaults);
    void Loaded() override;
    // Bound as a MEMBER property, so a script assignment only stores the name. No setter runs, and
    // nothing is resolved or rebound at that moment. DataField, by contrast, goes through an
    // accessor.
    QString DataSourceName;
private:
    bool GetBorder() const;
    void SetBorder(bool v);
    bool GetCenter() const;
    void SetCenter(bool v);
    bool GetStretch() const;
    void SetStretch(bool v);
    QString GetDataField() const;
    void SetDataField(const QString& v);
};

class TQAVProgressBar : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(int Max READ GetMax WRITE SetMax)
    Q_PROPERTY(int Min READ GetMin WRITE SetMin)
    Q_PROPERTY(int Position READ GetPosition WRITE SetPosition)
    Q_PROPERTY(int Step READ GetStep WRITE SetStep)
    Q_PROPERTY(bool Smooth READ GetSmooth WRITE SetSmooth)
    Q_PROPERTY(bool Horizontally READ GetHorizontally WRITE SetHorizontally)
public:
    TQAVProgressBar(QWidget* bar, const TDefaultValues* defaults);
    // Replaces the base class's member lookup for progress bars. Paths this override does not
    // handle itself must be passed on to the base version, or the inherited members become
    // unreachable.
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
private:
    int GetMax() const;
    void SetMax(int v);
    int GetMin() const;
    void SetMin(int v);
    int GetPosition() const;
    void SetPosition(int v);
    int GetStep() const;
    void SetStep(int v);
    bool GetSmooth() const;
    void SetSmooth(bool v);
    bool GetHorizontally() const;
    void SetHorizontally(bool v);
};

// Publishes no properties beyond the inherited ones; the class exists as a distinct type with its
// own meta-object name.
class TQAVDBNavigator : public TQAVControl {
    Q_OBJECT
public:
    TQAVDBNavigator(QWidget* nav, const TDefaultValues* defaults) : TQAVControl(nav, defaults) {}
};

// The image list's object: a component holding the pictures and their names.
class TImageListComponent : public QObject {
    Q_OBJECT
public:
    // The owner becomes the QObject parent and deletes the component along with itself. With a
    // null owner, whoever created the component has to delete it.
    explicit TImageListComponent(QObject* owner) : QObject(owner) {}
    TImageList List{16, 16};
    // Held apart from the pictures, and nothing in this class ties the two together, so code that
    // adds or removes pictures has to keep the names in step.
    QStringList Names;
};

// Derives from TQAVComponent rather than TQAVControl, because the wrapped object is a plain
// QObject with no widget, and so no bounds or parent control.
class TQAVImageList : public TQAVComponent {
    Q_OBJECT
    Q_PROPERTY(QString IconSQL MEMBER IconSQL)
    Q_PROPERTY(int Width READ GetWidth WRITE SetWidth)
    Q_PROPERTY(int Height READ GetHeight WRITE SetHeight)
public:
    explicit TQAVImageList(TImageListComponent* list);
    void Loaded() override;
    TImageListComponent* Images() const;
    // A script assignment only stores the text, as with any MEMBER property; it does not refill
    // the list.
    QString IconSQL;
private:
    int GetWidth() const;
    void SetWidth(int v);
    int GetHeight() const;
    void SetHeight(int v);
};

class TQAVPageControl : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(QString ActivePage READ GetActivePage WRITE SetActivePage)
    Q_PROPERTY(bool HotTrack READ GetHotTrack WRITE SetHotTrack)
    Q_PROPERTY(bool MultiLine READ GetMultiLine WRITE SetMultiLine)
    Q_PROPERTY(bool RaggedRight READ GetRaggedRight WRITE SetRaggedRight)
    Q_PROPERTY(bool ScrollOpposite READ GetScrollOpposite WRITE SetScrollOpposite)
    Q_PROPERTY(int Style READ GetStyle WRITE SetStyle)
    Q_PROPERTY(int TabPosition READ GetTabPosition WRITE SetTabPosition)
    Q_PROPERTY(QString OnChange MEMBER OnChange)
    Q_PROPERTY(QString OnChanging MEMBER OnChanging)
public:
    TQAVPageControl(QWidget* pc, const TDefaultValues* defaults);
    ~TQAVPageControl() override;
    void Loaded() override;
    // Declared in this class, while the field behind OnChange is inherited. Changing() gives the
    // handler's answer, so the two events differ: OnChanging can refuse a page change.
    QString OnChanging;
    // The allow-change answer of the OnChanging handler (true without one).
    bool Changing();
private:
    QString GetActivePage() const;
    void SetActivePage(const QString& v);
    void ApplyActivePage();
    bool GetHotTrack() const;
    void SetHotTrack(bool v);
    bool GetMultiLine() const;
    void SetMultiLine(bool v);
    bool GetRaggedRight() const;
    void SetRaggedRight(bool v);
    bool GetScrollOpposite() const;
    void SetScrollOpposite(bool v);
    int GetStyle() const;
    void SetStyle(int v);
    int GetTabPosition() const;
    void SetTabPosition(int v);
    // A string and not a page pointer, so a choice can be recorded even while no page of that name
    // exists. ApplyActivePage takes no argument and depends on the name being stored first.
    QString FActivePage;
};

// Enough for the QPointer member and the pointer parameters below. Sheet() has no inline body,
// since turning the guarded QObject pointer into a TTabSheet pointer needs the complete class.
class TTabSheet;

class TQAVTabSheet : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(bool Highlighted READ GetHighlighted WRITE SetHighlighted)
    Q_PROPERTY(bool TabVisible READ GetTabVisible WRITE SetTabVisible)
    Q_PROPERTY(bool IsLoaded MEMBER IsLoaded)
public:
    TQAVTabSheet(TTabSheet* sheet, const TDefaultValues* defaults);
    ~TQAVTabSheet() override;
    // Naming and parenting are both overridden for sheets, so a change to the base versions
    // reaches them only as far as these overrides call the base.
    void SetName(const QString& value) override;
    void SetParentByName(const QString& name) override;
    TTabSheet* Sheet() const;
    // Scripts can read and write this flag directly. It starts false, and setting it triggers no
    // loading by itself.
    bool IsLoaded = false;
protected:
    bool HasCaption() const override { return true; }
    QString CaptionText() const override;
    void SetCaptionText(const QString& text) override;
private:
    bool GetHighlighted() const;
    void SetHighlighted(bool v);
    bool GetTabVisible() const;
    void SetTabVisible(bool v);
    // Becomes null when the sheet is deleted before its wrapper, so callers of Sheet() should
    // expect null.
    QPointer<TTabSheet> FSheet;
};

} // namespace qav
