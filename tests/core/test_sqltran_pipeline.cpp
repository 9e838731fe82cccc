// The translator pipeline: literals and comments, pass-through, statements, errors.
#include "tests/core/test_sqltran_support.h"

using namespace qav;
using namespace qav::test;

TEST(SQLTranPipeline, BlankTextComesBackAsOneStatement)
{
    // Blank text is neither trimmed nor dropped, so a caller that takes the first statement still
    // finds one.
    const Tran r = translate(QStringLiteral("  \r\n\t "));
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.statements.size(), 1);
    EXPECT_EQ(r.statements[0], QStringLiteral("  \r\n\t "));
}

TEST(SQLTranPipeline, JetTextPassesThroughByteForByte)
{
    // A written-out LEFT, RIGHT or INNER JOIN or a call of IIF marks the text as Jet SQL already,
    // in upper or lower case and with extra blanks. Such text skips the rewriting, which is why
    // its comments, line ends and capitals survive.
    const QString cases[] = {
        QStringLiteral("select a.x -- note\r\nfrom a Left  Join b on a.id=b.id"),
        QStringLiteral("SELECT * FROM A INNER JOIN B ON A.ID = B.ID /* c */"),
        QStringLiteral("select x from a right join b on a.i = b.i"),
        QStringLiteral("select iif(x=1,'a','b') from t"),
        QStringLiteral("select IIF (x=1,'a','b') from t"),
    };
    for (const QString& in : cases) {
        const Tran r = translate(in);
        EXPECT_TRUE(r.ok);
        ASSERT_EQ(r.statements.size(), 1);
        EXPECT_EQ(r.statements[0], in);
        EXPECT_EQ(r.sql, in);
    }
}

TEST(SQLTranPipeline, LiteralsAreNeverRewritten)
{
    // The semicolon and the dashes inside the quotes neither split the statement nor start a
    // comment, and the literal keeps its case while the text around it is changed.
    EXPECT_EQ(one(QStringLiteral("select 'left join; -- x' from dual")), std::string("SELECT 'left join; -- x' FROM dual"));
    // Double quotes mark a name, which Jet writes in square brackets, and its capitals are kept.
    // SYSDATE inside the literal stays text, though outside quotes it would become now().
    EXPECT_EQ(one(QStringLiteral("select \"Name\" from t where a = 'It''s SYSDATE'")), std::string("SELECT [Name] FROM t WHERE a = 'It''s SYSDATE'"));
    EXPECT_EQ(one(QStringLiteral("select <%Macro(1)%> from t")), std::string("SELECT <%Macro(1)%> FROM t"));
}

TEST(SQLTranPipeline, CommentsGoToTheHintText)
{
    SQLTran t;
    // The settings are shared between translators, so the value changed here is set back to 0 at
    // the end; otherwise it would carry over into later tests.
    tranSettings().logLevel = -1;
    QString sql = QStringLiteral("select a /* first */ from t -- last");
    QStringList st;
    ASSERT_TRUE(t.TranSQL(sql, st));
    ASSERT_EQ(st.size(), 1);
    EXPECT_EQ(str(squeeze(st[0])), std::string("SELECT a FROM t"));
    // Comments leave the SQL and are gathered in the order they appear, with their delimiters, in
    // upper case and with nothing between them.
    EXPECT_EQ(t.hintText(), QStringLiteral("/* FIRST */-- LAST"));
    tranSettings().logLevel = 0;
}

TEST(SQLTranPipeline, ACommentSeparatesTokens)
{
    EXPECT_EQ(one(QStringLiteral("select a--x\nfrom t")), std::string("SELECT a FROM t"));
    // There is no blank on either side of the comment, so removing it without putting one in would
    // join the words into afrom.
    EXPECT_EQ(one(QStringLiteral("select a/*x*/from t")), std::string("SELECT a FROM t"));
}

TEST(SQLTranPipeline, UnterminatedQuoteStillGivesAStatement)
{
    const Tran r = translate(QStringLiteral("select a from t where b = 'abc"));
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.statements.size(), 1);
    // The open literal runs to the end of the text and comes back as written, without a closing
    // quote being added.
    EXPECT_EQ(str(squeeze(r.statements[0])), std::string("SELECT a FROM t WHERE b = 'abc"));
}

