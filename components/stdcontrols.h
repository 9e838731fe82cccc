#pragma once
// The standard controls of module forms that Qt lacks as such: the masked edit with the class
// library's edit masks, the currency edit, the date-time edit with its check box, the bitmap
// and speed buttons, the bevel, the memo, the navigator and the image over a data source, and
// the page control whose page changes can be refused.
#include "core/db/dataset.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <functional>
#include <vector>

class QScrollArea;

namespace qav {




// The class library's edit mask "mask;save;blank" as a Qt input mask: the class library's 0 is
// a required digit and 9 an optional one (Qt's the other way round), L/l letters, A/a letters
// or digits, C/c any character, > < <> case, \ the next character literally; any other
// character is a literal. save: whether Text keeps the literals (missing: kept); blank: the
// character shown in empty places (missing: "_").
struct TEditMask {
    QString QtMask;            // empty for an empty mask
    std::vector<bool> Literal; // per shown position
    bool SaveLiterals = true;
    QChar Blank = QLatin1Char('_');
};
TEditMask TranslateEditMask(const QString& mask);

class TMaskEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
    Q_PROPERTY(int MaxLength READ maxLength WRITE setMaxLength)
    Q_PROPERTY(bool ReadOnly READ isReadOnly WRITE setReadOnly)
public:
    explicit TMaskEdit(QWidget* parent = nullptr);
    QString EditMask() const { return FMask; }
    void SetEditMask(const QString& mask);
    // The text as the class library gives it: without the literals when the mask says so.
    QString Text() const;
    void SetText(const QString& text);
    // 0: none (plain echo).
    int PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(int code);
private:
    QString FMask;
    TEditMask FParsed;
    int FPasswordChar = 0;
};

// The class library's float format ("#,##0.00;-#,##0.00;zero"): 0 and # digit places, the first
// "." the decimal point, a "," anywhere in the integer part groups thousands, quoted texts and
// other characters literally. An empty format writes the number in its general form, a
// section without digit places only its literals.
QString FormatFloat(const QString& format, double value);
// The digit grouping character that goes with the decimal separator in force.
QChar ThousandSeparator();

class TCurrencyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TCurrencyEdit(QWidget* parent = nullptr);
    double Value() const { return FValue; }
    void SetValue(double v);
    QString DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const QString& f) { FDisplayFormat = f; ShowValue(); }
    int DecimalPlaces() const { return FDecimalPlaces; }
    void SetDecimalPlaces(int d) { FDecimalPlaces = std::clamp(d, 0, 15); ShowValue(); }
    bool FormatOnEditing = false;
    bool ZeroEmpty = true;
    bool CheckOnExit = false;
    bool BeepOnError = true;
    bool AutoSelect = true;
    bool AutoSize = true;
    double MinValue = 0, MaxValue = 0;
    // The number the text holds (the edit's text while editing); false when it is none.
    bool ParseText(double& v) const;
    // The value within MinValue..MaxValue (both 0: no range).
    double Clamped(double v) const;
    void ShowValue();
Q_SIGNALS:
    void Changed();
protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
private:
    double FValue = 0;
    QString FDisplayFormat = QStringLiteral(",0.00");
    int FDecimalPlaces = 2;
    bool FEditing = false;
};

// The date-time picker with a check box that marks the value as set. ShowCheckBox and Color
// are only kept until the control has a parent (module components get their properties
// first), then applied, and from then on applied on every change.
class TDateTimeEdit : public QDateTimeEdit {
    Q_OBJECT
    Q_PROPERTY(bool ShowCheckBox READ ShowCheckBox WRITE SetShowCheckBox)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
public:
    explicit TDateTimeEdit(QWidget* parent = nullptr);
    bool ShowCheckBox() const { return FShowCheckBox; }
    void SetShowCheckBox(bool v);
    QColor Color() const { return FColor; }
    void SetColor(const QColor& c);
    bool Checked() const;
    void SetChecked(bool v);
    QCheckBox* CheckBox() const { return FCheck; }
    // Whether the kept values are in force on the control.
    bool Applied() const { return FApplied; }
    int Alignment = 0;
    bool ParseInput = false;
protected:
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
private:
    void ApplyCheckBox();
    void ApplyColor();
    bool FShowCheckBox = false;
    QColor FColor;
    QCheckBox* FCheck;
    bool FApplied = false;
};

// A bitmap button: a glyph placed left, right, above or below the caption.
class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TBitBtn(QWidget* parent = nullptr);
    int Kind = 0;
    int Layout = 0; // 0 left, 1 right, 2 top, 3 bottom
    int ModalResult = 0;
    void SetKind(int kind);
    QSize sizeHint() const override;
protected:
    void paintEvent(QPaintEvent* e) override;
};

// A speed button: down states grouped per parent by GroupIndex.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int g);
    bool Down() const { return isChecked(); }
    void SetDown(bool d);
    bool AllowAllUp = false;
    int Margin = -1;
    int Spacing = 4;
    bool Transparent = true;
    int Layout = 0;
