/*
 * Turns the XML text of a report into a tree of pages, bands and views and back, and measures and
 * draws the text views. Parse reads the stream once, front to back: it hands bands to readBand,
 * which hands views to readView, and both stop at their own end tag so that the caller's loop can
 * go on. Views come from a table of makers and handle their own extra attributes. For output, a
 * view's evaluated text goes to NeededHeight and to Draw, which must agree on font, flags and
 * padding.
 */
#include "core/report/reportdef.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <mutex>

namespace qav {

namespace {

// No real layout needs more: 100 inches.
constexpr double kMaxSize = 9600;

// The table serves both directions: readBand looks names up without regard to case, frBandKindName
// gives back the spelling used here. A new enum value needs a row, or reading rejects it and
// writing yields an empty kind.
struct KindName {
    TfrBandKind kind;
    const char* name;
};
constexpr KindName kBandKinds[] = {
    {TfrBandKind::ReportTitle, "ReportTitle"},   {TfrBandKind::PageHeader, "PageHeader"},
    {TfrBandKind::PageFooter, "PageFooter"},     {TfrBandKind::MasterHeader, "MasterHeader"},
    {TfrBandKind::MasterData, "MasterData"},     {TfrBandKind::MasterFooter, "MasterFooter"},
    {TfrBandKind::GroupHeader, "GroupHeader"},
};

// The table is built on first use, so a maker may be registered from another unit's static
// initialiser whatever the order. Keys are lower case; lookups and inserts must lower theirs too.
QHash<QString, TfrViewMaker>& viewKinds()
{
    static QHash<QString, TfrViewMaker> kinds{
        {QStringLiteral("memo"), [] { return std::unique_ptr<TfrView>(new TfrMemoView); }}};
    return kinds;
}

// A paint device at 96 dots per inch, for measuring text the way the pages draw it.
const QImage& measureDevice()
{
    static const QImage img = [] {
        // Point sizes turn into units through the device's resolution: 96 / 0.0254 is about 3780
        // dots per metre, so a 10 point font measures about 13.3 units.
        QImage i(1, 1, QImage::Format_RGB32);
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return img;
}

// The line is where the reader stands now, so callers must report a bad attribute before they read
// on. The object is a path such as: Report "Invoices", page 1, band PageHeader.
[[noreturn]] void fail(const QXmlStreamReader& xml, const QString& object, const QString& what)
{
    throw EReportError(QStringLiteral("%1 (line %2): %3").arg(object).arg(xml.lineNumber()).arg(what));
}

// A missing or empty attribute gives the default, which isn't checked against the range. Both
// limits are allowed values: with 0 to 9600, "0" passes and "-5" raises.
double number(const QXmlStreamReader& xml, const QString& object, const char* attr, double def, double min,
              double max)
{
    const QStringView v = xml.attributes().value(QLatin1String(attr));
    if (v.isEmpty())
        return def;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The finite test is needed beside the limits, because comparisons with NaN are false and
    // would let it through.
    if (!ok || !std::isfinite(d) || d < min || d > max)
        fail(xml, object, QStringLiteral("%1=\"%2\" is not a number from %3 to %4").arg(QLatin1String(attr), v.toString()).arg(min).arg(max));
    return d;
}

// Unlike number and color this doesn't raise: a value other than 1, true or yes, in upper or lower
// case, counts as false.
bool flag(const QXmlStreamReader& xml, const char* attr, bool def)
{
    const QString v = xml.attributes().value(QLatin1String(attr)).toString().trimmed().toLower();
    if (v.isEmpty())
        return def;
    return v == u"1" || v == u"true" || v == u"yes";
}

// The default may itself be an invalid colour, which is how a view says "no fill"; hence the empty
// test comes before the validity test.
QColor color(const QXmlStreamReader& xml, const QString& object, const char* attr, const QColor& def)
{
    const QString v = xml.attributes().value(QLatin1String(attr)).toString().trimmed();
    if (v.isEmpty())
        return def;
    const QColor c = QColor::fromString(v);
    if (!c.isValid())
        fail(xml, object, QStringLiteral("%1=\"%2\" is not a colour").arg(QLatin1String(attr), v));
    return c;
}

QString text(const QXmlStreamReader& xml, const char* attr)
{
    return xml.attributes().value(QLatin1String(attr)).toString();
}

QString objectName(const QString& kind, const QString& name)
{
    return name.isEmpty() ? kind : QStringLiteral("%1 \"%2\"").arg(kind, name);
}

// The reader must stand on the view's start element and is left on its end element. Attributes
// have to be read before the first readNext, which replaces them.
std::unique_ptr<TfrView> readView(QXmlStreamReader& xml, const QString& owner)
{
    const QString kind = xml.name().toString();
    const QString name = text(xml, "name");
    const QString obj = owner + QStringLiteral(", ") + objectName(kind, name);
    const auto it = viewKinds().constFind(kind.toLower());
    if (it == viewKinds().constEnd())
        fail(xml, obj, QStringLiteral("unknown object kind \"%1\"").arg(kind));
    std::unique_ptr<TfrView> v = it.value()();
    v->Name = name;
    const double l = number(xml, obj, "left", 0, 0, kMaxSize), t = number(xml, obj, "top", 0, 0, kMaxSize);
    const double w = number(xml, obj, "width", 100, 0, kMaxSize), h = number(xml, obj, "height", 18, 0, kMaxSize);
    v->Bounds = QRectF(l, t, w, h);
    v->Fill = color(xml, obj, "fill", QColor());
    // Fractions are cut off: "1.5" gives a frame of 1.
    v->FrameWidth = int(number(xml, obj, "frame", 0, 0, 20));
    v->FrameColor = color(xml, obj, "framecolor", Qt::black);
    v->Stretch = flag(xml, "stretch", false);
    try {
        // A view may throw with just the bad value in its message; the catch puts the object's
        // path and the line in front.
        v->ReadAttributes(xml);
    } catch (const EReportError& e) {
        fail(xml, obj, e.message());
    }
    // Element content is the view's text; nested elements are not views' business.
    QString content;
    // Text can arrive in several pieces, for example around a comment, so it is collected. A
    // nested element raises, so the first end element is the view's own. Malformed XML also ends
    // the loop; readBand then finds the error.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters())
            content += xml.text();
        else if (xml.isStartElement())
            fail(xml, obj, QStringLiteral("unexpected element \"%1\"").arg(xml.name().toString()));
        else if (xml.isEndElement())
            break;
    }
    v->SetContent(content);
    return v;
}

// Expects the reader on the band's start element and leaves it on the end element. Views keep
// their order in the text.
std::unique_ptr<TfrBand> readBand(QXmlStreamReader& xml, const QString& owner, double pageContentHeight)
{
    auto b = std::make_unique<TfrBand>();
    const QString kind = text(xml, "kind");
    b->Name = text(xml, "name");
    // A band without a name is known in messages by its kind, as written in the text.
    const QString obj = owner + QStringLiteral(", band ") + (b->Name.isEmpty() ? kind : b->Name);
    bool found = false;
    for (const KindName& k : kBandKinds)
        if (kind.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0) {
            b->Kind = k.kind;
            found = true;
        }
    if (!found)
        fail(xml, obj, QStringLiteral("unknown band kind \"%1\"").arg(kind));
    b->Height = number(xml, obj, "height", 20, 0, kMaxSize);
    b->DataSet = text(xml, "dataset").trimmed();
    b->Condition = text(xml, "condition").trimmed();
    if (b->Kind == TfrBandKind::GroupHeader && b->Condition.isEmpty())
        fail(xml, obj, QStringLiteral("a group header needs a condition"));
    // Brackets around a condition are optional.
    if (b->Condition.startsWith(u'[') && b->Condition.endsWith(u']'))
        b->Condition = b->Condition.mid(1, b->Condition.size() - 2);
    Q_UNUSED(pageContentHeight)
    while (xml.readNextStartElement())
        b->Views.push_back(readView(xml, obj));
    // readNextStartElement returns false both at the band's end tag and on malformed XML; only
    // this test tells them apart.
    if (xml.hasError())
        fail(xml, obj, xml.errorString());
    return b;
}

// Ten significant digits hide rounding noise, and whole values come out short: 794 is written as
// "794", not "794.0".
void writeNumber(QXmlStreamWriter& w, const char* attr, double v)
{
    w.writeAttribute(QLatin1String(attr), QString::number(v, 'g', 10));
}

} // namespace

// Gives an empty string for a value that has no row in the table.
QString frBandKindName(TfrBandKind kind)
{
    for (const KindName& k : kBandKinds)
        if (k.kind == kind)
            return QLatin1String(k.name);
    return QString();
}

// Affects later parsing only; views already made stay as they are.
void frRegisterViewKind(const QString& kind, TfrViewMaker maker)
{
    viewKinds().insert(kind.toLower(), std::move(maker));
}

// Text without "[" comes back unchanged, without splitting. Otherwise the parts are joined in
// order: for "Sum: [A]" with A worth 2.0 the result is "Sum: 2". An unclosed bracket raises from
// frSplitText.
QString TfrCalc::Expand(const QString& text)
{
    if (!text.contains(u'['))
        return text;
    QString out;
    for (const TfrTextPart& p : frSplitText(text))
        out += p.Expression ? frValueText(Calc(p.Text)) : p.Text;
    return out;
}

// ---- views --------------------------------------------------------------------------

void TfrView::ReadAttributes(QXmlStreamReader&) {}
void TfrView::WriteAttributes(QXmlStreamWriter&) const {}

// The fill goes first so that the frame lies on top of it. Overriding views call this before they
// draw their content.
void TfrView::Draw(QPainter& p, const QRectF& r, const QString&) const
{
    if (Fill.isValid())
        p.fillRect(r, Fill);
    if (FrameWidth > 0) {
        QPen pen(FrameColor);
        pen.setWidthF(FrameWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A pen paints half its width on each side of the line. Moving the line inwards by that
        // half, 2 for a frame of 4, keeps the frame inside the rectangle.
        const double h = FrameWidth / 2.0;
        p.drawRect(r.adjusted(h, h, -h, -h));
    }
}

// The style flags are only ever switched on here, so the view must be a fresh one. Errors thrown
// without a position get it from readView.
void TfrMemoView::ReadAttributes(QXmlStreamReader& xml)
{
    const QString obj = QStringLiteral("memo");
    const QString font = text(xml, "font").trimmed();
    // Without the attribute the default font of the class stays.
    if (!font.isEmpty())
        FontName = font;
    FontSize = number(xml, obj, "size", 10, 1, 400);
    FontColor = color(xml, obj, "color", Qt::black);
    const QString style = text(xml, "style").toLower();
    // Blanks around the commas are allowed: "Bold, italic" sets two flags.
    for (const QString& s : style.split(u',', Qt::SkipEmptyParts)) {
        const QString t = s.trimmed();
        if (t == u"bold") Bold = true;
        else if (t == u"italic") Italic = true;
        else if (t == u"underline") Underline = true;
        else throw EReportError(QStringLiteral("unknown font style \"%1\"").arg(t));
    }
    const QString a = text(xml, "align").trimmed().toLower();
    Qt::Alignment h = Qt::AlignLeft;
    if (a == u"center") h = Qt::AlignHCenter;
    else if (a == u"right") h = Qt::AlignRight;
    else if (!a.isEmpty() && a != u"left") throw EReportError(QStringLiteral("unknown alignment \"%1\"").arg(a));
    const QString va = text(xml, "valign").trimmed().toLower();
    Qt::Alignment v = Qt::AlignTop;
    if (va == u"center") v = Qt::AlignVCenter;
    else if (va == u"bottom") v = Qt::AlignBottom;
    else if (!va.isEmpty() && va != u"top") throw EReportError(QStringLiteral("unknown vertical alignment \"%1\"").arg(va));
    // One horizontal and one vertical flag are always set, left and top when nothing was given.
    Align = h | v;
    WordWrap = flag(xml, "wordwrap", true);
}

// Leaves out values that equal the defaults of ReadAttributes. The two must change together, or
// saved reports would be read back differently.
void TfrMemoView::WriteAttributes(QXmlStreamWriter& w) const
{
    w.writeAttribute(QStringLiteral("font"), FontName);
    writeNumber(w, "size", FontSize);
    if (FontColor != QColor(Qt::black))
        w.writeAttribute(QStringLiteral("color"), FontColor.name());
    QStringList style;
    if (Bold) style << QStringLiteral("bold");
    if (Italic) style << QStringLiteral("italic");
    if (Underline) style << QStringLiteral("underline");
    if (!style.isEmpty())
        w.writeAttribute(QStringLiteral("style"), style.join(u','));
    // Left and top are not written, since a missing attribute means just that.
    if (Align & Qt::AlignHCenter) w.writeAttribute(QStringLiteral("align"), QStringLiteral("center"));
    else if (Align & Qt::AlignRight) w.writeAttribute(QStringLiteral("align"), QStringLiteral("right"));
    if (Align & Qt::AlignVCenter) w.writeAttribute(QStringLiteral("valign"), QStringLiteral("center"));
    else if (Align & Qt::AlignBottom) w.writeAttribute(QStringLiteral("valign"), QStringLiteral("bottom"));
    if (!WordWrap)
        w.writeAttribute(QStringLiteral("wordwrap"), QStringLiteral("0"));
}

// Measuring and drawing both take the font from here; a difference between them would make
// stretched views too low or too high.
QFont TfrMemoView::Font() const
{
    QFont f(FontName);
    f.setPointSizeF(FontSize);
    f.setBold(Bold);
    f.setItalic(Italic);
    f.setUnderline(Underline);
    return f;
}

// Without word wrap only line breaks in the text start a new line, and Draw clips what runs past
// the edge.
int TfrMemoView::Flags() const
{
    return int(Align) | (WordWrap ? Qt::TextWordWrap : 0);
}

// Text keeps this much room to the view's edges.
static constexpr double kPad = 2;

// The result is never below the designed height: a view can grow but not shrink.
double TfrMemoView::NeededHeight(const QString& evaluated) const
{
    if (!Stretch || evaluated.isEmpty())
        return Bounds.height();
    const QFontMetricsF fm(Font(), &measureDevice());
    // The text is laid out in the width that Draw leaves it: 96 for a view 100 wide. The lower
    // limit of 1 covers views narrower than the padding. If the text then needs 40, the view needs
    // 44. Only the height is used, so the vertical alignment doesn't matter.
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, Bounds.width() - 2 * kPad), kMaxSize), Flags(), evaluated);
    return std::max(Bounds.height(), r.height() + 2 * kPad);
}

