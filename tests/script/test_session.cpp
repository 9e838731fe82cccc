// The script engine's part of the session: GLOBALVARS after open on both engines, module 0
// from the workplace row, module texts through the shared queries, and the exception kinds.
#include "core/db/directdb.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include "script/scriptruntime.h"
#include "script/session.h"
#include "support/sessionfixture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::test;

namespace {

// Puts a number line in front of the program: the header's length plus one, counted in QString
// characters and not UTF-8 bytes. With no header, "FUNCTION F" becomes "1\r\nFUNCTION F".
QString moduleText(const QString& program, const QString& header = QString())
{
    return QString::number(header.size() + 1) + QStringLiteral("\r\n") + header + program;
}

} // namespace

// Runs every test once per engine. A test first inserts its rows and writes its settings file,
// then calls open(), because module 0 and the workplace's variables are taken from them while the
// session opens.
class ScriptSession : public SessionTest {
protected:
    // The id is fixed at 1, so a test calls this once. Body and parameters go in as bound values,
    // so quotes and \x7f characters need no escaping in the SQL text.
    void workplace(const QString& body, const QString& params)
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(QStringLiteral("insert into qav_arms (arm_id, arm_name, arm_body, arm_params) values (1, 'Op', :B, :P)"));
        q.ParamByName(QStringLiteral("B"))->SetAsString(body);
        q.ParamByName(QStringLiteral("P"))->SetAsString(params);
        q.ExecSQL();
    }
    TDM& open(const QStringList& args = QStringList())
    {
        // The phone and 1C objects of the libraries above, as plain objects of their names.
        ScriptSessionObjects objects{[](TDM&) { return new TQAVVar(ScriptValue(QStringLiteral("phone")), QStringLiteral("Phone")); },
                                     [](TDM&) { return new TQAVVar(ScriptValue(QStringLiteral("1c")), QStringLiteral("OneS")); }};
        // The order matters: the connection precedes the queries prepared on it, and the settings
        // come last, after the globals have been built.
        TDM::Steps steps = {ResetCounterStep(), TDM::ConnectStep(), TDM::PrepareQueriesStep(), ModuleSourceStep(),
                            InitGlobalVarsStep(objects), TDM::DownloadSettingsStep()};
        TDM& d = makeDM(args, QStringLiteral("/opt/qav/qav"), steps);
        // Pairs with ScriptRuntimeDestroyStep below: one supplies Runtime, and after
        // DataModuleDestroy the pointer is expected to be null again.
        d.CreateSteps = {ScriptRuntimeStep()};
        d.LocalSettingsSteps = {TDM::CutNodesCountStep(), FaxTypeStep()};
        d.DestroySteps = {ScriptRuntimeDestroyStep()};
        // An empty list is replaced by the fixture's default arguments, so a test cannot ask for
        // an empty command line through this helper.
        d.DMCreate(args.isEmpty() ? arguments() : args, QStringLiteral("/opt/qav/qav"));
        d.OpenSession();
        return d;
    }
    static QStringList names(TQAVList* g)
    {
        // Keeps the list's own order, so comparing the result checks the positions of the
        // variables as well as their presence.
        QStringList out;
        for (int i = 0; i < g->Count(); ++i)
            out << g->NameAt(i);
        return out;
    }
    static QString value(TQAVList* g, const char* name)
    {
        // Variables are listed in upper case, so the name is converted first and "Arm_id" finds
        // ARM_ID.
        TQAVObject* o = g->FindLocal(UpperName(QString::fromUtf8(name)));
        // The marker keeps a missing variable apart from one that exists with an empty value, such
        // as USERLIST.
        if (!o)
            return QStringLiteral("<none>");
        ScriptValue v;
        o->GetVarValue(v);
        return v.toString();
    }
};

TEST_P(ScriptSession, GlobalVarsAfterOpen)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // The parameters are split at \x7f. Lang sets the LANG variable that already has its place,
    // while Region, ROLEID and Flag are appended. The entry without a name and the empty one give
    // no variable, and Flag without "=" gets an empty value. The literal is broken before Flag
    // because F is a hex digit and would otherwise be read as part of the escape.
    workplace(moduleText(QStringLiteral("FUNCTION MAIN { RESULT = 1; }")),
              QStringLiteral("\x7fLang=RUS\x7fRegion=<%R%>\x7f=noname\x7f\x7fROLEID=1\x7f" "Flag"));
    // Must be written before open(): FAXTYPE 2 and CutNodesCount 12 below come from this file.
    writeFile(home() + QStringLiteral("/Plexaro.ini"), "[Fax]\r\nSelectedIndex=2\r\n[General]\r\nCutNodesCount=12\r\n");
    TDM& d = open();
    TQAVList* g = SessionGlobalVars(d);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(names(g), (QStringList{"ARM_ID", "CONFIGURATIONINIFILENAME", "USERID", "USERNAME", "DATABASETYPE",
                                     "USERLIST", "LANG", "PROGRAMVERSION", "PHONE", "ELO", "FAXTYPE", "ONES", "DBENGINE",
                                     "DBMSTYPE",
                                     "REGION", "ROLEID", "FLAG"}));
    // Region keeps its <%R%> text as it stands, so opening the session does not expand it.
    const std::pair<const char*, QString> cases[] = {
        {"Arm_id", "1"},        {"ConfigurationIniFilename", "Sales"}, {"UserId", "7"},
        {"UserName", "IVANOV"}, {"DatabaseType", "ORACLE"},           {"USERLIST", ""},
        {"Lang", "RUS"},        {"ProgramVersion", ProgramVersion()},  {"ELO", "False"},
        {"FAXTYPE", "2"},       {"DBEngine", "ADO"},                   {"DBMSType", "ACCESS"},
        {"Region", "<%R%>"},    {"ROLEID", "1"},                       {"Flag", ""},
    };
    for (const auto& [name, v] : cases)
        EXPECT_EQ(value(g, name), v) << name;
    EXPECT_EQ(d.CutNodesCount, 12);
    EXPECT_EQ(d.ApplicationTitle, QStringLiteral("Sales"));
    ASSERT_TRUE(d.Runtime->ProgManager.Find(0));
    EXPECT_TRUE(d.Runtime->ProgManager.Find(0)->FunctionNames().contains(QStringLiteral("MAIN")));
    // Comes last because Runtime, used by the checks above, is gone after it.
    d.DataModuleDestroy();
    EXPECT_EQ(d.Runtime, nullptr);
}

