#pragma once
// The data layer in the shape of the class library's ADO classes: connection, command and
// parameters. Datasets are in core/db/dataset.h and core/db/adodataset.h.
//
// Threads: a connection and everything made on it are used by one thread at a time; the
// caller serialises. Nothing here is shared between connections except the translator hook.
#include "core/db/dbtypes.h"
#include "core/db/jetsql.h"

#include <QHash>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace qav {

class Engine;
class EngineStatement;
class TADOConnection;
class TADOCommand;
class TDataSet;
class TField;
class TParameters;

// Where errors go that the class library hands to the application instead of raising them
// (a freed blob stream that cannot write back). Default: a warning on the log.
using DbExceptionHandler = std::function<void(const std::exception&)>;
void setDbExceptionHandler(DbExceptionHandler handler);
void handleDbException(const std::exception& e);

// The common base: a name, a tag, an owner (the QObject parent frees its children) and the
// loading state of a component being built from a stored description.
class TComponent : public QObject {
    Q_OBJECT
public:
    explicit TComponent(QObject* owner = nullptr) : QObject(owner) {}
    QString Name() const { return objectName(); }
    void SetName(const QString& n) { setObjectName(n); }
    qintptr Tag() const { return m_tag; }
    void SetTag(qintptr t) { m_tag = t; }
    QObject* Owner() const { return parent(); }
    bool Loading() const { return m_loading; }
    void SetLoading(bool on) { m_loading = on; }
    // Ends the loading state.
    virtual void Loaded() { m_loading = false; }

protected:
    // "Name: message", as every database error of the class library reads.
    [[noreturn]] void DatabaseError(const QString& message) const;

private:
    qintptr m_tag = 0;
    bool m_loading = false;
};

enum TParameterDirection { pdUnknown, pdInput, pdOutput, pdInputOutput, pdReturnValue };
enum TParameterAttribute { paSigned = 1, paNullable = 2, paLong = 4 };

class TParameter {
public:
    explicit TParameter(TParameters* collection) : m_collection(collection) {}

    QString Name() const { return m_name; }
    void SetName(const QString& n) { m_name = n; }
    int Attributes() const { return m_attributes; }
    void SetAttributes(int a) { m_attributes = a; }
    int DataType() const { return m_dataType; }
    void SetDataType(int t) { m_dataType = t; }
    TParameterDirection Direction() const { return m_direction; }
    void SetDirection(TParameterDirection d) { m_direction = d; }
    TParameterDirection ParamType() const { return m_direction; }
    void SetParamType(TParameterDirection d) { m_direction = d; }
    int NumericScale() const { return m_numericScale; }
    void SetNumericScale(int s) { m_numericScale = s; }
    int Precision() const { return m_precision; }
    void SetPrecision(int p) { m_precision = p; }
    int Size() const { return m_size; }
    void SetSize(int s) { m_size = s; }

    // Unassigned (QVariant()) until set; every way of setting goes through SetValue, which
    // also sets the next parameter of the same name.
    QVariant Value() const { return m_value; }
    void SetValue(const QVariant& v);
    QString AsString() const;  // '' when Null or Unassigned
    void SetAsString(const QString& s) { SetValue(QVariant(s)); }
    int AsInteger() const { return int(variantToInt(m_value)); }
    void SetAsInteger(int n) { SetValue(QVariant(n)); }
    QDateTime AsDateTime() const { return variantToDateTime(m_value); }
    void SetAsDateTime(const QDateTime& d);
    double AsFloat() const { return variantToFloat(m_value); }
    void SetAsFloat(double d) { SetValue(QVariant(d)); }
    bool IsNull() const { return isNull(m_value); }
    void Clear() { SetValue(dbNull()); }

    void LoadFromStream(QIODevice& stream, int dataType);
    void LoadFromFile(const QString& fileName, int dataType);
    // All properties, the value included.
    void Assign(const TParameter& other);
    // Data type, size and current value of a field.
    void AssignField(const TField& field);

    int Index() const;
    TParameters* Collection() const { return m_collection; }

private:
    friend class TParameters;
    TParameters* m_collection;
    QString m_name;
    int m_attributes = 0;
    int m_dataType = ftUnknown;
    TParameterDirection m_direction = pdInput;
    int m_numericScale = 0, m_precision = 0, m_size = 0;
    QVariant m_value;
};

class TParameters {
public:
    explicit TParameters(TComponent* owner = nullptr) : m_owner(owner) {}
    TParameters(const TParameters&) = delete;
    TParameters& operator=(const TParameters&) = delete;

    int Count() const { return int(m_items.size()); }
    TParameter* Items(int i) const;
    TParameter* operator[](int i) const { return Items(i); }
    // First parameter of the name, ignoring case; raises "Parameter '<name>' not found".
    TParameter* ParamByName(const QString& name) const;
    TParameter* FindParam(const QString& name) const;
    TParameter* AddParameter();
    TParameter* CreateParameter(const QString& name, int dataType, TParameterDirection dir, int size, const QVariant& value);
    void Clear() { m_items.clear(); }
    int IndexOf(const TParameter* p) const;
    // Replaces the items by those of other (moved).
    void TakeFrom(TParameters& other);
    TComponent* Owner() const { return m_owner; }

    // The class library's parser: ":name" markers become "?", one parameter per marker
    // (names in order into names); "::" becomes ":"; quotes (' " `) make literals.
    static QString ParseSQL(const QString& sql, QStringList* names);

private:
    TComponent* m_owner;
    std::vector<std::unique_ptr<TParameter>> m_items;
};

