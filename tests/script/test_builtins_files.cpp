// The file routines of the built-ins over real files in a temporary directory.
#include "script/builtins/filefuncs.h"

#include "core/formatsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace qav;

namespace {

// Each test gets its own directory, with QAV_HOME pointing at it. A file can thus be named in two
// ways: ".\name" for the routine under test, and path(name) for checking the result independently
// through Qt.
class BuiltinsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works on a directory
        // that was not created.
        ASSERT_TRUE(dir.isValid());
        qputenv("QAV_HOME", dir.path().toUtf8());
    }
    // Later tests in the same process must not inherit the name of a directory that is about to be
    // removed.
    void TearDown() override { qunsetenv("QAV_HOME"); }

    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // The file closes on return, so its data is written out before the routine under test looks at
    // it.
    void write(const QString& name, const QByteArray& data) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // The marker tells a file that cannot be opened from an empty one.
    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Destroyed after TearDown, taking along whatever the test left in it.
    QTemporaryDir dir;
};

} // namespace

TEST_F(BuiltinsFiles, SizeDateExist)
{
    write(QStringLiteral("a.txt"), "12345");
    // A folder counts as no file: its size is -1 and FileExist is false, the same as for a missing
    // name.
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // ".\" is the program folder, backslashes are separators.
    EXPECT_EQ(FileSize(QStringLiteral(".\\a.txt")), 5);
    EXPECT_EQ(FileSize(path(QStringLiteral("a.txt"))), 5);
    EXPECT_EQ(FileSize(QStringLiteral(".\\missing.txt")), -1);
    EXPECT_EQ(FileSize(QStringLiteral(".\\sub")), -1);
    EXPECT_TRUE(FileExist(QStringLiteral(".\\a.txt")));
    EXPECT_FALSE(FileExist(QStringLiteral(".\\sub")));
    EXPECT_FALSE(FileExist(QStringLiteral(".\\missing.txt")));
    EXPECT_EQ(FileDate(QStringLiteral(".\\missing.txt")), 0.0);
    const double d = FileDate(QStringLiteral(".\\a.txt"));
    // The file was written moments ago, so its date has to lie within 1/24, an hour in units of
    // days, of the current time.
    EXPECT_NEAR(d, NowDateTime(), 1.0 / 24);

    // Sizes beyond 32 bits: a sparse file of 5 GB.
    {
        // The inner block closes the file before its size is asked for. 5LL << 30 is 5368709120;
        // cut to 32 bits it would read as 1073741824. The LL matters, since 5 << 30 does not fit
        // in an int.
        QFile big(path(QStringLiteral("big.bin")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        if (!big.resize(5LL << 30))
            GTEST_SKIP() << "no sparse files here";
    }
    EXPECT_EQ(FileSize(QStringLiteral(".\\big.bin")), 5LL << 30);
}

TEST_F(BuiltinsFiles, TempDirEndsWithSeparator)
{
    const QString t = TempDir();
    ASSERT_FALSE(t.isEmpty());
    EXPECT_TRUE(t.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(t).isDir());
}

TEST_F(BuiltinsFiles, DeleteByMask)
{
    // B.TMP checks that the mask ignores case, noext that "*.*" also takes names without a dot.
    for (const char* n : {"a.tmp", "B.TMP", "c.txt", "noext"})
        write(QString::fromLatin1(n), "x");
    // Matches the mask by name but has to survive, as only files are deleted.
    QDir(dir.path()).mkdir(QStringLiteral("d.tmp"));
    EXPECT_TRUE(FileDelete(QStringLiteral(".\\*.tmp")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a.tmp"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("B.TMP"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("d.tmp"))).isDir());
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("c.txt"))));
    EXPECT_TRUE(FileDelete(QStringLiteral(".\\c.txt")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("c.txt"))));
    EXPECT_TRUE(FileDelete(QStringLiteral(".\\*.*")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("noext"))));
    // A mask that matches nothing still counts as success.
    EXPECT_TRUE(FileDelete(QStringLiteral(".\\nothing?.x")));
}

