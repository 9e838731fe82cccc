#pragma once
// A log file into which timestamped lines are written from any thread.
#include <QFile>
#include <QMutex>
#include <QString>

#include <stdexcept>

namespace qav {

// An input/output error of a file (the log writer raises it).
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class TLogWriter {
public:
    // Opens (creating the folder and the file when missing) for appending; raises
    // EInOutError when the file cannot be opened.
    explicit TLogWriter(const QString& fileName);
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    const QString& fileName() const { return m_fileName; }

private:
    friend void WriteLogLine(TLogWriter& writer, const QString& text);
    QString m_fileName;
    QFile m_file;
    QMutex m_lock;
};

// A text longer than 3 characters is written as the date and time (short date and long
// time format), a blank, the text and "."; shorter texts (an empty line) as they are. Each
// line is flushed at once. Raises EInOutError when the write fails.
void WriteLogLine(TLogWriter& writer, const QString& text);

} // namespace qav
