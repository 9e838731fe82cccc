/*
 * Keeps the program's central data module: start arguments, the database connection, ready-made
 * queries, the local copies of settings, and the lists of tree views and script reports. DMCreate
 * comes first and fills the fields from the arguments. OpenSession then runs its list of steps,
 * whose standard order is connect, prepare queries, download settings. DataModuleDestroy goes the
 * other way: it uploads the settings, frees the queries and drops the connection. Errors enter
 * through ApplicationException, which passes them to the current module or, when there is none,
 * shows them with a plain fallback.
 */
#include "core/datamodule.h"

#include "core/db/directdb.h"
#include "core/errorbox.h"
#include "core/inifile.h"
#include "core/logwriter.h"
#include "core/paths.h"
#include "core/plexaroini.h"
#include "core/report/report.h"
#include "core/sqltran/translatequery.h"
#include "core/textutils.h"
#include "qav_version.h"

#include <QApplication>
#include <algorithm>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

namespace qav {

QString ProgramVersion() { return QStringLiteral(QAV_VERSION); }
bool ProgramDebugBuild() { return QAV_DEBUG_BUILD != 0; }

namespace {

// Set by the TDM constructor, so the module made last is the one Instance returns.
TDM* gInstance = nullptr;
ExceptionClassifier gClassifier;
bool gHandling = false; // the guard: an error while one is shown opens no second box

// The two typed errors carry their own text and are asked for it first; for other exceptions
// what() is read as UTF-8.
QString messageOf(const std::exception& e)
{
    if (const auto* db = dynamic_cast<const DbError*>(&e))
        return db->message();
    if (const auto* io = dynamic_cast<const EInOutError*>(&e))
        return io->message();
    return QString::fromUtf8(e.what());
}

// True also without a QApplication (a console program, or no application object yet), because a
// message box needs one. The platform name is asked only after that test.
bool offscreen()
{
    return !qobject_cast<QApplication*>(QCoreApplication::instance()) ||
           QGuiApplication::platformName() == QLatin1String("offscreen");
}

void defaultUserError(const QString& message, const QString& title)
{
    if (offscreen()) {
        // With no screen nobody could close a modal box and the run would hang, so the text goes
        // to the warning output.
        qWarning("%s: %s", qPrintable(title), qPrintable(message));
        return;
    }
    QMessageBox::critical(nullptr, title, message);
}

// One query's text, line by line.
void setLines(TTranslateQuery* q, const QStringList& lines)
{
    // The old text is dropped whole, so the caller sets parameter types after this call, on the
    // parameters of the new text.
    q->SQL().BeginUpdate();
    q->SQL().Clear();
    for (const QString& l : lines)
        q->SQL().Add(l);
    q->SQL().EndUpdate();
}

// By position: index 0 is the parameter that stands first in the SQL text, so moving a condition
// in the text can change which one is meant.
void setParam(TTranslateQuery* q, int index, int dataType)
{
    TParameter* p = q->Parameters().Items(index);
    p->SetDataType(dataType);
    p->SetDirection(pdInput);
}

// A name that is not in the text changes nothing and raises no error here.
void setParam(TTranslateQuery* q, const QString& name, int dataType)
{
    // Every parameter of the name (a name may stand twice in a text).
    for (int i = 0; i < q->Parameters().Count(); ++i) {
        TParameter* p = q->Parameters().Items(i);
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0) {
            p->SetDataType(dataType);
            p->SetDirection(pdInput);
        }
    }
}

// The query is made with a null owner, so nothing else frees it: PrepareQueries stores it in a
// module field and DataModuleDestroy deletes it.
TTranslateQuery* newQuery(TDM* dm, const QString& name)
{
    TTranslateQuery* q = CreateTranslateQuery(nullptr);
    q->SetName(name);
    (void)dm;
    return q;
}

// First part of both role queries. A row in the result means that the role is denied the
// function's group, so an empty result means no denial. The caller adds its own menu_id condition
// and then roleQueryTail; the flag changes only a trailing space in the text.
QStringList roleQueryHead(bool classQuery)
{
    return {QStringLiteral("select 1 as aValue"), QStringLiteral("from qav_privilege_objects po"),
            classQuery ? QStringLiteral("   , qav_tfunctions tf, qav_tfunctions_arms tfa ")
                       : QStringLiteral("   , qav_tfunctions tf, qav_tfunctions_arms tfa"),
            QStringLiteral("where po.role_id = :ROLE_ID"), QStringLiteral("  and po.privilege_id = 'DENIED'"),
            QStringLiteral("  and po.type_id = 'FUNC'"), QStringLiteral("  and po.item_id = tf.tgroup_id")};
}

// Oracle's DECODE treats two nulls as equal, so a null OBJECT_ID turns both sides into 'NULL' and
// the condition holds for every object. With a value, 'ab1' matches a stored 'AB1', as both sides
// are upper-cased. OBJECT_ID stands here three times, which is why its type is set by name and not
// by index.
QStringList roleQueryTail()
{
    return {QStringLiteral("  and tf.tfunc_id = tfa.tfunc_id and tfa.arm_id=:ARM_ID"),
            QStringLiteral("  and upper(DeCode(:OBJECT_ID, null, 'NULL', tf.object_id)) = "
                           "upper(DeCode(:OBJECT_ID, null, 'NULL', :OBJECT_ID))")};
}

} // namespace

