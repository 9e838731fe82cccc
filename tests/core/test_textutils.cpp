/*
 * Checks the text helpers against tables of literal inputs and results, then with random input.
 * The reading routines advance a QChar pointer through a zero-terminated string, so the tests
 * compare both the value returned and the text left at the pointer. Line feeds passed on the way
 * are added to the shared CurrentLine, which the tests set themselves before they count. Date
 * parsing and formatting depend on shared format settings with Russian names and dotted dates; the
 * test that replaces them puts the old ones back.
 */
#include "core/textutils.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <cmath>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// The literals are UTF-8, so Cyrillic text needs this conversion to become one QChar per letter.
QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const QChar kDel(ParamSeparator);

QString P(std::initializer_list<const char*> parts) // joins with #127 in front of each part
{
    QString out;
    for (const char* p : parts)
        out += kDel + S(p);
    return out;
}

} // namespace

TEST(TextUtils, CharacterClasses)
{
    // Testing a character for blank has a side effect: a line feed raises CurrentLine. Asking
    // twice about the same character would count its line twice.
    CurrentLine = 0;
    for (char16_t c : {0, 9, 10, 13, 32})
        EXPECT_TRUE(IsBlankChar(QChar(c))) << int(c);
    EXPECT_EQ(CurrentLine, 1); // the line feed was counted
    EXPECT_FALSE(IsBlankChar(QChar('a')));

    // Dots and backslashes belong to identifiers, so a dotted name or a path is read as one word.
    for (const QChar c : S("aZ9._\\жЁ"))
        EXPECT_TRUE(IsIdentChar(c)) << int(c.unicode());
    for (const QChar c : S(" -+$,\"'"))
        EXPECT_FALSE(IsIdentChar(c)) << int(c.unicode());

    // The minus sign is not a number character, so a sign has to be handled apart from the digits.
    for (const QChar c : S("0189.$"))
        EXPECT_TRUE(IsNumberChar(c));
    EXPECT_FALSE(IsNumberChar(QChar('a')));
    EXPECT_FALSE(IsNumberChar(QChar('-')));

    CurrentLine = 0;
    // The backslash is in this set and in the identifier set as well, so the order in which a
    // reader asks the two questions matters for it. The dot is an identifier character only.
    for (const QChar c : S("%()*+,-/;<=>\\^ \t\r\n"))
        EXPECT_TRUE(IsDelimiterChar(c)) << int(c.unicode());
    // The terminating zero counts as a delimiter.
    EXPECT_TRUE(IsDelimiterChar(QChar(0)));
    EXPECT_EQ(CurrentLine, 1);
    for (const QChar c : S("a_.|{}~\"!&[]:ж"))
        EXPECT_FALSE(IsDelimiterChar(c)) << int(c.unicode());
}

TEST(TextUtils, SkipBlanksAndLinesCountLines)
{
    const QString text = S(" \t\r\n\n x\nrest\nlast");
    const QChar* p = text.constData();
    // Starting at 5 shows that lines are added to the counter rather than counted afresh: two line
    // feeds before the x give 7, and the line ends after x and rest give 8 and 9.
    CurrentLine = 5;
    SkipBlanks(p);
    EXPECT_EQ(*p, QChar('x'));
    EXPECT_EQ(CurrentLine, 7);
    SkipLine(p);
    EXPECT_EQ(*p, QChar('r'));
    EXPECT_EQ(CurrentLine, 8);
    SkipLine(p);
    SkipLine(p); // no line feed left: stops at the end
    EXPECT_EQ(p->unicode(), 0);
    EXPECT_EQ(CurrentLine, 9);
    SkipLine(p);
    EXPECT_EQ(p->unicode(), 0);
}

TEST(TextUtils, SkipBlanksAndComments)
{
    struct Case {
        const char* text;
        const char* rest;
        int lines;
    } cases[] = {
        {"  x", "x", 0},
        {"// one\n  // two\n\tx", "x", 2},
        {"/* a */x", "x", 0},
        {"/* a /* nested */ still */x", "x", 0},
        {"/* a /* nested */ open", "", 0},
        {"/**/x", "x", 0},
        {"/*\n*/ /*\n*/\n// c\nx y", "x y", 4},
        {"/ x", "/ x", 0},
        {"*/x", "*/x", 0},
        {"", "", 0},
        {"// only a comment", "", 0},
    };
    for (const Case& c : cases) {
        const QString text = S(c.text);
        const QChar* p = text.constData();
        CurrentLine = 0;
        SkipBlanksAndComments(p);
        // Building a string from the pointer copies everything up to the terminating zero, which
        // is the unread rest.
        EXPECT_EQ(QString(p), S(c.rest)) << c.text;
        EXPECT_EQ(CurrentLine, c.lines) << c.text;
    }
}