TEST(SQLTranPipeline, StatementsAreSplitAtSemicolons)
{
    const Tran r = translate(QStringLiteral("delete from t where id = :ID; insert into t (id) values (:ID);"));
    EXPECT_TRUE(r.ok);
    // The semicolon at the end closes the second statement and does not open an empty third one.
    ASSERT_EQ(r.statements.size(), 2);
    EXPECT_EQ(str(squeeze(r.statements[0])), std::string("delete FROM t WHERE id = :id"));
    EXPECT_EQ(str(squeeze(r.statements[1])), std::string("INSERT into t (id) values (:id)"));

    const Tran e = translate(QStringLiteral("select 1 from a;;select 2 from b"));
    ASSERT_EQ(e.statements.size(), 3);
    // An empty piece between two semicolons does count, so the statements after it keep their
    // positions.
    EXPECT_EQ(e.statements[1], QString());
}

TEST(SQLTranPipeline, AnonymousBlockLosesBeginEndAndCommit)
{
    const Tran r = translate(QStringLiteral("BEGIN update t set a = 1; update u set b = sysdate; COMMIT; END;"));
    EXPECT_TRUE(r.ok);
    // BEGIN is cut from the first piece, and COMMIT and END leave no statements behind, so just
    // the two updates remain.
    ASSERT_EQ(r.statements.size(), 2);
    EXPECT_EQ(str(squeeze(r.statements[0])), std::string("UPDATE t set a = 1"));
    EXPECT_EQ(str(squeeze(r.statements[1])), std::string("UPDATE u set b = now()"));
}

TEST(SQLTranPipeline, LayoutPutsClausesOnLines)
{
    const Tran r = translate(QStringLiteral("select t.a from t where b = 1 order by a"));
    ASSERT_EQ(r.statements.size(), 1);
    // Compared without squeezing the blanks, as the layout itself is the subject: a clause starts
    // on a new line with two blanks before it. The sort column a is the first select item and
    // becomes 1.
    EXPECT_EQ(str(r.statements[0]), std::string("SELECT t.a\r\n  FROM t\r\n  WHERE b = 1\r\n  ORDER by 1"));
}

TEST(SQLTranPipeline, RewriteErrorLeavesTheTextAsReceived)
{
    // The number in an index message is the zero-based place that was looked up in vain:
    // add_months(d) lacks its second parameter, index 1, and decode(x, 1) its third, index 2. The
    // routine column ties the failure to the rewrite step that raised it.
    struct Case {
        const char* in;
        const char* routine;
        const char* message;
    } cases[] = {
        {"select a.x from t a where a.id = b.id(+)", "join_process1", "List index out of bounds (-1)"},
        {"select a.x from t a where a.x(+) > 1", "join_process1", "List index out of bounds (-1)"},
        {"select id from t connect by id = parent", "prior_process", "Не найдено условие PRIOR"},
        {"select id from t start with x is null connect by prior id", "prior_process",
         "Не найдено = в условии PRIOR"},
        {"select add_months(d) from t", "GetParamList", "List index out of bounds (1)"},
        {"select decode(x, 1) from t", "GetParamList", "List index out of bounds (2)"},
        // Forms whose rewrite would run other rows than Oracle's.
        {"select count(*) from t a, u b where a.id = b.id and rownum <= 2", "sql_process",
         "ROWNUM with an aggregate, GROUP BY, DISTINCT or ORDER BY is translated over one table only"},
    };
    for (const Case& c : cases) {
        // A new translator for each case, so the routine and the message cannot be left over from
        // the one before.
        SQLTran t;
        tranSettings().logLevel = -1;
        const QString in = QString::fromUtf8(c.in);
        QString sql = in;
        QStringList st;
        EXPECT_FALSE(t.TranSQL(sql, st)) << c.in;
        // The text is passed by reference and changed in place on success, so after an error it
        // has to be put back along with the statement list.
        EXPECT_EQ(sql, in);
        EXPECT_EQ(st, QStringList{in});
        EXPECT_EQ(str(t.routine()), std::string(c.routine)) << c.in;
        EXPECT_EQ(str(t.lastErrorMessage()), std::string(c.message)) << c.in;
        // The full error text starts with the routine and then quotes the input, so a log entry
        // can be understood without the calling code.
        EXPECT_TRUE(t.lastError().startsWith(QLatin1String("Error: (") + t.routine() + QLatin1String(") ")));
        EXPECT_TRUE(t.lastError().contains(QLatin1String("\r\nOriginal: ") + in + QLatin1String("\r\nTraslated:")));
        tranSettings().logLevel = 0;
    }
}

