#pragma once
// The client's application data module: the command line of one run, the shared connection
// and the queries that modules, menus, the navigation tree and role checks read through, the
// per-user settings files mirrored with the database, and the one handler that shows the
// errors every catch site hands it.
//
// The data module knows only the core. What the higher libraries add to a session (the
// script variables and module 0, the icon library, the telephony and office links) runs as
// ordered steps that the program installs into the lists below, and the objects they make are
// held here by pointer and freed by the program's destroy steps.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <exception>
#include <functional>
#include <vector>

namespace qav {

class TTranslateQuery;
class TLogWriter;
// Objects of the higher libraries; created and freed by the installed steps.
class TScriptRuntime;
class TQAVBmpList;
class TRouteRules;
class TQAVHubrix;
class TPhoneDll;
class TElo;
class TDefaultValues;
class TfrReport;
class IScriptReport;

// The program's version text and debug flag (from the build).
QString ProgramVersion();
bool ProgramDebugBuild();

// How the application's handler treats an exception (the script library tells it).
enum class ExceptionKind { Other, Script, User, Silent };
using ExceptionClassifier = std::function<ExceptionKind(const std::exception&)>;
void SetExceptionClassifier(ExceptionClassifier classifier);

// The one entry point of every catch site: exceptions never cross the event loop. Shows the
// error by its kind (the data module's handler when one exists) and logs it; an error while
// another is being shown opens no second box. Never throws.
void ApplicationException(const std::exception& e);
// The same for the current exception of a catch (...) block.
void ApplicationException(std::exception_ptr e);

class TDM : public QObject {
    Q_OBJECT
public:
    // A step of the session, named so that later libraries can insert theirs in place.
    struct Step {
        QString Name;
        std::function<void(TDM&)> Run;
    };
    using Steps = std::vector<Step>;

    explicit TDM(QObject* parent = nullptr);
    // Runs DataModuleDestroy when the program did not.
    ~TDM() override;

    // The one data module of the run (the last created); nullptr when none.
    static TDM* Instance();

    // ---- command line ----
    QString ArmId, Arg2, Arg3, ConnectionString, DatabaseType, ConfigName, UserId, UserName,
        HubrixPassword, HubrixHost;
    QString SettingsIniFile, UserOptionsIniFile;
    bool SyncIniWithDb = false;
    bool DebugBuild = false;
    int CutNodesCount = 30;
    // [Modules] CipherKey of the local settings file (64 hexadecimal digits, or empty).
    QString ModuleCipherKey;
    QString ApplicationTitle;

    // The workstation id as a number: -1 when it is not one.
    int ArmIdNumber() const;

    // ---- session state ----
    QStringList CallStack;
    QString CallStackText;
    int ScriptLine = 0;
    bool InEventHandler = false;
    TLogWriter* LogWriter = nullptr; // never created by the program; stays nullptr

    // The shared queries, created by PrepareQueries (nullptr before).
    TTranslateQuery* ModuleTextQuery = nullptr;
    TTranslateQuery* ModulePCodeQuery = nullptr;
    TTranslateQuery* ModuleIdQuery = nullptr;
    TTranslateQuery* ModuleUpdateQuery = nullptr;
    TTranslateQuery* ClassRoleQuery = nullptr;
    TTranslateQuery* MenuRoleQuery = nullptr;
    TTranslateQuery* MenuQuery = nullptr;
    TTranslateQuery* TuneQuery = nullptr;
    TTranslateQuery* SpareQuery = nullptr;

    // Objects of the higher libraries (see above).
    TScriptRuntime* Runtime = nullptr; // GLOBALVARS, interpreters, module cache
    TQAVBmpList* BmpList = nullptr;
    TRouteRules* RouteRules = nullptr;
    TQAVHubrix* Hubrix = nullptr;
    TPhoneDll* PhoneDll = nullptr;
    TElo* Elo = nullptr;
    TDefaultValues* DefaultValues = nullptr;

    // ---- installed steps ----
    // Step 4 of DMCreate: the objects made with the data module (GLOBALVARS, the module
    // cache, the telephony binding, the archive link).
    Steps CreateSteps;
    // OpenSession runs these in order; StandardOpenSteps() holds the core's own.
    Steps OpenSessionSteps;
    // LoadLocalSettings runs these in order with the local settings file open.
    Steps LocalSettingsSteps;
    // DataModuleDestroy runs these after the settings upload: they free what the steps made.
    Steps DestroySteps;
    // Inserts step before (or after) the step of that name; at the end when none has it.
    static void InsertStep(Steps& steps, const QString& before, Step step);
    static void InsertStepAfter(Steps& steps, const QString& after, Step step);

