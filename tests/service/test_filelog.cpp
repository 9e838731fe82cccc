/*
 * Runs FileLog on real files in a temporary folder and reads them back while the log object is
 * still alive, then checks the index mapping of the Statistics counters. Most log tests pass in a
 * clock, which fixes the stamps and, since the date is part of the file name, the names as well.
 * The level and the size limit come from logSettings().
 */
#include "service/filelog.h"
#include "service/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace qav;

namespace {

// A file that cannot be opened reads as empty, so checks that expect some text in it fail.
QByteArray readAll(const QString& name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The default size keeps roll-over out of tests that look at one file: the 400 thread lines below
// take 77 bytes each, about 30800 in all.
HubrixSettings logSettings(int level, int size = 300000)
{
    HubrixSettings s;
    s.logDetailLevel = level;
    s.rcLogFileSize = size;
    return s;
}

} // namespace

TEST(ServiceLog, LevelFilterAndLineFormat)
{
    QTemporaryDir dir;
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    FileLog log(logSettings(2), dir.path(), [&] { return at; });
    ASSERT_TRUE(log.isActive());
    EXPECT_EQ(log.fileName(), dir.path() + "/Logs/MVHB20260304.log");
    // At level 2, messages of level 3 are dropped while 2 and 1 pass. The "%s" must reach the file
    // unchanged, as text and not as a format.
    log.write(3, "not written");
    log.write(2, "written %s");
    log.write(1, "");
    const QByteArray text = readAll(log.fileName());
    EXPECT_FALSE(text.contains("not written"));
    EXPECT_TRUE(text.contains("04.03.2026 05:06:07.089 written %s.\r\n")) << text.constData();
    EXPECT_TRUE(text.endsWith("written %s.\r\n\r\n")); // the empty line has no stamp
    EXPECT_TRUE(text.startsWith("04.03.2026 05:06:07.089 New log file created MVHB20260304.log / Hubrix ver. "));
    EXPECT_TRUE(text.contains("Hubrix is starting up"));
    // Taking the lines also empties the list, so the second call returns nothing. The file itself
    // holds more than these two, as it starts with its creation line.
    EXPECT_EQ(log.takeNewLines().size(), 2);
    EXPECT_TRUE(log.takeNewLines().isEmpty());
}

TEST(ServiceLog, LevelZeroCreatesNothing)
{
    QTemporaryDir dir;
    FileLog log(logSettings(0), dir.path());
    EXPECT_FALSE(log.isActive());
    log.write(1, "x");
    EXPECT_FALSE(QDir(dir.path() + "/Logs").exists());
}

TEST(ServiceLog, FullFilesAtStartAndRollOver)
{
    QTemporaryDir dir;
    const QDateTime at(QDate(2026, 3, 4), QTime(10, 0));
    QDir().mkpath(dir.path() + "/Logs");
    // Both files hold exactly 1000 bytes, which already counts as full at a limit of 1000, so the
    // log must go on to suffix _2.
    for (const char* n : {"/Logs/MVHB20260304.log", "/Logs/MVHB20260304_1.log"}) {
        QFile f(dir.path() + n);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(1000, 'x'));
    }
    FileLog log(logSettings(5, 1000), dir.path(), [&] { return at; });
    EXPECT_EQ(log.fileName(), dir.path() + "/Logs/MVHB20260304_2.log");

    // Each write adds 127 bytes (24 of stamp, 100 letters, dot, CR LF), so the limit is reached
    // within about eight rounds and the changed name ends the loop.
    while (log.fileName().endsWith("_2.log"))
        log.write(3, QString(100, 'a'));
    const QByteArray old = readAll(dir.path() + "/Logs/MVHB20260304_2.log");
    EXPECT_TRUE(old.contains("\r\n\r\nCurrentLogSize=")) << old.constData();
    EXPECT_TRUE(old.endsWith(" Changing log file to MVHB20260304_3.log\r\n"));
    log.write(3, "next line");
    const QByteArray fresh = readAll(log.fileName());
    EXPECT_TRUE(fresh.contains("New log file created MVHB20260304_3.log"));
    EXPECT_TRUE(fresh.contains("next line."));
}

TEST(ServiceLog, NewDayNewFile)
{
    QTemporaryDir dir;
    QDateTime at(QDate(2026, 3, 4), QTime(23, 59, 59));
    FileLog log(logSettings(5), dir.path(), [&] { return at; });
    log.write(3, "before midnight");
    // The clock lambda holds at by reference, so this assignment moves the log to the next day
    // without a new FileLog.
    at = QDateTime(QDate(2026, 3, 5), QTime(0, 0, 1));
    log.write(3, "after midnight");
    EXPECT_TRUE(readAll(dir.path() + "/Logs/MVHB20260304.log").contains("before midnight"));
    const QByteArray fresh = readAll(dir.path() + "/Logs/MVHB20260305.log");
    EXPECT_TRUE(fresh.startsWith("05.03.2026 00:00:01.000 New log file created MVHB20260305.log"));
    EXPECT_TRUE(fresh.contains("after midnight"));
    EXPECT_FALSE(readAll(dir.path() + "/Logs/MVHB20260304.log").contains("after midnight"));
}

TEST(ServiceLog, ThreadsWriteWholeLines)
{
    QTemporaryDir dir;
    FileLog log(logSettings(5), dir.path());
    auto work = [&](char c) {
        for (int i = 0; i < 200; ++i)
            log.write(3, QString(50, QLatin1Char(c)));
    };
    std::thread a(work, 'a'), b(work, 'b');
    a.join();
    b.join();
    const QList<QByteArray> lines = readAll(log.fileName()).split('\n');
    int whole = 0;
    for (const QByteArray& l : lines) {
        if (l.contains("aaaa") || l.contains("bbbb")) {
            // Splitting at LF leaves ".\r" at the end, so size - 3 is the last letter. Fifty equal
            // letters before the dot show that the other thread did not cut in.
            EXPECT_TRUE(l.endsWith(QByteArray(50, l.at(l.size() - 3)) + ".\r"));
            ++whole;
        }
    }
    EXPECT_EQ(whole, 400);
}

TEST(ServiceStatistics, Counters)
{
    Statistics st;
    st.increment(Statistics::announcedIndex(1));
    st.increment(Statistics::acceptedIndex(5));
    st.increment(15);
    st.setValue(10, 7);
    int all[Statistics::Count];
    st.getAll(all);
    // announcedIndex(1) is 3 and acceptedIndex(5) is 14, so the increments above must land in
    // these slots; an argument of 0 has no slot and gives -1.
    EXPECT_EQ(all[3], 1);
    EXPECT_EQ(all[14], 1);
    EXPECT_EQ(all[10], 7);
    EXPECT_EQ(Statistics::announcedIndex(4), 11);
    EXPECT_EQ(Statistics::announcedIndex(0), -1);
}