// Decides how an error is shown. While none is set, errors count as ExceptionKind::Other.
void SetExceptionClassifier(ExceptionClassifier classifier) { gClassifier = std::move(classifier); }

void ApplicationException(const std::exception& e)
{
    // An error raised while another is being shown is dropped without a trace; otherwise a failing
    // error box could open boxes without end.
    if (gHandling)
        return;
    gHandling = true;
    try {
        if (TDM* dm = TDM::Instance()) {
            dm->HandleException(e);
        } else {
            // No module exists yet or any longer, so the error gets the plain user message: no
            // call stack, no log, and the application name as title.
            const ExceptionKind kind = gClassifier ? gClassifier(e) : ExceptionKind::Other;
            if (kind != ExceptionKind::Silent)
                defaultUserError(messageOf(e), QCoreApplication::applicationName());
        }
    } catch (...) {
    }
    // Reached on failure too, since the handler above swallows everything. If the flag stayed set,
    // later errors would not be shown.
    gHandling = false;
}

// For callers that hold only a captured exception. Rethrowing is the way to get its type back; a
// null pointer does nothing, and a thrown value not derived from std::exception is reported as
// "Unknown error".
void ApplicationException(std::exception_ptr e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        ApplicationException(ex);
    } catch (...) {
        ApplicationException(std::runtime_error("Unknown error"));
    }
}

// ---- TDM ----

TDM::TDM(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DM"));
    gInstance = this;
    DebugBuild = ProgramDebugBuild();
    // Both display hooks get a default here and can be replaced by the host; HandleException calls
    // whatever they hold at that moment.
    ShowError = [](const QString& message, const QString& title, const QString& callStack) {
        ShowErrorBox(message, title, callStack);
    };
    ShowUserError = defaultUserError;
}

TDM::~TDM()
{
    // DataModuleDestroy may already have run, in which case it returns at once. An exception
    // leaving a destructor would end the program, hence the catch.
    try {
        DataModuleDestroy();
    } catch (...) {
    }
    // A newer module may have taken the place meanwhile; it must stay the current one.
    if (gInstance == this)
        gInstance = nullptr;
}

TDM* TDM::Instance() { return gInstance; }

// "12" gives 12; an empty text or "12a" gives -1, and that -1 is then what the queries are bound
// with.
int TDM::ArmIdNumber() const
{
    bool ok = false;
    const int n = ArmId.toInt(&ok);
    return ok ? n : -1;
}

// Puts the step before the first one of that name; when the name is missing the step goes to the
// end. With the standard steps, inserting before "PrepareQueries" gives Connect, the new step,
// PrepareQueries, DownloadSettings.
void TDM::InsertStep(Steps& steps, const QString& before, Step step)
{
    for (auto it = steps.begin(); it != steps.end(); ++it)
        if (it->Name == before) {
            // The insertion may invalidate the iterator, so the loop must be left right after it.
            steps.insert(it, std::move(step));
            return;
        }
    steps.push_back(std::move(step));
}

