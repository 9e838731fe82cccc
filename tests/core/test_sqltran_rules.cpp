// Rule table, reserved words, concatenation and function conversions.
#include "tests/core/test_sqltran_support.h"

using namespace qav;
using namespace qav::test;

namespace {
// Translates each input and compares the result as exact text, so blanks, brackets and letter case
// count. The length is passed separately because the array arrives as a pointer.
void runTable(const Golden* cases, size_t n)
{
    // EXPECT, not ASSERT: a wrong case is reported under its name and the rest of the table still
    // runs.
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(one(QString::fromUtf8(cases[i].in)), std::string(cases[i].out)) << cases[i].name;
}
} // namespace

// These replacements work on words and operators without looking at the meaning of the arguments.
// No database is involved; the outcome is the Jet text alone.
TEST(SQLTranRules, RuleTable)
{
    // Arguments pass through unchanged: substr(c,1,2) becomes mid(c,1,2), as both count characters
    // from 1. An operator split by a blank, "! =" or "< >", is joined to <>. ROWNUM as a column
    // becomes the constant 1. The output has its own spacing, with a blank before the commas of
    // the select list, and the expected texts have to follow it.
    const Golden cases[] = {
        {"sysdate", "select sysdate, SysDate, SYSDATE from dual", "SELECT now() , now() , now() FROM dual"},
        {"upper lower", "select upper(a), lower (b) from t", "SELECT ucase(a) , lcase(b) FROM t"},
        {"length sign", "select length(a), sign(b) from t", "SELECT len(a) , sgn(b) FROM t"},
        {"ascii to_number substr", "select ascii(a), to_number(b), substr(c,1,2) from t",
         "SELECT asc(a) , val(b) , mid(c,1,2) FROM t"},
        {"not equal", "select a from t where a != b and c ! = d and e < > f",
         "SELECT a FROM t WHERE a <> b and c <> d and e <> f"},
        {"to_char", "select to_char(d, 'DD.MM.YYYY') from t", "SELECT format(d, 'DD.MM.YYYY') FROM t"},
        {"rownum in the select list", "select rownum, a from t", "SELECT 1 , a FROM t"},
        // Names match as words: a longer name ending in SIGN or holding SYSDATE stays.
        {"design", "select design(a), x_sysdate from t", "SELECT design (a) , x_sysdate FROM t"},
        {"plus", "select a + b, c+ d from t", "SELECT a+b , c+d FROM t"},
        // A double-quoted name is Oracle's column name, not a text; a parameter's stays.
        {"quoted names", "select \"Name\", t.\"First Name\" from t where a = :\"p\"",
         "SELECT [Name] , t.[First Name] FROM t WHERE a = :\"p\""},
        {"quoted name with quotes", "select \"a\"\"b\" from t", "SELECT \"a\"\"b\" FROM t"},
    };
    // std::size takes the count from the array itself, so a new case needs no other change.
    runTable(cases, std::size(cases));
}

// Names that Jet reserves are legal column names in Oracle, so they have to be bracketed, but only
// where they stand as names.
TEST(SQLTranRules, ReservedWordsAreBracketed)
{
    // The place decides. In "select note.x from note" the qualifier before the dot stays bare,
    // while the table after FROM is bracketed. In the insert, value in the column list gets
    // brackets, but the keyword values does not.
    const Golden cases[] = {
        {"names", "select note, value, action, position from t",
         "SELECT [note] , [value] , [action] , [position] FROM t"},
        {"qualified", "select t.note from notes t where t.value = 1", "SELECT t.[note] FROM notes t WHERE t.[value] = 1"},
        {"table named note", "select note.x from note", "SELECT note.x FROM [note]"},
        {"level", "select level from t", "SELECT [level] FROM t"},
        {"values keyword", "insert into t (note, value) values (1, 2)", "INSERT into t ([note], [value]) values (1, 2)"},
    };
    runTable(cases, std::size(cases));
}

