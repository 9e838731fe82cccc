/*
 * Checks the fax provider from its small parts up to a running service: first folder names and the
 * automation object that takes fax jobs, then faxes travelling in both directions. The lab tests
 * write the spool settings to the ini before the service starts. An outgoing row goes from the
 * database, through an EVENT line, into the spool folder, while a received file goes from the
 * watched folder into a row and an event for the logged-in user. The outcome is read back from
 * files, queries and logs.
 */
#include "providerlab.h"

#include "core/automation.h"
#include "service/providers/faxprovider.h"
#include "service/providers/faxspool.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>

using namespace qav;
using namespace qav::testing;

namespace {

// A failed ASSERT leaves only this helper, so the calling test goes on with the failure recorded.
// The file is closed when f goes out of scope, so its bytes can be read as soon as the call
// returns.
void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as an empty array, so a missing file shows up as a failed
// comparison in the caller.
QByteArray readFile(const QString& name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

TEST(Fax, FoldersAreNormalised)
{
    // Drive F is looked up in this variable, so F:\in becomes /srv/fax, /in and a closing slash.
    // The environment belongs to the whole process: without the unset at the end, later tests
    // would see the mapping.
    qputenv("QAV_DRIVE_F", "/srv/fax");
    EXPECT_EQ(normalizeFaxFolder(""), "");
    EXPECT_EQ(normalizeFaxFolder("F"), "/srv/fax/");
    EXPECT_EQ(normalizeFaxFolder("F:"), "/srv/fax/");
    EXPECT_EQ(normalizeFaxFolder("F:\\in"), "/srv/fax/in/");
    EXPECT_EQ(normalizeFaxFolder("/var/fax/in"), "/var/fax/in/");
    EXPECT_EQ(normalizeFaxFolder("/var/fax/in/"), "/var/fax/in/");
    qunsetenv("QAV_DRIVE_F");
}

TEST(Fax, UnknownAutomationObjectsFailAsUnregistered)
{
    EXPECT_THROW(createAutomationObject("FaxServer.Missing"), AutomationError);
    registerFaxSpool();
    auto server = createAutomationObject("faxserver.faxserver");
    EXPECT_THROW(automationCall(server.get(), "NoSuchMethod"), AutomationError);
    EXPECT_THROW(automationSet(server.get(), "NoSuchProperty", 1), AutomationError);
    // Set as retries and read back as Retries: property names are matched without regard to case.
    automationSet(server.get(), "retries", 7);
    EXPECT_EQ(automationGet(server.get(), "Retries").toInt(), 7);
    // A document before Connect fails.
    EXPECT_THROW(automationCall(server.get(), "CreateDocument", {QString("x.tif")}), AutomationError);
}

// Against a real service: a routed fax is spooled as its job files, received files in
// FaxFolder become rows announced to the user, and the folder keys take effect when changed.
class FaxLab : public ::testing::TestWithParam<const char*> {};

TEST_P(FaxLab, SendsToSpoolAndStoresReceivedFiles)
{
    ProviderLab lab;
    LabConfig c;
    c.driver = QString::fromLatin1(GetParam());
    if (!lab.prepare(c))
        GTEST_SKIP() << lab.skip.toStdString();
    const QDir dir(lab.dir.path());
    for (const char* d : {"in", "spool", "tmp"})
        ASSERT_TRUE(dir.mkpath(d));
    {
        IniFile ini(lab.plexaro());
        ini.writeString("FAX", "SpoolFolder", dir.filePath("spool"));
        ini.writeString("FAX", "TmpFolder", dir.filePath("tmp"));
        ini.writeInteger("FAX", "Retries", 5);
    }
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    UserClient user;
    ASSERT_TRUE(user.login(lab.servicePort));

    // The length is given because the zero bytes would otherwise end the string after three
    // characters. Each file below adds one letter, 12 + 1 = 13 bytes, which is the length the
    // stored rows must show.
    const QByteArray tiff("II*\0\x08\0\0\0page", 12);
    writeFile(dir.filePath("in/A.TIFF"), tiff + "A");
    writeFile(dir.filePath("in/b.tif"), tiff + "B");
    writeFile(dir.filePath("in/undeletable.tif"), tiff + "U");
    writeFile(dir.filePath("outside.tif"), tiff + "L");
    ASSERT_TRUE(QFile::link(dir.filePath("outside.tif"), dir.filePath("in/link.tif")));
    ASSERT_TRUE(dir.mkpath("in/folder.tif"));
    writeFile(dir.filePath("in/note.txt"), "x");

    FaxProvider fax(lab.plexaro());
    std::atomic<int> removeTries{0};
    // Stands in for the real deletion and must be set before the provider is switched on. For one
    // file it reports failure and leaves it in place, which gives a fax that is stored but cannot
    // be cleared away.
    fax.removeFile = [&](const QString& p) {
        if (p.endsWith("undeletable.tif")) {
            ++removeTries;
            return false;
        }
        return QFile::remove(p);
    };
    fax.setActive(true);
    ASSERT_TRUE(waitFor([&] { return fax.base()->initialized(); })) << lab.providerLog("FAX").constData();
    // No FaxFolder yet: nothing is scanned, while sending works.
    lab.query("insert into qavor_interchange (interchange_id, act_type_id, direction, from_person, from_device, to_person, "
              "to_device, subject, service) values (42, 'FAX', 'OUT', 'Anna', '+7 1', 'Boris', '+7 2', 'Offer', '')");
    lab.setData(42, tiff);
    user.sock.writeLine("EVENT 42");
    // The image is compared right after the .ini appears, with no second wait, so the provider
    // must have the .tif complete before it writes the .ini.
    ASSERT_TRUE(waitFor([&] { return QDir(dir.filePath("spool")).entryList({"*.ini"}, QDir::Files).size() == 1; }))
        << lab.providerLog("FAX").constData();
    // Dropping the four characters of .ini leaves the base name that both job files share.
    const QString job = QDir(dir.filePath("spool")).entryList({"*.ini"}, QDir::Files).first().chopped(4);
    EXPECT_EQ(readFile(dir.filePath("spool/" + job + ".tif")), tiff);
    const QByteArray ini = readFile(dir.filePath("spool/" + job + ".ini"));
    EXPECT_TRUE(ini.contains("DisplayName=Fax # 42\n")) << ini.constData();
    EXPECT_TRUE(ini.contains("FaxNumber=+7 2\n"));
    EXPECT_TRUE(ini.contains("SenderName=Anna\n"));
    EXPECT_TRUE(ini.contains("CoverpageSubject=Offer\n"));
    EXPECT_TRUE(ini.contains("Retries=5\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("tmp/Fax42.tif")));
    // A.TIFF, b.tif, undeletable.tif, note.txt and the link make five: QDir::Files counts a link
    // to a file but not folder.tif.
    EXPECT_EQ(QDir(dir.filePath("in")).entryList(QDir::Files).size(), 5);

    // The key comes in: the next scan takes the faxes.
    IniFile(lab.plexaro()).writeString("FAX", "FaxFolder", dir.filePath("in"));
    QStringList events;
    ASSERT_TRUE(waitFor([&] {
        const QString id = user.nextEvent(200);
        if (!id.isEmpty())
            events << id;
        return events.size() == 3;
    })) << lab.providerLog("FAX").constData();
    QStringList datas;
    for (const QString& id : events) {
        const QString where = " from qavor_interchange where interchange_id = " + id;
        EXPECT_EQ(lab.query("select act_type_id" + where), QStringList{"FAX"});
        // In standard SQL one NULL would turn the whole concatenation into NULL, hence the
        // coalesce around each column.
        EXPECT_EQ(lab.query("select coalesce(from_person, '') || coalesce(subject, '') || coalesce(to_device, '')" + where),
                  QStringList{""});
        datas << lab.query("select length(data)" + where);
    }
    EXPECT_EQ(datas, QStringList({"13", "13", "13"}));
    EXPECT_FALSE(QFile::exists(dir.filePath("in/A.TIFF")));
    EXPECT_FALSE(QFile::exists(dir.filePath("in/b.tif")));
    EXPECT_TRUE(QFile::exists(dir.filePath("in/undeletable.tif")));
    EXPECT_TRUE(QFileInfo(dir.filePath("in/link.tif")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath("in/folder.tif")).isDir());
    // Later scans leave the stored, undeletable file alone.
    const int tries = removeTries;
    // A second row stored without an announcement would not show up here, so the count of IN rows
    // is checked as well.
    EXPECT_TRUE(user.nextEvent(1500).isEmpty());
    EXPECT_EQ(removeTries, tries);
    EXPECT_EQ(lab.query("select count(*) from qavor_interchange where act_type_id = 'FAX' and direction = 'IN'"), QStringList{"3"});
    fax.setActive(false);
}

// GoogleTest puts the prefix before the suite name, giving Drivers/FaxLab, so these runs stay
// apart from the plain FaxLab test below.
INSTANTIATE_TEST_SUITE_P(Drivers, FaxLab, ::testing::Values("ACCESS", "ORACLE"));

TEST(FaxLab, UnmakeableSpoolFailsTheStartWithItsLine)
{
    ProviderLab lab;
    LabConfig c;
    c.fax = true;
    ASSERT_TRUE(lab.prepare(c));
    // No folder can be made beneath a regular file, so the spool path fails whatever rights the
    // test runs with.
    writeFile(lab.dir.filePath("plain-file"), "x");
    IniFile(lab.plexaro()).writeString("FAX", "SpoolFolder", lab.dir.filePath("plain-file/spool"));
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    EXPECT_FALSE(lab.service->providerActive(SpKind::Fax));
    QString why;
    EXPECT_FALSE(lab.service->setProviderActive(SpKind::Fax, true, &why));
    EXPECT_TRUE(why.contains("cannot be opened")) << why.toStdString();
    // Files starting with SP are left out, so the line must stand in a log other than the
    // provider's own.
    QByteArray log;
    for (const QString& f : QDir(lab.dir.filePath("Logs")).entryList(QDir::Files))
        if (!f.startsWith("SP"))
            log += readFile(lab.dir.filePath("Logs/" + f));
    EXPECT_TRUE(log.contains("*** Fax service returned with following error : \"The fax spool folder")) << log.constData();
    // The spool comes right: the provider can be switched on again.
    IniFile(lab.plexaro()).writeString("FAX", "SpoolFolder", lab.dir.filePath("spool"));
    EXPECT_TRUE(lab.service->setProviderActive(SpKind::Fax, true, &why)) << why.toStdString();
    EXPECT_TRUE(lab.service->providerActive(SpKind::Fax));
}
