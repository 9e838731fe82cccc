/*
 * Carries SQL and its parameters from the application to a PostgreSQL or SQLite engine behind
 * ADO-style classes. A command text has its :name markers turned into ? and its names collected as
 * parameters; at run time the connection translates that text from the Jet dialect, caches the
 * translation, and the command prepares a statement and binds the parameter values in marker
 * order. Commands and data sets register with their connection, which drops their statements or
 * closes them before its engine goes. A generation number, raised on each open and close, tells a
 * command that its prepared statement belongs to an earlier engine.
 */
#include "core/db/ado.h"

#include "core/db/dataset.h"
#include "core/db/engine.h"
#include "core/paths.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QtDebug>

namespace qav {

namespace {
// Guards exceptionHandler, which may be replaced on one thread while another is reporting an
// error.
QMutex handlerMutex;
DbExceptionHandler exceptionHandler;
} // namespace

// An empty handler is allowed: handleDbException then falls back to a warning in the log.
void setDbExceptionHandler(DbExceptionHandler handler)
{
    QMutexLocker lock(&handlerMutex);
    exceptionHandler = std::move(handler);
}

// The handler is copied under the lock and called after it is released. QMutex is not recursive,
// so a handler that installs another one would deadlock if it ran with the lock held.
void handleDbException(const std::exception& e)
{
    DbExceptionHandler h;
    {
        QMutexLocker lock(&handlerMutex);
        h = exceptionHandler;
    }
    if (h) h(e);
    else qWarning("%s", e.what());
}

// Puts the component's name before the message when it has one, as in "Query1: message".
void TComponent::DatabaseError(const QString& message) const
{
    throw DbError(Name().isEmpty() ? message : Name() + QStringLiteral(": ") + message);
}

// ---------------------------------------------------------------- parameters

QString TParameter::AsString() const { return isNull(m_value) ? QString() : variantToText(m_value); }

// The type is set first, because SetValue infers a type just for ftUnknown and would otherwise
// keep the earlier one.
void TParameter::SetAsDateTime(const QDateTime& d)
{
    m_dataType = ftDateTime;
    SetValue(QVariant(d));
}

// Normalises null to dbNull, settles the type, enlarges the size if needed, stores the value and
// hands it on to the next parameter of the same name. Setting one parameter can therefore change
// later ones.
void TParameter::SetValue(const QVariant& in)
{
    QVariant v = in;
    if (isNull(v)) {
        v = dbNull();
    } else {
        // The first non-null value fixes an unknown type; later values do not change it. Text
        // given to a blob parameter is stored as its UTF-8 bytes.
        if (m_dataType == ftUnknown)
            m_dataType = fieldTypeOfVariant(v);
        else if (m_dataType == ftBlob && v.typeId() == QMetaType::QString)
            v = QVariant(v.toString().toUtf8());
    }
    switch (m_dataType) {
    case ftUnknown: case ftString: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftFixedChar: case ftWideString: {
        // The size grows but does not shrink. Null and empty text count as -1, and a value that is
        // neither text nor bytes as 16. Starting from 0, null gives -1, then "abc" gives 3, and a
        // following "a" leaves 3.
        int size;
        if (isNull(v)) size = -1;
        else if (v.typeId() == QMetaType::QByteArray) size = int(v.toByteArray().size());
        else if (v.typeId() == QMetaType::QString) { size = int(v.toString().size()); if (size == 0) size = -1; }
        else size = 16;
        if (m_size == 0 || m_size < size) m_size = size;
        break;
    }
    default:
        break;
    }
    m_value = v;
    // Propagation to the next parameter of the same name (which carries on from there).
    if (m_collection) {
        // A parameter outside the list gets -1 here, and the loop then does not run.
        const int self = m_collection->IndexOf(this);
        for (int i = self + 1; self >= 0 && i < m_collection->Count(); ++i) {
            TParameter* p = m_collection->Items(i);
            // Names of another length never match (a statement of many rows has hundreds of
            // parameters, each set in turn).
            if (p->m_name.size() == m_name.size() && p->m_name.compare(m_name, Qt::CaseInsensitive) == 0) {
                // The recursive call walks the rest of the chain, hence the break. With parameters
                // a, b, a, a, setting the first sets the third, which sets the fourth; setting the
                // third leaves the first alone.
                p->SetValue(v);
                break;
            }
        }
    }
}

// Reads the stream into the value under the given type. A closed stream is opened and stays open;
// one that can seek is read from its start whatever its position, a sequential one from where it
// stands.
void TParameter::LoadFromStream(QIODevice& stream, int dataType)
{
    // Set before SetValue, so that the declared type decides the conversion and is not inferred
    // from the data.
    m_dataType = dataType;
    if (!stream.isOpen() && !stream.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Cannot read the stream: ") + stream.errorString());
    if (!stream.isSequential()) stream.seek(0);
    const QByteArray data = stream.readAll();
    switch (dataType) {
    case ftString: case ftMemo: case ftFixedChar:
        SetValue(QVariant(QString::fromUtf8(data)));
        break;
    case ftWideString:
        // The bytes are taken as UTF-16 units in the machine's byte order; the division by two
        // drops an odd last byte.
        SetValue(QVariant(QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2)));
        break;
    default:
        SetValue(QVariant(data));
    }
}

void TParameter::LoadFromFile(const QString& fileName, int dataType)
{
    // The mapped path is opened, while the error message shows the name as the caller gave it.
    QFile f(mapPath(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    LoadFromStream(f, dataType);
}

// The value goes last: SetValue works with the name, type and size copied above, and passes the
// value on to later parameters of the new name in this parameter's own list.
void TParameter::Assign(const TParameter& o)
{
    m_name = o.m_name;
    m_attributes = o.m_attributes;
    m_dataType = o.m_dataType;
    m_direction = o.m_direction;
    m_numericScale = o.m_numericScale;
    m_precision = o.m_precision;
    m_size = o.m_size;
    SetValue(o.m_value);
}

void TParameter::AssignField(const TField& field)
{
    int t = field.DataType();
    // An auto-increment field is bound as a plain integer, as the parameter merely carries its
    // number.
    if (t == ftAutoInc) t = ftInteger;
    m_dataType = t;
    // A field without a size leaves the parameter's present size in place.
    if (field.Size() > 0) m_size = field.Size();
    SetValue(field.Value());
}

int TParameter::Index() const { return m_collection ? m_collection->IndexOf(this) : -1; }

TParameter* TParameters::Items(int i) const
{
    if (i < 0 || i >= Count())
        throw DbError(QStringLiteral("List index out of bounds (%1)").arg(i));
    return m_items[size_t(i)].get();
}

// Names compare without case, and the first of several equal names is returned. SetValue on that
// one reaches the later ones too.
TParameter* TParameters::FindParam(const QString& name) const
{
    for (const auto& p : m_items)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0) return p.get();
    return nullptr;
}

// For callers that require the parameter: a missing name raises an error of kind NotFound, with
// the owner's name in front when it has one.
TParameter* TParameters::ParamByName(const QString& name) const
{
    if (TParameter* p = FindParam(name)) return p;
    const QString msg = QStringLiteral("Parameter '%1' not found").arg(name);
    const QString owner = m_owner ? m_owner->Name() : QString();
    throw DbError(owner.isEmpty() ? msg : owner + QStringLiteral(": ") + msg, QString(), DbError::NotFound);
}

// The list owns the parameter. The returned pointer stays valid while the list grows, since the
// items are held by unique_ptr.
TParameter* TParameters::AddParameter()
{
    m_items.push_back(std::make_unique<TParameter>(this));
    return m_items.back().get();
}

TParameter* TParameters::CreateParameter(const QString& name, int dataType, TParameterDirection dir, int size, const QVariant& value)
{
    TParameter* p = AddParameter();
    p->SetName(name);
    p->SetDataType(dataType);
    p->SetDirection(dir);
    p->SetSize(size);
    // An invalid QVariant means that no value was given, so the parameter keeps its initial state
    // and is not set to null.
    if (value.isValid()) p->SetValue(value);
    return p;
}

int TParameters::IndexOf(const TParameter* p) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == p) return int(i);
    return -1;
}

