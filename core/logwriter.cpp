/*
 * Appends masked lines to a log file that stays open for the writer's lifetime. The constructor
 * prepares the folder and file; WriteLogLine builds the bytes first and takes the lock just for
 * writing and flushing.
 */
#include "core/logwriter.h"
#include "core/secretmask.h"

#include "core/formatsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

namespace qav {

TLogWriter::TLogWriter(const QString& fileName) : m_fileName(fileName), m_file(fileName)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EInOutError(QStringLiteral("Не удаётся открыть файл журнала ") + fileName + QStringLiteral(": ")
                          + m_file.errorString());
}

void WriteLogLine(TLogWriter& writer, const QString& text)
{
    QString line = maskSecrets(text);
    // The length is that of the unmasked text: "abc" gets no timestamp, "abcd" does.
    if (text.size() > 3) {
        const FormatSettings& fs = formatSettings();
        line = FormatDateTime(fs.ShortDateFormat + QLatin1Char(' ') + fs.LongTimeFormat, NowDateTime(), fs)
            + QLatin1Char(' ') + line + QLatin1Char('.');
    }
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    QMutexLocker lock(&writer.m_lock);
    // A short write counts as a failure too, hence the comparison of sizes.
    if (writer.m_file.write(bytes) != bytes.size() || !writer.m_file.flush())
        throw EInOutError(QStringLiteral("Ошибка записи в файл журнала ") + writer.m_fileName + QStringLiteral(": ")
                          + writer.m_file.errorString());
}

} // namespace qav
