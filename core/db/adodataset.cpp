/*
 * Reads a command's result into dataset records and writes record edits back as parameterised SQL.
 * Opening runs the command, turns its columns into field definitions and drains the statement into
 * records; the base table, base column and key flags noted on the way are what posting and
 * deleting later build their statements from. With a master dataset, parameters named like its
 * fields are bound before the command runs, and a change of the master's record runs it again. The
 * query class passes its string list to the command as text, and the blob stream buffers a field's
 * bytes and stores them when it is destroyed.
 */
#include "core/db/adodataset.h"

#include "core/db/engine.h"

#include <QRegularExpression>

namespace qav {

namespace {
// Each part between dots is quoted by itself, so a qualified name stays qualified, and a quote
// inside a part is doubled: main.a"b becomes "main"."a""b".
QString quoteIdent(const QString& name)
{
    QStringList parts = name.split(QLatin1Char('.'));
    for (QString& p : parts) {
        p.replace(QLatin1Char('"'), QLatin1String("\"\""));
        p = QLatin1Char('"') + p + QLatin1Char('"');
    }
    return parts.join(QLatin1Char('.'));
}
// Numbers start at 1. Callers append the value first and pass the list's new size, so a marker's
// number is the place of its value: the third value gets $3 or ?3.
QString marker(SqlDialect d, int n) { return (d == SqlDialect::PostgreSQL ? QStringLiteral("$") : QStringLiteral("?")) + QString::number(n); }
} // namespace

// The command is a QObject child of the dataset, which frees it; nothing here deletes it.
TCustomADODataSet::TCustomADODataSet(QObject* owner) : TDataSet(owner), m_command(new TADOCommand(this))
{
    m_command->SetErrorOwner(this);
}

TCustomADODataSet::~TCustomADODataSet()
{
    // The child command is freed later, in the QObject destructor, so the connection can still be
    // asked for here. Without this step the connection would keep a pointer to a destroyed
    // dataset.
    if (Connection()) Connection()->unregisterDataSet(this);
}

void TCustomADODataSet::SetConnection(TADOConnection* c)
{
    if (c == Connection()) return;
    if (Active()) Close();
    // Connection() reads the command, so the old connection must forget this dataset before the
    // command gets the new one.
    if (Connection()) Connection()->unregisterDataSet(this);
    m_command->SetConnection(c);
    if (c) c->registerDataSet(this);
}

void TCustomADODataSet::SetCommandText(const QString& text)
{
    // The command is a component with a loading flag of its own, so it is told the dataset's state
    // before it gets the text. Loaded() ends both.
    m_command->SetLoading(Loading());
    m_command->SetCommandText(text);
}

void TCustomADODataSet::Loaded()
{
    TDataSet::Loaded();
    m_command->Loaded();
}

void TCustomADODataSet::BindMasterParams()
{
    // Without a master dataset or without parameters the method leaves MasterFields as it is.
    TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
    if (!master || Parameters().Count() == 0) return;
    QStringList names;
    for (int i = 0; i < Parameters().Count(); ++i) {
        TParameter* p = Parameters().Items(i);
        // Output parameters and names unknown to the master are passed over. With parameters id
        // and day and a master that has just id, MasterFields becomes "id" and day keeps the value
        // it was given.
        if ((p->Direction() == pdInput || p->Direction() == pdInputOutput) && master->FindField(p->Name())) names << p->Name();
    }
    storeMasterFields(names.join(QLatin1Char(';')));
    for (const QString& n : names) Parameters().ParamByName(n)->AssignField(*master->FieldByName(n));
}

void TCustomADODataSet::MasterChanged()
{
    // Without parameters the statement would give the same rows for any master record, so the
    // inherited way filters the rows already read. With parameters the new values need a new run.
    if (Parameters().Count() == 0) { TDataSet::MasterChanged(); return; }
    BindMasterParams();
    Requery();
}

// The statement answered belongs to the command. The caller reads its rows and must close it,
// after a failure too.
EngineStatement* TCustomADODataSet::runForRows(QVector<TFieldDef>& defs)
{
    if (DataSource() && DataSource()->DataSet() && Parameters().Count() > 0) BindMasterParams();
    EngineStatement* st = m_command->Run();
    // PostgreSQL folds unquoted names to lower case and SQLite answers a column's declared
    // name: the fields take the spelling the statement used, as Jet reports them.
    QHash<QString, QString> spelling;
    {
        // Words may be Latin or Cyrillic. The text is scanned without regard to SQL syntax, and
        // the first spelling of a word wins: a column answered as orderid becomes OrderId if the
        // statement wrote it so. A name not found in the text, as with SELECT *, keeps the
        // engine's spelling.
        static const QRegularExpression ident(QStringLiteral("[A-Za-z_\\x{0400}-\\x{04FF}][A-Za-z0-9_\\x{0400}-\\x{04FF}]*"));
        for (auto it = ident.globalMatch(m_command->CommandText()); it.hasNext();) {
            const QString w = it.next().captured(0);
            const QString key = w.toLower();
            if (!spelling.contains(key)) spelling.insert(key, w);
        }
    }
    for (const EngineColumn& c : st->columns()) {
        TFieldDef d;
        d.Name = spelling.value(c.name.toLower(), c.name);
        d.DataType = c.type;
        // Just the field's declared type changes here; the fetched values are not touched.
        if (!m_enableBCD && c.type == ftBCD) d.DataType = ftFloat;
        d.Size = c.size;
        d.BaseTable = c.baseTable;
        d.BaseColumn = c.baseColumn;
        d.Key = c.key;
        d.AutoIncrement = c.autoInc;
        // An engine-numbered column of another type keeps that type, but its AutoIncrement flag
        // still makes InternalPost leave it out of an INSERT.
        if (c.autoInc && (c.type == ftInteger || c.type == ftLargeint)) d.DataType = ftAutoInc;
        // Read-only: not updatable (an expression), or updatable but numbered by the engine.
        d.ReadOnly = c.baseColumn.isEmpty() || c.autoInc;
        defs.push_back(d);
    }
    return st;
}

void TCustomADODataSet::InternalOpen(QVector<TFieldDef>& defs, std::vector<QVector<QVariant>>& rows)
{
    EngineStatement* st = runForRows(defs);
    QVector<QVariant> row;
    try {
        while (st->fetch(row)) rows.push_back(std::move(row));
    } catch (...) {
        // A failure while fetching fails the open: no partial result is shown as complete.
        rows.clear();
        // The statement is the command's and outlives this call, so it has to be closed on this
        // way out as well.
        st->close();
        throw;
    }
    st->close();
}

bool TCustomADODataSet::InternalFetch(QVector<TFieldDef>& defs, std::unique_ptr<RowStore>& store)
{
    EngineStatement* st = runForRows(defs);
    try {
        // The store's columns and the definitions both follow st->columns(), so LoadRows can use a
        // definition's index as the store's column number.
        store = std::make_unique<RowStore>(int(st->columns().size()));
        // The hint just sizes the memory. Where the rows end is decided by fetchInto.
        if (const qint64 n = st->rowCountHint(); n > 0) store->reserve(n);
        while (st->fetchInto(*store)) {}
    } catch (...) {
        // A failure while fetching fails the open: no partial result is shown as complete.
        store.reset();
        st->close();
        throw;
    }
    st->close();
    // True tells readRows that the store holds the result, so InternalOpen is not called.
    return true;
}

// Nothing is left to release, because the statement was closed as soon as its rows had been read.
void TCustomADODataSet::InternalClose() {}

// Groups the data fields by base table, in order of first appearance: o.id, c.name, o.total gives
// o with two fields and c with one. Expressions have no base table and fall out.
QVector<TCustomADODataSet::BaseTable> TCustomADODataSet::baseTables(bool needKeys) const
{
    QVector<BaseTable> tables;
    for (TField* f : FieldList()) {
        if (f->FieldKind() != fkData || f->BaseTable().isEmpty()) continue;
        auto it = std::find_if(tables.begin(), tables.end(), [&](const BaseTable& t) { return t.name == f->BaseTable(); });
        // push_back may move the array, so the iterator is taken anew.
        if (it == tables.end()) { tables.push_back({f->BaseTable(), {}, {}}); it = tables.end() - 1; }
        it->fields << f;
        if (f->IsKey()) it->keys << f;
    }
    if (needKeys) {
        Engine* e = Connection()->engine();
        for (BaseTable& t : tables) {
            const QStringList pk = e->primaryKey(t.name);
            // A key is usable just when the whole primary key is among the fields. With a key of
            // two columns and one of them selected, the WHERE clause could hit several records, so
            // the list is emptied and the caller raises an error.
            bool complete = !pk.isEmpty();
            for (const QString& k : pk) {
                bool found = false;
                for (TField* f : t.keys) found = found || f->BaseColumn().compare(k, Qt::CaseInsensitive) == 0;
                complete = complete && found;
            }
            if (!complete) t.keys.clear();
        }
    }
    return tables;
}

qint64 TCustomADODataSet::runStatement(const QString& sql, const QVector<QVariant>& values, QVector<QVariant>* returned)
{
    auto st = Connection()->engine()->prepare(sql, false);
    st->execute(values);
    if (returned) {
        // The caller's vector is emptied first and then takes one row, which is enough for the
        // RETURNING of a single INSERT.
        returned->clear();
        st->fetch(*returned);
    }
    const qint64 n = st->rowsAffected();
    st->close();
    return n;
}

// Writes the record to each base table it draws from. The row is changed in place, so numbers
// given by the engine get back to Post and into the stored record.
void TCustomADODataSet::InternalPost(Row& row, bool inserting)
{
    if (!Connection()) DatabaseError(QStringLiteral("Missing Connection or ConnectionString"));
    const SqlDialect d = Connection()->Dialect();
    // Keys are needed to find an existing record; an insert spares itself the primary key queries.
    const QVector<BaseTable> tables = baseTables(!inserting);
    if (tables.isEmpty()) DatabaseError(QStringLiteral("Insufficient base table information for updating or refreshing."));
    for (const BaseTable& t : tables) {
        QVector<QVariant> values;
        if (inserting) {
            QStringList cols, marks, autoCols;
            QVector<TField*> autoFields;
            for (TField* f : t.fields) {
                // The engine numbers these columns, so they stay out of the INSERT and are noted
                // for reading the number back.
                if (f->IsAutoIncrement()) { autoCols << quoteIdent(f->BaseColumn()); autoFields << f; continue; }
                const QVariant& v = row.v[f->slot()];
                // A column left out takes its default in the table, where an explicit Null would
                // override it.
                if (isNull(v)) continue;
                cols << quoteIdent(f->BaseColumn());
                values << v;
                marks << marker(d, int(values.size()));
            }
            QString sql = QStringLiteral("INSERT INTO ") + quoteIdent(t.name);
            // With no value to store, the column and value lists would be empty, which neither
            // engine accepts as SQL.
            sql += cols.isEmpty() ? QStringLiteral(" DEFAULT VALUES")
                                  : QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
            const bool returning = d == SqlDialect::PostgreSQL && !autoCols.isEmpty();
            if (returning) sql += QStringLiteral(" RETURNING ") + autoCols.join(QStringLiteral(", "));
            QVector<QVariant> got;
            runStatement(sql, values, returning ? &got : nullptr);
            if (returning) {
                // RETURNING lists the columns in the order of autoFields, so the two are paired by
                // index.
                for (int i = 0; i < autoFields.size() && i < got.size(); ++i)
                    row.v[autoFields[i]->slot()] = coerceToFieldType(got[i], autoFields[i]->DataType());
            } else if (autoFields.size() == 1) {
                // The engine tells one last number, so it can be assigned just when the table has
                // a single such field.
                row.v[autoFields[0]->slot()] = coerceToFieldType(Connection()->engine()->lastInsertId(), autoFields[0]->DataType());
            }
        } else {
            QStringList sets;
            for (TField* f : t.fields) {
                if (f->ReadOnly()) continue;
                const QVariant& now = row.v[f->slot()];
                const QVariant& was = row.orig.value(f->slot());
                // QVariant can find an integer 1 and a real 1.0 equal, so a changed type counts as
                // a change too.
                if (now == was && now.typeId() == was.typeId()) continue;
                values << now;
                sets << quoteIdent(f->BaseColumn()) + QStringLiteral(" = ") + marker(d, int(values.size()));
            }
            // This test comes before the key check: a joined table without a usable key causes an
            // error just when one of its own columns was changed.
            if (sets.isEmpty()) continue;
            if (t.keys.isEmpty()) DatabaseError(QStringLiteral("Insufficient key column information for updating or refreshing."));
            QStringList where;
            for (TField* k : t.keys) {
                // The original key values find the record even when the edit changes the key
                // itself. The numbering runs on from the SET list: after two changed columns the
                // first key is marker 3.
                values << row.orig.value(k->slot());
                where << quoteIdent(k->BaseColumn()) + QStringLiteral(" = ") + marker(d, int(values.size()));
            }
            const QString sql = QStringLiteral("UPDATE ") + quoteIdent(t.name) + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
                              + QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
            // No affected record means that it is gone or its key was changed elsewhere. The error
            // makes Post keep the record in edit.
            if (runStatement(sql, values) == 0)
                DatabaseError(QStringLiteral("Row cannot be located for updating. Some values may have been changed since it was last read."));
        }
    }
}

void TCustomADODataSet::InternalDelete(const Row& row)
{
    if (!Connection()) DatabaseError(QStringLiteral("Missing Connection or ConnectionString"));
    const SqlDialect d = Connection()->Dialect();
    const QVector<BaseTable> tables = baseTables(true);
    if (tables.isEmpty()) DatabaseError(QStringLiteral("Insufficient base table information for updating or refreshing."));
    // The record is deleted from one table, that of the first field with a base table. In a join
    // of o.id and c.name the record of o goes and that of c stays.
    const BaseTable& t = tables.first();
    if (t.keys.isEmpty()) DatabaseError(QStringLiteral("Insufficient key column information for updating or refreshing."));
    // Where original values are kept they are used, since the current key may already be an edited
    // one.
    const QVector<QVariant>& source = row.orig.isEmpty() ? row.v : row.orig;
    QVector<QVariant> values;
    QStringList where;
    for (TField* k : t.keys) {
        values << source.value(k->slot());
        where << quoteIdent(k->BaseColumn()) + QStringLiteral(" = ") + marker(d, int(values.size()));
    }
    const QString sql = QStringLiteral("DELETE FROM ") + quoteIdent(t.name) + QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // The error leaves InternalDelete before TDataSet::Delete has removed the record from memory.
    if (runStatement(sql, values) == 0)
        DatabaseError(QStringLiteral("Row cannot be located for updating. Some values may have been changed since it was last read."));
}

// ---------------------------------------------------------------- SQL strings and query

QString TSQLStrings::Text() const
{
    QString s;
    for (const QString& l : m_lines) s += l + QStringLiteral("\r\n");
    return s;
}

void TSQLStrings::SetText(const QString& text)
{
    QString t = text;
    // The pairs must go first; otherwise one CR LF would become two line breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_lines = t.split(QLatin1Char('\n'));
    // A closing line break leaves an empty last part: "a", "b" and "" for two lines. Removing it
    // lets the result of Text() come back as the same lines.
    if (t.endsWith(QLatin1Char('\n'))) m_lines.removeLast();
    // Splitting an empty text gives one empty string, which would count as a line.
    if (t.isEmpty()) m_lines.clear();
    changed();
}

void TSQLStrings::Add(const QString& line)
{
    m_lines << line;
    changed();
}

void TSQLStrings::Clear()
{
    m_lines.clear();
    changed();
}

void TSQLStrings::EndUpdate()
{
    // The outermost EndUpdate reports, once, and just if something changed meanwhile. A call
    // without its BeginUpdate does nothing.
    if (m_updating > 0 && --m_updating == 0 && m_pending) {
        m_pending = false;
        if (m_changed) m_changed();
    }
}

void TSQLStrings::changed()
{
    // Each report closes the query and parses the text again, so a statement built line by line
    // should stand between BeginUpdate and EndUpdate.
    if (m_updating > 0) { m_pending = true; return; }
    if (m_changed) m_changed();
}

TADOQuery::TADOQuery(QObject* owner) : TCustomADODataSet(owner), m_sql([this] { sqlChanged(); }) {}

void TADOQuery::sqlChanged()
{
    // The rows on hand belong to the old statement, so the query closes before it takes the new
    // text.
    if (!Loading()) Close();
    SetCommandText(m_sql.Text());
}

TParameter* TADOQuery::ParamByName(const QString& name) const
{
    // FindParam answers null instead of raising, so the error can carry this query's name.
    if (TParameter* p = Parameters().FindParam(name)) return p;
    DatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

qint64 TADOQuery::DoExecSQL()
{
    if (DataSource() && DataSource()->DataSet() && Parameters().Count() > 0) BindMasterParams();
    for (int i = 0; i < Parameters().Count(); ++i) {
        TParameter* p = Parameters().Items(i);
        if (p->DataType() != ftBCD) continue;
        // BCD goes to the engine as text; a Null stays Null (not an empty text).
        const bool null = p->IsNull();
        const QString text = p->AsString();
        // The text must be read before this line empties the value. The parameter keeps the text
        // type afterwards, so a later run passes it by unless its type is set back to BCD.
        p->SetValue(dbNull());
        p->SetDataType(ftFixedChar);
        if (!null) p->SetValue(QVariant(text));
    }
    m_rowsAffected = m_command->Execute();
    return m_rowsAffected;
}

// ---------------------------------------------------------------- blob stream

TADOBlobStream::TADOBlobStream(TField* field, TBlobStreamMode mode) : m_field(field), m_mode(mode)
{
    // Writing is checked here because the destructor, which stores the data, cannot raise an error
    // to its caller.
    if (mode != bmRead) {
        if (field->ReadOnly()) throw DbError(QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayName()));
        const TDataSetState s = field->DataSet()->State();
        if (s != dsEdit && s != dsInsert) throw DbError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    // Write mode starts empty and replaces the content; read-write mode starts with the field's
    // bytes and keeps what is not overwritten.
    if (mode != bmWrite) m_data = field->AsBytes();
    setBuffer(&m_data);
    open(mode == bmRead ? QIODevice::ReadOnly : QIODevice::ReadWrite);
}

qint64 TADOBlobStream::writeData(const char* data, qint64 len)
{
    // A stream opened for writing but not written to leaves the field as it was.
    m_written = true;
    return QBuffer::writeData(data, len);
}

TADOBlobStream::~TADOBlobStream()
{
    // The stream must go before the record is posted: later SetValue raises, and the error ends in
    // the handler because it may not leave a destructor. If the field was freed meanwhile, the
    // pointer is null and the data is dropped.
    if (m_written && m_field) {
        try {
            if (isStringType(m_field->DataType())) m_field->SetValue(QVariant(QString::fromUtf8(m_data)));
            else m_field->SetValue(QVariant(m_data));
        } catch (const std::exception& e) {
            handleDbException(e);
        }
    }
    close();
}

} // namespace qav
