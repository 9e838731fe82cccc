/*
 * Gives Qt widgets the behaviour scripted forms expect from another class library: masked,
 * currency and date editors, buttons, a bevel, a memo, data-bound controls and paged tabs. Setters
 * mostly store a value and then call one routine that brings the widget in line, such as
 * ShowValue, UpdateButtons or ApplyTab. Two text helpers support the editors, one translating
 * masks to Qt's syntax and one formatting numbers. The data-bound controls follow their source's
 * signals, and the page control asks for permission before user input changes the page.
 */
#include "components/stdcontrols.h"

#include "components/bmplist.h"
#include "core/db/dataset.h"
#include "script/alignlayout.h"
#include "script/scriptvalue.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace qav {

// ---- edit masks ----

TEditMask TranslateEditMask(const QString& mask)
{
    // Works in two stages: split off the trailing fields, then translate the body character by
    // character. "!99/99/0000;1;_" gives the fields "1" and "_", so literals are saved and the
    // blank is "_". The body becomes "00/00/9999", and with the blank appended the Qt mask is
    // "00/00/9999;_".
    TEditMask r;
    // The fields are split at the last two ";" that are not escaped.
    QString body = mask;
    QStringList fields;
    for (int k = 0; k < 2; ++k) {
        qsizetype semi = -1;
        for (qsizetype i = 0; i < body.size(); ++i) {
            // An escaped character is stepped over together with its backslash, so "\;" stays part
            // of the body.
            if (body.at(i) == QLatin1Char('\\')) { ++i; continue; }
            if (body.at(i) == QLatin1Char(';')) semi = i;
        }
        if (semi < 0)
            break;
        // Prepending keeps the fields in written order although they are cut from the right. With
        // a single field, as in "000;0", that field is the literal flag and the blank keeps its
        // default.
        fields.prepend(body.mid(semi + 1));
        body.truncate(semi);
    }
    if (fields.size() >= 1 && !fields[0].isEmpty())
        r.SaveLiterals = fields[0].at(0) != QLatin1Char('0');
    if (fields.size() >= 2 && !fields[1].isEmpty())
        r.Blank = fields[1].at(0);
    if (body.isEmpty())
        return r;
    static const QString qtMeta = QStringLiteral("AaNnXx90Dd#HhBb><!;[]{}\\");
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        QString q;
        bool literal = false;
        switch (c.unicode()) {
        // The two digit codes swap meaning: here 0 is a required digit and 9 an optional one,
        // while Qt uses 9 for required and 0 for optional.
        case '0': q = QStringLiteral("9"); break;
        case '9': q = QStringLiteral("0"); break;
        case '#': q = QStringLiteral("#"); break;
        case 'L': q = QStringLiteral("A"); break;
        case 'l': q = QStringLiteral("a"); break;
        case 'A': q = QStringLiteral("N"); break;
        case 'a': q = QStringLiteral("n"); break;
        case 'C': q = QStringLiteral("X"); break;
        case 'c': q = QStringLiteral("x"); break;
        case '!': continue; // blanks trimming has no counterpart
        case '>':
            if (i + 1 < body.size() && body.at(i + 1) == QLatin1Char('<')) { ++i; out += QLatin1Char('!'); }
            else out += QLatin1Char('>');
            continue;
        case '<': out += QLatin1Char('<'); continue;
        case '\\':
            // A backslash at the very end has nothing to escape and is dropped.
            if (i + 1 >= body.size()) continue;
            ++i;
            literal = true;
            q = body.at(i);
            break;
        default:
            literal = true;
            q = c;
        }
        // A literal that Qt would read as a mask code needs a backslash, so a plain "N" is written
        // as "\N".
        if (literal && qtMeta.contains(q.at(0)))
            q.prepend(QLatin1Char('\\'));
        out += q;
        // One entry per visible position, even when the escape takes two characters in the mask.
        // Case switches add none, because they occupy no position. Text() relies on this to match
        // the entries with the displayed characters.
        r.Literal.push_back(literal);
    }
    // A mask made up of switches alone has no position to fill, so the edit stays unmasked.
    if (r.Literal.empty())
        return r;
    // Qt refuses a blank that is a mask character: take the class library's default then.
    QChar blank = r.Blank;
    if (blank.isNull())
        blank = QLatin1Char(' ');
    r.QtMask = out + QLatin1Char(';') + blank;
    return r;
}

namespace {
// The password character of one edit: a style of its own answers it.
class PasswordStyle : public QProxyStyle {
public:
    explicit PasswordStyle(int code) : QProxyStyle(), Code(code) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return Code;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
    int Code;
};
} // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {}

