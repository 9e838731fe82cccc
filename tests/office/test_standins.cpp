// The archive and 1C links without those applications, and their local settings.
#include "core/datamodule.h"
#include "core/errorbox.h"
#include "core/protectedvalue.h"
#include "office/elo.h"
#include "office/session.h"
#include "script/components.h"
#include "script/scriptruntime.h"
#include "script/session.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;

// A link that is not enabled still accepts calls: Connect, ListObject, CreateObject, OpenObject
// and DeleteObject each answer -1000 instead of throwing.
TEST(EloLink, NotEnabledAndEveryCallAnswersNotCreated)
{
    TElo elo;
    EXPECT_FALSE(elo.IsEnabled());
    EXPECT_EQ(elo.Connect(), -1000);
    // Starts with text in it, so the isEmpty check below proves that ListObject clears its output
    // even when it fails.
    QString text = QStringLiteral("old");
    EXPECT_EQ(elo.ListObject(QStringLiteral("1"), text), -1000);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(elo.CreateObject(QStringLiteral("F"), QStringLiteral("N"), QStringLiteral("M")), -1000);
    EXPECT_EQ(elo.OpenObject(QStringLiteral("1")), -1000);
    EXPECT_EQ(elo.DeleteObject(QStringLiteral("1")), -1000);
    // Returns nothing to compare; an exception thrown here would fail the test.
    elo.Logout();
}

TEST(OneSLink, EnableFailsWithItsMessage)
{
    QStringList shown;
    // The lambda holds a reference to the local list, so the old presenter has to go back before
    // the test returns.
    const MessagePresenter old = setMessagePresenter([&](const QString& t) { shown << t; });
    TQAV1S ones;
    ones.SetEnable(true);
    EXPECT_FALSE(ones.Enable());
    ones.SetEnable(false);
    EXPECT_FALSE(ones.Enable());
    setMessagePresenter(old);
    // Comparing whole lists also checks the count: one message from SetEnable(true) and none from
    // SetEnable(false).
    EXPECT_EQ(shown, QStringList{QString::fromUtf8(TQAV1S::OpenErrorText)});
    EXPECT_FALSE(ones.GetGoods(nullptr));
    EXPECT_FALSE(ones.GetClients(nullptr));
    EXPECT_EQ(ones.GoodsDebt(QStringLiteral("1")), 0);
    EXPECT_EQ(ones.ClientsDebt(QStringLiteral("1")), 0);
}

TEST(OneSLink, LocalSettingsFillTheObjectsAndGlobalVars)
{
    QTemporaryDir home;
    // Set before the data module is created, so that the settings are looked up in the temporary
    // folder.
    qputenv("QAV_HOME", home.path().toUtf8());
    // The password is stored protected under the key beside the settings file.
    const QString ini = home.filePath(QStringLiteral("Plexaro.ini"));
    const std::optional<QString> sealed = ProtectedValues(ini).protect(QStringLiteral("secret"));
    ASSERT_TRUE(sealed.has_value());
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[1C]\r\nPath=C:\\Base\r\nLogin=buh\r\nPassword=" + sealed->toUtf8() + "\r\nNoShare=1\r\nEnable=1\r\n");
    // Closing flushes the buffered text; LoadLocalSettings would otherwise risk reading an
    // incomplete file.
    f.close();
    QStringList shown;
    const MessagePresenter old = setMessagePresenter([&](const QString& t) { shown << t; });
    TDM dm;
    dm.CreateSteps = {ScriptRuntimeStep(), EloStep()};
    dm.LocalSettingsSteps = {EloSettingsStep(), OneSSettingsStep()};
    // Listed in the reverse order of CreateSteps: ELO goes first, the script runtime it was
    // created after goes last.
    dm.DestroySteps = {EloDestroyStep(), ScriptRuntimeDestroyStep()};
    dm.DMCreate({"qav"}, "/x/tool");
    TQAVList* g = SessionGlobalVars(dm);
    ASSERT_NE(g, nullptr);
    // Has to be in the list before LoadLocalSettings, since the values read from [1C] are checked
    // on this very object.
    g->Add(CreateOneSObject(dm));
    dm.LoadLocalSettings();
    auto* ones = dynamic_cast<TQAV1S*>(g->FindLocal(QStringLiteral("ONES")));
    ASSERT_NE(ones, nullptr);
    EXPECT_EQ(ones->Path(), QStringLiteral("C:\\Base"));
    EXPECT_EQ(ones->Login(), QStringLiteral("buh"));
    EXPECT_EQ(ones->Password(), QStringLiteral("secret"));
    EXPECT_TRUE(ones->NoShare());
    // The file says Enable=1, yet the link stays off and one message is shown: loading tries to
    // enable it, and the failure does not undo the other fields.
    EXPECT_FALSE(ones->Enable());
    EXPECT_EQ(shown.size(), 1);
    ScriptValue elo;
    g->FindLocal(QStringLiteral("ELO"))->GetVarValue(elo);
    EXPECT_EQ(elo.toString(), QStringLiteral("False"));
    dm.DataModuleDestroy();
    EXPECT_EQ(dm.Elo, nullptr);
    setMessagePresenter(old);
    qunsetenv("QAV_HOME");
}
