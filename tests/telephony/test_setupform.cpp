// The telephony settings page over a real settings file: what it reads, what its buttons
// allow, and what the binding's close stores.
#include "core/inifile.h"
#include "telephony/phonedll.h"
#include "telephony/setupform.h"

#include <QCheckBox>
#include <QFile>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// Answers the caption of the first checked button, or an empty string when none is checked, which
// then fails the comparison with an expected driver name.
QString checkedDriver(const TSetupForm& page)
{
    for (QRadioButton* r : page.Drivers)
        if (r->isChecked())
            return r->text();
    return QString();
}

} // namespace

// An empty file gives the defaults: telephony off and Stub chosen. In the other rows the driver
// whose key is 1 is checked. The driver buttons follow the enable switch, in either state.
TEST(SetupForm, ReadsTheSettingsAndEnablesByTheSwitch)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Plexaro.ini");
    struct Row { const char* text; bool enabled; const char* driver; } rows[] = {
        {"", false, "Stub"},
        {"[Telephony]\nEnabled=1\nStub=0\nDialvex=1\n", true, "Dialvex"},
        {"[Telephony]\nEnabled=1\nStub=0\nSmartContact=0\nOSITRON=1\n", true, "OSITRON"},
    };
    for (const Row& r : rows) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(r.text);
        f.close();
        TSetupForm page(file, false);
        EXPECT_EQ(page.cbEnable->isChecked(), r.enabled) << r.text;
        EXPECT_EQ(checkedDriver(page), QLatin1String(r.driver)) << r.text;
        for (QRadioButton* b : page.Drivers)
            EXPECT_EQ(b->isEnabled(), r.enabled) << r.text;
        EXPECT_FALSE(page.bConfig->isEnabled()); // no component runs
    }
    // The file still holds the last row, so this page starts enabled with OSITRON. The first click
    // therefore switches telephony off and the second switches it on again, which the driver
    // clicks below need: click() does nothing on a disabled button.
    TSetupForm page(file, false);
    page.cbEnable->click();
    EXPECT_FALSE(page.Drivers[0]->isEnabled());
    page.cbEnable->click();
    page.Drivers[4]->click(); // TAPI: its line can be configured
    EXPECT_TRUE(page.bConfig->isEnabled());
    page.Drivers[6]->click();
    EXPECT_FALSE(page.bConfig->isEnabled());
}

// Goes through ShowSetup and CloseSetup twice, first discarding the page and then saving it, with
// the same choices made each time.
TEST(SetupForm, TheBindingStoresThePageOnlyWhenSaved)
{
    QTemporaryDir dir;
    TPhoneDll phone;
    phone.SettingsFile = dir.filePath("Plexaro.ini");
    QWidget host;
    // A QPointer turns null when its widget is destroyed, so the check after CloseSetup shows that
    // the page was really deleted and not just hidden.
    QPointer<QWidget> page = phone.ShowSetup(&host);
    ASSERT_TRUE(page);
    EXPECT_EQ(phone.ShowSetup(&host), page.data()); // made once
    phone.SetupPage()->cbEnable->setChecked(true);
    phone.SetupPage()->Drivers[4]->setChecked(true);
    EXPECT_TRUE(phone.CloseSetup(false));
    EXPECT_FALSE(page);
    EXPECT_FALSE(QFile::exists(phone.SettingsFile));
    EXPECT_FALSE(phone.GetEnabled());

    // The discarded choices went with the old page, so they are made again on the new one.
    phone.ShowSetup(&host);
    phone.SetupPage()->cbEnable->setChecked(true);
    phone.SetupPage()->Drivers[4]->setChecked(true);
    // Saves a picture of the page when QAV_SHOT_DIR names a folder; the checks do not depend on
    // it.
    if (const QString shots = qEnvironmentVariable("QAV_SHOT_DIR"); !shots.isEmpty()) {
        host.resize(580, 330);
        host.show();
        host.grab().save(shots + QStringLiteral("/telephonysetup.png"));
    }
    EXPECT_TRUE(phone.CloseSetup(true));
    EXPECT_FALSE(phone.SetupPage());
    EXPECT_TRUE(phone.GetEnabled());
    IniFile ini(phone.SettingsFile);
    // Only the chosen driver, index 4, is stored as 1; the others are written as 0 and not left
    // out.
    for (int i = 0; i < TSetupForm::DriverCount; ++i) // every key present: the choice is exact
        EXPECT_EQ(ini.readString("Telephony", QLatin1String(TSetupForm::DriverKeys[i])), i == 4 ? "1" : "0");
}
