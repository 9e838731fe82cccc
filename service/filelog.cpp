/*
 * Writes a text log with a file per day, split into numbered parts by size, and keeps recent lines
 * for a console to fetch. write() filters by level and adds the time, writeLine() masks, writes
 * and flushes, and rollOver() moves on to the next file when the day or the size asks for it. The
 * log's lock is re-entrant because these methods call each other while holding it. The counters in
 * Statistics are separate and have a lock of their own.
 */
#include "service/filelog.h"

#include "core/secretmask.h"

#include "service/settings.h"

#include "qav_version.h"

#include <QDir>
#include <QFileInfo>

namespace qav {

namespace {
// Lines kept for the console between two looks; older ones are dropped so that a service that
// runs without a console does not collect them without end.
constexpr int kMaxNewLines = 5000;
}

FileLog::FileLog() = default;

FileLog::FileLog(const HubrixSettings& s, const QString& programFolder, std::function<QDateTime()> clock)
    : m_level(s.logDetailLevel)
    , m_prefix(s.rcLogFileName)
    , m_ext(s.rcLogFileExt)
    , m_limit(s.rcLogFileSize)
    , m_clock(std::move(clock))
{
    if (m_level <= 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_folder = logFolder(s, programFolder);
    // Asked before mkpath, since afterwards the folder exists either way.
    const bool madeFolder = !QFileInfo::exists(m_folder);
    if (!QDir().mkpath(m_folder))
        return;
    if (madeFolder) // a folder of its own is private; a shared one is left as it is
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDateTime t = now();
    m_day = t.date();
    const QString day = m_day.toString(QStringLiteral("yyyyMMdd"));
    m_baseName = m_prefix + day;
    int number = 0;
    // Finds the first part of today that is missing or still has room. With a limit of 1000 bytes,
    // a full unnumbered part, a full _1 and a _2 of 300 bytes, the log goes on in _2.
    for (;;) {
        const QFileInfo fi(fileName());
        if (!fi.exists() || fi.size() < m_limit)
            break;
        ++number;
        m_baseName = m_prefix + day + QLatin1Char('_') + QString::number(number);
    }
    // Noted before the open, which creates the file; it decides between appending after a blank
    // line and writing a header.
    const bool exists = QFileInfo::exists(fileName());
    m_file.setFileName(fileName());
    if (!m_file.open(exists ? (QIODevice::WriteOnly | QIODevice::Append) : QIODevice::WriteOnly))
        return;
    m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Bytes from earlier runs count towards the limit too.
    m_size = m_file.size();
    if (exists)
        rawLine(QString());
    else
        header();
    rawLine(stamp(now()) + QStringLiteral(" Hubrix is starting up"));
    m_file.flush();
    m_size = m_file.size();
    // Set last, so none of the early returns above reaches it; write() and writeLine() drop their
    // text while it is false.
    m_active = true;
}

FileLog::~FileLog()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_active) {
        // Written raw, so that closing the log can't start a new file.
        rawLine(stamp(now()) + QStringLiteral(" Hubrix shutdown complete"));
        rawLine(QString());
        m_file.close();
    }
}

QString FileLog::logFolder(const HubrixSettings& s, const QString& programFolder)
{
    QString dir = s.rcLogDir;
    // Tested before the backslashes are turned, while a network path still shows its double
    // backslash. "D:\Logs\A" becomes "/Logs/A" and "\\srv\logs" becomes "/srv/logs"; "logs" lands
    // below the program folder.
    const bool absolute = dir.contains(QLatin1String("\\\\")) || dir.contains(QLatin1Char(':')) || dir.startsWith(QLatin1Char('/'));
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (absolute) {
        if (dir.size() >= 2 && dir[1] == QLatin1Char(':'))
            dir = dir.mid(2); // a drive letter has no meaning here
        while (dir.startsWith(QLatin1String("//")))
            dir.remove(0, 1);
        return QDir::cleanPath(dir);
    }
    return QDir::cleanPath(programFolder + QLatin1Char('/') + dir);
}

QString FileLog::fileName() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock); // a roll-over on another thread renames it
    return m_folder + QLatin1Char('/') + m_baseName + m_ext;
}

QString FileLog::stamp(const QDateTime& t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
}

void FileLog::rawLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + "\r\n";
    m_file.write(bytes);
    // Counts encoded bytes, line end included, not characters, as the limit is compared with file
    // sizes.
    m_size += bytes.size();
}