// Oracle treats Null as an empty text when it concatenates. The translation states this explicitly
// by wrapping operands in iif(isnull(...),'',...).
TEST(SQLTranRules, Concatenation)
{
    // Literals cannot be Null and are left unwrapped. A wrapped operand appears twice, once in the
    // test and once as the value, so the group (c || d) is written out in full both times. An
    // alias that follows the chain directly, such as full_name, gets an "as".
    const Golden cases[] = {
        {"names and literal", "select a.name || ' ' || b.name full_name from t a, u b",
         "SELECT iif(isnull(a.name),'',a.name) & ' ' & iif(isnull(b.name),'',b.name) as full_name FROM t a, u b"},
        {"in call", "select upper(a || b) from t", "SELECT ucase( iif(isnull(a),'',a) & iif(isnull(b),'',b) ) FROM t"},
        {"in where", "select x from t where a || 'x' = :p", "SELECT x FROM t WHERE iif(isnull(a),'',a) & 'x' = :p"},
        {"ending in a literal", "select a || ')' from t", "SELECT iif(isnull(a),'',a) & ')' FROM t"},
        // A chain inside parentheses ends at their ")", and the group is an operand.
        {"nested chain", "select a || b, (c || d) || e from t",
         "SELECT iif(isnull(a),'',a) & iif(isnull(b),'',b) , iif(isnull(( iif(isnull(c),'',c) & iif(isnull(d),'',d) )),'',"
         "( iif(isnull(c),'',c) & iif(isnull(d),'',d) )) & iif(isnull(e),'',e) FROM t"},
    };
    runTable(cases, std::size(cases));
}

// DECODE becomes a chain of nested iif calls, one for each pair of search value and result, with
// the default, or null, in the innermost place.
TEST(SQLTranRules, Decode)
{
    // For decode(x,1,'A',2,'B','C') and x = 2, the first test fails, the second iif matches and
    // gives 'B'; x = 3 falls through to 'C'. A null search value uses isnull, because DECODE lets
    // Null match Null while a comparison with = does not. When one side is a text literal, the
    // other goes through format() so that two texts are compared.
    const Golden cases[] = {
        {"default", "select decode(x,1,'A',2,'B','C') from t",
         "SELECT iif( x = 1 ,'A' , iif( x = 2 ,'B' ,'C')) FROM t"},
        {"no default gives null", "select decode(x,1,'A') from t", "SELECT iif( x = 1 ,'A' ,null) FROM t"},
        {"null search", "select decode(x,null,0,x) from t", "SELECT iif(isnull( x ),0 ,x) FROM t"},
        {"string search", "select decode(k,'Y',1,0) from t", "SELECT iif(format( k ) ='Y' ,1 ,0) FROM t"},
        {"literal expression", "select decode('A',k,1,0) from t", "SELECT iif( 'A' = format( k ) ,1 ,0) FROM t"},
    };
    runTable(cases, std::size(cases));
}

// NVL tests for Null and for length 0, since Oracle treats an empty text as Null. INSTR uses the
// same test to search an empty text in place of Null.
TEST(SQLTranRules, NvlInstrPad)
{
    // The pads first compare lengths, because a text that is too long is cut, not kept. For
    // rpad(name, 5, 'ab') the pad is written out to the full width, 'ababa', and cut to what is
    // missing: 'xyz' takes two characters and gives 'xyzab'. A negative start of SUBSTR counts
    // from the end: with 'Ivanov' and -3 the start is 6-3+1 = 4, giving 'nov', and a text shorter
    // than 3 gives null.
    const Golden cases[] = {
        {"nvl", "select nvl(a.qty,0) from t a", "SELECT iif(isnull(a.qty) or len(a.qty)=0 ,0 ,a.qty ) FROM t a"},
        {"nvl empty", "select nvl(x,'') from t", "SELECT iif(isnull(x) or len(x)=0 ,'' ,x ) FROM t"},
        // Only Null takes the default: a present 0 stays.
        {"nvl literal", "select nvl('5',0) from t", "SELECT iif(isnull(val('5')) or len(val('5'))=0 ,0 ,val('5') ) FROM t"},
        {"instr", "select instr(a, 'x') from t", "SELECT instr( 1, iif(isnull(a) or len(a)=0 ,'' ,a ) , 'x') FROM t"},
        {"instr from a position", "select instr(a, 'x', 3) from t",
         "SELECT instr( 3, iif(isnull(a) or len(a)=0 ,'' ,a ) , 'x') FROM t"},
        {"instr from the end", "select instr(a, 'x', -1) from t",
         "SELECT instr( 1, iif(isnull(a) or len(a)=0 ,'' ,a ) , 'x') FROM t"},
        {"rpad two", "select rpad(name, 10) from t",
         "SELECT iif(len(name)>=10,left(name,10), name&string(10-len(name),' ')) FROM t"},
        {"rpad nvl length", "select rpad(name, nvl(w,10), '*') from t",
         "SELECT iif(len(name)>= iif(isnull(w) or len(w)=0 ,10 ,w ) ,left(name, iif(isnull(w) or len(w)=0 ,10 ,w ) ), "
         "name&string( iif(isnull(w) or len(w)=0 ,10 ,w ) -len(name),'*')) FROM t"},
        {"rpad of a longer pad text", "select rpad(name, 5, 'ab') from t",
         "SELECT iif(len(name)>=5,left(name,5), name&left('ababa',5-len(name))) FROM t"},
        {"substr from 0 and from the end", "select substr(a, 0, 2), substr(a, -3), substr(a, 2) from t",
         "SELECT mid(a,1, 2) , iif(len(a)<3,null,mid(a,len(a)-3+1)) , mid(a, 2) FROM t"},
        {"lpad", "select lpad(n, 5, '0') from t",
         "SELECT iif(len(n)>=5,left(n,5), string(5-len(n),'0')&n) FROM t"},
    };
    runTable(cases, std::size(cases));
}