    // The core's steps, for the program to put in their places.
    static Step ConnectStep();         // "Connect": database type, translator, connection
    static Step PrepareQueriesStep();  // "PrepareQueries": the shared queries 1 to 9
    static Step DownloadSettingsStep(); // "DownloadSettings": both files when mirrored
    static Step CutNodesCountStep();   // "CutNodesCount": [General] CutNodesCount
    // Connect, PrepareQueries, DownloadSettings: a session without the higher libraries.
    static Steps StandardOpenSteps();

    // ---- operations ----
    // Reads the arguments (arguments[1] to [10]; [0] is the program) and derives the
    // settings file names; programPath decides SyncIniWithDb. Runs CreateSteps.
    void DMCreate(const QStringList& arguments, const QString& programPath);
    // Runs OpenSessionSteps; every exception propagates.
    void OpenSession();
    // Re-reads the local settings file (runs LocalSettingsSteps).
    void LoadLocalSettings();
    // Uploads the settings files (only those this run downloaded), runs DestroySteps, frees
    // the shared queries and the connection. Runs once.
    void DataModuleDestroy();
    bool Destroyed() const { return FDestroyed; }

    void PrepareQueries();
    // The workplace row of V_ARMS for the workstation id: false without one.
    bool ReadWorkplace(QString& body, QString& params);
    void SetApplicationTitle(const QString& title);

    // Part of OpenSession and DataModuleDestroy (through the mirror below).
    void DownloadIniFiles();
    void UploadIniFiles();
    // One file each; raise on database errors.
    void DownloadSettingsFile();
    void DownloadUserOptionsFile();
    void UploadSettingsFile();
    void UploadUserOptionsFile();
    bool SettingsDownloaded() const { return FSettingsDownloaded; }
    bool UserOptionsDownloaded() const { return FUserOptionsDownloaded; }

    // The path of the local settings file "Plexaro.ini" (the program folder's).
    static QString LocalSettingsFile();

    // The application's handler (ApplicationException hands errors here).
    void HandleException(const std::exception& e);
    void WriteLog(const QString& text);
    // Error box and plain error box; tests and programs without a screen replace them.
    std::function<void(const QString& message, const QString& title, const QString& callStack)> ShowError;
    std::function<void(const QString& message, const QString& title)> ShowUserError;

    // ---- navigation tree views (the shell's trees register themselves) ----
    // Appends the upper-cased name with the view; entry 0 is the main tree.
    void RegisterTreeView(const QString& name, QObject* view);
    // Removes the entry of the upper-cased name if present.
    void UnregisterTreeView(const QString& name);
    // nullptr when absent (or when the view has gone).
    QObject* FindTreeView(const QString& name) const;
    // The view of entry 0, looked up by its name; nullptr without one.
    QObject* GetMainTreeView() const;
    // Every registered view in order: its root nodes reloaded and its top item selected, by
    // the shell's ReloadTreeView.
    void ReloadTreeViews();
    std::function<void(QObject* view)> ReloadTreeView;
    int TreeViewCount() const { return int(FTreeViews.size()); }

    // ---- script reports and the report designer's events ----
    // Not owning: each script report adds itself on creation and removes itself when freed.
    void AddReport(IScriptReport* report);
    void RemoveReport(IScriptReport* report);
    int ReportCount() const { return int(FReports.size()); }
    // The script report wrapping that engine report; nullptr when none.
    IScriptReport* FindReport(const TfrReport* report) const;
    // The designer's Open: the script report lets the user choose (its id set to -1 for the
    // call and put back when nothing was opened).
    void frDesignerLoadReport(TfrReport* report, QString& reportName, bool& opened);
    // The designer's Save and Save As; ReportName is the script report's name when saved.
    void frDesignerSaveReport(TfrReport* report, QString& reportName, bool& saved, bool saveAs);

    // The menu query's database-type condition as written into its text.
    static QString QuotedSql(const QString& text);

private:
    void DownloadFile(const QString& table, const QString& fileName, bool versionCheck);
    void UploadFile(const QString& table, const QString& fileName);
    std::vector<std::pair<QString, QPointer<QObject>>> FTreeViews;
    std::vector<IScriptReport*> FReports;
    bool FDestroyed = false;
    bool FSettingsDownloaded = false;
    bool FUserOptionsDownloaded = false;
};

// The data module of the run, nullptr before it exists (the original's global DM).
inline TDM* DM() { return TDM::Instance(); }

} // namespace qav
