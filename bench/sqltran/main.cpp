// Statements translated per second over a generated corpus of metadata queries (10 to 30
// select columns, 2 to 5 outer joins, DECODE and NVL), beside the time of one plain copy of
// each text as the floor. Run by hand: build/bench/sqltran/bench_sqltran [statements] [seconds]
// "bench_sqltran --dump <file>..." prints the translation of the corpus and of each file
// instead, so that two builds can be compared.
#include "core/sqltran/sqltran.h"
#include "core/sqltran/sqltranfunc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <random>

namespace {

// All choices are drawn from the caller's generator in a fixed order, so one seed gives one corpus
// with the same standard library. Adding, dropping or moving a pick changes the statements after
// it, and dumps of two builds can then no longer be compared.
QString makeQuery(std::mt19937& rng)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int joins = pick(2, 5);
    const int cols = pick(10, 30);
    QStringList aliases{QStringLiteral("M")};
    for (int j = 0; j < joins; ++j)
        aliases << QStringLiteral("J%1").arg(j + 1);
    QStringList items;
    for (int c = 0; c < cols; ++c) {
        const QString a = aliases[pick(0, aliases.size() - 1)];
        // The draws 4 and 5 both reach default, so a plain column comes up in two of six cases.
        // The column number c goes into the names, which keeps the aliases within one statement
        // apart.
        switch (pick(0, 5)) {
        case 0:
            items << QStringLiteral("DECODE(%1.STATUS_%2, 1, 'Active', 2, 'Closed', 'Unknown') STATUS_%2").arg(a).arg(c);
            break;
        case 1:
            items << QStringLiteral("NVL(%1.AMOUNT_%2, 0) AMOUNT_%2").arg(a).arg(c);
            break;
        case 2:
            items << QStringLiteral("%1.FIRST_NAME || ' ' || %1.LAST_NAME FULL_NAME_%2").arg(a).arg(c);
            break;
        case 3:
            items << QStringLiteral("TO_CHAR(%1.CREATED, 'DD.MM.YYYY') CREATED_%2").arg(a).arg(c);
            break;
        default:
            items << QStringLiteral("%1.COLUMN_%2").arg(a).arg(c);
        }
    }
    QStringList from{QStringLiteral("QAV_MAIN M")};
    QStringList where;
    for (int j = 1; j <= joins; ++j) {
        from << QStringLiteral("QAV_REF_%1 J%1").arg(j);
        // Table j is joined only to one that comes before it: for j = 3 the draw 0 to 2 gives M,
        // J1 or J2. The joins thus form a tree rooted in M, without cycles.
        const QString parent = aliases[pick(0, j - 1)];
        where << QStringLiteral("%1.REF_%2_ID = J%2.ID(+)").arg(parent).arg(j);
    }
    where << QStringLiteral("M.DELETED = 0") << QStringLiteral("M.OWNER_ID = :USER_ID");
    return QStringLiteral("SELECT ") + items.join(QStringLiteral(",\r\n       ")) + QStringLiteral("\r\nFROM ")
        + from.join(QStringLiteral(", ")) + QStringLiteral("\r\nWHERE ") + where.join(QStringLiteral("\r\n  AND "))
        + QStringLiteral("\r\nORDER BY M.COLUMN_0");
}

void dumpOne(qav::SQLTran& t, const QString& text)
{
    QString sql = text;
    QStringList st;
    const bool ok = t.TranSQL(sql, st);
    const QByteArray out = (QStringLiteral("==== ") + (ok ? QStringLiteral("ok") : QStringLiteral("error ") + t.lastErrorMessage())
                            + QLatin1Char('\n') + st.join(QStringLiteral("\n;;\n")) + QLatin1Char('\n'))
                               .toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
}

int dump(int argc, char** argv)
{
    qav::tranSettings().logLevel = -1;
    qav::tranSettings().loaded = true;
    qav::SQLTran t;
    // The seed is the one main uses, so these 500 statements are the very ones the timed run
    // translates by default.
    std::mt19937 rng(20261218);
    for (int i = 0; i < 500; ++i)
        dumpOne(t, makeQuery(rng));
    // The files start behind "--dump". One that does not open or is longer than 8192 bytes leaves
    // no block in the output, so the position of a block need not match that of its argument.
    for (int i = 2; i < argc; ++i) {
        QFile f(QString::fromLocal8Bit(argv[i]));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray data = f.readAll();
            if (data.size() <= 8192)
                dumpOne(t, QString::fromUtf8(data));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--dump")
        return dump(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const double seconds = argc > 2 ? std::max(0.1, atof(argv[2])) : 3.0;
    qav::tranSettings().logLevel = -1;
    qav::tranSettings().loaded = true;

    std::mt19937 rng(20261218);
    QStringList corpus;
    qint64 chars = 0;
    for (int i = 0; i < count; ++i) {
        corpus << makeQuery(rng);
        chars += corpus.last().size();
    }

    qav::SQLTran t;
    // Counted over all rounds: one statement that fails in each of 10 rounds adds 10.
    int failed = 0;
    qint64 translated = 0;
    QElapsedTimer timer;
    timer.start();
    // Round 0 runs in full whatever the time limit, so translated is not 0 when the averages are
    // taken. The clock is read only between rounds, so a large corpus may overrun the limit by up
    // to one round.
    for (int round = 0; round < 1000 && (round == 0 || timer.elapsed() < seconds * 1000); ++round) {
        for (const QString& q : corpus) {
            QString sql = q;
            QStringList st;
            if (!t.TranSQL(sql, st))
                ++failed;
            ++translated;
        }
    }
    const double tranSec = timer.nsecsElapsed() / 1e9;

    qint64 copied = 0, sink = 0;
    timer.restart();
    for (int round = 0; round < 1000000 && (round == 0 || timer.elapsed() < seconds * 1000); ++round) {
        for (const QString& q : corpus) {
            QString c(q.constData(), q.size()); // one real copy of the text
            // The sum of the sizes feeds the exit code, which gives the copies a visible use and
            // helps to keep the loop from being optimised away.
            sink += c.size();
            ++copied;
        }
    }
    const double copySec = timer.nsecsElapsed() / 1e9;

    std::printf("corpus: %d statements, %.0f characters each on average\n", count, double(chars) / count);
    std::printf("translate: %lld statements in %.2f s = %.0f statements/s (%.1f us each), %d failed\n",
                (long long)translated, tranSec, translated / tranSec, tranSec / translated * 1e6, failed / 1);
    std::printf("plain copy (floor): %lld texts in %.2f s = %.0f texts/s (%.3f us each)\n", (long long)copied, copySec,
                copied / copySec, copySec / copied * 1e6);
    // Both times are taken per text, because the two loops may run different numbers of rounds: 50
    // us against 0.1 us gives 500x.
    std::printf("translate / copy: %.0fx\n", (tranSec / translated) / (copySec / copied));
    const double goal = 20000;
    std::printf("goal: %.0f statements/s, reached %.0f%% of it\n", goal, translated / tranSec / goal * 100);
    return (sink == 0 || failed) ? 1 : 0;
}
