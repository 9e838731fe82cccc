#pragma once
// A report definition: pages of bands of views, read from and written to the XML text that
// the database keeps in qav_report_bodies.report_body. Units are 1/96 inch.
//
//   <report title="Invoices">
//     <variable name="Firm">'Acme'</variable>
//     <page width="794" height="1123" margins="38,38,38,38">
//       <band kind="PageHeader" height="24"> <memo .../> </band>
//       <band kind="MasterData" height="20" dataset="_Q"> <memo .../> </band>
//     </page>
//   </report>
//
// Band kinds: ReportTitle, PageHeader, PageFooter, MasterHeader, MasterData (dataset),
// MasterFooter, GroupHeader (condition). View kinds are registered by name ("memo" here);
// other views (pictures, sub-reports) register their own makers.
#include "core/report/reportexpr.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QXmlStreamReader;
class QXmlStreamWriter;

namespace qav {

enum class TfrBandKind { ReportTitle, PageHeader, PageFooter, MasterHeader, MasterData, MasterFooter, GroupHeader };
QString frBandKindName(TfrBandKind kind);

// What a view needs while the report is built: expressions and the memo text's pieces.
class TfrCalc {
public:
    virtual ~TfrCalc() = default;
    virtual QVariant Calc(const QString& expression) = 0;
    // The text with every [expression] replaced by its value.
    QString Expand(const QString& text);
};

class TfrView {
public:
    virtual ~TfrView() = default;
    virtual QString Kind() const = 0;
    // Attributes beyond the common ones; raise EReportError for bad values.
    virtual void ReadAttributes(QXmlStreamReader& xml);
    virtual void WriteAttributes(QXmlStreamWriter& xml) const;
    // The view's text when it has one (element content).
    virtual void SetContent(const QString& text) { Q_UNUSED(text) }
    virtual QString Content() const { return QString(); }
    // Evaluates the view for the current record: what Draw gets back.
    virtual QString Evaluate(TfrCalc& calc) const { Q_UNUSED(calc) return QString(); }
    // The height the view needs with that text (stretching views); Bounds.height() else.
    virtual double NeededHeight(const QString& evaluated) const { Q_UNUSED(evaluated) return Bounds.height(); }
    virtual void Draw(QPainter& painter, const QRectF& rect, const QString& evaluated) const;
    bool Stretches() const { return Stretch; }

    QString Name;
    QRectF Bounds;
    QColor Fill;          // invalid: no fill
    int FrameWidth = 0;   // 0: no frame
    QColor FrameColor = Qt::black;
    bool Stretch = false;
};

class TfrMemoView : public TfrView {
public:
    QString Kind() const override { return QStringLiteral("memo"); }
    void ReadAttributes(QXmlStreamReader& xml) override;
    void WriteAttributes(QXmlStreamWriter& xml) const override;
    void SetContent(const QString& text) override { Text = text; }
    QString Content() const override { return Text; }
    QString Evaluate(TfrCalc& calc) const override { return calc.Expand(Text); }
    double NeededHeight(const QString& evaluated) const override;
    void Draw(QPainter& painter, const QRectF& rect, const QString& evaluated) const override;

    QString Text;
    QString FontName = QStringLiteral("DejaVu Sans");
    double FontSize = 10;
    bool Bold = false, Italic = false, Underline = false;
    QColor FontColor = Qt::black;
    Qt::Alignment Align = Qt::AlignLeft | Qt::AlignTop;
    bool WordWrap = true;

private:
    QFont Font() const;
    int Flags() const;
};

using TfrViewMaker = std::function<std::unique_ptr<TfrView>()>;
// Adds (or replaces) a view kind; "memo" is there from the start.
void frRegisterViewKind(const QString& kind, TfrViewMaker maker);

struct TfrBand {
    TfrBandKind Kind = TfrBandKind::MasterData;
    QString Name;
    double Height = 0;
    QString DataSet;    // MasterData
    QString Condition;  // GroupHeader
    std::vector<std::unique_ptr<TfrView>> Views;
};

struct TfrPage {
    double Width = 794, Height = 1123;              // A4
    double Left = 38, Top = 38, Right = 38, Bottom = 38;
    std::vector<std::unique_ptr<TfrBand>> Bands;
};

struct TfrVariable {
    QString Name;
    QString Expression;
};

class TfrDefinition {
public:
    QString Title;
    std::vector<TfrVariable> Variables;
    std::vector<std::unique_ptr<TfrPage>> Pages;

    // An empty text gives an empty report. Raises EReportError naming the object at fault
    // (and the line) for malformed XML, unknown kinds and bad values.
    static std::shared_ptr<TfrDefinition> Parse(const QString& text);
    QString ToText() const;
};

} // namespace qav
