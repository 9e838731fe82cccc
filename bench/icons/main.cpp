// The icon library: 1,000 small icons (500 of them with a stored large picture) loaded on
// SQLite and on a throwaway PostgreSQL, and Stretch (16 x 16 to 32 x 32 and back down)
// against Pillow's Lanczos resize on the same pictures. Each peer runs as often as ours; the
// medians and the ratio are printed beside the goal (Stretch within 3x of Pillow).
//
//   build/bench/icons/bench_icons [runs=15]
#include "bench/median.h"
#include "components/bmplist.h"
#include "core/db/directdb.h"
#include "core/schema/clientschema.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace qav;

using qav::bench::median;

namespace {

constexpr int kIcons = 1000;

// Runs f the given number of times and returns the median in milliseconds. There is no warm-up
// run: the first, cold one is a sample like the others. runs must be at least 1, which main
// ensures.
double medianMs(int runs, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(t);
}

// A picture of its own per icon: a gradient with a few hard edges.
QImage picture(int i, int side)
{
    // The & 255 wraps each channel, which makes the edges: in icon 0 red climbs by 16 to 240 at x
    // = 15 and drops to 0 at x = 16.
    QImage img(side, side, QImage::Format_RGB888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            img.setPixel(x, y, qRgb((x * 16 + i * 7) & 255, (y * 16 + i * 13) & 255, ((x ^ y) * 32 + i) & 255));
    return img;
}

QByteArray bmp(const QImage& img)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "BMP");
    return out;
}

// Creates the schema and stores 1,500 rows, 1,000 small and 500 large, through one prepared insert
// in a single transaction, so the rows are not committed one by one.
void fill(TADOConnection& c)
{
    applyClientSchema(c);
    c.BeginTrans();
    TADOQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(QStringLiteral("insert into qav_bitmaps (bmp_name, bmp_size, bmp_type, bmp_status, bmp_data) "
                                   "values (:N, :S, 51, 101, :D)"));
    q.Prepare();
    for (int i = 0; i < kIcons; ++i)
        for (int size : {2, 3}) {
            // Size 3, the large picture, is stored for even icons only: icon0 gets two rows, icon1
            // just the small one.
            if (size == 3 && i % 2)
                continue;
            q.ParamByName(QStringLiteral("N"))->SetAsString(QStringLiteral("icon%1").arg(i));
            q.ParamByName(QStringLiteral("S"))->SetAsInteger(size);
            q.ParamByName(QStringLiteral("D"))->SetDataType(ftBlob);
            q.ParamByName(QStringLiteral("D"))->SetValue(bmp(picture(i, size == 2 ? 16 : 32)));
            q.ExecSQL();
        }
    c.CommitTrans();
}

void loadBench(const char* engine, const QString& connectionString, int runs)
{
    {
        // The filling connection lives only in this block and is gone before the shared connection
        // opens on the same database.
        TADOConnection c;
        c.SetConnectionString(connectionString);
        c.Open();
        fill(c);
    }
    ConnectDatabase(nullptr, QString(), QString(), QString(), connectionString);
    int count = 0;
    // The list is local to the timed function, so each run loads it afresh and its destruction is
    // timed too. It is given no connection and relies on ConnectDatabase having run.
    const double ms = medianMs(runs, [&] {
        TQAVBmpList list;
        count = list.LargeImages.Count();
    });
    // Frees the shared connection for the next call, which may use another engine.
    DisconnectDatabase();
    std::printf("%-10s load %d icons (%d large): median %8.2f ms\n", engine, kIcons, count, ms);
}

// Returns the ADO connection string of a freshly started cluster, or an empty string when there is
// no conninfo file to read; the script's exit code is not looked at. The caller stops the cluster.
QString startCluster(const QString& dir)
{
    const QString script = QStringLiteral(QAV_SOURCE_DIR "/tests/support/pgcluster.sh");
    QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("start"), dir});
    QFile info(dir + QStringLiteral("/conninfo"));
    if (!info.open(QIODevice::ReadOnly))
        return QString();
    QString host, port, user;
    for (const QByteArray& kv : info.readAll().trimmed().split(' ')) {
        // Cuts at the first '=', so port=5433 gives "port" and "5433". Other keys are dropped; the
        // catalog below is fixed.
        const int eq = kv.indexOf('=');
        const QByteArray k = kv.left(eq), v = kv.mid(eq + 1);
        if (k == "host") host = QString::fromUtf8(v);
        if (k == "port") port = QString::fromUtf8(v);
        if (k == "user") user = QString::fromUtf8(v);
    }
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;User ID=%3;Initial Catalog=postgres").arg(host, port, user);
}