TEST(TextUtils, ReadWordIdentifierToken)
{
    // With keep set, the quotes stay in the word; a missing closing quote is not made up. When a
    // bar comes first the word is empty and the pointer does not move, so a caller looping over
    // words must step past separators itself.
    struct Case {
        const char* text;
        bool keep;
        const char* word;
        const char* rest;
    } cases[] = {
        {"  abc.d\\e_f+1", false, "abc.d\\e_f", "+1"},
        {" \"a b|c\"|x", false, "a b|c", "|x"},
        {" \"a b|c\"|x", true, "\"a b|c\"", "|x"},
        {"\"open to end", false, "open to end", ""},
        {"\"open to end", true, "\"open to end", ""},
        {"\"\"x", false, "", "x"},
        {"|x", false, "", "|x"},
        {"Имя2 x", false, "Имя2", " x"},
    };
    for (const Case& c : cases) {
        const QString text = S(c.text);
        const QChar* p = text.constData();
        EXPECT_EQ(ReadWord(p, c.keep), S(c.word)) << c.text;
        EXPECT_EQ(QString(p), S(c.rest)) << c.text;
    }

    const QString t = S("a+b c\nd");
    const QChar* p = t.constData();
    EXPECT_EQ(ReadIdentifier(p), S("a"));
    // An identifier cannot start at the plus sign, so the result is empty and the pointer stays
    // there. ReadToken then takes "+b" because it stops at blanks, not at operators.
    EXPECT_EQ(ReadIdentifier(p), QString());
    EXPECT_EQ(*p, QChar('+'));
    CurrentLine = 0;
    EXPECT_EQ(ReadToken(p), S("+b"));
    ++p;
    EXPECT_EQ(ReadToken(p), S("c"));
    EXPECT_EQ(CurrentLine, 0); // the line feed is in front, not passed
    ++p;
    EXPECT_EQ(ReadToken(p), S("d"));
    EXPECT_EQ(p->unicode(), 0);
}

TEST(TextUtils, WordReaderOnBarSeparatedTexts)
{
    // The shape of the grid, pick-list and field-list settings: entries behind "|".
    const QString text = S("|\"Код клиента\",80,1|Name,120|  Sum");
    const QChar* p = text.constData();
    QStringList words;
    // ReadWord stops in front of the bar or comma, and the loops step over it. The blanks before
    // Sum are skipped by ReadWord.
    while (*p == QChar('|')) {
        ++p;
        words << ReadWord(p);
        while (*p == QChar(',')) {
            ++p;
            words << ReadWord(p);
        }
    }
    EXPECT_EQ(words, QStringList({S("Код клиента"), "80", "1", "Name", "120", "Sum"}));
}

TEST(TextUtils, ParseIdentList)
{
    QStringList list{"keep"};
    CurrentLine = 0;
    // Names are appended behind what the list already holds. Commas inside the comment do not
    // split, empty entries and the question mark yield nothing, and e needs no comma before it.
    // The line feed counted is the one that ends the // comment.
    ParseIdentList(list, S(" a, b /* x, y */ ,, // c\n d , ? e,"));
    EXPECT_EQ(list, QStringList({"keep", "a", "b", "d", "e"}));
    EXPECT_EQ(CurrentLine, 1);
    list.clear();
    // Characters that fit no name must still be passed over, otherwise the loop would not end.
    ParseIdentList(list, S("@#!"));
    EXPECT_TRUE(list.isEmpty());
}

