// The data module: the command line, the settings file names, the mirror of the settings
// files on both engines, the shared queries on a small metadata fixture, and the
// application's exception handler.
#include "core/cmdline.h"
#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/inifile.h"
#include "core/schema/clientschema.h"
#include "support/sessionfixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::test;

namespace {

// Puts the program name in front, so values[i] becomes argument i + 1. The list may be shorter
// than ten, which is how the tests produce missing arguments.
QStringList args10(const QStringList& values)
{
    QStringList a{QStringLiteral("qav")};
    a << values;
    return a;
}

} // namespace

// Shows which positions are read and how: 1 is the arm id, 5 the database type (trimmed and
// upper-cased), 8 the user name, 9 the password and 10 the host. The password is the one kept
// untrimmed, so " " stays " " and "  secret  " keeps its blanks. Missing arguments read as empty
// strings.
TEST(DataModuleArgs, TrimmingAndDefaults)
{
    struct Case {
        QStringList args;
        const char *armId, *dbType, *userName, *password, *host;
        int armNumber;
    };
    const Case cases[] = {
        {args10({" 12 ", "u", "p", " Provider=SQLite ", " oracle ", " Sales ", " 7 ", " IVANOV ", " ", " host "}),
         "12", "ORACLE", "IVANOV", " ", "host", 12},
        {args10({"x1", "u", "p", "c", "Access", "S", "7", "N", "  secret  ", "h"}), "x1", "ACCESS", "N", "  secret  ",
         "h", -1},
        {args10({"", "", "", "", "", "", "", "", "", ""}), "", "", "", "", "", -1},
        {args10({"3"}), "3", "", "", "", "", 3},
        {QStringList{QStringLiteral("qav")}, "", "", "", "", "", -1},
    };
    for (const Case& c : cases) {
        TDM dm;
        dm.DMCreate(c.args, QStringLiteral("/opt/qav/qav"));
        EXPECT_EQ(dm.ArmId, QString::fromUtf8(c.armId));
        EXPECT_EQ(dm.DatabaseType, QString::fromUtf8(c.dbType));
        EXPECT_EQ(dm.UserName, QString::fromUtf8(c.userName));
        EXPECT_EQ(dm.HubrixPassword, QString::fromUtf8(c.password));
        EXPECT_EQ(dm.HubrixHost, QString::fromUtf8(c.host));
        // An arm id that is not a number, such as "x1" or an empty one, gives -1, while " 12 " is
        // trimmed first and gives 12.
        EXPECT_EQ(dm.ArmIdNumber(), c.armNumber) << dm.ArmId.toStdString();
        EXPECT_EQ(dm.CutNodesCount, 30);
    }
}

TEST(DataModuleArgs, SettingsFileNamesStayInTheProgramFolder)
{
    QTemporaryDir home;
    // QAV_HOME takes the place of the program's folder, so the files land in the temporary
    // directory although the program path says /opt/qav. It has to be set before DMCreate works
    // out the names. The variable belongs to the whole process, hence the unset at the end of the
    // test.
    qputenv("QAV_HOME", home.path().toUtf8());
    struct Case {
        const char* config;
        const char* settings;
        const char* options;
    };
    const Case cases[] = {
        {"Sales", "qav_Sales.ini", "qavUser_Sales.ini"},
        {"Продажи", "qav_Продажи.ini", "qavUser_Продажи.ini"},
    };
    for (const Case& c : cases) {
        TDM dm;
        dm.DMCreate(args10({"1", "u", "p", "c", "ORACLE", QString::fromUtf8(c.config), "7", "N", " ", "h"}),
                    QStringLiteral("/opt/qav/qav"));
        EXPECT_EQ(dm.SettingsIniFile, home.path() + QLatin1Char('/') + QString::fromUtf8(c.settings));
        EXPECT_EQ(dm.UserOptionsIniFile, home.path() + QLatin1Char('/') + QString::fromUtf8(c.options));
    }
    // Names from outside never leave the folder.
    for (const char* config : {"../evil", "a/b", "..", "/etc/passwd", "a\\..\\b"}) {
        TDM dm;
        dm.DMCreate(args10({"1", "u", "p", "c", "ORACLE", QString::fromUtf8(config), "7", "N", " ", "h"}),
                    QStringLiteral("/opt/qav/qav"));
        for (const QString& f : {dm.SettingsIniFile, dm.UserOptionsIniFile}) {
            // Whatever the configuration name holds, the resulting path must have the home folder
            // as its direct parent; "../evil" would otherwise climb out and "a/b" would land in a
            // subfolder.
            EXPECT_EQ(QFileInfo(f).absolutePath(), QFileInfo(home.path()).absoluteFilePath()) << config;
            EXPECT_FALSE(QFileInfo(f).fileName().contains(QLatin1Char('/'))) << config;
        }
    }
    qunsetenv("QAV_HOME");
}

