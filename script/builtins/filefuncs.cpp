/*
 * Looks up, deletes, copies and moves files for scripts. Script names go through mapPath before
 * they reach the disk, and masks are expanded by matchingFiles into a list that deleteList works
 * through. FileCopy, and FileRename when the two names lie on different file systems, share
 * copyOver, which completes the new file beside its destination before giving it the name. The
 * functions that change files answer false on failure and put a text in error, which may be null.
 */
#include "script/builtins/filefuncs.h"

#include "core/formatsettings.h"
#include "core/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qav {

namespace {

QString mapped(const QString& name)
{
    return mapPath(name);
}

bool hasWildcards(const QString& s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The regular files a name or mask names, in name order.
QStringList matchingFiles(const QString& mask)
{
    // Maps the mask itself, so callers pass the script's spelling and not an already mapped path.
    const QString path = mapped(mask);
    const QFileInfo fi(path);
    const QString pattern = fi.fileName();
    if (!hasWildcards(pattern)) {
        // isFile follows links and is false for a dangling one; the second test lets such a link
        // be named and deleted too.
        if (fi.isFile() || fi.isSymLink())
            return {path};
        // No match is an empty list, not an error, so deleting a file that is not there succeeds.
        return {};
    }
    // Only the last part may hold wildcards. For "/tmp/a*.txt" the pattern has 6 characters, which
    // leaves "/tmp/" as the directory; a bare "a*.txt" leaves nothing and is looked for in ".".
    const QString dirPath = path.left(path.size() - pattern.size());
    QDir dir(dirPath.isEmpty() ? QStringLiteral(".") : dirPath);
    // "*.*" is every file, as on Windows, also those without a dot.
    const QString filter = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
    const QRegularExpression rx(QRegularExpression::wildcardToRegularExpression(
                                    filter, QRegularExpression::UnanchoredWildcardConversion),
                                QRegularExpression::CaseInsensitiveOption);
    // The whole name must match: without the anchors "*.txt" would also take "a.txt.bak".
    const QRegularExpression anchored(QRegularExpression::anchoredPattern(rx.pattern()),
                                      QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    // Hidden brings in names that start with a dot, which a plain Files listing leaves out.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& e : entries)
        if (anchored.match(e.fileName()).hasMatch())
            out << e.filePath();
    return out;
}

// Stops at the first failure; files removed before it stay removed. keep is an absolute path to
// spare, compared as text, and an empty keep spares nothing.
bool deleteList(const QStringList& files, const QString& keep, QString* error)
{
    for (const QString& f : files) {
        if (!keep.isEmpty() && QFileInfo(f).absoluteFilePath() == keep)
            continue;
        QFile file(f);
        if (!file.remove()) {
            setError(error, QStringLiteral("Cannot delete file %1: %2").arg(f, file.errorString()));
            return false;
        }
    }
    return true;
}

// Writes a copy of src beside dst; the caller commits it.
bool writeCopy(const QString& src, QSaveFile& out, QString* error)
{
    QFile in(src);
    if (!QFileInfo(src).isFile() || !in.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot read file %1: %2")
                            .arg(src, in.exists() ? in.errorString() : QStringLiteral("no such file")));
        return false;
    }
    if (!out.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("Cannot write file %1: %2").arg(out.fileName(), out.errorString()));
        return false;
    }
    QByteArray buf;
    buf.resize(1 << 16);
    for (;;) {
        const qint64 n = in.read(buf.data(), buf.size());
        if (n < 0) {
            setError(error, QStringLiteral("Cannot read file %1: %2").arg(src, in.errorString()));
            // Marks the save file as failed, so that it cannot replace the destination with half a
            // copy.
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        // A short write, as on a full disk, counts as a failure just like an error does.
        if (out.write(buf.constData(), n) != n) {
            setError(error, QStringLiteral("Cannot write file %1: %2").arg(out.fileName(), out.errorString()));
            out.cancelWriting();
            return false;
        }
    }
    return true;
}

// Runs before a file is created: the destination must name one file, so a mask, an empty name or
// an existing directory is refused.
bool checkDestination(const QString& dst, QString* error)
{
    if (hasWildcards(QFileInfo(dst).fileName()) || dst.isEmpty()) {
        setError(error, QStringLiteral("Invalid file name %1").arg(dst));
        return false;
    }
    if (QFileInfo(dst).isDir()) {
        setError(error, QStringLiteral("Cannot write file %1: it is a directory").arg(dst));
        return false;
    }
    return true;
}

// Copies src onto dst through a file beside dst; with clear the files of clearMask go too,
// once the copy is complete.
bool copyOver(const QString& src, const QString& dst, const QString& clearMask, bool clear,
              QString* error)
{
    if (!checkDestination(dst, error))
        return false;
    QSaveFile out(dst);
    // Where no temporary file can be made beside dst, opening fails instead of writing straight
    // over the old file.
    out.setDirectWriteFallback(false);
    if (!writeCopy(src, out, error))
        return false;
    // commit puts the finished file in dst's place; until then the old dst is untouched.
    if (!out.commit()) {
        setError(error, QStringLiteral("Cannot write file %1: %2").arg(dst, out.errorString()));
        return false;
    }
    // A copy keeps the source's permissions and modification time, as the system's copy does.
    QFile::setPermissions(dst, QFile::permissions(src));
    {
        // Setting the time needs an open file, and the block closes it again before the deletions
        // below. If it cannot be opened, the copy still counts as done.
        QFile copied(dst);
        if (copied.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            copied.setFileTime(QFileInfo(src).lastModified(), QFileDevice::FileModificationTime);
    }
    // The other files of the mask go only now that the copy stands; the copy itself stays.
    return !clear || deleteList(matchingFiles(clearMask), QFileInfo(dst).absoluteFilePath(), error);
}

} // namespace

qint64 FileSize(const QString& name)
{
    const QFileInfo fi(mapped(name));
    if (!fi.exists() || fi.isDir())
        return -1;
    return fi.size();
}

double FileDate(const QString& name)
{
    const QFileInfo fi(mapped(name));
    if (!fi.exists() || fi.isDir())
        return 0;
    // lastModified gives local time, so the encoded value is local as well.
    const QDateTime t = fi.lastModified();
    const QDate d = t.date();
    const QTime tm = t.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second(), tm.msec());
}

bool FileExist(const QString& name)
{
    const QFileInfo fi(mapped(name));
    return fi.exists() && !fi.isDir();
}

QString TempDir()
{
    // An empty directory stays empty: adding the separator to it would give "/", the root.
    const QString dir = privateTempDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/');
}

bool FileDelete(const QString& mask, QString* error)
{
    return deleteList(matchingFiles(mask), QString(), error);
}

// destination is passed twice: mapped as the target, and as written for the mask, which
// matchingFiles maps.
bool FileCopy(const QString& source, const QString& destination, bool clear, QString* error)
{
    return copyOver(mapped(source), mapped(destination), destination, clear, error);
}

bool FileRename(const QString& source, const QString& destination, bool clear, QString* error)
{
    const QString src = mapped(source);
    const QString dst = mapped(destination);
    if (!checkDestination(dst, error))
        return false;
    if (!QFileInfo(src).isFile()) {
        setError(error, QStringLiteral("Cannot move file %1: no such file").arg(src));
        return false;
    }
    // Moving a file onto itself is already done. The paths are compared as text, without resolving
    // links.
    if (QFileInfo(src).absoluteFilePath() == QFileInfo(dst).absoluteFilePath())
        return true;
    const QByteArray s = QFile::encodeName(src);
    const QByteArray d = QFile::encodeName(dst);
    // rename() replaces the destination in one step.
    if (::rename(s.constData(), d.constData()) != 0) {
        // EXDEV means that the names lie on different file systems, where rename cannot work;
        // other errors end the move.
        if (errno != EXDEV) {
            setError(error, QStringLiteral("Cannot move file %1 to %2: %3")
                                .arg(src, dst, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        // No clearing inside this copy, since the source has yet to be removed.
        if (!copyOver(src, dst, QString(), false, error))
            return false;
        // The source goes only after the copy is committed. If it cannot be removed, both files
        // exist and the answer is false.
        QFile from(src);
        if (!from.remove()) {
            setError(error, QStringLiteral("Cannot delete file %1: %2").arg(src, from.errorString()));
            return false;
        }
    }
    return !clear || deleteList(matchingFiles(destination), QFileInfo(dst).absoluteFilePath(), error);
}

} // namespace qav
