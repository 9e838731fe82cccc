/*
 * Holds records in memory and gives them fields, a cursor, filters, sorting, editing and
 * master-detail links. Records lie in m_rows; m_view lists the indexes of those on show, and m_cur
 * is a position in m_view, so the current record is m_rows[m_view[m_cur]]. A record either has
 * values of its own or points into a packed block held by m_store, and a field finds its value by
 * its slot. Opening reads rows through the Internal hooks, then builds records, view and order; an
 * edit works on the copy m_edit, which Post passes to InternalPost before it replaces the stored
 * record. Data sources pass the dataset's events on to listeners and to detail datasets.
 */
#include "core/db/dataset.h"

#include "core/paths.h"

#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace qav {

QString dataSetEventName(DataSetEvent e)
{
    // The names must stand in the order of the enum, because its value is the index and is not
    // checked.
    static const char* const names[kDataSetEventCount] = {
        "AfterCancel", "AfterClose", "AfterDelete", "AfterEdit", "AfterInsert", "AfterOpen", "AfterPost",
        "AfterRefresh", "AfterScroll", "BeforeCancel", "BeforeClose", "BeforeDelete", "BeforeEdit",
        "BeforeInsert", "BeforeOpen", "BeforePost", "BeforeScroll", "OnCalcFields", "OnNewRecord"};
    return QString::fromLatin1(names[int(e)]);
}

// ================================================================ field

TField::TField(TDataSet* dataSet, const QString& name, int dataType, int size, TFieldKind kind)
    : m_dataSet(dataSet), m_name(name), m_dataType(dataType), m_size(size), m_kind(kind)
{
}

// Answers -1 for a field that is no longer in the dataset's list, such as one taken out by
// TakeField.
int TField::Index() const
{
    for (int i = 0; i < m_dataSet->FieldCount(); ++i)
        if (m_dataSet->Fields(i) == this) return i;
    return -1;
}

void TField::SetIndex(int to)
{
    auto& v = m_dataSet->m_fields;
    const int from = Index();
    if (from < 0) return;
    to = std::clamp(to, 0, int(v.size()) - 1);
    // The owning pointer is moved out first, so that erase does not free the field. The target is
    // the place after removal: moving a of a, b, c to 2 leaves b, c and then puts a at the end.
    auto item = std::move(v[size_t(from)]);
    v.erase(v.begin() + from);
    v.insert(v.begin() + to, std::move(item));
    // The field keeps its slot, so the values in the loaded records still belong to it.
    m_dataSet->Notify(deLayoutChange);
}

int TField::DisplayWidth() const
{
    // A negative width means that none was set. Otherwise the caption sets the least width: a text
    // field of size 4 labelled "Customer" gets 8.
    if (m_displayWidth >= 0) return m_displayWidth;
    if (isStringType(m_dataType) && m_size > 0) return std::max<int>(m_size, int(DisplayLabel().size()));
    return std::max(10, int(DisplayLabel().size()));
}

void TField::applyDef(const TFieldDef& d)
{
    m_readOnly = d.ReadOnly;
    m_required = d.Required;
    m_autoInc = d.AutoIncrement;
    m_baseTable = d.BaseTable;
    m_baseColumn = d.BaseColumn;
    m_key = d.Key;
    // An origin set earlier stays when the column has no base table.
    if (!d.BaseTable.isEmpty()) m_origin = d.BaseTable + QLatin1Char('.') + d.BaseColumn;
    // The flag is just added here; a later definition without a key does not take it away.
    if (m_key) m_providerFlags |= pfInKey;
}

QVariant TField::Value() const { return m_dataSet->fieldValue(this); }

bool TField::IsNull() const
{
    // The stored scalar answers without building a QVariant. Kind None means there is no such
    // scalar, and the value is then fetched in full.
    switch (m_dataSet->storedScalar(this).kind) {
    case RowStore::Scalar::Null: return true;
    case RowStore::Scalar::Bool: case RowStore::Scalar::Int: case RowStore::Scalar::Real: return false;
    case RowStore::Scalar::None: break;
    }
    return isNull(Value());
}

qint64 TField::AsLargeInt() const
{
    const RowStore::Scalar s = m_dataSet->storedScalar(this);
    switch (s.kind) {
    // Null reads as 0, so a caller who must tell it from a real 0 asks IsNull first.
    case RowStore::Scalar::Null: return 0;
    // True reads as -1, not 1; code that counts or compares must allow for that.
    case RowStore::Scalar::Bool: return s.i ? -1 : 0;
    case RowStore::Scalar::Int: return s.i;
    case RowStore::Scalar::Real: return doubleToInt(s.d);
    case RowStore::Scalar::None: break;
    }
    return variantToInt(Value());
}

double TField::AsFloat() const
{
    const RowStore::Scalar s = m_dataSet->storedScalar(this);
    switch (s.kind) {
    case RowStore::Scalar::Null: return 0;
    case RowStore::Scalar::Bool: return s.i ? -1 : 0;
    // A double holds integers exactly up to 2 to the 53rd; larger ones are rounded.
    case RowStore::Scalar::Int: return double(s.i);
    case RowStore::Scalar::Real: return s.d;
    case RowStore::Scalar::None: break;
    }
    return variantToFloat(Value());
}

bool TField::AsBoolean() const
{
    const RowStore::Scalar s = m_dataSet->storedScalar(this);
    switch (s.kind) {
    case RowStore::Scalar::Null: return false;
    // Any number but 0 is True, so both 1 and -1 serve.
    case RowStore::Scalar::Bool: case RowStore::Scalar::Int: return s.i != 0;
    case RowStore::Scalar::Real: return s.d != 0;
    case RowStore::Scalar::None: break;
    }
    return variantToBool(Value());
}
void TField::SetValue(const QVariant& v) { m_dataSet->setFieldValue(this, v); }
QVariant TField::OldValue() const { return m_dataSet->oldFieldValue(this); }

