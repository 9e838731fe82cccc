/*
 * Checks how stored module texts are deciphered and how modules, compiled streams and
 * class-function arguments are read from database tables. Some cipher tests compare TModuleCipher
 * with a second Twofish routine written here on top of nettle. The database tests fill a temporary
 * SQLite file through db, then call Source, which opens the connection and creates the ado reader
 * that Body and ClassArgs use. To run a script from the tables, rt->Source is pointed at that
 * reader before Call.
 */
#include "script_fixture.h"
#include "moduledb.h"
#include "core/inifile.h"
#include "script/moduletexts.h"
#include "core/db/ado.h"
#include "core/db/directdb.h"
#include "core/db/sqltranslatorhook.h"
#include <QRandomGenerator>
#include <QTemporaryDir>
#ifdef QAV_HAVE_NETTLE
#include <nettle/twofish.h>
#endif

using namespace qav;
using namespace qav::test;

namespace {

#ifdef QAV_HAVE_NETTLE
// Enciphering by hand: nettle's Twofish block function with 8-bit cipher feedback.
QByteArray NettleCfb8(const QByteArray& key, const QByteArray& data, bool encrypt)
{
    // The 16-byte register cv starts as the enciphered block of 0xFF bytes. It is enciphered again
    // for each data byte, and just the first byte of the result serves as keystream. Nettle takes
    // Twofish keys of 16 to 32 bytes; the callers here pass 32.
    twofish_ctx ctx;
    twofish_set_key(&ctx, size_t(key.size()), reinterpret_cast<const uint8_t*>(key.constData()));
    uint8_t cv[16];
    uint8_t ff[16];
    memset(ff, 0xFF, 16);
    twofish_encrypt(&ctx, 16, cv, ff);
    QByteArray out(data.size(), 0);
    for (qsizetype i = 0; i < data.size(); ++i) {
        uint8_t t[16];
        twofish_encrypt(&ctx, 16, t, cv);
        const uint8_t in = uint8_t(data[i]);
        const uint8_t o = in ^ t[0];
        out[i] = char(o);
        memmove(cv, cv + 1, 15);
        // The register takes in the cipher byte in both directions: the output when enciphering,
        // the input when deciphering. With the plain byte instead, the two directions would no
        // longer undo each other.
        cv[15] = encrypt ? o : in;
    }
    return out;
}

QByteArray RandomBytes(int n)
{
    QByteArray b(n, 0);
    for (char& c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

TEST(ModuleCipher, MatchesAnIndependentTwofishCfb8)
{
    for (int round = 0; round < 20; ++round) {
        const QByteArray key = RandomBytes(32);
        // Lengths run from 1 to 704 bytes (1 + 19 * 37). The first byte is then forced to "=", the
        // mark of an enciphered text.
        QByteArray stored = RandomBytes(1 + round * 37);
        stored[0] = '=';
        TModuleCipher cipher(key);
        QByteArray expected = NettleCfb8(key, stored, false);
        // Decipher ends its text at the first zero byte, so the expected text is cut there too.
        const qsizetype zero = expected.indexOf('\0');
        if (zero >= 0)
            expected.truncate(zero);
        EXPECT_EQ(cipher.Decipher(stored), expected) << round;
    }
}

TEST(ModuleCipher, EnciphersModuleTextsReadBack)
{
    // A key whose first keystream byte turns "=" into a digit, as a stored text needs.
    QByteArray key;
    QByteArray probe("=");
    // The first keystream byte depends on the key alone, and 9 of its 256 values turn "=" into 1
    // to 9. A key turns up after about 28 tries on average, so 10000 tries leave practically no
    // chance of missing one.
    for (int tries = 0; tries < 10000; ++tries) {
        key = RandomBytes(32);
        const char first = NettleCfb8(key, probe, false).at(0);
        if (first >= '1' && first <= '9')
            break;
    }
    const char digit = NettleCfb8(key, probe, false).at(0);
    ASSERT_TRUE(digit >= '1' && digit <= '9');
    // The plain text: that digit, then the rest of the header length and the module.
    const QString program = QStringLiteral("FUNCTION MAIN { RESULT = \"Привет\" + 1; }");
    // With digit 4 the text is 4, a line break, three h and the program: the digit is one more
    // than the number of h. Enciphering the digit with the same keystream byte gives "=" back.
    const QByteArray plain = QByteArray(1, digit) + QByteArray("\r\n") + QByteArray(digit - '1', 'h') + program.toUtf8();
    const QByteArray stored = NettleCfb8(key, plain, true);
    ASSERT_EQ(stored.at(0), '=');

    TModuleCipher cipher(key);
    EXPECT_EQ(cipher.Decipher(stored), plain);
}
#endif

// A single byte deciphers to one character, or to none when it becomes the zero byte that ends the
// text. As a hex key, 3 digits are refused, while 64 digits make 32 bytes.
TEST(ModuleCipher, ExactlyEqualsSignDeciphersOneCharacterAndNeedsAKey)
{
    TModuleCipher none;
    EXPECT_THROW(none.Decipher("="), EModuleError);
    QByteArray key(32, 'k');
    TModuleCipher c(key);
    EXPECT_LE(c.Decipher("=").size(), 1);
    EXPECT_FALSE(TModuleCipher().SetKeyHex(QStringLiteral("abc")));
    EXPECT_TRUE(TModuleCipher().SetKeyHex(QString(64, QLatin1Char('a'))));
}

TEST(ModuleCipher, KeyComesFromTheSettingsFile)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("Plexaro.ini")));
    ini.writeString(QStringLiteral("Modules"), QStringLiteral("CipherKey"), QString(64, QLatin1Char('0')));
    TModuleCipher c;
    EXPECT_TRUE(c.LoadKey(ini));
    EXPECT_TRUE(c.HasKey());
}