void TMaskEdit::SetEditMask(const QString& mask)
{
    // Read under the old mask, whose literal table decides which characters are stripped, and put
    // back once the new mask is in force.
    const QString text = Text();
    FMask = mask;
    FParsed = TranslateEditMask(mask);
    setInputMask(FParsed.QtMask);
    SetText(text);
}

QString TMaskEdit::Text() const
{
    if (FParsed.QtMask.isEmpty())
        return text();
    if (FParsed.SaveLiterals)
        return text();
    // The displayed text keeps one character per mask position, blanks included, which makes it
    // line up with the literal table. For the mask "(000) 000;0;_" a display of "(12_) 4__" first
    // gives "12 4" followed by two spaces, and the trailing spaces are then removed. The inner
    // space stays, so the 4 keeps its position.
    const QString shown = displayText();
    QString s;
    for (qsizetype i = 0; i < shown.size() && std::size_t(i) < FParsed.Literal.size(); ++i)
        if (!FParsed.Literal[std::size_t(i)])
            s += shown.at(i) == FParsed.Blank ? QLatin1Char(' ') : shown.at(i);
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

void TMaskEdit::SetText(const QString& text)
{
    setText(text);
}

void TMaskEdit::SetPasswordChar(int code)
{
    FPasswordChar = code;
    // Code 0 turns masking off and returns the edit to the inherited style.
    if (code == 0) {
        setEchoMode(Normal);
        setStyle(nullptr);
        return;
    }
    auto* st = new PasswordStyle(code);
    // setStyle does not take ownership, so the edit is made the parent and deletes the style with
    // itself.
    st->setParent(this);
    setStyle(st);
    setEchoMode(Password);
}

// ---- float formats ----

QChar ThousandSeparator()
{
    // The result differs from the decimal separator in both cases. ParseText needs that, because
    // it removes this character before it converts the decimal one.
    return ScriptFormat::DecimalSeparator() == QLatin1Char(',') ? QLatin1Char(' ') : QLatin1Char(',');
}

QString FormatFloat(const QString& format, double value)
{
    // Infinity and NaN have no digits to place in a format, so they come back as Qt's plain text.
    if (!std::isfinite(value))
        return QString::number(value);
    // Sections: positive; negative; zero.
    QStringList sections;
    {
        QString cur;
        QChar quote;
        for (QChar c : format) {
            // Quoted text is copied with its quotes, so a ";" inside it does not split the format
            // and the second pass can still recognise the literal.
            if (!quote.isNull()) { cur += c; if (c == quote) quote = QChar(); continue; }
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) { quote = c; cur += c; continue; }
            if (c == QLatin1Char(';')) { sections << cur; cur.clear(); continue; }
            cur += c;
        }
        sections << cur;
    }
    QString sec = sections.value(0);
    bool negSection = false;
    // The negative section brings its own sign text, so the minus is suppressed later: -5 under
    // "0.00;(0.00)" gives "(5.00)". An empty section falls back to the first one.
    if (value < 0 && sections.size() > 1 && !sections[1].isEmpty()) { sec = sections[1]; negSection = true; }
    // Tests the value itself and not its rounded form: 0.001 still uses the first section.
    if (value == 0 && sections.size() > 2 && !sections[2].isEmpty()) sec = sections[2];
    // Digit places and the literal texts before, between and after them.
    int intZeros = 0, intPlaces = 0, fracZeros = 0, fracPlaces = 0;
    bool point = false, group = false, any = false;
    QString prefix, suffix;
    {
        QChar quote;
        for (QChar c : sec) {
            if (!quote.isNull()) { if (c == quote) quote = QChar(); else (any ? suffix : prefix) += c; continue; }
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) { quote = c; continue; }
            if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
                any = true;
                if (!suffix.isEmpty() && !point) { prefix += suffix; suffix.clear(); }
                // The last "0" after the point sets the minimum number of decimals, and "#" places
                // beyond it are optional.
                if (point) { ++fracPlaces; if (c == QLatin1Char('0')) fracZeros = fracPlaces; }
                else { ++intPlaces; if (c == QLatin1Char('0')) ++intZeros; }
            } else if (c == QLatin1Char('.') && !point) {
                point = true;
                any = true;
            } else if (c == QLatin1Char(',') && !point) {
                group = true;
            } else {
                (any ? suffix : prefix) += c;
            }
        }
    }
    // An empty section means the general number format.
    if (sec.isEmpty())
        return ScriptFormat::FloatToStr(value);
    // A section without digit places is pure text: zero under the format 0;;"none" gives none.
    if (!any || (intPlaces == 0 && fracPlaces == 0))
        return prefix + suffix;
    const double a = std::fabs(value);
    // With "#,##0.00" and 1234.5 this yields "1234.50". The integer part is grouped as 1,234 and
    // the result is "1,234.50" where the decimal separator is a point.
    QString digits = QString::number(a, 'f', std::min(fracPlaces, 15));
    QString ip = digits.section(QLatin1Char('.'), 0, 0);
    QString fp = digits.contains(QLatin1Char('.')) ? digits.section(QLatin1Char('.'), 1) : QString();
    // Drops optional zeros down to the required count: 1.5 under "0.0##" is first "1.500" and then
    // keeps one decimal.
    while (fp.size() > fracZeros && fp.endsWith(QLatin1Char('0')))
        fp.chop(1);
    // Without a required integer digit the lone zero disappears, so 0.5 under "#.00" shows ".50".
    if (ip == QLatin1String("0") && intZeros == 0)
        ip.clear();
    while (ip.size() < intZeros)
        ip.prepend(QLatin1Char('0'));
    if (group)
        for (qsizetype i = ip.size() - 3; i > 0; i -= 3)
            ip.insert(i, ThousandSeparator());
    QString s = ip;
    if (!fp.isEmpty())
        s += ScriptFormat::DecimalSeparator() + fp;
    // The rounded digits decide, so -0.001 under "0.00" shows no minus. The sign goes before the
    // prefix text: -5 under "$0.00" gives "-$5.00".
    const bool negative = value < 0 && !negSection && (digits.toDouble() != 0);
    return (negative ? QStringLiteral("-") : QString()) + prefix + s + suffix;
}