// As InsertStep, but behind the named step; a missing name also appends.
void TDM::InsertStepAfter(Steps& steps, const QString& after, Step step)
{
    for (auto it = steps.begin(); it != steps.end(); ++it)
        if (it->Name == after) {
            steps.insert(it + 1, std::move(step));
            return;
        }
    steps.push_back(std::move(step));
}

// The steps capture nothing and work on the module they are given. The order inside matters: the
// database type is set first, and the SQL translator for Oracle is installed before the connection
// is opened. The comparison is exact, which works because DMCreate upper-cases the type.
TDM::Step TDM::ConnectStep()
{
    return {QStringLiteral("Connect"), [](TDM& dm) {
                SetDatabaseType(dm.DatabaseType);
                if (dm.DatabaseType == QLatin1String("ORACLE"))
                    InstallSQLTranslator();
                ConnectDatabase(&dm, dm.Arg2, dm.Arg3, dm.DatabaseType, dm.ConnectionString);
            }};
}

TDM::Step TDM::PrepareQueriesStep()
{
    return {QStringLiteral("PrepareQueries"), [](TDM& dm) { dm.PrepareQueries(); }};
}

TDM::Step TDM::DownloadSettingsStep()
{
    return {QStringLiteral("DownloadSettings"), [](TDM& dm) { dm.DownloadIniFiles(); }};
}

// Replaces the default of 30 that DMCreate sets, so it has to run after DMCreate. It is not among
// the standard steps; a host adds it where needed.
TDM::Step TDM::CutNodesCountStep()
{
    return {QStringLiteral("CutNodesCount"), [](TDM& dm) {
                dm.CutNodesCount = PlexaroIni(LocalSettingsFile()).cutNodesCount();
            }};
}

// Queries are prepared on, and settings read through, the connection, so Connect has to stay
// first.
TDM::Steps TDM::StandardOpenSteps() { return {ConnectStep(), PrepareQueriesStep(), DownloadSettingsStep()}; }

QString TDM::LocalSettingsFile() { return plexaroIniPath(); }

void TDM::DMCreate(const QStringList& arguments, const QString& programPath)
{
    // 1, 2: the error box is made on first use; ApplicationException finds this module.
    auto arg = [&arguments](int i) { return i < arguments.size() ? arguments.at(i) : QString(); };
    // Missing arguments read as empty texts, so a short command line is no error. Index 0 is not
    // read here.
    ArmId = arg(1).trimmed();
    Arg2 = arg(2).trimmed();
    Arg3 = arg(3).trimmed();
    ConnectionString = arg(4).trimmed();
    DatabaseType = arg(5).toUpper().trimmed();
    ConfigName = arg(6).trimmed();
    UserId = arg(7).trimmed();
    UserName = arg(8).trimmed();
    // Not trimmed, unlike the other arguments: spaces at its ends are kept.
    HubrixPassword = arg(9);
    HubrixHost = arg(10).trimmed();

    // Runs between reading the arguments and deriving values from them. A step may therefore still
    // change ConfigName and so the file names below, while anything it writes to CutNodesCount,
    // LogWriter or DebugBuild is overwritten.
    for (const Step& s : CreateSteps)
        s.Run(*this);

    // A configuration name from outside becomes a plain file name first.
    const QString folder = programFolder(QString::fromLatin1(PlexaroIniName));
    const QString base = safeBaseName(ConfigName);
    // A base name "main" gives qav_main.ini for the settings and qavUser_main.ini for the user
    // options, both in the program folder.
    SettingsIniFile = folder + QStringLiteral("/qav_") + base + QStringLiteral(".ini");
    UserOptionsIniFile = folder + QStringLiteral("/qavUser_") + base + QStringLiteral(".ini");
    SQLMonitorSettingsFile = SettingsIniFile; // the monitor window keeps its place there

    // The Linux form of "the program's path contains Qav.dll".
    SyncIniWithDb = QFileInfo(programPath).fileName().compare(QLatin1String("qav"), Qt::CaseInsensitive) == 0;
    LogWriter = nullptr;
    DebugBuild = ProgramDebugBuild();
    ModuleCipherKey = IniFile(LocalSettingsFile()).readString(QStringLiteral("Modules"), QStringLiteral("CipherKey"));
    CutNodesCount = 30;
    CallStack.clear();
}

// A step that throws ends the run and the exception reaches the caller; the steps after it are not
// run.
void TDM::OpenSession()
{
    for (const Step& s : OpenSessionSteps)
        s.Run(*this);
}