// Module texts read through the data layer from an SQLite file of the module tables.
class ModuleSourceTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<ModuleDb>(dir.filePath(QStringLiteral("modules.db")));
    }
    // The reader holds a plain pointer to the connection, so it goes first, then the connection is
    // closed and freed, and the base fixture comes last. conn is null when SetUp stopped early, as
    // TearDown still runs then.
    void TearDown() override
    {
        ado.reset();
        if (conn)
            conn->Close();
        conn.reset();
        ScriptTest::TearDown();
    }
    // Must be called before Body or ClassArgs, which go straight through ado. The default cipher
    // has no key, which is enough for plain texts. The fixture keeps ownership of the reader.
    IModuleSource& Source(TModuleCipher cipher = TModuleCipher())
    {
        conn = std::make_unique<TADOConnection>();
        conn->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + db->path);
        conn->Open();
        ado = std::make_unique<TAdoModuleSource>(conn.get(), cipher);
        return *ado;
    }
    std::optional<QByteArray> Body(int id) { return ado->ModuleBody(id); }
    TQAVList* ClassArgs(const QString& q, const QString& p, const QString& t)
    {
        return ado->GetClassFunctionArgs(q, p, t);
    }
    // Declared before the other members and so destroyed after them: the database file is let go
    // before its directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<ModuleDb> db;
    std::unique_ptr<TADOConnection> conn;
    std::unique_ptr<TAdoModuleSource> ado;
};

TEST_F(ModuleSourceTest, ModulesRunFromTheDatabase)
{
    const QByteArray lib = ModuleText(QStringLiteral("FUNCTION TWICE(X) { RESULT = X * 2; }")).toUtf8();
    const QByteArray main = ModuleText(QStringLiteral("// INCLUDE LIB\nFUNCTION MAIN { RESULT = TWICE(21); }")).toUtf8();
    db->AddBody(5, QStringLiteral("LIB"), &lib);
    db->AddBody(6, QStringLiteral("MAINMOD"), &main);
    db->AddBody(7, QStringLiteral("NULLBODY"), nullptr);
    IModuleSource& source = Source();
    rt->Source = &source;
    EXPECT_EQ(source.GetModuleId(QStringLiteral("LIB")), 5);
    EXPECT_THROW(source.GetModuleId(QStringLiteral("NOPE")), EModuleError);
    EXPECT_THROW(source.GetModuleText(7), EModuleError);
    EXPECT_THROW(source.GetModuleText(99), EModuleError);
    QByteArray stream("untouched");
    EXPECT_FALSE(source.GetModulePCode(6, stream));
    EXPECT_EQ(stream, QByteArray("untouched"));
    const Outcome o = Call(QStringLiteral("MAIN"), 6);
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "I:42");
}

