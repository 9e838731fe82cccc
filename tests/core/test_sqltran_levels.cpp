// Statement levels: subqueries, UNION branches, select-list aliases, ORDER BY positions and
// hierarchical queries.
#include "tests/core/test_sqltran_support.h"

using namespace qav;
using namespace qav::test;

TEST(SQLTranLevels, Golden)
{
    // An alias used again at another level or in another UNION branch gets an x added until it is
    // unique: the third branch becomes txx because tx is taken by the second. ORDER BY names that
    // match a select item become its position, so N DESC, TOTAL turns into 1 desc , 2, while an
    // expression such as nvl(a.x, 0) is translated and left in place. The name description must
    // come out whole and not be read as the DESC keyword.
    const Golden cases[] = {
        {"inner alias renamed", "SELECT A.X FROM T1 A WHERE A.Y IN ( SELECT A.Y FROM T2 A )",
         "SELECT a.x FROM t1 a WHERE a.y in ( SELECT ax.y FROM t2 ax )"},
        {"union of three", "select t.a from x t union select t.b from y t union all select t.c from z t",
         "SELECT t.a FROM x t UNION SELECT tx.b FROM y tx UNION all SELECT txx.c FROM z txx"},
        {"aliases get AS", "SELECT DISTINCT C.NAME CLIENT_NAME, COUNT(*) CNT, A+B FROM T C",
         "SELECT distinct c.name as client_name , count (*) as cnt , a+b FROM t c"},
        {"no AS where none belongs", "select c.name, c.name as n, 1 - x, t.* from t c",
         "SELECT c.name , c.name as n , 1 - x , t.* FROM t c"},
        {"order by alias and column", "SELECT C.NAME AS N, O.TOTAL FROM T C, U O ORDER BY N DESC, TOTAL",
         "SELECT c.name as n , o.total FROM t c, u o ORDER by 1 desc , 2"},
        {"order by count alias", "select c.name, count(*) cnt from t c group by c.name order by cnt desc",
         "SELECT c.name , count (*) as cnt FROM t c group by c.name ORDER by 2 desc"},
        {"order by position and expression", "select a.x, a.y from t a order by 2, nvl(a.x, 0)",
         "SELECT a.x , a.y FROM t a ORDER by 2 , iif(isnull(a.x) or len(a.x)=0 ,0 ,a.x )"},
        {"position stays a position", "select a.x * 0.1 v, a.y from t a order by 1",
         "SELECT a.x * 0.1 as v , a.y FROM t a ORDER by 1"},
        {"name beginning with DESC", "select a.description from t a order by description",
         "SELECT a.description FROM t a ORDER by description"},
        {"union with order by", "select a.n from a union select b.n from b order by n",
         "SELECT a.n FROM a UNION SELECT b.n FROM b ORDER by 1"},
        {"subquery in the select list", "select (select max(z.v) from z) m, t.a from t",
         "SELECT ( SELECT max (z.v) FROM z ) as m , t.a FROM t"},
        {"insert select", "insert into t (a, b) select x.a, x.b from x where x.k = 1",
         "INSERT into t (a, b) SELECT x.a , x.b FROM x WHERE x.k = 1"},
    };
    for (const Golden& c : cases)
        EXPECT_EQ(one(QString::fromUtf8(c.in)), std::string(c.out)) << c.name;
}

TEST(SQLTranLevels, UnitsOfTheSelectList)
{
    // The list is changed in place: the short form DIST is written out, a blank goes before the
    // comma and the one at the end is dropped.
    QString l = QStringLiteral("DIST A, B ");
    SQLTran::SelectListAliases(l);
    EXPECT_EQ(str(l), std::string("DISTINCT A , B"));
    // A word counts as whole only when no dot or letter touches it: the ID at the start and the
    // one in parentheses are replaced, X.ID and IDX are not.
    EXPECT_EQ(str(SQLTran::ReplaceWholeWord(QStringLiteral("ID,X.ID,(ID) IDX"), QStringLiteral("ID"),
                                            QStringLiteral("D.ID"))),
              std::string("D.ID,X.ID,(D.ID) IDX"));
    QString s = QStringLiteral("SELECT A.X, A FROM T A WHERE (A.Y=1)");
    // The alias is renamed where it qualifies a column, where it stands alone and where FROM
    // declares it; changing one place without the others would leave a reference to nothing.
    SQLTran::RenameAlias(s, QStringLiteral("A"), QStringLiteral("AX"));
    EXPECT_EQ(str(s), std::string("SELECT AX.X, AX FROM T AX WHERE (AX.Y=1)"));
}