// Moves the parameters over and frees those held before, so pointers to the old items become
// invalid while pointers to the moved ones survive.
void TParameters::TakeFrom(TParameters& other)
{
    m_items = std::move(other.m_items);
    other.m_items.clear();
    // Without the new back pointer, SetValue and Index would search the list the parameter has
    // left.
    for (auto& p : m_items) p->m_collection = this;
}

namespace {
// Length of a Jet date literal starting at i ("#...#" of digits, separators and AM/PM), or 0.
int jetDateLiteralLength(const QString& s, int i)
{
    // A digit must follow the opening #, then 4 to 24 digits, separators or spaces. In #2024-03-05
    // 10:20:30# the first 2 is followed by 18 such characters, which gives a length of 21.
    static const QRegularExpression rx(QStringLiteral("#[0-9][0-9/.: -]{4,24}(?:[AaPp][Mm])?#"));
    // Anchored at i, so that a date further along in the text does not count as a match here.
    const auto m = rx.match(s, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return m.hasMatch() ? int(m.capturedLength()) : 0;
}
} // namespace

// Replaces each :name outside quotes by ? and appends its name to names, once per marker even when
// it repeats. "a = :x or b = :x" becomes "a = ? or b = ?" with the names x, x, so positions in the
// list match the markers.
QString TParameters::ParseSQL(const QString& sql, QStringList* names)
{
    auto isQuote = [](QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`'); };
    // These six characters end an unquoted name. Others, operators included, become part of it, so
    // :a+1 is read as a parameter named "a+1".
    auto isDelim = [](QChar c) {
        return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char(' ') || c == QLatin1Char(')')
            || c == QLatin1Char(',') || c == QLatin1Char(';');
    };
    QString out;
    out.reserve(sql.size());
    bool literal = false;
    const int n = sql.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (isQuote(c)) {
            // A doubled quote inside a literal, as in 'O''Brien', switches the flag off and on
            // again and so leaves it right for what follows.
            literal = !literal;
            out += c;
        } else if (c == QLatin1Char('#') && !literal && jetDateLiteralLength(sql, i) > 0) {
            // A Jet date literal (#2024-03-05 10:20:30#): its colons are no markers.
            const int len = jetDateLiteralLength(sql, i);
            out += sql.mid(i, len);
            // The loop's own increment adds the last step, so scanning resumes just after the
            // closing #.
            i += len - 1;
        } else if (c == QLatin1Char(':') && !literal && i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
            // A doubled colon stands for one literal colon: "::" comes out as ":" and no parameter
            // is made.
            out += c;
            ++i;
        } else if (c == QLatin1Char(':') && !literal && i + 1 < n && !isDelim(sql[i + 1])) {
            int j = i + 1;
            QString name;
            // A quoted name may hold delimiters: :"my name" gives the parameter "my name" without
            // its quotes. If the closing quote is missing, the name runs to the end of the text.
            if (isQuote(sql[j])) {
                const QChar q = sql[j];
                int k = j + 1;
                while (k < n && sql[k] != q) name += sql[k++];
                j = k < n ? k + 1 : k;
            } else {
                while (j < n && !isDelim(sql[j])) name += sql[j++];
            }
            if (names) names->append(name);
            out += QLatin1Char('?');
            // Leaves i on the last character consumed, so the delimiter after the name is still
            // copied to the output.
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// Converts a parameter's value to what the engine is to bind, going by the declared type before
// the type of the value itself. Null stays null for all types.
QVariant engineValue(const TParameter& p)
{
    const QVariant v = p.Value();
    if (isNull(v)) return dbNull();
    const int t = p.DataType();
    try {
        if (isStringType(t) || t == ftGuid) {
            if (v.typeId() == QMetaType::QByteArray) return QVariant(QString::fromUtf8(v.toByteArray()));
            if (v.typeId() == QMetaType::QDateTime) return QVariant(dateTimeToIso(v.toDateTime()));
            return QVariant(variantToText(v));
        }
        if (isIntegerType(t)) return QVariant(variantToInt(v));
        if (t == ftBoolean) return QVariant(variantToBool(v));
        if (isFloatType(t)) return QVariant(variantToFloat(v));
        if (isDateType(t)) return QVariant(variantToDateTime(v));
        if (t == ftBlob || t == ftBytes || t == ftVarBytes || t == ftGraphic || t == ftTypedBinary || t == ftOraBlob)
            return v.typeId() == QMetaType::QByteArray ? v : QVariant(variantToText(v).toUtf8());
    } catch (const DbError&) {
        // A value its declared type cannot hold goes as text; the engine reports what it makes of it.
        return QVariant(variantToText(v));
    }
    // Reached by types not handled above; a plain int is widened to 64 bits, and other values pass
    // unchanged.
    if (v.typeId() == QMetaType::Int) return QVariant(qint64(v.toInt()));
    return v;
}

// ---------------------------------------------------------------- connection strings

ConnectionStringInfo ParseConnectionString(const QString& cs)
{
    // Keys are lower-cased and trimmed, so "User ID" is looked up as "user id". Text after the
    // last pair that has no = is ignored.
    QHash<QString, QString> kv;
    const int n = cs.size();
    int i = 0;
    while (i < n) {
        int eq = cs.indexOf(QLatin1Char('='), i);
        if (eq < 0) break;
        const QString key = cs.mid(i, eq - i).trimmed().toLower();
        int j = eq + 1;
        while (j < n && cs[j] == QLatin1Char(' ')) ++j;
        QString value;
        if (j < n && (cs[j] == QLatin1Char('"') || cs[j] == QLatin1Char('\''))) {
            const QChar q = cs[j];
            int k = j + 1;
            while (k < n) {
                if (cs[k] == q) {
                    // Inside quotes a doubled quote stands for one, and semicolons are plain text:
                    // Password="a;b""c" gives a;b"c.
                    if (k + 1 < n && cs[k + 1] == q) { value += q; k += 2; continue; }
                    break;
                }
                value += cs[k++];
            }
            j = k + 1;
            const int semi = cs.indexOf(QLatin1Char(';'), j);
            i = semi < 0 ? n : semi + 1;
        } else {
            const int semi = cs.indexOf(QLatin1Char(';'), j);
            value = cs.mid(j, (semi < 0 ? n : semi) - j).trimmed();
            i = semi < 0 ? n : semi + 1;
        }
        // The first occurrence of a key wins; later ones are ignored.
        if (!key.isEmpty() && !kv.contains(key)) kv.insert(key, value);
    }
    ConnectionStringInfo info;
    const QString provider = kv.value(QStringLiteral("provider")).trimmed().toLower();
    const QString source = kv.value(QStringLiteral("data source"), kv.value(QStringLiteral("server")));
    // The Jet and ACE providers named files, so their data source is opened as an SQLite file.
    if (provider == QLatin1String("sqlite") || provider.startsWith(QLatin1String("microsoft.jet.oledb"))
        || provider.startsWith(QLatin1String("microsoft.ace.oledb"))) {
        info.postgres = false;
        info.file = source;
    } else if (provider == QLatin1String("postgresql") || provider.startsWith(QLatin1String("sqloledb"))
               || provider.startsWith(QLatin1String("sqlncli")) || provider.startsWith(QLatin1String("msoledbsql"))
               || provider.startsWith(QLatin1String("msdaora")) || provider.startsWith(QLatin1String("oraoledb"))) {
        // SQL Server and Oracle providers lead to PostgreSQL too, so strings written for those
        // servers are still accepted.
        info.postgres = true;
        QString host = source.trimmed();
        // host[:port]; SQL Server writes host,port.
        const int sep = host.lastIndexOf(QRegularExpression(QStringLiteral("[:,]")));
        // The part after the last colon or comma is cut off just when it is a number: "db1,5433"
        // gives host db1 and port 5433, "db1:abc" stays whole. A host starting with a bracket, as
        // IPv6 addresses do, is left as it is.
        if (sep > 0 && !host.startsWith(QLatin1Char('['))) {
            bool ok = false;
            const int port = host.mid(sep + 1).toInt(&ok);
            if (ok) { info.port = port; host.truncate(sep); }
        }
        info.host = host.isEmpty() ? QStringLiteral("localhost") : host;
        info.user = kv.value(QStringLiteral("user id"), kv.value(QStringLiteral("uid")));
        info.password = kv.value(QStringLiteral("password"), kv.value(QStringLiteral("pwd")));
        info.database = kv.value(QStringLiteral("initial catalog"), kv.value(QStringLiteral("database")));
    } else {
        // A string without a provider ends up here as well.
        throw DbError(QStringLiteral("Provider cannot be found. It may not be properly installed."));
    }
    return info;
}

// ---------------------------------------------------------------- connection

TADOConnection::TADOConnection(QObject* owner) : TComponent(owner) {}

// The engine member is destroyed after this body, so the statements are released while it still
// exists.
TADOConnection::~TADOConnection()
{
    for (TADOCommand* c : std::as_const(m_commands)) c->DropStatement();
    for (TDataSet* ds : std::as_const(m_dataSets)) ds->DetachConnection();
}

// Refused while an engine object is held, even one whose server is lost; Close must come first.
void TADOConnection::SetConnectionString(const QString& s)
{
    if (m_engine)
        DatabaseError(QStringLiteral("Operation is not allowed when the object is open."));
    m_connectionString = s;
}

bool TADOConnection::Connected() const { return m_engine && m_engine->alive(); }

bool TADOConnection::ProbeConnected() { return m_engine && m_engine->probeAlive(); }

void TADOConnection::SetConnected(bool on)
{
    if (on) Open();
    else Close();
}

// Does nothing on a live connection. If parsing or opening fails, the exception leaves the
// connection without an engine and the generation unraised.
void TADOConnection::Open()
{
    if (m_engine && m_engine->alive()) return;
    if (m_engine) Close();  // a lost server: start over
    const ConnectionStringInfo info = ParseConnectionString(m_connectionString);
    if (info.postgres) {
        ConnectionParams p;
        p.postgres = true;
        p.host = info.host;
        p.port = info.port;
        p.user = info.user;
        p.password = info.password;
        p.database = info.database;
        m_engine = openPostgresEngine(p);
    } else {
        if (info.file.trimmed().isEmpty())
            throw DbError(QStringLiteral("Could not find file ''."));
        const QString file = info.file == QLatin1String(":memory:") ? info.file : mapPath(info.file);
        m_engine = openSqliteEngine(file);
    }
    ++m_generation;
    m_transLevel = m_engineLevel = 0;
    // Translations depend on the dialect, which may differ if the connection string was changed
    // while closed.
    m_sqlCache.clear();
}

void TADOConnection::Close()
{
    // Works on a copy of the registered data sets, so the loop does not depend on the list staying
    // unchanged while they close.
    const QList<TDataSet*> open(m_dataSets.begin(), m_dataSets.end());
    for (TDataSet* ds : open)
        if (ds->Active()) ds->Close();
    // Statements must go before the engine that prepared them.
    for (TADOCommand* c : std::as_const(m_commands)) c->DropStatement();
    m_engine.reset();
    ++m_generation;
    m_transLevel = m_engineLevel = 0;
}

// Opens on demand when there is no engine. A lost engine is returned as it is, and its calls
// raise; replacing it is left to Open.
Engine* TADOConnection::engine()
{
    if (!m_engine) Open();
    return m_engine.get();
}

// Answers without opening: with no engine it judges by the connection string, and one that cannot
// be parsed counts as SQLite.
SqlDialect TADOConnection::Dialect() const
{
    if (m_engine) return m_engine->dialect();
    try {
        return ParseConnectionString(m_connectionString).postgres ? SqlDialect::PostgreSQL : SqlDialect::SQLite;
    } catch (const DbError&) {
        return SqlDialect::SQLite;
    }
}

// Returns the translated text and, through paramCount, the number of markers the caller must bind.
// Both are cached under the Jet text, so a repeated statement is translated once; a miss may open
// the connection.
QString TADOConnection::nativeSql(const QString& jetSql, int* paramCount)
{
    auto it = m_sqlCache.constFind(jetSql);
    if (it != m_sqlCache.constEnd()) {
        if (paramCount) *paramCount = it->second;
        return it->first;
    }
    int n = 0;
    const QString native = jetToNative(jetSql, engine()->dialect(), &n);
    // Keeps texts with built-in values from filling memory: past 2000 entries the whole cache is
    // emptied and rebuilt by use.
    if (m_sqlCache.size() > 2000) m_sqlCache.clear();
    m_sqlCache.insert(jetSql, qMakePair(native, n));
    if (paramCount) *paramCount = n;
    return native;
}

// The open transaction is lost with the server, so the levels return to 0 before listeners are
// told.
void TADOConnection::reportLost(const DbError& e)
{
    m_transLevel = m_engineLevel = 0;
    Q_EMIT ConnectionLost(e.message());
}

// The outermost level is a real transaction, inner ones are savepoints: the first call runs BEGIN
// and returns 1, the second runs SAVEPOINT qav_tx2 and returns 2. The levels rise after the engine
// has accepted the statement.
int TADOConnection::BeginTrans()
{
    Engine* e = engine();
    try {
        if (m_engineLevel == 0) e->exec(QStringLiteral("BEGIN"));
        else e->exec(QStringLiteral("SAVEPOINT qav_tx%1").arg(m_engineLevel + 1));
    } catch (const DbError& err) {
        if (err.kind() == DbError::ConnectionLost) reportLost(err);
        throw;
    }
    ++m_engineLevel;
    m_transLevel = m_engineLevel;
    return m_transLevel;
}

// Ends the innermost level: at 2 it releases qav_tx2, at 1 it commits. Without a transaction it
// does no more than the idle check.
void TADOConnection::CommitTrans()
{
    if (m_engineLevel > 0) {
        try {
            if (m_engineLevel == 1) m_engine->exec(QStringLiteral("COMMIT"));
            else m_engine->exec(QStringLiteral("RELEASE SAVEPOINT qav_tx%1").arg(m_engineLevel));
        } catch (const DbError& err) {
            if (err.kind() == DbError::ConnectionLost) { reportLost(err); throw; }
            // A failed commit ends the transaction on the engine; the level follows it.
            if (m_engineLevel == 1) {
                // Errors of this rollback are swallowed, so that the caller gets the reason the
                // commit failed.
                try { m_engine->exec(QStringLiteral("ROLLBACK")); } catch (const DbError&) {}
                m_engineLevel = 0;
                m_transLevel = 0;
            }
            throw;
        }
        --m_engineLevel;
    }
    if (m_transLevel > 0) --m_transLevel;
    CheckIdle();
}

void TADOConnection::RollbackTrans()
{
    if (m_engineLevel > 0) {
        try {
            if (m_engineLevel == 1) m_engine->exec(QStringLiteral("ROLLBACK"));
            else {
                // Rolling back to a savepoint undoes the work but keeps the savepoint; the release
                // removes it, so the level can be used again.
                m_engine->exec(QStringLiteral("ROLLBACK TO SAVEPOINT qav_tx%1").arg(m_engineLevel));
                m_engine->exec(QStringLiteral("RELEASE SAVEPOINT qav_tx%1").arg(m_engineLevel));
            }
        } catch (const DbError& err) {
            if (err.kind() == DbError::ConnectionLost) { reportLost(err); throw; }
            throw;
        }
        --m_engineLevel;
    }
    if (m_transLevel > 0) --m_transLevel;
    CheckIdle();
}

// Closes a connection that nothing needs: no active data set, no transaction, not loading and no
// request to keep it open.
void TADOConnection::CheckIdle()
{
    if (!Connected() || m_keepConnection || InTransaction() || Loading()) return;
    for (TDataSet* ds : std::as_const(m_dataSets))
        if (ds->Active()) return;
    Close();
}

qint64 TADOConnection::Execute(const QString& sql)
{
    int n = 0;
    const QString native = nativeSql(sql, &n);
    try {
        auto st = engine()->prepare(native, false);
        // This call takes no values, so markers found in the text are bound as null.
        st->execute(QVector<QVariant>(n, dbNull()));
        return st->rowsAffected();
    } catch (const DbError& err) {
        if (err.kind() == DbError::ConnectionLost) reportLost(err);
        throw;
    }
}

// Passes the text to the engine untranslated; it must be in the engine's own dialect.
void TADOConnection::ExecuteNative(const QString& sql)
{
    try {
        engine()->exec(sql);
    } catch (const DbError& err) {
        if (err.kind() == DbError::ConnectionLost) reportLost(err);
        throw;
    }
}

// ---------------------------------------------------------------- command

TADOCommand::TADOCommand(QObject* owner) : TComponent(owner), m_params(this) {}

TADOCommand::~TADOCommand()
{
    // Otherwise the connection would later call DropStatement on a freed command.
    if (m_connection) m_connection->unregisterCommand(this);
}

void TADOCommand::SetConnection(TADOConnection* c)
{
    if (m_connection == c) return;
    // The statement belongs to the old connection's engine and cannot be carried over.
    DropStatement();
    if (m_connection) m_connection->unregisterCommand(this);
    m_connection = c;
    if (c) c->registerCommand(this);
}

void TADOCommand::SetPrepared(bool on)
{
    // Only marked here: the engine prepares at the first run, on the text as it then stands
    // (after translation), never on a text that is still to be translated.
    if (!on) DropStatement();
    m_prepared = on;
}

// Text commands containing a colon are parsed into markers and parameters; other texts are stored
// as given and, outside loading, clear the parameter list. The prepared statement is dropped in
// both cases.
void TADOCommand::SetCommandText(const QString& text)
{
    DropStatement();
    m_paramCheck = text.contains(QLatin1Char(':'));
    if (m_commandType == cmdText && !text.isEmpty() && m_paramCheck) {
        QStringList names;
        const QString parsed = TParameters::ParseSQL(text, &names);
        TParameters fresh(this);
        for (const QString& n : names) fresh.AddParameter()->SetName(n);
        // Carry the previous parameters over, each to the first new one of its name.
        for (int i = 0; i < m_params.Count(); ++i) {
            TParameter* old = m_params.Items(i);
            if (TParameter* p = fresh.FindParam(old->Name())) {
                // Assign without letting the value run on to later same-named items: those
                // take their own previous values in turn, or keep the fresh Unassigned.
                p->SetAttributes(old->Attributes());
                // The type precedes the value, because SetValue would infer one for an untyped
                // parameter.
                p->SetDataType(old->DataType());
                p->SetDirection(old->Direction());
                p->SetNumericScale(old->NumericScale());
                p->SetPrecision(old->Precision());
                p->SetSize(old->Size());
                if (old->Value().isValid()) p->SetValue(old->Value());
            }
        }
        m_commandText = parsed;
        // The engines describe no parameter types, so the parse is what the parameters get.
        if (!Loading() && (m_connection || !m_connectionString.isEmpty()) && fresh.Count() > 0)
            m_params.TakeFrom(fresh);
    } else {
        m_commandText = text;
        if (!Loading()) m_params.Clear();
    }
}

void TADOCommand::DropStatement()
{
    m_statement.reset();
    m_statementText.clear();
}

// The error names m_errorOwner when it is set, and this command otherwise.
TADOConnection* TADOCommand::conn()
{
    if (!m_connection) {
        const QString msg = QStringLiteral("Missing Connection or ConnectionString");
        const TComponent* owner = m_errorOwner ? m_errorOwner : this;
        throw DbError(owner->Name().isEmpty() ? msg : owner->Name() + QStringLiteral(": ") + msg);
    }
    return m_connection;
}

// Marker i takes parameter i, by position and not by name. Surplus parameters are ignored; too few
// raise an error before the engine is asked to execute.
QVector<QVariant> TADOCommand::boundValues() const
{
    QVector<QVariant> values(m_markerCount);
    if (m_markerCount > m_params.Count())
        throw DbError(QStringLiteral("No value given for one or more required parameters."), m_commandText);
    for (int i = 0; i < m_markerCount; ++i) values[i] = engineValue(*m_params.Items(i));
    return values;
}

// Prepares if needed, binds and executes. The returned statement remains owned by the command and
// is valid until the next DropStatement or re-preparation.
EngineStatement* TADOCommand::Run()
{
    TADOConnection* c = conn();
    if (m_commandText.trimmed().isEmpty())
        throw DbError(QStringLiteral("Command text was not set for the command object."));
    try {
        // Fetched first, since opening here clears the translation cache and raises the generation
        // that are both used below.
        Engine* e = c->engine();
        int n = 0;
        const QString native = c->nativeSql(m_commandText, &n);
        // The statement is reused while its native text and the generation are unchanged. Closing
        // and reopening raises the generation by two, so the same text is then prepared anew.
        if (!m_statement || m_statementText != native || m_statementGeneration != c->generation()) {
            m_statement.reset();
            m_statement = e->prepare(native, m_prepared);
            m_statementText = native;
            m_statementGeneration = c->generation();
        }
        m_markerCount = n;
        m_statement->execute(boundValues());
        return m_statement.get();
    } catch (const DbError& err) {
        if (err.kind() == DbError::ConnectionLost) {
            DropStatement();
            c->reportLost(err);
        }
        throw;
    }
}

qint64 TADOCommand::Execute()
{
    EngineStatement* st = Run();
    // Read before close, while the result of the run is still held.
    const qint64 n = st->rowsAffected();
    st->close();
    return n;
}

} // namespace qav