QString TField::AsString() const
{
    const QVariant v = Value();
    if (isNull(v)) return QString();
    // Bytes are read as UTF-8, the encoding in which SetAsString and AsBytes turn text into bytes.
    if (v.typeId() == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
    return variantToText(v);
}

void TField::SetAsString(const QString& s)
{
    // An empty text stays an empty text here, and empty bytes in the next branch; for numbers and
    // dates it means Null.
    if (isStringType(m_dataType) || m_dataType == ftGuid) SetValue(QVariant(s));
    else if (isBlobType(m_dataType) || m_dataType == ftBytes || m_dataType == ftVarBytes) SetValue(QVariant(s.toUtf8()));
    else if (s.isEmpty()) SetValue(dbNull());
    else SetValue(QVariant(s));
}

QByteArray TField::AsBytes() const
{
    const QVariant v = Value();
    // Null and empty content both give an empty array.
    if (isNull(v)) return QByteArray();
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    return variantToText(v).toUtf8();
}

QString TField::formatValue(bool display) const
{
    const QVariant v = Value();
    if (isNull(v)) return QString();
    // The display format is left out of the text for editing, which has to be readable as a value
    // again. A format on a field that is no number or date has no effect.
    if (display && !m_displayFormat.isEmpty()) {
        if (isFloatType(m_dataType) || isIntegerType(m_dataType)) return formatNumberPattern(variantToFloat(v), m_displayFormat);
        if (isDateType(m_dataType)) return formatDatePattern(variantToDateTime(v), m_displayFormat);
    }
    // Without a format, dates and times look alike for display and for editing.
    if (m_dataType == ftTime) return variantToDateTime(v).toString(QStringLiteral("HH:mm:ss"));
    if (m_dataType == ftDate) return variantToDateTime(v).toString(QStringLiteral("dd.MM.yyyy"));
    if (display && (m_dataType == ftBlob || m_dataType == ftGraphic)) return QStringLiteral("(BLOB)");
    if (display && (m_dataType == ftMemo || m_dataType == ftFmtMemo)) return QStringLiteral("(MEMO)");
    return AsString();
}

QString TField::DisplayText() const
{
    QString s = formatValue(true);
    // The handler gets the finished text by reference and may replace it; the last argument tells
    // it whether the text is for display or for editing.
    if (OnGetText) OnGetText(const_cast<TField*>(this), s, true);
    return s;
}

QString TField::Text() const
{
    QString s = formatValue(false);
    if (OnGetText) OnGetText(const_cast<TField*>(this), s, false);
    return s;
}

void TField::SetText(const QString& s)
{
    // The handler takes over completely: nothing is stored unless it does so itself.
    if (OnSetText) { OnSetText(this, s); return; }
    if (isStringType(m_dataType)) { SetValue(QVariant(s)); return; }
    // Blanks count as no input, so two spaces typed into a number field give Null. SetAsString
    // alone would try to convert them.
    if (s.trimmed().isEmpty()) { SetValue(dbNull()); return; }
    SetAsString(s);
}

void TField::SaveToStream(QIODevice& stream) const
{
    const QByteArray b = AsBytes();
    // A short write counts as a failure, not just an error answer.
    if (stream.write(b) != b.size())
        throw DbError(QStringLiteral("Stream write error: ") + stream.errorString());
}

void TField::SaveToFile(const QString& fileName) const
{
    // The mapped path is opened, while the message shows the name the caller gave. A Null field
    // leaves an empty file.
    QFile f(mapPath(fileName));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DbError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    SaveToStream(f);
}

void TField::LoadFromFile(const QString& fileName)
{
    QFile f(mapPath(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    const QByteArray b = f.readAll();
    // Text fields decode the file as UTF-8, other types take the bytes as they are. SetValue
    // raises unless the dataset is in edit or insert.
    if (isStringType(m_dataType)) SetValue(QVariant(QString::fromUtf8(b)));
    else SetValue(QVariant(b));
}

// ================================================================ data source

TDataSource::~TDataSource() { QObject::disconnect(m_link); }

void TDataSource::SetDataSet(TDataSet* ds)
{
    if (m_dataSet == ds) return;
    // The old link goes first; otherwise events of the former dataset would still arrive here.
    QObject::disconnect(m_link);
    m_dataSet = ds;
    if (ds) m_link = connect(ds, &TDataSet::DataEvent, this, &TDataSource::forward);
    // Listeners are told also when the dataset was taken away, so that they stop showing its
    // record.
    forward(deDataSetChange, nullptr);
}

void TDataSource::SetEnabled(bool on)
{
    if (m_enabled == on) return;
    m_enabled = on;
    // forward drops events while the source is off, so listeners hear of this when it is turned
    // on.
    forward(deDataSetChange, nullptr);
}

TDataSetState TDataSource::State() const { return m_dataSet && m_enabled ? m_dataSet->State() : dsInactive; }

void TDataSource::forward(int event, TField* field)
{
    if (!m_enabled) return;
    // The general event goes out first, then the narrower signals made from it. A null field
    // stands for a change that is not limited to one field.
    Q_EMIT DataEvent(event, field);
    if (event == deUpdateState) Q_EMIT StateChange();
    if (event == deFieldChange || event == deRecordChange || event == deDataSetChange || event == deDataSetScroll)
        Q_EMIT DataChange(field);
}

// ================================================================ filter expressions

struct TDataSet::FilterNode {
    // The kind decides which members count: value for Const, name for Field, a for Not and Neg, a
    // and b with op for Bin. IsNull uses a, Like uses a and b, In uses a and list, and these three
    // heed negate.
    enum Kind { Const, Field, Not, Neg, Bin, IsNull, Like, In } kind = Const;
    QVariant value;
    QString name, op;
    bool negate = false;
    std::shared_ptr<FilterNode> a, b;
    std::vector<std::shared_ptr<FilterNode>> list;
};

namespace {

using Node = std::shared_ptr<TDataSet::FilterNode>;

// The text comes without its quotes, hashes or brackets: [Unit Price] is a Name token with the
// text Unit Price. Keywords are Name tokens too and are recognised by the parser.
struct FTok {
    enum K { End, Num, Str, Date, Name, Op, LP, RP, Comma } k;
    QString t;
};

// A recursive descent parser with one method per level, from the loosest binding to the tightest:
// OR, AND, NOT, comparison, sum, product, sign, operand. So a = 1 OR b = 2 AND c = 3 means a = 1
// OR (b = 2 AND c = 3). The text is split in the constructor, which can therefore raise as well.
class FilterParser {
public:
    explicit FilterParser(const QString& s) : m_s(s) { lex(); }
    Node parse()
    {
        Node n = orExpr();
        // Without this test "a = 1 b" would quietly filter by its first part.
        if (m_toks[m_i].k != FTok::End) fail();
        return n;
    }

private:
    [[noreturn]] void fail() const
    {
        throw DbError(QStringLiteral("Filter expression incorrectly formatted: '%1'").arg(m_s));
    }
    void lex()
    {
        const int n = m_s.size();
        int i = 0;
        while (i < n) {
            const QChar c = m_s[i];
            if (c.isSpace()) { ++i; continue; }
            if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                QString v;
                int j = i + 1;
                for (;; ++j) {
                    if (j >= n) fail();
                    // A doubled quote stands for one: 'it''s' gives it's. The extra step here and
                    // the loop's own step pass both characters.
                    if (m_s[j] == c) { if (j + 1 < n && m_s[j + 1] == c) { v += c; ++j; continue; } break; }
                    v += m_s[j];
                }
                m_toks.push_back({FTok::Str, v});
                i = j + 1;
            } else if (c == QLatin1Char('#')) {
                // The text between the hashes is not checked until primary() converts it.
                const int j = m_s.indexOf(QLatin1Char('#'), i + 1);
                if (j < 0) fail();
                m_toks.push_back({FTok::Date, m_s.mid(i + 1, j - i - 1)});
                i = j + 1;
            } else if (c == QLatin1Char('[')) {
                // Brackets allow names with blanks or operator signs in them.
                const int j = m_s.indexOf(QLatin1Char(']'), i + 1);
                if (j < 0) fail();
                m_toks.push_back({FTok::Name, m_s.mid(i + 1, j - i - 1)});
                i = j + 1;
            } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && m_s[i + 1].isDigit())) {
                // A sign is not part of the number: -5 becomes an operator and a number, which
                // unary() joins.
                int j = i;
                while (j < n && (m_s[j].isDigit() || m_s[j] == QLatin1Char('.'))) ++j;
                m_toks.push_back({FTok::Num, m_s.mid(i, j - i)});
                i = j;
            } else if (c.isLetter() || c == QLatin1Char('_')) {
                // Dots belong to the name, so orders.id is looked up as one field name.
                int j = i;
                while (j < n && (m_s[j].isLetterOrNumber() || m_s[j] == QLatin1Char('_') || m_s[j] == QLatin1Char('.'))) ++j;
                m_toks.push_back({FTok::Name, m_s.mid(i, j - i)});
                i = j;
            } else if (c == QLatin1Char('(')) { m_toks.push_back({FTok::LP, QString(c)}); ++i; }
            else if (c == QLatin1Char(')')) { m_toks.push_back({FTok::RP, QString(c)}); ++i; }
            else if (c == QLatin1Char(',')) { m_toks.push_back({FTok::Comma, QString(c)}); ++i; }
            else {
                const QString two = m_s.mid(i, 2);
                // Two-character operators are tried first, or "<=" would fall into "<" and "=".
                // "!=" is stored as "<>", so the evaluation knows one form.
                if (two == QLatin1String("<>") || two == QLatin1String("<=") || two == QLatin1String(">=") || two == QLatin1String("!=")) {
                    m_toks.push_back({FTok::Op, two == QLatin1String("!=") ? QStringLiteral("<>") : two});
                    i += 2;
                } else if (QStringLiteral("=<>+-*/").contains(c)) {
                    m_toks.push_back({FTok::Op, QString(c)});
                    ++i;
                } else {
                    fail();
                }
            }
        }
        // The End token closes the list, so the parser can look at the current token without a
        // bounds check: no method steps past End.
        m_toks.push_back({FTok::End, QString()});
    }
    // Just looks at the current token; the caller moves m_i on when it accepts the word.
    bool word(const char* w) const
    {
        return m_toks[m_i].k == FTok::Name && m_toks[m_i].t.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }
    bool op(const char* o) const { return m_toks[m_i].k == FTok::Op && m_toks[m_i].t == QLatin1String(o); }
    static Node bin(const QString& o, Node a, Node b)
    {
        auto n = std::make_shared<TDataSet::FilterNode>();
        n->kind = TDataSet::FilterNode::Bin;
        n->op = o;
        n->a = std::move(a);
        n->b = std::move(b);
        return n;
    }
    Node orExpr()
    {
        Node n = andExpr();
        while (word("OR")) { ++m_i; n = bin(QStringLiteral("OR"), n, andExpr()); }
        return n;
    }
    Node andExpr()
    {
        Node n = notExpr();
        while (word("AND")) { ++m_i; n = bin(QStringLiteral("AND"), n, notExpr()); }
        return n;
    }
    Node notExpr()
    {
        if (word("NOT")) {
            ++m_i;
            auto n = std::make_shared<TDataSet::FilterNode>();
            n->kind = TDataSet::FilterNode::Not;
            // NOT takes the whole comparison after it: NOT a = 1 means NOT (a = 1). The recursion
            // allows NOT NOT.
            n->a = notExpr();
            return n;
        }
        return cmp();
    }
    Node cmp()
    {
        Node l = add();
        if (word("IS")) {
            ++m_i;
            auto n = std::make_shared<TDataSet::FilterNode>();
            n->kind = TDataSet::FilterNode::IsNull;
            if (word("NOT")) { ++m_i; n->negate = true; }
            if (!word("NULL")) fail();
            ++m_i;
            n->a = l;
            return n;
        }
        bool negate = false;
        // After a left operand NOT can only begin NOT LIKE or NOT IN.
        if (word("NOT")) { ++m_i; negate = true; if (!word("LIKE") && !word("IN")) fail(); }
        if (word("LIKE")) {
            ++m_i;
            auto n = std::make_shared<TDataSet::FilterNode>();
            n->kind = TDataSet::FilterNode::Like;
            n->negate = negate;
            n->a = l;
            n->b = add();
            return n;
        }
        if (word("IN")) {
            ++m_i;
            auto n = std::make_shared<TDataSet::FilterNode>();
            n->kind = TDataSet::FilterNode::In;
            n->negate = negate;
            n->a = l;
            if (m_toks[m_i].k != FTok::LP) fail();
            ++m_i;
            for (;;) {
                // The items are full sums, not just constants. An empty list fails, because add()
                // finds no operand before the bracket.
                n->list.push_back(add());
                if (m_toks[m_i].k == FTok::Comma) { ++m_i; continue; }
                if (m_toks[m_i].k != FTok::RP) fail();
                ++m_i;
                break;
            }
            return n;
        }
        // Whole tokens are compared, so trying "<" before "<=" does no harm.
        for (const char* o : {"=", "<>", "<", ">", "<=", ">="}) {
            if (op(o)) { ++m_i; return bin(QString::fromLatin1(o), l, add()); }
        }
        // A lone operand is a condition too, such as a Boolean field by its name. A second
        // comparison, as in a = b = c, is left over and fails in parse().
        return l;
    }
    Node add()
    {
        Node n = mul();
        // The loop groups from the left: 10 - 3 - 2 is (10 - 3) - 2 = 5.
        while (op("+") || op("-")) { const QString o = m_toks[m_i++].t; n = bin(o, n, mul()); }
        return n;
    }
    Node mul()
    {
        Node n = unary();
        while (op("*") || op("/")) { const QString o = m_toks[m_i++].t; n = bin(o, n, unary()); }
        return n;
    }
    Node unary()
    {
        if (op("-")) {
            ++m_i;
            auto n = std::make_shared<TDataSet::FilterNode>();
            n->kind = TDataSet::FilterNode::Neg;
            // The sign binds tighter than a product, so -2 * 3 is (-2) * 3.
            n->a = unary();
            return n;
        }
        return primary();
    }
    Node primary()
    {
        const FTok t = m_toks[m_i];
        auto n = std::make_shared<TDataSet::FilterNode>();
        switch (t.k) {
        // A dot makes the constant a double; without one it is a 64-bit integer.
        case FTok::Num: ++m_i; n->value = t.t.contains(QLatin1Char('.')) ? QVariant(t.t.toDouble()) : QVariant(t.t.toLongLong()); return n;
        case FTok::Str: ++m_i; n->value = t.t; return n;
        case FTok::Date: {
            ++m_i;
            const QDateTime d = isoToDateTime(t.t);
            // A wrong date fails while the filter is being set, not later at some record.
            if (!d.isValid()) fail();
            n->value = d;
            return n;
        }
        case FTok::LP: {
            ++m_i;
            Node inner = orExpr();
            if (m_toks[m_i].k != FTok::RP) fail();
            ++m_i;
            return inner;
        }
        case FTok::Name:
            ++m_i;
            // NULL, TRUE and FALSE are constants in this place, whatever the fields are called.
            if (t.t.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) { n->value = dbNull(); return n; }
            if (t.t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) { n->value = true; return n; }
            if (t.t.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) { n->value = false; return n; }
            // The name is not checked against the fields here. passesFilter looks it up, so a
            // filter can be set before the fields exist.
            n->kind = TDataSet::FilterNode::Field;
            n->name = t.t;
            return n;
        default:
            fail();
        }
    }

    QString m_s;
    std::vector<FTok> m_toks;
    size_t m_i = 0;
};

bool isNumberVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    // Bool counts as a number, so a Boolean field can be compared with one.
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// <0, 0, >0; throws DbError when the two cannot be compared.
int compareValues(const QVariant& a, const QVariant& b, bool caseInsensitive)
{
    // One operand is enough to choose the comparison: a date on either side compares dates,
    // otherwise a number on either side compares numbers. So 9 is less than the text '12',
    // although as texts '9' would come after it.
    if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime) {
        const QDateTime x = variantToDateTime(a), y = variantToDateTime(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (isNumberVariant(a) || isNumberVariant(b)) {
        const double x = variantToFloat(a), y = variantToFloat(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Letter case matters for this last way only.
    return QString::compare(variantToText(a), variantToText(b), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

QRegularExpression likePattern(const QString& p)
{
    // The SQL wildcards % and _ and the Jet wildcards * and ? both work. The anchors make the
    // pattern cover the whole text: a% becomes ^a.*$ and does not find "ba". Other characters are
    // escaped, so a dot matches just a dot.
    QString rx = QStringLiteral("^");
    for (const QChar c : p) {
        if (c == QLatin1Char('%') || c == QLatin1Char('*')) rx += QStringLiteral(".*");
        else if (c == QLatin1Char('_') || c == QLatin1Char('?')) rx += QLatin1Char('.');
        else rx += QRegularExpression::escape(QString(c));
    }
    rx += QLatin1Char('$');
    // LIKE ignores letter case whatever the filter options say.
    return QRegularExpression(rx, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

// ================================================================ dataset

TDataSet::TDataSet(QObject* owner) : TComponent(owner) {}

TDataSet::~TDataSet()
{
    // The handlers go first, so that none runs on a half-destroyed dataset. The state is then set
    // directly, which sends no event.
    for (auto& e : m_events) e = nullptr;
    QObject::disconnect(m_masterLink);
    m_state = dsInactive;
    m_rows.clear();
}

TField* TDataSet::Fields(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw DbError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_fields[size_t(index)].get();
}

TField* TDataSet::FindField(const QString& name) const
{
    // A result may name two columns alike; the first in field order is answered.
    for (const auto& f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    if (TField* f = FindField(name)) return f;
    DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}

QList<TField*> TDataSet::FieldList() const
{
    QList<TField*> l;
    for (const auto& f : m_fields) l << f.get();
    return l;
}

QVariant TDataSet::FieldValues(const QString& names) const
{
    const QStringList parts = names.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // One name gives the bare value, several give a list: "id" gives 7, "id;line" gives the list
    // of 7 and 2. Locate takes its key values in the same two forms.
    if (parts.size() == 1) return FieldByName(parts[0].trimmed())->Value();
    QVariantList l;
    for (const QString& n : parts) l << FieldByName(n.trimmed())->Value();
    return l;
}

TField* TDataSet::AddField(const QString& name, int dataType, int size, TFieldKind kind)
{
    // The records and slots are laid out for the field list, so it may not change while the
    // dataset is open.
    if (Active()) DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (FindField(name)) DatabaseError(QStringLiteral("Duplicate field name '%1'").arg(name));
    // A field added by hand makes the list persistent: closing keeps it, and opening matches it to
    // the columns by name.
    m_defaultFields = false;
    m_fields.push_back(std::make_unique<TField>(this, name, dataType, size, kind));
    return m_fields.back().get();
}

void TDataSet::RemoveField(TField* f)
{
    if (Active()) DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    // This frees the field, so the caller's pointer is no longer usable.
    m_fields.erase(std::remove_if(m_fields.begin(), m_fields.end(), [f](const auto& p) { return p.get() == f; }), m_fields.end());
}

std::unique_ptr<TField> TDataSet::TakeField(TField* f)
{
    if (Active()) DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
        if (it->get() == f) {
            // The caller becomes the owner. Erasing then removes just an empty pointer.
            std::unique_ptr<TField> out = std::move(*it);
            m_fields.erase(it);
            return out;
        }
    return nullptr;
}

TField* TDataSet::AttachField(std::unique_ptr<TField> f)
{
    if (Active()) DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (FindField(f->FieldName())) DatabaseError(QStringLiteral("Duplicate field name '%1'").arg(f->FieldName()));
    m_defaultFields = false;
    // The field's pointer to its dataset is not changed here, so it must have been made for this
    // dataset, as one from TakeField was.
    m_fields.push_back(std::move(f));
    return m_fields.back().get();
}

void TDataSet::ClearFields()
{
    if (Active()) DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    m_fields.clear();
    // With an empty list the next open makes default fields from the result again.
    m_defaultFields = false;
}

void TDataSet::CreateFieldsFromDefs()
{
    // The definitions of the last open remain after closing, and AddField needs the dataset
    // closed. Names already present are skipped, so a second call adds nothing twice.
    for (const TFieldDef& d : m_fieldDefs)
        if (!FindField(d.Name)) AddField(d.Name, d.DataType == ftAutoInc ? ftInteger : d.DataType, d.Size);
}

void TDataSet::CheckActive() const
{
    if (!Active()) DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::notify(int event, TField* field)
{
    // Events are dropped while controls are disabled. A state change is remembered, because the
    // deDataSetChange sent by EnableControls does not stand for it.
    if (m_disableCount > 0) {
        if (event == deUpdateState) m_stateChangedWhileDisabled = true;
        return;
    }
    Q_EMIT DataEvent(event, field);
}

void TDataSet::connectNotify(const QMetaMethod& signal)
{
    // An invalid method may mean any signal, so it counts as a listener. The flag is atomic
    // because Qt calls this in the thread that makes the connection.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&TDataSet::DataEvent))
        m_dataEventHeard.store(true, std::memory_order_relaxed);
    TComponent::connectNotify(signal);
}

void TDataSet::SetState(TDataSetState s)
{
    if (m_state == s) return;
    m_state = s;
    Notify(deUpdateState);
}

// Calls nest, so each needs its EnableControls, also on the way out of an error.
void TDataSet::DisableControls() { ++m_disableCount; }

void TDataSet::EnableControls()
{
    // One call too many is ignored, so the count does not go below zero.
    if (m_disableCount == 0) return;
    if (--m_disableCount == 0) {
        if (m_stateChangedWhileDisabled) { m_stateChangedWhileDisabled = false; Notify(deUpdateState); }
        // One full change stands for whatever was dropped meanwhile, and it is sent even if
        // nothing was.
        Notify(deDataSetChange);
    }
}

void TDataSet::InternalOpen(QVector<TFieldDef>& defs, std::vector<QVector<QVariant>>& rows)
{
    // A dataset of its own records (a memory table): the persistent fields are the columns.
    Q_UNUSED(rows);
    for (const auto& f : m_fields) {
        // Calculated and lookup fields have no column; LoadRows still gives them a slot. No rows
        // are added, so such a dataset opens empty.
        if (f->FieldKind() != fkData) continue;
        TFieldDef d;
        d.Name = f->FieldName();
        d.DataType = f->DataType();
        d.Size = f->Size();
        d.Required = f->Required();
        d.ReadOnly = f->ReadOnly();
        d.AutoIncrement = f->IsAutoIncrement();
        defs.push_back(d);
    }
}

void TDataSet::SetActive(bool on)
{
    if (on == Active()) return;
    if (on) {
        DoEvent(DataSetEvent::BeforeOpen);
        // A failed open leaves by its exception, with the dataset inactive again and without the
        // After events.
        openCursor();
        DoEvent(DataSetEvent::AfterOpen);
        if (!IsEmpty()) DoEvent(DataSetEvent::AfterScroll);
    } else {
        // A handler that raises here keeps the dataset open.
        DoEvent(DataSetEvent::BeforeClose);
        closeCursor();
        DoEvent(DataSetEvent::AfterClose);
    }
}

void TDataSet::openCursor()
{
    QVector<TFieldDef> defs;
    std::vector<QVector<QVariant>> rows;
    std::unique_ptr<RowStore> store;
    SetState(dsOpening);
    try {
        readRows(defs, rows, store);
        LoadRows(std::move(defs), std::move(rows), std::move(store));
    } catch (...) {
        m_rows.clear();
        m_store.reset();
        m_view.clear();
        m_cur = -1;
        // LoadRows may have made default fields before it failed. They go, so that the next open
        // takes them from its own result; persistent fields stay.
        if (m_defaultFields) { m_fields.clear(); m_defaultFields = false; }
        m_state = dsInactive;
        Notify(deUpdateState);
        throw;
    }
    SetState(dsBrowse);
    Notify(deDataSetChange);
}

void TDataSet::readRows(QVector<TFieldDef>& defs, std::vector<QVector<QVariant>>& rows, std::unique_ptr<RowStore>& store)
{
    // The packed form is asked for first. False means that the dataset does not offer it, and
    // InternalOpen then fills plain rows.
    if (!InternalFetch(defs, store)) InternalOpen(defs, rows);
}

// Turns a result into records: matches the fields to its columns, replaces the old records, works
// out calculated values, then builds view and order and puts the cursor on the first record. It
// takes the rows packed in store, as vectors in rows, or both.
void TDataSet::LoadRows(QVector<TFieldDef> defs, std::vector<QVector<QVariant>>&& rows, std::unique_ptr<RowStore> store)
{
    m_fieldDefs = std::move(defs);
    const int ncols = m_fieldDefs.size();
    // Becomes true just for default fields made here, and stays so while slot i is column i
    // throughout. A row vector can then be moved in whole.
    bool identity = false;
    if (m_fields.empty()) {
        m_defaultFields = true;
        for (const TFieldDef& d : m_fieldDefs) {
            int type = d.DataType;
            if (type == ftInteger && d.AutoIncrement) type = ftAutoInc;
            m_fields.push_back(std::make_unique<TField>(this, d.Name, type, d.Size));
            m_fields.back()->applyDef(d);
        }
        identity = true;
    }
    // Slots: each field's place in a record; data fields take their column. A result may
    // name two columns alike (c.id, o.id): each column goes to one field, a default field
    // keeps its own position, a persistent one takes the first free column of its name.
    QVector<int> colOfSlot(FieldCount(), -1);
    QVector<bool> taken(ncols, false);
    const auto sameName = [&](int c, const TField* f) {
        return m_fieldDefs[c].Name.compare(f->FieldName(), Qt::CaseInsensitive) == 0;
    };
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = m_fields[size_t(i)].get();
        f->setSlot(i);
        if (f->FieldKind() != fkData) continue;
        int col = -1;
        if (m_defaultFields && i < ncols && !taken[i] && sameName(i, f)) col = i;
        for (int c = 0; c < ncols && col < 0; ++c)
            if (!taken[c] && sameName(c, f)) col = c;
        // When no free column of the name is left, the field shares one already taken.
        for (int c = 0; c < ncols && col < 0; ++c)
            if (sameName(c, f)) col = c;
        // A field without a column fails the load, whereas a column without a field is simply not
        // shown.
        if (col < 0) DatabaseError(QStringLiteral("Field '%1' not found").arg(f->FieldName()));
        taken[col] = true;
        // Default fields got their definition when they were made; persistent ones take the
        // column's flags now.
        if (!m_defaultFields) f->applyDef(m_fieldDefs[col]);
        colOfSlot[i] = col;
        if (col != i) identity = false;
    }
    if (FieldCount() != ncols) identity = false;
    // The records go before the store, because packed ones point into its blocks.
    m_rows.clear();
    m_store.reset();
    m_packedColumn.clear();
    const bool calc = hasCalcFields();
    if (store) {
        const qsizetype n = store->rowCount();
        m_rows.reserve(size_t(n));
        if (calc) {
            // Calculated values are kept beside the data: such records own their values.
            for (qsizetype k = 0; k < n; ++k) {
                Row r;
                r.id = m_nextId++;
                r.v.resize(FieldCount());
                // Slots without a column start as Null and are filled by calcRow below. The store
                // is not kept in this case and is freed on return.
                for (int i = 0; i < FieldCount(); ++i)
                    r.v[i] = colOfSlot[i] >= 0 ? store->value(store->row(k), colOfSlot[i]) : dbNull();
                m_rows.push_back(std::move(r));
            }
        } else {
            for (qsizetype k = 0; k < n; ++k) {
                Row& r = m_rows.emplace_back();
                r.id = m_nextId++;
                r.packed = store->row(k);
            }
            // A packed record holds its number and a pointer, and this table leads from a slot to
            // the store's column. The store must therefore live as long as its records.
            m_packedColumn = colOfSlot;
            m_store = std::move(store);
        }
    }
    m_rows.reserve(m_rows.size() + rows.size());
    for (auto& src : rows) {
        Row r;
        r.id = m_nextId++;
        if (identity) {
            r.v = std::move(src);
        } else {
            // A row shorter than the field list is filled up with Null.
            r.v.resize(FieldCount());
            for (int i = 0; i < FieldCount(); ++i)
                r.v[i] = colOfSlot[i] >= 0 && colOfSlot[i] < src.size() ? src[colOfSlot[i]] : dbNull();
        }
        m_rows.push_back(std::move(r));
    }
    rows.clear();
    // Calculated values come before the view is built, because the filter may ask for them.
    if (calc)
        for (Row& r : m_rows) calcRow(r);
    rebuildView();
    m_cur = m_view.isEmpty() ? -1 : 0;
    // sortRows keeps the cursor on its record, wherever that goes, so it is put back to the first
    // one.
    if (!m_sortFields.isEmpty()) { sortRows(); m_cur = m_view.isEmpty() ? -1 : 0; }
    m_bof = true;
    m_eof = m_view.isEmpty();
}

void TDataSet::closeCursor()
{
    InternalClose();
    m_rows.clear();
    // clear() alone keeps the memory of the list.
    m_rows.shrink_to_fit();
    m_store.reset();
    m_packedColumn.clear();
    m_view.clear();
    m_cur = -1;
    m_bof = m_eof = true;
    m_modified = false;
    // An edit still open is dropped here, not posted.
    m_edit = Row();
    // Default fields are freed with the cursor, so pointers to them end here.
    if (m_defaultFields) { m_fields.clear(); m_defaultFields = false; }
    m_state = dsInactive;
    Notify(deUpdateState);
    Notify(deDataSetChange);
}

void TDataSet::Requery()
{
    // A changed record is posted before reading, so the new rows can contain it.
    CheckBrowseMode();
    QVector<TFieldDef> defs;
    std::vector<QVector<QVariant>> rows;
    std::unique_ptr<RowStore> store;
    readRows(defs, rows, store);  // on failure the records stay as they were
    const bool wasDefault = m_defaultFields;
    if (wasDefault) {
        // Default fields stay (controls hold them) while the columns are the same.
        bool same = defs.size() == FieldCount();
        for (int i = 0; same && i < defs.size(); ++i)
            same = defs[i].Name.compare(m_fields[size_t(i)]->FieldName(), Qt::CaseInsensitive) == 0;
        // With the flag off LoadRows treats the fields as persistent: it keeps the objects and
        // just gives them the new definitions.
        if (same) m_defaultFields = false;
        else m_fields.clear();
    }
    try {
        LoadRows(std::move(defs), std::move(rows), std::move(store));
    } catch (...) {
        // closeCursor frees default fields by this flag, so it must be right again before the
        // call.
        m_defaultFields = wasDefault;
        closeCursor();
        throw;
    }
    m_defaultFields = wasDefault;
    Notify(deDataSetChange);
    DoEvent(DataSetEvent::AfterScroll);
}

void TDataSet::Refresh()
{
    CheckActive();
    CheckBrowseMode();
    // The records are read anew; the cursor keeps its position.
    const int pos = m_cur;
    Requery();
    // Requery already stands on the first record, so position 0 needs nothing. A position past the
    // end becomes the last: 9 with 5 records left gives 4.
    if (pos > 0 && !m_view.isEmpty()) {
        m_cur = std::min(pos, int(m_view.size()) - 1);
        m_bof = m_eof = false;
        Notify(deDataSetScroll);
    }
    DoEvent(DataSetEvent::AfterRefresh);
}

bool TDataSet::hasCalcFields() const
{
    for (const auto& f : m_fields)
        if (f->FieldKind() != fkData) return true;
    return false;
}

void TDataSet::calcRow(Row& r)
{
    if (!hasCalcFields()) return;
    const TDataSetState saved = m_state;
    const Row* savedRow = m_calcRow;
    // While m_calcRow is set, handlers that read fields see this record and not the current one.
    // The state lets setFieldValue write calculated fields and refuse data fields. It is set
    // directly, so that listeners hear nothing of it.
    m_calcRow = &r;
    m_state = dsCalcFields;
    // The destructor puts state and record back also when a handler raises. Calls can nest, so the
    // former values are restored, not cleared.
    struct Restore {
        TDataSet* ds; TDataSetState s; const Row* row;
        ~Restore() { ds->m_state = s; ds->m_calcRow = row; }
    } restore{this, saved, savedRow};
    static const QVariant null = dbNull();
    for (const auto& f : m_fields) {
        if (f->FieldKind() == fkData) continue;
        // Each value starts from Null, so that an old result does not survive when nothing sets it
        // anew.
        r.v[f->slot()] = null;
        if (f->FieldKind() == fkLookup && f->LookupDataSet() && f->LookupDataSet()->Active()) {
            const QStringList keys = f->KeyFields().split(QLatin1Char(';'), Qt::SkipEmptyParts);
            QVariantList vals;
            for (const QString& k : keys) {
                TField* kf = FindField(k.trimmed());
                vals << (kf ? cell(kf, rawValue(r, kf->slot())) : dbNull());
            }
            // One key goes as a bare value, so that Lookup recognises a Null key without a search;
            // several go as a list.
            const QVariant key = vals.size() == 1 ? vals[0] : QVariant(vals);
            r.v[f->slot()] = f->LookupDataSet()->Lookup(f->LookupKeyFields(), key, f->LookupResultField());
        }
    }
    // The record number is the record's id, so the id must be set before this method is called.
    if (m_recNoField && isRecordNumberSlot(m_recNoField->slot()) && m_recNoField->slot() < r.v.size())
        r.v[m_recNoField->slot()] = QVariant(r.id);
    // The hook comes before the event, so the handler sees its results and may replace them.
    InternalCalcFields(r);
    DoEvent(DataSetEvent::OnCalcFields);
}

QVariant TDataSet::cell(const TField* f, QVariant raw)
{
    // Dates are kept as the engine's text and converted when read. Text that is no date is
    // answered unchanged.
    if (raw.typeId() == QMetaType::QString && isDateType(f->DataType())) {
        const QDateTime dt = isoToDateTime(raw.toString());
        if (dt.isValid()) return dt;
    }
    return raw;
}

QVariant TDataSet::fieldValue(const TField* f) const
{
    const Row* r = activeRow();
    if (!r) return dbNull();
    return cell(f, rawValue(*r, f->slot()));
}

QVariant TDataSet::rawValue(const Row& r, int slot) const
{
    // The packed way goes from slot to column to store. A slot without a column holds the record
    // number or Null. Dates come back as stored, so callers pass the result through cell().
    if (r.packed) {
        const int col = slot >= 0 && slot < m_packedColumn.size() ? m_packedColumn[slot] : -1;
        if (col >= 0) return m_store->value(r.packed, col);
        return isRecordNumberSlot(slot) ? QVariant(r.id) : dbNull();
    }
    return slot >= 0 && slot < r.v.size() ? r.v[slot] : dbNull();
}

QVector<QVariant> TDataSet::rowValues(const Row& r) const
{
    // The result has one value per slot and no tie to the store, as a record needs it once it is
    // edited or passed to InternalDelete.
    if (!r.packed) return r.v;
    QVector<QVariant> v(FieldCount());
    for (int i = 0; i < v.size(); ++i) v[i] = rawValue(r, i);
    return v;
}

QVariant TDataSet::oldFieldValue(const TField* f) const
{
    if (m_state == dsInsert) return dbNull();
    if (m_cur < 0 || m_cur >= m_view.size()) return dbNull();
    const Row& r = m_rows[size_t(m_view[m_cur])];
    // The stored record is read, not m_edit, so during an edit this is the value before it. Kept
    // originals go first.
    if (r.orig.isEmpty()) return cell(f, rawValue(r, f->slot()));
    return f->slot() >= 0 && f->slot() < r.orig.size() ? cell(f, r.orig[f->slot()]) : dbNull();
}

void TDataSet::setFieldValue(TField* f, const QVariant& value)
{
    if (m_state == dsCalcFields) {
        if (f->FieldKind() == fkData) DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->DisplayName()));
        // m_calcRow is const because passesFilter points it at records it only reads. In this
        // state calcRow has set it from a record it may change.
        const_cast<Row*>(m_calcRow)->v[f->slot()] = coerceToFieldType(value, f->DataType());
        return;
    }
    storeFieldValue(f, value, true);
}

void TDataSet::storeFieldValue(TField* f, const QVariant& value, bool calc)
{
    if (m_state != dsEdit && m_state != dsInsert) DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    if (f->ReadOnly() || f->FieldKind() != fkData)
        DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->DisplayName()));
    QVariant& slot = m_edit.v[f->slot()];
    if (f->OnValidate) {
        // The handler has to see the new value in the field, so it is stored before validation. If
        // the handler raises, the old value goes back; the slot is looked up anew, since the
        // handler may have changed the buffer.
        QVariant before = std::move(slot);
        slot = coerceToFieldType(value, f->DataType());
        try { f->OnValidate(f); } catch (...) { m_edit.v[f->slot()] = std::move(before); throw; }
    } else {
        slot = coerceToFieldType(value, f->DataType());
    }
    m_modified = true;
    // Calculated values are renewed before OnChange and the event, so both see the record as a
    // whole.
    if (calc && hasCalcFields()) calcRow(m_edit);
    if (f->OnChange) f->OnChange(f);
    Notify(deFieldChange, f);
}

void TDataSet::SetFieldValues(const QVector<QPair<TField*, QVariant>>& values)
{
    for (const auto& [f, v] : values)
        storeFieldValue(f, v, false);
    // They are worked out once, after the last value; OnChange handlers of the single fields run
    // before that.
    if (!values.isEmpty() && hasCalcFields()) calcRow(m_edit);
}

// Copies the source's records from its current one to its last, without moving its cursor.
// InternalPost and the field handlers are not called, so the new records exist in memory alone,
// and listeners get one set of events at the end.
void TDataSet::AppendRecordsFrom(const TDataSet& source, const QVector<QPair<TField*, const TField*>>& fields)
{
    CheckActive();
    CheckBrowseMode();
    if (!source.Active() || source.m_eof || source.m_cur < 0) return;
    if (!CanModify()) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    QVector<const TField*> required;
    for (const auto& f : m_fields)
        if (f->Required() && f->FieldKind() == fkData && !f->IsAutoIncrement()) required << f.get();
    const bool calc = hasCalcFields();
    const int nf = FieldCount();
    // The slots no pair fills: Null, as in a fresh record.
    QVector<bool> filled(nf, false);
    // The first of each pair must be a field of this dataset, because its slot is the index here.
    for (const auto& pair : fields) filled[pair.first->slot()] = true;
    QVector<int> nullSlots;
    for (int i = 0; i < nf; ++i)
        if (!filled[i]) nullSlots << i;
    const QVariant null = dbNull();
    // Per pair: whether the source keeps dates as text (cell converts them), and the form of
    // the values the target field takes as they are.
    QVector<bool> dates;
    QVector<int> forms;
    for (const auto& [to, from] : fields) {
        dates << isDateType(from->DataType());
        forms << fieldTypeForm(to->DataType());
    }
    const int first = source.m_cur, last = int(source.m_view.size());
    m_rows.reserve(m_rows.size() + size_t(last - first));
    m_view.reserve(m_view.size() + (last - first));
    // The count tells endAppend whether anything was added. If a record fails, the ones before it
    // stay and are announced before the error goes on.
    const size_t before = m_rows.size();
    try {
        for (int p = first; p < last; ++p) {
            const Row& src = source.m_rows[size_t(source.m_view[p])];
            Row r;
            r.v = QVector<QVariant>(nf);
            QVariant* v = r.v.data();
            for (qsizetype k = 0; k < fields.size(); ++k) {
                TField* to = fields[k].first;
                const TField* from = fields[k].second;
                if (to->ReadOnly() || to->FieldKind() != fkData)
                    DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(to->DisplayName()));
                QVariant value = source.rawValue(src, from->slot());
                if (dates[k]) value = cell(from, std::move(value));
                // A value already in the target's form is moved in directly; the others are
                // converted.
                if (forms[k] > 0 && value.typeId() == forms[k]) v[to->slot()] = std::move(value);
                else v[to->slot()] = coerceToFieldType(std::move(value), to->DataType());
            }
            for (int i : nullSlots) v[i] = null;
            // The check comes before the record is added, so an incomplete one does not get into
            // the list.
            for (const TField* f : required)
                if (isNull(r.v[f->slot()])) DatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayName()));
            r.id = m_nextId++;
            if (calc) calcRow(r);
            // The index is taken before the record is added and is therefore the place it will
            // have.
            m_view.push_back(int(m_rows.size()));
            m_rows.push_back(std::move(r));
        }
    } catch (...) {
        endAppend(m_rows.size() > before);
        throw;
    }
    endAppend(m_rows.size() > before);
}

void TDataSet::endAppend(bool any)
{
    if (!any) return;
    // Where the last Post would have left the cursor, and the notifications it would have sent.
    m_cur = int(m_view.size()) - 1;
    m_bof = m_eof = false;
    // A sorted list is rebuilt, and the cursor then goes to the first record.
    if (!m_sortFields.isEmpty()) {
        sortRows();
        m_cur = m_view.isEmpty() ? -1 : 0;
    }
    Notify(deUpdateState);
    Notify(deDataSetChange);
}

bool TDataSet::canTakeRecords(const TDataSet& source, const QVector<QPair<TField*, const TField*>>& fields) const
{
    // The whole block changes hands, so there may be no records here that read from another one.
    if (!Active() || m_state != dsBrowse || !m_rows.empty() || m_store || !CanModify()) return false;
    // A block cannot be taken in part: the source must stand on its first record and show all it
    // has.
    if (!source.Active() || !source.m_store || source.m_eof || source.m_cur != 0
        || source.m_view.size() != qsizetype(source.m_rows.size()))
        return false;
    // An edited record has left the block and has values of its own, so its block copy would be
    // out of date.
    for (const Row& r : source.m_rows)
        if (!r.packed) return false;
    // Nothing to work out per record: no calculated value but the record number, no check.
    for (const auto& f : m_fields) {
        if (f->FieldKind() != fkData && f.get() != m_recNoField.data()) return false;
        if (f->FieldKind() == fkData && (f->Required() || f->ReadOnly())) return false;
    }
    // Every value already of its field's form (dates, kept as engine text, are converted).
    for (const auto& [to, from] : fields) {
        const int form = fieldTypeForm(to->DataType());
        const int col = from->slot() >= 0 && from->slot() < source.m_packedColumn.size() ? source.m_packedColumn[from->slot()] : -1;
        if (to->FieldKind() != fkData || isDateType(from->DataType()) || isDateType(to->DataType()) || form <= 0 || col < 0
            || !source.m_store->columnReadsAs(col, form))
            return false;
    }
    return true;
}

void TDataSet::TakeRecordsFrom(TDataSet& source, const QVector<QPair<TField*, const TField*>>& fields)
{
    CheckActive();
    CheckBrowseMode();
    if (!canTakeRecords(source, fields)) {
        // On this way the source keeps its records; when the block is taken, the source is left
        // empty. Callers should count on neither.
        AppendRecordsFrom(source, fields);
        return;
    }
    // Slots that no pair fills keep -1 and read as Null or as the record number.
    m_packedColumn = QVector<int>(FieldCount(), -1);
    for (const auto& [to, from] : fields) m_packedColumn[to->slot()] = source.m_packedColumn[from->slot()];
    // Just the owner changes. The blocks stay where they are, so the packed pointers copied below
    // remain good.
    m_store = std::move(source.m_store);
    m_rows.reserve(source.m_view.size());
    m_view.reserve(source.m_view.size());
    for (int p = 0; p < source.m_view.size(); ++p) {
        Row& r = m_rows.emplace_back();
        r.id = m_nextId++;
        // The source's view gives the order, and the new records then lie in that order
        // themselves.
        r.packed = source.m_rows[size_t(source.m_view[p])].packed;
        m_view.push_back(p);
    }
    // The source's records now read from blocks it no longer has.
    source.m_rows.clear();
    source.m_view.clear();
    source.m_packedColumn.clear();
    source.m_cur = -1;
    source.m_bof = source.m_eof = true;
    endAppend(!m_rows.empty());
}

bool TDataSet::isRecordNumberSlot(int slot) const
{
    return m_recNoField && slot >= 0 && slot < int(m_fields.size()) && m_fields[size_t(slot)].get() == m_recNoField.data();
}

void TDataSet::rebuildView()
{
    m_view.clear();
    m_view.reserve(int(m_rows.size()));
    // Filtering that is switched on without a text or a handler shows all records.
    const bool filter = m_filtered && (m_filterTree || OnFilterRecord);
    if (!filter) {
        // The view is then 0, 1, 2 and so on. Positions change with each rebuild, so callers must
        // set the cursor again.
        m_view.resize(int(m_rows.size()));
        std::iota(m_view.begin(), m_view.end(), 0);
        return;
    }
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (!filter || passesFilter(m_rows[size_t(i)])) m_view.push_back(i);
}

bool TDataSet::passesFilter(const Row& r)
{
    const Row* saved = m_calcRow;
    // A handler that reads fields must see the record under test. The former one is restored even
    // if the handler raises.
    m_calcRow = &r;
    struct Restore { TDataSet* ds; const Row* row; ~Restore() { ds->m_calcRow = row; } } restore{this, saved};
    const bool ci = m_filterOptions & foCaseInsensitive;
    const bool partial = !(m_filterOptions & foNoPartialCompare);
    // Null stands for "unknown" and passes through comparisons and sums. With Qty Null both Qty >
    // 5 and NOT Qty > 5 are unknown, and the record is rejected by either.
    std::function<QVariant(const FilterNode&)> eval = [&](const FilterNode& n) -> QVariant {
        switch (n.kind) {
        case FilterNode::Const: return n.value;
        case FilterNode::Field: {
            TField* f = FindField(n.name);
            if (!f) DatabaseError(QStringLiteral("Field '%1' not found").arg(n.name));
            return cell(f, rawValue(r, f->slot()));
        }
        case FilterNode::Not: {
            const QVariant a = eval(*n.a);
            return isNull(a) ? dbNull() : QVariant(!variantToBool(a));
        }
        case FilterNode::Neg: {
            const QVariant a = eval(*n.a);
            return isNull(a) ? dbNull() : QVariant(-variantToFloat(a));
        }
        // This test answers True or False even for Null, which is why "= NULL" cannot replace it.
        case FilterNode::IsNull: return QVariant(isNull(eval(*n.a)) != n.negate);
        case FilterNode::Like: {
            const QVariant a = eval(*n.a), b = eval(*n.b);
            if (isNull(a) || isNull(b)) return dbNull();
            return QVariant(likePattern(variantToText(b)).match(variantToText(a)).hasMatch() != n.negate);
        }
        case FilterNode::In: {
            const QVariant a = eval(*n.a);
            if (isNull(a)) return dbNull();
            bool found = false;
            for (const auto& item : n.list) {
                const QVariant b = eval(*item);
                // A Null item is passed over, so 3 NOT IN (1, NULL) is True.
                if (!isNull(b) && compareValues(a, b, ci) == 0) { found = true; break; }
            }
            return QVariant(found != n.negate);
        }
        case FilterNode::Bin: break;
        }
        if (n.op == QLatin1String("AND") || n.op == QLatin1String("OR")) {
            const QVariant a = eval(*n.a);
            // One side can decide alone: False for AND, True for OR. If the left side decides, the
            // right is not evaluated. Otherwise a Null on either side makes the result Null: NULL
            // AND FALSE is False, NULL AND TRUE is Null.
            const bool and_ = n.op == QLatin1String("AND");
            if (!isNull(a) && variantToBool(a) != and_) return QVariant(!and_);
            const QVariant b = eval(*n.b);
            if (!isNull(b) && variantToBool(b) != and_) return QVariant(!and_);
            if (isNull(a) || isNull(b)) return dbNull();
            return QVariant(and_);
        }
        const QVariant a = eval(*n.a), b = eval(*n.b);
        if (isNull(a) || isNull(b)) return dbNull();
        if (n.op == QLatin1String("+")) {
            // Two texts are joined; a text and a number are added as numbers.
            if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) return QVariant(a.toString() + b.toString());
            return QVariant(variantToFloat(a) + variantToFloat(b));
        }
        if (n.op == QLatin1String("-")) return QVariant(variantToFloat(a) - variantToFloat(b));
        if (n.op == QLatin1String("*")) return QVariant(variantToFloat(a) * variantToFloat(b));
        if (n.op == QLatin1String("/")) {
            const double d = variantToFloat(b);
            // A division by zero gives Null, so the record drops out instead of the filter
            // failing.
            return d == 0 ? dbNull() : QVariant(variantToFloat(a) / d);
        }
        // Text compared with a constant ending in "*" compares its beginning.
        if (partial && (n.op == QLatin1String("=") || n.op == QLatin1String("<>")) && n.b->kind == FilterNode::Const
            && b.typeId() == QMetaType::QString && b.toString().endsWith(QLatin1Char('*'))) {
            // Name = 'ab*' accepts "ab" and "abc". With foNoPartialCompare the star is an ordinary
            // character.
            const QString prefix = b.toString().chopped(1);
            const bool match = variantToText(a).startsWith(prefix, ci ? Qt::CaseInsensitive : Qt::CaseSensitive);
            return QVariant(n.op == QLatin1String("=") ? match : !match);
        }
        const int c = compareValues(a, b, ci);
        if (n.op == QLatin1String("=")) return QVariant(c == 0);
        if (n.op == QLatin1String("<>")) return QVariant(c != 0);
        if (n.op == QLatin1String("<")) return QVariant(c < 0);
        if (n.op == QLatin1String(">")) return QVariant(c > 0);
        if (n.op == QLatin1String("<=")) return QVariant(c <= 0);
        return QVariant(c >= 0);
    };
    if (m_filterTree) {
        const QVariant v = eval(*m_filterTree);
        // Unknown is not enough; the expression must be True.
        if (isNull(v) || !variantToBool(v)) return false;
    }
    // The handler is asked just for records that pass the text, and both must accept.
    if (OnFilterRecord && !OnFilterRecord(this)) return false;
    return true;
}

void TDataSet::SetFilter(const QString& text)
{
    std::shared_ptr<FilterNode> tree;
    // A faulty text raises here, before anything is changed, and the old filter stays in force. A
    // blank text removes the filter.
    if (!text.trimmed().isEmpty()) tree = FilterParser(text).parse();
    m_filter = text;
    m_filterTree = tree;
    if (Active() && m_filtered) {
        CheckBrowseMode();
        rebuildView();
        // The rebuilt view has other positions, so the old cursor means nothing.
        First();
        Notify(deDataSetChange);
    }
}

void TDataSet::SetFiltered(bool on)
{
    if (m_filtered == on) return;
    m_filtered = on;
    if (Active()) {
        // An open edit is posted or cancelled before the view changes under it.
        CheckBrowseMode();
        rebuildView();
        First();
        Notify(deDataSetChange);
    }
}

void TDataSet::SetFilterOptions(int o)
{
    // The options are read when a record is tested, so the text need not be parsed again.
    m_filterOptions = o;
    if (Active() && m_filtered) {
        rebuildView();
        First();
        Notify(deDataSetChange);
    }
}

// A new record not yet posted is not in the view, but the dataset does not count as empty.
bool TDataSet::IsEmpty() const { return m_view.isEmpty() && m_state != dsInsert; }
// Counts the records on show, so a filter lowers it.
int TDataSet::RecordCount() const { return Active() ? m_view.size() : 0; }

int TDataSet::RecNo() const
{
    if (m_state == dsInsert || m_cur < 0) return 0;
    // Counts from 1 within the view; 0 means no record or one still being inserted.
    return m_cur + 1;
}

void TDataSet::scrollTo(int pos, bool eofSide)
{
    // The cursor has not moved yet, so the handler sees the old record and can stop the move by
    // raising.
    DoEvent(DataSetEvent::BeforeScroll);
    m_cur = m_view.isEmpty() ? -1 : std::clamp(pos, 0, int(m_view.size()) - 1);
    m_bof = !eofSide && (m_cur <= 0);
    m_eof = eofSide || m_view.isEmpty();
    DoEvent(DataSetEvent::AfterScroll);
    Notify(deDataSetScroll);
}

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    scrollTo(0, false);
    m_bof = true;
    // In an empty dataset both Bof and Eof hold, so a loop until Eof does not start.
    m_eof = m_view.isEmpty();
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    scrollTo(int(m_view.size()) - 1, true);
    m_bof = m_view.isEmpty();
}

