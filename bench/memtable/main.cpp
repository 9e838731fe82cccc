// A memory dataset filled from a query of 100,000 rows of four columns, then saved to a text
// file and loaded back (median of five runs, each peer as often). Peers: the plain query's
// open (goal: the memory open within 2x of it), SQLite copying the rows into an attached
// :memory: table (ratio printed), and Python's csv module writing and reading the same rows
// (goal: save plus load within 2x of it; skipped with a message without python3).
//
//   build/bench/memtable/bench_memtable [rows]
#include "bench/median.h"
#include "components/datasets.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

using namespace qav;

using qav::bench::median;

namespace {

// Measures filling a memory dataset from a query and passing it through a text file. fill writes
// an SQLite file that the plain query, the memory dataset and sqliteCopy all read; the Python
// script builds equal rows by itself. main needs the file filled before it connects, and the
// dataset loaded before the text step saves it.
constexpr int kRounds = 5;
const char* kSelect = "SELECT id, name, amount, code FROM t ORDER BY id";

void fill(const QByteArray& file, int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.constData(), &db);
    // BEGIN opens one transaction that lasts until the COMMIT after the loop; without it every
    // INSERT would commit on its own and the fill would be far slower.
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), amount DOUBLE PRECISION, code INTEGER); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)", -1, &ins, nullptr);
    for (int i = 1; i <= rows; ++i) {
        const QByteArray name = QByteArray("customer number ") + QByteArray::number(i);
        sqlite3_bind_int(ins, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the text, because the binding survives the reset
        // while name is destroyed at the end of each pass.
        sqlite3_bind_text(ins, 2, name.constData(), -1, SQLITE_TRANSIENT);
        // Row 100 gets amount 125 and code 3 (100 % 97).
        sqlite3_bind_double(ins, 3, i * 1.25);
        sqlite3_bind_int(ins, 4, i % 97);
        sqlite3_step(ins);
        // A statement that has been stepped must be reset before it can be bound again.
        sqlite3_reset(ins);
    }
    // Finalized before the close, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

double sqliteCopy(const QByteArray& file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.constData(), &db);
    // Attaching and detaching inside the round gives each one a new, empty m.c; opening the file
    // stays outside the clock.
    const double ms = median([&] {
        sqlite3_exec(db, "ATTACH DATABASE ':memory:' AS m; CREATE TABLE m.c (id INTEGER, name VARCHAR(40), amount DOUBLE PRECISION, code INTEGER);"
                         "INSERT INTO m.c SELECT id, name, amount, code FROM t ORDER BY id; DETACH DATABASE m",
                     nullptr, nullptr, nullptr);
    });
    sqlite3_close(db);
    return ms;
}

// The rows are built before the clock starts and the script takes its own median, so neither that
// work nor Python's start-up is counted. Its range(5) has to agree with kRounds, which is only
// printed, and with the default rounds of median.
const char* kPython = R"(
import csv, sys, time
rows = int(sys.argv[1]); path = sys.argv[2]
data = [(i, 'customer number %d' % i, '%g' % (i * 1.25), str(i % 97)) for i in range(1, rows + 1)]
times = []
for _ in range(5):
    t = time.perf_counter()
    with open(path, 'w', newline='', encoding='utf-8') as f:
        w = csv.writer(f, delimiter='\t', lineterminator='\r\n')
        w.writerow(['id', 'name', 'amount', 'code'])
        w.writerows(data)
    with open(path, newline='', encoding='utf-8') as f:
        back = list(csv.reader(f, delimiter='\t'))
    times.append((time.perf_counter() - t) * 1000)
    assert len(back) == rows + 1
times.sort()
print(times[len(times) // 2])
)";

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is constructed, because that is when the platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which max turns into 1 row.
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    const QByteArray file = dir.filePath(QStringLiteral("bench.db")).toUtf8();
    fill(file, rows);
    ConnectDatabase(nullptr, QString(), QString(), QString(), QStringLiteral("Provider=SQLite;Data Source=") + QString::fromUtf8(file));

    const double query = median([&] {
        std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
        q->SQL().SetText(QString::fromLatin1(kSelect));
        q->Open();
        q->Close();
    });
    QObject owner;
    auto* table = new TMemTable(&owner);
    TQAVMemoryDataset ds(table);
    ds.SetName(QStringLiteral("BENCH"));
    ds.SetSQL(QString::fromLatin1(kSelect));
    // Closing first makes every round a full reopen; otherwise rounds 2 to 5 would start on a
    // dataset that is already active.
    const double memory = median([&] {
        ds.SetActive(false);
        ds.SetActive(true);
    });
    // A fill that stopped early would look fast, so the count is checked before the times are
    // compared.
    if (table->RecordCount() != rows)
        std::printf("memory dataset: wrong record count %d\n", table->RecordCount());
    const double copy = sqliteCopy(file);
    std::printf("open       query %8.1f ms   memory %8.1f ms   ratio %.2f (goal <= 2.00)   sqlite copy %8.1f ms   ratio %.2f\n",
                query, memory, memory / query, copy, memory / copy);

    // Relative file names now resolve inside the temporary directory, which is removed together
    // with dir.
    QDir::setCurrent(dir.path());
    const double text = median([&] {
        ds.SaveToTextFile(QString());
        ds.LoadFromTextFile(QString());
    });
    // Also shows whether loading replaced the rows: five loads that appended would leave more than
    // rows.
    if (table->RecordCount() != rows)
        std::printf("text file: wrong record count %d\n", table->RecordCount());
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kPython), QString::number(rows),
                                         dir.filePath(QStringLiteral("py.txt"))});
    // waitForFinished returns false if python3 can't be started or runs past ten minutes. A
    // non-zero exit, as from the script's assert, also leaves just our own figure printed.
    if (!py.waitForFinished(600000) || py.exitCode() != 0) {
        std::printf("text file  save+load %8.1f ms   (python3 csv not available)\n", text);
    } else {
        const double csv = py.readAllStandardOutput().trimmed().toDouble();
        std::printf("text file  save+load %8.1f ms   python csv %8.1f ms   ratio %.2f (goal <= 2.00)   (%d rows, median of %d)\n",
                    text, csv, text / csv, rows, kRounds);
    }
    // The dataset is closed while its connection still exists.
    ds.SetActive(false);
    DisconnectDatabase();
    return 0;
}