void TDM::LoadLocalSettings()
{
    for (const Step& s : LocalSettingsSteps)
        s.Run(*this);
}

void TDM::SetApplicationTitle(const QString& title)
{
    ApplicationTitle = title;
    // Without a GUI application only the field is kept; HandleException takes its title from
    // there.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setApplicationDisplayName(title);
}

// Makes an SQL literal by doubling the quotes inside: O'Neil becomes 'O''Neil'.
QString TDM::QuotedSql(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// Expects an open connection and unused query fields: they are overwritten without freeing what
// they held, so it runs once for a module.
void TDM::PrepareQueries()
{
    // The type is put into the texts as a literal, for example 'ORACLE', and not bound as a
    // parameter, so a later change of DatabaseType does not reach these queries.
    const QString dbType = QuotedSql(DatabaseType);

    ModuleTextQuery = newQuery(this, QStringLiteral("ModuleTextQuery"));
    setLines(ModuleTextQuery, {QStringLiteral("Select func_body from qav_body_functions where func_id = :FuncId")});
    setParam(ModuleTextQuery, 0, ftInteger);
    ModuleTextQuery->Prepare();

    ModulePCodeQuery = newQuery(this, QStringLiteral("ModulePCodeQuery"));
    setLines(ModulePCodeQuery, {QStringLiteral("Select func_body from qav_PCode_functions where func_id = :FuncId")});
    setParam(ModulePCodeQuery, 0, ftInteger);
    ModulePCodeQuery->Prepare();

    ModuleIdQuery = newQuery(this, QStringLiteral("ModuleIdQuery"));
    setLines(ModuleIdQuery,
             {QStringLiteral("Select func_id from qav_body_functions where func_call_name = :FuncCallName")});
    setParam(ModuleIdQuery, 0, ftString);
    ModuleIdQuery->Prepare();

    ModuleUpdateQuery = newQuery(this, QStringLiteral("ModuleUpdateQuery"));
    setLines(ModuleUpdateQuery,
             {QStringLiteral("update qav_BODY_FUNCTIONS set func_body=:func_body where func_id=:func_id")});
    ModuleUpdateQuery->Prepare();

    ClassRoleQuery = newQuery(this, QStringLiteral("LoadClassModule_Query_Role"));
    QStringList lines = roleQueryHead(true);
    // A menu id of a class function is the letter C followed by its number: cfunc_id 42 is looked
    // up as 'C42'. The closing bracket of the IN list comes with the TYPE_NAME line.
    lines << QStringLiteral("  and tf.menu_id IN (") << QStringLiteral("   select 'C'||cf.cfunc_id")
          << QStringLiteral("   from qav_class_functions cf") << QStringLiteral("   where cf.class_id = :CLASS_NAME")
          << QStringLiteral("    and cf.cfunc_type_id = :TYPE_NAME)") << roleQueryTail();
    setLines(ClassRoleQuery, lines);
    setParam(ClassRoleQuery, QStringLiteral("ROLE_ID"), ftInteger);
    setParam(ClassRoleQuery, QStringLiteral("ARM_ID"), ftInteger);
    setParam(ClassRoleQuery, QStringLiteral("CLASS_NAME"), ftString);
    setParam(ClassRoleQuery, QStringLiteral("TYPE_NAME"), ftString);
    setParam(ClassRoleQuery, QStringLiteral("OBJECT_ID"), ftString);
    ClassRoleQuery->Prepare();

    MenuRoleQuery = newQuery(this, QStringLiteral("Menu_Query_Role"));
    lines = roleQueryHead(false);
    // MENU_ID is compared whole, so the caller passes the id with its prefix letter.
    lines << QStringLiteral("  and tf.menu_id = :MENU_ID") << roleQueryTail();
    setLines(MenuRoleQuery, lines);
    setParam(MenuRoleQuery, QStringLiteral("ROLE_ID"), ftInteger);
    setParam(MenuRoleQuery, QStringLiteral("ARM_ID"), ftInteger);
    setParam(MenuRoleQuery, QStringLiteral("MENU_ID"), ftString);
    setParam(MenuRoleQuery, QStringLiteral("OBJECT_ID"), ftString);
    MenuRoleQuery->Prepare();

    MenuQuery = newQuery(this, QStringLiteral("Menu_Query"));
    // One arg() call replaces both places of %1. The same condition closes each half of the UNION,
    // limiting both parameter texts to this database type.
    const QString typeCondition =
        QStringLiteral("and us1.sql_type = %1 and us2.sql_type = %1").arg(dbType);
    // The first half lists the functions attached to a node (prefix N), the second those of a
    // class (prefix C). Both halves must keep the same columns in the same order. usr1 leads to
    // the parameters of the menu entry, usr2 to the defaults of the function. LINKCLSFUNC is a
    // list of class.type entries such as "7.VIEW,8.EDIT,"; the search includes the comma, so the
    // last entry needs one too.
    setLines(MenuQuery,
             {QStringLiteral("SELECT 'N' as MenuPrefix, nf.nfunc_id as MenuID, nf.func_id as FuncID, "
                             "nf.nfunc_type_id as FuncNodeType, NULL as ClassName,"),
              QStringLiteral("NULL as FuncClassType, nf.func_name as FuncName, nf.func_order as FuncOrder,"),
              QStringLiteral("us1.params as FuncParam, us2.params  as FuncDefParam, nf.icon_id, nf.menu as Menu, "
                             "f.func_call_name, null as VerBuild"),
              QStringLiteral("FROM qav_functions f, qav_node_functions nf, qav_nodes n, qav_modules m, qav_sql_refs "
                             "usr1, qav_sqls us1, qav_sql_refs usr2, qav_sqls us2"),
              QStringLiteral("WHERE f.func_id=nf.func_id and nf.node_id=:NODEID and nf.is_visible='Y' and "
                             "nf.node_id=n.node_id"),
              QStringLiteral("and m.mdl_id=f.mdl_id and nf.ntfunc_type_id in ('NODE_OR_TREE', :NODEORTREE) and "
                             "nf.nfunc_id = usr1.nfunc_id"),
              QStringLiteral("  and usr1.sql_id = us1.sql_id and f.func_id = usr2.func_id and usr2.sql_id = "
                             "us2.sql_id"),
              typeCondition,
              QStringLiteral("UNION ALL SELECT 'C' as MenuPrefix, cf.cfunc_id as MenuID, cf.func_id as FuncID, "
                             "cf.nfunc_type_id as FuncNodeType, cf.class_id as ClassName,"),
              QStringLiteral("cf.cfunc_type_id as FuncClassType, cf.func_name as FuncName, cf.func_order as "
                             "FuncOrder, us1.params as FuncParam,"),
              QStringLiteral("us2.params  as FuncDefParam, cf.icon_id, cf.menu as Menu, f.func_call_name, null as "
                             "VerBuild"),
              QStringLiteral("FROM qav_functions f, qav_class_functions cf, qav_classes c, qav_modules m, "
                             "qav_sql_refs usr1, qav_sqls us1, qav_sql_refs usr2, qav_sqls us2"),
              QStringLiteral("WHERE f.func_id=cf.func_id and (cf.class_id = :clsid OR "
                             "INSTR(:linkclsfunc,cf.class_id||'.'||cf.cfunc_type_id||',')>0) "),
              QStringLiteral("and cf.class_id=c.class_id and cf.is_visible='Y' and m.mdl_id=f.mdl_id"),
              QStringLiteral("and cf.ntfunc_type_id in ('NODE_OR_TREE', :NODEORTREE) and cf.cfunc_id = "
                             "usr1.cfunc_id and usr1.sql_id = us1.sql_id"),
              QStringLiteral("and f.func_id = usr2.func_id and usr2.sql_id = us2.sql_id"), typeCondition,
              QStringLiteral("ORDER BY FuncOrder")});
    // NODEORTREE stands in both halves and the text writes clsid in small letters; setParam by
    // name handles both, as it visits every parameter and ignores case.
    for (const char* n : {"NODEID", "NODEORTREE", "CLSID", "LINKCLSFUNC"})
        setParam(MenuQuery, QString::fromLatin1(n), ftString);
    MenuQuery->Prepare();

    TuneQuery = newQuery(this, QStringLiteral("Tune_Query"));
    setLines(TuneQuery,
             {QStringLiteral("select n.node_id, us.params as params_tree, us.sql_text as sibling_sql_statement,"),
              QStringLiteral("n.is_self_referenced, n.icon_id "),
              QStringLiteral("from qav_nodes n, qav_nodes_hierarchy h, qav_sql_refs usr, qav_sqls us"),
              QStringLiteral("where n.node_id = h.node_id and n.node_id = usr.node_id"),
              QStringLiteral(" and not exists (select 1 from qav_privilege_objects po where h.hrnode_id = po.item_id "
                             "and po.privilege_id='DENIED' and po.type_id='NODE' and po.role_id=:ROLE_ID)"),
              QStringLiteral("and h.parent_id = :TUNE_NODE_ID and n.is_access_free = 'Y'"),
              QStringLiteral("and usr.sql_id = us.sql_id and us.sql_type = %1").arg(dbType),
              QStringLiteral("order by h.node_order")});
    // By order in the text ROLE_ID comes first, inside the NOT EXISTS, and TUNE_NODE_ID second.
    setParam(TuneQuery, 0, ftInteger);
    setParam(TuneQuery, 1, ftString);

    // Gets no text here; whoever uses it sets one.
    SpareQuery = newQuery(this, QStringLiteral("SpareQuery"));
}

// False means that there is no row for this workplace, and both texts are then empty, whatever
// they held before. Database errors are thrown to the caller.
bool TDM::ReadWorkplace(QString& body, QString& params)
{
    body.clear();
    params.clear();
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("ArmQuery"));
    q->SQL().SetText(QStringLiteral("select ARM_BODY, ARM_PARAMS from V_ARMS where ARM_ID = :ARM_ID"));
    TParameter* p = q->ParamByName(QStringLiteral("ARM_ID"));
    p->SetDataType(ftInteger);
    p->SetAsInteger(ArmIdNumber());
    q->Open();
    if (q->Eof())
        return false;
    body = q->Fields(0)->AsString();
    params = q->Fields(1)->AsString();
    return true;
}