int TDataSet::MoveBy(int distance)
{
    // Browsing an open dataset (the usual case) has nothing to check out of.
    if (!Active() || m_state == dsEdit || m_state == dsInsert) CheckBrowseMode();
    // Nothing moves and no event is sent when the cursor is already past that end.
    if ((distance > 0 && m_eof) || (distance < 0 && m_bof) || distance == 0 || m_view.isEmpty()) return 0;
    DoEvent(DataSetEvent::BeforeScroll);
    const int from = m_cur;
    int to = from + distance;
    m_bof = m_eof = false;
    // Eof is set by trying to pass the last record, not by reaching it, so a loop until Eof sees
    // the last one too. With 5 records and the cursor at 3, MoveBy(4) aims at 7, stops at 4 and
    // answers 1.
    if (to >= m_view.size()) { to = int(m_view.size()) - 1; m_eof = true; }
    if (to < 0) { to = 0; m_bof = true; }
    m_cur = to;
    DoEvent(DataSetEvent::AfterScroll);
    Notify(deDataSetScroll);
    return to - from;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    CheckBrowseMode();
    // A number out of range or the current one is ignored, without events.
    if (recNo < 1 || recNo > m_view.size() || recNo == m_cur + 1) return;
    scrollTo(recNo - 1, false);
    // A jump to a record clears both flags, even if it lands on the first or the last.
    m_bof = m_eof = false;
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert) {
        // Moving away saves a changed record and drops an untouched one. If Post raises, the
        // caller's move does not happen.
        if (m_modified) Post();
        else Cancel();
    }
}

