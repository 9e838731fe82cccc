// KOI8-R to windows-1251 over 10 MB: the code-page tables against glibc's iconv on the same
// text, each run as often as the other; medians and the ratio beside the goal (<= 1x).
#include "bench/median.h"
#include "core/codepage.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <iconv.h>
#include <vector>

using qav::bench::median;

namespace {

} // namespace

int main()
{
    constexpr int size = 10 * 1024 * 1024;
    constexpr int runs = 9;
    QByteArray koi(size, '\0');
    // Letters, blanks and line breaks as in a mail body.
    for (int i = 0; i < size; ++i) {
        const int k = int((qint64(i) * 7919) % 97);
        koi[i] = k < 64 ? char(0xC0 + k) : (k < 80 ? ' ' : (k < 82 ? '\n' : char('a' + k % 26)));
    }
    std::vector<double> ours, peer;
    QByteArray a, b;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        a = qav::ConvertCodepage(koi, qav::CpKoi8r, qav::CpWindows1251);
        ours.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        iconv_t cd = iconv_open("WINDOWS-1251", "KOI8-R");
        b.resize(size);
        char* in = koi.data();
        char* out = b.data();
        size_t inLeft = size, outLeft = size;
        iconv(cd, &in, &inLeft, &out, &outLeft);
        iconv_close(cd);
        b.resize(size - qsizetype(outLeft));
        peer.push_back(t.nsecsElapsed() / 1e6);
    }
    const double mo = median(ours), mp = median(peer);
    std::printf("codepage KOI8-R -> windows-1251, 10 MB, %d runs each\n", runs);
    std::printf("  tables  median %8.2f ms\n  iconv   median %8.2f ms\n", mo, mp);
    std::printf("  ratio   %.2fx (goal <= 1x)   same letters: %s\n", mo / mp, a == b ? "yes" : "no");
    return 0;
}