// ---- the settings mirror ----

void TDM::DownloadIniFiles()
{
    // When mirroring is off nothing is fetched, the download flags stay unset and the local files
    // are left alone.
    if (!SyncIniWithDb)
        return;
    DownloadSettingsFile();
    DownloadUserOptionsFile();
}

void TDM::UploadIniFiles()
{
    // The connection may be missing altogether when the session never opened, so it is tested
    // before it is asked for its state.
    if (!SyncIniWithDb || !ADOConnection() || !ADOConnection()->Connected())
        return;
    // Only a file this run downloaded goes back: a session that failed before its download
    // must not overwrite the stored settings with stale or missing local files.
    if (FSettingsDownloaded) {
        try {
            UploadSettingsFile();
        } catch (...) {
            // After a failed settings upload the options are not tried; their local file stays
            // where it is.
            return;
        }
    }
    if (FUserOptionsDownloaded) {
        try {
            UploadUserOptionsFile();
        } catch (...) {
        }
    }
}

void TDM::DownloadSettingsFile()
{
    DownloadFile(QStringLiteral("qav_register"), SettingsIniFile, true);
    // Set only once the download has returned without throwing; UploadIniFiles relies on that.
    FSettingsDownloaded = true;
}

void TDM::DownloadUserOptionsFile()
{
    // The options carry no version check, so they outlive a change of program version, while the
    // settings do not.
    DownloadFile(QStringLiteral("qav_user_options"), UserOptionsIniFile, false);
    FUserOptionsDownloaded = true;
}