private:
    void Clicked();
    int FGroupIndex = 0;
};

// The bevel: a box, frame or line, raised or lowered.
class TBevel : public QWidget {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent = nullptr);
    int Shape = 0; // 0 box, 1 frame, 2 top, 3 bottom, 4 left, 5 right line, 6 spacer
    bool Raised = false;
protected:
    void paintEvent(QPaintEvent* e) override;
};

// The memo: its MaxLength enforced, Enter and Tab only when wanted.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int n);
    int ScrollBars() const { return FScrollBars; }
    void SetScrollBars(int s);
    bool WantReturns = true;
    bool WantTabs() const { return !tabChangesFocus(); }
    void SetWantTabs(bool v) { setTabChangesFocus(!v); }
    bool WordWrap() const { return lineWrapMode() != NoWrap; }
    void SetWordWrap(bool v) { setLineWrapMode(v ? WidgetWidth : NoWrap); }
protected:
    void keyPressEvent(QKeyEvent* e) override;
private:
    void Enforce();
    int FMaxLength = 0;
    int FScrollBars = 0;
};

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);
    int Step = 10;
    bool Smooth = false;
    void StepBy(int delta) { setValue(std::clamp(value() + delta, minimum(), maximum())); }
};

// The navigator: first, prior, next, last, insert, delete, edit, post, cancel, refresh over a
// data source; every button disabled without an active one.
class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    enum Btn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh, nbCount };
    explicit TDBNavigator(QWidget* parent = nullptr);
    TDataSource* DataSource() const { return FSource.data(); }
    void SetDataSource(TDataSource* s);
    QToolButton* Button(int b) const { return FButtons[std::size_t(b)]; }
    void UpdateButtons();
protected:
    void resizeEvent(QResizeEvent* e) override;
private:
    void Click(int b);
    std::vector<QToolButton*> FButtons;
    QPointer<TDataSource> FSource;
    std::vector<QMetaObject::Connection> FLinks;
};

// The picture held in a BLOB field of the data source's current record.
class TDBImage : public QFrame {
    Q_OBJECT
public:
    explicit TDBImage(QWidget* parent = nullptr);
    TDataSource* DataSource() const { return FSource.data(); }
    void SetDataSource(TDataSource* s);
    QString DataField;
    bool Center = true;
    bool Stretch = false;
    bool Border() const { return frameShape() != NoFrame; }
    void SetBorder(bool b) { setFrameStyle(b ? (Panel | Sunken) : NoFrame); }
    const QImage& Picture() const { return FPicture; }
    void LoadPicture();
protected:
    void paintEvent(QPaintEvent* e) override;
private:
    QPointer<TDataSource> FSource;
    std::vector<QMetaObject::Connection> FLinks;
    QImage FPicture;
};

// A tab bar that asks before a click, key or wheel changes the page.
class TPageTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TPageTabBar(QWidget* parent = nullptr) : QTabBar(parent) {}
    std::function<bool()> AllowChange;
protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
};

// The page control's dynamic property holding the name of the page to show.
inline constexpr const char* kActivePageProp = "qav_activepage";

class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);
    TPageTabBar* PageBar() const { return FBar; }
    // Answers whether the page may change (the OnChanging hook; unset: yes).
    std::function<bool()> OnChanging;
    int Style() const { return FStyle; }
    void SetStyle(int s);
    int TabPositionIndex() const;
    void SetTabPositionIndex(int p);
    bool HotTrack = false;
    bool MultiLine() const { return !usesScrollButtons(); }
    void SetMultiLine(bool v) { setUsesScrollButtons(!v); }
    bool RaggedRight() const { return !tabBar()->expanding(); }
    void SetRaggedRight(bool v) { tabBar()->setExpanding(!v); }
    bool ScrollOpposite = false;
protected:
    void keyPressEvent(QKeyEvent* e) override;
private:
    bool Allow() const { return !OnChanging || OnChanging(); }
    TPageTabBar* FBar;
    int FStyle = 0;
};

// A page of a page control; its client is a scroll box over the whole sheet.
class TTabSheet : public QWidget {
    Q_OBJECT
public:
    TTabSheet();
    QWidget* Client() const { return FClient; }
    QScrollArea* ScrollBox() const { return FScroll; }
    TPageControl* PageControl() const;
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& c);
    bool Highlighted() const { return FHighlighted; }
    void SetHighlighted(bool h);
    bool TabVisible() const { return FTabVisible; }
    void SetTabVisible(bool v);
    // Makes the sheet a page of pc (nullptr: of none) and applies its tab's properties.
    void JoinPageControl(TPageControl* pc);
private:
    void ApplyTab();
    QScrollArea* FScroll;
    QWidget* FClient;
    QString FCaption;
    bool FHighlighted = false;
    bool FTabVisible = true;
};

} // namespace qav
