#pragma once
// The script report (module type 103): a stored report definition loaded by id, shown,
// designed and saved back; and the dialog that picks a stored report or adds one.
#include "core/report/report.h"
#include "script/wrappers.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QPushButton;
class QTableWidget;

namespace qav {

class TTranslateQuery;

// An amount as exFormatCurrencyStr writes it: "#,##0.00" with a blank between thousands and
// "-" before the kopecks (1234.5 gives "1 234-50"). The separators are its own, so the
// program-wide ones are never touched.
QString FormatCurrencyDash(double value);

class TQAVReport : public TQAVComponent, public IScriptReport {
    Q_OBJECT
    Q_PROPERTY(int ReportId MEMBER ReportId)
    Q_PROPERTY(QString ReportName READ GetReportName WRITE SetReportName)
public:
    explicit TQAVReport(TfrReport* report);
    ~TQAVReport() override;

    TfrReport* Report() const { return qobject_cast<TfrReport*>(FComponent.data()); }
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;

    // IScriptReport
    TfrReport* EngineReport() const override { return Report(); }
    int GetReportId() const override { return ReportId; }
    void SetReportId(int id) override { ReportId = id; }
    QString GetReportName() const override;
    void SetReportName(const QString& name);
    // Raise for database errors and for an id without a stored body.
    bool LoadReport() override;
    bool SaveReport() override;
    bool SaveReportAs() override;
    // Writes the definition to the body row of ReportId in a transaction; raises when there
    // is no such row (the design would be lost otherwise).
    void StoreReportBody();

    // The report dialog: true with the chosen id and name, false (both unchanged) on Cancel.
    static bool SelectReport(int& reportId, QString& reportName);

    void ReportGetValue(const QString& parName, QVariant& parValue);
    void ReportUserFunction(const QString& name, const QString& p1, const QString& p2, const QString& p3,
                            QVariant& value);

    int ReportId = 0;

private:
    TfrReport* LiveReport() const;
};

class TReportSelectForm : public QDialog {
    Q_OBJECT
public:
    explicit TReportSelectForm(QWidget* parent = nullptr);
    ~TReportSelectForm() override;

    // Makes the current row the one of that id; false when there is none.
    bool Locate(int reportId);
    // The current row's id and name (-1 and "" without rows).
    int CurrentId() const;
    QString CurrentName() const;
    int RowCount() const;
    // The Add button's work: a new id, the name asked, the row inserted, the grid re-read.
    void AddReport();
    // The new id for the database type; -1 when it has no statement for one.
    int NewReportId();
    // Re-reads the query into the grid.
    void Refresh();

    QTableWidget* Grid() const { return FGrid; }
    QPushButton* OkButton() const { return FOk; }
    QPushButton* CancelButton() const { return FCancel; }
    QPushButton* AddButton() const { return FAdd; }
    QPushButton* EditButton() const { return FEdit; }
    QPushButton* DeleteButton() const { return FDelete; }
    TTranslateQuery* Query() const { return FQuery; }

    // How the dialog is shown modally and how the name of a new report is asked; tests
    // answer them themselves.
    static std::function<int(TReportSelectForm& form)> RunModal;
    static std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& text)> AskText;

private:
    TTranslateQuery* FQuery = nullptr;
    QTableWidget* FGrid = nullptr;
    QPushButton *FOk = nullptr, *FCancel = nullptr, *FAdd = nullptr, *FEdit = nullptr, *FDelete = nullptr;
};

// Registers module type 103.
void RegisterReportComponentTypes();

} // namespace qav