// ---- currency edit ----

TCurrencyEdit::TCurrencyEdit(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // textEdited reports user input and not setText, so the redraw in ShowValue does not come back
    // here. Text that cannot be parsed leaves the last good value in FValue, though Changed is
    // still sent. Limits are not applied until the edit is left.
    connect(this, &QLineEdit::textEdited, this, [this] {
        double v = 0;
        if (ParseText(v))
            FValue = v;
        Q_EMIT Changed();
    });
    ShowValue();
}

bool TCurrencyEdit::ParseText(double& v) const
{
    QString t = text().trimmed();
    // Grouping marks and blanks are removed first and the decimal separator then becomes a point:
    // "1 234,5" is read as 1234.5 when the separator is a comma.
    t.remove(ThousandSeparator()).remove(QLatin1Char(' ')).replace(ScriptFormat::DecimalSeparator(), QLatin1Char('.'));
    // An emptied edit is a valid entry meaning zero.
    if (t.isEmpty()) { v = 0; return true; }
    bool ok = false;
    v = t.toDouble(&ok);
    return ok && std::isfinite(v);
}

double TCurrencyEdit::Clamped(double v) const
{
    // Both limits at zero mean that there are no limits.
    if (MinValue == 0 && MaxValue == 0)
        return v;
    // std::clamp requires its lower bound not to exceed the upper one, so limits given in reverse
    // are put in order.
    return std::clamp(v, std::min(MinValue, MaxValue), std::max(MinValue, MaxValue));
}

void TCurrencyEdit::SetValue(double v)
{
    if (!std::isfinite(v))
        v = 0;
    v = Clamped(v);
    const bool changed = v != FValue;
    FValue = v;
    // Redrawn even when the value is the same, because the text may hold the user's unformatted
    // entry. Changed is sent only for a real difference.
    ShowValue();
    if (changed)
        Q_EMIT Changed();
}

void TCurrencyEdit::ShowValue()
{
    QString t;
    // Zero may be shown as an empty text, but not during editing. With FormatOnEditing off, the
    // focused edit shows plain digits without grouping. Otherwise the display format applies, and
    // for two decimals the built-in default is "0.00".
    if (FValue == 0 && ZeroEmpty && !FEditing)
        t.clear();
    else if (FEditing && !FormatOnEditing)
        t = QString::number(FValue, 'f', FDecimalPlaces).replace(QLatin1Char('.'), ScriptFormat::DecimalSeparator());
    else
        t = FormatFloat(FDisplayFormat.isEmpty() ? QStringLiteral("0.") + QString(FDecimalPlaces, QLatin1Char('0')) : FDisplayFormat, FValue);
    // setText moves the cursor to the end, so equal text is left alone.
    if (t != text())
        setText(t);
}

void TCurrencyEdit::focusInEvent(QFocusEvent* e)
{
    // Set before the redraw, which chooses the editing form of the number by this flag. The
    // selection is made last, after Qt's own focus handling.
    FEditing = true;
    ShowValue();
    QLineEdit::focusInEvent(e);
    if (AutoSelect)
        selectAll();
}

