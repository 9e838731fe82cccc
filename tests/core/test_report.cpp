// The report layer: expressions, definitions and their faults, pages built from a real
// SQLite table, and the PDF read back with poppler's tools.
#include "core/db/adodataset.h"
#include "core/report/report.h"
#include "core/report/reportdataset.h"
#include "core/report/reportpreview.h"
#include "core/schema/clientschema.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace qav;

namespace {

// Evaluates one expression against a small fixed context. A name outside the three known ones
// yields an invalid QVariant, which the value table expects to print as empty text, so an unknown
// name is not an error at this level. Exceptions from frEvaluate pass straight to the caller.
QVariant Eval(const QString& text)
{
    TfrExprContext ctx;
    ctx.Name = [](const QString& n) -> QVariant {
        if (n == u"X") return 4;
        if (n == u"T") return QStringLiteral("ab");
        if (n == u"_Q.\"NAME\"") return QStringLiteral("field");
        return QVariant();
    };
    // Arguments arrive as unevaluated source text, so ARGS(1 + 2, 'x,y', (3, 4)) joins to three
    // pieces: commas inside quotes or inner parentheses do not separate arguments. Returning false
    // means the function is not known here, which is how NOPE(1) ends in an error.
    ctx.Function = [](const QString& n, const QStringList& args, QVariant& v) {
        if (n != u"ARGS") return false;
        v = args.join(u'|');
        return true;
    };
    return frEvaluate(text, ctx);
}

TEST(ReportExpression, ValuesOfATable)
{
    // The rows pin down precedence and formatting: & binds looser than +, so 'n=' & 1 + 2 adds
    // first and gives n=3; 7 / 2 is a real division; 1.25 * 4 prints as 5 without decimals; a
    // doubled quote inside a literal stands for one.
    struct Case { const char* expr; const char* want; } cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"7 / 2", "3.5"},
        {"-X + 10", "6"},
        {"'a' + 'b'", "ab"},
        {"'n=' & 1 + 2", "n=3"},
        {"T & X", "ab4"},
        {"'it''s'", "it's"},
        {"_Q.\"NAME\"", "field"},
        {"Unknown", ""},
        {"ARGS(1 + 2, 'x,y', (3, 4))", "1 + 2|'x,y'|(3, 4)"},
        {"1.25 * 4", "5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frValueText(Eval(QString::fromUtf8(c.expr))).toStdString(), c.want) << c.expr;
}

TEST(ReportExpression, BadExpressionsFailClearly)
{
    // Beyond plain syntax errors, the list holds a second value after a complete expression (1 2),
    // a division by zero, arithmetic on text and the empty string. All of them must end in
    // EReportError; another exception type would escape the catch and fail the test.
    const char* bad[] = {"1 +", "(1", "'open", "1 / 0", "'a' * 2", "NOPE(1)", "1 2", "@", ")", "f(", "A.", ""};
    for (const char* b : bad) {
        try {
            Eval(QString::fromUtf8(b));
            ADD_FAILURE() << "no error for " << b;
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.message().startsWith(u"Expression")) << e.message().toStdString();
        }
    }
    // Deep nesting is refused before the stack is.
    EXPECT_THROW(Eval(QString(5000, u'(') + u'1' + QString(5000, u')')), EReportError);
    // A run of minus signs nests without a single parenthesis, so the depth limit has to count
    // unary operators as well as brackets.
    EXPECT_THROW(Eval(QString(5000, u'-') + u'1'), EReportError);
}

TEST(ReportExpression, TextSplitsIntoLiteralsAndExpressions)
{
    // Splits into "Sum: ", A + ']', " of ", B[1] and "!". A bracket inside a quoted string does
    // not close the expression, and inner brackets are paired before the outer one ends.
    const auto parts = frSplitText(QStringLiteral("Sum: [A + ']'] of [B[1]]!"));
    // Fatal on purpose, because the checks below index into the list.
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[1].Text, QStringLiteral("A + ']'"));
    EXPECT_TRUE(parts[3].Expression);
    EXPECT_EQ(parts[3].Text, QStringLiteral("B[1]"));
    EXPECT_THROW(frSplitText(QStringLiteral("open [A")), EReportError);
}

