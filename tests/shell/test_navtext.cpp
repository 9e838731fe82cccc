// Macros of node texts and side-bar links: expansion with its cycle cut and its error, SQL
// expansion that keeps values from rows out of the statement, and link words that survive
// quotes, blanks and Cyrillic.
#include "script/interpreterr.h"
#include "shell/navtext.h"

#include <QHash>
#include <gtest/gtest.h>

namespace qav {
namespace {

// name -> (value, from a row)
MacroLookup lookupOf(const QHash<QString, QPair<QString, bool>>& values)
{
    // The hash is captured by value, so the lookup stays usable after the temporary table given to
    // lookupOf is gone.
    return [values](const QString& name, QString& value, bool& fromData) {
        const auto it = values.constFind(name);
        // An unknown name answers false and leaves value and fromData untouched. The expansion
        // then puts in nothing, so "<%NONE%>|" becomes "|".
        if (it == values.cend())
            return false;
        value = it->first;
        fromData = it->second;
        return true;
    };
}

TEST(NodeMacros, ExpandsAgainCutsCyclesAndReportsUnclosed)
{
    // A needs a second pass because its value holds another macro. SELF holds its own bare name,
    // without brackets, and still has to give the error marker. X and Y refer to each other.
    const MacroLookup l = lookupOf({{"A", {"<%B%>!", false}},
                                    {"B", {"b", false}},
                                    {"SELF", {"SELF", false}},
                                    {"X", {"<%Y%>", false}},
                                    {"Y", {"<%X%>", false}}});
    struct Case {
        const char* text;
        const char* expanded;
    };
    // The first case goes through two lookups: A gives "<%B%>!", B gives "b", so the text ends as
    // "ab!c". An empty name, as in "<%%>", is not in the table and leaves nothing.
    const Case cases[] = {
        {"a<%A%>c", "ab!c"},
        {"<%NONE%>|", "|"},
        {"<%SELF%>", "!Error: SELF = <%SELF%>!"},
        {"no macros", "no macros"},
        {"<%%>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandMacros(QString::fromUtf8(c.text), l), QString::fromUtf8(c.expanded)) << c.text;
    // A mutual reference ends in the marker at the nesting bound.
    EXPECT_TRUE(ExpandMacros(QStringLiteral("<%X%>"), l).endsWith(QStringLiteral("<%X%>!")));
    try {
        ExpandMacros(QStringLiteral("ok <%open"), l);
        FAIL() << "no error";
    } catch (const EScriptError& e) {
        // The message quotes the text from the unclosed macro on, so the leading "ok " is not in
        // it.
        EXPECT_EQ(e.Message(), QStringLiteral("Parameters error - not found closing \"%\": <%open"));
    }
}

TEST(NodeMacros, SqlValuesFromRowsNeverBecomeStatement)
{
    // The flag decides the treatment: ID, NEG, NAME and EVIL count as row values, while TPL and
    // TAB may become part of the statement itself.
    const MacroLookup l = lookupOf({{"ID", {"42", true}},
                                    {"NEG", {"-3", true}},
                                    {"NAME", {"O'Brien", true}},
                                    {"EVIL", {"1 or 1=1", true}},
                                    {"TPL", {"kind = 'A' and id = <%ID%>", false}},
                                    {"TAB", {"clients", false}}});
    struct Case {
        const char* text;
        const char* sql;
        QStringList bound;
    };
    // Outside quotes the row value 42 goes in as it is, but -3 and "1 or 1=1" are bound. Inside a
    // single-quoted literal the value stays inline with its quotes doubled, and the pair '' does
    // not end that literal. A macro in a comment stays unexpanded and takes no number, so NAME
    // after it is still :QAV_MACRO_1.
    const Case cases[] = {
        {"select * from <%TAB%> where id = <%ID%>", "select * from clients where id = 42", {}},
        {"where name = '<%NAME%>'", "where name = 'O''Brien'", {}},
        {"where id = <%EVIL%>", "where id = :QAV_MACRO_1 ", {"1 or 1=1"}},
        {"where id = <%NEG%>", "where id = :QAV_MACRO_1 ", {"-3"}},
        {"where x = 1-<%ID%>", "where x = 1- 42", {}},
        {"where <%TPL%>", "where kind = 'A' and id = 42", {}},
        {"where a = 'x''<%EVIL%>'", "where a = 'x''1 or 1=1'", {}},
        {"where a = 1 -- '<%EVIL%>\n and b = <%NAME%>", "where a = 1 -- '<%EVIL%>\n and b = :QAV_MACRO_1 ", {"O'Brien"}},
        {"where a = \"<%NAME%>\"", "where a = \"O'Brien\"", {}},
    };
    for (const Case& c : cases) {
        const TExpandedSql e = ExpandSqlMacros(QString::fromUtf8(c.text), l);
        EXPECT_EQ(e.sql, QString::fromUtf8(c.sql)) << c.text;
        // Comparing the whole list also proves that the inlined cases bind nothing.
        QStringList values;
        for (const auto& b : e.bound)
            values << b.second;
        EXPECT_EQ(values, c.bound) << c.text;
    }
    EXPECT_THROW(ExpandSqlMacros(QStringLiteral("select <%ID"), l), EScriptError);
}

TEST(SideBarLinks, ParseComposeAndWords)
{
    // The first word is the picture and the rest is the path. The name with a quote inside has to
    // go through QuotePathWord to come back as one word.
    const QString plain = QStringLiteral("\"folder\" ") + QuotePathWord(QStringLiteral("O\"Brien & Co"))
        + QLatin1Char(' ') + QuotePathWord(QStringLiteral("Клиенты")) + QLatin1Char(' ');
    const QString withAction = SideBarLinkWithAction(QStringLiteral("_N7"), plain);
    EXPECT_EQ(withAction, QStringLiteral("!\"_N7\" ") + plain);
    // An empty action adds no prefix at all, so the link stays identical.
    EXPECT_EQ(SideBarLinkWithAction(QString(), plain), plain);
    EXPECT_EQ(PlainSideBarLink(withAction), plain);
    EXPECT_EQ(PlainSideBarLink(plain), plain);
    const TSideBarLink l = ParseSideBarLink(withAction);
    EXPECT_EQ(l.action, QStringLiteral("_N7"));
    EXPECT_EQ(l.picture, QStringLiteral("folder"));
    EXPECT_EQ(PathWords(l.path), (QStringList{QStringLiteral("O\"Brien & Co"), QStringLiteral("Клиенты")}));
    EXPECT_TRUE(ParseSideBarLink(plain).action.isEmpty());
    // The list ends at the first empty word.
    EXPECT_EQ(PathWords(QStringLiteral("\"a\" \"\" \"b\"")), QStringList{QStringLiteral("a")});
    // Words without quotes are split at the blank.
    EXPECT_EQ(PathWords(QStringLiteral("abc 12")), (QStringList{QStringLiteral("abc"), QStringLiteral("12")}));

    // A bracketed part is dropped only at the very end of the caption: "A (b) c" goes on after it,
    // and "x)" has no opening bracket.
    const std::pair<const char*, const char*> captions[] = {
        {"Клиенты (Изменить)", "Клиенты"}, {"Клиенты", "Клиенты"}, {"A (b) c", "A (b) c"}, {"x)", "x)"}};
    for (const auto& [in, out] : captions)
        EXPECT_EQ(BaseSideBarCaption(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

} // namespace
} // namespace qav
