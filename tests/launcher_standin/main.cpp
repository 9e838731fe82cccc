// A stand-in for the client in the launcher's tests: appends one line per start to the file
// named by $QAV_STANDIN_LOG (standard output without it), holding the process's start time and the arguments. The start
// time is the kernel's (clock ticks since boot, taken when the process was forked), so the
// interval between two starts does not depend on how fast each process got going.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

namespace {

QString startTicks()
{
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray stat = f.readAll();
    // Fields after the command name in parentheses; the start time is the 22nd field.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 19 ? QString::fromLatin1(rest[19]) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QJsonArray line;
    line.append(startTicks());
    line.append(QString::number(sysconf(_SC_CLK_TCK)));
    for (int i = 1; i < argc; ++i)
        line.append(QString::fromUtf8(argv[i]));
    const QByteArray log = qgetenv("QAV_STANDIN_LOG");
    QFile f;
    if (log.isEmpty() ? !f.open(stdout, QIODevice::WriteOnly) : (f.setFileName(QString::fromLocal8Bit(log)), !f.open(QIODevice::WriteOnly | QIODevice::Append)))
        return 1;
    // One write per start: appends of two clients do not mix.
    f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    return 0;
}