// Month ends are found by stepping through the first of a month, which avoids any table of month
// lengths. For LAST_DAY of 2024-02-15, going back 14 days gives 02-01, a month on is 03-01, and a
// day less is 02-29. ADD_MONTHS does the same only if the day after the given date is the first of
// a month, that is, if the date is itself a last day.
TEST(SQLTranRules, Dates)
{
    // In '01.02.2003' the dots are at 3 and 6: the day is the 2 characters before the first, the
    // month the 6-3-1 = 2 between them, the year all from position 7. With '1.2.2003' the dots
    // move to 2 and 4, and the same expressions still find each part. TRUNC to a month or an hour
    // guards against Null, because & treats Null as empty text and would leave a bare '-01' for
    // cdate.
    const Golden cases[] = {
        {"to_date one", "select to_date(x) from t", "SELECT cdate(x) FROM t"},
        // Day, month and year are read between the separators: Oracle takes '1.2.2003' too.
        {"to_date format", "select to_date('01.02.2003','DD.MM.YYYY') from dual",
         "SELECT dateserial(val(mid('01.02.2003',instr(instr(1,'01.02.2003','.')+1,'01.02.2003','.')+1)),"
         "val(mid('01.02.2003',instr(1,'01.02.2003','.')+1,instr(instr(1,'01.02.2003','.')+1,'01.02.2003','.')-"
         "instr(1,'01.02.2003','.')-1)),val(mid('01.02.2003',1,instr(1,'01.02.2003','.')-1))) FROM dual"},
        {"to_date with a time", "select to_date(:d, 'DD.MM.YYYY HH24:MI') from dual",
         "SELECT dateadd('s',val(mid(:d,12,2))*3600+val(mid(:d,15,2))*60,dateserial(val(iif(instr(1,ucase('DD.MM.YYYY "
         "HH24:MI'),ucase('yyyy'))<>0,mid(:d,instr(1,ucase('DD.MM.YYYY HH24:MI'),ucase('yyyy')),4),mid(:d,instr(1,"
         "ucase('DD.MM.YYYY HH24:MI'),ucase('yy')),2))),val(mid(:d,instr(1,ucase('DD.MM.YYYY HH24:MI'),ucase('mm')),2))"
         ",val(mid(:d,instr(1,ucase('DD.MM.YYYY HH24:MI'),ucase('dd')),2)) )) FROM dual"},
        // A month's last day stays the last day of the result month.
        {"add_months", "select add_months(d, 3) from t",
         "SELECT iif(day(dateadd('d',1,d))=1,dateadd('d',-1,dateadd('m',1,dateadd('d',1-day(dateadd('m', 3,d)),"
         "dateadd('m', 3,d)))),dateadd('m', 3,d)) FROM t"},
        {"to_char with a time", "select to_char(d, 'DD.MM.YYYY HH24:MI:SS'), to_char(d, 'Mon YYYY') from t",
         "SELECT format(d,'dd.mm.yyyy hh:nn:ss') , format(d,'mmm')&format(d,' yyyy') FROM t"},
        {"to_char with names in their case", "select to_char(d, 'DAY'), to_char(d, 'fmMonth'), to_char(d, 'Q') from t",
         "SELECT ucase(left(format(d,'dddd')&' ',9)) , format(d,'mmmm') , format(d, 'Q') FROM t"},
        {"round of a date", "select round(d, 'DD'), round(d, 'MM') from t",
         "SELECT cdate(format(dateadd('h',12,d),'yyyy-mm-dd')) , cdate(iif(isnull(iif(day(d)>=16,dateadd('m',1,d),d)),"
         "null,format(iif(day(d)>=16,dateadd('m',1,d),d),'yyyy-mm')&'-01')) FROM t"},
        // TRUNC without a format truncates a date, unless the text shows a number.
        {"trunc of a number", "select trunc(171.43), trunc(a * 2), trunc(sysdate - 1) from t",
         "SELECT sgn(171.43)* int(abs(171.43)*(10^0))/(10^0) , sgn(a * 2)* int(abs(a * 2)*(10^0))/(10^0) , "
         "cdate(format(now() - 1,'yyyy-mm-dd')) FROM t"},
        // Oracle counts from the second date to the first; Jet's DATEDIFF from its second
        // argument to its third.
        {"months_between", "select months_between(d1, d2) from t", "SELECT datediff('m', d2,d1) FROM t"},
        {"last_day", "select last_day(d) from t",
         "SELECT dateadd('d',-1,dateadd('m',1,dateadd('d',1-day(d),d))) FROM t"},
        {"mod", "select mod(a, 3) from t", "SELECT (a mod 3) FROM t"},
        {"trunc day", "select trunc(d), trunc(d,'DD') from t",
         "SELECT cdate(format(d,'yyyy-mm-dd')) , cdate(format(d,'yyyy-mm-dd')) FROM t"},
        {"trunc month", "select trunc(d,'MM') from t", "SELECT cdate(iif(isnull(d),null,format(d,'yyyy-mm')&'-01')) FROM t"},
        {"trunc year", "select trunc(d,'yyyy') from t", "SELECT cdate(iif(isnull(d),null,format(d,'yyyy')&'-01-01')) FROM t"},
        {"trunc hour", "select trunc(d,'HH') from t",
         "SELECT cdate(iif(isnull(d),null,format(d,'yyyy-mm-dd hh')&':00:00')) FROM t"},
        {"trunc minute", "select trunc(d,'MI') from t", "SELECT cdate(iif(isnull(d),null,format(d,'yyyy-mm-dd hh:nn')&':00')) FROM t"},
        {"trunc century", "select trunc(d,'CC') from t",
         "SELECT cdate(iif(isnull(d),null,mid(format(d,'yyyy'),1,2)&'01-01-01')) FROM t"},
        {"trunc number", "select trunc(x,2) from t", "SELECT sgn(x)* int(abs(x)*(10^2))/(10^2) FROM t"},
        {"round number", "select round(x) from t", "SELECT sgn(x)* round(abs(x)*(10^0))/(10^0) FROM t"},
        {"sysdate trunc", "select trunc(sysdate) from dual", "SELECT cdate(format(now(),'yyyy-mm-dd')) FROM dual"},
    };
    // The numeric TRUNC works on the absolute value and puts the sign back, because int() rounds
    // down: -171.43 gives -1 * 171 = -171, where int(-171.43) would give -172.
    runTable(cases, std::size(cases));
}

