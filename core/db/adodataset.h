#pragma once
// Recordset datasets over a command: TCustomADODataSet, TADODataSet (a command text),
// TADOQuery (an SQL string list), and TADOBlobStream. Rows are read in full at open; edits are
// written back to each column's base table by parameterised INSERT/UPDATE/DELETE on its key.
#include "core/db/dataset.h"

#include <QBuffer>

namespace qav {

class TCustomADODataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TCustomADODataSet(QObject* owner = nullptr);
    ~TCustomADODataSet() override;

    TADOConnection* Connection() const { return m_command->Connection(); }
    void SetConnection(TADOConnection* c);
    QString CommandText() const { return m_command->CommandText(); }
    void SetCommandText(const QString& text);
    TADOCommand* Command() const { return m_command; }
    TParameters& Parameters() { return m_command->Parameters(); }
    const TParameters& Parameters() const { return m_command->Parameters(); }
    bool Prepared() const { return m_command->Prepared(); }
    void SetPrepared(bool on) { m_command->SetPrepared(on); }
    bool ParamCheck() const { return m_command->ParamCheck(); }
    void SetParamCheck(bool on) { m_command->SetParamCheck(on); }
    int CommandTimeout() const { return m_command->CommandTimeout(); }
    void SetCommandTimeout(int s) { m_command->SetCommandTimeout(s); }
    bool EnableBCD() const { return m_enableBCD; }
    void SetEnableBCD(bool on) { m_enableBCD = on; }
    // Re-reads the rows with the current parameters, keeping the fields.
    void Requery() { TDataSet::Requery(); }

    void Loaded() override;

protected:
    void InternalOpen(QVector<TFieldDef>& defs, std::vector<QVector<QVariant>>& rows) override;
    bool InternalFetch(QVector<TFieldDef>& defs, std::unique_ptr<RowStore>& store) override;
    void InternalClose() override;
    void InternalPost(Row& row, bool inserting) override;
    void InternalDelete(const Row& row) override;
    void MasterChanged() override;
    // Master binding: MasterFields := the input parameters named like master fields; each
    // takes its field's type, size and value.
    void BindMasterParams();
    qint64 runStatement(const QString& sql, const QVector<QVariant>& values, QVector<QVariant>* returned = nullptr);

    TADOCommand* m_command;
    bool m_enableBCD = true;

private:
    struct BaseTable {
        QString name;
        QVector<TField*> fields;  // the record's fields of this table
        QVector<TField*> keys;
    };
    QVector<BaseTable> baseTables(bool needKeys) const;
    // Runs the command and describes its columns; the rows are then read from the statement.
    EngineStatement* runForRows(QVector<TFieldDef>& defs);
};

class TADODataSet : public TCustomADODataSet {
    Q_OBJECT
public:
    explicit TADODataSet(QObject* owner = nullptr) : TCustomADODataSet(owner) {}
};

// A string list whose changes the owner hears (the query's SQL).
class TSQLStrings {
public:
    explicit TSQLStrings(std::function<void()> changed) : m_changed(std::move(changed)) {}
    // The lines joined, each followed by CR LF.
    QString Text() const;
    void SetText(const QString& text);
    void Add(const QString& line);
    void Clear();
    int Count() const { return m_lines.size(); }
    QString operator[](int i) const { return m_lines.value(i); }
    const QStringList& Lines() const { return m_lines; }
    void BeginUpdate() { ++m_updating; }
    void EndUpdate();

private:
    void changed();
    QStringList m_lines;
    std::function<void()> m_changed;
    int m_updating = 0;
    bool m_pending = false;
};

class TADOQuery : public TCustomADODataSet {
    Q_OBJECT
public:
    explicit TADOQuery(QObject* owner = nullptr);

    TSQLStrings& SQL() { return m_sql; }
    const TSQLStrings& SQL() const { return m_sql; }
    TParameters& Params() { return Parameters(); }
    TParameters& GetParams() { return Parameters(); }
    TParameter* ParamByName(const QString& name) const;
    int ParamCount() const { return Parameters().Count(); }
    int GetParamCount() const { return ParamCount(); }
    void Prepare() { SetPrepared(true); }
    // Runs the statement (no rows); answers the affected rows.
    int ExecSQL() { return int(DoExecSQL()); }
    int RowsAffected() const { return int(m_rowsAffected); }

protected:
    qint64 DoExecSQL();

private:
    void sqlChanged();
    TSQLStrings m_sql;
    qint64 m_rowsAffected = 0;
};

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// A blob field's content as a stream; a written stream stores its content into the field
// when it is destroyed.
class TADOBlobStream : public QBuffer {
    Q_OBJECT
public:
    TADOBlobStream(TField* field, TBlobStreamMode mode);
    ~TADOBlobStream() override;

protected:
    qint64 writeData(const char* data, qint64 len) override;

private:
    QPointer<TField> m_field;
    TBlobStreamMode m_mode;
    QByteArray m_data;
    bool m_written = false;
};

} // namespace qav
