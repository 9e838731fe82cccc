#pragma once
// The report engine: a definition (reportdef.h) bound to the report datasets of its owner,
// built into pages of placed views, drawn with one QPainter routine for the preview window
// and for PDF files.
//
// Names in expressions resolve in this order: DATASET."FIELD" (a report dataset of the
// owner, by its own name or by the dataset's name behind the "_"), the built-in PAGE#,
// LINE#, DATE and TIME, then the report's variables, then OnGetValue, which may replace what
// the variable gave (null for a name the report does not know).
#include "core/report/reportdef.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qav {

class TfrDBDataSet;

struct TfrPlacedView {
    const TfrView* View = nullptr;
    QRectF Rect;
    QString Text;
};

struct TfrPreparedPage {
    QSizeF Size;
    std::vector<TfrPlacedView> Views;
};

// The built pages; they keep the definition they were built from alive.
class TfrPreparedReport {
public:
    int PageCount() const { return int(Pages.size()); }
    // Paints one page in 1/96 inch units (the painter's device decides the scale).
    void DrawPage(QPainter& painter, int index) const;
    // The page as an image at 96 dots per inch times scale, on white.
    QImage PageImage(int index, double scale = 1.0) const;
    // Writes every page to a PDF file; raises EReportError when the file cannot be written.
    void ExportToPdf(const QString& fileName, const QString& title) const;

    std::shared_ptr<const TfrDefinition> Definition;
    std::vector<TfrPreparedPage> Pages;
};

class TfrReport : public QObject {
    Q_OBJECT
public:
    explicit TfrReport(QObject* owner = nullptr);
    ~TfrReport() override;

    // The report's title (from the definition) and the name its designer shows.
    QString Title() const { return FDefinition->Title; }
    void SetTitle(const QString& title);
    QString FileName;
    // Patterns ("DM.*", "TemplateForm.qRouteRules": owner name, dot, dataset name) of report
    // datasets the designer does not offer.
    QStringList DisabledDataSets;

    // ParName as written; ParValue holds what the report's variables gave.
    std::function<void(const QString& parName, QVariant& parValue)> OnGetValue;
    // A function the report does not know: its name and up to three argument expressions.
    std::function<void(const QString& name, const QString& p1, const QString& p2, const QString& p3,
                       QVariant& value)> OnUserFunction;

    // The definition; loading a bad text raises EReportError and keeps the current one.
    void LoadFromText(const QString& text);
    void LoadFromStream(const QByteArray& data);
    QByteArray SaveToStream() const;
    QString DefinitionText() const;
    void Clear();
    const TfrDefinition& Definition() const { return *FDefinition; }

    // Datasets given directly (besides those found among the owner's children).
    void AddDataSet(TfrDBDataSet* ds);
    // The report datasets the designer offers: the owner's, the added ones, without the
    // disabled.
    QStringList OfferedDataSets() const;

    // Evaluates an expression with the report's parser, for the record being printed.
    QVariant Calc(const QString& expression);

    // Builds the pages; raises EReportError naming the object at fault.
    void PrepareReport();
    const TfrPreparedReport& Prepared() const { return *FPrepared; }
    std::shared_ptr<const TfrPreparedReport> PreparedShared() const { return FPrepared; }
    // Shows the built pages in a preview window (non-modal, freed when closed).
    void ShowPreparedReport();
    // PrepareReport and ShowPreparedReport.
    void ShowReport();
    // Opens the designer on this report (non-modal, freed when closed).
    void DesignReport();
    void ExportToPdf(const QString& fileName);

    // Where the preview and the designer windows go; tests take them instead of showing.
    static std::function<void(QWidget* window)> ShowWindow;

private:
    friend class TfrEngine;
    TfrDBDataSet* FindDataSet(const QString& name) const;
    QVariant ResolveName(const QString& name);
    bool CallFunction(const QString& name, const QStringList& args, QVariant& value);

    std::shared_ptr<TfrDefinition> FDefinition;
    std::shared_ptr<TfrPreparedReport> FPrepared;
    std::vector<QPointer<TfrDBDataSet>> FDataSets;
    class TfrEngine* FEngine = nullptr; // while PrepareReport runs
};

// A script report as the data module's designer events reach it.
class IScriptReport {
public:
    virtual ~IScriptReport() = default;
    virtual TfrReport* EngineReport() const = 0;
    virtual int GetReportId() const = 0;
    virtual void SetReportId(int id) = 0;
    virtual QString GetReportName() const = 0;
    virtual bool LoadReport() = 0;
    virtual bool SaveReport() = 0;
    virtual bool SaveReportAs() = 0;
};

// Pattern match of the disabled datasets: "*" stands for any text, case ignored.
bool frMatchesPattern(const QString& name, const QString& pattern);

} // namespace qav
