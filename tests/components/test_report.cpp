// The script report on both engines: stored definitions loaded and saved by id, the report
// dialog, EX. values and the report functions, the designer's events, and a VIEW saved as PDF.
#include "components/datasets.h"
#include "components/report.h"
#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/report/reportpreview.h"
#include "core/schema/clientschema.h"
#include "core/sqltran/translatequery.h"
#include "core/db/sqltranslatorhook.h"
#include "script/builtin.h"
#include "moduleforms.h"
#include "script/script_fixture.h"
#include "script/templateform.h"
#include "support/dbfixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace qav;
using namespace qav::test;

namespace {

// Test definition for report 1. The data band prints one memo per row of _Q, the script's dataset
// Q. The footer mixes four sources in one memo: a variable whose own default is 'own' but which a
// script value may replace, a name nobody defines, and two report functions.
// ViewShowsScriptValuesAndReportFunctionsAndSavesAsPdf compares the built text literally, so a
// change to spacing or punctuation here must be made there too.
const char* const kDefinition = R"(<report title="Отчёт по клиентам">
  <variable name="EX.TOTAL">'own'</variable>
  <page>
    <band kind="MasterData" height="20" dataset="_Q">
      <memo name="Name" width="400">[_Q."NAME"]</memo>
    </band>
    <band kind="MasterFooter" height="20">
      <memo name="Total" width="700">Итого [EX.TOTAL]; [EX.NOSUCH]; [exFormatCurrencyStr(1234.5)]; [exSumPropis(1001)]</memo>
    </band>
  </page>
</report>)";