void TCurrencyEdit::focusOutEvent(QFocusEvent* e)
{
    double v = FValue;
    // Falls back to the last good value: after typing "12-" the edit returns to 12, which was
    // stored while the text was still a number.
    if (!ParseText(v)) {
        if (BeepOnError)
            QApplication::beep();
        v = FValue;
    }
    // This check only beeps; SetValue brings the value into the limits whether or not CheckOnExit
    // is set.
    if (CheckOnExit && Clamped(v) != v && BeepOnError)
        QApplication::beep();
    // Cleared before SetValue so that the redraw uses the display format. Typed values are already
    // in FValue, so Changed is sent again here only if the limits alter the number.
    FEditing = false;
    SetValue(v);
    ShowValue();
    QLineEdit::focusOutEvent(e);
}

void TCurrencyEdit::keyPressEvent(QKeyEvent* e)
{
    const QString t = e->text();
    // Keys without printable text, such as the arrows or Backspace, pass through. The filter looks
    // at single characters and not at their place, so "--1" can be typed and is left for ParseText
    // to refuse.
    if (!t.isEmpty() && t.at(0).isPrint()) {
        const QChar c = t.at(0);
        const bool ok = c.isDigit() || c == QLatin1Char('-') || c == ScriptFormat::DecimalSeparator() || c == ThousandSeparator();
        if (!ok) {
            if (BeepOnError)
                QApplication::beep();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

// ---- date-time edit ----

TDateTimeEdit::TDateTimeEdit(QWidget* parent) : QDateTimeEdit(parent), FCheck(new QCheckBox(this))
{
    FColor = palette().color(QPalette::Base);
    // A new picker shows the moment it was made, as the class library's does.
    setDateTimeRange(QDateTime(QDate(100, 1, 1), QTime(0, 0)), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
    setDateTime(QDateTime::currentDateTime());
    FCheck->setChecked(true);
    FCheck->hide();
    FCheck->setFocusPolicy(Qt::NoFocus);
    // Clearing the box disables the text part alone, so the box itself can still be clicked to
    // turn the date on again.
    connect(FCheck, &QCheckBox::toggled, this, [this](bool on) { lineEdit()->setEnabled(on); });
    // Without a parent the colour and the check box are only stored; changeEvent applies them when
    // the first parent arrives.
    if (parent) {
        FApplied = true;
        ApplyCheckBox();
        ApplyColor();
    }
}

void TDateTimeEdit::SetShowCheckBox(bool v)
{
    if (v == FShowCheckBox)
        return;
    FShowCheckBox = v;
    if (parentWidget())
        ApplyCheckBox();
}

void TDateTimeEdit::SetColor(const QColor& c)
{
    if (c == FColor)
        return;
    FColor = c;
    if (parentWidget())
        ApplyColor();
}

bool TDateTimeEdit::Checked() const { return FCheck->isChecked(); }
void TDateTimeEdit::SetChecked(bool v) { FCheck->setChecked(v); }

void TDateTimeEdit::ApplyCheckBox()
{
    FCheck->setVisible(FShowCheckBox);
    // The margin moves the date text to the right of the box, and it returns to 0 when the box is
    // hidden.
    const int w = FShowCheckBox ? FCheck->sizeHint().width() + 2 : 0;
    lineEdit()->setTextMargins(w, 0, 0, 0);
    // Centres the box vertically, at y = 3 for a height of 22 and a box of 16; an edit lower than
    // the box gets 0 and not a negative offset.
    FCheck->move(3, std::max(0, (height() - FCheck->sizeHint().height()) / 2));
    FCheck->resize(FCheck->sizeHint());
}

void TDateTimeEdit::ApplyColor()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, FColor);
    setPalette(pal);
}

void TDateTimeEdit::changeEvent(QEvent* e)
{
    QDateTimeEdit::changeEvent(e);
    // The first parent brings the kept values in force; later parents find them so.
    if (e->type() == QEvent::ParentChange && parentWidget() && !FApplied) {
        FApplied = true;
        ApplyColor();
        ApplyCheckBox();
    }
}

void TDateTimeEdit::resizeEvent(QResizeEvent* e)
{
    QDateTimeEdit::resizeEvent(e);
    // The centred position depends on the height, so it is worked out again after a resize.
    if (FShowCheckBox)
        FCheck->move(3, std::max(0, (height() - FCheck->sizeHint().height()) / 2));
}

// ---- buttons ----

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {}

void TBitBtn::SetKind(int kind)
{
    // Indexed by Kind, so the order matters and the entries must cover the clamped range 0 to 10.
    // Entry 0 is a placeholder, because kind 0 leaves the present icon in place.
    static const QStyle::StandardPixmap icons[] = {
        QStyle::SP_CustomBase, QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton,
        QStyle::SP_DialogHelpButton, QStyle::SP_DialogYesButton, QStyle::SP_DialogNoButton,
        QStyle::SP_DialogCloseButton, QStyle::SP_DialogAbortButton, QStyle::SP_DialogRetryButton,
        QStyle::SP_DialogIgnoreButton, QStyle::SP_DialogYesToAllButton,
    };
    Kind = std::clamp(kind, 0, 10);
    // Setting the kind discards an earlier ModalResult, so a caller wanting its own value has to
    // assign it afterwards.
    ModalResult = 0;
    if (Kind != 0)
        setIcon(style()->standardIcon(icons[Kind], nullptr, this));
    update();
}

QSize TBitBtn::sizeHint() const
{
    return QPushButton::sizeHint();
}

void TBitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString text = opt.text;
    const QIcon icon = opt.icon;
    // Text and icon are taken out of the option so that the style draws the bare button. They are
    // then placed by hand according to Layout.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, opt);
    const QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    const QSize is = icon.isNull() ? QSize(0, 0) : iconSize();
    const QSize ts = fontMetrics().size(Qt::TextShowMnemonic, text);
    // The gap applies only between two visible parts; a lone icon or text is centred by itself.
    const int gap = (!icon.isNull() && !text.isEmpty()) ? 4 : 0;
    const bool vertical = Layout == 2 || Layout == 3;
    const int w = vertical ? std::max(is.width(), ts.width()) : is.width() + gap + ts.width();
    const int h = vertical ? is.height() + gap + ts.height() : std::max(is.height(), ts.height());
    // Centres icon and text as one block. In the default layout, a content width of 80 with a
    // 16-pixel icon, the gap of 4 and a 30-pixel text gives w = 50, so the icon starts at 15 and
    // the text at 35 from the left edge.
    QPoint o(r.x() + (r.width() - w) / 2, r.y() + (r.height() - h) / 2);
    if (isDown())
        o += QPoint(1, 1);
    QRect ir, tr;
    // 1 puts the text left of the icon, 2 the icon above the text, 3 the text above the icon;
    // other values put the icon on the left. The smaller part is centred across the block.
    switch (Layout) {
    case 1: tr = QRect(o.x(), o.y() + (h - ts.height()) / 2, ts.width(), ts.height());
            ir = QRect(o.x() + ts.width() + gap, o.y() + (h - is.height()) / 2, is.width(), is.height()); break;
    case 2: ir = QRect(o.x() + (w - is.width()) / 2, o.y(), is.width(), is.height());
            tr = QRect(o.x() + (w - ts.width()) / 2, o.y() + is.height() + gap, ts.width(), ts.height()); break;
    case 3: tr = QRect(o.x() + (w - ts.width()) / 2, o.y(), ts.width(), ts.height());
            ir = QRect(o.x() + (w - is.width()) / 2, o.y() + ts.height() + gap, is.width(), is.height()); break;
    default: ir = QRect(o.x(), o.y() + (h - is.height()) / 2, is.width(), is.height());
             tr = QRect(o.x() + is.width() + gap, o.y() + (h - ts.height()) / 2, ts.width(), ts.height());
    }
    if (!icon.isNull())
        icon.paint(&p, ir, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    p.drawItemText(tr, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text, QPalette::ButtonText);
}

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(this, &QToolButton::clicked, this, [this] { Clicked(); });
}

void TSpeedButton::SetGroupIndex(int g)
{
    // Negative groups count as 0, which means no group and a button that cannot stay down.
    FGroupIndex = std::max(0, g);
    setCheckable(FGroupIndex > 0);
}

void TSpeedButton::SetDown(bool d)
{
    if (FGroupIndex == 0)
        return; // only grouped buttons stay down
    setChecked(d);
    // A group consists of the speed buttons directly under the same parent with the same index.
    // setChecked does not emit clicked, so releasing the others does not run their click handling.
    if (d && parentWidget())
        for (QObject* o : parentWidget()->children())
            if (auto* b = qobject_cast<TSpeedButton*>(o); b && b != this && b->FGroupIndex == FGroupIndex)
                b->setChecked(false);
}

void TSpeedButton::Clicked()
{
    if (FGroupIndex == 0)
        return;
    // Qt has toggled the state already: a grouped button comes up only when all may be up.
    if (!isChecked() && !AllowAllUp)
        setChecked(true);
    // Going through SetDown releases the other buttons of the group after a click.
    if (isChecked())
        SetDown(true);
}

// ---- bevel ----

TBevel::TBevel(QWidget* parent) : QWidget(parent) {}

void TBevel::paintEvent(QPaintEvent*)
{
    // Shape 6 takes up space but paints nothing.
    if (Shape == 6)
        return;
    QPainter p(this);
    const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
    // Raised swaps the two colours, which turns a sunken edge into a raised one in the shapes
    // below.
    const QColor c1 = Raised ? light : dark, c2 = Raised ? dark : light;
    const QRect r = rect().adjusted(0, 0, -1, -1);
    auto line = [&](QPoint a, QPoint b, const QColor& c) { p.setPen(c); p.drawLine(a, b); };
    switch (Shape) {
    case 0: // box
        line(r.topLeft(), r.topRight(), c1); line(r.topLeft(), r.bottomLeft(), c1);
        line(r.bottomLeft(), r.bottomRight(), c2); line(r.topRight(), r.bottomRight(), c2);
        break;
    case 1: { // frame: two nested boxes
        // Both boxes have the same size and are shifted by one pixel, which gives an etched line.
        // The second is drawn on top where they cross.
        const QRect in = r.adjusted(1, 1, 0, 0), out = r.adjusted(0, 0, -1, -1);
        p.setPen(c1); p.drawRect(out);
        p.setPen(c2); p.drawRect(in);
        break;
    }
    // Shapes 2 to 5 draw two adjacent lines in contrasting colours along the top, bottom, left and
    // right edge.
    case 2: line(r.topLeft(), r.topRight(), c1); line(r.topLeft() + QPoint(0, 1), r.topRight() + QPoint(0, 1), c2); break;
    case 3: line(r.bottomLeft() - QPoint(0, 1), r.bottomRight() - QPoint(0, 1), c1); line(r.bottomLeft(), r.bottomRight(), c2); break;
    case 4: line(r.topLeft(), r.bottomLeft(), c1); line(r.topLeft() + QPoint(1, 0), r.bottomLeft() + QPoint(1, 0), c2); break;
    case 5: line(r.topRight() - QPoint(1, 0), r.bottomRight() - QPoint(1, 0), c1); line(r.topRight(), r.bottomRight(), c2); break;
    default: break;
    }
}

// ---- memo ----

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    SetScrollBars(0);
    // Catches text that does not come from typing, such as a paste or an assignment; keyPressEvent
    // stops typed characters earlier.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Enforce(); });
}