void TDataSet::Edit()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert) return;
    // An empty dataset has no record to edit, so a new one is begun.
    if (m_view.isEmpty()) { Insert(); return; }
    if (!CanModify()) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    DoEvent(DataSetEvent::BeforeEdit);
    // The edit works on a copy; the stored record does not change before Post.
    m_edit = m_rows[size_t(m_view[m_cur])];
    if (m_edit.packed) {
        // The record leaves its fetch block: it gets values of its own.
        m_edit.v = rowValues(m_edit);
        m_edit.packed = nullptr;
    }
    m_modified = false;
    SetState(dsEdit);
    Notify(deRecordChange);
    DoEvent(DataSetEvent::AfterEdit);
}

void TDataSet::Insert()
{
    BeginInsert(false);
}

void TDataSet::Append()
{
    BeginInsert(true);
}

// Insert puts the new row before the current one, Append after the last.
void TDataSet::BeginInsert(bool atEnd)
{
    CheckActive();
    CheckBrowseMode();
    if (!CanModify()) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    DoEvent(DataSetEvent::BeforeInsert);
    DoEvent(DataSetEvent::BeforeScroll);
    // The position is fixed now and used by Post. m_cur stays put, so Cancel returns to the old
    // record.
    m_insertPos = atEnd ? m_view.size() : (m_cur < 0 ? 0 : m_cur);
    m_edit = Row();
    // The slots are filled with Null, not left as unassigned variants.
    m_edit.v.fill(dbNull(), FieldCount());
    m_edit.inserted = true;
    // The flag is cleared before OnNewRecord runs, so defaults set by that handler count as a
    // change, and leaving the record posts it.
    m_modified = false;
    SetState(dsInsert);
    if (hasCalcFields()) calcRow(m_edit);
    DoEvent(DataSetEvent::OnNewRecord);
    Notify(deDataSetChange);
    DoEvent(DataSetEvent::AfterInsert);
    DoEvent(DataSetEvent::AfterScroll);
}