// Fixture for the script report on a real database. SetUp replaces the static hooks that would
// open dialogs and windows, setUp connects and fills the tables, and Open builds a form whose R
// object Report then fetches. Tests steer the selection dialog through chooser and look at its
// effects in dialogs, windows and the stored bodies.
class ReportTest : public DbEngineTest {
protected:
    void SetUp() override
    {
        RegisterStandardBuiltins();
        RegisterDatasetComponentTypes();
        RegisterReportComponentTypes();
        rt = std::make_unique<TScriptRuntime>();
        rt->Source = &src;
        // The three hooks are static members shared by the whole process, so the old values are
        // kept here for TearDown; otherwise later tests would call lambdas that point to a dead
        // fixture.
        oldModal = TReportSelectForm::RunModal;
        oldAsk = TReportSelectForm::AskText;
        oldShow = TfrReport::ShowWindow;
        // Stands in for the modal loop, which would block the test. With no chooser set it answers
        // Cancel, and the counter lets a test prove that a dialog was or was not asked for.
        TReportSelectForm::RunModal = [this](TReportSelectForm& f) {
            ++dialogs;
            return chooser ? chooser(f) : int(QDialog::Rejected);
        };
        // The window is kept instead of shown, and the unique_ptr takes it over, so the code that
        // creates it must not delete it as well.
        TfrReport::ShowWindow = [this](QWidget* w) { windows.emplace_back(w); };
    }
    void TearDown() override
    {
        // Order matters: windows go before the forms whose reports they show, and forms go before
        // the runtime they were opened on. The connection is dropped after all of them.
        windows.clear();
        forms.clear();
        rt.reset();
        TReportSelectForm::RunModal = oldModal;
        TReportSelectForm::AskText = oldAsk;
        TfrReport::ShowWindow = oldShow;
        // The translator hook and the database type are global too. Tests that call
        // InstallSQLTranslator or SetDatabaseType rely on this reset instead of cleaning up
        // themselves.
        setSqlTranslatorHook(nullptr);
        DisconnectDatabase();
        SetDatabaseType(QString());
        DbEngineTest::TearDown();
    }
    // Differs from SetUp by case: gtest calls SetUp itself, while this one is called through
    // SETUP_OR_SKIP and returns false when no database can be set up for the engine.
    bool setUp()
    {
        if (!setUpDatabase())
            return false;
        // The code under test works through the application's ADOConnection, while the rows below
        // are written through conn(). Both must reach the same database, hence the shared
        // connection string.
        ConnectDatabase(nullptr, QString(), QString(), QString(), connectionString());
        applyClientSchema(*ADOConnection());
        conn().Execute(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(60))"));
        conn().Execute(QStringLiteral("INSERT INTO people VALUES (1, 'Анна')"));
        conn().Execute(QStringLiteral("INSERT INTO people VALUES (2, 'Борис')"));
        conn().Execute(QStringLiteral("INSERT INTO people VALUES (3, 'Вера')"));
        // Report 1 with a definition, report 2 whose body row has gone.
        conn().Execute(QStringLiteral("INSERT INTO qav_reports (report_id, report_name) VALUES (1, 'Клиенты')"));
        conn().Execute(QStringLiteral("INSERT INTO qav_reports (report_id, report_name) VALUES (2, 'Без тела')"));
        // Inserting the report has already created its body row under the same number, so a report
        // without a body has to be made by deleting that row.
        conn().Execute(QStringLiteral("DELETE FROM qav_report_bodies WHERE rep_body_id = 2"));
        StoreBody(1, QString::fromUtf8(kDefinition));
        return true;
    }
    // An UPDATE, so the body row must already exist; for an id without one nothing is written and
    // nothing is raised. The text is bound as UTF-8 bytes, which keeps quotes and Cyrillic out of
    // the SQL string.
    void StoreBody(int id, const QString& text)
    {
        std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
        q->SQL().SetText(QStringLiteral("UPDATE qav_report_bodies SET report_body = :b WHERE rep_body_id = %1").arg(id));
        q->Parameters().ParamByName(QStringLiteral("b"))->SetDataType(ftBlob);
        q->Parameters().ParamByName(QStringLiteral("b"))->SetValue(text.toUtf8());
        q->ExecSQL();
    }
    // Reads the body straight from the table, past the report object. A missing row gives the
    // marker <no row>, so a test can tell it from a row with an empty body.
    QString StoredBody(int id)
    {
        std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
        q->SQL().SetText(QStringLiteral("SELECT report_body FROM qav_report_bodies WHERE rep_body_id = %1").arg(id));
        q->Open();
        if (q->Eof())
            return QStringLiteral("<no row>");
        const QVariant v = q->Fields(0)->Value();
        // The column may come back as bytes or as text, depending on the engine; bytes are decoded
        // as UTF-8 to match StoreBody.
        return v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
    }
    // Takes a new module id for every call, so a test can open several forms in turn. The form
    // belongs to forms, and the returned reference ends with forms.clear().
    TTemplateForm& Open(const QString& header, const QString& body, const QString& functions = QString())
    {
        return OpenModuleForm(src, *rt, forms, ++moduleId, header, body, functions);
    }
    // Finds the object by its section name R in kHeader. The result is null when the form has no
    // such object or it is not a report.
    TQAVReport* Report(TTemplateForm& f) { return dynamic_cast<TQAVReport*>(f.FindScriptObject(QStringLiteral("R"))); }
    // The texts of the built pages, one line per view.
    static QString PageTexts(const TfrReport& r)
    {
        // Goes page by page in view order. A view with empty text still adds an empty line, so
        // comparisons with the result are sensitive to the number of views.
        QStringList out;
        for (const auto& p : r.Prepared().Pages)
            for (const auto& v : p.Views)
                out << v.Text;
        return out.join(u'\n');
    }

    MemorySource src;
    std::unique_ptr<TScriptRuntime> rt;
    // Owns the open forms and with them their reports; pointers from Report are valid until this
    // is cleared.
    std::vector<std::unique_ptr<TTemplateForm>> forms;
    std::vector<std::unique_ptr<QWidget>> windows;
    // The user's part in the selection dialog: it may select a row and returns the dialog result.
    // Empty means Cancel.
    std::function<int(TReportSelectForm&)> chooser;
    int dialogs = 0;
    int moduleId = 0;
    std::function<int(TReportSelectForm&)> oldModal;
    std::function<bool(QWidget*, const QString&, const QString&, QString&)> oldAsk;
    std::function<void(QWidget*)> oldShow;
    QTemporaryDir dir;
};