void TDM::UploadSettingsFile() { UploadFile(QStringLiteral("qav_register"), SettingsIniFile); }
void TDM::UploadUserOptionsFile() { UploadFile(QStringLiteral("qav_user_options"), UserOptionsIniFile); }

namespace {
// A settings row belongs to a workplace and a user together, so both must be bound before each
// execution.
void bindOwner(TTranslateQuery* q, const TDM& dm)
{
    TParameter* a = q->ParamByName(QStringLiteral("ARM_ID"));
    a->SetDataType(ftInteger);
    a->SetAsInteger(dm.ArmIdNumber());
    TParameter* u = q->ParamByName(QStringLiteral("USER_ID"));
    u->SetDataType(ftString);
    u->SetAsString(dm.UserId);
}
} // namespace

// Brings the local file in line with the stored row. Afterwards the file holds the stored bytes
// or, with no row or a wrong version stamp, is gone.
void TDM::DownloadFile(const QString& table, const QString& fileName, bool versionCheck)
{
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("IniQuery"));
    q->SQL().SetText(QStringLiteral("select keys from %1 where arm_id = :ARM_ID and user_id = :USER_ID").arg(table));
    bindOwner(q.get(), *this);
    q->Open();
    // No stored row means no settings: a file left by an earlier run must not pass for this
    // user's.
    if (q->Eof()) {
        QFile::remove(fileName);
    } else {
        const QByteArray data = q->Fields(0)->AsBytes();
        QFile f(fileName);
        // A value that cannot be written leaves whatever file is there.
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(data);
    }
    q->Close();
    // The file is kept only if its own stamp equals this program's version exactly: a file saved
    // by "2.0" is dropped by "2.1". A file without a stamp is dropped as well.
    if (versionCheck) {
        const QString stamp = IniFile(fileName).readString(QStringLiteral("MainFormStorage"), QStringLiteral("Version"));
        if (stamp != ProgramVersion())
            QFile::remove(fileName);
    }
}

