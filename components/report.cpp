/*
 * Lets scripts load, show, design and store report definitions kept in the database, and lets the
 * user pick or add one in a dialog. The script report wraps the report engine and hooks two
 * callbacks into it, one to supply script variables and one to compute the custom functions.
 * ReportId is the shared state: loading and saving address the stored row by it and open the
 * dialog when it is not positive. Writes run in a transaction that is rolled back on error.
 */
#include "components/report.h"

#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/formatsettings.h"
#include "core/localconsts.h"
#include "core/report/reportpreview.h"
#include "core/textutils.h"
#include "script/builtins/amountwords.h"
#include "script/componentfactory.h"
#include "script/propbridge.h"
#include "script/templateform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace qav {

QString FormatCurrencyDash(double value)
{
    if (!std::isfinite(value))
        throw EReportError(QStringLiteral("exFormatCurrencyStr: \"%1\" is not a number").arg(value));
    // Formatting the absolute value keeps the sign out of the digit count used for grouping.
    // 1234567.891 becomes "1234567.89" and ends as "1 234 567-89".
    const QString fixed = QString::number(std::fabs(value), 'f', 2);
    const qsizetype dot = fixed.indexOf(u'.');
    const QString whole = fixed.left(dot), cents = fixed.mid(dot + 1);
    QString grouped;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // A blank goes in where the number of digits still to come is a multiple of three: for
        // seven digits, before positions 1 and 4.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += u' ';
        grouped += whole.at(i);
    }
    // The sign is judged after rounding, so -0.004 gives "0-00" without a minus.
    const bool negative = value < 0 && (whole != u"0" || cents != u"00");
    return (negative ? QStringLiteral("-") : QString()) + grouped + u'-' + cents;
}

// ---- the script report --------------------------------------------------------------------

TQAVReport::TQAVReport(TfrReport* report) : TQAVComponent(report)
{
    // The data module keeps a reference to this wrapper, which the destructor takes back. Both
    // places accept that there is no data module.
    if (TDM* dm = DM())
        dm->AddReport(this);
    report->DisabledDataSets << QStringLiteral("DM.*") << QStringLiteral("TemplateForm.qRouteRules");
    report->OnGetValue = [this](const QString& n, QVariant& v) { ReportGetValue(n, v); };
    report->OnUserFunction = [this](const QString& n, const QString& p1, const QString& p2, const QString& p3,
                                    QVariant& v) { ReportUserFunction(n, p1, p2, p3, v); };
}

TQAVReport::~TQAVReport()
{
    if (TDM* dm = DM())
        dm->RemoveReport(this);
    // The engine report may outlive the wrapper, and both callbacks capture this, so they are
    // cleared while the report still exists.
    if (TfrReport* r = Report()) {
        r->OnGetValue = nullptr;
        r->OnUserFunction = nullptr;
    }
}

TfrReport* TQAVReport::LiveReport() const
{
    // LiveComponent raises when the report is gone, which is why the callers use the result
    // without a null check. Report() is the variant for code that accepts a missing report.
    return qobject_cast<TfrReport*>(LiveComponent());
}

QString TQAVReport::GetReportName() const
{
    const TfrReport* r = Report();
    return r ? r->Title() : QString();
}

void TQAVReport::SetReportName(const QString& name)
{
    LiveReport()->SetTitle(name);
}

TQAVObject* TQAVReport::GetMember(const QString& path, TObjectList* args)
{
    // Names are matched in any letter case. These four commands answer no value, so the false that
    // LoadReport or SaveReport returns after Cancel does not reach the script.
    const QString p = path.toUpper();
    if (p == u"LOAD") {
        LoadReport();
        return nullptr;
    }
    if (p == u"SAVE") {
        SaveReport();
        return nullptr;
    }
    if (p == u"VIEW") {
        LiveReport()->ShowReport();
        return nullptr;
    }
    if (p == u"DESIGN") {
        LiveReport()->DesignReport();
        return nullptr;
    }
    return TQAVComponent::GetMember(path, args);
}