void TMemo::SetMaxLength(int n)
{
    FMaxLength = std::max(0, n);
    Enforce();
}

void TMemo::Enforce()
{
    if (FMaxLength <= 0)
        return;
    const QString t = toPlainText();
    if (t.size() <= FMaxLength)
        return;
    QTextCursor c = textCursor();
    // setPlainText resets the cursor, so its position is saved, limited to the shortened text:
    // with a limit of 5, position 8 becomes 5.
    const int pos = std::min(c.position(), FMaxLength);
    // Without the blocker setPlainText would emit textChanged and enter this method again.
    const QSignalBlocker block(this);
    setPlainText(t.left(FMaxLength));
    c = textCursor();
    c.setPosition(pos);
    setTextCursor(c);
}

void TMemo::SetScrollBars(int s)
{
    // The value is a pair of bits: 1 for the horizontal bar and 2 for the vertical one, so 3 shows
    // both and 0 none. The bars do not appear on demand.
    FScrollBars = std::clamp(s, 0, 3);
    setHorizontalScrollBarPolicy((FScrollBars & 1) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy((FScrollBars & 2) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !WantReturns && !(e->modifiers() & Qt::ControlModifier)) {
        // Ignoring the event passes Enter on to the parent, where a dialog can use it for its
        // default button. Ctrl+Enter still reaches the editor.
        e->ignore();
        return;
    }
    // A full memo swallows further characters, but typing over a selection is let through because
    // it replaces text. Enforce cuts whatever still exceeds the limit.
    if (FMaxLength > 0 && !e->text().isEmpty() && e->text().at(0).isPrint() && toPlainText().size() >= FMaxLength &&
        !textCursor().hasSelection())
        return;
    QPlainTextEdit::keyPressEvent(e);
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

// ---- navigator ----

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent)
{
    static const char* const glyphs[] = {"|\u25C0", "\u25C0", "\u25B6", "\u25B6|", "+", "\u2212", "\u25B2", "\u2714", "\u2716", "\u21BB"};
    static const char* const hints[] = {"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};
    // The index is the command number. The glyphs, the hints, the enable table in UpdateButtons
    // and the nb constants used by Click must keep the same order.
    for (int i = 0; i < nbCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("nb") + QLatin1String(hints[i]));
        b->setText(QString::fromUtf8(glyphs[i]));
        b->setToolTip(QLatin1String(hints[i]));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, [this, i] { Click(i); });
        FButtons.push_back(b);
    }
    UpdateButtons();
}