void TDataSet::Post()
{
    CheckActive();
    if (m_state != dsEdit && m_state != dsInsert) return;
    DoEvent(DataSetEvent::BeforePost);
    // The check comes after BeforePost, where a handler may still fill a value. Engine-numbered
    // fields are exempt, as InternalPost is what fills them.
    for (const auto& f : m_fields)
        if (f->Required() && f->FieldKind() == fkData && !f->IsAutoIncrement() && isNull(m_edit.v[f->slot()]))
            DatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayName()));
    const bool inserting = m_state == dsInsert;
    Row row = std::move(m_edit);
    const bool origGiven = !row.orig.isEmpty();
    // InternalPost compares with these values to find changed columns and to locate the record.
    if (!inserting && !origGiven) row.orig = rowValues(m_rows[size_t(m_view[m_cur])]);
    try {
        // Memory follows the database: the stored record is replaced only after this call has
        // succeeded.
        InternalPost(row, inserting);
    } catch (...) {
        // The record stays in edit as it was.
        if (!origGiven) row.orig.clear();
        m_edit = std::move(row);
        throw;
    }
    // A new record's number comes first: calculated fields may show it (a memory table's RecId).
    if (inserting) row.id = m_nextId++;
    // InternalPost may have brought in numbers from the engine, so calculated values are worked
    // out again.
    if (hasCalcFields()) calcRow(row);
    if (inserting) {
        row.inserted = false;
        row.orig.clear();
        // The record goes before the one shown at the insert position, or to the end. With the
        // view 0, 2 and position 1 it gets index 2, the old 2 becomes 3, and the view is 0, 2, 3.
        const int rowIndex = m_insertPos < m_view.size() ? m_view[m_insertPos] : int(m_rows.size());
        const bool atEnd = rowIndex == int(m_rows.size());
        m_rows.insert(m_rows.begin() + rowIndex, std::move(row));
        // Appending (a load, a copy) moves no other record.
        if (!atEnd)
            for (int& idx : m_view)
                if (idx >= rowIndex) ++idx;
        m_view.insert(m_insertPos, rowIndex);
        m_cur = m_insertPos;
    } else {
        row.orig.clear();
        m_rows[size_t(m_view[m_cur])] = std::move(row);
    }
    m_edit = Row();
    m_modified = false;
    m_bof = m_eof = false;
    // The state is still the old one, so after an edit the cursor follows its record, while after
    // an insert GetBookmark answers 0 and the cursor goes to the first.
    if (!m_sortFields.isEmpty()) sortRows();
    SetState(dsBrowse);
    Notify(deDataSetChange);
    DoEvent(DataSetEvent::AfterPost);
}