TEST(SQLTranPipeline, ParameterReferencesComeOutInLowerCase)
{
    // Parameters are lowered together with the other names, so code that binds values after
    // translation meets :kind and not :Kind.
    EXPECT_EQ(one(QStringLiteral("SELECT NAME FROM CLIENTS WHERE ID = :ID AND KIND = :Kind")), std::string("SELECT name FROM clients WHERE id = :id and kind = :kind"));
}

// The statement holds no literal, so there is no entry for the number 7 to fetch and the text must
// not be blanked or read out of range.
TEST(SQLTranPipeline, MarkerLikeTextIsKept)
{
    // Text that reads like a marker but names no entry comes back as written.
    EXPECT_EQ(one(QStringLiteral("select &ML7& , &MS3& , &BR1& from t")), std::string("SELECT &ML7& , &ms3& , &br1& FROM t"));
}

TEST(SQLTranPipeline, MoreThan999LiteralsAreRestored)
{
    // With 1200 literals the marker numbers grow to four digits, past any fixed width of three.
    QString in = QStringLiteral("select x from t where a in (");
    for (int i = 0; i < 1200; ++i)
        in += (i ? QStringLiteral(",'v") : QStringLiteral("'v")) + QString::number(i) + QLatin1Char('\'');
    in += QLatin1Char(')');
    const QString out = QString::fromStdString(one(in));
    EXPECT_TRUE(out.contains(QLatin1String("'v0'")));
    // Two neighbours above 999 show that a long number is read to its end; stopping after three
    // digits would put back a wrong literal and leave a digit over.
    EXPECT_TRUE(out.contains(QLatin1String("'v1000','v1001'")));
    EXPECT_TRUE(out.endsWith(QLatin1String("'v1199')")));
    // A marker left in the output would mean a literal that was not put back.
    EXPECT_FALSE(out.contains(QLatin1String("&ML")));
}

TEST(SQLTranPipeline, TextEmptiedByTheRewritesIsStillOneStatement)
{
    // The rewrites remove both characters, and the result is a list with one empty string rather
    // than an empty list.
    const Tran r = translate(QStringLiteral("|\x01"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.statements, QStringList{QString()});
}

TEST(SQLTranPipeline, MalformedTextGivesAStatementOrTheError)
{
    // Open brackets and quotes, operators without operands, clauses cut short and marker
    // look-alikes. What matters is that translation comes to an end and returns something usable,
    // so the cases have no expected output.
    const char* cases[] = {
        "select ((a from t",
        "select a from t where (x = 1",
        "select a) from t)",
        "select 'abc from t where \"x",
        "select a.x from a, b where (+)",
        "select a.x from a, b where a.x(+)",
        "(+) = (+)",
        "select id from t connect by",
        "select id from t start with connect by prior",
        "decode(nvl(rpad(lpad(trunc(round(",
        "select a || from t",
        "|| || ||",
        "select x from ( select y from ( select z from",
        "select * from t union",
        "union select",
        ";;;",
        "select s.nextval from dual /* seq(",
        "select a from t order by",
        "select &ML1& &MS1& &BR1& &FRM& &WHR& 1&&1 from t",
        // An operand ending in an unopened ")" before "||": the chain never reached the
        // operator and was rewritten again and again.
        "'select a.n || ' ' || a, \x95 where \xff\xffs'A',2,'B','C')|| '\xe7' ||\")|| ' 'C\xff\xff')|| '\xe7\xff'",
        "select x) || y from t",
        "select a +                                                          + b from t",
    };
    for (const char* c : cases) {
        // The bytes that are not valid UTF-8 become replacement characters here, so the comparison
        // below uses the decoded string and not the raw text.
        const QString in = QString::fromUtf8(c);
        const Tran r = translate(in);
        EXPECT_FALSE(r.statements.isEmpty()) << c;
        // Both outcomes are accepted. On an error the caller must get its own text back as the one
        // statement, together with a message.
        if (!r.ok) {
            EXPECT_EQ(r.statements, QStringList{in}) << c;
            EXPECT_FALSE(r.error.isEmpty()) << c;
        }
    }
}