void TDBNavigator::SetDataSource(TDataSource* s)
{
    // Links to the former source are cut first, or it would go on refreshing the buttons. A null
    // source is allowed and leaves them disabled.
    for (auto& c : FLinks)
        disconnect(c);
    FLinks.clear();
    FSource = s;
    if (s) {
        FLinks.push_back(connect(s, &TDataSource::StateChange, this, [this] { UpdateButtons(); }));
        FLinks.push_back(connect(s, &TDataSource::DataChange, this, [this] { UpdateButtons(); }));
    }
    UpdateButtons();
}

void TDBNavigator::UpdateButtons()
{
    TDataSet* ds = FSource ? FSource->DataSet() : nullptr;
    // The null test comes first, and the later conditions start with this result, so the data set
    // is not touched when it is missing or closed.
    const bool active = ds && ds->Active() && FSource->Enabled();
    const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
    const bool canModify = active && ds->CanModify();
    const bool bof = active && ds->Bof(), eof = active && ds->Eof();
    const bool empty = active && ds->IsEmpty();
    // In button order. On an open, empty, modifiable data set Insert is available but Delete and
    // Edit are not. Post and Cancel need a pending edit or insert, and Refresh just needs an
    // active source.
    const bool en[] = {active && !bof, active && !bof, active && !eof, active && !eof, canModify,
                       canModify && !empty, canModify && !editing && !empty, editing, editing, active};
    for (int i = 0; i < nbCount; ++i)
        FButtons[std::size_t(i)]->setEnabled(en[i]);
}

