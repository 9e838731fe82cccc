/*
 * Keeps one process-wide connection and hands out queries whose SQL passes through a translator
 * hook before it reaches the engine. Opening and ExecSQL both go through Translate, which for the
 * type ORACLE wraps the query in a QueryJob; through that job the hook reads text and parameters,
 * runs side statements and puts a new text in. ConnectDatabase has to come before
 * CreateTranslateQuery, which takes the connection at creation, and before the transaction calls,
 * which throw without one. The monitor functions hand a dataset to a handler or the default window
 * and format its SQL and parameters.
 */
#include "core/db/directdb.h"

#include "core/db/sqlmonitorform.h"
#include "core/db/sqltranslatorhook.h"

#include <QMutex>
#include <QPointer>

namespace qav {

bool UserSQLMonitor = false;
bool TreeSQLMonitor = false;
QString SQLMonitorSection;
QString SQLMonitorSettingsFile;

namespace {
// A QPointer, so it turns null by itself when the connection's owner destroys it; a later delete
// of its data is then a delete of nullptr and does nothing.
QPointer<TADOConnection> sharedConnection;
QMutex typeMutex;
QString databaseType;
SQLMonitorHandler monitorHandler;

// True just for ftString and ftFixedChar that hold a QString of length 0. An empty ftWideString or
// ftMemo is not caught and keeps its empty text.
bool emptyText(const QVariant& v, int type)
{
    return (type == ftString || type == ftFixedChar) && !isNull(v) && v.typeId() == QMetaType::QString && v.toString().isEmpty();
}

// Copies Value, DataType and Direction by name; an empty text becomes Null.
void copyParam(TParameter* to, const TParameter* from)
{
    to->SetDataType(from->DataType());
    to->SetDirection(from->Direction());
    to->SetValue(emptyText(from->Value(), from->DataType()) ? dbNull() : from->Value());
}

// Takes a snapshot by value, so the result stays usable after the parameter list is rebuilt. It
// passes the value on as it stands: the change of empty text to Null happens in copyParam alone.
TranslatorParam describe(const TParameter* p)
{
    TranslatorParam t;
    t.name = p->Name();
    t.dataType = p->DataType();
    t.direction = p->Direction();
    t.isNull = p->IsNull();
    t.text = p->AsString();
    t.value = p->Value();
    return t;
}

// The view of one query that the translator works on. It holds a plain pointer and lives on the
// stack of Translate, so it must not be kept past that call.
class QueryJob : public TranslationJob {
public:
    explicit QueryJob(TTranslateQuery* q) : m_q(q) {}
    QString text() const override { return m_q->SQL().Text(); }
    QString queryName() const override { return m_q->Name(); }
    QList<TranslatorParam> params() const override
    {
        QList<TranslatorParam> l;
        for (int i = 0; i < m_q->Parameters().Count(); ++i) l << describe(m_q->Parameters().Items(i));
        return l;
    }
    QList<TranslatorParam> statementParams(const QString& sql) const override
    {
        // A plain TADOQuery, not a TTranslateQuery, so the side statement goes out as given and
        // does not enter Translate again. Its parameter list comes from parsing sql, and fill
        // supplies the values from the main query.
        TADOQuery tmp;
        fill(tmp, sql);
        QList<TranslatorParam> l;
        for (int i = 0; i < tmp.Parameters().Count(); ++i) l << describe(tmp.Parameters().Items(i));
        return l;
    }
    void executeStatement(const QString& sql) override
    {
        TADOQuery tmp;
        fill(tmp, sql);
        tmp.ExecSQL();
    }
    void setText(const QString& sql) override
    {
        // Keep the values: the re-parsed parameters take them back by name.
        TParameters saved;
        for (int i = 0; i < m_q->Parameters().Count(); ++i) {
            const TParameter* p = m_q->Parameters().Items(i);
            // A name used twice in the text stands twice in the list; the first occurrence is the
            // one saved, and its value goes back to each parameter of that name below.
            if (saved.FindParam(p->Name())) continue;
            TParameter* s = saved.AddParameter();
            s->SetName(p->Name());
            s->SetDataType(p->DataType());
            s->SetDirection(p->Direction());
            s->SetValue(p->Value());
        }
        // This rebuilds the parameter list from the new text, so pointers taken from Items before
        // this line must not be used after it.
        m_q->SQL().SetText(sql);
        for (int i = 0; i < m_q->Parameters().Count(); ++i) {
            TParameter* p = m_q->Parameters().Items(i);
            // Parameters that the new text introduces have no saved entry and keep what parsing
            // gave them. Saved ones go through copyParam, so an empty ftString value returns as
            // Null.
            if (const TParameter* s = saved.FindParam(p->Name())) copyParam(p, s);
        }
    }

private:
    void fill(TADOQuery& tmp, const QString& sql) const
    {
        tmp.SetName(m_q->Name());
        tmp.SetConnection(m_q->Connection());
        tmp.SQL().SetText(sql);
        // The order matters: the parameters exist once the text is set, and each then takes type,
        // direction and value from the main query's parameter of the same name.
        for (int i = 0; i < tmp.Parameters().Count(); ++i) {
            TParameter* p = tmp.Parameters().Items(i);
            copyParam(p, m_q->Parameters().ParamByName(p->Name()));
        }
    }
    TTranslateQuery* m_q;
};
} // namespace

TADOConnection* ADOConnection() { return sharedConnection.data(); }

void ConnectDatabase(QObject* dm, const QString&, const QString&, const QString&, const QString& connectionString)
{
    auto* c = new TADOConnection(dm);
    c->SetName(QStringLiteral("ADOConnection"));
    c->SetLoginPrompt(false);
    c->SetConnectionString(connectionString);
    try {
        // The new connection is opened before the old one is touched, so a failed attempt leaves
        // the shared connection as it was. The failed object is deleted at once instead of staying
        // with dm until dm goes.
        c->SetConnected(true);
    } catch (...) {
        delete c;
        throw;
    }
    delete sharedConnection.data();
    sharedConnection = c;
}

void DisconnectDatabase()
{
    delete sharedConnection.data();
    sharedConnection = nullptr;
}

void SetDatabaseType(const QString& type)
{
    QMutexLocker lock(&typeMutex);
    databaseType = type;
}

QString DatabaseType()
{
    // The lock covers the copy into the return value, so the caller gets its own QString and needs
    // no lock to read it.
    QMutexLocker lock(&typeMutex);
    return databaseType;
}

TTranslateQuery* CreateTranslateQuery(QObject* owner)
{
    auto* q = new TTranslateQuery(owner);
    q->SetConnection(ADOConnection());
    return q;
}

// Gives the transaction calls a DbError in place of a null dereference when no connection has been
// made.
static TADOConnection* requireConnection()
{
    if (!ADOConnection()) throw DbError(QStringLiteral("Missing Connection or ConnectionString"));
    return ADOConnection();
}

int BeginTrans() { return requireConnection()->BeginTrans(); }
void CommitTrans() { requireConnection()->CommitTrans(); }
void RollbackTrans() { requireConnection()->RollbackTrans(); }

void TTranslateQuery::Translate()
{
    // Tag is the only memory of an earlier translation. It is set at the end, after success, and
    // also for database types that need no translation, so later opens stop here.
    if (Tag() == 1) return;
    if (DatabaseType().compare(QLatin1String("ORACLE"), Qt::CaseInsensitive) == 0) {
        QueryJob job(this);
        try {
            sqlTranslatorHook()->translateQuery(job);
        } catch (const std::exception& e) {
            // Logged through the handler, then the open or execute fails with it: the Oracle
            // text must not reach the engine untranslated. Tag stays 0, so a later attempt
            // translates again.
            handleDbException(e);
            throw;
        }
    }
    SetTag(1);
}

void TTranslateQuery::SetActive(bool on)
{
    // Closing needs no SQL, so only opening translates. If Translate throws, the base class is not
    // reached and the dataset does not open.
    if (on) Translate();
    TADOQuery::SetActive(on);
}

int TTranslateQuery::ExecSQL()
{
    Translate();
    TADOQuery::ExecSQL();
    return 0;
}

void SetSQLMonitorHandler(SQLMonitorHandler handler) { monitorHandler = std::move(handler); }

void MonitorUserQuery(TDataSet* dataSet, bool isExecute)
{
    if (UserSQLMonitor) ShowSQLMonitor(dataSet, isExecute);
}

void MonitorTreeQuery(TDataSet* query)
{
    if (TreeSQLMonitor) ShowSQLMonitor(query, false);
}

void ShowSQLMonitor(TDataSet* dataSet, bool isExecute)
{
    if (monitorHandler) monitorHandler(dataSet, isExecute);
    else ShowSQLMonitorWindow(dataSet, isExecute);
}

QString SQLMonitorCaption(TDataSet* dataSet, bool isExecute)
{
    QString s = QStringLiteral("ADO Debug: ");
    // The owner's part is left out, dot included, for a dataset without an owner: "ADO Debug:
    // qryList  [Open]".
    if (dataSet->Owner()) s += dataSet->Owner()->objectName() + QLatin1Char('.');
    s += dataSet->Name();
    s += isExecute ? QStringLiteral("  [Execute]") : QStringLiteral("  [Open]");
    return s;
}

QString SQLMonitorText(TDataSet* dataSet)
{
    QString sql;
    const TParameters* params = nullptr;
    // TADOQuery is tested first because its text is read from SQL(); other ADO datasets give
    // CommandText. Any other dataset leaves params null, and the result is just the two line ends.
    if (auto* q = qobject_cast<TADOQuery*>(dataSet)) { sql = q->SQL().Text(); params = &q->Parameters(); }
    else if (auto* d = qobject_cast<TCustomADODataSet*>(dataSet)) { sql = d->CommandText(); params = &d->Parameters(); }
    QString s = sql + QStringLiteral("\r\n\r\n");
    if (params) s += FormatParamDump(*params);
    return s;
}

QString FormatParamDump(const TParameters& params)
{
    QString out;
    for (int i = 0; i < params.Count(); ++i) {
        const TParameter* p = params.Items(i);
        const int t = p->DataType();
        const QString text = p->AsString();
        QString line = QLatin1Char(':') + p->Name();
        QString type;
        switch (t) {
        case ftUnknown: type = QStringLiteral("Unknown"); break;
        // The number is the length of the current value, not a declared size: a ftString input
        // holding abc prints as ":NAME (String[3],IN) = 'abc' ".
        case ftString: case ftFixedChar: type = QStringLiteral("String[%1]").arg(text.size()); break;
        case ftInteger: type = QStringLiteral("Integer"); break;
        case ftFloat: type = QStringLiteral("Float"); break;
        case ftDate: case ftDateTime: type = QStringLiteral("Date"); break;
        case ftBlob: type = QStringLiteral("Blob"); break;
        case ftMemo: type = QStringLiteral("Memo"); break;
        case ftCursor: type = QStringLiteral("Cursor"); break;
        // Types without a word here, such as ftSmallint, leave type empty; the line then shows the
        // direction alone, as in ":N (IN) = 5 ".
        default: break;
        }
        QString dir;
        switch (p->Direction()) {
        case pdInput: dir = QStringLiteral("IN"); break;
        case pdOutput: dir = QStringLiteral("OUT"); break;
        case pdInputOutput: dir = QStringLiteral("IN/OUT"); break;
        default: break;
        }
        QString words = type;
        if (!type.isEmpty() && !dir.isEmpty()) words += QLatin1Char(',');
        words += dir;
        if (!words.isEmpty()) line += QStringLiteral(" (") + words + QLatin1Char(')');
        QString value;
        // Null is tested before the type, so a Null blob prints <NULL> and not <BLOB:0>. Quotes go
        // round texts and dates only, which tells the text '5' from the number 5.
        if (p->IsNull()) value = QStringLiteral("<NULL>");
        else if (t == ftBlob || t == ftMemo) value = QStringLiteral("<BLOB:%1>").arg(text.size());
        else if (t == ftCursor) value = QStringLiteral("<CURSOR>");
        else if (t == ftBoolean) value = QStringLiteral("<BOOLEAN>");
        else if (t == ftString || t == ftDate || t == ftDateTime || t == ftFixedChar) value = QLatin1Char('\'') + text + QLatin1Char('\'');
        else value = text;
        // An empty string still prints as '' because its quotes make value non-empty; the " = " is
        // dropped only where the last branch yields an empty text.
        if (!value.isEmpty()) line += QStringLiteral(" = ") + value;
        out += line + QStringLiteral(" \r\n");
    }
    return out;
}

} // namespace qav
