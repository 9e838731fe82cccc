// The database engine check before a Jet client starts, with a fake version reader.
#include "launcher/jetcheck.h"
#include "launcher/warnform.h"

#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <map>
#include <sqlite3.h>

using namespace qav::launcher;

namespace {

// Checks the rule that decides whether a warning comes up before a client starts: versions are
// compared part by part, two files are looked up in a fixed order, and a shortfall in either gives
// a text. The fake reader answers from a map and logs the paths it was asked for, so a test can
// see both the verdict and how far the check went. The same rule is then driven through the
// warning window, and last through this machine's own reader, whose numbers are held against what
// sqlite3 reports.
class FakeReader : public VersionReader {
public:
    QString folder = "/fake/system";
    std::map<QString, FileVersion> versions;
    // Mutable because the const lookup has to log its calls. Order counts, since the tests compare
    // the whole list.
    mutable QStringList asked;
    QString systemFolder() const override { return folder; }
    std::optional<FileVersion> fileVersion(const QString& path) const override
    {
        asked << path;
        const auto it = versions.find(path);
        if (it == versions.end())
            return std::nullopt;
        return it->second;
    }
};

// These must equal the fake folder plus a slash and the file name, or the map lookup misses and
// the file counts as absent.
const QString Jet = "/fake/system/msjet40.dll";
const QString Tes = "/fake/system/msjtes40.dll";

} // namespace

TEST(LauncherJet, VersionComparison)
{
    struct Case { std::optional<FileVersion> have; FileVersion need; bool ok; };
    const Case cases[] = {
        {FileVersion{4, 0, 4431, 1}, {4, 0, 4431, 1}, true},
        {FileVersion{4, 0, 4431, 0}, {4, 0, 4431, 1}, false},
        {FileVersion{4, 0, 4229, 0}, {4, 0, 4229, 0}, true},
        {FileVersion{4, 0, 4300, 0}, {4, 0, 4229, 9}, true}, // a newer release with a lower build
        {FileVersion{4, 1, 0, 0}, {4, 0, 4431, 1}, true},
        {FileVersion{3, 99, 9999, 9999}, {4, 0, 0, 0}, false},
        {FileVersion{0, 0, 0, 0}, {0, 0, 0, 0}, true},
        {std::nullopt, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versionAtLeast(c.have, c.need), c.ok);
}

TEST(LauncherJet, OrderOfTheChecksAndTheWarningText)
{
    const FileVersion current = OldestSqlite;
    // Older by one in the second part, with 99 in the third to show that a high later part does
    // not make up for it. The cast is needed because the subtraction yields an int, which braces
    // refuse to narrow.
    const FileVersion old = {OldestSqlite[0], quint16(OldestSqlite[1] - 1), 99, 0};
    struct Case {
        const char* what;
        std::optional<FileVersion> jet, tes;
        bool warns;
        QStringList asked;
    };
    const Case cases[] = {
        {"both current", current, SqliteMetadataVersion, false, {Jet, Tes}},
        {"engine too old: the second file is not looked at", old, SqliteMetadataVersion, true, {Jet}},
        {"engine missing", std::nullopt, SqliteMetadataVersion, true, {Jet}},
        {"no column metadata", current, std::nullopt, true, {Jet, Tes}},
    };
    for (const Case& c : cases) {
        FakeReader r;
        // A version left out of the map makes the reader return nullopt, which is how a missing
        // file is played.
        if (c.jet)
            r.versions[Jet] = *c.jet;
        if (c.tes)
            r.versions[Tes] = *c.tes;
        const QString text = jetWarningText(r, "http://example.org/jet");
        EXPECT_EQ(!text.isEmpty(), c.warns) << c.what;
        // A list holding the engine's path alone proves that the check stopped there, which the
        // text by itself could not show.
        EXPECT_EQ(r.asked, c.asked) << c.what;
        if (c.warns)
            EXPECT_EQ(text, QStringLiteral("Внимание!\r\n"
                                           "Для нормальной работы Morvane CRM необходима версия Microsoft Jet не ниже 4.0 SP5.\r\n"
                                           "С текущей версией Microsoft Jet возможно возникновение ошибок.\r\n"
                                           "Скачать необходимую версию Microsoft Jet можно по адресу: http://example.org/jet\r\n"));
    }
    // An unknown system folder passes without looking at any file.
    FakeReader unknown;
    unknown.folder.clear();
    EXPECT_TRUE(jetWarningText(unknown, QString()).isEmpty());
    EXPECT_TRUE(unknown.asked.isEmpty());
}

TEST(LauncherJet, WarningWindow)
{
    FakeReader r; // nothing installed
    TWarnForm warn(r, QString());
    EXPECT_TRUE(warn.warning());
    EXPECT_EQ(warn.windowTitle(), QStringLiteral("Внимание!"));
    EXPECT_TRUE(warn.isModal());
    EXPECT_TRUE(warn.RichEdit1->isReadOnly());
    // The text ends with a line break, so splitting it leaves an empty fifth piece, which mid
    // drops. With an empty address the fourth line ends in the blank after the colon.
    EXPECT_EQ(warn.RichEdit1->toPlainText().split('\n').mid(0, 4),
              (QStringList{QStringLiteral("Внимание!"),
                           QStringLiteral("Для нормальной работы Morvane CRM необходима версия Microsoft Jet не ниже 4.0 SP5."),
                           QStringLiteral("С текущей версией Microsoft Jet возможно возникновение ошибок."),
                           QStringLiteral("Скачать необходимую версию Microsoft Jet можно по адресу: ")}));
    EXPECT_EQ(warn.Button1->text(), QStringLiteral("Завершить"));
    // Shown first, because a window that was never visible would pass the check after the click
    // anyway.
    warn.show();
    warn.Button1->click();
    EXPECT_FALSE(warn.isVisible());

    // Exactly the lowest accepted versions: the comparison is "at least", so equality has to stay
    // quiet.
    r.versions[Jet] = OldestSqlite;
    r.versions[Tes] = SqliteMetadataVersion;
    TWarnForm quiet(r, QString());
    EXPECT_FALSE(quiet.warning());
    EXPECT_TRUE(quiet.RichEdit1->toPlainText().isEmpty());
}

TEST(LauncherJet, ThisMachinesReaderReportsTheLoadedSqlite)
{
    const auto reader = sqliteVersionReader();
    const QString folder = reader->systemFolder();
    ASSERT_FALSE(folder.isEmpty());
    const int v = sqlite3_libversion_number();
    const auto jet = reader->fileVersion(folder + "/msjet40.dll");
    ASSERT_TRUE(jet.has_value());
    // SQLite packs its version as major * 1000000 + minor * 1000 + release. 3040001 unpacks to 3,
    // then 3040 % 1000 = 40, then 1; the fourth part is fixed at 0.
    EXPECT_EQ(*jet, (FileVersion{quint16(v / 1000000), quint16(v / 1000 % 1000), quint16(v % 1000), 0}));
    const bool metadata = sqlite3_compileoption_used("ENABLE_COLUMN_METADATA");
    // The second file stands for a build option of the loaded library, so it is present exactly
    // when column metadata was compiled in.
    EXPECT_EQ(reader->fileVersion(folder + "/msjtes40.dll").has_value(), metadata);
    EXPECT_FALSE(reader->fileVersion(folder + "/other.dll").has_value());
    // Debian's SQLite is recent enough for the data layer.
    EXPECT_TRUE(jetWarningText(*reader, QString()).isEmpty());
}