void TDataSet::Cancel()
{
    if (m_state != dsEdit && m_state != dsInsert) return;
    DoEvent(DataSetEvent::BeforeCancel);
    const bool inserting = m_state == dsInsert;
    // The stored record was not touched, so dropping the copy is enough.
    m_edit = Row();
    m_modified = false;
    SetState(dsBrowse);
    if (inserting && m_view.isEmpty()) m_bof = m_eof = true;
    Notify(deDataSetChange);
    DoEvent(DataSetEvent::AfterCancel);
}

void TDataSet::Delete()
{
    CheckActive();
    // A new record is not stored yet, so giving it up is the whole deletion.
    if (m_state == dsInsert) { Cancel(); return; }
    if (m_view.isEmpty()) DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (!CanModify()) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    DoEvent(DataSetEvent::BeforeDelete);
    DoEvent(DataSetEvent::BeforeScroll);
    if (m_state == dsEdit) { m_edit = Row(); m_modified = false; SetState(dsBrowse); }
    const int rowIndex = m_view[m_cur];
    if (const Row& r = m_rows[size_t(rowIndex)]; r.packed) {
        // InternalDelete takes its key from the row's own values, which a packed record does not
        // have, so it gets a filled copy.
        Row own = r;
        own.v = rowValues(r);
        own.packed = nullptr;
        InternalDelete(own);
    } else {
        InternalDelete(r);
    }
    // Reached only if InternalDelete did not raise; otherwise the record stays in memory.
    m_rows.erase(m_rows.begin() + rowIndex);
    m_view.removeAt(m_cur);
    // Records behind the gap move down: from the view 0, 1, 2 without record 1 remain 0, 2, which
    // become 0, 1.
    for (int& idx : m_view)
        if (idx > rowIndex) --idx;
    // The position stays and so shows the next record; after the last one was deleted it is the
    // new last.
    if (m_cur >= m_view.size()) m_cur = int(m_view.size()) - 1;
    m_eof = m_view.isEmpty() || m_cur == int(m_view.size()) - 1 ? m_view.isEmpty() : false;
    m_bof = m_view.isEmpty();
    Notify(deDataSetChange);
    DoEvent(DataSetEvent::AfterDelete);
    DoEvent(DataSetEvent::AfterScroll);
}

