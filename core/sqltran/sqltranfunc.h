#pragma once
// The translator's settings ("SQLTran.ini"), its daily log, the parameter listing of a
// query, the layout of translated text for the log and the sniff file (unit SQLTranFunc).
#include <QDate>
#include <QFile>
#include <QList>
#include <QString>
#include <memory>

#include "core/db/sqltranslatorhook.h"

namespace qav {

// An open file that is shared with other processes (the sniff file).
class TDataFile {
public:
    explicit TDataFile(const QString& fileName);
    ~TDataFile();
    const QString& fileName() const { return m_fileName; }
    bool isOpen() const { return m_stream && m_stream->isOpen(); }

private:
    QString m_fileName;
    std::unique_ptr<QFile> m_stream;
};

struct TranSettings {
    int logLevel = 0;        // entries of a level not above it are written
    bool sniffer = false;
    QString folder;          // where SQLTran.ini, the logs and the sniff file live
    std::unique_ptr<TDataFile> sniffFile;
    int queryCounter = 0;    // numbers the log entries of one translation
    bool loaded = false;
};

// The process-wide settings; LoadTranSettings fills them.
TranSettings& tranSettings();

// Reads "SQLTran.ini" from Folder (the program folder when empty), normalises it and opens
// the sniff file when asked for. Without the file: Loglevel 0, no sniff file, nothing written.
void LoadTranSettings(const QString& folder = QString());
// LoadTranSettings once, at the first use of the translator.
void EnsureTranSettings();

// The day's log file: "SQLTran_" + mmdd + ".log" in the settings folder.
QString TranLogFileName(const QDate& day = QDate::currentDate());

// Writes one entry when Level is not above Loglevel. A log that cannot be written is
// reported with qWarning and otherwise ignored, so that logging never stops a query.
void WriteTranLog(int level, const QString& text);

// The name of a field type ordinal ("ftString"), or "Hz." and the number.
QString FieldTypeName(int dataType);
// The parameter listing: Header, " Parameters: ", the count, then one line per parameter.
QString FormatTranParams(const QList<TranslatorParam>& params, const QString& header);
// Writes the parameter listing at level 1.
void LogQueryParams(const QList<TranslatorParam>& params, const QString& header);

// Lays out a translated text for the log (one clause and one condition a line).
void NormalizeSQL(QString& s);

} // namespace qav