bool TQAVReport::LoadReport()
{
    // Fetched first, so a lost report raises before the user is asked to choose anything.
    TfrReport* report = LiveReport();
    // The choice is written to ReportId itself, so a later load or save goes straight to that id
    // without the dialog.
    if (ReportId <= 0) {
        QString name;
        if (!SelectReport(ReportId, name))
            return false;
    }
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SQL().SetText(QStringLiteral("Select r.report_name, b.report_body from qav_reports r, qav_report_bodies b "
                                    "where r.rep_body_id = b.rep_body_id and r.rep_body_id = ")
                     + QString::number(ReportId));
    q->Open();
    // Answering True for a row that is not there would leave the old report in place as if
    // it were this one.
    if (q->Eof())
        throw EReportError(QStringLiteral("Report %1 has no stored definition").arg(ReportId));
    // The body may arrive as bytes or as text depending on how the column is read. Bytes go
    // through unchanged and text is encoded as UTF-8.
    const QVariant body = q->Fields(1)->Value();
    report->LoadFromStream(body.typeId() == QMetaType::QByteArray ? body.toByteArray() : body.toString().toUtf8());
    report->FileName = q->Fields(0)->AsString();
    return true;
}

bool TQAVReport::SaveReport()
{
    if (ReportId <= 0)
        return SaveReportAs();
    StoreReportBody();
    return true;
}

bool TQAVReport::SaveReportAs()
{
    // SelectReport stores the chosen id in ReportId before the body is written, because
    // StoreReportBody finds its row by that member. After Cancel the id is unchanged and nothing
    // is written.
    QString name;
    if (!SelectReport(ReportId, name))
        return false;
    StoreReportBody();
    return true;
}

void TQAVReport::StoreReportBody()
{
    // The definition is serialised before the transaction begins, so a failure here leaves no
    // transaction open.
    const QByteArray body = LiveReport()->SaveToStream();
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SQL().SetText(QStringLiteral("Update qav_report_bodies set report_body=:report_body where rep_body_id = ")
                     + QString::number(ReportId));
    TParameter* p = q->Parameters().ParamByName(QStringLiteral("report_body"));
    p->SetDataType(ftBlob);
    p->SetValue(body);
    BeginTrans();
    try {
        q->ExecSQL();
        // An update that touches nothing would drop the design silently.
        if (q->RowsAffected() == 0)
            throw EReportError(QStringLiteral("Report %1 has no stored definition to replace; nothing was saved")
                                   .arg(ReportId));
        CommitTrans();
    } catch (...) {
        RollbackTrans();
        throw;
    }
}

bool TQAVReport::SelectReport(int& reportId, QString& reportName)
{
    TReportSelectForm form;
    form.Locate(reportId);
    // An accepted dialog without a current row has the id -1 and counts as cancelled. The outputs
    // are assigned after this check, so a refusal leaves them as they were.
    if (TReportSelectForm::RunModal(form) != QDialog::Accepted || form.CurrentId() < 0)
        return false;
    reportId = form.CurrentId();
    reportName = form.CurrentName();
    return true;
}

void TQAVReport::ReportGetValue(const QString& parName, QVariant& parValue)
{
    // "Ex.Total" is looked up as the upper-case form of "Total". A name without the prefix, or one
    // the script doesn't know, leaves parValue untouched so that the engine's own handling stands.
    if (!parName.toUpper().startsWith(u"EX.") || !OnFindObject)
        return;
    TQAVObject* o = OnFindObject(UpperName(parName.mid(3)));
    if (!o)
        return;
    ScriptValue v;
    try {
        o->GetVarValue(v);
    } catch (...) {
        // The found object may be a temporary, so it is released on the error path as well as
        // after a normal read.
        FreeTemporary(o);
        throw;
    }
    FreeTemporary(o);
    // A variable holding "" counts as empty, as one never assigned does.
    if (!v.isEmptyOrNull() && !(v.isString() && v.rawString().isEmpty()))
        parValue = PropertyBridge::ToVariant(v);
}