void TDataSet::ClearFields_()
{
    if (m_state != dsEdit && m_state != dsInsert) DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    // Read-only and calculated fields keep their values, and the field handlers are not called.
    for (const auto& f : m_fields)
        if (f->FieldKind() == fkData && !f->ReadOnly()) m_edit.v[f->slot()] = dbNull();
    m_modified = true;
    Notify(deRecordChange);
}

TBookmark TDataSet::GetBookmark() const
{
    // A bookmark is the record's id, not its position, so it holds through sorting and filtering.
    // 0 means none. Reading the records again gives them new ids, and older bookmarks find
    // nothing.
    if (m_cur < 0 || m_cur >= m_view.size() || m_state == dsInsert) return 0;
    return m_rows[size_t(m_view[m_cur])].id;
}

int TDataSet::rowIndexOf(TBookmark b) const
{
    // Answers a position in the view, so a record hidden by the filter is not found.
    for (int p = 0; p < m_view.size(); ++p)
        if (m_rows[size_t(m_view[p])].id == b) return p;
    return -1;
}

bool TDataSet::BookmarkValid(TBookmark b) const { return b != 0 && Active() && rowIndexOf(b) >= 0; }

void TDataSet::GotoBookmark(TBookmark b)
{
    CheckActive();
    CheckBrowseMode();
    // The search comes after CheckBrowseMode, because posting may sort the records.
    const int p = b ? rowIndexOf(b) : -1;
    if (p < 0) DatabaseError(QStringLiteral("Record not found"));
    scrollTo(p, false);
    m_bof = m_eof = false;
}

int TDataSet::CompareBookmarks(TBookmark a, TBookmark b) const
{
    if (a == b) return 0;
    if (a == 0) return -1;
    if (b == 0) return 1;
    // The order is that of the records on show now, not that of the ids.
    const int pa = rowIndexOf(a), pb = rowIndexOf(b);
    return pa < pb ? -1 : 1;
}