// There are no sequences on the Jet side, so a hint in an SQL comment names the sequence, the
// table and the key column, and the value is computed from that column.
TEST(SQLTranRules, Sequences)
{
    // On an empty table max(id) is Null and counts as 0, so nextval gives 1; with a highest id of
    // 3 it gives 4, and currval gives 3. The hint may stand before or after the statement, in
    // either comment style and any letter case, and is dropped from the output. The sequence name
    // has to match in full: S_XY does not serve s_x, and the result is then seq_error in place of
    // a value.
    const Golden cases[] = {
        {"nextval", "insert into t (id) values (s_x.nextval) /* SEQ(S_X, T, ID) */",
         "INSERT into t (id) values ( (select iif(isnull(max(id)),0,max(id))+1 FROM t) )"},
        {"currval", "-- seq( s_x , t , id )\nselect s_x.currval from dual",
         "SELECT (select iif(isnull(max(id)),0,max(id)) FROM t) FROM dual"},
        {"no hint", "select s_y.nextval from dual", "SELECT seq_error FROM dual"},
        {"prefix of another name", "select s_x.nextval from dual /* SEQ(S_XY,T,ID) */", "SELECT seq_error FROM dual"},
    };
    runTable(cases, std::size(cases));
}

// The input leaves two parentheses open, so the end of the second argument of nvl cannot be found.
// The test has to finish at all, which it would not if the search for the end looped.
TEST(SQLTranRules, OpenParenthesisLeavesTheCall)
{
    // A call whose inner parenthesis stays open is not converted, and nothing hangs.
    const Tran r = translate(QStringLiteral("select nvl(a, (b from t"));
    // An unconverted call does not count as a translation error: the statement is passed on as it
    // is.
    EXPECT_TRUE(r.ok);
    // An assertion, because the next line reads the first statement.
    ASSERT_EQ(r.statements.size(), 1);
    // Only the start of the call is checked, which shows that nvl was not turned into an iif; the
    // spacing of the rest is left open.
    EXPECT_TRUE(r.statements[0].contains(QLatin1String("nvl(a,")));
}