// The decision rests on the last path component as a whole, without regard to case. "QAV" matches,
// "qavl" and "qav.sh" do not, and a folder called qav further up the path does not count.
TEST(DataModuleArgs, MirrorOnlyForTheClientProgram)
{
    const std::pair<const char*, bool> cases[] = {
        {"/opt/qav/qav", true},   {"/opt/qav/QAV", true},    {"qav", true},
        {"/opt/qav/qavl", false}, {"/opt/qav/hubrix", false}, {"/opt/qav/qav.sh", false},
        {"/qav/bin/tool", false}, {"", false},
    };
    for (const auto& [path, sync] : cases) {
        TDM dm;
        dm.DMCreate(args10({"1"}), QString::fromUtf8(path));
        EXPECT_EQ(dm.SyncIniWithDb, sync) << path;
    }
}

// InsertStep places a step before the named one and InsertStepAfter behind it. A name that is not
// in the list puts the step at the end, as "Nowhere" does with "Last". The steps are only arranged
// here and not run, so null actions are enough.
TEST(DataModuleArgs, StepsGoInPlace)
{
    TDM::Steps steps = TDM::StandardOpenSteps();
    TDM::InsertStep(steps, QStringLiteral("Connect"), {QStringLiteral("First"), nullptr});
    TDM::InsertStepAfter(steps, QStringLiteral("PrepareQueries"), {QStringLiteral("Middle"), nullptr});
    TDM::InsertStep(steps, QStringLiteral("Nowhere"), {QStringLiteral("Last"), nullptr});
    QStringList names;
    for (const auto& s : steps)
        names << s.Name;
    EXPECT_EQ(names, (QStringList{"First", "Connect", "PrepareQueries", "Middle", "DownloadSettings", "Last"}));
}

// ---- the settings mirror ----

class SettingsMirror : public SessionTest {
protected:
    // Reads the stored blob for arm 1 and user '7'. A missing row and a NULL column come back as
    // two different marker texts, so a test can tell "nothing was uploaded" from "an upload stored
    // nothing". The table name is pasted into the text because a statement parameter cannot stand
    // for a table.
    QByteArray stored(const char* table)
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(QStringLiteral("select keys from %1 where arm_id = 1 and user_id = '7'").arg(table));
        q.Open();
        if (q.Eof())
            return QByteArrayLiteral("<no row>");
        if (q.Fields(0)->IsNull())
            return QByteArrayLiteral("<null>");
        return q.Fields(0)->AsBytes();
    }
    void store(const char* table, const QByteArray& data)
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(QStringLiteral("insert into %1 (arm_id, user_id, keys) values (1, '7', :K)").arg(table));
        // The type is set to blob before the value, so arbitrary bytes, zeros included, travel as
        // binary data and not as text.
        q.ParamByName(QStringLiteral("K"))->SetDataType(ftBlob);
        q.ParamByName(QStringLiteral("K"))->SetValue(data);
        q.ExecSQL();
    }
    // A minimal settings file with the version stamp that the download compares with
    // ProgramVersion(). The extra [Grid] section gives the round trip something besides the stamp
    // to preserve.
    static QByteArray versioned(const QString& version)
    {
        return ("[MainFormStorage]\r\nVersion=" + version + "\r\n[Grid]\r\nWidth=10\r\n").toUtf8();
    }
};

