/*
 * Reads and writes module bodies in the database and builds the argument lists of class functions.
 * A body is fetched by id through a prepared query when one was handed over, else through a
 * statement made on the spot; if it begins with "=" it passes the cipher, which needs its key set
 * beforehand, otherwise it is taken as UTF-8. Saving writes plain text. For a class function the
 * dotted name is split, its first database row is read, and the caller's parameters are merged
 * with the row's defaults into a nested list.
 */
#include "script/moduletexts.h"
#include "core/db/ado.h"
#include "core/db/adodataset.h"
#include "core/db/dbtypes.h"
#include "core/db/directdb.h"
#include "core/inifile.h"
#include "core/protectedvalue.h"
#include "core/textutils.h"
#include <gcrypt.h>

namespace qav {

namespace {

const QString kUnknownModule = QStringLiteral("Unknown Module");

} // namespace

// ---- cipher ----

bool TModuleCipher::SetKey(const QByteArray& key)
{
    // A wrong length also drops a key set earlier, so after a failed call HasKey is false and the
    // old key is no longer used.
    if (key.size() != 32) {
        FKey.clear();
        return false;
    }
    FKey = key;
    return true;
}

bool TModuleCipher::SetKeyHex(const QString& hex)
{
    const QString t = hex.trimmed();
    // QByteArray::fromHex skips characters that are no hex digits, so without this loop a mistyped
    // key with enough other digits could still come out as 32 bytes. One bad character makes the
    // whole key fail.
    for (QChar c : t)
        if (!isxdigit(c.toLatin1()))
            return SetKey(QByteArray());
    return SetKey(QByteArray::fromHex(t.toLatin1()));
}

bool TModuleCipher::LoadKey(const IniFile& settings)
{
    return SetKeyHex(settings.readString(QString::fromLatin1(SettingSection), QString::fromLatin1(SettingKey)));
}

QByteArray TModuleCipher::Decipher(const QByteArray& stored) const
{
    if (!HasKey())
        throw EModuleError(QStringLiteral("The module key is not configured; an enciphered module cannot be read"));
    initCrypto();
    gcry_cipher_hd_t ecb = nullptr, cfb = nullptr;
    if (gcry_cipher_open(&ecb, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0) ||
        gcry_cipher_open(&cfb, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CFB8, 0)) {
        // Reached when either open failed. libgcrypt accepts a null handle here, so the same call
        // serves both cases; cfb has nothing to close.
        gcry_cipher_close(ecb);
        throw EModuleError(QStringLiteral("Twofish is not available"));
    }
    struct Close {
        gcry_cipher_hd_t a, b;
        ~Close()
        {
            gcry_cipher_close(a);
            gcry_cipher_close(b);
        }
    } close{ecb, cfb};
    unsigned char iv[16];
    unsigned char ff[16];
    memset(ff, 0xFF, sizeof ff);
    // The steps run in this order and stop at the first nonzero result, which means an error in
    // libgcrypt. The ECB handle turns the 16 bytes of 0xFF into iv, and only then can the CFB
    // handle take that iv. The Close guard frees both handles when this throws.
    if (gcry_cipher_setkey(ecb, FKey.constData(), 32) || gcry_cipher_encrypt(ecb, iv, 16, ff, 16) ||
        gcry_cipher_setkey(cfb, FKey.constData(), 32) || gcry_cipher_setiv(cfb, iv, 16))
        throw EModuleError(QStringLiteral("The module key is not usable"));
    // Eight-bit feedback works byte by byte, so the plain text needs exactly as many bytes as
    // stored, without padding. An empty body skips the decipher call and gives an empty result.
    QByteArray plain(stored.size(), Qt::Uninitialized);
    if (!stored.isEmpty() &&
        gcry_cipher_decrypt(cfb, reinterpret_cast<unsigned char*>(plain.data()), size_t(plain.size()),
                            reinterpret_cast<const unsigned char*>(stored.constData()), size_t(stored.size())))
        throw EModuleError(QStringLiteral("The module text cannot be deciphered"));
    const qsizetype zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    return plain;
}

QString TModuleCipher::DecipherModuleText(const QByteArray& stored) const
{
    return QString::fromUtf8(Decipher(stored));
}

// ---- parameters and class functions ----

TQAVList* MergeParams(const QString& params, const QString& defaults)
{
    // The caller's parameters go in first, so they win: A=1 in params with A=2 and B=3 in defaults
    // gives A=1 and B=3. Among the defaults the first entry of a name wins.
    auto* list = new TQAVList(true, QStringLiteral("FuncParam"), nullptr);
    auto addAll = [list](const QString& text, bool onlyNew) {
        QList<ParamPair> pairs;
        ParseParamList(pairs, text, false);
        for (const ParamPair& p : pairs) {
            // A name given twice in the parameters takes the later value (the list's Add);
            // defaults only fill names that are not there yet.
            if (TQAVObject* o = onlyNew ? list->GetMember(p.name, nullptr) : nullptr) {
                FreeTemporary(o);
                continue;
            }
            auto* v = new TQAVVar(p.macro ? ScriptValue::Null() : ScriptValue(p.value), p.name);
            // A negative result means the list did not take the variable, so it still belongs to
            // this function and is freed here.
            if (list->Add(v) < 0)
                delete v;
        }
    };
    addAll(params, false);
    addAll(defaults, true);
    return list;
}

bool SplitQualifiedName(const QString& qualified, QString& cls, QString& type, QString& name)
{
    QStringList words;
    for (const QString& w : qualified.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        words << w;
    // value() gives an empty string past the end, so missing words come out empty. "A.B.C.D" gives
    // A, B and C with D dropped, and "A..C" gives C as the type, not as the name.
    cls = words.value(0);
    type = words.value(1);
    name = words.value(2);
    return !cls.isEmpty();
}

TQAVList* BuildClassFunctionArgs(const QString& cls, const QString& type, const QString& name,
                                 const ClassFunctionRow& row, const QString& params)
{
    auto* args = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    auto add = [args](const char* n, const QString& v) {
        auto* var = new TQAVVar(ScriptValue(v), QString::fromLatin1(n));
        if (args->Add(var) < 0)
            delete var;
    };
    add("MdlClass", cls);
    add("MdlType", type);
    add("MdlName", name);
    // A row with menu id 12 gives "C12"; without a row only "C" is left.
    add("MenuId", QStringLiteral("C") + row.MenuId);
    add("MdlEtalon", row.FuncCallName);
    add("FuncName", row.FuncName);
    // Character 127 separates the parameters. One is cut from the end of the first text and one
    // from the start of the second, so that the join below does not double it.
    QString p = row.ParamsTree;
    if (p.endsWith(QChar(127)))
        p.chop(1);
    QString a = row.AllParamsTree;
    if (a.startsWith(QChar(127)))
        a.remove(0, 1);
    // The order sets the rank: a name in params beats both row texts, and ParamsTree beats
    // AllParamsTree.
    TQAVList* fp = MergeParams(params, p + QChar(127) + a);
    if (args->Add(fp) < 0)
        delete fp;
    add("ModuleId", row.FuncId);
    return args;
}

// ---- module source over the data layer ----

namespace {
// The text stored in a module body: lines joined by CR LF with one behind the last line.
QByteArray StoredText(const QString& text)
{
    QString body = text;
    // CR LF is folded before the lone CR; the other way round each CR LF would become two line
    // feeds and add an empty line.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = body.split(QLatin1Char('\n'));
    // A text that ends in a line end splits into one empty piece too many. Dropping it stores "a"
    // and "a\n" alike as "a" with CR LF, and an empty text stays empty.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString joined;
    for (const QString& l : lines)
        joined += l + QStringLiteral("\r\n");
    return joined.toUtf8();
}
} // namespace

TAdoModuleSource::TAdoModuleSource(TADOConnection* connection, TModuleCipher cipher)
    : FConnection(connection), FCipher(std::move(cipher))
{
}

namespace {
// Runs a prepared shared query with its first parameter; the query stays open for reading
// until the guard goes.
struct SharedRead {
    TADOQuery* q;
    SharedRead(TADOQuery* query, const QVariant& value) : q(query)
    {
        // The query object is shared, so it may still be open from an earlier read. For the same
        // reason a second SharedRead on it would close the first one's result: take the value out
        // before starting another.
        q->Close();
        q->Parameters().Items(0)->SetValue(value);
        q->Open();
    }
    ~SharedRead() { q->Close(); }
    bool empty() const { return q->Eof() || q->Fields(0)->IsNull(); }
};
} // namespace

std::optional<QByteArray> TAdoModuleSource::ModuleBody(int moduleId)
{
    if (FQueries.Text) {
        SharedRead r(FQueries.Text, QVariant(moduleId));
        if (r.empty())
            return std::nullopt;
        // The bytes are taken before r leaves the scope and closes the query.
        return r.q->Fields(0)->AsBytes();
    }
    TADOQuery q;
    q.SetConnection(FConnection);
    q.SQL().SetText(QStringLiteral("SELECT func_body FROM qav_body_functions WHERE func_id = :id"));
    q.ParamByName(QStringLiteral("id"))->SetAsInteger(moduleId);
    q.Open();
    if (q.Eof() || q.Fields(0)->IsNull())
        return std::nullopt;
    return q.Fields(0)->AsBytes();
}

QString TAdoModuleSource::GetModuleText(int moduleId)
{
    const std::optional<QByteArray> body = ModuleBody(moduleId);
    if (!body)
        throw EModuleError(kUnknownModule);
    // The mark cannot clash with a plain module text of normal length, because ParseText demands
    // that such a text begin with a decimal header length.
    if (TModuleCipher::IsEnciphered(*body))
        return FCipher.DecipherModuleText(*body);
    return QString::fromUtf8(*body);
}

// No row or a NULL body answers false and leaves stream as it was; TProgManager::LoadModule then
// turns to the module text.
bool TAdoModuleSource::GetModulePCode(int moduleId, QByteArray& stream)
{
    if (FQueries.PCode) {
        SharedRead r(FQueries.PCode, QVariant(moduleId));
        if (r.empty())
            return false;
        stream = r.q->Fields(0)->AsBytes();
        return true;
    }
    TADOQuery q;
    q.SetConnection(FConnection);
    q.SQL().SetText(QStringLiteral("SELECT func_body FROM qav_PCode_functions WHERE func_id = :id"));
    q.ParamByName(QStringLiteral("id"))->SetAsInteger(moduleId);
    q.Open();
    if (q.Eof() || q.Fields(0)->IsNull())
        return false;
    stream = q.Fields(0)->AsBytes();
    return true;
}

// Unlike GetModulePCode this throws when nothing is found, so an INCLUDE of an unknown name stops
// the load of the including module.
int TAdoModuleSource::GetModuleId(const QString& callName)
{
    if (FQueries.Id) {
        SharedRead r(FQueries.Id, QVariant(callName));
        if (r.empty())
            throw EModuleError(kUnknownModule);
        return r.q->Fields(0)->AsInteger();
    }
    TADOQuery q;
    q.SetConnection(FConnection);
    q.SQL().SetText(QStringLiteral("SELECT func_id FROM qav_body_functions WHERE func_call_name = :name"));
    q.ParamByName(QStringLiteral("name"))->SetAsString(callName);
    q.Open();
    if (q.Eof() || q.Fields(0)->IsNull())
        throw EModuleError(kUnknownModule);
    return q.Fields(0)->AsInteger();
}

void TAdoModuleSource::SaveModuleText(int moduleId, const QString& text)
{
    // Declared outside the if because q may point to it until ExecSQL has run.
    TADOQuery own;
    TADOQuery* q = FQueries.Update;
    if (!q) {
        own.SetConnection(FConnection);
        own.SQL().SetText(QStringLiteral("UPDATE qav_body_functions SET func_body = :Func_body WHERE func_id = :Func_id"));
        q = &own;
    }
    TParameter* body = q->ParamByName(QStringLiteral("Func_body"));
    // Bound as a blob because StoredText has already made UTF-8 bytes of the text.
    body->SetDataType(ftBlob);
    body->SetValue(QVariant(StoredText(text)));
    TParameter* id = q->ParamByName(QStringLiteral("Func_id"));
    id->SetDataType(ftInteger);
    id->SetAsInteger(moduleId);
    q->ExecSQL();
}

TQAVList* TAdoModuleSource::GetClassFunctionArgs(const QString& qualifiedName, const QString& params,
                                                 const QString& databaseType)
{
    QString cls, type, name;
    if (!SplitQualifiedName(qualifiedName, cls, type, name))
        return nullptr;
    QStringList sql{
        QStringLiteral("SELECT cf.func_name, cf.func_id, cf.cfunc_id AS MenuID, us1.params AS params_tree, "
                       "us2.params AS all_params_tree, f.func_call_name, NULL AS VerBuild"),
        QStringLiteral("FROM qav_class_functions cf, qav_functions f, qav_sql_refs usr1, qav_sqls us1, qav_sql_refs usr2, qav_sqls us2"),
        QStringLiteral("WHERE cf.func_id = f.func_id"),
        QStringLiteral("AND cf.cfunc_id = usr1.cfunc_id AND usr1.sql_id = us1.sql_id"),
        QStringLiteral("AND f.func_id = usr2.func_id AND usr2.sql_id = us2.sql_id"),
        QStringLiteral("AND us1.sql_type = :dbtype1 AND us2.sql_type = :dbtype2"),
        QStringLiteral("AND cf.class_id = :cls")};
    // The same two tests guard the binding of the parameters below. The pairs must stay alike, so
    // that each placeholder in the text gets a value and no value lacks its placeholder.
    if (!type.isEmpty())
        sql << QStringLiteral("AND cf.cfunc_type_id = :type");
    if (!name.isEmpty())
        sql << QStringLiteral("AND cf.func_name = :name");
    // A translating query: for the ORACLE database type the text passes the translator.
    TTranslateQuery q;
    q.SetConnection(FConnection);
    q.SQL().SetText(sql.join(QStringLiteral("\r\n")));
    q.ParamByName(QStringLiteral("dbtype1"))->SetAsString(databaseType);
    q.ParamByName(QStringLiteral("dbtype2"))->SetAsString(databaseType);
    q.ParamByName(QStringLiteral("cls"))->SetAsString(cls);
    if (!type.isEmpty())
        q.ParamByName(QStringLiteral("type"))->SetAsString(type);
    if (!name.isEmpty())
        q.ParamByName(QStringLiteral("name"))->SetAsString(name);
    q.Open();
    // If no row matches, these strings stay empty and the caller still gets a full list; nullptr
    // is kept for a name without a class word.
    ClassFunctionRow row;
    if (!q.Eof()) {
        // Fields are read by position in the SELECT list above, so a column inserted there shifts
        // these indexes. The seventh column is not read.
        row.FuncName = q.Fields(0)->AsString();
        row.FuncId = q.Fields(1)->AsString();
        row.MenuId = q.Fields(2)->AsString();
        row.ParamsTree = q.Fields(3)->AsString();
        row.AllParamsTree = q.Fields(4)->AsString();
        row.FuncCallName = q.Fields(5)->AsString();
    }
    return BuildClassFunctionArgs(cls, type, name, row, params);
}

} // namespace qav