TEST_P(ScriptSession, WithoutAWorkplaceRowModuleZeroIsEmpty)
{
    QAV_SESSION_SETUP_OR_SKIP();
    workplace(QStringLiteral("junk"), QStringLiteral("\x7fLang=RUS"));
    // The argument "abc" matches no workplace, so Arm_id is -1 and row 1 is left alone: its body
    // "junk" does not stop the open and its Lang=RUS does not replace ENG.
    TDM& d = open(arguments(QStringLiteral("abc")));
    TQAVList* g = SessionGlobalVars(d);
    EXPECT_EQ(value(g, "Arm_id"), QStringLiteral("-1"));
    EXPECT_EQ(value(g, "Lang"), QStringLiteral("ENG"));
    EXPECT_EQ(value(g, "FAXTYPE"), QStringLiteral("0"));
    ASSERT_TRUE(d.Runtime->ProgManager.Find(0));
    EXPECT_TRUE(d.Runtime->ProgManager.Find(0)->FunctionNames().isEmpty());
}

TEST_P(ScriptSession, AModuleZeroThatDoesNotParseFailsTheOpen)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // The same program opens well in GlobalVarsAfterOpen, so the absent number line is the only
    // difference that can make open() throw.
    workplace(QStringLiteral("FUNCTION MAIN { RESULT = 1; }"), QString()); // no header length
    EXPECT_ANY_THROW(open());
}

TEST_P(ScriptSession, ModuleTextsComeThroughTheSharedQueries)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // An empty body is accepted, unlike one that has text but no number line.
    workplace(QString(), QString());
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(QStringLiteral("insert into qav_body_functions (func_id, func_call_name, func_body) values (5, 'M5', :B)"));
        // The body is bound as a blob of UTF-8 bytes, not as a string.
        q.ParamByName(QStringLiteral("B"))->SetDataType(ftBlob);
        q.ParamByName(QStringLiteral("B"))->SetValue(moduleText(QStringLiteral("FUNCTION F { RESULT = 5; }")).toUtf8());
        q.ExecSQL();
    }
    TDM& d = open();
    IModuleSource* src = d.Runtime->Source;
    ASSERT_NE(src, nullptr);
    EXPECT_TRUE(src->GetModuleText(5).contains(QStringLiteral("FUNCTION F")));
    EXPECT_EQ(src->GetModuleId(QStringLiteral("M5")), 5);
    // An unknown name or id throws instead of giving a special value or an empty text.
    EXPECT_ANY_THROW(src->GetModuleId(QStringLiteral("NOPE")));
    EXPECT_ANY_THROW(src->GetModuleText(6));
    QByteArray pcode;
    EXPECT_FALSE(src->GetModulePCode(5, pcode));
    src->SaveModuleText(5, QStringLiteral("FUNCTION G { }"));
    // The text was saved without a line end and is read back with "\r\n" added, so a saved text
    // need not come back identical.
    EXPECT_EQ(src->GetModuleText(5), QStringLiteral("FUNCTION G { }\r\n"));
    // The query is shared between calls, so it has to be closed again after each use.
    EXPECT_EQ(d.ModuleTextQuery->Active(), false);
}

INSTANTIATE_TEST_SUITE_P(Engines, ScriptSession, bothEngines(), engineName);

TEST(ScriptExceptionKinds, ScriptErrorsStopsAndSilentEnds)
{
    InstallScriptExceptionKinds();
    TDM dm;
    dm.ApplicationTitle = QStringLiteral("T");
    dm.CallStackText = QStringLiteral("cs");
    dm.ScriptLine = 3;
    QStringList shown;
    dm.ShowError = [&](const QString& m, const QString&, const QString& c) { shown << QStringLiteral("box:") + m + "|" + c; };
    dm.ShowUserError = [&](const QString& m, const QString&) { shown << QStringLiteral("user:") + m; };
    // Five kinds take four routes. A script error goes to the box unchanged with the call stack, a
    // user stop goes to ShowUserError, and the next two show nothing. The conversion error also
    // goes to the box, but its text is first wrapped with ScriptLine, here 3.
    ApplicationException(EInterpretException(QStringLiteral("bad")));
    ApplicationException(UserException(QStringLiteral("stopped")));
    ApplicationException(DummyException());
    ApplicationException(DebugException());
    ApplicationException(EVariantError(QStringLiteral("conv")));
    // The classifier is shared by the whole process, so it is removed before other tests run.
    SetExceptionClassifier(nullptr);
    EXPECT_EQ(shown, (QStringList{"box:bad|cs", "user:stopped",
                                  "box:Произошла ошибка в строке 3\r\nОписание ошибки :\r\nconv|cs"}));
}
