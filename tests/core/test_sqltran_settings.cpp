// SQLTran.ini, the daily log, the parameter listing and the translating query's binding.
#include "core/inifile.h"
#include "core/sqltran/translatequery.h"
#include "tests/core/test_sqltran_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace qav;
using namespace qav::test;

namespace {

// A file that cannot be opened gives a null string, so a missing log simply fails the contains
// checks. The file is read without text mode, which keeps \r\n intact for the comparisons.
QString readAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Must return void because ASSERT_TRUE does a bare return. A failed open therefore ends this
// helper, not the test that called it. Truncate drops earlier content, so one test can write the
// same settings file twice.
void writeFile(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Settings and log in a folder of the test's own; the defaults come back afterwards.
class SQLTranFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        // The settings outlive each test, so they are reset here. The sniff file is let go first,
        // because the temporary folder holding it is removed when dir is destroyed after TearDown.
        tranSettings().sniffFile.reset();
        tranSettings().logLevel = 0;
        tranSettings().folder = dir.path();
        tranSettings().loaded = true;
    }
    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    QTemporaryDir dir;
};

// A query as the data layer hands it over: statements executed are recorded, parameters are
// looked up by name as the query does.
class FakeJob : public TranslationJob {
public:
    QString sql;
    QList<TranslatorParam> queryParams;
    // Holds statements that succeeded, while calls also records failed attempts and text
    // replacements, in the order they came.
    QStringList executed;
    QStringList calls;
    // A statement containing this text throws; while it is empty nothing is made to fail.
    QString failOn;

