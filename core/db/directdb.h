#pragma once
// The client's one shared connection, the translating query that every unit creates through
// CreateTranslateQuery, the program-wide transaction calls and the SQL monitor's text.
// The monitor window is sqlmonitorform.h's; a program or test may install another handler.
#include "core/db/adodataset.h"

namespace qav {

class TTranslateQuery;

// The shared connection: nullptr until ConnectDatabase.
TADOConnection* ADOConnection();
// Creates the shared connection owned by dm, login prompt off, on connectionString, and opens
// it; engine errors propagate. dbUser, dbPassword and databaseType are not used.
void ConnectDatabase(QObject* dm, const QString& dbUser, const QString& dbPassword,
                     const QString& databaseType, const QString& connectionString);
// Frees the shared connection (when the data module goes).
void DisconnectDatabase();

// The command line's database type (DM.DatabaseType); ORACLE makes queries translate.
void SetDatabaseType(const QString& type);
QString DatabaseType();

// A new translating query on the shared connection; owner nullptr: the caller frees it.
TTranslateQuery* CreateTranslateQuery(QObject* owner);

int BeginTrans();
void CommitTrans();
void RollbackTrans();

// Query whose SQL text passes once through the SQL translator when the database type is
// ORACLE. Tag 1 marks the current text as translated (or needing none); set Tag to 0 after
// putting a new text in to have it translated again. Preparing only marks the query: the
// engine prepares the translated text at the first open or execute. A translation error
// goes to the exception handler and then fails the open or execute (Tag stays 0).
class TTranslateQuery : public TADOQuery {
    Q_OBJECT
public:
    explicit TTranslateQuery(QObject* owner = nullptr) : TADOQuery(owner) {}
    void Translate();
    void SetActive(bool on) override;
    // Translates, then executes; answers 0 (the row count is in RowsAffected).
    int ExecSQL();
};

// SQL monitor switches of the main window and the settings section of its window place.
extern bool UserSQLMonitor;
extern bool TreeSQLMonitor;
extern QString SQLMonitorSection;
// The settings file that holds that section (the data module's SettingsIniFile); empty: the
// window's place is neither read nor written.
extern QString SQLMonitorSettingsFile;
// Called with the dataset before it opens or executes; unset, the monitor window of
// sqlmonitorform.h is shown (modally).
using SQLMonitorHandler = std::function<void(TDataSet* dataSet, bool isExecute)>;
void SetSQLMonitorHandler(SQLMonitorHandler handler);
void MonitorUserQuery(TDataSet* dataSet, bool isExecute);  // when UserSQLMonitor
void MonitorTreeQuery(TDataSet* query);                    // when TreeSQLMonitor
void ShowSQLMonitor(TDataSet* dataSet, bool isExecute);
// "ADO Debug: Owner.Name  [Open]" / "  [Execute]".
QString SQLMonitorCaption(TDataSet* dataSet, bool isExecute);
// The statement text, CR LF, CR LF, then FormatParamDump of its parameters.
QString SQLMonitorText(TDataSet* dataSet);
// One line per parameter: ":ID (Integer,IN) = 5 " CR LF.
QString FormatParamDump(const TParameters& params);

} // namespace qav