TEST(TextUtils, DequoteSplitJoinDotted)
{
    EXPECT_EQ(DequoteStr(S("\"abc\"")), S("abc"));
    EXPECT_EQ(DequoteStr(S("\"\"")), S(""));
    // Quotes are removed only as a pair: a lone quote mark stays, and of doubled quotes just the
    // outer pair goes.
    EXPECT_EQ(DequoteStr(S("\"abc")), S("\"abc"));
    EXPECT_EQ(DequoteStr(S("\"")), S("\""));
    EXPECT_EQ(DequoteStr(S("\"\"a\"\"")), S("\"a\""));

    // A separator ends a piece rather than starting one, so "a;;b;" gives three pieces, ";" one
    // empty piece and an empty text none.
    struct Split {
        const char* text;
        QStringList pieces;
    } splits[] = {
        {"a;;b;", {"a", "", "b"}},
        {"a;b", {"a", "b"}},
        {";a", {"", "a"}},
        {";", {""}},
        {"", {}},
        {"abc", {"abc"}},
    };
    for (const Split& c : splits) {
        QStringList list{"x"};
        // The list already holds an entry to show that pieces are appended.
        SplitString(S(c.text), list, QChar(';'));
        EXPECT_EQ(list, QStringList{"x"} + c.pieces) << c.text;
    }
    // A separator follows each item, the last included, which matches how SplitString reads. That
    // keeps an empty list ("") apart from a list with one empty item (";").
    EXPECT_EQ(JoinStrings({"a", "b"}, QChar(';')), S("a;b;"));
    EXPECT_EQ(JoinStrings({}, QChar(';')), S(""));
    EXPECT_EQ(JoinStrings({""}, QChar(';')), S(";"));

    QString rest, first;
    // The cut is at the first dot, so the rest may still be dotted and can be split again. Without
    // a dot the whole name is the first part and the rest is empty.
    SplitDottedName(S("Form.Edit1.Text"), rest, first);
    EXPECT_EQ(first, S("Form"));
    EXPECT_EQ(rest, S("Edit1.Text"));
    SplitDottedName(S("Edit1"), rest, first);
    EXPECT_EQ(first, S("Edit1"));
    EXPECT_EQ(rest, S(""));
    QString name = S("a.b");
    // The source and the rest are the same variable, as in a loop that peels off one part at a
    // time. The routine must not overwrite it before the first part is taken.
    SplitDottedName(name, name, first);
    EXPECT_EQ(name, S("b"));
    EXPECT_EQ(first, S("a"));

    // The ß stays as it is, so the length of a name does not change; QString::toUpper would turn
    // it into SS.
    EXPECT_EQ(UpperName(S("straße_жук")), S("STRAßE_ЖУК"));
    const QString upper = S("ALREADY_ЖУК");
    EXPECT_EQ(UpperName(upper).constData(), upper.constData()); // shared, not copied
    EXPECT_EQ(UpperName(S("aB")), S("AB"));
    EXPECT_EQ(UpperName(S("Ab")), S("AB"));
}

TEST(TextUtils, ParseParamList)
{
    using L = QList<ParamPair>;
    // One leading separator opens the first pair, but a second one in front of x=1 yields an empty
    // pair. The first equals sign splits, so a=b=c gives the value b=c. A value starting with <%
    // sets the flag and loses its marks unless keep is set: <%a%>b%> becomes ab, while a bare %>
    // is left alone.
    struct Case {
        QString text;
        bool keep;
        L pairs;
    } cases[] = {
        {S("x=1"), false, {{"x", "1", false}}},
        {P({"x=1", "Y=two words"}), false, {{"x", "1", false}, {"Y", "two words", false}}},
        {P({"x=1", "y=2"}) + kDel, false, {{"x", "1", false}, {"y", "2", false}}},
        {P({"N=<%ARGUMENTS.NODE%>"}), false, {{"N", "ARGUMENTS.NODE", true}}},
        {P({"N=<%ARGUMENTS.NODE%>"}), true, {{"N", "<%ARGUMENTS.NODE%>", true}}},
        {P({"N=<%a%>b%>", "m=%>"}), false, {{"N", "ab", true}, {"m", "%>", false}}},
        {P({"flag", "x=1"}), false, {{"flag", "", false}, {"x", "1", false}}},
        {P({"a=b=c"}), false, {{"a", "b=c", false}}},
        {P({"=v", "e="}), false, {{"", "v", false}, {"e", "", false}}},
        {QString(kDel), false, {}},
        {QString(), false, {}},
        {QString(kDel) + kDel + S("x=1"), false, {{"", "", false}, {"x", "1", false}}},
        {P({"Имя=Значение"}), false, {{S("Имя"), S("Значение"), false}}},
    };
    for (const Case& c : cases) {
        // The old entry must vanish: unlike ParseIdentList, this routine replaces the list.
        L list{{"old", "x", false}};
        ParseParamList(list, c.text, c.keep);
        // The separator is a control character, so the failure message shows it as #. The
        // replacement is made on a copy.
        EXPECT_EQ(list, c.pairs) << qPrintable(QString(c.text).replace(kDel, QChar('#')));
    }
}