void TfrMemoView::Draw(QPainter& p, const QRectF& r, const QString& evaluated) const
{
    TfrView::Draw(p, r, evaluated);
    if (evaluated.isEmpty())
        return;
    // Saving and restoring keeps the clip, font and pen from reaching the next view. The return
    // for empty text comes before the save, so the pair stays balanced.
    p.save();
    // Text that doesn't fit is cut at the view's edge instead of running into its neighbours.
    p.setClipRect(r);
    p.setFont(Font());
    p.setPen(FontColor);
    p.drawText(r.adjusted(kPad, kPad, -kPad, -kPad), Flags(), evaluated);
    p.restore();
}

// ---- reading and writing --------------------------------------------------------------

std::shared_ptr<TfrDefinition> TfrDefinition::Parse(const QString& source)
{
    // The result is shared only after the whole text was read; an error on the way throws and
    // drops the partial tree.
    auto def = std::make_shared<TfrDefinition>();
    if (source.trimmed().isEmpty())
        return def;
    QXmlStreamReader xml(source);
    // Skips what may precede the root, such as an XML declaration or comments.
    if (!xml.readNextStartElement())
        fail(xml, QStringLiteral("Report"), xml.hasError() ? xml.errorString() : QStringLiteral("no report element"));
    if (xml.name() != u"report")
        fail(xml, QStringLiteral("Report"), QStringLiteral("the root element is \"%1\", not \"report\"").arg(xml.name().toString()));
    def->Title = text(xml, "title");
    const QString rep = objectName(QStringLiteral("Report"), def->Title);
    while (xml.readNextStartElement()) {
        if (xml.name() == u"variable") {
            TfrVariable v;
            v.Name = text(xml, "name").trimmed();
            if (v.Name.isEmpty())
                fail(xml, rep, QStringLiteral("a variable without a name"));
            // Reads up to the variable's end tag. A nested element makes the reader set an error,
            // which the next test reports with the variable's name.
            v.Expression = xml.readElementText();
            if (xml.hasError())
                fail(xml, rep + QStringLiteral(", variable ") + v.Name, xml.errorString());
            def->Variables.push_back(v);
        } else if (xml.name() == u"page") {
            auto page = std::make_unique<TfrPage>();
            // The page isn't in the list yet, so the first one is numbered 0 + 1.
            const QString obj = rep + QStringLiteral(", page %1").arg(def->Pages.size() + 1);
            page->Width = number(xml, obj, "width", 794, 96, kMaxSize);
            page->Height = number(xml, obj, "height", 1123, 96, kMaxSize);
            const QString m = text(xml, "margins").trimmed();
            // Without the attribute the default margins of 38 stay. They fit even the smallest
            // page: 76 is less than 96 - 10.
            if (!m.isEmpty()) {
                const QStringList parts = m.split(u',');
                bool ok = parts.size() == 4;
                double v[4] = {0, 0, 0, 0};
                // The order is left, top, right, bottom. The loop stops at the first part that
                // isn't a finite number of at least 0.
                for (int i = 0; ok && i < 4; ++i) {
                    v[i] = parts[i].trimmed().toDouble(&ok);
                    ok = ok && std::isfinite(v[i]) && v[i] >= 0;
                }
                // More than 10 units must remain each way: on a page 794 wide, left and right
                // together must stay below 784.
                if (!ok || v[0] + v[2] >= page->Width - 10 || v[1] + v[3] >= page->Height - 10)
                    fail(xml, obj, QStringLiteral("margins=\"%1\" do not fit the page").arg(m));
                page->Left = v[0]; page->Top = v[1]; page->Right = v[2]; page->Bottom = v[3];
            }
            while (xml.readNextStartElement()) {
                if (xml.name() != u"band")
                    fail(xml, obj, QStringLiteral("unexpected element \"%1\"").arg(xml.name().toString()));
                page->Bands.push_back(readBand(xml, obj, page->Height - page->Top - page->Bottom));
            }
            if (xml.hasError())
                fail(xml, obj, xml.errorString());
            def->Pages.push_back(std::move(page));
        } else {
            fail(xml, rep, QStringLiteral("unexpected element \"%1\"").arg(xml.name().toString()));
        }
    }
    // The loop above also ends on malformed XML, so the end of the report element is confirmed
    // here.
    if (xml.hasError())
        fail(xml, rep, xml.errorString());
    // Nothing but blanks and comments may follow the report element.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.hasError())
            fail(xml, rep, xml.errorString());
        if (xml.isStartElement() || (xml.isCharacters() && !xml.isWhitespace()))
            fail(xml, rep, QStringLiteral("text after the report element"));
    }
    return def;
}

