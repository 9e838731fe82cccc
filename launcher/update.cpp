/*
 * Mirrors a source directory tree into a local folder, in one direction. For each folder, update
 * handles the files first and then calls itself for the subfolders with a longer relative path.
 * updateFile compares a file with its local copy and hands it to replaceFile when they differ.
 * Copies keep the source's modification time, which is what lets the next run skip them. A failure
 * returns as false through the levels above and ends the walk, while files already replaced stay
 * replaced.
 */
#include "launcher/update.h"

#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qav::launcher {

namespace {

// The added slash keeps a sibling out: with root /opt/app, /opt/app/bin passes but /opt/app2 does
// not.
bool isInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// A write may take fewer bytes than asked, so pointer and count advance until nothing is left; an
// interrupted call is repeated.
bool writeAllTo(int fd, const char* p, ssize_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

} // namespace

// m_canonicalRoot is computed from m_root, so m_root must stay declared before it.
ProgramUpdate::ProgramUpdate(QString localRoot, StatusFn status)
    : m_root(QDir::cleanPath(localRoot))
    , m_canonicalRoot(QFileInfo(m_root).canonicalFilePath())
    , m_status(std::move(status))
{
}

bool ProgramUpdate::acceptableName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 32 || c.unicode() == 127)
            return false;
    return true;
}

bool ProgramUpdate::update(const QString& source, const QString& subFolder)
{
    const QDir dir(QDir::cleanPath(source + QLatin1Char('/') + subFolder));
    bool ok = true;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : files) {
        if (!ok)
            break;
        // A name that is not acceptable is skipped without counting as a failure.
        if (acceptableName(fi.fileName()))
            ok = updateFile(source, subFolder, fi.fileName(), fi.lastModified().toSecsSinceEpoch(), fi.size());
    }
    const QFileInfoList dirs = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : dirs) {
        if (!ok)
            break;
        // A link to a folder is not entered: one to a parent would never end. Nor is the
        // launcher's own folder (an update directory above it): it would copy into itself.
        if (acceptableName(fi.fileName()) && !fi.isSymLink() && fi.canonicalFilePath() != m_canonicalRoot)
            ok = update(source, subFolder + fi.fileName() + QLatin1Char('/'));
    }
    status(QString());
    return ok;
}

bool ProgramUpdate::updateFile(const QString& source, const QString& subFolder, const QString& name,
                               qint64 sourceTime, qint64 sourceSize)
{
    if (!acceptableName(name) || m_canonicalRoot.isEmpty())
        return false;
    const QString localDir = QDir::cleanPath(m_root + QLatin1Char('/') + subFolder);
    // The folder is made and checked once for all of its files.
    if (localDir != m_checkedDir) {
        if (!QFileInfo(localDir).isDir() && !QDir().mkpath(localDir))
            return false;
        // Links are resolved here, so a local subfolder that links out of the root is refused. The
        // folder must exist by now, since canonicalFilePath is empty otherwise.
        if (!isInside(QFileInfo(localDir).canonicalFilePath(), m_canonicalRoot))
            return false;
        m_checkedDir = localDir;
    }
    const QString local = localDir + QLatin1Char('/') + name;
    struct stat st {};
    // Any difference counts, not just a newer source: a local time of 1000 against a source time
    // of 900 leads to a copy.
    if (::stat(QFile::encodeName(local).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime == sourceTime
        && st.st_size == sourceSize)
        return true;
    status(QStringLiteral("Please wait... Updating files from AutoUpdateDirectory."));
    return replaceFile(QDir::cleanPath(source + QLatin1Char('/') + subFolder) + QLatin1Char('/') + name, local);
}

bool ProgramUpdate::replaceFile(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const QFileInfo target(to);
    // For a target named app this gives .app.XXXXXX in the same folder, because rename cannot
    // cross file systems.
    QByteArray tmp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                       + QStringLiteral(".XXXXXX"));
    const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAllTo(out, buf, n)) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The times are set after the last write, which would otherwise change the modification time
    // that updateFile compares.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::fchmod(out, st.st_mode & 0777) == 0 && ::futimens(out, times) == 0;
    // close stands first so that out is closed even after an earlier failure, and its own error
    // still prevents the rename.
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(tmp.constData(), QFile::encodeName(to).constData()) == 0;
    if (!ok)
        ::unlink(tmp.constData());
    return ok;
}

QString updateSourcePath(const QString& updateDir)
{
    return mapPath(updateDir);
}

} // namespace qav::launcher