namespace {

double dt(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0)
{
    return EncodeDateTime(y, m, d, h, n, s, z);
}

} // namespace

TEST(TextUtils, DateTimeEncoding)
{
    // Dates are days counted from 30 December 1899, with the time of day as the fraction.
    EXPECT_DOUBLE_EQ(dt(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(dt(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(dt(1899, 12, 30, 12), 0.5);
    // Before day zero the fraction still counts forward from midnight: -1.25 is day -1 plus a
    // quarter of a day, so 29 December at 06:00 and not 28 December at 18:00.
    EXPECT_DOUBLE_EQ(dt(1899, 12, 29, 6), -1.25);
    EXPECT_THROW(dt(2007, 2, 29), EConvertError);
    int y, m, d, h, n, s, z;
    DecodeDateTime(dt(2007, 3, 5, 14, 30, 15, 250), y, m, d, h, n, s, z);
    EXPECT_EQ(QList<int>({y, m, d, h, n, s, z}), QList<int>({2007, 3, 5, 14, 30, 15, 250}));
    DecodeDateTime(-1.25, y, m, d, h, n, s, z);
    EXPECT_EQ(QList<int>({y, m, d, h}), QList<int>({1899, 12, 29, 6}));
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", dt(2007, 3, 5, 4, 3, 2, 1)),
              S("05.03.2007 04:03:02.001"));
    EXPECT_EQ(FormatDateTime("c", dt(2007, 3, 5, 14, 3, 2)), S("05.03.2007 14:03:02"));
    EXPECT_EQ(FormatDateTime("dddddd", dt(2007, 3, 5)), S("5 Март 2007 г."));
    EXPECT_EQ(FormatDateTime("ddd dddd", dt(2007, 3, 5)), S("Пн понедельник"));
    // The slash in a format stands for the date separator of the settings, a dot here, and the t
    // format writes the hour without a leading zero.
    EXPECT_EQ(FormatDateTime("d/m/yy t", dt(2007, 3, 5, 9, 5)), S("5.3.07 9:05"));
    // "m" right after an hour is minutes, as scripts written for the class library expect.
    EXPECT_EQ(FormatDateTime("hh:mm dd.mm", dt(2007, 3, 5, 9, 7)), S("09:07 05.03"));
    // With 45 milliseconds, zz gives 45 while zzz pads to 045.
    EXPECT_EQ(FormatDateTime("s.zz|s.zzz", dt(2007, 3, 5, 0, 0, 2, 45)), S("2.45|2.045"));
}

TEST(TextUtils, StrToDateTimeFmtReads)
{
    // Parts missing from the format come from 30 December 1899, so a time alone falls on day zero
    // and a lone day 5 is 5 December 1899. Two-digit years split by century: 49 gives 2049, 51
    // gives 1951. Reading ends when either text or format runs out, so dd takes 12 from 12345 and
    // ignores the rest.
    struct Case {
        const char* text;
        const char* format;
        double expected;
    } cases[] = {
        {"05.03.07", "DD.MM.YY", dt(2007, 3, 5)},
        {"05.03.51", "DD.MM.YY", dt(1951, 3, 5)},
        {"05.03.49", "dd.mm.yy", dt(2049, 3, 5)},
        {"14:30", "HH:NN", dt(1899, 12, 30, 14, 30)},
        {"05.03.2007 14:30:15", "", dt(2007, 3, 5, 14, 30, 15)},
        {"05.03.2007 14:30:15", "C", dt(2007, 3, 5, 14, 30, 15)},
        {"05.03.2007", "c", dt(2007, 3, 5)},                         // text ends first
        {"05.03.2007 garbage", "ddddd", dt(2007, 3, 5)},             // format ends first
        {"5 МАРТ 2007 г.", "d mmmm yyyy 'г.'", dt(2007, 3, 5)},      // names in any case
        {"5 март 2007 Г.", "dddddd", dt(2007, 3, 5)},
        {"пн 05-мар-2007", "ddd dd-mmm-yyyy", dt(2007, 3, 5)},
        {"Понедельник, 5", "dddd, d", dt(1899, 12, 5)},
        {"9:05", "t", dt(1899, 12, 30, 9, 5)},
        {"09:05:07", "tt", dt(1899, 12, 30, 9, 5, 7)},
        {"02:15 pm", "hh:nn am/pm", dt(1899, 12, 30, 14, 15)},
        {"02:15 AM", "hh:nn AM/PM", dt(1899, 12, 30, 2, 15)},
        {"2p", "ha/p", dt(1899, 12, 30, 14)},
        {"1.2.3.456", "h.n.s.zzz", dt(1899, 12, 30, 1, 2, 3, 456)},
        {"7", "z", dt(1899, 12, 30, 0, 0, 0, 7)},
        {"20070305", "yyyymmdd", dt(2007, 3, 5)},
        {"at 5", "\"AT\" d", dt(1899, 12, 5)},
        {"x5", "'x'd", dt(1899, 12, 5)},
        {"12345", "dd", dt(1899, 12, 12)},                           // up to two digits
        {"1|2", "d|m", dt(1899, 2, 1)},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_DOUBLE_EQ(StrToDateTimeFmt(S(c.text), S(c.format)), c.expected)
                << c.text << " / " << c.format;
        } catch (const EConvertError& e) {
            // Caught per case, so one refused text does not hide the results of the cases after
            // it.
            ADD_FAILURE() << c.text << " / " << c.format << ": " << qPrintable(e.message());
        }
    }
}

TEST(TextUtils, StrToDateTimeFmtRefuses)
{
    // The message ends with the text not yet read. For 05/03 the day is taken and the rest is /03,
    // because a dot was expected. Month 13 or hour 25 is refused after all the text has been read,
    // so nothing follows. An empty format is reported as the date and time format it stands for.
    struct Case {
        const char* text;
        const char* format;
        const char* message;
    } cases[] = {
        {"x5", "dd", "On format: dd string: x5"},
        {"05/03", "dd/mm", "On format: dd/mm string: /03"},           // the separator is "."
        {"05.03", "dd-mm", "On format: dd-mm string: .03"},
        {"05.13.2007", "dd.mm.yyyy", "On format: dd.mm.yyyy string: "}, // month 13
        {"30.02.2007", "dd.mm.yyyy", "On format: dd.mm.yyyy string: "},
        {"25:00", "hh:nn", "On format: hh:nn string: "},
        {"11 xm", "hh am/pm", "On format: hh am/pm string: xm"},
        {"11 pm", "hh ampm", "On format: hh ampm string: pm"},         // no designators here
        {"5", "y", "On format: y string: 5"},
        {"5", "yyy", "On format: yyy string: 5"},
        {"5", "zz", "On format: zz string: 5"},
        {"5", "ddddddd", "On format: ddddddd string: 5"},
        {"5", "mmmmm", "On format: mmmmm string: 5"},
        {"5", "q", "On format: q string: 5"},
        {"", "dd", "On format: dd string: "},
        {"xyz 2007", "mmm yyyy", "On format: mmm yyyy string: xyz 2007"},
        {"", "", "On format: dd.mm.yyyy h:nn:ss string: "},
    };
    for (const Case& c : cases) {
        try {
            StrToDateTimeFmt(S(c.text), S(c.format));
            // Reached when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no error for " << c.text << " / " << c.format;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), S(c.message)) << c.text << " / " << c.format;
        }
    }
    // An unclosed quote runs to the end of the format and reads as an empty literal.
    EXPECT_DOUBLE_EQ(StrToDateTimeFmt(S("05.03.2007"), S("dd.mm.yyyy'")), dt(2007, 3, 5));
}

TEST(TextUtils, StrToDateTimeFmtUsesReplaceableSettings)
{
    FormatSettings us = FormatSettings::russian();
    us.ShortDateFormat = "m/d/yyyy";
    us.LongTimeFormat = "h:nn:ss ampm";
    us.DateSeparator = QChar('/');
    us.TimeAMString = "AM";
    us.TimePMString = "PM";
    const FormatSettings old = setFormatSettings(us);
    // The empty format is the short date followed by the long time, both taken from the new
    // settings, and the PM designator turns 2:30 into 14:30.
    EXPECT_DOUBLE_EQ(StrToDateTimeFmt(S("3/5/2007 2:30:00 PM"), S("")), dt(2007, 3, 5, 14, 30));
    // The same text is refused here and read after the restore, which shows that the settings are
    // looked up at each call.
    EXPECT_THROW(StrToDateTimeFmt(S("05.03.2007"), S("ddddd")), EConvertError);
    setFormatSettings(old);
    EXPECT_DOUBLE_EQ(StrToDateTimeFmt(S("05.03.2007"), S("ddddd")), dt(2007, 3, 5));
}

TEST(TextUtils, StreamStrings)
{
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    ASSERT_TRUE(WriteStreamString(buf, S("абв")));
    ASSERT_TRUE(WriteStreamString(buf, S("")));
    // The prefix is the length in UTF-8 bytes, not characters: three Cyrillic letters take six. It
    // is stored in four bytes, lowest first.
    EXPECT_EQ(buf.data().left(4), QByteArray("\x06\0\0\0", 4));
    // Reading and writing share one position in the buffer, so it must go back to the start.
    buf.seek(0);
    bool complete = false;
    EXPECT_EQ(ReadStreamString(buf, &complete), S("абв"));
    EXPECT_TRUE(complete);
    // An empty string and the end of the stream both return empty text; the complete flag is what
    // tells them apart.
    EXPECT_EQ(ReadStreamString(buf, &complete), S(""));
    EXPECT_TRUE(complete);
    EXPECT_EQ(ReadStreamString(buf, &complete), S(""));
    EXPECT_FALSE(complete); // nothing left

    QBuffer cut;
    // The prefix promises 16 bytes but three follow, so those three are returned and marked
    // incomplete. The size is given explicitly because the data contains zero bytes.
    cut.setData(QByteArray("\x10\0\0\0abc", 7));
    cut.open(QIODevice::ReadOnly);
    EXPECT_EQ(ReadStreamString(cut, &complete), S("abc"));
    EXPECT_FALSE(complete);

    QBuffer huge; // a damaged length must not allocate what the stream does not hold
    // The literal is split because a and b are hex digits and would otherwise be read as part of
    // the \x7f escape.
    huge.setData(QByteArray("\xff\xff\xff\x7f" "ab", 6));
    huge.open(QIODevice::ReadOnly);
    EXPECT_EQ(ReadStreamString(huge, &complete), S("ab"));
    EXPECT_FALSE(complete);

    QBuffer negative;
    // Read as a signed number this length is -1; nothing is taken, although two bytes follow.
    negative.setData(QByteArray("\xff\xff\xff\xff" "ab", 6));
    negative.open(QIODevice::ReadOnly);
    EXPECT_EQ(ReadStreamString(negative, &complete), S(""));
    EXPECT_FALSE(complete);
}

TEST(TextUtils, ArbitraryInputEndsInAValueOrTheConversionError)
{
    // Texts and formats from the characters that matter to the readers; every call must end
    // with a result or EConvertError, and the cursor routines must stop at the end.
    const QString alphabet = QString::fromUtf8("dmyhnsztcDMYHNSZTC/:.'\" ap-=<%>*\n\t0123456789ПнмарAMP") + kDel;
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator rng(7);
    auto random = [&](int maxLen) {
        QString s;
        // The upper bound is exclusive, so one is added to let the full length occur; zero gives
        // the empty string.
        const int n = int(rng.bounded(maxLen + 1));
        for (int i = 0; i < n; ++i)
            s += alphabet[rng.bounded(int(alphabet.size()))];
        return s;
    };
    int values = 0, errors = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString text = random(14);
        const QString format = random(10);
        try {
            const double v = StrToDateTimeFmt(text, format);
            EXPECT_TRUE(std::isfinite(v));
            ++values;
        } catch (const EConvertError& e) {
            EXPECT_TRUE(e.message().startsWith("On format: "));
            ++errors;
        }
        QList<ParamPair> pairs;
        ParseParamList(pairs, text + format, i % 2 == 0);
        // Every pair after the first needs a separator before it, so there can be at most one more
        // pair than characters.
        EXPECT_LE(pairs.size(), (text + format).size() + 1);
        QStringList idents;
        ParseIdentList(idents, text + format);
        // The named string keeps the buffer alive while p walks through it; a pointer into a
        // temporary would dangle.
        const QString joined = text + format;
        const QChar* p = joined.constData();
        SkipBlanksAndComments(p);
        ReadWord(p, true);
        ReadToken(p);
        // Standing on the terminating zero is allowed, which is an offset equal to the size;
        // anything beyond it is an overrun.
        EXPECT_LE(p - joined.constData(), joined.size());
    }
    // Both outcomes must have occurred, otherwise the random texts would have exercised just one
    // path of the parser.
    EXPECT_GT(values, 0);
    EXPECT_GT(errors, 0);
}