#define SETUP_OR_SKIP() QAV_SETUP_OR_SKIP(setUp())

// Section names become the script names of the objects, so Q feeds the definition's _Q and R is
// what Report looks up. ORDER BY fixes the row order that the page text comparison depends on.
const char* const kHeader = "[Q]\r\nTYPE=100\r\nSQL=SELECT id, name FROM people ORDER BY id\r\n"
                            "[R]\r\nTYPE=103\r\n";

TEST_P(ReportTest, SchemaGivesEveryNewReportItsBodyRow)
{
    SETUP_OR_SKIP();
    conn().Execute(QStringLiteral("INSERT INTO qav_reports (report_id, report_name) VALUES (7, 'x')"));
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    // The test inserts no body itself, so this join finds a row only if the schema supplied one.
    // Both selected ids must be 7, the id of the new report.
    q->SQL().SetText(QStringLiteral("SELECT r.rep_body_id, b.report_id FROM qav_reports r, qav_report_bodies b "
                                    "WHERE r.rep_body_id = b.rep_body_id AND r.report_id = 7"));
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Fields(0)->AsInteger(), 7);
    EXPECT_EQ(q->Fields(1)->AsInteger(), 7);
    // Running the schema again changes nothing.
    EXPECT_NO_THROW(applyClientSchema(*ADOConnection()));
}

TEST_P(ReportTest, LoadWithoutIdAsksAndCancelKeepsEverything)
{
    SETUP_OR_SKIP();
    // The script's own R.LOAD runs while the form opens and accounts for the first dialog; the
    // direct LoadReport call below makes the second.
    TTemplateForm& f = Open(QLatin1String(kHeader), QStringLiteral("R.ReportName = \"Старый\"; R.LOAD;"));
    TQAVReport* r = Report(f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(r->ReportId, 0);
    EXPECT_EQ(r->GetReportName(), QStringLiteral("Старый"));
    EXPECT_FALSE(r->LoadReport());
    EXPECT_EQ(dialogs, 2);
}

TEST_P(ReportTest, LoadChosenOrById)
{
    SETUP_OR_SKIP();
    // Expects both reports in the list, including report 2 without a body: the list is read from
    // qav_reports and does not depend on a definition being there.
    chooser = [](TReportSelectForm& f) {
        EXPECT_EQ(f.RowCount(), 2);
        EXPECT_TRUE(f.Locate(1));
        return int(QDialog::Accepted);
    };
    TTemplateForm& f = Open(QLatin1String(kHeader), QStringLiteral("R.LOAD;"));
    TQAVReport* r = Report(f);
    EXPECT_EQ(r->ReportId, 1);
    // Two names are in play: GetReportName gives the title inside the definition, FileName the
    // report_name of the table row.
    EXPECT_EQ(r->GetReportName(), QStringLiteral("Отчёт по клиентам"));
    EXPECT_EQ(r->Report()->FileName, QStringLiteral("Клиенты"));
    // With an id, no dialog.
    r->Report()->Clear();
    // The report was cleared just before, so the title can come back only by reading the stored
    // body again.
    EXPECT_TRUE(r->LoadReport());
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(r->GetReportName(), QStringLiteral("Отчёт по клиентам"));
}

TEST_P(ReportTest, LoadOfAnIdWithoutBodyIsAnError)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QLatin1String(kHeader), QString());
    TQAVReport* r = Report(f);
    r->ReportId = 2;
    // A title set beforehand shows whether the failed load touched the report; it must still be
    // there after the exception.
    r->SetReportName(QStringLiteral("Прежний"));
    try {
        r->LoadReport();
        FAIL() << "no error";
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.message().contains(u"Report 2")) << e.message().toStdString();
    }
    EXPECT_EQ(r->GetReportName(), QStringLiteral("Прежний"));
}

