/*
 * Exercises an ini reader and writer against real files in temporary folders, then the path
 * helpers. The ini tests compare values read back or the whole file byte by byte, since an edit
 * must leave the other lines alone. A second IniFile on the same name shows what has reached the
 * disk, as opposed to what the first object holds in memory. The path mapping test steers its
 * results through environment variables.
 */
#include "core/inifile.h"
#include "core/paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qav::IniFile;

namespace {

QString write(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString name = dir.filePath("t.ini");
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return name;
}

QByteArray contents(const QString& name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

TEST(IniFile, ReadsCaseInsensitivelyAndFirstMatchWins)
{
    QTemporaryDir dir;
    // The data holds a key twice and a section twice in different letter case: the first Key
    // answers with one, trimmed, and neither two nor three is seen. $1F is hexadecimal, 1 * 16 +
    // 15 = 31.
    const QString name = write(dir, "; comment\n[Main]\nKey = one \nkey=two\n[main]\nKey=three\n[Other]\nN=$1F\nB=0\nBad=x\n");
    IniFile ini(name);
    EXPECT_EQ(ini.readString("MAIN", "KEY"), "one");
    EXPECT_EQ(ini.readString("main", "missing", "def"), "def");
    EXPECT_EQ(ini.readInteger("other", "n", 0), 31);
    EXPECT_EQ(ini.readInteger("other", "bad", 7), 7);
    EXPECT_FALSE(ini.readBool("other", "b", true));
    EXPECT_TRUE(ini.readBool("other", "none", true));
    EXPECT_EQ(ini.keys("main"), QStringList({"Key"}));
    EXPECT_EQ(ini.sections(), QStringList({"Main", "Other"}));
    EXPECT_EQ(ini.sectionValues("Other"), QStringList({"N=$1F", "B=0", "Bad=x"}));
}

TEST(IniFile, WritesKeepEveryOtherLine)
{
    QTemporaryDir dir;
    const QString name = write(dir, "; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    IniFile ini(name);
    ASSERT_TRUE(ini.writeString("a", "X", "changed"));
    // The new key goes after the last key of [A], before the blank line. Reading splits at the
    // first = only, so the value may hold more of them.
    ASSERT_TRUE(ini.writeString("A", "z", "new = raw \"value\""));
    ASSERT_TRUE(ini.writeString("C", "w", "3"));
    EXPECT_EQ(contents(name),
              "; keep me\r\n[A]\r\nX=changed\r\nz=new = raw \"value\"\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=3\r\n");
    EXPECT_EQ(IniFile(name).readString("a", "z"), "new = raw \"value\"");

    ASSERT_TRUE(ini.deleteKey("B", "y"));
    // Takes the header, its keys and the blank line after them, while [B] stays as an empty
    // section once y is gone.
    ASSERT_TRUE(ini.eraseSection("a"));
    EXPECT_EQ(contents(name), "; keep me\r\n[B]\r\n\r\n[C]\r\nw=3\r\n");
    EXPECT_TRUE(ini.sectionExists("b"));
    EXPECT_FALSE(ini.valueExists("b", "y"));
}

TEST(IniFile, MissingFileReadsAsEmptyAndIsCreatedOnWrite)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath("new.ini"));
    EXPECT_TRUE(ini.sections().isEmpty());
    ASSERT_TRUE(ini.writeInteger("S", "n", 5));
    EXPECT_EQ(IniFile(dir.filePath("new.ini")).readInteger("s", "N", 0), 5);
    IniFile bad(dir.filePath("no/such/dir/x.ini"));
    EXPECT_FALSE(bad.writeString("S", "k", "v"));
}

TEST(Paths, MapsWindowsPaths)
{
    QTemporaryDir dir;
    qputenv("QAV_HOME", dir.path().toUtf8());
    qputenv("QAV_DRIVE_D", "/data");
    struct { const char* in; QString out; } cases[] = {
        {"C:\\Temp\\a.txt", "/Temp/a.txt"},
        {"d:\\x\\y", "/data/x/y"},
        {".\\sub\\f.ini", dir.path() + "/sub/f.ini"},
        {"rel\\f", "rel/f"},
        {"/abs/f", "/abs/f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qav::mapPath(c.in), c.out) << c.in;
    EXPECT_EQ(qav::programFolder(), dir.path());
    // The environment belongs to the whole process, so later tests would see these values if they
    // stayed set.
    qunsetenv("QAV_HOME");
    qunsetenv("QAV_DRIVE_D");
}

TEST(Paths, SafeBaseNameAndPrivateTemp)
{
    // The literal with the control character is split in two because \x01b would be read as one
    // escape.
    struct { const char* in; const char* out; } cases[] = {
        {"..\\..\\etc\\passwd", "passwd"}, {"../x/../y.doc", "y.doc"}, {"..", "unnamed"},
        {"", "unnamed"}, {"C:evil.exe", "evil.exe"}, {"a\x01" "b.txt", "ab.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qav::safeBaseName(c.in), c.out) << c.in;
    const QString tmp = qav::privateTempDir();
    ASSERT_FALSE(tmp.isEmpty());
    // Qt gives each class of user one hex digit, so 0x0077 covers group and others.
    EXPECT_EQ(QFile::permissions(tmp) & 0x0077, 0);
}

TEST(IniFile, RefusesWritesThatWouldNotReadBack)
{
    QTemporaryDir dir;
    const QString name = write(dir, "[S]\nk=1\n");
    IniFile ini(name);
    // Each refused text would change meaning on reading: a line break starts a new line, ] ends
    // the header early, = ends the key early, and a leading ; or [ makes the key a comment or a
    // header.
    EXPECT_FALSE(ini.writeString("S", "k", "x\r\n[Evil]\ninjected=1"));
    EXPECT_FALSE(ini.writeString("S\n[T]", "k", "v"));
    EXPECT_FALSE(ini.writeString("S", "", "v"));
    EXPECT_FALSE(ini.writeString("", "k", "v"));
    EXPECT_FALSE(ini.writeString("a]b", "k", "v"));
    EXPECT_FALSE(ini.writeString("S", "a=b", "v"));
    EXPECT_FALSE(ini.writeString("S", ";k", "v"));
    EXPECT_FALSE(ini.writeString("S", "[k", "v"));
    EXPECT_EQ(contents(name), QByteArray("[S]\nk=1\n"));
    ASSERT_TRUE(ini.writeString(" S ", " k ", "2"));
    EXPECT_EQ(contents(name), QByteArray("[S]\nk=2\n"));
    EXPECT_EQ(IniFile(name).readString(" s\t", "K\v"), "2"); // asked-for names are trimmed too
}

// A batch leaves the file alone until its commit, which replaces it once; a file the commit
// creates can be made private.
TEST(IniFile, BatchCommitsInOneReplacement)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("batch.ini");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("; kept\n[A]\nx=1\n");
    }
    IniFile ini(name);
    ini.beginBatch();
    EXPECT_TRUE(ini.writeString("A", "x", "2"));
    EXPECT_TRUE(ini.writeString("B", "y", "3"));
    EXPECT_FALSE(ini.writeString("B", "z", "line\nbreak")); // refused, as outside a batch
    // A new object reads the disk, which still has the old value, while ini answers from its
    // pending edits.
    EXPECT_EQ(IniFile(name).readString("A", "x"), "1");
    EXPECT_FALSE(IniFile(name).sectionExists("B"));
    EXPECT_EQ(ini.readString("B", "y"), "3");
    ASSERT_TRUE(ini.commitBatch());
    const IniFile after(name);
    EXPECT_EQ(after.readString("A", "x"), "2");
    EXPECT_EQ(after.readString("B", "y"), "3");
    EXPECT_FALSE(after.valueExists("B", "z"));
    // Writes after the commit save at once again.
    EXPECT_TRUE(ini.writeString("A", "x", "4"));
    EXPECT_EQ(IniFile(name).readString("A", "x"), "4");

    const QString fresh = dir.filePath("fresh.ini");
    IniFile made(fresh);
    made.beginBatch();
    made.writeString("S", "Password", "secret");
    ASSERT_TRUE(made.commitBatch(true));
    // Owner and user bits are both masked off because Qt reports the owner's rights under both
    // when the current user owns the file.
    EXPECT_EQ(QFile::permissions(fresh) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
    EXPECT_EQ(IniFile(fresh).readString("S", "Password"), "secret");
}