void TDM::UploadFile(const QString& table, const QString& fileName)
{
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("IniQuery"));
    q->SQL().SetText(QStringLiteral("select arm_id from %1 where arm_id = :ARM_ID and user_id = :USER_ID").arg(table));
    bindOwner(q.get(), *this);
    q->Open();
    // Decides between update and insert, since either statement alone would fail to store a first
    // or a repeated save.
    const bool exists = !q->Eof();
    q->Close();
    if (exists)
        q->SQL().SetText(QStringLiteral("update %1 set keys = :KEYS where arm_id = :ARM_ID and user_id = :USER_ID").arg(table));
    else
        q->SQL().SetText(QStringLiteral("insert into %1 (arm_id, user_id, keys) values (:ARM_ID, :USER_ID, :KEYS)").arg(table));
    // The new statement text calls for the owner to be bound again, now beside KEYS.
    bindOwner(q.get(), *this);
    TParameter* keys = q->ParamByName(QStringLiteral("KEYS"));
    QFile f(fileName);
    if (f.open(QIODevice::ReadOnly)) {
        keys->LoadFromStream(f, ftBlob);
    } else {
        // A file that cannot be opened is stored as a null value; the type is still set so that
        // the null goes out as a blob.
        keys->SetDataType(ftBlob);
        keys->Clear();
    }
    f.close();
    // The query's own execute: settings are sent as written.
    static_cast<TADOQuery*>(q.get())->ExecSQL();
    // Comes after the execute on purpose: if that throws, the local file survives.
    QFile::remove(fileName);
}

// ---- tree views ----

void TDM::RegisterTreeView(const QString& name, QObject* view)
{
    // Names are stored through UpperName and looked up the same way. Duplicates are accepted: the
    // view registered first is the one found, and the first one removed.
    FTreeViews.emplace_back(UpperName(name), view);
}

void TDM::UnregisterTreeView(const QString& name)
{
    const QString key = UpperName(name);
    for (auto it = FTreeViews.begin(); it != FTreeViews.end(); ++it)
        if (it->first == key) {
            FTreeViews.erase(it);
            return;
        }
}

QObject* TDM::FindTreeView(const QString& name) const
{
    const QString key = UpperName(name);
    for (const auto& [n, v] : FTreeViews)
        if (n == key)
            return v.data();
    return nullptr;
}

QObject* TDM::GetMainTreeView() const
{
    // The main view is the oldest registration still in the list; when it is unregistered, the
    // next one takes its place.
    return FTreeViews.empty() ? nullptr : FindTreeView(FTreeViews.front().first);
}

void TDM::ReloadTreeViews()
{
    // A reload may register or drop views: walk a copy.
    const auto views = FTreeViews;
    // Entries with a null view are passed over. One that is unregistered during the walk is still
    // in the copy and gets its reload if it is not null.
    for (const auto& [n, v] : views)
        if (v && ReloadTreeView)
            ReloadTreeView(v.data());
}

// ---- script reports ----