TEST(SQLTranLevels, ConnectBy)
{
    // The hierarchy becomes a recursive query. START WITH selects the roots at level 1, and the
    // second branch joins children to rows already found and adds one to the level. LEVEL itself
    // reads the xdlvl column.
    const std::string out = one(QStringLiteral(
        "SELECT ID, NAME, LEVEL FROM DEPTS D START WITH PARENT_ID IS NULL CONNECT BY PRIOR ID = PARENT_ID"));
    const QString q = QString::fromStdString(out);
    // The path collects the ids from the root down, padded with zeros so that sorting as text puts
    // 2 before 10. The instr call looks for the child's id in the path walked so far, with '>' on
    // both sides so that part of a longer id cannot match; this is what guards against cycles in
    // the data.
    EXPECT_TRUE(q.startsWith(QLatin1String(
        "SELECT id , name , xdlvl FROM ( with recursive dimxxtree as ( SELECT d.* , 1 as xdlvl , "
        "format(d.id,'000000000000000000000000000000') as dimxxpath FROM depts d WHERE ( parent_id is null ) "
        "UNION all SELECT d.* , dimxxtree.xdlvl+1 as xdlvl , dimxxtree.dimxxpath&'>'&"
        "format(d.id,'000000000000000000000000000000') as dimxxpath FROM depts d , dimxxtree "
        "WHERE d.parent_id=dimxxtree.id and instr(1,'>'&dimxxtree.dimxxpath&'>','>'&")))
        << out;
    // The derived table takes over the alias d, so that outer references through it still resolve.
    // Sorting by path puts a parent directly before its descendants, since its path is the
    // beginning of theirs.
    EXPECT_TRUE(q.endsWith(QLatin1String("SELECT * FROM dimxxtree ) d ORDER by dimxxpath"))) << out;

    // The same tree written child = PRIOR parent gives the same text.
    EXPECT_EQ(one(QStringLiteral(
                  "SELECT ID, NAME, LEVEL FROM DEPTS D START WITH PARENT_ID IS NULL CONNECT BY PARENT_ID = PRIOR ID")),
              out);
}

TEST(SQLTranLevels, ConnectByVariants)
{
    // Without START WITH every row is a root; without an alias the table name qualifies; the
    // WHERE filters the rows of the tree.
    const QString q = QString::fromStdString(
        one(QStringLiteral("select id, level from depts where kind = 1 connect by prior id = parent_id")));
    EXPECT_TRUE(q.startsWith(QLatin1String("SELECT id , xdlvl FROM ( with recursive dimxxtree as ( SELECT depts.* , "
                                           "1 as xdlvl , format(depts.id,'000000000000000000000000000000') as dimxxpath "
                                           "FROM depts WHERE ( 1=1 ) UNION all")))
        << q.toStdString();
    // The condition stands outside the recursion, so a row that fails it is hidden without cutting
    // off the rows below it.
    EXPECT_TRUE(q.endsWith(QLatin1String("SELECT * FROM dimxxtree ) depts WHERE kind = 1 ORDER by dimxxpath")))
        << q.toStdString();

    // Grouping and sorting apply once, to the rows of the whole tree.
    const QString g = QString::fromStdString(one(QStringLiteral(
        "select level, count(*) n from d start with p is null connect by prior id = p group by level order by level")));
    EXPECT_TRUE(g.startsWith(QLatin1String("SELECT xdlvl , count (*) n FROM ( with recursive"))) << g.toStdString();
    // An ORDER BY of the query's own takes the place of the path sort, which would name a column
    // outside the grouping.
    EXPECT_TRUE(g.endsWith(QLatin1String("SELECT * FROM dimxxtree ) d group by xdlvl ORDER by xdlvl"))) << g.toStdString();
}
