/*
 * Turns the service's text replies into workplace records, a server list and the client's command
 * line. exchangeGetInfo drives the conversation: it sends the request, reads the login line, an
 * optional update directory and then the workplace lines, and passes each of these to makeDataRec.
 * The records and the launch tail are later joined by commandLineText for inspection and by
 * commandArguments for the real start, so both must keep the same order of arguments. Everything
 * rests on lineField, which yields an empty string for a missing field instead of failing.
 */
#include "launcher/launchrecords.h"

#include "core/net/linesocket.h"

#include <QDir>
#include <QFileInfo>

namespace qav::launcher {

namespace {

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

const QString ErrorSending = QStringLiteral("Error sending data to MVHubrix");

} // namespace

QString lineField(const QString& line, int n)
{
    if (n < 1)
        return QString();
    // Skips n - 1 TABs: in "a<TAB>b<TAB>c" with n = 2, start becomes 2, the next TAB is at 3, and
    // one character, "b", is taken.
    int start = 0;
    for (int i = 1; i < n; ++i) {
        const int tab = line.indexOf(QLatin1Char('\t'), start);
        if (tab < 0)
            return QString();
        start = tab + 1;
    }
    const int end = line.indexOf(QLatin1Char('\t'), start);
    return line.mid(start, end < 0 ? -1 : end - start);
}

DataRec makeDataRec(const QString& line)
{
    QString first = lineField(line, 1);
    QString program = lineField(line, 7).trimmed();
    if (program.isEmpty())
        program = QStringLiteral("Qav.dll");
    const int blank = program.indexOf(QLatin1Char(' '));
    // A program holding "DES" may carry its own first argument: "Qavdes.dll 5" is cut at blank 10
    // into program "Qavdes.dll" and first argument "5", which replaces field 1.
    if (program.toUpper().contains(QLatin1String("DES")) && blank >= 0) {
        first = program.mid(blank).trimmed();
        program = program.left(blank).trimmed();
    }
    DataRec r;
    r.args << first;
    // Missing fields go in as empty strings, so the list keeps six entries and the tail's
    // arguments keep their positions.
    for (int i = 2; i <= 6; ++i)
        r.args << lineField(line, i);
    QStringList q;
    for (const QString& a : r.args)
        q << quoted(a);
    r.argText = q.join(QLatin1Char(' '));
    // The caption reads field 1 from the line again, because first may have been replaced above.
    r.caption = lineField(line, 1) + QStringLiteral("    ") + lineField(line, 6) + QStringLiteral("   (")
                + lineField(line, 8) + QLatin1Char(')');
    r.program = program;
    return r;
}

LaunchTail makeLaunchTail(const QString& userId, const QString& name, const QString& password, const QString& peer)
{
    LaunchTail t;
    t.args = QStringList{userId, name, password, peer};
    for (const QString& a : t.args)
        t.text += QLatin1Char(' ') + quoted(a);
    return t;
}

QString commandLineText(const DataRec& rec, const LaunchTail& tail, int k)
{
    // No blank is added before the tail, since its text already begins with one.
    QString s = rec.program + QLatin1Char(' ') + rec.argText + tail.text;
    if (k > 0)
        s += QStringLiteral(" 1");
    return s;
}

QStringList commandArguments(const DataRec& rec, const LaunchTail& tail, int k)
{
    QStringList a = rec.args + tail.args;
    if (k > 0)
        a << QStringLiteral("1");
    return a;
}

QString resolveProgram(const QString& folder, const QString& program)
{
    QString p = program.trimmed();
    if (p.isEmpty() || p.compare(QLatin1String("Qav.dll"), Qt::CaseInsensitive) == 0
        || p.compare(QLatin1String("Qav.exe"), Qt::CaseInsensitive) == 0)
        p = QStringLiteral("qav");
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A drive or a full path is not below the folder.
    if (p.startsWith(QLatin1Char('/')) || (p.size() >= 2 && p[1] == QLatin1Char(':')))
        return QString();
    // The canonical path is empty when the folder does not exist; the test below then refuses the
    // program.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfo fi(QDir::cleanPath(folder + QLatin1Char('/') + p));
    if (root.isEmpty() || !fi.exists() || fi.isDir())
        return QString();
    // "..\" or a link must not lead out of the folder.
    if (!fi.canonicalFilePath().startsWith(root + QLatin1Char('/')))
        return QString();
    // The path is returned with links unresolved; the canonical form served only for the
    // comparison.
    return fi.absoluteFilePath();
}

bool parseDiscoveryReply(const QByteArray& datagram, QString* address, QString* name)
{
    const QByteArray prefix = QByteArray(DiscoveryWord) + '\t';
    if (!datagram.startsWith(prefix))
        return false;
    // Field 2 of the reply is skipped. Both outputs stay untouched when the prefix does not fit.
    const QString rest = QString::fromUtf8(datagram.mid(prefix.size()));
    *address = lineField(rest, 1);
    *name = lineField(rest, 3);
    return true;
}

void DiscoveryList::add(const QByteArray& datagram, bool hostVisible, const QString& host)
{
    QString address, name;
    if (!parseDiscoveryReply(datagram, &address, &name))
        return;
    const QString entry = name + QStringLiteral(" (") + address + QLatin1Char(')');
    // Both lists grow together, so an index into items is also valid for servers. When several
    // replies match the host, the last one wins.
    servers << entry;
    items << (hostVisible ? entry : name);
    if (host.trimmed() == address.trimmed())
        matched = int(items.size()) - 1;
}

int DiscoveryList::selection(const QString& host) const
{
    // A given host that no reply matched yields -1, not the first item.
    if (!host.trimmed().isEmpty())
        return matched;
    return items.isEmpty() ? -1 : 0;
}

QString serverAddress(const QString& entry)
{
    const int close = entry.lastIndexOf(QLatin1Char(')'));
    if (close < 0)
        return QString();
    const int open = entry.left(close).lastIndexOf(QLatin1Char('('));
    if (open < 0)
        return QString();
    return entry.mid(open + 1, close - open - 1);
}

QString readReplyLine(LineStream& s, int timeoutMs)
{
    QByteArray line;
    // A dropped CR counts towards the limit too, so the loop ends even on a stream of nothing but
    // CRs.
    for (int taken = 0; taken < ReplyLineLimit; ++taken) {
        const int b = s.readByte(timeoutMs);
        if (b < 0 || b == '\n')
            break;
        if (b != '\r')
            line.append(char(b));
    }
    return QString::fromUtf8(line);
}

GetInfoResult exchangeGetInfo(LineStream& s, const QString& name, const QString& password,
                              const GetInfoHooks& hooks, int timeoutMs)
{
    GetInfoResult r;
    const auto setStatus = [&](const QString& t) {
        if (hooks.setStatus)
            hooks.setStatus(t);
    };
    // Only the outcome and the box text change here; the tail and the records read so far stay in
    // the result for the caller.
    const auto laterError = [&](const QString& line) {
        setStatus(ErrorSending);
        r.outcome = GetInfoResult::LaterError;
        r.boxText = line;
        return r;
    };
    if (!s.connected() || !s.writeLine((QStringLiteral("GetInfo ") + name + QLatin1Char(' ') + password).toUtf8())) {
        setStatus(ErrorSending);
        r.outcome = GetInfoResult::SendFailed;
        return r;
    }
    const QString line1 = readReplyLine(s, timeoutMs);
    if (line1.left(6).compare(QLatin1String("ERROR "), Qt::CaseInsensitive) == 0) {
        r.outcome = GetInfoResult::LoginError;
        r.boxText = line1.mid(6);
        return r;
    }
    setStatus(lineField(line1, 2) + QStringLiteral(": ") + lineField(line1, 3));
    // Replaced only after the request went out, so the service received the password as typed.
    r.password = password.trimmed().isEmpty() ? QStringLiteral(" ") : password;
    r.tail = makeLaunchTail(lineField(line1, 1), name, r.password, s.peerAddress());

    const QString line2 = readReplyLine(s, timeoutMs).trimmed();
    if (line2.startsWith(QLatin1String("ERROR")))
        return laterError(line2);
    // A second line that begins with anything but a digit is the update directory; a digit or an
    // empty line means there is no update.
    if (!line2.isEmpty() && !line2[0].isDigit()) {
        r.updateDir = line2.endsWith(QLatin1Char('\\')) ? line2 : line2 + QLatin1Char('\\');
        if (hooks.update)
            hooks.update(r.updateDir);
        // One more line follows the directory; it is read and dropped so that the next read starts
        // at the records.
        readReplyLine(s, timeoutMs);
    }
    QString line = readReplyLine(s, timeoutMs);
    // An empty first line is passed over, but any later one ends the list. A timeout or a closed
    // connection also reads as an empty line, so the loop ends then as well.
    for (;;) {
        if (line.startsWith(QLatin1String("ERROR")))
            return laterError(line);
        if (!line.isEmpty())
            r.records << makeDataRec(line);
        line = readReplyLine(s, timeoutMs);
        if (line.isEmpty())
            break;
    }
    setStatus((hooks.status ? hooks.status() : QString()) + QStringLiteral("   Retrieved: %1 recs.").arg(r.records.size()));
    return r;
}

} // namespace qav::launcher