TEST(ReportDefinition, FaultsNameTheObject)
{
    // Each definition carries one fault, paired with a fragment the message must contain, so that
    // the user can find the object or attribute. 1e309 exceeds the range of a double, so the width
    // check has to cope with a number that overflows. The unfinished band and the second root
    // element still report the title, which was read before the fault.
    struct Case { const char* text; const char* names; } cases[] = {
        {"<report title='R'><page><band kind='Nope'/></page></report>", "unknown band kind \"Nope\""},
        {"<report title='R'><page><band kind='MasterData'><gauge name='G1'/></band></page></report>", "gauge \"G1\""},
        {"<report title='R'><page><band kind='MasterData' name='B1'><memo name='M1' width='-5'/></band></page></report>", "memo \"M1\""},
        {"<report title='R'><page><band kind='GroupHeader' name='G'/></page></report>", "needs a condition"},
        {"<report title='R'><page margins='500,0,500,0'/></report>", "margins"},
        {"<report title='R'><page width='1e309'/></report>", "width"},
        {"<report title='R'><page><band kind='MasterData'>", "Report \"R\""},
        {"<other/>", "not \"report\""},
        {"<report title='R'/><report/>", "Report \"R\""},
        {"<report><page><memo/></page></report>", "unexpected element \"memo\""},
        {"<report><page><band kind='PageHeader'><memo style='wavy'/></band></page></report>", "font style"},
    };
    for (const Case& c : cases) {
        try {
            TfrDefinition::Parse(QString::fromUtf8(c.text));
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.names))) << e.message().toStdString();
        }
    }
    // A failed load keeps the report's definition.
    TfrReport r;
    r.LoadFromText(QStringLiteral("<report title='Kept'/>"));
    EXPECT_THROW(r.LoadFromText(QStringLiteral("<report")), EReportError);
    EXPECT_EQ(r.Title(), QStringLiteral("Kept"));
}

// Shared by the fixture's tests, which rely on its numbers. The page is 794 wide, less two margins
// of 38, which gives the full memo width of 718; Name and Amount share it as 500 + 218. Variable
// bodies are expressions, hence the quotes inside them. The group condition writes its quotes as
// &quot; because it stands in an attribute, while memo text can use them plainly.
const char* const kDefinition = R"(<report title="Клиенты">
  <variable name="Firm">'ООО Ромашка'</variable>
  <variable name="EX.TOTAL">'own'</variable>
  <page width="794" height="1123" margins="38,38,38,38">
    <band kind="ReportTitle" height="40">
      <memo name="Title" left="0" top="0" width="718" height="36" size="16" style="bold" align="center">Список клиентов [Firm]</memo>
    </band>
    <band kind="PageHeader" height="24">
      <memo name="Head" left="0" top="0" width="718" height="22" fill="#dddddd" frame="1">Имя</memo>
    </band>
    <band kind="PageFooter" height="24">
      <memo name="PageNo" left="0" top="2" width="718" height="20" align="right">Страница [PAGE#]</memo>
    </band>
    <band kind="GroupHeader" height="22" condition="[_Q.&quot;CITY&quot;]">
      <memo name="City" left="0" top="0" width="718" height="20" style="italic">Город: [_Q."CITY"]</memo>
    </band>
    <band kind="MasterData" name="Data" height="20" dataset="_Q">
      <memo name="Name" left="0" top="0" width="500" height="20">[LINE#]. [_Q."NAME"]</memo>
      <memo name="Amount" left="500" top="0" width="218" height="20" align="right">[_Q."AMOUNT" * 2]</memo>
    </band>
    <band kind="MasterFooter" height="24">
      <memo name="Total" left="0" top="0" width="718" height="22" style="bold">Итого: [SUM(_Q."AMOUNT")] / [COUNT()] / [EX.TOTAL]</memo>
    </band>
  </page>
</report>)";

// Gives each test its own SQLite file, query, report dataset and report with kDefinition loaded.
// Tests that need another definition call LoadFromText again, which replaces the first one but
// keeps the dataset _Q available.
class ReportPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so nothing runs against a database that
        // could not be created.
        ASSERT_TRUE(dir.isValid());
        conn.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("r.db")));
        conn.Open();
        conn.Execute(QStringLiteral("CREATE TABLE clients (id INTEGER PRIMARY KEY, city VARCHAR(40), name VARCHAR(60), amount INTEGER)"));
        const char* cities[] = {"Москва", "Тверь", "Омск"};
        // Integer division puts the rows into three blocks of 40: row 40 gives 39 * 3 / 120 = 0,
        // row 41 gives 1 and row 81 gives 2. The amount equals the id, so the sum is 120 * 121 / 2
        // = 7260.
        for (int i = 1; i <= Rows; ++i)
            conn.Execute(QStringLiteral("INSERT INTO clients VALUES (%1, '%2', 'Клиент №%3', %4)")
                             .arg(i).arg(QString::fromUtf8(cities[(i - 1) * 3 / Rows])).arg(i).arg(i));
        // The owner's name is the part before the dot in patterns such as Form1.qRoute*, which the
        // designer test relies on.
        owner.setObjectName(QStringLiteral("Form1"));
        query = new TADOQuery(&owner);
        query->setObjectName(QStringLiteral("Q"));
        query->SetConnection(&conn);
        // The order matters: a group header is printed when the city changes from one record to
        // the next, so unsorted rows would give more than three groups.
        query->SQL().SetText(QStringLiteral("SELECT city, name, amount FROM clients ORDER BY id"));
        rds = new TfrDBDataSet(&owner);
        // Definitions and expressions refer to this name, not to the query's own name Q.
        rds->SetName(QStringLiteral("_Q"));
        rds->SetDataSet(query);
        report = new TfrReport(&owner);
        report->LoadFromText(QString::fromUtf8(kDefinition));
    }
    // Runs an external program and returns its standard output read as UTF-8. Callers that judge
    // only the text leave rc out.
    static QString Tool(const QString& program, const QStringList& args, int* rc = nullptr)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(60000)) {
            // A program still running after a minute is killed, and the second wait lets it end
            // before the QProcess is destroyed.
            p.kill();
            p.waitForFinished();
        }
        if (rc)
            *rc = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // Enough for three pages: the records take 120 * 20 = 2400 units, while a page has 1123 - 76 =
    // 1047, less 24 each for the page header and footer.
    static constexpr int Rows = 120;
    // The order of declaration matters, since members are destroyed in reverse: owner goes first
    // with the query, dataset and report it holds, then the connection they use, and last the
    // folder with the database file.
    QTemporaryDir dir;
    TADOConnection conn;
    QObject owner;
    TADOQuery* query = nullptr;
    TfrDBDataSet* rds = nullptr;
    TfrReport* report = nullptr;
};