// Writes what Parse reads, in the same nesting. Optional attributes are left out when empty or
// default; sizes and positions are always written.
QString TfrDefinition::ToText() const
{
    QString out;
    QXmlStreamWriter w(&out);
    // The added line breaks and indents do no harm between elements, because Parse skips from one
    // start tag to the next.
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartElement(QStringLiteral("report"));
    w.writeAttribute(QStringLiteral("title"), Title);
    for (const TfrVariable& v : Variables) {
        w.writeStartElement(QStringLiteral("variable"));
        w.writeAttribute(QStringLiteral("name"), v.Name);
        w.writeCharacters(v.Expression);
        w.writeEndElement();
    }
    for (const auto& page : Pages) {
        w.writeStartElement(QStringLiteral("page"));
        writeNumber(w, "width", page->Width);
        writeNumber(w, "height", page->Height);
        w.writeAttribute(QStringLiteral("margins"), QStringLiteral("%1,%2,%3,%4").arg(page->Left).arg(page->Top).arg(page->Right).arg(page->Bottom));
        for (const auto& band : page->Bands) {
            w.writeStartElement(QStringLiteral("band"));
            w.writeAttribute(QStringLiteral("kind"), frBandKindName(band->Kind));
            if (!band->Name.isEmpty()) w.writeAttribute(QStringLiteral("name"), band->Name);
            writeNumber(w, "height", band->Height);
            if (!band->DataSet.isEmpty()) w.writeAttribute(QStringLiteral("dataset"), band->DataSet);
            if (!band->Condition.isEmpty()) w.writeAttribute(QStringLiteral("condition"), band->Condition);
            for (const auto& v : band->Views) {
                // The kind becomes the element name, so it must match, apart from case, the name
                // under which the maker is registered.
                w.writeStartElement(v->Kind());
                if (!v->Name.isEmpty()) w.writeAttribute(QStringLiteral("name"), v->Name);
                writeNumber(w, "left", v->Bounds.left());
                writeNumber(w, "top", v->Bounds.top());
                writeNumber(w, "width", v->Bounds.width());
                writeNumber(w, "height", v->Bounds.height());
                if (v->Fill.isValid()) w.writeAttribute(QStringLiteral("fill"), v->Fill.name());
                // The frame colour has no effect without a frame, so it is written only together
                // with one.
                if (v->FrameWidth > 0) {
                    w.writeAttribute(QStringLiteral("frame"), QString::number(v->FrameWidth));
                    if (v->FrameColor != QColor(Qt::black)) w.writeAttribute(QStringLiteral("framecolor"), v->FrameColor.name());
                }
                if (v->Stretch) w.writeAttribute(QStringLiteral("stretch"), QStringLiteral("1"));
                // The stream writer takes attributes only directly after the start tag, so a
                // view's own ones must come before its text.
                v->WriteAttributes(w);
                if (!v->Content().isEmpty()) w.writeCharacters(v->Content());
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    return out;
}

} // namespace qav