// Saving replaces the enciphered body with plain text, turns the line feed into CR LF and adds one
// at the end. Reading back leaves the text alone although a key is set, because its first byte is
// no longer "=".
TEST_F(ModuleSourceTest, SavedTextIsStoredPlainWithLineBreaks)
{
    const QByteArray body("=xyz");
    db->AddBody(3, QStringLiteral("M"), &body);
    IModuleSource& source = Source(TModuleCipher(QByteArray(32, 'k')));
    source.SaveModuleText(3, QStringLiteral("a\nb"));
    EXPECT_EQ(*Body(3), QByteArray("a\r\nb\r\n"));
    EXPECT_EQ(source.GetModuleText(3), QStringLiteral("a\r\nb\r\n"));
}

TEST_F(ModuleSourceTest, CompiledStreamIsUsedInCacheMode)
{
    // The text does not parse; its compiled stream does and runs.
    const QByteArray broken = ModuleText(QStringLiteral("FUNCTION MAIN { RESULT = \"open ; }")).toUtf8();
    db->AddBody(8, QStringLiteral("P"), &broken);
    {
        TScriptRuntime other;
        MemorySource mem;
        mem.Texts[1] = ModuleText(QStringLiteral("FUNCTION MAIN { RESULT = 40 + 2; }"));
        other.Source = &mem;
        // The stream was made from module 1 and is stored for module 8, so it must not depend on
        // the number it was compiled under.
        db->AddPCode(8, WriteModuleStream(*other.ProgManager.LoadModule(1)));
    }
    IModuleSource& source = Source();
    rt->Source = &source;
    rt->CacheMode = true;
    const Outcome o = Call(QStringLiteral("MAIN"), 8);
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "I:42");
}

// Parameters are merged from three places. x=1 is linked to the class function through 77, y=2 and
// x=9 to function 12, and z comes from the call. x=1 beats x=9, y is taken over, and z is null
// because its value is a macro.
TEST_F(ModuleSourceTest, ClassFunctionArguments)
{
    db->Exec("insert into qav_class_functions values ('ORDER', 'EDIT', 'Open', 12, 77);"
             "insert into qav_functions values (12, 'ORDERS');"
             "insert into qav_sql_refs values (77, null, 1);"
             "insert into qav_sql_refs values (null, 12, 2);"
             "insert into qav_sqls values (1, 'JET', 'x=1' || char(127));"
             "insert into qav_sqls values (2, 'JET', char(127) || 'y=2' || char(127) || 'x=9');");
    Source();
    std::unique_ptr<TQAVList> args(ClassArgs(QStringLiteral("..ORDER.EDIT"), QStringLiteral("z=<%Q%>"), QStringLiteral("JET")));
    ASSERT_TRUE(args);
    EXPECT_EQ(args->GetName(), QStringLiteral("ARGUMENTS"));
    auto text = [&](const char* path) {
        TQAVObject* o = args->GetMember(QString::fromLatin1(path), nullptr);
        return o ? PeekValue(o) : ScriptValue(QStringLiteral("<none>"));
    };
    EXPECT_EQ(Shown(text("MDLCLASS")), "S:ORDER");
    EXPECT_EQ(Shown(text("MDLTYPE")), "S:EDIT");
    EXPECT_EQ(Shown(text("MDLNAME")), "S:");
    EXPECT_EQ(Shown(text("MENUID")), "S:C77");
    EXPECT_EQ(Shown(text("MDLETALON")), "S:ORDERS");
    EXPECT_EQ(Shown(text("FUNCNAME")), "S:Open");
    EXPECT_EQ(Shown(text("MODULEID")), "S:12");
    EXPECT_EQ(Shown(text("FUNCPARAM.X")), "S:1");
    EXPECT_EQ(Shown(text("FUNCPARAM.Y")), "S:2");
    EXPECT_EQ(Shown(text("FUNCPARAM.Z")), "N:");
    EXPECT_EQ(args->NameAt(6), QStringLiteral("FUNCPARAM"));

    // A class word with a quote is a value, not SQL.
    std::unique_ptr<TQAVList> none(ClassArgs(QStringLiteral("O'; drop table qav_sqls; --"), QString(), QStringLiteral("JET")));
    ASSERT_TRUE(none);
    EXPECT_EQ(Shown(PeekValue(none->GetMember(QStringLiteral("MODULEID"), nullptr))), "S:");
    // A name without a single word gives no list at all, whereas a class that matches no row gives
    // a list with an empty MODULEID.
    EXPECT_EQ(ClassArgs(QStringLiteral("..."), QString(), QStringLiteral("JET")), nullptr);
    std::unique_ptr<TQAVList> again(ClassArgs(QStringLiteral("ORDER"), QString(), QStringLiteral("JET")));
    EXPECT_EQ(Shown(PeekValue(again->GetMember(QStringLiteral("MODULEID"), nullptr))), "S:12");
}