void TDBNavigator::Click(int b)
{
    TDataSet* ds = FSource ? FSource->DataSet() : nullptr;
    // Looks only for an open data set; the finer conditions are left to the enabled state of the
    // buttons.
    if (!ds || !ds->Active())
        return;
    switch (b) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbDelete: ds->Delete(); break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
    default: break;
    }
    UpdateButtons();
}

void TDBNavigator::resizeEvent(QResizeEvent*)
{
    const int n = int(FButtons.size());
    for (int i = 0; i < n; ++i) {
        // Computing both edges from the full width spreads the rounding: 105 pixels over 10
        // buttons gives edges at 0, 10, 21, 31 and so on, and the last button ends exactly at the
        // right border.
        const int x0 = width() * i / n, x1 = width() * (i + 1) / n;
        FButtons[std::size_t(i)]->setGeometry(x0, 0, x1 - x0, height());
    }
}

// ---- image ----

TDBImage::TDBImage(QWidget* parent) : QFrame(parent)
{
    SetBorder(true);
}

void TDBImage::SetDataSource(TDataSource* s)
{
    for (auto& c : FLinks)
        disconnect(c);
    FLinks.clear();
    FSource = s;
    if (s) {
        FLinks.push_back(connect(s, &TDataSource::DataChange, this, [this] { LoadPicture(); }));
        FLinks.push_back(connect(s, &TDataSource::StateChange, this, [this] { LoadPicture(); }));
    }
    LoadPicture();
}

void TDBImage::LoadPicture()
{
    // Cleared first, so a closed or empty data set, an unknown field or unreadable bytes leave the
    // control blank and not showing the previous record's picture.
    FPicture = QImage();
    TDataSet* ds = FSource ? FSource->DataSet() : nullptr;
    if (ds && ds->Active() && !ds->IsEmpty() && !DataField.isEmpty())
        if (TField* f = ds->FindField(DataField)) {
            const QByteArray bytes = f->AsBytes();
            // The icon bitmap decoder gets the first try, and Qt's detection of standard image
            // formats takes over when it yields nothing.
            FPicture = DecodeIconBitmap(bytes);
            if (FPicture.isNull())
                FPicture = QImage::fromData(bytes);
        }
    update();
}

void TDBImage::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    if (FPicture.isNull())
        return;
    QPainter p(this);
    const QRect area = contentsRect();
    // Starts at natural size in the top left corner. Stretch has priority over Center and fills
    // the area without keeping the proportions.
    QRect target(area.topLeft(), FPicture.size());
    if (Stretch)
        target = area;
    else if (Center)
        target.moveCenter(area.center());
    // A picture larger than the area would otherwise be painted over the frame.
    p.setClipRect(area);
    p.drawImage(target, FPicture);
}

// ---- page control ----

void TPageTabBar::mousePressEvent(QMouseEvent* e)
{
    const int i = tabAt(e->position().toPoint());
    // Permission is asked only when a left click lands on a different tab, so clicking the current
    // tab raises no question. A refusal swallows the click before Qt can switch pages.
    if (e->button() == Qt::LeftButton && i >= 0 && i != currentIndex() && AllowChange && !AllowChange())
        return;
    QTabBar::mousePressEvent(e);
}

void TPageTabBar::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Home: case Qt::Key_End:
        // The question comes before Qt decides what the key does, so it is also asked when the key
        // leads nowhere, such as Left on the first tab.
        if (count() > 1 && AllowChange && !AllowChange())
            return;
        break;
    default: break;
    }
    QTabBar::keyPressEvent(e);
}

