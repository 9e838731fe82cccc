// Retrieving 1,000 mails of 20 KB from dovecot over POP3: the provider's client against
// Python's poplib on the same server, each run as often as the other; medians and the ratio
// beside the goal (<= 3x). Needs dovecot-pop3d and python3.
#include "bench/median.h"
#include "core/net/linesocket.h"
#include "service/providers/mailmessage.h"
#include "support/mailservers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

using qav::bench::median;

namespace {

// Times two POP3 clients fetching the same mailbox from a local test server. The mails are
// delivered once; then each round runs our client in this process and this script in a child
// process, one after the other, so that both meet similar machine load. Byte totals are printed
// beside the medians to show that both sides really fetched the mails.
const char* kPoplib = R"(
import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]))
p.user('bench'); p.pass_('pw')
n = p.stat()[0]
total = 0
for i in range(1, n + 1):
    resp, lines, octets = p.retr(i)
    total += len(b'\r\n'.join(lines))
p.quit()
print(total)
)";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int mails = 1000;
    constexpr int runs = 5;
    qav::test::Pop3Server pop;
    pop.addUser("bench", "pw");
    if (!pop.start()) {
        std::printf("mailpoll: skipped (%s)\n", qPrintable(pop.skipReason()));
        // A server that can't start counts as a skip, so the exit code stays 0.
        return 0;
    }
    // Each line is 62 bytes with its CRLF, so the loop stops after 331 lines, at 20,522 bytes.
    QByteArray body;
    while (body.size() < 20 * 1024)
        body += "Line of a mail body with some text in it, for the benchmark.\r\n";
    for (int i = 0; i < mails; ++i)
        pop.deliver("bench", "From: a@b\r\nTo: c@d\r\nSubject: mail " + QByteArray::number(i) + "\r\n\r\n" + body);

    std::vector<double> ours, peer;
    qint64 oursBytes = 0;
    QByteArray peerBytes;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        qav::LineSocket s;
        s.connectTo("127.0.0.1", pop.port());
        qav::Pop3Client c(s, 10000);
        c.greeting();
        c.login("bench", "pw");
        const int n = c.stat();
        // Reset for each run, so the printed total is that of the last run, not the sum of five.
        oursBytes = 0;
        // POP3 numbers mails from 1. A failed retr adds 0 bytes and shows up as a smaller total.
        for (int i = 1; i <= n; ++i)
            oursBytes += c.retr(i).value_or(QByteArray()).size();
        c.quit();
        ours.push_back(t.nsecsElapsed() / 1e6);

        // The clock starts before the process does, so the script's time includes starting the
        // Python interpreter.
        t.restart();
        QProcess py;
        py.start("/usr/bin/python3", {"-c", kPoplib, QString::number(pop.port())});
        py.waitForFinished(120000);
        peerBytes = py.readAllStandardOutput().trimmed();
        peer.push_back(t.nsecsElapsed() / 1e6);
    }
    const double mo = median(ours), mp = median(peer);
    std::printf("mailpoll: %d mails of 20 KB over POP3, %d runs each\n", mails, runs);
    std::printf("  ours    median %8.1f ms (%lld bytes)\n  poplib  median %8.1f ms (%s bytes)\n", mo, oursBytes, mp,
                peerBytes.constData());
    std::printf("  ratio   %.2fx (goal <= 3x)\n", mo / mp);
    return 0;
}