void TQAVReport::ReportUserFunction(const QString& name, const QString& p1, const QString&, const QString&,
                                    QVariant& value)
{
    TfrReport* report = LiveReport();
    if (name.compare(u"exFormatCurrencyStr", Qt::CaseInsensitive) == 0) {
        // The parameter is an expression, which the engine evaluates before the result is
        // formatted. A function name matching neither branch leaves value unchanged.
        const QVariant v = report->Calc(p1);
        double d = 0;
        if (!frValueNumber(v, d))
            throw EReportError(QStringLiteral("exFormatCurrencyStr: \"%1\" is not a number").arg(frValueText(v)));
        value = FormatCurrencyDash(d);
    } else if (name.compare(u"exSumPropis", Qt::CaseInsensitive) == 0) {
        QString words = frValueText(value);
        try {
            AmountInWords(frValueText(report->Calc(p1)), words);
        } catch (const EConvertError& e) {
            // The conversion error is raised again as a report error that names the function, so
            // both custom functions fail with the same type.
            throw EReportError(QStringLiteral("exSumPropis: ") + e.message());
        }
        value = words;
    }
}

// ---- the report dialog --------------------------------------------------------------------

std::function<int(TReportSelectForm&)> TReportSelectForm::RunModal = [](TReportSelectForm& f) { return f.exec(); };

std::function<bool(QWidget*, const QString&, const QString&, QString&)> TReportSelectForm::AskText =
    [](QWidget* parent, const QString& caption, const QString& prompt, QString& text) {
        bool ok = false;
        // text serves as the initial entry and as the result, and it is replaced only when the
        // user confirms.
        const QString t = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
        if (ok)
            text = t;
        return ok;
    };

TReportSelectForm::TReportSelectForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lc::RepChoose);
    auto* v = new QVBoxLayout(this);
    FGrid = new QTableWidget(0, 3, this);
    FGrid->setHorizontalHeaderLabels({QStringLiteral("REPORT_ID"), lc::RepName, QStringLiteral("Комментарии")});
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FGrid->verticalHeader()->hide();
    FGrid->setWordWrap(false);
    FGrid->horizontalHeader()->setStretchLastSection(true);
    FGrid->setColumnWidth(1, 260);
    v->addWidget(FGrid, 1);
    auto* h = new QHBoxLayout;
    FAdd = new QPushButton(lc::RepAdd, this);
    FEdit = new QPushButton(lc::RepEdit, this);
    FDelete = new QPushButton(lc::RepDelete, this);
    FOk = new QPushButton(lc::RepOk, this);
    FCancel = new QPushButton(lc::RepCancel, this);
    h->addWidget(FAdd);
    h->addWidget(FEdit);
    h->addWidget(FDelete);
    h->addStretch(1);
    h->addWidget(FOk);
    h->addWidget(FCancel);
    v->addLayout(h);
    FOk->setDefault(true);
    FEdit->setEnabled(false);
    FDelete->setEnabled(false);
    const QString type = DatabaseType().toUpper();
    // Adding is offered for the two database types for which NewReportId has a statement.
    FAdd->setEnabled(type == u"ORACLE" || type == u"MSSQL");
    connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
    // An exception must not travel through Qt's event loop, so errors from the click are handed to
    // the application's handler here.
    connect(FAdd, &QPushButton::clicked, this, [this] {
        try {
            AddReport();
        } catch (const std::exception& e) {
            ApplicationException(e);
        }
    });
    connect(FGrid, &QTableWidget::cellDoubleClicked, this, [this] { accept(); });

    FQuery = CreateTranslateQuery(this);
    FQuery->SQL().SetText(QStringLiteral("Select report_id, report_name, Report_descr  from qav_reports"));
    FQuery->Open();
    Refresh();
    resize(560, 380);
}

TReportSelectForm::~TReportSelectForm() = default;

void TReportSelectForm::Refresh()
{
    FQuery->DisableControls();
    // The destructor turns the controls back on even when reopening the query raises.
    struct Enable {
        TTranslateQuery* q;
        ~Enable() { q->EnableControls(); }
    } enable{FQuery};
    // Taken before the rows are removed, since afterwards there is no current row to read. During
    // the first fill it is -1, and the first row becomes the selected one.
    const int keep = CurrentId();
    if (FQuery->Active())
        FQuery->Close();
    FQuery->Open();
    FGrid->setRowCount(0);
    for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
        const int row = FGrid->rowCount();
        FGrid->insertRow(row);
        for (int c = 0; c < 3 && c < FQuery->FieldCount(); ++c)
            FGrid->setItem(row, c, new QTableWidgetItem(FQuery->Fields(c)->AsString()));
    }
    if (FGrid->rowCount() > 0 && !Locate(keep))
        FGrid->selectRow(0);
}