    QString text() const override { return sql; }
    QString queryName() const override { return QStringLiteral("Query1"); }
    QList<TranslatorParam> params() const override { return queryParams; }
    // Gives one entry per reference in order of appearance, so a name used twice is listed twice.
    // The lookup ignores case, but the entry takes the statement's spelling: ID in the query comes
    // back as id for ":id".
    QList<TranslatorParam> statementParams(const QString& s) const override
    {
        QList<TranslatorParam> r;
        static const QRegularExpression ref(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
        for (auto it = ref.globalMatch(s); it.hasNext();) {
            const QString name = it.next().captured(1);
            auto found = std::find_if(queryParams.begin(), queryParams.end(), [&](const TranslatorParam& p) {
                return p.name.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (found == queryParams.end())
                throw std::runtime_error(("Parameter '" + name + "' not found").toStdString());
            // Renaming a copy leaves queryParams with its own spelling for the next statement.
            TranslatorParam p = *found;
            p.name = name;
            r << p;
        }
        return r;
    }
    void executeStatement(const QString& s) override
    {
        // Recorded before the failure check, so an attempt that throws still shows in calls but
        // not in executed.
        calls << QLatin1String("exec ") + squeeze(s);
        if (!failOn.isEmpty() && s.contains(failOn))
            throw std::runtime_error("no such table: missing");
        executed << squeeze(s);
    }
    void setText(const QString& s) override
    {
        calls << QLatin1String("text ") + squeeze(s);
        sql = s;
    }
};

// The type numbers are the ones the parameter listing below names: 1 is ftString, 3 ftInteger and
// 11 ftDateTime.
TranslatorParam param(const char* name, const char* text, int type = 1, bool null = false)
{
    TranslatorParam p;
    p.name = QLatin1String(name);
    p.text = QLatin1String(text);
    p.dataType = type;
    p.isNull = null;
    return p;
}

} // namespace

TEST_F(SQLTranFolder, WithoutSettingsFileNothingIsCreated)
{
    LoadTranSettings(dir.path());
    EXPECT_EQ(tranSettings().logLevel, 0);
    EXPECT_FALSE(tranSettings().sniffFile);
    EXPECT_FALSE(QFile::exists(path("SQLTran.ini")));
    EXPECT_FALSE(QFile::exists(path("SQLTranSniff.ini")));

    // Level 0 only: a translation writes nothing, an error writes its entry.
    SQLTran t;
    QString sql = QStringLiteral("select a from t");
    QStringList st;
    t.TranSQL(sql, st);
    EXPECT_FALSE(QFile::exists(TranLogFileName()));
    // CONNECT BY without PRIOR makes the translation fail, which is logged even at level 0.
    sql = QStringLiteral("select id from t connect by id = parent");
    EXPECT_FALSE(t.TranSQL(sql, st));
    const QString log = readAll(TranLogFileName());
    EXPECT_TRUE(log.contains(QString::fromUtf8("] Error: (prior_process) Не найдено условие PRIOR\r\nOriginal: select id")))
        << log.toStdString();
    // The pattern is anchored at the start of the whole file, so it also proves that the
    // successful translation before it left nothing in the log. An entry opens with an empty line
    // and then the time stamp.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\r\\n\\[\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\] Error"))
                    .match(log)
                    .hasMatch())
        << QString::fromLatin1(log.toUtf8().toHex()).left(80).toStdString();
}

TEST_F(SQLTranFolder, SettingsAreNormalisedOnLoad)
{
    // A level that is not a number becomes 0, and the missing SQLSniffer key is added as 0. Both
    // are written back to the file, which is why it is read again through IniFile below.
    writeFile(path("SQLTran.ini"), "[SQLTrans]\r\nLoglevel=abc\r\n");
    LoadTranSettings(dir.path());
    EXPECT_EQ(tranSettings().logLevel, 0);
    IniFile ini(path("SQLTran.ini"));
    EXPECT_EQ(str(ini.readString(QStringLiteral("SQLTrans"), QStringLiteral("Loglevel"))), "0");
    EXPECT_EQ(str(ini.readString(QStringLiteral("SQLTrans"), QStringLiteral("SQLSniffer"))), "0");
    EXPECT_FALSE(QFile::exists(path("SQLTranSniff.ini")));

    // A level of 2 is kept, while the sniffer value 7 is stored as 1 and an empty sniff file is
    // created.
    writeFile(path("SQLTran.ini"), "[SQLTrans]\r\nLoglevel=2\r\nSQLSniffer=7\r\n");
    LoadTranSettings(dir.path());
    EXPECT_EQ(tranSettings().logLevel, 2);
    ASSERT_TRUE(tranSettings().sniffFile);
    EXPECT_TRUE(QFile::exists(path("SQLTranSniff.ini")));
    EXPECT_EQ(QFileInfo(path("SQLTranSniff.ini")).size(), 0);
    // The ini object still holds what it read before the file was rewritten, so it has to reload
    // to see the new value.
    ini.reload();
    EXPECT_EQ(str(ini.readString(QStringLiteral("SQLTrans"), QStringLiteral("SQLSniffer"))), "1");

    // An existing sniff file is left as it is.
    tranSettings().sniffFile.reset();
    writeFile(path("SQLTranSniff.ini"), "kept");
    LoadTranSettings(dir.path());
    EXPECT_EQ(str(readAll(path("SQLTranSniff.ini"))), "kept");
}

TEST_F(SQLTranFolder, LogNamesAndEntries)
{
    LoadTranSettings(dir.path());
    // The name is built from month and day without the year, so 31 December gives 1231 and 1
    // January gives 0101.
    EXPECT_EQ(str(QFileInfo(TranLogFileName(QDate(2025, 12, 31))).fileName()), "SQLTran_1231.log");
    EXPECT_EQ(str(QFileInfo(TranLogFileName(QDate(2026, 1, 1))).fileName()), "SQLTran_0101.log");

    // Level -1 silences even entries of level 0, errors included.
    tranSettings().logLevel = -1;
    WriteTranLog(0, QStringLiteral("x"));
    EXPECT_FALSE(QFile::exists(TranLogFileName()));
    tranSettings().logLevel = 1;
    // At level 1 an empty message writes a bare line end without a time stamp, and the level 2
    // entry is dropped. The exact comparison checks both at once.
    WriteTranLog(1, QString());
    WriteTranLog(2, QStringLiteral("too detailed"));
    EXPECT_EQ(str(readAll(TranLogFileName())), "\r\n");
}

TEST(SQLTranLog, ParameterListing)
{
    const QList<TranslatorParam> params = {param("id", "5", 3), param("name", "", 1), param("d", "", 11, true),
                                           param("x", "1", 99)};
    // Names are put in upper case. An empty text appears as "" but a null value as Null without
    // quotes, and a type number without a name, here 99, is printed as Hz.99.
    EXPECT_EQ(str(FormatTranParams(params, QStringLiteral(" "))),
              "  Parameters: 4\r\n :ID=\"5\" (Type=ftInteger)\r\n :NAME=\"\" (Type=ftString)\r\n :D=Null "
              "(Type=ftDateTime)\r\n :X=\"1\" (Type=Hz.99)");
    EXPECT_EQ(str(FieldTypeName(37)), "ftFMTBcd");
}

TEST(SQLTranLog, NormalizeSQLLaysOutClausesAndConditions)
{
    // The "and" inside the quoted literal must stay on its line, while the AND and OR of the
    // condition each start a new one.
    QString s = QStringLiteral("select a , b from t where x = 'a and b' and y = 1 or z = 2");
    NormalizeSQL(s);
    EXPECT_EQ(str(s), "SELECT a ,\r\n    b\r\n  FROM t\r\n  WHERE x = 'a and b'\r\n    AND y = 1\r\n    OR z = 2");
}

TEST_F(SQLTranFolder, TranslateQueryRunsEarlierStatementsAndKeepsTheLast)
{
    writeFile(path("SQLTran.ini"), "[SQLTrans]\r\nLoglevel=1\r\n");
    LoadTranSettings(dir.path());
    FakeJob job;
    job.sql = QStringLiteral("delete from t where id = :ID;\r\ninsert into t (id, d) values (:ID, sysdate)");
    job.queryParams = {param("ID", "5", 3)};
    EXPECT_TRUE(TranslateQuery(job));
    // The first statement is executed and the last becomes the query's text without being run.
    // Parameter names arrive in lower case, so the data layer has to look them up regardless of
    // case.
    EXPECT_EQ(job.calls, (QStringList{QStringLiteral("exec delete FROM t WHERE id = :id"),
                                      QStringLiteral("text INSERT into t (id, d) values (:id, now())")}));
    const QString log = readAll(TranLogFileName());
    EXPECT_TRUE(log.contains(QLatin1String("1 Original: \r\ndelete from t where id = :ID;")));
    EXPECT_TRUE(log.contains(QLatin1String(" Parameters: 1\r\n :ID=\"5\" (Type=ftInteger)")));
    EXPECT_TRUE(log.contains(QLatin1String("1 Translated: \r\n")));
}

TEST_F(SQLTranFolder, TranslateQueryRefusesToRunUntranslatedText)
{
    LoadTranSettings(dir.path());
    FakeJob job;
    // The first statement would translate, the second fails. Since calls stays empty, the whole
    // text is translated before any statement runs, and the query keeps its original text.
    job.sql = QStringLiteral("insert into x select 1 from dual; select a.x from a where a.id = b.aid(+)");
    EXPECT_THROW(TranslateQuery(job), SQLTranError);
    EXPECT_TRUE(job.calls.isEmpty());
    EXPECT_EQ(str(job.sql), "insert into x select 1 from dual; select a.x from a where a.id = b.aid(+)");
    EXPECT_TRUE(readAll(TranLogFileName()).contains(QLatin1String("Error: (join_process1) List index out of bounds")));
}

TEST_F(SQLTranFolder, TranslateQueryStopsAtAFailingStatement)
{
    LoadTranSettings(dir.path());
    FakeJob job;
    job.sql = QStringLiteral("update a set x = 1; update missing set y = 2; update b set z = :P; select 1 from dual");
    // P is supplied so that the missing table is the sole cause of failure.
    job.queryParams = {param("P", "1")};
    job.failOn = QStringLiteral("missing");
    EXPECT_THROW(TranslateQuery(job), std::runtime_error);
    // The update before the failure stays executed; the later update and the final select are
    // never reached.
    EXPECT_EQ(job.executed, QStringList{QStringLiteral("UPDATE a set x = 1")});
    const QString log = readAll(TranLogFileName());
    EXPECT_TRUE(log.contains(QLatin1String("no such table: missing\r\nOriginal: update a set x = 1;")));
    EXPECT_TRUE(log.contains(QLatin1String("Traslated:UPDATE missing")));

    // A parameter the query does not have.
    FakeJob j2;
    // A single statement is not executed, yet its parameters are still looked up. The message says
    // 'nope' because the lookup uses the translated text.
    j2.sql = QStringLiteral("select a from t where b = :NOPE");
    EXPECT_THROW(TranslateQuery(j2), std::runtime_error);
    EXPECT_TRUE(readAll(TranLogFileName()).contains(QLatin1String("Parameter 'nope' not found")));
}

TEST_F(SQLTranFolder, TranslateQuerySkipsEmptyStatementsAndPassesJetThrough)
{
    LoadTranSettings(dir.path());
    FakeJob job;
    // The empty statement between the two semicolons produces no call at all.
    job.sql = QStringLiteral("update a set x = 1;; select 1 from dual");
    EXPECT_TRUE(TranslateQuery(job));
    EXPECT_EQ(job.calls, (QStringList{QStringLiteral("exec UPDATE a set x = 1"), QStringLiteral("text SELECT 1 FROM dual")}));

    FakeJob jet;
    // An explicit LEFT JOIN marks text that is handed on untouched: even its keywords stay in
    // lower case, unlike the SELECT above.
    jet.sql = QStringLiteral("select a from t left join u on t.id = u.id");
    EXPECT_TRUE(TranslateQuery(jet));
    EXPECT_EQ(jet.calls, QStringList{QStringLiteral("text select a from t left join u on t.id = u.id")});
}

TEST(SQLTranHookInstall, InstallsItself)
{
    InstallSQLTranslator();
    EXPECT_NE(dynamic_cast<SQLTranHook*>(sqlTranslatorHook()), nullptr);
    // The hook is shared by the process, so it is removed again to keep it out of later tests.
    setSqlTranslatorHook(nullptr);
}
