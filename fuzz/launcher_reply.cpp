// Arbitrary bytes as what the launcher receives: once as a service's GETINFO reply block,
// once as discovery datagrams (one per line); every record becomes command lines.
#include "launcher/launchrecords.h"

#include "core/net/linesocket.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace qav;
using namespace qav::launcher;

// Plays the same bytes through two consumers that share nothing: a GETINFO exchange over an
// in-memory stream, whose records become arguments, a command line and a program path, and two
// discovery lists, whose entries become addresses and selections.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    static QTemporaryDir folder;

    MemoryLineStream s(input, QStringLiteral("10.0.0.1"));
    QString status;
    GetInfoHooks hooks;
    // The hooks hold status by reference, so it is declared before them; what setStatus stores,
    // status hands back until update clears it.
    hooks.update = [&](const QString&) { status.clear(); };
    hooks.setStatus = [&](const QString& t) { status = t; };
    hooks.status = [&] { return status; };
    const GetInfoResult r = exchangeGetInfo(s, QStringLiteral("USER"), QStringLiteral("pw"), hooks, 0);
    int k = 0;
    for (const DataRec& rec : r.records) {
        const QStringList args = commandArguments(rec, r.tail, k);
        // The first record (k = 0) must give 10 arguments and each later one 11, checked only when
        // the exchange ended Ok.
        if (args.size() != (k ? 11 : 10) && r.outcome == GetInfoResult::Ok)
            __builtin_trap();
        (void)commandLineText(rec, r.tail, k).toUpper();
        (void)resolveProgram(folder.path(), rec.program);
        ++k;
    }

    DiscoveryList shown, hidden;
    // split keeps empty pieces, so a blank line is tried as an empty datagram.
    for (const QByteArray& d : input.split('\n')) {
        shown.add(d, true, QStringLiteral("10.0.0.1"));
        hidden.add(d, false, QString());
    }
    for (const QString& e : shown.servers)
        (void)serverAddress(e);
    (void)shown.selection(QStringLiteral("10.0.0.1"));
    (void)hidden.selection(QString());
    return 0;
}