TEST_F(BuiltinsFiles, CopyReplacesAndKeepsDestinationOnFailure)
{
    write(QStringLiteral("src.txt"), "new");
    write(QStringLiteral("dst.txt"), "old");
    // The last argument asks for clearing; even with false, an existing destination is replaced.
    EXPECT_TRUE(FileCopy(QStringLiteral(".\\src.txt"), QStringLiteral(".\\dst.txt"), false));
    EXPECT_EQ(read(QStringLiteral("dst.txt")), "new");
    EXPECT_EQ(read(QStringLiteral("src.txt")), "new");

    // A failed copy, with or without clearing, leaves the old destination as it was.
    write(QStringLiteral("dst.txt"), "old");
    // Not a destination itself, but it fits the mask dst*.txt used further down, so it would
    // reveal files cleared by mistake.
    write(QStringLiteral("dst2.txt"), "old2");
    QString error;
    // With clear set, deleting the destination before finding the source missing would lose "old";
    // both settings must report an error and keep it.
    for (bool clear : {false, true}) {
        EXPECT_FALSE(FileCopy(QStringLiteral(".\\missing.txt"), QStringLiteral(".\\dst.txt"), clear, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(read(QStringLiteral("dst.txt")), "old");
        EXPECT_EQ(read(QStringLiteral("dst2.txt")), "old2");
    }
    // A mask is no file name to copy to: refused before anything matching it is cleared.
    EXPECT_FALSE(FileCopy(QStringLiteral(".\\src.txt"), QStringLiteral(".\\dst*.txt"), true, &error));
    EXPECT_EQ(read(QStringLiteral("dst.txt")), "old");
    EXPECT_EQ(read(QStringLiteral("dst2.txt")), "old2");

    EXPECT_TRUE(FileCopy(QStringLiteral(".\\src.txt"), QStringLiteral(".\\dst.txt"), true));
    EXPECT_EQ(read(QStringLiteral("dst.txt")), "new");
    // The three are src.txt, dst.txt and dst2.txt; hidden files are listed as well, so a leftover
    // whose name starts with a dot would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // no stray temporary
}

TEST_F(BuiltinsFiles, CopyIntoUnwritableDirectoryFails)
{
    // Permission bits do not stop root, so the copy would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    write(QStringLiteral("src.txt"), "new");
    QDir(dir.path()).mkdir(QStringLiteral("ro"));
    write(QStringLiteral("ro/dst.txt"), "old");
    ::chmod(QFile::encodeName(path(QStringLiteral("ro"))).constData(), 0500);
    QString error;
    // Mode 0500 forbids creating, renaming or removing entries in ro, although dst.txt itself
    // stays writable. EXPECT rather than ASSERT lets the test go on to restore the mode, without
    // which the temporary directory could not be emptied.
    EXPECT_FALSE(FileCopy(QStringLiteral(".\\src.txt"), QStringLiteral(".\\ro\\dst.txt"), true, &error));
    ::chmod(QFile::encodeName(path(QStringLiteral("ro"))).constData(), 0700);
    EXPECT_EQ(read(QStringLiteral("ro/dst.txt")), "old");
}

TEST_F(BuiltinsFiles, RenameMovesAndReplaces)
{
    write(QStringLiteral("src.txt"), "new");
    write(QStringLiteral("dst.txt"), "old");
    // Replaces the destination without clearing; unlike after a copy, the source is gone
    // afterwards.
    EXPECT_TRUE(FileRename(QStringLiteral(".\\src.txt"), QStringLiteral(".\\dst.txt"), false));
    EXPECT_EQ(read(QStringLiteral("dst.txt")), "new");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("src.txt"))));

    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // Clearing is asked for although sub/moved.txt does not exist yet; having nothing to clear is
    // no error.
    EXPECT_TRUE(FileRename(QStringLiteral(".\\dst.txt"), QStringLiteral(".\\sub\\moved.txt"), true));
    EXPECT_EQ(read(QStringLiteral("sub/moved.txt")), "new");

    QString error;
    write(QStringLiteral("keep.txt"), "old");
    // The missing source has to be noticed before clearing, or keep.txt would be lost with nothing
    // to take its place.
    EXPECT_FALSE(FileRename(QStringLiteral(".\\missing.txt"), QStringLiteral(".\\keep.txt"), true, &error));
    EXPECT_EQ(read(QStringLiteral("keep.txt")), "old");
    // An existing folder as the destination is refused; the file is not moved into it and keeps
    // its name.
    EXPECT_FALSE(FileRename(QStringLiteral(".\\keep.txt"), QStringLiteral(".\\sub"), false, &error));
    EXPECT_EQ(read(QStringLiteral("keep.txt")), "old");
}
