// Program-file update benchmark: 5,000 files in 50 folders, a first run into an empty folder
// (copies everything) and a second run (finds everything current), against `rsync -rt` on
// the same trees in the same run. Each peer runs as often as ours; medians are printed with
// the ratio beside the goal (within 1.5x).
//
//   bench_update [--runs 5] [--folders 50] [--files 100]
#include "bench/median.h"
#include "launcher/update.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using qav::launcher::ProgramUpdate;

using qav::bench::median;

namespace {

// The slash after from makes rsync copy the contents of the folder, not the folder itself. A start
// that fails, a run over 600,000 ms (ten minutes), a crash and a nonzero exit code all give false.
bool rsync(const QString& rsyncExe, const QString& from, const QString& to)
{
    QProcess p;
    p.start(rsyncExe, {"-rt", from + "/", to + "/"});
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5, folders = 50, files = 100;
    const QStringList a = app.arguments();
    // Options are read in pairs; an unknown name is skipped with its value, and a last option
    // without a value is ignored.
    for (int i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == "--runs") runs = a[i + 1].toInt();
        else if (a[i] == "--folders") folders = a[i + 1].toInt();
        else if (a[i] == "--files") files = a[i + 1].toInt();
    }
    const QString rsyncExe = QStandardPaths::findExecutable("rsync");
    if (rsyncExe.isEmpty()) {
        std::fprintf(stderr, "rsync not found (Debian package rsync)\n");
        return 1;
    }
    QTemporaryDir work;
    const QString src = work.filePath("src");
    for (int d = 0; d < folders; ++d) {
        const QString dir = src + QStringLiteral("/folder%1").arg(d, 2, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        for (int f = 0; f < files; ++f) {
            QFile out(dir + QStringLiteral("/file%1.bin").arg(f, 3, 10, QLatin1Char('0')));
            out.open(QIODevice::WriteOnly);
            // Sizes start at 512 bytes and grow by one per file: folder 3, file 5 of 100 gives 512
            // + 305 = 817 bytes. With the default 5,000 files the remainder does not wrap, so no
            // two sizes are equal.
            out.write(QByteArray(512 + (d * files + f) % 7680, char('a' + f % 26)));
        }
    }
    std::vector<double> oursFirst, oursSecond, peerFirst, peerSecond;
    for (int r = 0; r < runs; ++r) {
        // Each run gets its own empty folders, so the first pass really copies; they are removed
        // at the end of the run, outside the timed spans.
        const QString ours = work.filePath(QStringLiteral("ours%1").arg(r));
        const QString peer = work.filePath(QStringLiteral("peer%1").arg(r));
        QDir().mkpath(ours);
        QDir().mkpath(peer);
        QElapsedTimer t;
        t.start();
        const bool ok1 = ProgramUpdate(ours).update(src);
        oursFirst.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        // A new object on the same folder, so the members of the first one cannot help the second
        // pass.
        const bool ok2 = ProgramUpdate(ours).update(src);
        oursSecond.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        // The time of the peer includes starting its process, while ours runs inside this one.
        const bool ok3 = rsync(rsyncExe, src, peer);
        peerFirst.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const bool ok4 = rsync(rsyncExe, src, peer);
        peerSecond.push_back(t.nsecsElapsed() / 1e6);
        // One failure ends the benchmark without a table, since the time of an incomplete copy
        // would spoil the medians.
        if (!(ok1 && ok2 && ok3 && ok4)) {
            std::fprintf(stderr, "run %d failed\n", r);
            return 1;
        }
        QDir(ours).removeRecursively();
        QDir(peer).removeRecursively();
    }
    std::printf("update of %d files in %d folders, median of %d runs\n", folders * files, folders, runs);
    const auto row = [](const char* what, double ours, double peer) {
        std::printf("  %-22s ours %8.1f ms   rsync -rt %8.1f ms   ratio %.2f (goal <= 1.50)\n", what, ours, peer,
                    peer > 0 ? ours / peer : 0.0);
    };
    row("first run (copy all)", median(oursFirst), median(peerFirst));
    row("second run (current)", median(oursSecond), median(peerSecond));
    return 0;
}