TEST_P(ReportTest, SaveWithIdWritesWithoutAskingAndWithoutIdAsksFirst)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QLatin1String(kHeader), QString());
    TQAVReport* r = Report(f);
    r->ReportId = 1;
    r->Report()->LoadFromText(QStringLiteral("<report title='Первый'/>"));
    EXPECT_TRUE(r->SaveReport());
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(StoredBody(1).contains(QStringLiteral("Первый")));

    // Without an id the dialog asks; Cancel writes nothing.
    r->ReportId = 0;
    // The title changes in memory only, so the stored body tells whether a save happened: it stays
    // at the first title after Cancel and has the second after the accepted dialog.
    r->Report()->SetTitle(QStringLiteral("Второй"));
    EXPECT_FALSE(r->SaveReport());
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(StoredBody(1).contains(QStringLiteral("Первый")));
    chooser = [](TReportSelectForm& f) {
        f.Locate(1);
        return int(QDialog::Accepted);
    };
    EXPECT_TRUE(r->SaveReport());
    EXPECT_EQ(dialogs, 2);
    // The id chosen in the dialog is kept by the report, so a further save would have an id to
    // write to.
    EXPECT_EQ(r->ReportId, 1);
    EXPECT_TRUE(StoredBody(1).contains(QStringLiteral("Второй")));
}

TEST_P(ReportTest, SaveToAnIdWithoutBodyIsAnErrorAndTheDesignerKeepsTheText)
{
    SETUP_OR_SKIP();
    TDM dm;
    TTemplateForm& f = Open(QLatin1String(kHeader), QString());
    TQAVReport* r = Report(f);
    // The data module finds the script object that owns an engine report. The designer depends on
    // this lookup, so the TDM is created before the form.
    EXPECT_EQ(dm.FindReport(r->Report()), r);
    r->ReportId = 2;
    EXPECT_THROW(r->SaveReport(), EReportError);
    // The failed save must leave no transaction open on the shared connection, and the next check
    // shows it did not create the missing row either.
    EXPECT_EQ(ADOConnection()->TransactionLevel(), 0);
    EXPECT_EQ(StoredBody(2), QStringLiteral("<no row>"));

    r->Report()->DesignReport();
    ASSERT_EQ(windows.size(), 1u);
    auto* designer = qobject_cast<TfrDesignerForm*>(windows[0].get());
    ASSERT_NE(designer, nullptr);
    const QString text = QStringLiteral("<report title='Дизайн'/>");
    designer->Editor()->setPlainText(text);
    // Save(false) writes to the report's current id, here 2, and fails. The designer turns the
    // error into status text and a false result, so the user's edits stay in the editor.
    EXPECT_FALSE(designer->Save(false));
    EXPECT_EQ(designer->Editor()->toPlainText(), text);
    EXPECT_TRUE(designer->Status()->text().contains(u"Report 2"));
    // Save As to a report that has its body works, and the designer shows its name.
    chooser = [](TReportSelectForm& f) {
        f.Locate(1);
        return int(QDialog::Accepted);
    };
    EXPECT_TRUE(designer->Save(true));
    EXPECT_TRUE(StoredBody(1).contains(QStringLiteral("Дизайн")));
    // After Save As the name is the title of the saved definition. The table's report_name is not
    // changed by it, as Open below still finds the old one.
    EXPECT_EQ(r->Report()->FileName, QStringLiteral("Дизайн"));
    // Open reads the chosen report into the editor.
    StoreBody(1, QString::fromUtf8(kDefinition));
    EXPECT_TRUE(designer->Open());
    EXPECT_TRUE(designer->Editor()->toPlainText().contains(QStringLiteral("Отчёт по клиентам")));
    EXPECT_EQ(designer->windowTitle(), QStringLiteral("Дизайнер отчётов: Клиенты"));
}