TEST_F(ReportPagesTest, PagesHoldTitleGroupsRecordsAndFooters)
{
    report->PrepareReport();
    const TfrPreparedReport& p = report->Prepared();
    // Fatal, because fewer pages would leave the page-break behaviour below untested.
    ASSERT_GE(p.PageCount(), 3);
    QStringList texts;
    int titles = 0, heads = 0, groups = 0, lastPageNo = 0;
    for (int i = 0; i < p.PageCount(); ++i)
        for (const TfrPlacedView& v : p.Pages[size_t(i)].Views) {
            texts << v.Text;
            titles += v.View->Name == u"Title";
            heads += v.View->Name == u"Head";
            groups += v.View->Name == u"City";
            if (v.View->Name == u"PageNo") {
                // PAGE# counts from one, while the page index counts from zero.
                EXPECT_EQ(v.Text, QStringLiteral("Страница %1").arg(i + 1));
                ++lastPageNo;
                // The footer stands at the page's bottom margin.
                EXPECT_NEAR(v.Rect.top(), 1123 - 38 - 24 + 2, 0.5);
            }
            // 1123 - 38 = 1085 is the lowest edge any memo may reach; the small tolerance absorbs
            // floating-point rounding.
            EXPECT_LE(v.Rect.bottom(), 1123 - 38 + 0.01) << v.Text.toStdString();
        }
    // The title comes once, the page header and footer on each page. Three city memos also show
    // that a group running over a page break does not print its header again.
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(heads, p.PageCount());
    EXPECT_EQ(lastPageNo, p.PageCount());
    EXPECT_EQ(groups, 3);
    EXPECT_TRUE(texts.contains(QStringLiteral("Список клиентов ООО Ромашка")));
    EXPECT_TRUE(texts.contains(QStringLiteral("1. Клиент №1")));
    // The amount memo doubles the field, so the last record, with amount 120, prints 240.
    EXPECT_TRUE(texts.contains(QStringLiteral("240")));
    // The report's own variable answers EX.TOTAL when nothing replaces it.
    EXPECT_TRUE(texts.contains(QStringLiteral("Итого: 7260 / 120 / own"))) << texts.last().toStdString();
    // The dataset is back where it was.
    EXPECT_TRUE(query->Active());
}