TEST_P(SettingsMirror, FirstStartDeletesStaleFilesAndInsertsRows)
{
    QAV_SESSION_SETUP_OR_SKIP();
    TDM& d = makeDM();
    // The database holds no row yet, so what lies on disk belongs to no stored state. Opening the
    // session has to remove it, or old local settings would be taken up and later uploaded.
    writeFile(d.SettingsIniFile, "stale");
    writeFile(d.UserOptionsIniFile, "stale");
    d.OpenSession();
    EXPECT_FALSE(QFile::exists(d.SettingsIniFile));
    EXPECT_FALSE(QFile::exists(d.UserOptionsIniFile));
    // The run writes its files; the end stores them and removes them locally.
    writeFile(d.SettingsIniFile, versioned(ProgramVersion()));
    writeFile(d.UserOptionsIniFile, "[Opt]\r\nA=1\r\n");
    // The paths are copied first, so the checks after DataModuleDestroy do not depend on the
    // fields of a module that has been shut down.
    const QString settings = d.SettingsIniFile, options = d.UserOptionsIniFile;
    d.DataModuleDestroy();
    EXPECT_EQ(stored("qav_register"), versioned(ProgramVersion()));
    EXPECT_EQ(stored("qav_user_options"), QByteArray("[Opt]\r\nA=1\r\n"));
    EXPECT_FALSE(QFile::exists(settings));
    EXPECT_FALSE(QFile::exists(options));

    // The next run gets them back and updates the same rows.
    resetDM();
    DisconnectDatabase();
    TDM& again = makeDM();
    again.OpenSession();
    EXPECT_EQ(readFile(again.SettingsIniFile), versioned(ProgramVersion()));
    EXPECT_EQ(readFile(again.UserOptionsIniFile), QByteArray("[Opt]\r\nA=1\r\n"));
    writeFile(again.UserOptionsIniFile, "[Opt]\r\nA=2\r\n");
    again.DataModuleDestroy();
    EXPECT_EQ(stored("qav_user_options"), QByteArray("[Opt]\r\nA=2\r\n"));
    TADOQuery count;
    count.SetConnection(&conn());
    count.SQL().SetText(QStringLiteral("select count(*) from qav_user_options"));
    count.Open();
    // One row after two uploads proves that the second run updated the row of the first and did
    // not add another.
    EXPECT_EQ(count.Fields(0)->AsInteger(), 1);
}

// The stamp 0.9.0 differs from the running program's version, so the stored settings are not
// written out. The options carry no stamp and are restored whatever the version.
TEST_P(SettingsMirror, OldVersionDropsTheSettingsButKeepsTheOptions)
{
    QAV_SESSION_SETUP_OR_SKIP();
    store("qav_register", versioned(QStringLiteral("0.9.0")));
    store("qav_user_options", "[Opt]\r\nB=1\r\n");
    TDM& d = makeDM();
    d.OpenSession();
    EXPECT_FALSE(QFile::exists(d.SettingsIniFile));
    EXPECT_EQ(readFile(d.UserOptionsIniFile), QByteArray("[Opt]\r\nB=1\r\n"));
}

TEST_P(SettingsMirror, NullAndNonIniBlobsStartWithoutSettings)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // The length is given because the data begins with a zero byte; taken as a C string it would
    // be empty. The 10 bytes are three binary ones, a blank and "binary".
    store("qav_register", QByteArray("\x00\x01\xff binary", 10));
    {
        TADOQuery q;
        q.SetConnection(&conn());
        // The NULL is written as a literal here because store() binds a value.
        q.SQL().SetText(QStringLiteral("insert into qav_user_options (arm_id, user_id, keys) values (1, '7', NULL)"));
        q.ExecSQL();
    }
    TDM& d = makeDM();
    d.OpenSession();
    EXPECT_FALSE(QFile::exists(d.SettingsIniFile)); // no version stamp
    EXPECT_EQ(readFile(d.UserOptionsIniFile), QByteArray());
}

// The program name qavtool switches the mirror off in both directions: opening neither deletes nor
// replaces the local file, and closing neither uploads it nor removes it. The missing options row
// shows that not even a NULL was stored.
TEST_P(SettingsMirror, WithoutTheClientProgramNothingMoves)
{
    QAV_SESSION_SETUP_OR_SKIP();
    store("qav_register", versioned(ProgramVersion()));
    TDM& d = makeDM(QStringList(), QStringLiteral("/opt/qav/qavtool"));
    writeFile(d.SettingsIniFile, "local");
    d.OpenSession();
    EXPECT_EQ(readFile(d.SettingsIniFile), QByteArray("local"));
    const QString settings = d.SettingsIniFile;
    d.DataModuleDestroy();
    EXPECT_EQ(readFile(settings), QByteArray("local"));
    EXPECT_EQ(stored("qav_register"), versioned(ProgramVersion()));
    EXPECT_EQ(stored("qav_user_options"), QByteArray("<no row>"));
}