TEST_P(ReportTest, LoadOfADamagedDefinitionNamesTheObjectAndKeepsTheReport)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QLatin1String(kHeader), QString());
    TQAVReport* r = Report(f);
    r->SetReportName(QStringLiteral("Прежний"));
    // Well-formed markup with an unknown band kind. The error must give the title of the damaged
    // definition and the page, and the report's earlier title must survive, so nothing may be
    // taken over before the whole text is accepted.
    StoreBody(1, QStringLiteral("<report title='Сломан'><page><band kind='Sideways'/></page></report>"));
    r->ReportId = 1;
    try {
        r->LoadReport();
        FAIL() << "no error";
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.message().contains(u"Report \"Сломан\", page 1")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(u"Sideways"));
    }
    EXPECT_EQ(r->GetReportName(), QStringLiteral("Прежний"));
}

TEST_P(ReportTest, DesignerEventsGoThroughTheDataModule)
{
    SETUP_OR_SKIP();
    TDM dm;
    // A report that belongs to no script object. done is set to true before both calls, so false
    // proves that the handler wrote its refusal.
    TfrReport stray;
    QString name;
    bool done = true;
    dm.frDesignerLoadReport(&stray, name, done);
    EXPECT_FALSE(done);
    done = true;
    dm.frDesignerSaveReport(&stray, name, done, false);
    EXPECT_FALSE(done);

    TTemplateForm& f = Open(QLatin1String(kHeader), QString());
    TQAVReport* r = Report(f);
    r->ReportId = 1;
    // Open always asks; Cancel puts the id back.
    dm.frDesignerLoadReport(r->Report(), name, done);
    EXPECT_FALSE(done);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(r->ReportId, 1);
    chooser = [](TReportSelectForm& f) {
        f.Locate(1);
        return int(QDialog::Accepted);
    };
    // No report has id 5. The handler must still ask instead of trying this id, and then replace
    // it with the chosen 1.
    r->ReportId = 5;
    dm.frDesignerLoadReport(r->Report(), name, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(r->ReportId, 1);
    // Destroying the form must also take its report off the data module's list, or the list would
    // hold a dangling pointer.
    forms.clear();
    EXPECT_EQ(dm.ReportCount(), 0);
}

TEST_P(ReportTest, ViewShowsScriptValuesAndReportFunctionsAndSavesAsPdf)
{
    SETUP_OR_SKIP();
    // A script value replaces the definition's EX.TOTAL when it is not empty. An empty string
    // counts as no value, just like a variable the script never set, and both fall back to 'own'.
    struct Case {
        const char* script;
        const char* total;
    } cases[] = {
        {"TOTAL = 42;", "Итого 42"},
        {"TOTAL = \"\";", "Итого own"},
        {"X = 1;", "Итого own"},
    };
    for (const Case& c : cases) {
        // Drops the preview of the previous case, so the count of one below holds for each pass.
        // The last case's preview stays and is used for the PDF.
        windows.clear();
        // The dataset is opened before the report is built, and the id is set before LOAD, so no
        // dialog appears. TOTAL is assigned after LOAD, which shows that values are taken when the
        // report is built.
        TTemplateForm& f = Open(QLatin1String(kHeader),
                                QStringLiteral("Q.NeedCursor = True; Q.Active = True; R.ReportId = 1; R.LOAD; ")
                                    + QString::fromUtf8(c.script) + QStringLiteral(" R.VIEW;"));
        TQAVReport* r = Report(f);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(windows.size(), 1u) << c.script;
        const QString texts = PageTexts(*r->Report());
        EXPECT_TRUE(texts.startsWith(QStringLiteral("Анна\nБорис\nВера\n"))) << texts.toStdString();
        // For the first case the footer reads "Итого 42; ; 1 234-50; Одна тысяча один ". The gap
        // between the semicolons is the undefined EX.NOSUCH, and the last space comes from
        // exSumPropis.
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.total) + QStringLiteral("; ; 1 234-50; Одна тысяча один "))) << texts.toStdString();
    }
    auto* preview = qobject_cast<TfrPreviewForm*>(windows[0].get());
    ASSERT_NE(preview, nullptr);
    const QString pdf = dir.filePath(QStringLiteral("view.pdf"));
    ASSERT_TRUE(preview->SaveAsPdf(pdf));
    QProcess p;
    // The lone dash makes pdftotext write to standard output. The program must be on the path: if
    // it cannot start, waitForFinished returns false and the test fails.
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Борис")));
    EXPECT_TRUE(text.contains(QStringLiteral("Одна тысяча один")));
}