TEST_F(ReportPagesTest, GetValueHookComesAfterTheVariables)
{
    QStringList asked;
    // The hook receives the value already found for the name and may overwrite it through the
    // reference; leaving it alone keeps that value. Recording the value before the change proves
    // the report's variable was evaluated first.
    report->OnGetValue = [&](const QString& name, QVariant& value) {
        asked << name + u'=' + frValueText(value);
        if (name == u"EX.TOTAL")
            value = 42;
    };
    report->PrepareReport();
    EXPECT_TRUE(asked.contains(QStringLiteral("EX.TOTAL=own")));
    EXPECT_TRUE(asked.contains(QStringLiteral("Firm=ООО Ромашка")));
    // The master footer follows the last record, so the totals can stand only on the last page.
    // SUM and COUNT keep their results while EX.TOTAL changes from own to 42.
    const auto& last = report->Prepared().Pages.back().Views;
    bool found = false;
    for (const auto& v : last)
        found = found || v.Text == QStringLiteral("Итого: 7260 / 120 / 42");
    EXPECT_TRUE(found);
}

TEST_F(ReportPagesTest, ExpressionFaultsNameBandAndMemo)
{
    // The definition loads without complaint, because the field name is looked up only when the
    // memo is evaluated for a record.
    report->LoadFromText(QStringLiteral("<report title='R'><page><band kind='MasterData' name='Rows' dataset='_Q'>"
                                        "<memo name='Bad'>[_Q.\"NOSUCH\"]</memo></band></page></report>"));
    try {
        report->PrepareReport();
        FAIL() << "no error";
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.message().contains(u"band Rows, memo \"Bad\"")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(u"NOSUCH"));
    }
    // An unknown dataset name is likewise accepted on loading and refused by PrepareReport; the
    // load stands outside EXPECT_THROW, so an error there would fail the test.
    report->LoadFromText(QStringLiteral("<report><page><band kind='MasterData' dataset='Missing'/></page></report>"));
    EXPECT_THROW(report->PrepareReport(), EReportError);
    // A variable that refers to itself ends with an error, not with the stack.
    report->LoadFromText(QStringLiteral("<report><variable name='V'>V + 1</variable><page><band kind='ReportTitle'>"
                                        "<memo>[V]</memo></band></page></report>"));
    EXPECT_THROW(report->PrepareReport(), EReportError);
}

TEST_F(ReportPagesTest, StretchingMemoGrowsItsBandAndTallBandsAreCut)
{
    // The inserted text is forty single letters separated by blanks, because one unbroken word
    // would give the wrapping no place to break within 200 units. The data band has no dataset and
    // still prints.
    report->LoadFromText(QStringLiteral(
        "<report><page><band kind='ReportTitle' height='20'>"
        "<memo name='Long' width='200' height='20' stretch='1'>%1</memo></band>"
        "<band kind='MasterData' height='5000'><memo name='Tall' height='5000'>x</memo></band>"
        "<band kind='MasterFooter' height='20'><memo name='After'>after</memo></band></page></report>")
                             .arg(QString(40, u'w').split(QString()).join(u' ')));
    report->PrepareReport();
    const auto& p = report->Prepared();
    ASSERT_GE(p.PageCount(), 2);
    // With no page header in this definition, the first view of the first page is the title memo.
    const TfrPlacedView& first = p.Pages[0].Views[0];
    // More than twice the declared height of 20, so the text must have wrapped to several lines
    // and stretched the memo.
    EXPECT_GT(first.Rect.height(), 40);
    // The tall band goes to a page of its own and is cut at its end; the footer follows.
    EXPECT_NEAR(p.Pages[1].Views[0].Rect.bottom(), 1123 - 38, 0.5);
    EXPECT_EQ(p.Pages.back().Views.back().Text, QStringLiteral("after"));
}