void TDM::AddReport(IScriptReport* report)
{
    // Null and repeated reports are ignored. The list does not own its reports, so each has to be
    // taken out with RemoveReport before it is destroyed.
    if (report && std::find(FReports.begin(), FReports.end(), report) == FReports.end())
        FReports.push_back(report);
}

void TDM::RemoveReport(IScriptReport* report)
{
    FReports.erase(std::remove(FReports.begin(), FReports.end(), report), FReports.end());
}

IScriptReport* TDM::FindReport(const TfrReport* report) const
{
    // A null argument finds nothing, even if some report has no engine report yet.
    for (IScriptReport* r : FReports)
        if (report && r->EngineReport() == report)
            return r;
    return nullptr;
}

void TDM::frDesignerLoadReport(TfrReport* report, QString& reportName, bool& opened)
{
    Q_UNUSED(reportName)
    IScriptReport* r = FindReport(report);
    if (!r) {
        opened = false;
        return;
    }
    // LoadReport runs with the id set to -1. If it answers false or throws, the old id returns: a
    // report with id 17 is 17 again. On success the id that LoadReport left stays.
    const int saved = r->GetReportId();
    r->SetReportId(-1);
    try {
        opened = r->LoadReport();
    } catch (...) {
        r->SetReportId(saved);
        throw;
    }
    if (!opened)
        r->SetReportId(saved);
}

void TDM::frDesignerSaveReport(TfrReport* report, QString& reportName, bool& saved, bool saveAs)
{
    IScriptReport* r = FindReport(report);
    if (!r) {
        saved = false;
        return;
    }
    // The designer's name is changed only after a successful save; otherwise it keeps the one it
    // had.
    saved = saveAs ? r->SaveReportAs() : r->SaveReport();
    if (saved)
        reportName = r->GetReportName();
}

// ---- destruction and errors ----

void TDM::DataModuleDestroy()
{
    if (FDestroyed)
        return;
    // Set before the work starts, so a second call, from the destructor or from a destroy step,
    // returns at once.
    FDestroyed = true;
    // Has to come first, while the connection is still open and before a destroy step can close
    // it.
    UploadIniFiles();
    for (const Step& s : DestroySteps) {
        // Each step is guarded by itself: one that fails does not keep the others or the cleanup
        // below from running.
        try {
            s.Run(*this);
        } catch (...) {
        }
    }
    // Pointers to the fields, so each can be set to null after its delete. Fields still null, as
    // when PrepareQueries never ran, are harmless to delete.
    for (TTranslateQuery** q : {&ModuleTextQuery, &ModulePCodeQuery, &ModuleIdQuery, &ModuleUpdateQuery,
                                &ClassRoleQuery, &MenuRoleQuery, &MenuQuery, &TuneQuery, &SpareQuery}) {
        delete *q;
        *q = nullptr;
    }
    delete LogWriter;
    LogWriter = nullptr;
    // Only a connection whose parent is this module is closed, and only after the queries that use
    // it are gone.
    if (ADOConnection() && ADOConnection()->parent() == this)
        DisconnectDatabase();
}

void TDM::WriteLog(const QString& text)
{
    if (LogWriter)
        WriteLogLine(*LogWriter, text);
}

void TDM::HandleException(const std::exception& e)
{
    // Silent errors leave no window and no log line.
    const ExceptionKind kind = gClassifier ? gClassifier(e) : ExceptionKind::Other;
    if (kind == ExceptionKind::Silent)
        return;
    const QString message = messageOf(e);
    const QString title = ApplicationTitle.isEmpty() ? QCoreApplication::applicationName() : ApplicationTitle;
    try {
        switch (kind) {
        // Script errors are shown with their message as it stands; the default case puts the
        // script line in front, so with ScriptLine 12 the text begins "Произошла ошибка в строке
        // 12".
        case ExceptionKind::Script:
            ShowError(message, title, CallStackText);
            break;
        case ExceptionKind::User:
            ShowUserError(message, title);
            break;
        default:
            ShowError(QStringLiteral("Произошла ошибка в строке ") + QString::number(ScriptLine) +
                          QStringLiteral("\r\nОписание ошибки :\r\n") + message,
                      title, CallStackText);
            break;
        }
        // Written after the window has returned, for user errors too. If showing the error throws,
        // the log line is skipped and the new exception goes no further.
        WriteLog(message);
    } catch (...) {
    }
}

} // namespace qav