// TOP applies to a sorted or grouped result, whereas Oracle counts ROWNUM before sorting and
// grouping. A plain level can therefore take TOP directly, but others need the limit one level
// further in.
TEST(SQLTranRules, RowLimitBecomesTop)
{
    // "rownum < 6" becomes top 5, and the condition is replaced by 1=1 so that the AND terms
    // around it stay valid. For count(*) with a limit of 2, TOP on the outer level would only
    // limit the single result row; the derived table hands over two rows to be counted. It takes
    // over the alias c, and the inner table becomes cx. Under OR a row can qualify without the
    // limit, so no TOP is possible. "rownum = 2" turns into 1 = 2, which gives no rows, as in
    // Oracle.
    const Golden cases[] = {
        {"less or equal", "select a from t where rownum <= 10", "SELECT top 10 a FROM t WHERE 1=1"},
        // ROWNUM limits the rows read: a level that sorts, groups or aggregates reads a
        // derived table of its first rows.
        {"less, with more terms", "select distinct a from t where b = 1 and rownum < 6 and c = 2 order by a",
         "SELECT distinct a FROM ( SELECT top 5 * FROM t WHERE b = 1 and 1=1 and c = 2 ) t ORDER by a"},
        {"aggregate", "select count(*) from clients c where rownum <= 2",
         "SELECT count (*) FROM ( SELECT top 2 * FROM clients cx WHERE 1=1 ) c"},
        {"the other way round", "select a from t where 3 >= rownum", "SELECT top 3 a FROM t WHERE 1=1"},
        {"first row", "select a from t where rownum = 1", "SELECT top 1 a FROM t WHERE 1=1"},
        {"outer level of a sorted subquery",
         "select * from (select a from t order by a desc) where rownum <= 2",
         "SELECT top 2 * FROM ( SELECT a FROM t ORDER by a desc ) WHERE 1=1"},
        // Not a limit of the level: left as the rule table has it.
        {"under OR", "select a from t where rownum <= 3 or b = 1", "SELECT a FROM t WHERE 1 <= 3 or b = 1"},
        {"in parentheses with OR", "select a from t where (rownum <= 3 or b = 1)",
         "SELECT a FROM t WHERE (1 <= 3 or b = 1)"},
        {"equal to two", "select a from t where rownum = 2", "SELECT a FROM t WHERE 1 = 2"},
        {"parameter", "select a from t where rownum <= :n", "SELECT a FROM t WHERE 1 <= :n"},
        {"longer name", "select a from t where rownumber <= 3", "SELECT a FROM t WHERE rownumber <= 3"},
    };
    runTable(cases, std::size(cases));
}