int TReportSelectForm::RowCount() const
{
    return FGrid->rowCount();
}

bool TReportSelectForm::Locate(int reportId)
{
    // Ids are compared as decimal text with the first column. The current cell is set as well as
    // the selection because CurrentId and CurrentName read the current row.
    for (int r = 0; r < FGrid->rowCount(); ++r)
        if (FGrid->item(r, 0) && FGrid->item(r, 0)->text() == QString::number(reportId)) {
            FGrid->selectRow(r);
            FGrid->setCurrentCell(r, 0);
            return true;
        }
    return false;
}

int TReportSelectForm::CurrentId() const
{
    const int r = FGrid->currentRow();
    if (r < 0 || !FGrid->item(r, 0))
        return -1;
    // Text that is not a number is treated like a missing row and answers -1.
    bool ok = false;
    const int id = FGrid->item(r, 0)->text().toInt(&ok);
    return ok ? id : -1;
}

QString TReportSelectForm::CurrentName() const
{
    const int r = FGrid->currentRow();
    return r >= 0 && FGrid->item(r, 1) ? FGrid->item(r, 1)->text() : QString();
}

int TReportSelectForm::NewReportId()
{
    // Oracle takes the next sequence value. SQL Server inserts a row into a helper table, deletes
    // it again and reads the identity it received. That identity belongs to the database session,
    // so the statements must share one connection with no other insert in between.
    const QString type = DatabaseType().toUpper();
    QString sql;
    if (type == u"ORACLE")
        // The hint tells the SQL translator which table and column the sequence stands for.
        sql = QStringLiteral("select seq_qav_reports_report_id.nextval as id from dual "
                             "/* SEQ(seq_qav_reports_report_id, qav_reports, report_id) */");
    else if (type == u"MSSQL")
        sql = QStringLiteral("begin insert into seq_qav_reports_report_id default values; delete from "
                             "seq_qav_reports_report_id where id = @@identity; select @@identity as id end");
    else
        return -1;
    // A begin ... end batch runs statement by statement; the last one answers.
    QStringList statements{sql};
    const QString t = sql.trimmed();
    // "begin " has 6 characters and " end" has 4, hence the 10 taken off. "begin A; B; C end"
    // becomes A, B and C: A and B are executed, and C is opened as the query that returns the id.
    if (t.startsWith(QLatin1String("begin "), Qt::CaseInsensitive) && t.endsWith(QLatin1String(" end"), Qt::CaseInsensitive))
        statements = t.mid(6, t.size() - 10).split(u';', Qt::SkipEmptyParts);
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    for (int i = 0; i + 1 < statements.size(); ++i) {
        q->SQL().SetText(statements[i].trimmed());
        q->ExecSQL();
    }
    q->SQL().SetText(statements.last().trimmed());
    q->Open();
    if (q->Eof() || q->FieldCount() == 0)
        return -1;
    return int(q->Fields(0)->AsLargeInt());
}

void TReportSelectForm::AddReport()
{
    // The number is drawn before the name is asked for, so cancelling leaves a gap in the ids.
    const int id = NewReportId();
    if (id < 0)
        return;
    QString name = lc::RepUnnamed;
    if (!AskText(this, lc::RepAddRecord, lc::RepEnterName, name))
        return;
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SQL().SetText(QStringLiteral("insert into qav_reports (report_id, report_name, Report_descr) values (")
                     + QString::number(id) + QStringLiteral(", :report_name, null)"));
    // The name travels as a parameter, so quotes in it cannot break the statement; the id is an
    // integer and is written into the text directly.
    q->Parameters().ParamByName(QStringLiteral("report_name"))->SetValue(name);
    BeginTrans();
    try {
        q->ExecSQL();
        CommitTrans();
    } catch (...) {
        RollbackTrans();
        throw;
    }
    // The row that was current stays current, so the new report appears in the grid without being
    // selected.
    Refresh();
}

void RegisterReportComponentTypes()
{
    RegisterComponentType(103, [](TTemplateForm&, QObject* owner) -> TQAVComponent* {
        return new TQAVReport(new TfrReport(owner));
    });
}

} // namespace qav