// For the ORACLE database type the class-function query passes the translator, and the
// translated text is what runs.
TEST_F(ModuleSourceTest, ClassFunctionQueryIsTranslatedForOracle)
{
    // The hook rewrites the selected column, so FUNCNAME tells which text ran. If the query
    // stopped selecting cf.func_name first, the replacement would find nothing and the test would
    // fail.
    struct Recorder : SqlTranslatorHook {
        QStringList seen;
        bool translateQuery(TranslationJob& job) override
        {
            seen << job.text();
            job.setText(QString(job.text()).replace(QStringLiteral("SELECT cf.func_name,"),
                                                    QStringLiteral("SELECT 'translated' AS func_name,")));
            return true;
        }
    } recorder;
    db->Exec("insert into qav_class_functions values ('ORDER', 'EDIT', 'Open', 12, 77);"
             "insert into qav_functions values (12, 'ORDERS');"
             "insert into qav_sql_refs values (77, null, 1);"
             "insert into qav_sql_refs values (null, 12, 2);"
             "insert into qav_sqls values (1, 'ORACLE', '');"
             "insert into qav_sqls values (2, 'ORACLE', '');");
    Source();
    setSqlTranslatorHook(&recorder);
    const QString previousType = DatabaseType();
    // Also runs when an ASSERT leaves the test early. It is declared after recorder and so
    // destroyed before it, which removes the hook while the recorder still exists.
    struct Restore {
        QString type;
        ~Restore()
        {
            setSqlTranslatorHook(nullptr);
            SetDatabaseType(type);
        }
    } restore{previousType};
    // Two types are at work: the global one set here decides about translation, while the ORACLE
    // argument stays the same. The ACCESS run therefore yields Open and adds nothing to seen.
    const auto funcName = [&](const char* type) {
        SetDatabaseType(QString::fromLatin1(type));
        std::unique_ptr<TQAVList> args(ClassArgs(QStringLiteral("ORDER.EDIT"), QString(), QStringLiteral("ORACLE")));
        return args ? Shown(PeekValue(args->GetMember(QStringLiteral("FUNCNAME"), nullptr))) : std::string("<nil>");
    };
    EXPECT_EQ(funcName("oracle"), "S:translated");
    ASSERT_EQ(recorder.seen.size(), 1);
    EXPECT_TRUE(recorder.seen[0].contains(QStringLiteral("qav_class_functions cf"))) << recorder.seen[0].toStdString();
    EXPECT_EQ(funcName("ACCESS"), "S:Open");
    EXPECT_EQ(recorder.seen.size(), 1);
}

// The first text holds the parameters, the second the defaults. A=1 beats A=2, and B, present just
// in the defaults, becomes null because its value is a macro. The count of 2 shows that A is not
// added twice.
TEST(MergeParamsTest, ParamsWinOverDefaultsAndMacrosAreNull)
{
    const QChar s(127);
    std::unique_ptr<TQAVList> l(MergeParams(QString(s) + QStringLiteral("A=1"), QString(s) + QStringLiteral("A=2") + s + QStringLiteral("B=<%X%>")));
    EXPECT_EQ(l->GetName(), QStringLiteral("FUNCPARAM"));
    EXPECT_EQ(Shown(PeekValue(l->GetMember(QStringLiteral("A"), nullptr))), "S:1");
    EXPECT_EQ(Shown(PeekValue(l->GetMember(QStringLiteral("B"), nullptr))), "N:");
    EXPECT_EQ(l->Count(), 2);
}

// Empty words between dots are skipped, and a fourth word is dropped. Without a single word the
// split reports false.
TEST(QualifiedNameTest, Words)
{
    QString c, t, n;
    EXPECT_TRUE(SplitQualifiedName(QStringLiteral("..A..B.C.D"), c, t, n));
    EXPECT_EQ(c, QStringLiteral("A"));
    EXPECT_EQ(t, QStringLiteral("B"));
    EXPECT_EQ(n, QStringLiteral("C"));
    EXPECT_FALSE(SplitQualifiedName(QStringLiteral(".."), c, t, n));
    EXPECT_FALSE(SplitQualifiedName(QString(), c, t, n));
}

} // namespace