// ADO connection strings: Provider=SQLite (or a Jet provider) with Data Source = file;
// Provider=PostgreSQL (or an SQL Server or Oracle provider) with Data Source = host[:port],
// User ID, Password, Initial Catalog.
struct ConnectionStringInfo {
    bool postgres = false;
    QString file, host, user, password, database;
    int port = 5432;
};
ConnectionStringInfo ParseConnectionString(const QString& connectionString);

class TADOConnection : public TComponent {
    Q_OBJECT
public:
    explicit TADOConnection(QObject* owner = nullptr);
    ~TADOConnection() override;

    QString ConnectionString() const { return m_connectionString; }
    void SetConnectionString(const QString& s);
    bool LoginPrompt() const { return m_loginPrompt; }
    void SetLoginPrompt(bool on) { m_loginPrompt = on; }
    bool KeepConnection() const { return m_keepConnection; }
    void SetKeepConnection(bool on) { m_keepConnection = on; }

    // False also after the server was lost (the next use reports it; Open again reconnects).
    bool Connected() const;
    // Connected(), after taking in what the server sent meanwhile (no round trip): finds a
    // session the server ended while the connection was idle.
    bool ProbeConnected();
    void SetConnected(bool on);
    void Open();
    void Close();

    // Nesting transactions: the first starts one, each further one a savepoint; answers the
    // nesting level the engine then has.
    int BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const { return m_transLevel > 0; }
    int TransactionLevel() const { return m_transLevel; }

    // Runs one Jet statement without parameters; answers the affected rows (-1 for rows).
    qint64 Execute(const QString& sql);
    // Runs statements in the engine's own dialect, as written (schema files).
    void ExecuteNative(const QString& sql);

    SqlDialect Dialect() const;
    bool IsPostgres() const { return Dialect() == SqlDialect::PostgreSQL; }

    // --- for the data layer's own classes ---
    Engine* engine();  // opens on demand; raises when it cannot
    // The engine's text for a Jet statement (cached per connection).
    QString nativeSql(const QString& jetSql, int* paramCount);
    void registerDataSet(TDataSet* ds) { m_dataSets.insert(ds); }
    void unregisterDataSet(TDataSet* ds) { m_dataSets.remove(ds); }
    void registerCommand(TADOCommand* c) { m_commands.insert(c); }
    void unregisterCommand(TADOCommand* c) { m_commands.remove(c); }
    int DataSetCount() const { return int(m_dataSets.size()); }
    quint64 generation() const { return m_generation; }
    // Closes the connection when it is idle (no transaction, KeepConnection off, no open dataset).
    void CheckIdle();

Q_SIGNALS:
    void ConnectionLost(const QString& message);

private:
    void reportLost(const DbError& e);
    friend class TADOCommand;

    QString m_connectionString;
    bool m_loginPrompt = true, m_keepConnection = true;
    std::unique_ptr<Engine> m_engine;
    int m_transLevel = 0;   // as kept by the component
    int m_engineLevel = 0;  // as the engine is
    QSet<TDataSet*> m_dataSets;
    QSet<TADOCommand*> m_commands;
    QHash<QString, QPair<QString, int>> m_sqlCache;
    quint64 m_generation = 0;
};

enum TCommandType { cmdUnknown, cmdText, cmdTable, cmdStoredProc, cmdFile, cmdTableDirect };

// A command: text, parameters and their parsing; every recordset dataset owns one.
class TADOCommand : public TComponent {
    Q_OBJECT
public:
    explicit TADOCommand(QObject* owner = nullptr);
    ~TADOCommand() override;

    TADOConnection* Connection() const { return m_connection; }
    void SetConnection(TADOConnection* c);
    QString ConnectionString() const { return m_connectionString; }
    void SetConnectionString(const QString& s) { m_connectionString = s; }
    QString CommandText() const { return m_commandText; }
    // Parses ":name" markers into Parameters (see the rules in ado.cpp).
    void SetCommandText(const QString& text);
    TCommandType CommandType() const { return m_commandType; }
    void SetCommandType(TCommandType t) { m_commandType = t; }
    TParameters& Parameters() { return m_params; }
    const TParameters& Parameters() const { return m_params; }
    bool ParamCheck() const { return m_paramCheck; }
    void SetParamCheck(bool on) { m_paramCheck = on; }
    bool Prepared() const { return m_prepared; }
    void SetPrepared(bool on);
    int CommandTimeout() const { return m_timeout; }
    void SetCommandTimeout(int s) { m_timeout = s; }
    // The owner whose name stands in front of errors (the dataset that owns this command).
    void SetErrorOwner(TComponent* c) { m_errorOwner = c; }

    // Runs the command; answers the affected rows.
    qint64 Execute();
    // Runs the command and answers the engine statement positioned before its first row.
    EngineStatement* Run();
    // Forgets the engine statement (the connection closed or the text changed).
    void DropStatement();

private:
    QVector<QVariant> boundValues() const;
    TADOConnection* conn();

    QPointer<TADOConnection> m_connection;
    QString m_connectionString;
    QString m_commandText;
    TCommandType m_commandType = cmdText;
    TParameters m_params;
    bool m_paramCheck = true, m_prepared = false;
    int m_timeout = 30;
    TComponent* m_errorOwner = nullptr;
    std::unique_ptr<EngineStatement> m_statement;
    QString m_statementText;
    quint64 m_statementGeneration = 0;
    int m_markerCount = 0;
};

// The value of a parameter in the form the engines take (by the parameter's data type).
QVariant engineValue(const TParameter& p);

} // namespace qav