// Ours scales the pictures from memory while Pillow reads the same ones from BMP files, so they
// are all written out before any timing.
void stretchBench(const QString& folder, int runs)
{
    std::vector<QImage> small, large;
    for (int i = 0; i < kIcons; ++i) {
        small.push_back(picture(i, 16));
        // The number is padded to four digits (s0007.bmp), so sorting by name keeps the icon
        // order.
        small.back().save(QStringLiteral("%1/s%2.bmp").arg(folder).arg(i, 4, 10, QLatin1Char('0')), "BMP");
        large.push_back(picture(i, 32));
    }
    // Saving an image does not create folders, so this one must exist first.
    QDir().mkpath(folder + QStringLiteral("/large"));
    for (int i = 0; i < kIcons; ++i)
        large[size_t(i)].save(QStringLiteral("%1/large/l%2.bmp").arg(folder).arg(i, 4, 10, QLatin1Char('0')), "BMP");

    // src and pictures must name the same images, in memory and on disk; side is the target's
    // width and height.
    struct Case {
        const char* name;
        const std::vector<QImage>* src;
        int side;
        QString pictures;
    };
    const Case cases[] = {{"16->32", &small, 32, folder}, {"32->16", &large, 16, folder + QStringLiteral("/large")}};
    for (const Case& c : cases) {
        // One run scales all 1,000 pictures, and the allocation of each target image counts in our
        // time.
        const double ours = medianMs(runs, [&] {
            for (const QImage& s : *c.src) {
                QImage t(c.side, c.side, QImage::Format_RGB888);
                Stretch(s, t);
            }
        });
        QProcess py;
        // Debian's interpreter, which has python3-pil, before any other on the path.
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");
        py.start(python, {QStringLiteral(QAV_SOURCE_DIR "/bench/icons/pillow_lanczos.py"), c.pictures,
                                             QString::number(c.side), QString::number(c.side), QString::number(runs)});
        py.waitForFinished(600000);
        const QByteArray out = py.readAllStandardOutput().trimmed();
        bool ok = false;
        const double pillow = out.toDouble(&ok);
        if (!ok) {
            std::printf("Stretch %s: ours %8.2f ms; Pillow not available (%s)\n", c.name, ours,
                        py.readAllStandardError().constData());
            continue;
        }
        // Ours over Pillow: 30 ms against 12 ms prints 2.50, which meets the goal.
        std::printf("Stretch %s x%d: ours %8.2f ms, Pillow Lanczos %8.2f ms, ratio %.2f (goal <= 3.00)\n", c.name,
                    kIcons, ours, pillow, ours / pillow);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is built, which picks its platform then. It replaces a value
    // from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi yields 0 for text that is no number; the lower bound turns that into one run, so the
    // median has a sample.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    QTemporaryDir dir;
    loadBench("SQLite", QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("icons.db")), runs);

    QTemporaryDir pgDir;
    // The cluster runs as the postgres user when this runs as root: it must reach the folder.
    QFile::setPermissions(pgDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    const QString cluster = pgDir.filePath(QStringLiteral("pg"));
    const QString pg = startCluster(cluster);
    if (pg.isEmpty()) {
        std::printf("PostgreSQL: skipped (no cluster could be started: is postgresql installed?)\n");
    } else {
        loadBench("PostgreSQL", pg, runs);
        // The server has to stop before pgDir goes out of scope and deletes the folder it runs in.
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral(QAV_SOURCE_DIR "/tests/support/pgcluster.sh"),
                                                   QStringLiteral("stop"), cluster});
    }
    // Needs no database, so it runs even when PostgreSQL was skipped.
    stretchBench(dir.path(), runs);
    return 0;
}