TEST_F(ReportPagesTest, PdfReadsBackAndLooksLikeThePreview)
{
    const QString pdf = dir.filePath(QStringLiteral("clients.pdf"));
    report->PrepareReport();
    // The export writes the pages that were prepared, so PrepareReport has to come first, and the
    // page count taken below serves for both.
    report->ExportToPdf(pdf);
    ASSERT_TRUE(QFile::exists(pdf));
    const int pages = report->Prepared().PageCount();

    int rc = -1;
    const QString info = Tool(QStringLiteral("pdfinfo"), {pdf}, &rc);
    ASSERT_EQ(rc, 0) << "pdfinfo (poppler-utils) is needed";
    // The line end in the pattern stops a count of 3 from matching 30 or more.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages)))) << info.toStdString();
    // The report title has to reach the PDF's document information, where pdfinfo reads it.
    EXPECT_TRUE(info.contains(QStringLiteral("Клиенты")));

    // -layout keeps the name and amount columns of a record on one line, and the final "-" sends
    // the text to standard output, where Tool reads it.
    const QString text = Tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Список клиентов ООО Ромашка")));
    EXPECT_TRUE(text.contains(QStringLiteral("Город: Тверь")));
    // Records in their order, across the pages.
    qsizetype at = -1;
    for (int i = 1; i <= Rows; ++i) {
        // The blank after the number, which comes from the gap before the amount column, keeps
        // record 1 from matching record 10. Searching from at + 1 enforces the order.
        const qsizetype next = text.indexOf(QStringLiteral("%1. Клиент №%1 ").arg(i), at + 1);
        // A record that is not found gives -1, which is not greater than at, even for the first
        // record, where at is -1 as well.
        ASSERT_GT(next, at) << "record " << i;
        at = next;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Страница %1").arg(pages)));

    // The first page rasterised by poppler against the preview's page image.
    const QString base = dir.filePath(QStringLiteral("page1"));
    // At 96 dpi an A4 page is about 794 by 1123 pixels, the page size of the definition.
    // -singlefile leaves the page number out of the output name, so the image is base plus .png.
    Tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"),
                                      QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, base},
         &rc);
    ASSERT_EQ(rc, 0);
    QImage pop(base + QStringLiteral(".png"));
    ASSERT_FALSE(pop.isNull());
    const QImage mine = report->Prepared().PageImage(0);
    // One pixel of difference is allowed, because the page size is converted between units and
    // rounded on the way.
    EXPECT_LE(std::abs(pop.width() - mine.width()), 1);
    EXPECT_LE(std::abs(pop.height() - mine.height()), 1);
    // Compared as small grey images: the two rasterisers differ in their anti-aliasing only.
    const QSize small(mine.width() / 4, mine.height() / 4);
    const QImage a = pop.convertToFormat(QImage::Format_Grayscale8).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b = mine.convertToFormat(QImage::Format_Grayscale8).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    int far = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const int d = std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
            sum += d;
            // Counts pixels that differ by more than a quarter of the grey range. A single
            // misplaced memo would hardly move the mean over the page, but it shows here.
            far += d > 64;
        }
    const double mean = sum / (small.width() * small.height());
    EXPECT_LT(mean, 3.0);
    // At most one pixel in 200 may differ strongly; for a 198 by 280 image that is 277 of 55440.
    EXPECT_LT(far, small.width() * small.height() / 200);
    // And the page is not blank: the test would pass on two white pages otherwise.
    int dark = 0;
    // The threshold of 160 leaves out the page header's fill, #dddddd or 221 in grey, so what is
    // counted is text and frame lines.
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            dark += b.constScanLine(y)[x] < 160;
    EXPECT_GT(dark, 200);
}

TEST_F(ReportPagesTest, PdfToAFolderThatIsNotThereFails)
{
    // Preparing succeeds, which leaves the export as the source of the error; the folders on the
    // path are not created for the caller.
    report->PrepareReport();
    EXPECT_THROW(report->ExportToPdf(dir.filePath(QStringLiteral("no/such/dir/x.pdf"))), EReportError);
}

TEST_F(ReportPagesTest, DefinitionTextSurvivesARoundTrip)
{
    // The written text is compared with a second writing of itself rather than with kDefinition,
    // because the writer need not keep the layout of the source.
    const QString once = report->DefinitionText();
    TfrReport copy;
    copy.LoadFromText(once);
    EXPECT_EQ(copy.DefinitionText(), once);
    EXPECT_EQ(copy.Definition().Pages.at(0)->Bands.size(), 6u);
}

