#pragma once
// The service log: one file per day in the log folder, changed for a new one when it grows past
// a size, every line filtered by the detail level (0 None, 1 Fatal, 2 Error, 3 Normal,
// 4 Debug, 5 Trace). All threads write through one instance.
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

namespace qav {

struct HubrixSettings;

class FileLog {
public:
    // Opens (or creates) today's file when the detail level is not 0; programFolder is where a
    // relative log folder is taken from. isActive() tells whether the file could be opened.
    FileLog(const HubrixSettings& settings, const QString& programFolder,
            std::function<QDateTime()> clock = {});
    // A log that writes nothing.
    FileLog();
    ~FileLog();
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    bool isActive() const { return m_active; }
    int detailLevel() const { return m_level; }
    // Cheap test before building a line.
    bool enabled(int level) const { return m_active && level <= m_level; }

    // One line: for a text of 4 or more characters the time stamp, a blank, the text and a
    // final "."; a shorter text as it is.
    void write(int level, const QString& text);
    // The text as a line (also collected for the console unless the service is stopping).
    void writeLine(const QString& text);

    // The lines written since the last call; empty when none.
    QStringList takeNewLines();
    void setStoppingFlag(const std::atomic<bool>* stopping) { m_stopping = stopping; }

    QString fileName() const;     // the current file
    QString folder() const { return m_folder; }
    qint64 currentSize() const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_size;
    }

    static QString logFolder(const HubrixSettings& settings, const QString& programFolder);

private:
    void openNew(bool append);
    void header();
    void rawLine(const QString& text);
    void rollOver();
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    static QString stamp(const QDateTime& t);

    mutable std::recursive_mutex m_lock;
    std::atomic<bool> m_active{false}; // read without the lock by enabled(); a failed roll-over clears it
    int m_level = 0;
    QFile m_file;
    QStringList m_newLines;
    QDate m_day;
    QString m_folder;
    QString m_baseName;
    QString m_prefix;
    QString m_ext;
    qint64 m_limit = 300000;
    qint64 m_size = 0;
    const std::atomic<bool>* m_stopping = nullptr;
    std::function<QDateTime()> m_clock;
};

// Fifteen counters of messages handled for and by the service providers.
class Statistics {
public:
    enum {
        ProviderAnnounced = 0, ProviderAccepted = 1, UserMessages = 2,
        MailAnnounced = 3, MailAccepted = 4, ScheduleAnnounced = 5, ScheduleAccepted = 6,
        FaxAnnounced = 7, FaxAccepted = 8, BadAtStart = 10,
        OneCAnnounced = 11, OneCAccepted = 12, WebAnnounced = 13, WebAccepted = 14,
        Count = 15
    };
    void increment(int index);
    void setValue(int index, int value);
    void getAll(int (&out)[Count]) const;
    int value(int index) const;

    // The announced (or accepted) counter of a provider kind, -1 for none.
    static int announcedIndex(int providerKind);
    static int acceptedIndex(int providerKind);

private:
    mutable std::mutex m_lock;
    int m_counters[Count] = {};
};

} // namespace qav