void FileLog::header()
{
    rawLine(stamp(now()) + QStringLiteral(" New log file created ") + m_baseName + m_ext
            + QStringLiteral(" / Hubrix ver. ") + QStringLiteral(QAV_VERSION) + QStringLiteral(" (ADO version)"));
    rawLine(QString());
    m_file.flush();
    m_size = m_file.size();
}

// The caller sets m_baseName first, since the name is built from it. When the open fails the log
// goes inactive and later lines are dropped.
void FileLog::openNew(bool)
{
    m_file.close();
    m_file.setFileName(fileName());
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_active = false;
        return;
    }
    m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    m_size = 0;
    header();
}

void FileLog::write(int level, const QString& text)
{
    if (!enabled(level))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_active)
        return;
    // Texts under four characters go out bare, so an empty one gives a blank line, while "Done"
    // gets a time in front and a full stop behind.
    if (text.size() >= 4)
        writeLine(stamp(now()) + QLatin1Char(' ') + text + QLatin1Char('.'));
    else
        writeLine(text);
}

void FileLog::writeLine(const QString& line)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_active)
        return;
    // Masked once up front, so the file and the console list get the same text.
    const QString text = maskSecrets(line);
    if (now().date() != m_day) // the first line of a new day goes into that day's file
        rollOver();
    rawLine(text);
    m_file.flush();
    // Once the stop flag is set, lines still reach the file but are no longer kept for the
    // console.
    if (!(m_stopping && m_stopping->load())) {
        m_newLines.append(text);
        if (m_newLines.size() > kMaxNewLines)
            m_newLines.removeFirst();
    }
    // The size is checked after the write, so a line is never split: at 990 of 1000 bytes a line
    // of 20 still goes into this part, and the next one opens the following part.
    rollOver();
}

void FileLog::rollOver()
{
    const QDateTime t = now();
    const QString day = t.date().toString(QStringLiteral("yyyyMMdd"));
    // A new day starts again without a number, and the old file gets no closing note.
    if (t.date() != m_day) {
        m_day = t.date();
        m_baseName = m_prefix + day;
        openNew(false);
        return;
    }
    if (m_size < m_limit)
        return;
    int number = 0;
    // The 8 is the length of yyyyMMdd. A rest of "_3" gives 3 and so the next part _4; an empty
    // rest gives 0 and so _1.
    const QString rest = m_baseName.mid(m_prefix.size() + 8); // after the name and the date
    if (rest.startsWith(QLatin1Char('_')))
        number = rest.mid(1).toInt();
    const QString next = m_prefix + day + QLatin1Char('_') + QString::number(number + 1);
    // These lines must bypass writeLine(), which would call rollOver() again with the size still
    // over the limit.
    rawLine(QString());
    rawLine(QStringLiteral("CurrentLogSize=%1").arg(m_size));
    rawLine(stamp(t) + QStringLiteral(" Changing log file to ") + next + m_ext);
    m_file.flush();
    m_baseName = next;
    openNew(false);
}

QStringList FileLog::takeNewLines()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QStringList out;
    // The swap empties the list under the lock, so a line is handed out once.
    out.swap(m_newLines);
    return out;
}

// ---------------------------------------------------------------------------------------

void Statistics::increment(int index)
{
    // An index out of range is ignored, so the -1 of announcedIndex() can be passed on unchecked.
    if (index < 0 || index >= Count)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counters[index];
}

void Statistics::setValue(int index, int value)
{
    if (index < 0 || index >= Count)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_counters[index] = value;
}

void Statistics::getAll(int (&out)[Count]) const
{
    // Held for the whole copy, so the values belong to one moment.
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < Count; ++i)
        out[i] = m_counters[i];
}

int Statistics::value(int index) const
{
    if (index < 0 || index >= Count)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counters[index];
}

int Statistics::announcedIndex(int kind)
{
    switch (kind) {
    case 1: return MailAnnounced;
    case 2: return ScheduleAnnounced;
    case 3: return FaxAnnounced;
    case 4: return OneCAnnounced;
    case 5: return WebAnnounced;
    default: return -1;
    }
}

int Statistics::acceptedIndex(int kind)
{
    const int a = announcedIndex(kind);
    // Relies on each accepted counter standing right after its announced one. The -1 must be kept
    // apart, as adding 1 would turn an unknown kind into the valid index 0.
    return a < 0 ? -1 : a + 1;
}

} // namespace qav