QVariantList TDataSet::keyValueList(const QString& keyFields, const QVariant& keyValues) const
{
    const int n = keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts).size();
    QVariantList vals;
    // Several names need a list, one name takes the bare value or a list of one. "id;line" with a
    // single number is refused by the count below.
    if (n > 1 || keyValues.typeId() == QMetaType::QVariantList) vals = keyValues.toList();
    else vals << keyValues;
    if (vals.size() != n) DatabaseError(QStringLiteral("Invalid variant type conversion"));
    return vals;
}

int TDataSet::findRow(const QStringList& keys, const QVariantList& values, int options, bool) const
{
    QVector<TField*> fields;
    // The names are looked up first, so an unknown one raises even if there are no records.
    for (const QString& k : keys) fields << FieldByName(k.trimmed());
    const bool ci = options & loCaseInsensitive, partial = options & loPartialKey;
    for (int p = 0; p < m_view.size(); ++p) {
        const Row& r = m_rows[size_t(m_view[p])];
        bool match = true;
        for (int i = 0; i < fields.size() && match; ++i) {
            const QVariant fv = cell(fields[i], rawValue(r, fields[i]->slot()));
            const QVariant& kv = values[i];
            // A Null key value matches a Null field and nothing else.
            if (isNull(kv) || isNull(fv)) { match = isNull(kv) && isNull(fv); continue; }
            if (isStringType(fields[i]->DataType()) || fv.typeId() == QMetaType::QString) {
                const QString a = variantToText(fv), b = variantToText(kv);
                const Qt::CaseSensitivity cs = ci ? Qt::CaseInsensitive : Qt::CaseSensitive;
                // The partial option concerns text alone: the key "Am" finds "Amount".
                match = partial ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
            } else {
                // The key is converted to the field's type; if that fails with a DbError, the
                // record just does not match.
                try { match = compareValues(fv, coerceToFieldType(kv, fields[i]->DataType()), ci) == 0; }
                catch (const DbError&) { match = false; }
            }
        }
        if (match) return p;
    }
    return -1;
}

bool TDataSet::Locate(const QString& keyFields, const QVariant& keyValues, int options)
{
    CheckActive();
    CheckBrowseMode();
    const int p = findRow(keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts), keyValueList(keyFields, keyValues), options, true);
    // An unsuccessful search leaves the cursor where it was and sends no scroll events.
    if (p < 0) return false;
    scrollTo(p, false);
    m_bof = m_eof = false;
    return true;
}

QVariant TDataSet::Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields)
{
    // A Null key finds nothing, without a search.
    if (isNull(keyValues)) return dbNull();
    CheckActive();
    const QVariantList vals = keyValueList(keyFields, keyValues);
    // Searches for the whole key and heeds letter case. Neither the cursor nor an open edit is
    // touched, so lookup fields can use it at any time.
    const int p = findRow(keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts), vals, 0, true);
    if (p < 0) return dbNull();
    const Row& r = m_rows[size_t(m_view[p])];
    const QStringList results = resultFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // One result field gives its bare value, several give a list. A search that finds nothing
    // gives a single Null in both cases.
    if (results.size() == 1) {
        const TField* f = FieldByName(results[0].trimmed());
        return cell(f, rawValue(r, f->slot()));
    }
    QVariantList out;
    for (const QString& name : results) {
        const TField* f = FieldByName(name.trimmed());
        out << cell(f, rawValue(r, f->slot()));
    }
    return out;
}

QVariant TDataSet::RecordValue(int position, int fieldIndex) const
{
    // A position out of range gives Null, while a wrong field index raises. The stored record is
    // read, so changes not yet posted do not show.
    if (position < 0 || position >= m_view.size()) return dbNull();
    const TField* f = Fields(fieldIndex);
    return cell(f, rawValue(m_rows[size_t(m_view[position])], f->slot()));
}

TBookmark TDataSet::RecordBookmark(int position) const
{
    if (position < 0 || position >= m_view.size()) return 0;
    return m_rows[size_t(m_view[position])].id;
}

void TDataSet::SetDataSource(TDataSource* master)
{
    // A dataset that is its own master would answer each of its scroll events by filtering itself
    // again.
    if (master && master->DataSet() == this) DatabaseError(QStringLiteral("Circular datalinks are not allowed"));
    QObject::disconnect(m_masterLink);
    m_masterSource = master;
    if (master)
        m_masterLink = connect(master, &TDataSource::DataEvent, this, [this](int e, TField* f) {
            // Changes of a single master field carry that field and are ignored; the detail
            // follows when the record as a whole changes.
            if (f == nullptr) masterEvent(e);
        });
    // An open detail must fit the master's current record at once, not just from its next move.
    if (Active() && master) MasterChanged();
}

void TDataSet::SetMasterFields(const QString& names)
{
    // A detail uses the filter for its link, so a text set by the user would be overwritten. Once
    // master fields are set the filter is the link's own, and the names may be changed.
    if (!m_filter.isEmpty() && !names.isEmpty() && m_masterFields.isEmpty())
        DatabaseError(QStringLiteral("Filter property cannot be used for detail tables"));
    m_masterFields = names;
}

void TDataSet::masterEvent(int e)
{
    if (!Active()) return;
    if (e == deDataSetChange || e == deDataSetScroll || e == deRecordChange) {
        TDataSet* master = m_masterSource ? m_masterSource->DataSet() : nullptr;
        if (!master) return;
        if (!master->Active()) { MasterDisabled(); return; }
        if (master->State() == dsSetKey) return;
        MasterChanged();
    }
}

// Shows the records that fit the master's current one, by a filter over the rows already read.
// With id 7 and day Null in the master the filter is [id] = 7 AND [day] IS NULL.
void TDataSet::MasterChanged()
{
    TDataSet* master = m_masterSource ? m_masterSource->DataSet() : nullptr;
    if (!master || m_masterFields.isEmpty() || !Active()) return;
    QStringList terms;
    for (const QString& raw : m_masterFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = raw.trimmed();
        const QVariant v = master->FieldByName(name)->Value();
        const QString ref = QLatin1Char('[') + name + QLatin1Char(']');
        // A comparison with NULL is unknown and would accept no record.
        if (isNull(v)) { terms << ref + QStringLiteral(" IS NULL"); continue; }
        QString lit;
        switch (v.typeId()) {
        case QMetaType::QDateTime: lit = QLatin1Char('#') + dateTimeToIso(v.toDateTime()) + QLatin1Char('#'); break;
        case QMetaType::Bool: lit = v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); break;
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Double: lit = variantToText(v); break;
        default: {
            QString s = variantToText(v);
            // Quotes are doubled, as the filter's lexer expects them inside a text.
            s.replace(QLatin1Char('\''), QLatin1String("''"));
            lit = QLatin1Char('\'') + s + QLatin1Char('\'');
        }
        }
        terms << ref + QStringLiteral(" = ") + lit;
    }
    const QString text = terms.join(QStringLiteral(" AND "));
    // If the master moves to a record with the same values, the filter stays and the detail keeps
    // its position.
    if (text != m_filter || !m_filtered) {
        // Otherwise a master value ending in "*" would be taken for a prefix and bring in other
        // records.
        m_filterOptions |= foNoPartialCompare;
        m_filter = text;
        m_filterTree = FilterParser(text).parse();
        m_filtered = true;
        rebuildView();
        First();
        Notify(deDataSetChange);
    }
}

void TDataSet::DetachConnection() {}

void TDataSet::SetSortFields(const QString& names)
{
    // An unknown name raises here, before the old order is given up.
    for (const QString& n : names.split(QLatin1Char(';'), Qt::SkipEmptyParts)) FieldByName(n.trimmed());
    m_sortFields = names;
    if (Active()) {
        CheckBrowseMode();
        // With no names sortRows does nothing, and the records stay in the order they have.
        sortRows();
        Notify(deDataSetChange);
    }
}

void TDataSet::sortRows()
{
    const QStringList names = m_sortFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.isEmpty()) return;
    QVector<const TField*> fields;
    for (const QString& n : names) fields << FieldByName(n.trimmed());
    // Positions change with the sort, so the current record is remembered by its id.
    const TBookmark keep = GetBookmark();
    // The keys are read once per record, then the records are put in their order.
    const size_t nf = size_t(fields.size()), n = m_rows.size();
    // One flat array holds the keys: key k of record i is at i * nf + k. Otherwise each comparison
    // would fetch and convert the values again.
    std::vector<QVariant> keys(n * nf);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < nf; ++k) keys[i * nf + k] = cell(fields[qsizetype(k)], rawValue(m_rows[i], fields[qsizetype(k)]->slot()));
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // The sort is stable, so records with equal keys keep their former order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (size_t k = 0; k < nf; ++k) {
            const QVariant& x = keys[a * nf + k];
            const QVariant& y = keys[b * nf + k];
            if (isNull(x) || isNull(y)) {
                if (isNull(x) != isNull(y)) return isNull(x);  // Null first
                continue;
            }
            int c = 0;
            // Text is sorted without regard to letter case. Two values that cannot be compared
            // count as equal, and the next key decides.
            try { c = compareValues(x, y, true); } catch (const DbError&) { c = 0; }
            if (c != 0) return c < 0;
        }
        return false;
    });
    std::vector<Row> sorted;
    sorted.reserve(n);
    // The old list is emptied record by record; until the swap m_rows holds moved-out records and
    // must not be read.
    for (size_t i : order) sorted.push_back(std::move(m_rows[i]));
    m_rows.swap(sorted);
    // The view's indexes belong to the old order, so it is built anew before the bookmark is
    // searched.
    rebuildView();
    const int p = keep ? rowIndexOf(keep) : -1;
    m_cur = p >= 0 ? p : (m_view.isEmpty() ? -1 : 0);
}

void TDataSet::SetCurrentRecordIndex(int position)
{
    // Sets the position without events and without posting, so the caller must not be in an edit.
    // A position out of range goes to the nearest end.
    if (m_view.isEmpty()) { m_cur = -1; return; }
    m_cur = std::clamp(position, 0, int(m_view.size()) - 1);
    m_bof = m_eof = false;
}

} // namespace qav
