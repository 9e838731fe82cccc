// Outer joins written with (+) become nested Jet joins.
#include "tests/core/test_sqltran_support.h"

using namespace qav;
using namespace qav::test;

TEST(SQLTranJoins, Golden)
{
    // The table marked (+) is the optional one: C.ID = O.CLIENT_ID(+) keeps the clients and turns
    // into clients LEFT JOIN orders, with the optional column first in ON. Conditions used for
    // joins leave the WHERE, and 1=1 stands in their place so that the rest can follow with "and".
    // In the three-table case orders is linked to both others, so it starts the nesting and
    // clients is attached by a RIGHT JOIN, which still keeps the clients without orders.
    const Golden cases[] = {
        {"worked example", "SELECT C.NAME, O.TOTAL FROM CLIENTS C, ORDERS O WHERE C.ID = O.CLIENT_ID(+) AND C.ACTIVE = 1",
         "SELECT c.name , o.total FROM ( clients c LEFT JOIN orders o on o.client_id = c.id ) WHERE 1=1 and c.active = 1"},
        {"(+) on the left gives the same join",
         "SELECT C.NAME, O.TOTAL FROM CLIENTS C, ORDERS O WHERE O.CLIENT_ID(+) = C.ID AND C.ACTIVE = 1",
         "SELECT c.name , o.total FROM ( clients c LEFT JOIN orders o on o.client_id = c.id ) WHERE 1=1 and c.active = 1"},
        {"three tables, root referenced twice",
         "SELECT C.NAME, O.TOTAL FROM CLIENTS C, ORDERS O, PRODUCTS P WHERE C.ID = O.CLIENT_ID(+) AND P.ID = O.PRODUCT_ID",
         "SELECT c.name , o.total FROM (( orders o RIGHT JOIN clients c on o.client_id = c.id ) INNER JOIN products p on "
         "p.id = o.product_id) WHERE 1=1"},
        {"only the outer condition keeps WHERE 1=1", "select a.x, b.y from a, b where a.id = b.aid(+)",
         "SELECT a.x , b.y FROM ( a LEFT JOIN b on b.aid = a.id ) WHERE 1=1"},
        {"two conditions between the same tables",
         "select a.x from a, b where a.id = b.aid(+) and a.k = b.k(+)",
         "SELECT a.x FROM ( a LEFT JOIN b on ( b.aid = a.id ) and ( b.k = a.k )) WHERE 1=1"},
        {"group, having and order stay",
         "select c.name, count(o.id) n from clients c, orders o where c.id = o.cid(+) group by c.name having count(o.id) > 1 "
         "order by n desc",
         "SELECT c.name , count (o.id) as n FROM ( clients c LEFT JOIN orders o on o.cid = c.id ) WHERE 1=1 group by c.name "
         "HAVING count (o.id) > 1 ORDER by 2 desc"},
        {"plain equality in an OR group moves with its group",
         "select a.x from a, b, c where a.id = b.aid(+) and (a.cid = c.id or c.id is null)",
         "SELECT a.x FROM (( a LEFT JOIN b on b.aid = a.id ) INNER JOIN c on (a.cid = c.id or c.id is null)) WHERE 1=1"},
        {"filter of the optional table goes into ON",
         "select c.name from clients c, orders o where c.id = o.cid(+) and o.kind(+) = 1 and c.active = :act",
         "SELECT c.name FROM ( clients c LEFT JOIN orders o on o.cid = c.id and o.kind = 1) WHERE 1=1 and c.active = :act"},
        {"filter with the constant first",
         "select c.name from clients c, orders o where c.id = o.cid(+) and 'A' = o.state(+)",
         "SELECT c.name FROM ( clients c LEFT JOIN orders o on o.cid = c.id and o.state = 'A') WHERE 1=1"},
        {"a true term removed only as a whole term",
         "select a.x from a, b where a.id = b.aid(+) and 1=10",
         "SELECT a.x FROM ( a LEFT JOIN b on b.aid = a.id ) WHERE 1=1 and 1=10"},
        {"same text earlier in the statement",
         "select t from t, u where t.id = u.tid(+)", "SELECT t FROM ( t LEFT JOIN u on u.tid = t.id ) WHERE 1=1"},
        {"unlinked table stays a FROM item", "select a.x from a, b, c where a.id = b.aid(+)",
         "SELECT a.x FROM ( a LEFT JOIN b on b.aid = a.id ) , c WHERE 1=1"},
        {"correlated reference to an outer alias stays in WHERE",
         "select x.n from x where exists (select 1 from a, b where a.id = b.aid(+) and a.xid = x.id)",
         "SELECT x.n FROM x WHERE exists ( SELECT 1 FROM ( a LEFT JOIN b on b.aid = a.id ) WHERE 1=1 and a.xid = x.id )"},
    };
    // The whole text is compared, down to blanks and brackets, so a change in how joins are
    // written shows up in many cases at once; the case name tells which rule it touched.
    for (const Golden& c : cases)
        EXPECT_EQ(one(QString::fromUtf8(c.in)), std::string(c.out)) << c.name;
}

TEST(SQLTranJoins, MissingAliasIsAnError)
{
    // Alias b is used in the condition but has no table in FROM, so there is nothing to join it
    // to.
    const Tran r = translate(QStringLiteral("select a.x from a where a.id = b.aid(+)"));
    EXPECT_FALSE(r.ok);
    // The message carries -1, the index of a search that found nothing.
    EXPECT_EQ(str(r.error), std::string("List index out of bounds (-1)"));
    // A failed translation still returns one statement, the text exactly as it was passed in, not
    // a half-rewritten one.
    EXPECT_EQ(r.statements, QStringList{QStringLiteral("select a.x from a where a.id = b.aid(+)")});
}
