// The program-file update on temporary folders.
#include "launcher/update.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qav::launcher;

namespace {

// Runs the program-file update from one temporary folder into another and looks at what is on disk
// afterwards. Files are written with a chosen modification time, because size and time, and not
// the bytes, decide whether a file is copied. Trees pairs the update directory with the launcher's
// folder and runs the update between them. The tests cover copying, leaving current files alone,
// stopping at a failure, names and links that lead out of the folder, and an update directory that
// contains the launcher's own folder.
const QDateTime Old = QDateTime::fromSecsSinceEpoch(1700000000);
const QDateTime Newer = QDateTime::fromSecsSinceEpoch(1700003600);

// Returns void because the fatal assertions need it. A failed one leaves only this helper, and the
// calling test goes on.
void put(const QString& path, const QByteArray& bytes, const QDateTime& time = Old)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.flush(); // a later flush would stamp the file again
    ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
}

// The marker tells a file that cannot be opened from an empty one, which would otherwise both read
// as no bytes.
QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct Trees {
    QTemporaryDir src;
    QTemporaryDir dst;
    QString s(const QString& p) const { return src.filePath(p); }
    QString d(const QString& p) const { return dst.filePath(p); }
    bool run() { return ProgramUpdate(dst.path()).update(src.path()); }
    // Entries of the local folder, temporary files included.
    QStringList localNames(const QString& sub = ".") const
    {
        // Hidden entries are listed so that a leftover temporary file with a dot name would break
        // the comparison; sorting makes the list comparable with a literal.
        return QDir(d(sub)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST(LauncherUpdate, CopiesTreeWithTimesAndModesSkippingDotNames)
{
    Trees t;
    put(t.s("qav"), "client");
    // Set explicitly, so that the mode found on the copy must come from the source and not from
    // the process's defaults.
    ASSERT_EQ(chmod(QFile::encodeName(t.s("qav")).constData(), 0750), 0);
    put(t.s("sub/deep/lib.so"), "lib", Newer);
    put(t.s(".hidden"), "h");
    // The inner name is ordinary; it is left out because the walk does not enter a folder with a
    // dot name.
    put(t.s(".cfg/inner"), "i");
    put(t.s("sub/.x"), "x");
    QStringList statuses;
    EXPECT_TRUE(ProgramUpdate(t.dst.path(), [&](const QString& s) { statuses << s; }).update(t.src.path()));
    EXPECT_EQ(get(t.d("qav")), "client");
    EXPECT_EQ(get(t.d("sub/deep/lib.so")), "lib");
    EXPECT_EQ(QFileInfo(t.d("qav")).lastModified(), Old);
    EXPECT_EQ(QFileInfo(t.d("sub/deep/lib.so")).lastModified(), Newer);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(t.d("qav")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(t.localNames(), (QStringList{"qav", "sub"}));
    EXPECT_EQ(t.localNames("sub"), QStringList{"deep"});
    EXPECT_TRUE(statuses.contains("Please wait... Updating files from AutoUpdateDirectory."));
    // The last status is empty, so the progress text does not stay in the status bar after the
    // update.
    EXPECT_EQ(statuses.last(), QString());
}

TEST(LauncherUpdate, CurrentFilesStayAndChangedOnesAreReplaced)
{
    Trees t;
    put(t.s("same"), "new!");
    put(t.d("same"), "old!"); // same size and time: current, though the bytes differ
    put(t.s("retimed"), "new!", Newer);
    put(t.d("retimed"), "old!");
    // Both files carry the default time, so the size alone, 6 bytes against 3, has to trigger the
    // copy.
    put(t.s("resized"), "longer");
    put(t.d("resized"), "old");
    put(t.d("localonly"), "mine");
    EXPECT_TRUE(t.run());
    EXPECT_EQ(get(t.d("same")), "old!");
    EXPECT_EQ(get(t.d("retimed")), "new!");
    EXPECT_EQ(QFileInfo(t.d("retimed")).lastModified(), Newer);
    EXPECT_EQ(get(t.d("resized")), "longer");
    EXPECT_EQ(get(t.d("localonly")), "mine");
    // A second run finds everything current.
    QStringList statuses;
    EXPECT_TRUE(ProgramUpdate(t.dst.path(), [&](const QString& s) { statuses << s; }).update(t.src.path()));
    // This works only because the first run gave its copies the source's time. With the time of
    // copying instead, they would count as changed on each run.
    EXPECT_FALSE(statuses.contains("Please wait... Updating files from AutoUpdateDirectory."));
}

TEST(LauncherUpdate, FailedCopyStopsTheWalk)
{
    Trees t;
    put(t.s("a"), "a");
    put(t.s("b"), "b");
    put(t.s("z/c"), "c");
    // The folder is not empty, so it cannot simply be replaced by the incoming file, and the copy
    // of a has to fail.
    ASSERT_TRUE(QDir().mkpath(t.d("a/keep"))); // a folder where the file goes
    EXPECT_FALSE(t.run());
    EXPECT_TRUE(QFileInfo(t.d("a/keep")).isDir());
    EXPECT_EQ(t.localNames(), QStringList{"a"}); // b and z/c were not copied, no temporary left
}

TEST(LauncherUpdate, FileWhereAFolderGoesFails)
{
    Trees t;
    put(t.s("sub/f"), "f");
    put(t.d("sub"), "a file");
    EXPECT_FALSE(t.run());
    EXPECT_EQ(get(t.d("sub")), "a file");
}

TEST(LauncherUpdate, VanishedSourceLeavesTheOldFileWhole)
{
    Trees t;
    put(t.d("qav"), "old client");
    // Listed with a new time, gone before its copy.
    EXPECT_FALSE(ProgramUpdate(t.dst.path()).updateFile(t.src.path(), QString(), "qav", Newer.toSecsSinceEpoch(), 3));
    EXPECT_EQ(get(t.d("qav")), "old client");
    EXPECT_EQ(t.localNames(), QStringList{"qav"});
    // A missing update directory copies nothing and succeeds.
    EXPECT_TRUE(ProgramUpdate(t.dst.path()).update(t.s("none")));
}

TEST(LauncherUpdate, OddNamesAndLinksAreNotFollowedOut)
{
    Trees t;
    QTemporaryDir outside;
    put(t.s("ok"), "ok");
    // Legal file names on Linux, yet refused by the name check. Such entries are passed over and
    // the run still succeeds.
    put(t.s("back\\slash"), "x");
    put(t.s("ctl\x01name"), "x");
    ASSERT_TRUE(QFile::link(t.src.path(), t.s("loop")));       // a link to its own parent
    ASSERT_TRUE(QFile::link(outside.path(), t.s("elsewhere"))); // a link to another folder
    // Gives the foreign folder some content, so following the link would leave a visible copy in
    // the local listing.
    put(outside.filePath("secret"), "s");
    EXPECT_TRUE(t.run());
    EXPECT_EQ(t.localNames(), QStringList{"ok"});

    // A local folder that is a link out of the launcher's folder is not written through.
    Trees u;
    put(u.s("sub/f"), "f");
    // Writing sub/f would land in the foreign folder. Unlike a link in the update directory, which
    // is skipped, this one makes the run fail.
    ASSERT_TRUE(QFile::link(outside.path(), u.d("sub")));
    EXPECT_FALSE(u.run());
    EXPECT_FALSE(QFile::exists(outside.filePath("f")));

    struct Case { QString name; bool ok; };
    // Ordinary names may hold dots but not start with one. Both separators, the empty name and
    // control characters are refused, among them 127, which lies above the printable ASCII range.
    const Case cases[] = {
        {"qav", true}, {"lib.so.1", true}, {"..", false}, {".", false}, {".x", false}, {"", false},
        {"a\\b", false}, {"a/b", false}, {"a\nb", false}, {QString("a") + QChar(127), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramUpdate::acceptableName(c.name), c.ok) << c.name.toStdString();
    // The name is checked in this step as well, so a direct call cannot get past the rule by
    // avoiding the walk.
    EXPECT_FALSE(ProgramUpdate(u.dst.path()).updateFile(u.src.path(), QString(), "..", 0, 0));
}

TEST(LauncherUpdate, UpdateDirectoryAboveTheFolderDoesNotCopyItIntoItself)
{
    QTemporaryDir parent;
    // The launcher's folder lies inside the update directory, so the walk meets its own target on
    // the way.
    const QString root = parent.filePath("launcher");
    put(parent.filePath("top.txt"), "top");
    put(root + "/own.txt", "own");
    EXPECT_TRUE(ProgramUpdate(root).update(parent.path())); // as an update line ".." names it
    EXPECT_EQ(get(root + "/top.txt"), "top");
    // Without that exception the run would create launcher/launcher and could go on copying its
    // own output.
    EXPECT_FALSE(QFileInfo::exists(root + "/launcher"));
    // An update line naming a file lists nothing.
    EXPECT_TRUE(ProgramUpdate(root).update(parent.filePath("top.txt")));
}