// The inserted step throws after the connection is made but before the settings are downloaded. At
// that point the local file is stale, and an upload on shutdown would overwrite good stored
// settings with it. The upload therefore has to depend on a finished download and not merely on an
// open connection.
TEST_P(SettingsMirror, FailedOpenLeavesTheStoredSettingsAlone)
{
    QAV_SESSION_SETUP_OR_SKIP();
    store("qav_register", versioned(ProgramVersion()));
    TDM::Steps steps = TDM::StandardOpenSteps();
    TDM::InsertStep(steps, QStringLiteral("DownloadSettings"),
                    {QStringLiteral("Fails"), [](TDM&) { throw DbError(QStringLiteral("no such table")); }});
    TDM& d = makeDM(QStringList(), QStringLiteral("/opt/qav/qav"), steps);
    writeFile(d.SettingsIniFile, "stale local file");
    EXPECT_THROW(d.OpenSession(), DbError);
    // Makes sure the connection is live, since without it the absence of an upload would prove
    // nothing.
    ASSERT_TRUE(ADOConnection() && ADOConnection()->Connected());
    d.DataModuleDestroy();
    EXPECT_EQ(stored("qav_register"), versioned(ProgramVersion()));
    EXPECT_EQ(stored("qav_user_options"), QByteArray("<no row>"));
}

TEST_P(SettingsMirror, MissingFileIsStoredAsNull)
{
    QAV_SESSION_SETUP_OR_SKIP();
    TDM& d = makeDM();
    d.OpenSession();
    writeFile(d.SettingsIniFile, versioned(ProgramVersion()));
    d.DataModuleDestroy(); // no user options file
    // The row is still created, with NULL in it, so a file that was absent at shutdown differs
    // from a session that never uploaded.
    EXPECT_EQ(stored("qav_user_options"), QByteArray("<null>"));
    EXPECT_EQ(stored("qav_register"), versioned(ProgramVersion()));
}