TEST(ReportFunctions, FormatCurrencyDashTable)
{
    // Values are rounded to two decimals, grouped by threes with spaces, and a dash takes the
    // place of the decimal point. 999.999 carries over into a new group as 1 000-00, and -0.001
    // rounds to zero and must lose its minus sign.
    struct Case {
        double value;
        const char* want;
    } cases[] = {
        {1234567.891, "1 234 567-89"}, {1234.5, "1 234-50"}, {0, "0-00"},        {-1234.5, "-1 234-50"},
        {999.999, "1 000-00"},         {12, "12-00"},        {100000, "100 000-00"}, {-0.001, "0-00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatCurrencyDash(c.value).toStdString(), c.want) << c.value;
    EXPECT_THROW(FormatCurrencyDash(std::nan("")), EReportError);
}

TEST_P(ReportTest, ReportFunctionErrorsNameTheMemo)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QLatin1String(kHeader), QString());
    TQAVReport* r = Report(f);
    struct Case {
        const char* memo;
        const char* error;
    } cases[] = {
        {"[exSumPropis(12.5)]", "exSumPropis"},
        {"[exFormatCurrencyStr('abc')]", "exFormatCurrencyStr"},
    };
    for (const Case& c : cases) {
        r->Report()->LoadFromText(QStringLiteral("<report><page><band kind='ReportTitle'><memo name='M'>%1</memo></band></page></report>")
                                      .arg(QString::fromUtf8(c.memo)));
        try {
            // A wrong argument does not stop LoadFromText; the expression is evaluated here, while
            // the report is built, and the error must name both the memo and the function.
            r->Report()->PrepareReport();
            ADD_FAILURE() << c.memo;
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.message().contains(u"memo \"M\"")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.error))) << e.message().toStdString();
        }
    }
    // Unknown functions answer nothing, as the report engine's hook leaves them.
    r->Report()->LoadFromText(QStringLiteral("<report><page><band kind='ReportTitle'><memo>[Other(1)]x</memo></band></page></report>"));
    r->Report()->PrepareReport();
    EXPECT_EQ(PageTexts(*r->Report()), QStringLiteral("x"));
}

TEST_P(ReportTest, DialogTextsAndAddOnlyForOracleOrMssql)
{
    SETUP_OR_SKIP();
    // The type is compared without case, as the lower-case mssql shows. An empty or other type
    // leaves Add disabled.
    struct Case {
        const char* type;
        bool add;
    } cases[] = {{"", false}, {"JET", false}, {"ORACLE", true}, {"mssql", true}, {"POSTGRES", false}};
    for (const Case& c : cases) {
        // Set before the form is constructed, because the button state is checked right after
        // construction.
        SetDatabaseType(QString::fromLatin1(c.type));
        TReportSelectForm form;
        EXPECT_EQ(form.AddButton()->isEnabled(), c.add) << c.type;
        EXPECT_FALSE(form.EditButton()->isEnabled());
        EXPECT_FALSE(form.DeleteButton()->isEnabled());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Выберите отчёт"));
        EXPECT_EQ(form.Grid()->horizontalHeaderItem(1)->text(), QStringLiteral("Имя отчёта"));
        EXPECT_EQ(form.Grid()->horizontalHeaderItem(2)->text(), QStringLiteral("Комментарии"));
        EXPECT_EQ(form.AddButton()->text(), QStringLiteral("Добавить"));
        EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Отмена"));
        // The text is compared to the letter apart from the ends, including the double space
        // before from.
        EXPECT_EQ(form.Query()->SQL().Text().trimmed(),
                  QStringLiteral("Select report_id, report_name, Report_descr  from qav_reports"));
        if (!c.add)
            EXPECT_EQ(form.NewReportId(), -1);
    }
}

