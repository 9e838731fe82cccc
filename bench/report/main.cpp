// 2,000 records (about 60 pages) built into a report and written as PDF, against the same
// rows as a QTextDocument table printed by Qt's PDF writer; both run as often, medians and
// the ratio are printed beside the goal (within 2x).
// Run by hand: build/bench/report/bench_report [records] [rounds]
#include "bench/median.h"
#include "core/db/memtable.h"
#include "core/report/report.h"
#include "core/report/reportdataset.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <cstdio>

using namespace qav;

namespace {

// The memos form three columns that meet without gaps: 0 to 80, 80 to 520 and 520 to 718, the last
// edge being the footer's width as well. The dataset _Q and the fields ID, NAME and AMOUNT must
// match the names given in main. At 30 units a record, 33 records take 990 units of a page, hence
// about 60 pages for 2,000.
const char* const kDefinition = R"(<report title="Клиенты">
  <page>
    <band kind="PageHeader" height="24">
      <memo left="0" width="80" height="22" fill="#dddddd" frame="1" style="bold">№</memo>
      <memo left="80" width="440" height="22" fill="#dddddd" frame="1" style="bold">Клиент</memo>
      <memo left="520" width="198" height="22" fill="#dddddd" frame="1" style="bold" align="right">Сумма</memo>
    </band>
    <band kind="MasterData" height="30" dataset="_Q">
      <memo left="0" width="80" height="30" valign="center">[_Q."ID"]</memo>
      <memo left="80" width="440" height="30" valign="center">[_Q."NAME"]</memo>
      <memo left="520" width="198" height="30" align="right" valign="center">[_Q."AMOUNT"]</memo>
    </band>
    <band kind="PageFooter" height="20">
      <memo left="0" width="718" height="18" align="right">Страница [PAGE#]</memo>
    </band>
  </page>
</report>)";

} // namespace

int main(int argc, char** argv)
{
    // Has to happen before QApplication is constructed, which picks the platform plugin. A
    // platform chosen by the caller stays in force.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Both arguments are raised to at least 1, so a zero or a word still gives one record and one
    // round.
    const int records = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTemporaryDir dir;

    // Declared before the report, so the report on the stack is destroyed first and owner goes
    // after it.
    QObject owner;
    auto* table = new TMemTable(&owner);
    table->AddField(QStringLiteral("ID"), ftInteger);
    table->AddField(QStringLiteral("NAME"), ftString, 60);
    table->AddField(QStringLiteral("AMOUNT"), ftInteger);
    table->Open();
    for (int i = 1; i <= records; ++i) {
        table->Append();
        table->FieldByName(QStringLiteral("ID"))->SetAsInteger(i);
        table->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Клиент номер %1").arg(i));
        // Amounts repeat from run to run and stay within 0 to 999: record 142 gets 994, record 143
        // gets 1001 % 1000 = 1.
        table->FieldByName(QStringLiteral("AMOUNT"))->SetAsInteger(i * 7 % 1000);
        table->Post();
    }
    auto* rds = new TfrDBDataSet(&owner);
    // The definition's bands and memos refer to the data by this name.
    rds->SetName(QStringLiteral("_Q"));
    rds->SetDataSet(table);
    TfrReport report(&owner);
    // Parsing the definition is done once and stays out of the measured time.
    report.LoadFromText(QString::fromUtf8(kDefinition));

    const QString ours = dir.filePath(QStringLiteral("ours.pdf"));
    int pages = 0;
    // Each round prepares the pages again and overwrites the same file, so layout and PDF writing
    // are both counted. The page count is that of the last round.
    const double oursMs = bench::median(
        [&] {
            report.PrepareReport();
            report.Prepared().ExportToPdf(ours, report.Title());
            pages = report.Prepared().PageCount();
        },
        rounds);

    const QString peer = dir.filePath(QStringLiteral("peer.pdf"));
    const double peerMs = bench::median(
        [&] {
            // A new document per round, so the peer also pays for building its layout each time
            // and not just for the printing.
            QTextDocument doc;
            doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
            QTextCursor c(&doc);
            QTextTableFormat f;
            // Qt repeats a header row on each page the table reaches, the counterpart of the
            // report's PageHeader band.
            f.setHeaderRowCount(1);
            f.setCellPadding(2);
            f.setBorder(0.5);
            QTextTable* t = c.insertTable(records + 1, 3, f);
            t->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("№"));
            t->cellAt(0, 1).firstCursorPosition().insertText(QStringLiteral("Клиент"));
            t->cellAt(0, 2).firstCursorPosition().insertText(QStringLiteral("Сумма"));
            int row = 1;
            // Row 0 holds the headings, so records start at row 1. First() is needed in every
            // round, since the round before left the table at its end. Fields 0 to 2 follow the
            // order of the AddField calls.
            for (table->First(); !table->Eof(); table->Next(), ++row) {
                t->cellAt(row, 0).firstCursorPosition().insertText(table->Fields(0)->AsString());
                t->cellAt(row, 1).firstCursorPosition().insertText(table->Fields(1)->AsString());
                t->cellAt(row, 2).firstCursorPosition().insertText(table->Fields(2)->AsString());
            }
            QPdfWriter w(peer);
            // At 96 dots per inch an A4 page measures about 794 by 1123 dots.
            w.setResolution(96);
            w.setPageSize(QPageSize(QPageSize::A4));
            doc.print(&w);
        },
        rounds);

    std::printf("records %d, our pages %d, %d rounds\n", records, pages, rounds);
    std::printf("report to PDF      %9.1f ms  (%lld bytes)\n", oursMs, (long long)QFileInfo(ours).size());
    std::printf("QTextDocument PDF  %9.1f ms  (%lld bytes)\n", peerMs, (long long)QFileInfo(peer).size());
    // The guard keeps a peer time of zero from being divided by; the ratio then prints as 0.00.
    std::printf("ratio %.2f (goal <= 2.00)\n", peerMs > 0 ? oursMs / peerMs : 0.0);
    return 0;
}