TEST_F(ReportPagesTest, PreviewAndDesignerWindows)
{
    std::vector<QWidget*> shown;
    auto old = TfrReport::ShowWindow;
    // ShowWindow is a static hook shared by all reports, so the original is put back at the end.
    // Until then windows are collected instead of shown, and the test deletes them itself.
    TfrReport::ShowWindow = [&](QWidget* w) { shown.push_back(w); };
    report->ShowReport();
    ASSERT_EQ(shown.size(), 1u);
    auto* preview = qobject_cast<TfrPreviewForm*>(shown[0]);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), report->Prepared().PageCount());
    // A page number beyond the end is limited to the last page, counted from zero.
    preview->GoToPage(99);
    EXPECT_EQ(preview->CurrentPage(), preview->PageCount() - 1);
    const QString pdf = dir.filePath(QStringLiteral("saved.pdf"));
    auto oldAsk = TfrPreviewForm::AskPdfFileName;
    // Stands in for the file dialog. The suggested name is the report title with .pdf added, and
    // the path returned is the one written to.
    TfrPreviewForm::AskPdfFileName = [&](QWidget*, const QString& suggested) {
        EXPECT_EQ(suggested, QStringLiteral("Клиенты.pdf"));
        return pdf;
    };
    // click() runs the save before it returns, so the file can be checked right away.
    preview->SavePdfButton()->click();
    TfrPreviewForm::AskPdfFileName = oldAsk;
    EXPECT_TRUE(QFile::exists(pdf));
    delete preview;

    // The designer offers the owner's report datasets but not the disabled ones.
    auto* hidden = new TfrDBDataSet(&owner);
    hidden->SetName(QStringLiteral("qRouteRules"));
    // A pattern is matched against the owner's name, a dot and the dataset's name. Form1.qRoute*
    // covers Form1.qRouteRules, while Form1._Q matches neither pattern and stays in the list.
    report->DisabledDataSets << QStringLiteral("DM.*") << QStringLiteral("Form1.qRoute*");
    report->DesignReport();
    // The first entry still holds the deleted preview's pointer, so the designer is the second one
    // and the first must not be used again.
    ASSERT_EQ(shown.size(), 2u);
    auto* designer = qobject_cast<TfrDesignerForm*>(shown[1]);
    ASSERT_NE(designer, nullptr);
    ASSERT_EQ(designer->DataSets()->count(), 1);
    EXPECT_EQ(designer->DataSets()->item(0)->text(), QStringLiteral("_Q"));
    EXPECT_TRUE(designer->Editor()->toPlainText().contains(QStringLiteral("Список клиентов")));
    EXPECT_TRUE(designer->Preview());
    // A broken text is refused and stays in the editor; the report keeps its definition.
    designer->Editor()->setPlainText(QStringLiteral("<report title='x'"));
    EXPECT_FALSE(designer->Apply());
    EXPECT_EQ(designer->Editor()->toPlainText(), QStringLiteral("<report title='x'"));
    EXPECT_EQ(report->Title(), QStringLiteral("Клиенты"));
    delete designer;
    TfrReport::ShowWindow = old;
}

} // namespace

namespace {

// The schema's report trigger and function bodies hold ";" of their own.
TEST(ClientSchemaSplit, TriggerAndFunctionBodiesStayWhole)
{
    // Splitting at each semicolon would cut the trigger body, the quoted 'end;' and the text
    // between the $$ marks. The table called backend checks that END counts only as a whole word.
    const QStringList s = splitSqlScript(QStringLiteral(
        "CREATE TRIGGER t AFTER INSERT ON a\nBEGIN\n  UPDATE a SET x = 1;\n  INSERT INTO b VALUES ('end;');\nEND;\n"
        "CREATE FUNCTION f() RETURNS trigger AS $$\nBEGIN\n  NEW.x := 1;\n  RETURN NEW;\nEND\n$$ LANGUAGE plpgsql;\n"
        "CREATE TABLE backend (x INTEGER);\nSELECT 1;"));
    ASSERT_EQ(s.size(), 4) << s.join(QStringLiteral(" | ")).toStdString();
    // The semicolon that ends a statement is dropped, while those inside the body stay.
    EXPECT_TRUE(s[0].endsWith(u"END"));
    EXPECT_TRUE(s[1].endsWith(u"plpgsql"));
    EXPECT_EQ(s[2], QStringLiteral("CREATE TABLE backend (x INTEGER)"));
}

} // namespace