TEST_P(ReportTest, AddTakesTheIdOfTheDatabaseKindAndBindsTheName)
{
    SETUP_OR_SKIP();
    QStringList asked;
    // Records what the user would see and answers with an apostrophe and a semicolon, which would
    // break the statement if the name were pasted into the SQL instead of bound.
    TReportSelectForm::AskText = [&](QWidget*, const QString& caption, const QString& prompt, QString& text) {
        asked << caption << prompt << text;
        text = QStringLiteral("O'Neil; отчёт");
        return true;
    };
    // ORACLE: the sequence, through the SQL translator as the client runs it.
    InstallSQLTranslator();
    SetDatabaseType(QStringLiteral("ORACLE"));
    {
        TReportSelectForm form;
        // Selects a row first, so that the check after AddReport can tell a kept selection from
        // one that moved to the new row.
        form.Locate(2);
        form.AddReport();
        EXPECT_EQ(asked, (QStringList{QStringLiteral("Добавить новую запись"), QStringLiteral("Укажите название отчёта:"),
                                       QStringLiteral("Безымянный")}));
        EXPECT_EQ(form.RowCount(), 3);
        // The new row is not selected.
        EXPECT_EQ(form.CurrentId(), 2);
    }
    // MSSQL: the identity table.
    SetDatabaseType(QStringLiteral("MSSQL"));
    if (pg()) {
        // In PostgreSQL a table and a sequence cannot share a name within a schema, so the
        // sequence has to go before the table is created.
        conn().Execute(QStringLiteral("DROP SEQUENCE seq_qav_reports_report_id"));
        conn().Execute(QStringLiteral("CREATE TABLE seq_qav_reports_report_id (id SERIAL PRIMARY KEY)"));
        // SERIAL makes its own sequence, named after table and column. With 40 set as its last
        // value, the next id is 41.
        conn().Execute(QStringLiteral("SELECT setval('seq_qav_reports_report_id_id_seq', 40)"));
    } else {
        conn().Execute(QStringLiteral("CREATE TABLE seq_qav_reports_report_id (id INTEGER PRIMARY KEY AUTOINCREMENT)"));
        // AUTOINCREMENT remembers the highest id ever used, even after its row is deleted.
        // Inserting and removing 40 therefore makes 41 the next id and leaves the table empty.
        conn().Execute(QStringLiteral("INSERT INTO seq_qav_reports_report_id (id) VALUES (40)"));
        conn().Execute(QStringLiteral("DELETE FROM seq_qav_reports_report_id"));
    }
    {
        TReportSelectForm form;
        const int before = form.RowCount();
        form.AddReport();
        EXPECT_EQ(form.RowCount(), before + 1);
    }
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    SetDatabaseType(QString());
    // Leaves out the two reports from setUp. The third column shows that each added report also
    // got its body row number, equal to its id.
    q->SQL().SetText(QStringLiteral("SELECT r.report_id, r.report_name, r.rep_body_id FROM qav_reports r "
                                    "WHERE r.report_id > 2 ORDER BY r.report_id"));
    q->Open();
    QStringList rows;
    for (; !q->Eof(); q->Next())
        rows << q->Fields(0)->AsString() + u'|' + q->Fields(1)->AsString() + u'|' + q->Fields(2)->AsString();
    ASSERT_EQ(rows.size(), 2) << rows.join(u' ').toStdString();
    // The translator takes the next id after the table's highest.
    EXPECT_EQ(rows[0], QStringLiteral("3|O'Neil; отчёт|3"));
    EXPECT_EQ(rows[1], QStringLiteral("41|O'Neil; отчёт|41"));
    // Cancel of the name adds nothing.
    TReportSelectForm::AskText = [](QWidget*, const QString&, const QString&, QString&) { return false; };
    SetDatabaseType(QStringLiteral("MSSQL"));
    TReportSelectForm form;
    const int before = form.RowCount();
    form.AddReport();
    EXPECT_EQ(form.RowCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportTest, bothEngines(), engineName);

// The demo database's report through the demo module's own sections and handler: it opens in
// the preview and its PDF reads back.
class DemoReportTest : public ReportTest {};

// Cuts one section out of a module header, from its bracketed name up to and including the line
// break before the next section. From "[A]\nX=1\n[B]\nY=2" the name A gives "[A]\nX=1\n", so
// results can be joined directly. The last section runs to the end of the text, and an unknown
// name gives an empty string.
QString Section(const QString& header, const QString& name)
{
    const qsizetype at = header.indexOf(u'[' + name + u']');
    if (at < 0)
        return QString();
    const qsizetype end = header.indexOf(QStringLiteral("\n["), at + 1);
    return header.mid(at, end < 0 ? -1 : end - at + 1);
}

// Runs once, not per engine, and does not call setUp: the demo script builds a SQLite file of its
// own in the temporary directory.
TEST_F(DemoReportTest, DemoReportOpensInThePreviewAndSavesAsPdf)
{
    const QString db = dir.filePath(QStringLiteral("demo.sqlite"));
    QProcess build;
    build.start(QStringLiteral("python3"), {QStringLiteral(QAV_SOURCE_DIR "/demo/build-demo.py"), QStringLiteral("sqlite"), db});
    ASSERT_TRUE(build.waitForFinished(120000));
    ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();
    ConnectDatabase(nullptr, QString(), QString(), QString(), QStringLiteral("Provider=SQLite;Data Source=") + db);
    // As the demo runs: statements of the ORACLE kind through the translator.
    InstallSQLTranslator();
    SetDatabaseType(QStringLiteral("ORACLE"));

    auto read = [](const char* name) {
        QFile f(QStringLiteral(QAV_SOURCE_DIR "/demo/modules/") + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll());
    };
    const QString header = read("2.header");
    const QString program = read("2.program");
    const qsizetype handler = program.indexOf(QStringLiteral("FUNCTION REPORTCLICK"));
    ASSERT_GE(handler, 0);
    // The handler is taken up to the first closing brace after its heading, so it must not contain
    // a nested block.
    const QString handlerText = program.mid(handler, program.indexOf(u'}', handler) - handler + 1);
    // Opens just the two sections the handler needs, not the whole demo module.
    TTemplateForm& f = Open(Section(header, QStringLiteral("Users")) + Section(header, QStringLiteral("rUsers")),
                            QString(), handlerText + QStringLiteral("\n"));
    ScriptValue result;
    // Imitates a click by passing the button's name as Sender. The list stays with the caller,
    // which deletes it after the call.
    auto* args = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    args->Add(new TQAVVar(ScriptValue(QStringLiteral("bReport")), QStringLiteral("Sender")));
    f.RunScriptProc(QStringLiteral("REPORTCLICK"), args, result);
    delete args;
    ASSERT_EQ(windows.size(), 1u);
    auto* preview = qobject_cast<TfrPreviewForm*>(windows[0].get());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 1);
    const QString pdf = dir.filePath(QStringLiteral("demo.pdf"));
    ASSERT_TRUE(preview->SaveAsPdf(pdf));
    QProcess p;
    // With -layout pdftotext keeps the page's arrangement, so texts printed side by side stay on
    // one line for the checks below.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Пользователи и группы"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Тип: EMPLOYEE")));
    EXPECT_TRUE(text.indexOf(QStringLiteral("IVANOV")) < text.indexOf(QStringLiteral("PETROV")));
    EXPECT_TRUE(text.contains(QStringLiteral("Всего записей: 11 (Одиннадцать")));
}

} // namespace