TEST_P(SettingsMirror, UnreachableDatabaseRaisesAndUploadsNothing)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // Argument 4 is the connection string. PostgreSQL gets a port where no server is expected, and
    // SQLite a file in a folder that does not exist, so both fail while connecting.
    QStringList a = arguments();
    a[4] = pg() ? QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:1;User ID=x;Initial Catalog=none")
                : QStringLiteral("Provider=SQLite;Data Source=") + home() + QStringLiteral("/missing/dir/db.sqlite");
    TDM& d = makeDM(a);
    EXPECT_ANY_THROW(d.OpenSession());
    d.DataModuleDestroy();
    // Read through the fixture's own connection to the real test database, not through the
    // unreachable address.
    EXPECT_EQ(stored("qav_register"), QByteArray("<no row>"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SettingsMirror, bothEngines(), engineName);

// ---- the shared queries ----

class SharedQueries : public SessionTest {
protected:
    // A small graph in which each query has something to leave out. Under ROOT the nodes sort B
    // (1), A (2), C (3); B is denied to role 1 through H2, C is not access-free, and A also has an
    // ACCESS text. Function 11 is invisible. Menu id 'C20' means class function 20 and '10' means
    // node function 10; both are denied to role 1 on arm 5 through the groups G1 and G2.
    void seed()
    {
        const char* rows[] = {
            "INSERT INTO qav_modules (mdl_id) VALUES (1)",
            "INSERT INTO qav_functions (func_id, mdl_id, func_call_name) VALUES (1, 1, 'F1'), (2, 1, 'F2')",
            "INSERT INTO qav_classes (class_id) VALUES ('CUST')",
            "INSERT INTO qav_nodes (node_id, is_self_referenced, is_access_free, icon_id) VALUES "
            "('ROOT','N','Y','folder'), ('A','N','Y','a'), ('B','Y','Y','b'), ('C','N','N','c')",
            "INSERT INTO qav_nodes_hierarchy (hrnode_id, node_id, parent_id, node_order) VALUES "
            "('H1','A','ROOT',2), ('H2','B','ROOT',1), ('H3','C','ROOT',3)",
            "INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES "
            "(1,'ORACLE','pa','select a'), (2,'ORACLE','pb','select b'), (3,'ACCESS','x','x'), "
            "(4,'ORACLE','np','n'), (5,'ORACLE','fd','d'), (6,'ORACLE','cp','c'), (7, 'ORACLE', 'c','c')",
            "INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id, nfunc_id, cfunc_id, func_id) VALUES "
            "(1,1,'A',NULL,NULL,NULL), (2,2,'B',NULL,NULL,NULL), (3,3,'A',NULL,NULL,NULL), (8,1,'C',NULL,NULL,NULL),"
            "(4,4,NULL,'10',NULL,NULL), (5,5,NULL,NULL,NULL,1), (6,6,NULL,NULL,'20',NULL), (7,5,NULL,NULL,NULL,2),"
            "(9,6,NULL,NULL,'21',NULL)",
            "INSERT INTO qav_node_functions (nfunc_id, node_id, func_id, nfunc_type_id, func_name, func_order, "
            "is_visible, ntfunc_type_id, icon_id, menu) VALUES ('10','A',1,'DEF','Open',2,'Y','NODE_OR_TREE','i','m'),"
            "('11','A',1,'DEF','Hidden',1,'N','NODE_OR_TREE','i','m')",
            "INSERT INTO qav_class_functions (cfunc_id, class_id, cfunc_type_id, func_id, func_name, func_order, "
            "is_visible, ntfunc_type_id, nfunc_type_id, icon_id, menu) VALUES "
            "('20','CUST','EDIT',2,'Edit',1,'Y','NODE','N1','e','m'), ('21','CUST','VIEW',2,'View',3,'Y','TREE','N1','v','m')",
            "INSERT INTO qav_tfunctions (tfunc_id, tgroup_id, menu_id, object_id) VALUES "
            "(1,'G1','C20','OBJ'), (2,'G2','10',NULL)",
            "INSERT INTO qav_tfunctions_arms (tfunc_id, arm_id) VALUES (1, 5), (2, 5)",
            "INSERT INTO qav_privilege_objects (role_id, privilege_id, type_id, item_id) VALUES "
            "(1,'DENIED','FUNC','G1'), (1,'DENIED','FUNC','G2'), (1,'DENIED','NODE','H2'), (2,'ALLOWED','NODE','H1')",
        };
        for (const char* r : rows)
            conn().Execute(QString::fromUtf8(r));
    }
    // Opens the query with the parameters already set, collects one field of every row and closes
    // it again, so the caller can change parameters and call it once more.
    static QStringList column(TTranslateQuery* q, int field)
    {
        QStringList out;
        try {
            q->Open();
        } catch (const std::exception& e) {
            // The failure is recorded here because the empty list returned afterwards would
            // satisfy a test that expects no rows.
            ADD_FAILURE() << q->Name().toStdString() << ": " << e.what() << "\n" << q->SQL().Text().toStdString();
            return out;
        }
        for (q->First(); !q->Eof(); q->Next())
            out << q->Fields(field)->AsString();
        q->Close();
        return out;
    }
};

TEST_P(SharedQueries, RoleMenuAndTreeQueriesGiveTheirRows)
{
    QAV_SESSION_SETUP_OR_SKIP();
    seed();
    TDM& d = makeDM();
    d.OpenSession();

    TTranslateQuery* tune = d.TuneQuery;
    tune->Parameters().Items(0)->SetAsInteger(1);
    tune->Parameters().Items(1)->SetAsString(QStringLiteral("ROOT"));
    EXPECT_EQ(column(tune, 0), QStringList{"A"}); // B denied to role 1, C not free, only ORACLE texts
    // Role 2 has no denial, so B appears, and before A because its node_order is 1 against 2. The
    // second parameter keeps 'ROOT' from the previous run.
    tune->Parameters().Items(0)->SetAsInteger(2);
    EXPECT_EQ(column(tune, 0), (QStringList{"B", "A"}));
    EXPECT_EQ(column(tune, 2), (QStringList{"select b", "select a"}));

    TTranslateQuery* menu = d.MenuQuery;
    menu->ParamByName(QStringLiteral("NODEID"))->SetAsString(QStringLiteral("A"));
    menu->ParamByName(QStringLiteral("NODEORTREE"))->SetAsString(QStringLiteral("NODE"));
    menu->ParamByName(QStringLiteral("CLSID"))->SetAsString(QStringLiteral("NONE"));
    // The list of linked class functions has a comma after each entry, the last included. It is an
    // alternative to CLSID: here the class is 'NONE' and Edit still comes in through the list.
    menu->ParamByName(QStringLiteral("LINKCLSFUNC"))->SetAsString(QStringLiteral("CUST.EDIT,CUST.VIEW,"));
    EXPECT_EQ(column(menu, 0), (QStringList{"C", "N"})); // Edit (1), Open (2); View is for trees
    EXPECT_EQ(column(menu, 6), (QStringList{"Edit", "Open"}));
    menu->ParamByName(QStringLiteral("NODEORTREE"))->SetAsString(QStringLiteral("TREE"));
    menu->ParamByName(QStringLiteral("LINKCLSFUNC"))->SetAsString(QString());
    menu->ParamByName(QStringLiteral("CLSID"))->SetAsString(QStringLiteral("CUST"));
    // With the list empty the functions now come from the class itself. View suits trees, Edit is
    // for nodes and drops out, and Open serves both; the order follows func_order, 2 before 3.
    EXPECT_EQ(column(menu, 6), (QStringList{"Open", "View"}));

    TTranslateQuery* role = d.MenuRoleQuery;
    struct Case {
        int roleId, armId;
        const char *menuId, *objectId;
        bool denied;
    };
    // A returned row means "denied". The object id is compared without case. Arm 6 has no entry in
    // qav_tfunctions_arms, and role 2 has no denial. In the last case the stored object id is a
    // real NULL, which the text "NULL" does not match.
    const Case cases[] = {{1, 5, "C20", "OBJ", true},  {1, 5, "C20", "obj", true}, {1, 5, "C20", "OTHER", false},
                          {1, 6, "C20", "OBJ", false}, {2, 5, "C20", "OBJ", false}, {1, 5, "10", "NULL", false}};
    for (const Case& c : cases) {
        role->ParamByName(QStringLiteral("ROLE_ID"))->SetAsInteger(c.roleId);
        role->ParamByName(QStringLiteral("ARM_ID"))->SetAsInteger(c.armId);
        role->ParamByName(QStringLiteral("MENU_ID"))->SetAsString(QString::fromUtf8(c.menuId));
        role->ParamByName(QStringLiteral("OBJECT_ID"))->SetAsString(QString::fromUtf8(c.objectId));
        EXPECT_EQ(!column(role, 0).isEmpty(), c.denied) << c.roleId << c.armId << c.menuId << c.objectId;
    }

    // The same denial reached by class and function type in place of a menu id: CUST with EDIT is
    // class function 20, which menu entry C20 denies. VIEW is function 21 and has no such entry.
    TTranslateQuery* cls = d.ClassRoleQuery;
    cls->ParamByName(QStringLiteral("ROLE_ID"))->SetAsInteger(1);
    cls->ParamByName(QStringLiteral("ARM_ID"))->SetAsInteger(5);
    cls->ParamByName(QStringLiteral("CLASS_NAME"))->SetAsString(QStringLiteral("CUST"));
    cls->ParamByName(QStringLiteral("TYPE_NAME"))->SetAsString(QStringLiteral("EDIT"));
    cls->ParamByName(QStringLiteral("OBJECT_ID"))->SetAsString(QStringLiteral("OBJ"));
    EXPECT_EQ(column(cls, 0).size(), 1);
    cls->ParamByName(QStringLiteral("TYPE_NAME"))->SetAsString(QStringLiteral("VIEW"));
    EXPECT_TRUE(column(cls, 0).isEmpty());
}

TEST_P(SharedQueries, QueriesKeepTheirExactTextAndFlags)
{
    QAV_SESSION_SETUP_OR_SKIP();
    TDM& d = makeDM();
    // Set between creation and opening, because the query texts are built while the session opens.
    // The quote in the name must arrive doubled, as OR''A, or it would end the SQL literal early.
    d.DatabaseType = QStringLiteral("OR'A");
    d.OpenSession();
    EXPECT_EQ(d.ModuleTextQuery->SQL().Lines(),
              QStringList{"Select func_body from qav_body_functions where func_id = :FuncId"});
    EXPECT_EQ(d.ModuleTextQuery->Parameters().Items(0)->DataType(), ftInteger);
    EXPECT_TRUE(d.ModuleTextQuery->Prepared());
    EXPECT_EQ(d.ModuleIdQuery->Parameters().Items(0)->DataType(), ftString);
    EXPECT_EQ(d.ClassRoleQuery->Name(), QStringLiteral("LoadClassModule_Query_Role"));
    // The comparison is exact down to the trailing blank, which this line has and the matching
    // line of MenuRoleQuery lacks.
    EXPECT_EQ(d.ClassRoleQuery->SQL()[2], QStringLiteral("   , qav_tfunctions tf, qav_tfunctions_arms tfa "));
    EXPECT_EQ(d.MenuRoleQuery->SQL()[2], QStringLiteral("   , qav_tfunctions tf, qav_tfunctions_arms tfa"));
    EXPECT_EQ(d.MenuRoleQuery->SQL().Count(), 10);
    EXPECT_EQ(d.ClassRoleQuery->SQL().Count(), 14);
    EXPECT_EQ(d.MenuQuery->Name(), QStringLiteral("Menu_Query"));
    EXPECT_TRUE(d.MenuQuery->SQL().Text().contains(QStringLiteral("us1.sql_type = 'OR''A'")));
    EXPECT_FALSE(d.TuneQuery->Prepared());
    EXPECT_TRUE(d.MenuQuery->Prepared());
    EXPECT_EQ(d.TuneQuery->Parameters().Items(0)->DataType(), ftInteger);
    EXPECT_EQ(d.TuneQuery->Name(), QStringLiteral("Tune_Query"));
    ASSERT_NE(d.SpareQuery, nullptr);
    EXPECT_TRUE(d.SpareQuery->SQL().Lines().isEmpty());
}

TEST_P(SharedQueries, SchemaAppliesTwice)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // The fixture's setup has already created the tables, so this is a repeated run and must
    // tolerate everything that exists.
    EXPECT_NO_THROW(applyClientSchema(conn()));
    conn().Execute(QStringLiteral("INSERT INTO qav_arms (arm_id, arm_name, arm_body, arm_params) VALUES (1, 'A', 'b', 'p')"));
    TADOQuery q;
    q.SetConnection(&conn());
    // The names are in capitals while the insert uses small letters; unquoted names have to match
    // on both engines regardless of case.
    q.SQL().SetText(QStringLiteral("select ARM_BODY, ARM_PARAMS from V_ARMS where ARM_ID = :ID"));
    q.ParamByName(QStringLiteral("ID"))->SetAsInteger(1);
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Fields(0)->AsString(), QStringLiteral("b"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SharedQueries, bothEngines(), engineName);

// ---- the application's handler ----

TEST(DataModuleErrors, MessagesByKindAndTheGuard)
{
    TDM dm;
    dm.ApplicationTitle = QStringLiteral("Sales");
    dm.ScriptLine = 7;
    dm.CallStackText = QStringLiteral("stack");
    QStringList shown;
    // The three arguments are message, title and call stack. The nested call below checks the
    // guard: without it the second error would open another box from inside the first, and so on
    // without end.
    dm.ShowError = [&](const QString& m, const QString& t, const QString& c) {
        shown << QStringLiteral("box|%1|%2|%3").arg(m, t, c);
        // An error while the box shows opens no second one.
        ApplicationException(std::runtime_error("second"));
    };
    dm.ShowUserError = [&](const QString& m, const QString& t) { shown << QStringLiteral("user|%1|%2").arg(m, t); };
    ApplicationException(std::runtime_error("boom"));
    ApplicationException(DbError(QStringLiteral("Таблица не найдена")));
    // Two errors give two entries, so neither nested "second" got through. The size is asserted
    // because the next lines index the list.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], QStringLiteral("box|Произошла ошибка в строке 7\r\nОписание ошибки :\r\nboom|Sales|stack"));
    EXPECT_TRUE(shown[1].contains(QStringLiteral("Таблица не найдена")));

    // Classified kinds.
    SetExceptionClassifier([](const std::exception& e) {
        const std::string w = e.what();
        return w == "script" ? ExceptionKind::Script
             : w == "stop"   ? ExceptionKind::User
             : w == "quiet"  ? ExceptionKind::Silent
                             : ExceptionKind::Other;
    });
    shown.clear();
    ApplicationException(std::runtime_error("script"));
    ApplicationException(std::runtime_error("stop"));
    ApplicationException(std::runtime_error("quiet"));
    // The overload for a stored exception has to classify the error inside, so it gives the same
    // "user|stop" entry as the direct call.
    ApplicationException(std::make_exception_ptr(std::runtime_error("stop")));
    // The classifier is global to the process and is removed before later tests can be affected by
    // it.
    SetExceptionClassifier(nullptr);
    // Four errors leave three entries, since the silent kind shows nothing. Script and user
    // messages appear as they are, without the line-number heading that unclassified errors
    // receive.
    EXPECT_EQ(shown, (QStringList{"box|script|Sales|stack", "user|stop|Sales", "user|stop|Sales"}));

    // A handler that itself fails is swallowed and the next error is shown again.
    dm.ShowError = [&](const QString&, const QString&, const QString&) { throw std::runtime_error("inner"); };
    EXPECT_NO_THROW(ApplicationException(std::runtime_error("x")));
    // The guard has to be released even when the handler throws; if it stayed set, the error "y"
    // would be dropped and the list would remain empty.
    shown.clear();
    dm.ShowError = [&](const QString& m, const QString&, const QString&) { shown << m; };
    ApplicationException(std::runtime_error("y"));
    EXPECT_EQ(shown.size(), 1);
}

TEST(DataModuleTrees, RegistryByUpperCasedName)
{
    TDM dm;
    QObject main, second;
    EXPECT_EQ(dm.GetMainTreeView(), nullptr);
    // Names are stored and looked up in upper case, so "MainTree", "MAINTREE" and "maintree" are
    // one entry.
    dm.RegisterTreeView(QStringLiteral("MainTree"), &main);
    dm.RegisterTreeView(QStringLiteral("other"), &second);
    EXPECT_EQ(dm.FindTreeView(QStringLiteral("MAINTREE")), &main);
    EXPECT_EQ(dm.FindTreeView(QStringLiteral("Other")), &second);
    EXPECT_EQ(dm.FindTreeView(QStringLiteral("none")), nullptr);
    EXPECT_EQ(dm.GetMainTreeView(), &main);
    QList<QObject*> reloaded;
    dm.ReloadTreeView = [&](QObject* v) { reloaded << v; };
    dm.ReloadTreeViews();
    EXPECT_EQ(reloaded, (QList<QObject*>{&main, &second}));
    dm.UnregisterTreeView(QStringLiteral("maintree"));
    // Removing a name that is no longer registered has no effect.
    dm.UnregisterTreeView(QStringLiteral("maintree"));
    // With the first tree gone, the next one registered takes over as the main tree.
    EXPECT_EQ(dm.GetMainTreeView(), &second);
    {
        QObject gone;
        dm.RegisterTreeView(QStringLiteral("Gone"), &gone);
    }
    EXPECT_EQ(dm.FindTreeView(QStringLiteral("GONE")), nullptr);
    // The count covers "other" and the entry of the destroyed tree: the entry remains, but a
    // lookup gives null and not a dangling pointer.
    EXPECT_EQ(dm.TreeViewCount(), 2);
}

TEST(CommandLine, SecretsAreWipedInPlace)
{
    char a0[] = "qav", a3[] = "dbsecret", a4[] = "Provider=PostgreSQL;Password=pw", a5[] = "ORACLE", a9[] = " ";
    // Several slots share one buffer to keep the array short. Wiping slot 3 therefore also clears
    // slots 1 and 2, and argv ends with the null pointer that follows the argc entries.
    char* argv[] = {a0, a3, a3, a3, a4, a5, a5, a5, a5, a9, nullptr};
    const int argc = 10;
    const QStringList read = ReadArguments(argc, argv);
    // The arguments are read before the wipe, and the strings in the list must be copies to
    // survive it. Indexes 12 and -1 lie outside the ten arguments and have to be skipped without
    // touching memory.
    WipeArguments(argc, argv, {3, 4, 9, 12, -1});
    EXPECT_EQ(read.value(4), QStringLiteral("Provider=PostgreSQL;Password=pw"));
    EXPECT_EQ(read.value(9), QStringLiteral(" "));
    // The whole buffer is checked, not just its first byte: a zero at the start alone would leave
    // the rest of the secret in memory.
    EXPECT_TRUE(std::all_of(std::begin(a4), std::end(a4), [](char c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(a3), std::end(a3), [](char c) { return c == 0; })); // argv[3] is a3
    EXPECT_EQ(a9[0], 0);
    EXPECT_STREQ(a5, "ORACLE");
    EXPECT_STREQ(a0, "qav");
}
