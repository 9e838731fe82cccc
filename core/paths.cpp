/*
 * Resolves where settings, script paths and temporary files live on this machine, reading the
 * environment at the time of each call. programFolder is the base: programFile appends to it, and
 * mapPath uses it for paths that start with a dot segment. privateTempDir and safeBaseName do not
 * depend on it; the first checks the file system, the second works on the text alone.
 */
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace qav {

QString programFolder(const QString& iniName)
{
    const QString home = qEnvironmentVariable("QAV_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    // Before a QCoreApplication exists the executable's directory is not looked at, so an early
    // call can give the configuration folder where a later one gives appDir.
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        if (!iniName.isEmpty() && QFileInfo::exists(appDir + QLatin1Char('/') + iniName))
            return appDir;
    }
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QLatin1String("/.config");
    const QString dir = config + QLatin1String("/qav");
    QDir().mkpath(dir);
    return dir;
}

QString programFile(const QString& name, const QString& iniName)
{
    return programFolder(iniName) + QLatin1Char('/') + name;
}

QString mapPath(const QString& path, const QString& iniName)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // With QAV_DRIVE_D=/mnt/d, D:\data\a.txt becomes /mnt/d/data/a.txt; with it unset,
    // /data/a.txt. D:a.txt gets the missing slash and is treated as absolute.
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter()) {
        const QString root = qEnvironmentVariable(("QAV_DRIVE_" + QString(p[0].toUpper())).toLatin1().constData());
        QString rest = p.mid(2);
        if (!rest.startsWith(QLatin1Char('/')))
            rest.prepend(QLatin1Char('/'));
        p = root.isEmpty() ? rest : QDir::cleanPath(root) + rest;
        return p;
    }
    if (p == QLatin1String(".") || p.startsWith(QLatin1String("./")) || p.startsWith(QLatin1String("../")))
        return QDir::cleanPath(programFolder(iniName) + QLatin1Char('/') + p);
    return p;
}

QString privateTempDir()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/qav-%1").arg(getuid());
    const QByteArray d = QFile::encodeName(dir);
    if (mkdir(d.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st {};
    // Someone else's directory (or a link) under a shared /tmp must not be used.
    if (lstat(d.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return QString();
    if ((st.st_mode & 0777) != 0700 && chmod(d.constData(), 0700) != 0)
        return QString();
    return dir;
}

QString safeBaseName(const QString& name)
{
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    s = s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
    // Runs after the cut at the last slash, so C:a.txt loses its drive too; x:.. becomes .. here
    // and ends as unnamed below.
    if (s.size() >= 2 && s[1] == QLatin1Char(':'))
        s = s.mid(2);
    QString out;
    for (QChar c : s)
        if (c.unicode() >= 32 && c != QChar(127))
            out.append(c);
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("unnamed");
    return out;
}

} // namespace qav