void TPageTabBar::wheelEvent(QWheelEvent* e)
{
    if (count() > 1 && AllowChange && !AllowChange())
        return;
    QTabBar::wheelEvent(e);
}

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent), FBar(new TPageTabBar(this))
{
    FBar->AllowChange = [this] { return Allow(); };
    // Qt requires a custom tab bar to be installed before pages are added.
    setTabBar(FBar);
    FBar->setExpanding(false);
    AlignLayout::Watch(this);
}

void TPageControl::SetStyle(int s)
{
    FStyle = std::clamp(s, 0, 2);
    // Style 0 keeps the framed pages, 1 and 2 use the frameless document mode, and 2 also drops
    // the base line under the tabs.
    setDocumentMode(FStyle != 0);
    FBar->setDrawBase(FStyle != 2);
}

int TPageControl::TabPositionIndex() const
{
    switch (tabPosition()) {
    case South: return 1;
    case West: return 2;
    case East: return 3;
    default: return 0;
    }
}

void TPageControl::SetTabPositionIndex(int p)
{
    // The order must mirror TabPositionIndex: top, bottom, left, right. Values outside 0 to 3 are
    // moved to the nearest end, so 7 means right.
    static const TabPosition pos[] = {North, South, West, East};
    setTabPosition(pos[std::clamp(p, 0, 3)]);
}

void TPageControl::keyPressEvent(QKeyEvent* e)
{
    // These combinations are handled by the tab widget and not by its bar, so the bar's checks do
    // not see them and permission is asked here as well.
    const bool pageKey = (e->modifiers() & Qt::ControlModifier) &&
                         (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab || e->key() == Qt::Key_PageUp ||
                          e->key() == Qt::Key_PageDown);
    if (pageKey && count() > 1 && !Allow())
        return;
    QTabWidget::keyPressEvent(e);
}

TTabSheet::TTabSheet() : QWidget(nullptr)
{
    FScroll = new QScrollArea(this);
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setWidgetResizable(true);
    // Created without a parent because setWidget hands it to the scroll area. Being resizable, it
    // fills the viewport and scrolls when its minimum size is larger.
    FClient = new QWidget;
    FClient->setAutoFillBackground(false);
    FScroll->setWidget(FClient);
    AlignLayout::Watch(FClient);
    AlignLayout::SetAlign(FScroll, alClient);
    AlignLayout::Watch(this);
}

TPageControl* TTabSheet::PageControl() const
{
    // Qt puts pages into an inner stack, so the page control is not the direct parent and the
    // chain is climbed. The search ends at the nearest page control, and a sheet that merely sits
    // somewhere inside it without being a page gets nullptr.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* pc = qobject_cast<TPageControl*>(p))
            return pc->indexOf(const_cast<TTabSheet*>(this)) >= 0 ? pc : nullptr;
    return nullptr;
}

void TTabSheet::SetCaption(const QString& c)
{
    // The value is kept in the sheet, so it can be set before the sheet has a tab; JoinPageControl
    // applies it later.
    FCaption = c;
    ApplyTab();
}

void TTabSheet::SetHighlighted(bool h)
{
    FHighlighted = h;
    ApplyTab();
}

void TTabSheet::SetTabVisible(bool v)
{
    FTabVisible = v;
    ApplyTab();
}

void TTabSheet::JoinPageControl(TPageControl* pc)
{
    // The sheet leaves its old control first; removeTab does not delete the page. With a null
    // target the sheet just leaves.
    if (TPageControl* old = PageControl())
        old->removeTab(old->indexOf(this));
    if (pc) {
        pc->addTab(this, FCaption);
        // The active page can be named before its sheet exists, and it is selected when the sheet
        // of that name joins. The sheet therefore needs its object name before this call.
        const QString wanted = pc->property(kActivePageProp).toString();
        if (!wanted.isEmpty() && wanted.compare(objectName(), Qt::CaseInsensitive) == 0)
            pc->setCurrentWidget(this);
    }
    ApplyTab();
}

void TTabSheet::ApplyTab()
{
    TPageControl* pc = PageControl();
    if (!pc)
        return;
    // Caption, visibility and colour belong to the tab and not to the page, so they are lost when
    // the sheet leaves a control and are set again in full after it joins another.
    const int i = pc->indexOf(this);
    pc->setTabText(i, FCaption);
    pc->setTabVisible(i, FTabVisible);
    // An invalid colour makes the tab return to the bar's normal text colour.
    pc->tabBar()->setTabTextColor(i, FHighlighted ? pc->palette().color(QPalette::Highlight) : QColor());
}

} // namespace qav
