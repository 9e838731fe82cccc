/*
 * Implements the service's small query and connection interfaces over the ADO-style classes of
 * core/db. A connection makes queries that borrow it, so it must outlive them. A query is given
 * its text, then its parameters, and is then opened or executed. Opening copies the whole result
 * into memory, and the cursor methods walk that copy without touching the database.
 */
#include "service/db/dbadapter.h"

#include "core/db/ado.h"
#include "core/db/engine.h"

#include <QHash>

namespace qav {

namespace {

class AdoServiceQuery : public ServiceDbQuery {
public:
    explicit AdoServiceQuery(TADOConnection* conn) : m_conn(conn), m_cmd(std::make_unique<TADOCommand>())
    {
        m_cmd->SetConnection(conn);
    }

    void setSql(const QString& sql) override
    {
        close();
        m_byName.clear(); // the text's parameters are made anew
        m_cmd->SetCommandText(sql);
    }
    QString sql() const override { return m_cmd->CommandText(); }
    void prepare() override { m_cmd->SetPrepared(true); }
    void setParam(const QString& name, const QVariant& value) override
    {
        // A statement of many rows has hundreds of parameters: each is looked for once.
        TParameter*& p = m_byName[name];
        // When the name is unknown and the look-up throws, the cached entry stays null, so the
        // next call looks again.
        if (!p)
            p = m_cmd->Parameters().ParamByName(name);
        if (value.metaType().id() == QMetaType::QDateTime)
            p->SetAsDateTime(value.toDateTime());
        else
            p->SetValue(value);
    }
    QList<QPair<QString, QString>> params() const override
    {
        QList<QPair<QString, QString>> out;
        const TParameters& ps = m_cmd->Parameters();
        for (int i = 0; i < ps.Count(); ++i)
            out << qMakePair(ps.Items(i)->Name(), ps.Items(i)->AsString());
        return out;
    }
    // Column names are kept in upper case, which makes the look-up by name ignore case. The open
    // flag is set after the last row is fetched, so a read that fails half way leaves the query
    // closed.
    void open() override
    {
        close();
        EngineStatement* st = m_cmd->Run();
        m_names.clear();
        for (const EngineColumn& c : st->columns())
            m_names << c.name.toUpper();
        // The rows are read at once, so no statement stays open between the service's calls
        // (an open read would hold a lock another connection may need).
        QVector<QVariant> row;
        while (st->fetch(row))
            m_rows.push_back(row);
        m_open = true;
        m_pos = 0;
    }
    void execSql() override
    {
        close();
        // Cleared first, so a statement that throws does not leave the count of an earlier one
        // behind.
        m_affected = 0;
        m_affected = m_cmd->Execute();
    }
    qint64 rowsAffected() const override { return m_affected; }
    void close() override
    {
        m_open = false;
        m_rows.clear();
        m_pos = 0;
    }
    bool isOpen() const override { return m_open; }
    bool eof() const override { return !m_open || m_pos >= m_rows.size(); }
    void next() override
    {
        if (m_pos < m_rows.size())
            ++m_pos;
    }
    // Past the last row, on a closed query or for a column out of range the answer is an invalid
    // variant. An unknown column name becomes index -1 and ends here too.
    QVariant value(int column) const override
    {
        if (eof() || column < 0 || column >= m_rows[m_pos].size())
            return QVariant();
        return m_rows[m_pos][column];
    }
    QVariant value(const QString& column) const override { return value(int(m_names.indexOf(column.toUpper()))); }
    bool connected() const override { return m_conn && m_conn->Connected(); }

private:
    // Borrowed from the connection object that made the query.
    TADOConnection* m_conn;
    std::unique_ptr<TADOCommand> m_cmd;
    QStringList m_names;
    QHash<QString, TParameter*> m_byName;
    QVector<QVector<QVariant>> m_rows;
    qsizetype m_pos = 0;
    bool m_open = false;
    qint64 m_affected = 0;
};

class AdoServiceConnection : public ServiceDbConnection {
public:
    // The login prompt is off because a service has nobody to answer it.
    AdoServiceConnection() : m_conn(std::make_unique<TADOConnection>()) { m_conn->SetLoginPrompt(false); }
    void open(const QString& connectionString) override
    {
        m_conn->SetConnectionString(connectionString);
        m_conn->Open();
    }
    bool isOpen() const override { return m_conn->Connected(); }
    bool probe() override { return m_conn->ProbeConnected(); }
    void reopen() override { m_conn->Open(); }
    ServiceDbEngine engine() const override
    {
        return m_conn->IsPostgres() ? ServiceDbEngine::PostgreSQL : ServiceDbEngine::SQLite;
    }
    void beginTrans() override { m_conn->BeginTrans(); }
    void commitTrans() override { m_conn->CommitTrans(); }
    void rollbackTrans() override { m_conn->RollbackTrans(); }
    bool inTransaction() const override { return m_conn->InTransaction(); }
    std::unique_ptr<ServiceDbQuery> createQuery() override { return std::make_unique<AdoServiceQuery>(m_conn.get()); }
    // The statements run one after another without a transaction of their own: a failing one
    // throws, the rest are not run and the earlier ones stay in effect.
    void execScript(const QStringList& statements) override
    {
        for (const QString& s : statements)
            m_conn->ExecuteNative(s);
    }

private:
    std::unique_ptr<TADOConnection> m_conn;
};

} // namespace

std::unique_ptr<ServiceDbConnection> createServiceDbConnection() { return std::make_unique<AdoServiceConnection>(); }

} // namespace qav
