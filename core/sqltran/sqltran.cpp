#define QT_USE_QSTRINGBUILDER // one allocation per joined text
#include "core/sqltran/sqltran.h"

#include "core/sqltran/sqltranfunc.h"
#include "core/textutils.h"

#include <algorithm>
#include <QRegularExpression>
#include <QVarLengthArray>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QAV_WIDE_SEARCH 1
#endif

namespace qav {

namespace {

const QString kZeros = QStringLiteral("000000000000000000000000000000");

// Characters by how often they occur in a statement, the rarest first: a search looks for
// the needle's rarest characters first, which rarely meet where the needle does not stand.
constexpr std::array<signed char, 128> kRarity = [] {
    std::array<signed char, 128> r{};
    const char* order = "|&+;:!<>#$%QZXJKV=YWB\"'()0123456789GHFPMCDU,._LOINRSATE ";
    for (int i = 0; order[i]; ++i) {
        r[uchar(order[i])] = static_cast<signed char>(i);
        if (order[i] >= 'A' && order[i] <= 'Z')
            r[uchar(order[i] + 32)] = static_cast<signed char>(i);
    }
    return r;
}();

int rarity(char16_t c)
{
    return c < 128 ? kRarity[c] : 0;
}

#ifdef QAV_WIDE_SEARCH
// Whether the processor has AVX2: the search then tries 32 start positions per step. Asked once.
bool wideSearch()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The wide steps of findIn: from I while 32 start positions fit before Last, on the anchors K1
// and K2 of the needle Nd (M characters). Answers the match or -1, with I where it stopped.
__attribute__((target("avx2"))) qsizetype findWide(const char16_t* d, qsizetype& i, qsizetype last,
                                                   const char16_t* nd, qsizetype m, qsizetype k1, qsizetype k2)
{
    const __m256i c1 = _mm256_set1_epi16(short(nd[k1])), c2 = _mm256_set1_epi16(short(nd[k2]));
    for (; i + 31 <= last; i += 32) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + k1));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + k2));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 16 + k1));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 16 + k2));
        const __m256i h0 = _mm256_and_si256(_mm256_cmpeq_epi16(a0, c1), _mm256_cmpeq_epi16(b0, c2));
        const __m256i h1 = _mm256_and_si256(_mm256_cmpeq_epi16(a1, c1), _mm256_cmpeq_epi16(b1, c2));
        const __m256i any = _mm256_or_si256(h0, h1);
        if (_mm256_testz_si256(any, any))
            continue;
        quint64 mask = quint64(quint32(_mm256_movemask_epi8(h0))) | (quint64(quint32(_mm256_movemask_epi8(h1))) << 32);
        while (mask) {
            const int at = __builtin_ctzll(mask) >> 1;
            if (memcmp(d + i + at, nd, size_t(m) * 2) == 0)
                return i + at;
            mask &= ~(quint64(3) << (2 * at));
        }
    }
    return -1;
}
#endif

// The first occurrence of Needle in S at or after From, or -1 (QString::indexOf for a From
// inside the text). Many start positions are tried at once on the needle's two rarest
// characters; only where both match is the whole needle compared.
template <typename Needle>
qsizetype findIn(QStringView s, const Needle& needle, qsizetype from = 0)
{
    const qsizetype m = needle.size();
    const qsizetype n = s.size();
    if (from < 0 || from > n)
        return -1;
    if (m == 0)
        return from;
    if (m > n - from)
        return -1;
    char16_t nd[64];
    if (m > qsizetype(std::size(nd)))
        return s.indexOf(QStringView(QString(needle)), from);
    if (n - from < 32) {
        // A short text: a plain compare at each position costs less than choosing anchors.
        const char16_t* d = s.utf16();
        const char16_t first = QChar(needle[0]).unicode();
        for (qsizetype i = from; i <= n - m; ++i) {
            if (d[i] != first)
                continue;
            qsizetype j = 1;
            while (j < m && d[i + j] == QChar(needle[j]).unicode())
                ++j;
            if (j == m)
                return i;
        }
        return -1;
    }
    qsizetype k1 = 0, k2 = 0;
    int r1 = 1000, r2 = 1000;
    for (qsizetype j = 0; j < m; ++j) {
        nd[j] = QChar(needle[j]).unicode();
        const int r = rarity(nd[j]);
        if (r < r1) {
            k2 = k1;
            r2 = r1;
            k1 = j;
            r1 = r;
        } else if (r < r2) {
            k2 = j;
            r2 = r;
        }
    }
    if (m == 1)
        k2 = k1;
    const char16_t* d = s.utf16();
    const qsizetype last = n - m; // the last position a match can start at
    qsizetype i = from;
#ifdef QAV_WIDE_SEARCH
    if (last - i >= 31 && wideSearch()) {
        const qsizetype at = findWide(d, i, last, nd, m, k1, k2);
        if (at >= 0)
            return at;
    }
#endif
#ifdef __SSE2__
    const __m128i c1 = _mm_set1_epi16(short(nd[k1])), c2 = _mm_set1_epi16(short(nd[k2]));
    // Sixteen start positions per step, then eight, then one by one.
    for (; i + 15 <= last; i += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + k1));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + k2));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 8 + k1));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 8 + k2));
        const __m128i h0 = _mm_and_si128(_mm_cmpeq_epi16(a0, c1), _mm_cmpeq_epi16(b0, c2));
        const __m128i h1 = _mm_and_si128(_mm_cmpeq_epi16(a1, c1), _mm_cmpeq_epi16(b1, c2));
        if (_mm_movemask_epi8(_mm_or_si128(h0, h1)) == 0)
            continue;
        unsigned mask = unsigned(_mm_movemask_epi8(h0)) | (unsigned(_mm_movemask_epi8(h1)) << 16);
        while (mask) {
            const int at = __builtin_ctz(mask) >> 1;
            if (memcmp(d + i + at, nd, size_t(m) * 2) == 0)
                return i + at;
            mask &= ~(3u << (2 * at));
        }
    }
    for (; i + 7 <= last; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + k1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + k2));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, c1), _mm_cmpeq_epi16(b, c2))));
        while (mask) {
            const int at = __builtin_ctz(mask) >> 1;
            if (memcmp(d + i + at, nd, size_t(m) * 2) == 0)
                return i + at;
            mask &= ~(3u << (2 * at));
        }
    }
#endif
    for (; i <= last; ++i)
        if (d[i + k1] == nd[k1] && d[i + k2] == nd[k2] && memcmp(d + i, nd, size_t(m) * 2) == 0)
            return i;
    return -1;
}

template <typename Needle>
bool has(QStringView s, const Needle& needle)
{
    return findIn(s, needle) >= 0;
}

// The first position from From that holds one of Chars, or the text's size.
template <size_t M>
qsizetype findAny(QStringView s, qsizetype from, const char16_t (&chars)[M])
{
    const char16_t* d = s.utf16();
    const qsizetype n = s.size();
    qsizetype i = from;
#ifdef __SSE2__
    __m128i c[M];
    for (size_t k = 0; k < M; ++k)
        c[k] = _mm_set1_epi16(short(chars[k]));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i hit = _mm_cmpeq_epi16(v, c[0]);
        for (size_t k = 1; k < M; ++k)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, c[k]));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(hit)))
            return i + (__builtin_ctz(mask) >> 1);
    }
#endif
    for (; i < n; ++i)
        for (size_t k = 0; k < M; ++k)
            if (d[i] == chars[k])
                return i;
    return n;
}

// Calls F(i) for each position i of C in S, left to right, from one vector scan.
template <typename F>
void eachOf(QStringView s, char16_t c, F f)
{
    const char16_t* d = s.utf16();
    const qsizetype n = s.size();
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i v = _mm_set1_epi16(short(c));
    for (; i + 8 <= n; i += 8) {
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), v)));
        while (mask) {
            const unsigned b = unsigned(__builtin_ctz(mask));
            f(i + (b >> 1));
            mask &= ~(3u << b);
        }
    }
#endif
    for (; i < n; ++i)
        if (d[i] == c)
            f(i);
}

// QString::indexOf(QChar, From) for a From of 0 or more, without the library call.
int charAt(QStringView s, char16_t c, qsizetype from = 0)
{
    const char16_t one[1] = {c};
    const qsizetype i = findAny(s, from, one);
    return i < s.size() ? int(i) : -1;
}

// A few characters to test one against (QString::contains(QChar) without the call).
struct CharSet {
    quint64 low = 0, high = 0; // the ASCII characters as bits
    constexpr CharSet(const char* chars)
    {
        for (; *chars; ++chars) {
            const unsigned c = uchar(*chars);
            if (c < 64)
                low |= quint64(1) << c;
            else if (c < 128)
                high |= quint64(1) << (c - 64);
        }
    }
    bool contains(QChar c) const
    {
        const unsigned u = c.unicode();
        return u < 64 ? (low >> u) & 1 : u < 128 && ((high >> (u - 64)) & 1);
    }
};

// An output text written through a pointer. QString::append checks sharing and room and
// calls the library for every piece, which costs more than most pieces written here.
class TextOut {
public:
    explicit TextOut(qsizetype room) : m_s(std::max<qsizetype>(room, 16), Qt::Uninitialized)
    {
        m_d = reinterpret_cast<char16_t*>(m_s.data());
        m_cap = m_s.size();
    }
    TextOut& operator<<(QStringView v)
    {
        const qsizetype k = v.size();
        reserve(k);
        if (k > 0)
            memcpy(m_d + m_n, v.utf16(), size_t(k) * sizeof(char16_t));
        m_n += k;
        return *this;
    }
    TextOut& operator<<(QLatin1StringView v)
    {
        const qsizetype k = v.size();
        reserve(k);
        const char* src = v.data();
        for (qsizetype j = 0; j < k; ++j)
            m_d[m_n + j] = uchar(src[j]);
        m_n += k;
        return *this;
    }
    TextOut& operator<<(char16_t c)
    {
        reserve(1);
        m_d[m_n++] = c;
        return *this;
    }
    // The decimal digits of V.
    void number(qsizetype v)
    {
        char16_t digits[24];
        int at = 24;
        do {
            digits[--at] = char16_t('0' + v % 10);
            v /= 10;
        } while (v > 0);
        *this << QStringView(digits + at, 24 - at);
    }
    qsizetype size() const { return m_n; }
    QString take()
    {
        m_s.truncate(m_n);
        m_d = nullptr;
        m_n = m_cap = 0;
        return std::move(m_s);
    }

private:
    void reserve(qsizetype k)
    {
        if (m_n + k > m_cap) {
            m_s.resize(std::max(m_n + k, 2 * m_cap));
            m_d = reinterpret_cast<char16_t*>(m_s.data());
            m_cap = m_s.size();
        }
    }
    QString m_s;
    char16_t* m_d = nullptr;
    qsizetype m_n = 0, m_cap = 0;
};

// The parts joined into one string, allocated once.
QString joined(std::initializer_list<QStringView> parts)
{
    qsizetype size = 0;
    for (QStringView p : parts)
        size += p.size();
    TextOut out(size);
    for (QStringView p : parts)
        out << p;
    return out.take();
}

// Each "," as " , " and then every run of blanks as one blank, in one pass.
void spacedCommas(QString& s)
{
    const qsizetype n = s.size();
    QString out(3 * n, Qt::Uninitialized);
    const char16_t* src = QStringView(s).utf16();
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    qsizetype o = 0;
    const auto put = [&](char16_t c) {
        if (c == ',') {
            if (o == 0 || d[o - 1] != ' ')
                d[o++] = ' ';
            d[o++] = ',';
            d[o++] = ' ';
        } else if (c == ' ') {
            if (o == 0 || d[o - 1] != ' ')
                d[o++] = ' ';
        } else {
            d[o++] = c;
        }
    };
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight characters as they are where none is a "," and no blank follows a blank.
    const __m128i blank = _mm_set1_epi16(' '), comma = _mm_set1_epi16(',');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const short prev = short(o == 0 ? 0 : d[o - 1]);
        const __m128i before = _mm_insert_epi16(_mm_slli_si128(v, 2), prev, 0);
        const __m128i stop = _mm_or_si128(_mm_cmpeq_epi16(v, comma),
                                          _mm_and_si128(_mm_cmpeq_epi16(v, blank), _mm_cmpeq_epi16(before, blank)));
        if (_mm_movemask_epi8(stop) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), v);
            o += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k)
            put(src[i + k]);
    }
#endif
    for (; i < n; ++i)
        put(src[i]);
    out.truncate(o);
    s = std::move(out);
}

// QString::replace of every occurrence (left to right, none overlapping), over findIn.
void replaceAll(QString& s, QLatin1StringView what, QLatin1StringView with)
{
    qsizetype p = findIn(s, what);
    if (p < 0)
        return;
    const qsizetype m = what.size();
    if (m == with.size()) {
        QChar* d = s.data();
        for (; p >= 0; p = findIn(s, what, p + m))
            for (qsizetype j = 0; j < m; ++j)
                d[p + j] = QChar(with[j]);
        return;
    }
    TextOut out(s.size() + (with.size() > m ? 8 * (with.size() - m) : 0));
    qsizetype from = 0;
    for (; p >= 0; p = findIn(s, what, from)) {
        out << QStringView(s).mid(from, p - from) << with;
        from = p + m;
    }
    out << QStringView(s).mid(from);
    s = out.take();
}


struct Rule {
    const char* search;
    const char* replace;
};

// Search and replace pairs, applied in this order to the upper-cased text.
const Rule kRules[] = {
    {"SYSDATE", "NOW()"},
    {"UPPER (", "UCASE("},
    {"TRUNC (", "TRUNC("},
    {"ROUND (", "ROUND("},
    {"LOWER (", "LCASE("},
    {"MOD (", "MOD("},
    {"RPAD (", "RPAD("},
    {"LPAD (", "LPAD("},
    {"DECODE (", "DECODE("},
    {"NVL (", "NVL("},
    {"LENGTH (", "LEN("},
    {"SIGN (", "SGN("},
    {"TRIM (", "TRIM("},
    {"ASCII (", "ASC("},
    {"TO_NUMBER (", "VAL("},
    {"SUBSTR (", "MID("},
    {"INSTR (", "INSTR(1,"},
    {" BEGIN ", " "},
    {"END ;", " "},
    {"END;", " "},
    {"COMMIT ;", " "},
    {"COMMIT;", " "},
    {"< >", "<>"},
    {"!=", "<>"},
    {"! =", "<>"},
    // Converted further below, so that the operands can change places: Oracle counts
    // MONTHS_BETWEEN(d1, d2) from d2 to d1, Jet's DATEDIFF('m', a, b) from a to b.
    {"MONTHS_BETWEEN (", "MONTHS_BETWEEN("},
    {"ADD_MONTHS (", "ADD_MONTHS("},
    {"LAST_DAY (", "LAST_DAY("},
    {"TO_DATE (", "CDATE("},
    {"TO_CHAR (", "FORMAT("},
    // "ROWNUM" becomes "1" after the statement levels, which first turn a row limit into TOP.
};

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#');
}

// Removes ranges from S in place, moving the text between them as a whole. Cut(text, from)
// answers the next range at or after From as {begin, end}, or a begin of -1; it reads only
// from From on, which is not yet overwritten.
template <typename Cut>
void removeCuts(QString& s, Cut cut)
{
    auto [b, e] = cut(QStringView(s), qsizetype(0));
    if (b < 0)
        return;
    QChar* d = s.data();
    const qsizetype n = s.size();
    qsizetype o = b;
    for (qsizetype i = e;;) {
        const auto [nb, ne] = cut(QStringView(d, n), i);
        const qsizetype end = nb < 0 ? n : nb;
        memmove(d + o, d + i, size_t(end - i) * sizeof(QChar));
        o += end - i;
        if (nb < 0)
            break;
        i = ne;
    }
    s.truncate(o);
}

// Every run of blanks becomes one blank: a blank after a blank of the text is dropped, in
// place (the write position never passes the read position).
void collapseBlanks(QString& s)
{
    const qsizetype first = findIn(s, QLatin1String("  "));
    if (first < 0)
        return;
    char16_t* d = reinterpret_cast<char16_t*>(s.data());
    const qsizetype n = s.size();
    qsizetype o = first + 1, i = first + 2;
    char16_t prev = u' '; // the text's character before I
#ifdef __SSE2__
    const __m128i blank = _mm_set1_epi16(' ');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i before = _mm_insert_epi16(_mm_slli_si128(v, 2), prev, 0);
        const __m128i drop = _mm_and_si128(_mm_cmpeq_epi16(v, blank), _mm_cmpeq_epi16(before, blank));
        if (_mm_movemask_epi8(drop) == 0) {
            prev = d[i + 7];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), v);
            o += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            const char16_t c = d[i + k];
            if (!(c == u' ' && prev == u' '))
                d[o++] = c;
            prev = c;
        }
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = d[i];
        if (!(c == u' ' && prev == u' '))
            d[o++] = c;
        prev = c;
    }
    s.truncate(o);
}

// QString::remove(QChar).
void removeChar(QString& s, QChar c)
{
    removeCuts(s, [c](QStringView t, qsizetype from) -> std::pair<qsizetype, qsizetype> {
        const qsizetype p = charAt(t, c.unicode(), from);
        return {p, p + 1};
    });
}

// The blanks, parentheses and case that the rewrites expect, in one pass over the text with
// its literals hidden: line breaks and tabs as blanks, a blank before each "(", names in upper
// case, every run of blanks one blank.
void prepareText(QString& s)
{
    const qsizetype n = s.size();
    QString out(2 * n, Qt::Uninitialized);
    const QChar* src = s.constData();
    QChar* d = out.data();
    qsizetype o = 0;
    const auto one = [&](char16_t u) {
        if (u == '\r' || u == '\n' || u == '\t')
            u = ' ';
        if (u == '(') {
            if (o == 0 || d[o - 1] != QLatin1Char(' '))
                d[o++] = QLatin1Char(' ');
            d[o++] = QLatin1Char('(');
        } else if (u == ' ') {
            if (o == 0 || d[o - 1] != QLatin1Char(' '))
                d[o++] = QLatin1Char(' ');
        } else if (u < 128) {
            d[o++] = QChar(u >= 'a' && u <= 'z' ? char16_t(u - 32) : u);
        } else {
            d[o++] = QChar(u).toUpper();
        }
    };
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight ASCII characters without a line break, tab, "(" or two blanks in a row (the
    // output's last character counted) only change case: a..z move by 32.
    const __m128i lo = _mm_set1_epi16('a' - 1), hi = _mm_set1_epi16('z' + 1), sub = _mm_set1_epi16(32);
    const __m128i ascii = _mm_set1_epi16(short(0xff80)), zero = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi16('\r'), lf = _mm_set1_epi16('\n'), tab = _mm_set1_epi16('\t'),
                  paren = _mm_set1_epi16('('), blank = _mm_set1_epi16(' ');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, tab), _mm_cmpeq_epi16(v, paren)),
                         _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, ascii), zero), _mm_set1_epi16(-1))));
        const unsigned blanks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, blank)));
        const bool afterBlank = o > 0 && d[o - 1] == QLatin1Char(' ');
        if (_mm_movemask_epi8(special) != 0 || (blanks & (blanks << 2)) != 0 || (afterBlank && (blanks & 3))) {
            for (qsizetype j = i; j < i + 8; ++j)
                one(src[j].unicode());
            continue;
        }
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi16(v, lo), _mm_cmplt_epi16(v, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), _mm_sub_epi16(v, _mm_and_si128(lower, sub)));
        o += 8;
    }
#endif
    for (; i < n; ++i)
        one(src[i].unicode());
    out.truncate(o);
    s = std::move(out);
}

// A blank and the text in lower case, as the layout reads it: the literal markers stay in
// upper case ("&ML"), and Level tells whether the word "level" may occur (BracketLevel
// looks again).
QString lowerForLayout(const QString& s, bool& level)
{
    const qsizetype n = s.size();
    QString out(n + 1, Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    d[0] = ' ';
    const char16_t* src = QStringView(s).utf16();
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight characters at a time while they are ASCII: A..Z move by 32.
    const __m128i lo = _mm_set1_epi16('A' - 1), hi = _mm_set1_epi16('Z' + 1), add = _mm_set1_epi16(32);
    const __m128i ascii = _mm_set1_epi16(short(0xff80));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, ascii), _mm_setzero_si128())) != 0xffff)
            break;
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(v, lo), _mm_cmplt_epi16(v, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1 + i), _mm_add_epi16(v, _mm_and_si128(upper, add)));
    }
#endif
    for (; i < n; ++i) {
        const char16_t u = src[i];
        d[i + 1] = u < 128 ? char16_t(u >= 'A' && u <= 'Z' ? u + 32 : u) : QChar(u).toLower().unicode();
    }
    for (qsizetype p = findIn(out, QLatin1String("&ml")); p >= 0; p = findIn(out, QLatin1String("&ml"), p + 3)) {
        d[p + 1] = 'M';
        d[p + 2] = 'L';
    }
    if (findIn(out, QLatin1String("level")) >= 0)
        level = true;
    return out;
}

// dtrim over a view.
QStringView dtrimView(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

// S as " " + dtrim(S), with a blank after it too when Trailing; in place where S has a
// character before its trimmed text to hold the leading blank.
void blankFramed(QString& s, bool trailing)
{
    const QStringView v = dtrimView(s);
    const qsizetype b = v.data() - s.constData(), e = b + v.size();
    if (v.isEmpty() || b == 0 || (trailing && e == s.size())) {
        s = trailing ? joined({u" ", v, u" "}) : joined({u" ", v});
        return;
    }
    QChar* d = s.data();
    d[b - 1] = QLatin1Char(' ');
    qsizetype end = e;
    if (trailing)
        d[end++] = QLatin1Char(' ');
    s.truncate(end);
    if (b > 1)
        s.remove(0, b - 1);
}

// S = dtrim(S) without a second string.
void dtrimInPlace(QString& s)
{
    const QStringView v = dtrimView(s);
    const qsizetype b = v.data() - s.constData(), e = b + v.size();
    if (b == 0 && e == s.size())
        return;
    s.truncate(e);
    s.remove(0, b);
}

bool isBlank(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() > 32)
            return false;
    return true;
}

SQLTranError listIndexError(int index)
{
    return SQLTranError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

// Removes " AND 1=1" and " OR 1=1" where the 1 ends a token, so " AND 1=10" stays.
void removeTrueTerms(QString& s)
{
    static const QString terms[] = {QStringLiteral(" AND 1=1"), QStringLiteral(" OR 1=1")};
    for (const QString& t : terms) {
        // The term's leading blank stays; what follows a removed term is searched on.
        removeCuts(s, [&t](QStringView v, qsizetype from) -> std::pair<qsizetype, qsizetype> {
            for (;;) {
                const qsizetype p = findIn(v, t, from);
                if (p < 0)
                    return {-1, -1};
                const qsizetype after = p + t.size();
                if (after < v.size() && isNameChar(v[after])) {
                    from = p + 1;
                    continue;
                }
                return {p + 1, after};
            }
        });
    }
}

// QString::remove of a literal (every occurrence, left to right), in place.
void removeText(QString& s, QLatin1StringView what)
{
    removeCuts(s, [what](QStringView v, qsizetype from) -> std::pair<qsizetype, qsizetype> {
        const qsizetype p = findIn(v, what, from);
        return {p, p < 0 ? p : p + what.size()};
    });
}

// Index of the ")" closing the "(" at Open, or -1 when it stays open to the end.
int matchingParen(QStringView s, int open)
{
    static const char16_t parens[] = {u'(', u')'};
    int depth = 0;
    const qsizetype n = s.size();
    for (qsizetype i = open; (i = findAny(s, i, parens)) < n; ++i) {
        if (s[i] == QLatin1Char('('))
            ++depth;
        else if (--depth == 0)
            return int(i);
    }
    return -1;
}

// Whether T holds W with a blank on either side (T.contains(" " + W + " ") without the text).
bool hasWord(QStringView t, QStringView w)
{
    const qsizetype n = t.size(), m = w.size();
    for (qsizetype p = 1; p + m < n; ++p) {
        if (t[p - 1] != QLatin1Char(' ') || t[p + m] != QLatin1Char(' '))
            continue;
        if (t.mid(p, m) == w)
            return true;
    }
    return false;
}

// The first entry that holds W with a blank on either side, or -1.
int indexOfWord(const QStringList& list, QStringView w)
{
    for (int i = 0; i < list.size(); ++i)
        if (hasWord(list[i], w))
            return i;
    return -1;
}

// Whether S holds T; a text as long as T holds it only when equal to it (the FROM items
// compared here are mostly of one length).
bool holds(const QString& s, const QString& t)
{
    if (s.size() == t.size())
        return s == t;
    return s.size() > t.size() && has(s, t);
}

int indexOfContaining(const QStringList& list, const QString& t)
{
    for (int i = 0; i < list.size(); ++i)
        if (holds(list[i], t))
            return i;
    return -1;
}

int posAtDepthZero(QChar c, QStringView s)
{
    int depth = 0;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('('))
            ++depth;
        else if (s[i] == QLatin1Char(')'))
            --depth;
        else if (depth == 0 && s[i] == c)
            return i;
    }
    return -1;
}

// Where the text after Marker up to the next "|" lies; B is -1 when Marker is missing.
template <typename Marker>
void clauseRange(const QString& s, const Marker& marker, int& b, int& e)
{
    const int p = int(findIn(s, marker));
    b = e = -1;
    if (p < 0)
        return;
    b = p + int(marker.size());
    e = int(charAt(s, u'|', b));
    if (e < 0)
        e = int(s.size());
}

// The text after Marker up to the next "|", or a null string when Marker is missing.
QString clauseText(const QString& s, const QString& marker)
{
    int b, e;
    clauseRange(s, marker, b, e);
    return b < 0 ? QString() : s.mid(b, e - b);
}

bool isInteger(QStringView s)
{
    if (s.isEmpty())
        return false;
    int i = (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+')) ? 1 : 0;
    if (i >= s.size())
        return false;
    for (; i < s.size(); ++i)
        if (!s[i].isDigit())
            return false;
    return true;
}

bool isDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!c.isDigit())
            return false;
    return true;
}

// The next occurrence of Needle in S from From, or -1.
template <typename Needle>
qsizetype findText(QStringView s, qsizetype from, const Needle& needle)
{
    return findIn(s, needle, from);
}

// Replaces each pair's search text by its replacement, in the order given, as one
// QString::replace per pair would, but from one scan and into one output. That holds because
// no replacement here puts in text that a later search text could match (they add "|", line
// breaks and upper-case words to a text searched for blanks and lower-case words, or "|" to
// one searched for blanks and upper-case words): so a later pair finds exactly its
// occurrences in the original text that no earlier replacement changed. Pairs whose search
// texts do not all begin with a blank or ";" are replaced one after the other.
template <size_t N>
void replacePairs(QString& s, const char* const (&pairs)[N][2])
{
    static_assert(N <= 32, "pairs are kept in a bit mask");
    const auto sequential = [&] {
        for (size_t k = 0; k < N; ++k)
            replaceAll(s, QLatin1String(pairs[k][0]), QLatin1String(pairs[k][1]));
    };
    // Each pair as the part that changes: the search text less the head and tail that the
    // replacement keeps.
    struct Pair {
        qsizetype len, head, cut; // search length, kept head, characters replaced after it
        QLatin1String put;        // what goes in their place
    } pat[N];
    quint32 bySecond[128] = {};
    char16_t secondLo = 127, secondHi = 0; // the range of the search texts' second characters
    for (size_t k = 0; k < N; ++k) {
        const QLatin1String f(pairs[k][0]), t(pairs[k][1]);
        if (f.size() < 2 || (f[0] != QLatin1Char(' ') && f[0] != QLatin1Char(';')) || uchar(f[1].toLatin1()) >= 128)
            return sequential();
        qsizetype head = 0;
        while (head < f.size() && head < t.size() && f[head] == t[head])
            ++head;
        qsizetype tail = 0;
        while (tail < f.size() - head && tail < t.size() - head && f[f.size() - 1 - tail] == t[t.size() - 1 - tail])
            ++tail;
        pat[k] = {f.size(), head, f.size() - head - tail, t.mid(head, t.size() - head - tail)};
        bySecond[uchar(f[1].toLatin1())] |= 1u << k;
        secondLo = std::min<char16_t>(secondLo, f[1].unicode());
        secondHi = std::max<char16_t>(secondHi, f[1].unicode());
    }
    // Every occurrence of every search text, in text order.
    const char16_t* d = QStringView(s).utf16();
    const qsizetype n = s.size();
    struct Hit {
        qsizetype at;
        int k;
    };
    QVarLengthArray<Hit, 64> hits;
    const auto tryAt = [&](qsizetype i) {
        if (i + 1 >= n || d[i + 1] >= 128)
            return;
        for (quint32 bits = bySecond[d[i + 1]]; bits; bits &= bits - 1) {
            const int k = __builtin_ctz(bits);
            const char* t = pairs[k][0];
            if (char16_t(uchar(t[0])) != d[i] || i + pat[k].len > n)
                continue;
            qsizetype j = 2;
            while (j < pat[k].len && d[i + j] == char16_t(uchar(t[j])))
                ++j;
            if (j == pat[k].len)
                hits.append({i, k});
        }
    };
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i blank = _mm_set1_epi16(' '), semi = _mm_set1_epi16(';');
    const __m128i below = _mm_set1_epi16(short(secondLo - 1)), above = _mm_set1_epi16(short(secondHi + 1));
    // A blank or ";" whose next character lies in the second characters' range.
    for (; i + 9 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
        const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi16(next, below), _mm_cmpgt_epi16(above, next));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(inRange, _mm_or_si128(_mm_cmpeq_epi16(v, blank), _mm_cmpeq_epi16(v, semi)))));
        while (mask) {
            const int at = __builtin_ctz(mask) >> 1;
            tryAt(i + at);
            mask &= ~(3u << (2 * at));
        }
    }
#endif
    for (; i < n; ++i)
        if (d[i] == ' ' || d[i] == ';')
            tryAt(i);
    if (hits.isEmpty())
        return;
    // The pairs in their order: an occurrence that overlaps the pair's own last replacement, or
    // touches what an earlier pair changed, is not there when that pair's turn comes.
    struct Edit {
        qsizetype at, cut; // replaced range [at, at + cut); an insertion when cut is 0
        QLatin1String put;
    };
    QVarLengthArray<Edit, 32> edits;
    const auto touches = [&](qsizetype b, qsizetype e) {
        for (const Edit& x : edits) {
            if (x.cut > 0 ? (b < x.at + x.cut && x.at < e) : (b < x.at && x.at < e))
                return true;
        }
        return false;
    };
    for (size_t k = 0; k < N; ++k) {
        qsizetype ownEnd = -1;
        for (const Hit& h : hits) {
            if (h.k != int(k) || h.at < ownEnd || touches(h.at, h.at + pat[k].len))
                continue;
            ownEnd = h.at + pat[k].len;
            if (pat[k].cut > 0 || !pat[k].put.isEmpty())
                edits.append({h.at + pat[k].head, pat[k].cut, pat[k].put});
        }
    }
    if (edits.isEmpty())
        return;
    std::sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.at < y.at; });
    for (qsizetype e = 1; e < edits.size(); ++e)
        if (edits[e].at < edits[e - 1].at + edits[e - 1].cut || edits[e].at == edits[e - 1].at)
            return sequential();
    qsizetype grow = 0;
    for (const Edit& x : edits)
        grow += x.put.size() - x.cut;
    TextOut out(n + std::max<qsizetype>(grow, 0) + 8); // room for the " | " the passes add
    qsizetype from = 0;
    for (const Edit& x : edits) {
        out << QStringView(s).mid(from, x.at - from) << x.put;
        from = x.at + x.cut;
    }
    out << QStringView(s).mid(from);
    s = out.take();
}

// The join collector of one outer-join rewrite.
struct MakeJoin {
    QStringList left, right, cond;
    MakeJoin()
    {
        left.reserve(8);
        right.reserve(8);
        cond.reserve(8);
    }
    void Add(const QString& l, const QString& r, const QString& c)
    {
        const QStringView tl = dtrimView(l), tr = dtrimView(r);
        for (int i = 0; i < left.size(); ++i) {
            if (dtrimView(left[i]) == tl && dtrimView(right[i]) == tr && cond[i] != QLatin1String("-")) {
                cond[i] = QLatin1String("(") + cond[i] + QLatin1String(") AND (") + c + QLatin1String(")");
                return;
            }
        }
        left << l;
        right << r;
        cond << c;
    }
    int Count() const { return left.size(); }
};

} // namespace

SQLTranError::SQLTranError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

QString dtrim(const QString& s)
{
    const QStringView v = dtrimView(s);
    return v.size() == s.size() ? s : v.toString();
}

SQLTran& sqlTranslator()
{
    static SQLTran instance;
    return instance;
}

SQLTran::SQLTran() = default;

void SQLTran::checkSize(const QString& s) const
{
    // Conversions copy their arguments; deeply nested calls would grow the text without
    // bound. A text that grows this far is refused instead.
    if (m_sizeLimit > 0 && s.size() > m_sizeLimit)
        throw SQLTranError(QStringLiteral("Translated text too long"));
}

QString SQLTran::arg(int i) const
{
    if (i < 0 || i >= m_args.size())
        throw listIndexError(i);
    return m_args[i];
}

// ---------------------------------------------------------------------------------------
// Literals and markers

void SQLTran::HideLiterals(QString& text)
{
    const QString s = text; // read through the const operator[], which never detaches
    m_literals.clear();
    TextOut out(s.size() + 16);
    const int n = s.size();
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        const QChar next = i + 1 < n ? s[i + 1] : QChar();
        enum { None, Quote, Block, Line, Percent } kind = None;
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            kind = Quote;
        else if (c == QLatin1Char('/') && next == QLatin1Char('*'))
            kind = Block;
        else if (c == QLatin1Char('-') && next == QLatin1Char('-'))
            kind = Line;
        else if (c == QLatin1Char('<') && next == QLatin1Char('%'))
            kind = Percent;
        if (kind == None) {
            static const char16_t starts[] = {u'"', u'\'', u'/', u'-', u'<'};
            const int e = int(findAny(s, i + 1, starts));
            out << QStringView(s).mid(i, e - i);
            i = e;
            continue;
        }
        int j = i + (kind == Quote ? 1 : 2);
        int close = -1;
        for (; j < n; ++j) {
            const QChar d = s[j];
            if (kind == Quote && d == c) { close = j; break; }
            if (kind == Block && d == QLatin1Char('/') && s[j - 1] == QLatin1Char('*')) { close = j; break; }
            if (kind == Line && (d == QLatin1Char('\r') || d == QLatin1Char('\n'))) { close = j; break; }
            if (kind == Percent && d == QLatin1Char('>') && s[j - 1] == QLatin1Char('%')) { close = j; break; }
        }
        if (kind == Block || kind == Line) {
            const int end = close < 0 ? n : close + 1;
            m_hint += QStringView(s).mid(i, end - i);
            // A comment separates tokens: "A--x<newline>FROM" must not become "AFROM".
            out << u' ';
            i = end;
            continue;
        }
        if (close < 0) {
            // An unterminated quote stays in the text unhidden.
            out << QStringView(s).mid(i);
            break;
        }
        // A double-quoted Oracle name, not a parameter's (:"name") and not one with "" in it.
        if (c == QLatin1Char('"') && close > i + 1 && !QStringView(s).mid(i + 1, close - i - 1).contains(QLatin1Char(']'))
            && (i == 0 || (s[i - 1] != QLatin1Char(':') && s[i - 1] != QLatin1Char('"')))
            && (close + 1 >= n || s[close + 1] != QLatin1Char('"')))
            m_literals << QLatin1Char('[') + s.mid(i + 1, close - i - 1) + QLatin1Char(']'); // Oracle's quoted name
        else
            m_literals << s.mid(i, close - i + 1);
        out << QLatin1String("&ML");
        out.number(m_literals.size());
        out << u'&';
        i = close + 1;
    }
    text = out.take();
}

namespace {

// RestoreMarkers over Count entries: Entry(out, n) appends entry n (0-based) to the output;
// Room() answers the output's size to reserve, asked only when a marker is there.
template <typename Room, typename Entry>
void restoreMarkersWith(QString& s, const QString& prefix, qsizetype count, Room room, Entry entry)
{
    const auto find = [&](qsizetype from) { return int(findText(s, from, prefix)); };
    int from = 0;
    int p = find(0);
    if (p < 0)
        return;
    TextOut out(room());
    for (;; p = find(from)) {
        if (p < 0)
            break;
        const int d = p + prefix.size();
        int e = d;
        const QChar* t = s.constData();
        qint64 n = 0;
        bool ok = true;
        while (e < s.size() && t[e].isDigit() && e - d < 9) {
            const char16_t u = t[e].unicode();
            if (u >= '0' && u <= '9')
                n = n * 10 + (u - '0');
            else
                ok = false; // another script's digit: read as Qt reads it
            ++e;
        }
        if (!ok)
            n = QStringView(s).mid(d, e - d).toInt(&ok);
        ok = ok && e > d;
        if (!ok || e >= s.size() || t[e] != QLatin1Char('&') || n < 1 || n > count) {
            // Not one of our markers (text that happens to read "&ML"): keep it.
            out << QStringView(s).mid(from, d - from);
            from = d;
            continue;
        }
        out << QStringView(s).mid(from, p - from);
        entry(out, n - 1);
        from = e + 1;
    }
    out << QStringView(s).mid(from);
    s = out.take();
}

// HideBrackets over a view: the hidden text into Out, each bracket handed to Take(view into
// S) and numbered from First on.
template <typename Take>
void hideBracketsWith(QStringView s, QStringView prefix, qsizetype first, QString& out, Take take)
{
    int p = charAt(s, u'(');
    if (p < 0) {
        out = s.toString();
        return;
    }
    TextOut t(s.size() + 16);
    qsizetype number = first;
    int from = 0;
    for (; p >= 0; p = charAt(s, u'(', from)) {
        const int close = matchingParen(s, p);
        const int end = close < 0 ? int(s.size()) : close + 1;
        take(s.mid(p, end - p));
        t << s.mid(from, p - from) << prefix;
        t.number(++number);
        t << u'&';
        from = end;
        if (from >= s.size())
            break;
    }
    t << s.mid(from);
    out = t.take();
}

} // namespace

bool SQLTran::RestoreMarkers(QString& s, const QString& prefix, QStringList& list, bool remove)
{
    // Room for every entry once, so that the output is not grown piece by piece.
    const auto room = [&] {
        qsizetype r = s.size();
        for (const QString& e : list)
            r += e.size();
        return r;
    };
    restoreMarkersWith(s, prefix, list.size(), room, [&](TextOut& out, qsizetype i) {
        out << list[i];
        if (remove)
            list[i].clear();
    });
    return true;
}

// ---------------------------------------------------------------------------------------
// Argument lists

int SQLTran::GetParamList(QString& s, int start, int p, bool backward, QChar sep, QChar stop)
{
    m_routine = QStringLiteral("GetParamList");
    m_args.clear();
    if (!backward) {
        const int end = scanArgs(s, p, sep, stop);
        if (end < 0)
            return -1;
        m_args.reserve(m_argViews.size());
        for (QStringView v : std::as_const(m_argViews))
            m_args << v.toString();
        m_argViews.clear();
        s.remove(start, end - start);
        return start;
    }
    return cutChain(s, start, sep, stop);
}

int SQLTran::scanArgs(const QString& s, int p, QChar sep, QChar stop)
{
    m_argViews.clear();
    const int n = s.size();
    if (p < 0 || p >= n)
        return -1;
    // An argument is the text between two separators at depth 0. Only separators, the stop
    // and parentheses matter, and the text's last character, where the list ends anyway.
    const char16_t marks[] = {sep.unicode(), stop.unicode(), u'(', u')'};
    int depth = 0;
    int cur = p;
    int end = -1;
    const QChar* d = s.constData();
    for (int i = p;; ++i) {
        i = int(findAny(s, i, marks));
        if (i >= n - 1) {
            if (!(depth == 0 && d[n - 1] == stop) && depth > 0)
                return -1;
            end = n - 1;
            break;
        }
        const QChar c = d[i];
        if (depth == 0 && c == stop) {
            end = i;
            break;
        }
        if (depth == 0 && c == sep) {
            if (i > cur)
                m_argViews << QStringView(s).mid(cur, i - cur);
            cur = i + 1;
            continue;
        }
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
    }
    if (end > cur)
        m_argViews << QStringView(s).mid(cur, end - cur);
    m_argsEnd = end;
    return end;
}

int SQLTran::cutChain(QString& s, int start, QChar sep, QChar stop)
{
    int chainStart = -1;
    const int end = scanChain(s, start, sep, stop, chainStart);
    for (QStringView v : std::as_const(m_argViews))
        m_args << v.toString();
    m_argViews.clear();
    if (end < 0)
        return -1;
    s.remove(chainStart, end - chainStart);
    return chainStart;
}

int SQLTran::scanChain(const QString& s, int start, QChar sep, QChar stop, int& chainStartOut)
{
    m_argViews.clear();
    const int n = s.size();
    // Find where the chain's first operand begins.
    int i = start;
    while (i >= 0 && i < n && s[i] == QLatin1Char(' '))
        --i;
    int depth = 0;
    while (i >= 0) {
        const QChar c = s[i];
        if (c == QLatin1Char(')'))
            ++depth;
        else if (c == QLatin1Char('(')) {
            if (depth == 0)
                break;
            --depth;
        } else if (depth == 0 && (c == QLatin1Char(' ') || c == QLatin1Char(',')))
            break;
        --i;
    }
    const int chainStart = i + 1;
    chainStartOut = chainStart;
    depth = 0;
    // The operand read so far: the text from curStart up to the position read.
    int curStart = chainStart;
    int end = n;
    const QChar* d = s.constData();
    for (int j = chainStart; j < n; ++j) {
        const QChar c = d[j];
        const QStringView cur(d + curStart, j - curStart);
        if (depth == 0) {
            // A ")" that closes a parenthesis opened before the chain ends its last operand:
            // "(c || d) || e" is the chain c, d inside its group.
            if (c == stop || c == QLatin1Char(')')) {
                end = j;
                break;
            }
            if (c == sep) {
                if (!cur.isEmpty())
                    m_argViews << cur;
                curStart = j + 1;
                continue;
            }
            if ((c == QLatin1Char(' ') || c == QLatin1Char(')')) && !isBlank(cur)
                && !(j + 1 < n && s[j + 1] == QLatin1Char('('))) {
                int k = j + 1;
                while (k < n && s[k] == QLatin1Char(' '))
                    ++k;
                if (!(k < n && s[k] == sep)) {
                    end = j;
                    break;
                }
            }
        }
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && depth > 0)
            --depth;
    }
    if (end == n && depth > 0)
        return -1;
    if (end > curStart)
        m_argViews << QStringView(s).mid(curStart, end - curStart);
    m_argsEnd = end;
    return end;
}

// ---------------------------------------------------------------------------------------
// Rules, reserved words, "+", concatenation

void SQLTran::ApplyRules(QString& s)
{
    // The text is upper-cased by now (its literals hidden), so the rules, written in upper
    // case, match without the cost of a case-insensitive search.
    //
    // A first look tells which rules occur at all, so that a rule whose text is absent costs
    // no search of its own: the "NAME (" rules from the words before each "(", the others
    // by a search each. A rule that drops a word (BEGIN, END;, COMMIT;) can join its
    // neighbours into a later rule's text, so every rule after it is tried.
    constexpr int ruleCount = int(std::size(kRules));
    struct Index {
        // The "NAME (" rules by the last letter of the name (a list ends with -1).
        std::array<std::array<signed char, 8>, 128> byLast;
        bool call[ruleCount];
        bool semicolon[ruleCount], bang[ruleCount]; // the rule's text holds ";" or "!"
    };
    static const Index index = [] {
        Index x{};
        for (auto& l : x.byLast)
            l.fill(-1);
        for (int k = 0; k < ruleCount; ++k) {
            const char* t = kRules[k].search;
            const size_t len = strlen(t);
            x.semicolon[k] = strchr(t, ';') != nullptr;
            x.bang[k] = strchr(t, '!') != nullptr;
            x.call[k] = len > 2 && t[len - 1] == '(' && t[len - 2] == ' ';
            if (!x.call[k])
                continue;
            auto& l = x.byLast[uchar(t[len - 3])];
            int j = 0;
            while (l[j] >= 0)
                ++j;
            l[j] = char(k);
        }
        return x;
    }();
    bool present[ruleCount] = {};
    // Every "NAME (" occurrence, in text order: at most one per "(", since no name is the end
    // of another.
    struct Call {
        qsizetype at;
        int k;
    };
    QVarLengthArray<Call, 64> callsAt;
    bool onePass = true;
    {
        const QChar* d = s.constData();
        eachOf(s, u'(', [&](qsizetype i) {
            if (i < 2 || d[i - 1].unicode() != ' ' || d[i - 2].unicode() >= 128)
                return;
            bool matched = false;
            for (const signed char k : index.byLast[d[i - 2].unicode()]) {
                if (k < 0)
                    break;
                const char* t = kRules[k].search;
                const qsizetype len = qsizetype(strlen(t));
                if (i + 1 < len)
                    continue;
                const qsizetype b = i + 1 - len;
                qsizetype j = 0;
                while (j < len && d[b + j].unicode() == char16_t(t[j]))
                    ++j;
                if (j == len) {
                    present[k] = true;
                    onePass = onePass && !matched;
                    matched = true;
                    callsAt.append({b, k});
                }
            }
        });
        const bool semicolon = charAt(s, u';') >= 0;
        const bool bang = charAt(s, u'!') >= 0;
        for (int k = 0; k < ruleCount; ++k) {
            if (index.call[k])
                continue;
            const QLatin1String t(kRules[k].search);
            if ((index.semicolon[k] && !semicolon) || (index.bang[k] && !bang))
                continue;
            present[k] = findIn(s, t) >= 0;
            onePass = onePass && !present[k];
        }
    }
    // Only "NAME (" rules: each replacement ends in "(" or "," where its text ended in "(", so
    // no rule's replacement makes or breaks another's occurrence or the name test before it,
    // and all of them go in by one pass in text order, as the rules one after the other would.
    if (onePass) {
        if (callsAt.isEmpty())
            return;
        TextOut out(s.size() + 16);
        qsizetype copied = 0;
        for (const Call& c : callsAt) {
            if (c.at > 0 && isNameChar(s[c.at - 1]))
                continue;
            out << QStringView(s).mid(copied, c.at - copied) << QLatin1String(kRules[c.k].replace);
            copied = c.at + qsizetype(strlen(kRules[c.k].search));
        }
        out << QStringView(s).mid(copied);
        s = out.take();
        return;
    }
    bool all = false;
    for (int k = 0; k < ruleCount; ++k) {
        const Rule& r = kRules[k];
        if (!present[k] && !all)
            continue;
        const char* const dropping[] = {" BEGIN ", "END ;", "END;", "COMMIT ;", "COMMIT;"};
        for (const char* w : dropping)
            if (strcmp(w, r.search) == 0)
                all = true;
        const QLatin1String search(r.search);
        const QLatin1String repl(r.replace);
        const bool word = QChar(search[0]).isLetter();
        const bool wholeWord = word && QChar(search[search.size() - 1]).isLetter();
        if (!word) {
            replaceAll(s, search, repl);
            continue;
        }
        // Names match as words: "SIGN (" is not the end of "DESIGN (", and SYSDATE or
        // ROWNUM inside a longer name stay as they are. One output, built only when a
        // word is replaced; the character before a match is the output's last one.
        int from = 0;
        std::optional<TextOut> out;
        QChar last; // the output's last character
        qsizetype copied = 0;
        for (;;) {
            const int p = int(findIn(s, search, from));
            if (p < 0)
                break;
            const int after = p + int(search.size());
            const QChar before = p == 0 ? QChar() : (p == copied && out && out->size() > 0) ? last : s[p - 1];
            if ((p > 0 && isNameChar(before)) || (wholeWord && after < s.size() && isNameChar(s[after]))) {
                from = p + 1;
                continue;
            }
            if (!out)
                out.emplace(s.size() + 16);
            *out << QStringView(s).mid(copied, p - copied) << repl;
            if (!repl.isEmpty())
                last = QChar(repl.back());
            else if (p > copied)
                last = s[p - 1];
            copied = after;
            from = after;
        }
        if (out) {
            *out << QStringView(s).mid(copied);
            s = out->take();
        }
    }
}

void SQLTran::BracketReservedWord(const QString& word, QString& s)
{
    // The word in any case, where a delimiter stands on both sides (never at the text's
    // ends); one scan, and one output built only when a word is bracketed.
    static const QString before = QStringLiteral(" (,.+-<>=*/");
    static const QString after = QStringLiteral(" ),+-<>=*/");
    if (findText(s, 0, word) < 0)
        return;
    const qsizetype m = word.size();
    const auto fold = [](char16_t c) -> char16_t {
        if (c < 128)
            return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
        return QChar::toCaseFolded(c);
    };
    QVarLengthArray<char16_t, 16> w;
    for (QChar c : word)
        w.append(fold(c.unicode()));
    const QChar* d = s.constData();
    const qsizetype n = s.size();
    QString out;
    qsizetype copied = 0;
    for (qsizetype p = 1; p + m < n; ++p) {
        if (fold(d[p].unicode()) != w[0])
            continue;
        qsizetype j = 1;
        while (j < m && fold(d[p + j].unicode()) == w[j])
            ++j;
        if (j < m || !before.contains(d[p - 1]) || !after.contains(d[p + m]))
            continue;
        if (out.isNull())
            out.reserve(n + 16);
        out.append(d + copied, p - copied);
        out.append(QLatin1Char('['));
        out.append(d + p, m);
        out.append(QLatin1Char(']'));
        p += m - 1;
        copied = p + 1;
    }
    if (out.isNull())
        return;
    out.append(d + copied, n - copied);
    s = std::move(out);
}

void SQLTran::BracketReservedWords(QString& s)
{
    // Only the words that occur as written (in upper case) are bracketed.
    static const char* const words[] = {"NOTE", "VALUE", "ACTION", "POSITION"};
    bool present[std::size(words)] = {};
    for (size_t k = 0; k < std::size(words); ++k)
        present[k] = findIn(s, QLatin1String(words[k])) >= 0;
    for (size_t k = 0; k < std::size(words); ++k)
        if (present[k])
            BracketReservedWord(QLatin1String(words[k]), s);
}

void SQLTran::BracketLevel(QString& s)
{
    // Nothing to do unless the word stands in the text in upper or in lower case (one scan).
    const char16_t* d = QStringView(s).utf16();
    const qsizetype n = s.size();
    bool present = false;
    for (qsizetype i = 0; i + 5 <= n && !present; ++i) {
        const char16_t c = d[i];
        if (c == 'L')
            present = d[i + 1] == 'E' && d[i + 2] == 'V' && d[i + 3] == 'E' && d[i + 4] == 'L';
        else if (c == 'l')
            present = d[i + 1] == 'e' && d[i + 2] == 'v' && d[i + 3] == 'e' && d[i + 4] == 'l';
    }
    if (!present)
        return;
    BracketReservedWord(QStringLiteral("LEVEL"), s);
    BracketReservedWord(QStringLiteral("level"), s);
}

void SQLTran::BlanksAroundPlus(QString& s)
{
    // Drops every run of blanks that touches a "+", in one pass (replacing " +" until none
    // is left took a pass per blank).
    // Nothing to do unless a blank touches a "+" ("(+)" of an outer join has none).
    bool touched = false;
    for (qsizetype p = charAt(s, u'+'); p >= 0 && !touched; p = charAt(s, u'+', p + 1))
        touched = (p > 0 && s[p - 1] == QLatin1Char(' ')) || (p + 1 < s.size() && s[p + 1] == QLatin1Char(' '));
    if (!touched)
        return;
    QString out;
    out.reserve(s.size());
    const int n = s.size();
    const QStringView v(s);
    for (int i = 0; i < n;) {
        if (s[i] != QLatin1Char(' ')) {
            int e = i + 1;
            while (e < n && s[e] != QLatin1Char(' '))
                ++e;
            out += v.mid(i, e - i);
            i = e;
            continue;
        }
        int e = i;
        while (e < n && s[e] == QLatin1Char(' '))
            ++e;
        const bool afterPlus = !out.isEmpty() && out.back() == QLatin1Char('+');
        const bool beforePlus = e < n && s[e] == QLatin1Char('+');
        if (!afterPlus && !beforePlus)
            out += v.mid(i, e - i);
        i = e;
    }
    s = out;
}

void SQLTran::Concatenation(QString& s)
{
    int from = 0;
    for (;;) {
        const int p = int(findIn(s, QLatin1String("||"), from));
        if (p < 0)
            break;
        // A chain that stops before this "||" (an operand ending in an unopened ")") does not
        // consume it: rewriting it anyway would only re-append its operands, for ever.
        // The chain is read first and replaced where it stands.
        m_routine = QStringLiteral("GetParamList");
        m_args.clear();
        int r = -1;
        const int end = scanChain(s, p - 1, QLatin1Char('|'), QLatin1Char(','), r);
        if (end < 0 || m_argsEnd < p + 2) {
            from = p + 2;
            continue;
        }
        qsizetype room = 0;
        for (QStringView a : std::as_const(m_argViews))
            room += 2 * a.size() + 24;
        TextOut out(room);
        for (QStringView a : std::as_const(m_argViews)) {
            const QStringView t = dtrimView(a);
            if (t.startsWith(QLatin1String("&ML")))
                out << u' ' << t << QLatin1String("  &");
            else
                out << QLatin1String(" iif(IsNull(") << t << QLatin1String("),'',") << t << QLatin1String(") &");
        }
        QString ops = out.take();
        m_argViews.clear(); // views into the text, which changes now
        // The last "&" joins nothing (with no operands, a "&" just before the chain).
        if (!ops.isEmpty())
            ops[ops.size() - 1] = QLatin1Char(' ');
        s.replace(r, end - r, ops);
        if (ops.isEmpty() && r > 0 && s[r - 1] == QLatin1Char('&'))
            s[r - 1] = QLatin1Char(' ');
        checkSize(s);
        from = r;
    }
}

// ---------------------------------------------------------------------------------------
// Function conversions

namespace {
enum Conv {
    cDecode, cInstr, cRpad, cLpad, cNvl, cNvl1, cToDate, cAddMonths, cLastDay, cMod, cTrunc, cRound,
    cMonthsBetween, cMid, cFormat
};

// The entry of a literal marker when it is a quoted literal, or null.
const QString* quotedLiteral(QStringView marker, const QStringList& literals)
{
    if (!marker.startsWith(QLatin1String("&ML")) || !marker.endsWith(QLatin1Char('&')))
        return nullptr;
    bool ok = false;
    const int n = marker.mid(3, marker.size() - 4).toInt(&ok);
    if (!ok || n < 1 || n > literals.size())
        return nullptr;
    const QString& l = literals[n - 1];
    if (l.size() < 2 || l[0] != QLatin1Char('\'') || !l.endsWith(QLatin1Char('\'')))
        return nullptr;
    return &l;
}

// The text of a literal marker's entry without its quotes and with '' read as one quote, or
// a null string when the text is no quoted literal.
QString literalText(QStringView marker, const QStringList& literals)
{
    const QString* l = quotedLiteral(marker, literals);
    if (!l)
        return QString();
    QString t = l->mid(1, l->size() - 2);
    replaceAll(t, QLatin1String("''"), QLatin1String("'"));
    return t.isNull() ? QString(QLatin1String("")) : t;
}

// Whether a FORMAT's second argument leaves the call as written for certain: no quoted
// literal, or one of ASCII text without month or day names and time elements (which
// jetNamedDateFormat and jetDateFormat look for), told without copying the text.
bool plainDateFormat(QStringView marker, const QStringList& literals)
{
    const QString* l = quotedLiteral(marker, literals);
    if (!l)
        return true;
    const QStringView t = QStringView(*l).mid(1, l->size() - 2);
    const auto up = [&](qsizetype i) { return char16_t(i < t.size() ? QChar(t[i]).toUpper().unicode() : 0); };
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i].unicode() >= 128)
            return false;
        const char16_t a = up(i), b = up(i + 1), c = up(i + 2);
        if ((a == 'M' && b == 'O' && c == 'N') || (a == 'D' && b == 'Y') || (a == 'D' && b == 'A' && c == 'Y')
            || (a == 'H' && b == 'H') || (a == 'M' && b == 'I') || (a == 'S' && b == 'S'))
            return false;
    }
    return true;
}

QString quoted(QString text)
{
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Text that can only be a number: a numeric literal, or an expression with "*" or "/" at
// its top (dates are added to and subtracted from, never multiplied).
bool showsNumber(const QString& t)
{
    bool digits = !t.isEmpty();
    for (QChar c : t)
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+')))
            digits = false;
    if (digits && std::any_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }))
        return true;
    int depth = 0;
    for (QChar c : t) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        else if (depth == 0 && (c == QLatin1Char('*') || c == QLatin1Char('/')))
            return true;
    }
    return false;
}

// Oracle's numeric date elements as the data layer's Format reads them (hh:nn:ss for HH24:MI:SS).
const char* const kDateNumbers[][2] = {{"YYYY", "yyyy"}, {"HH24", "hh"}, {"HH12", "hh"}, {"HH", "hh"}, {"YY", "yy"},
                                       {"MM", "mm"},     {"DD", "dd"},   {"MI", "nn"},   {"SS", "ss"}};

// At I of an Oracle format (Up its upper-cased text): a "quoted" text, appended as written, or
// a numeric element, appended as Format's. Answers the characters taken, 0 for neither.
int takeDateText(const QString& up, const QString& oracle, int i, QString& out)
{
    if (up[i] == QLatin1Char('"')) {
        const int j = up.indexOf(QLatin1Char('"'), i + 1);
        const int end = j < 0 ? int(up.size()) : j + 1;
        out += oracle.mid(i, end - i);
        return end - i;
    }
    for (const auto& e : kDateNumbers) {
        const int len = int(strlen(e[0]));
        if (QStringView(up).mid(i, len) == QLatin1String(e[0])) {
            out += QLatin1String(e[1]);
            return len;
        }
    }
    return 0;
}

// A literal date format with a time element in Format's terms; a null string when the
// format has no time element, so that a plain date format keeps its written form.
QString jetDateFormat(const QString& oracle)
{
    const QString up = UpperName(oracle);
    if (!has(up, QLatin1String("HH")) && !has(up, QLatin1String("MI")) && !has(up, QLatin1String("SS")))
        return QString();
    QString out;
    for (int i = 0; i < up.size();) {
        if (const int n = takeDateText(up, oracle, i, out)) {
            i += n;
            continue;
        }
        if (up[i].isLetter())
            return QString(); // month names, AM and the like: no counterpart, kept as written
        out += oracle[i++];
    }
    return out;
}

// A literal Oracle date format with month or day names (MON, MONTH, DY, DAY) as a Jet
// expression over X: the numeric parts go to Format as one pattern each, each name is
// Format's name in the element's case ("MON" gives "DEC", "Mon" "Dec"), MONTH and DAY blank
// filled to nine characters unless FM stands before them; the pieces joined with "&". Null
// when the format has none of these names, or an element without a counterpart.
QString jetNamedDateFormat(QStringView x, const QString& oracle, QStringList& literals)
{
    const QString up = UpperName(oracle);
    if (!has(up, QLatin1String("MON")) && !has(up, QLatin1String("DY")) && !has(up, QLatin1String("DAY")))
        return QString();
    static const char* const names[][2] = {{"MONTH", "mmmm"}, {"MON", "mmm"}, {"DAY", "dddd"}, {"DY", "ddd"}};
    const auto marker = [&](const QString& text) -> QString {
        literals << quoted(text);
        return QLatin1String("&ML") + QString::number(literals.size()) + QLatin1Char('&');
    };
    QStringList pieces;
    QString pattern;
    const auto flush = [&] {
        if (!pattern.isEmpty())
            pieces << QLatin1String("FORMAT(") + x + QLatin1Char(',') + marker(pattern) + QLatin1Char(')');
        pattern.clear();
    };
    bool fill = true, named = false;
    for (int i = 0; i < up.size();) {
        if (QStringView(up).mid(i, 2) == QLatin1String("FM")) {
            fill = !fill;
            i += 2;
            continue;
        }
        bool hit = false;
        for (const auto& e : names) {
            const int len = int(strlen(e[0]));
            if (QStringView(up).mid(i, len) != QLatin1String(e[0]))
                continue;
            flush();
            const QString written = oracle.mid(i, len);
            QString piece = QLatin1String("FORMAT(") + x + QLatin1Char(',') + marker(QLatin1String(e[1])) + QLatin1Char(')');
            if (fill && (len == 5 || (len == 3 && e[0][0] == 'D')))
                piece = QLatin1String("LEFT(") + piece + QLatin1Char('&') + marker(QStringLiteral("         "))
                    + QLatin1String(",9)");
            if (written == written.toUpper())
                piece = QLatin1String("UCASE(") + piece + QLatin1Char(')');
            else if (written == written.toLower())
                piece = QLatin1String("LCASE(") + piece + QLatin1Char(')');
            pieces << piece;
            i += len;
            hit = named = true;
            break;
        }
        if (hit)
            continue;
        if (const int n = takeDateText(up, oracle, i, pattern)) {
            i += n;
            continue;
        }
        if (up[i].isLetter())
            return QString(); // AM, Q, WW and the like: no counterpart, kept as written
        pattern += oracle[i++];
    }
    if (!named)
        return QString();
    flush();
    return pieces.join(QLatin1Char('&'));
}

QString fillPad(const QString& tmpl, const QString& p1, const QString& p2, const QString& p3)
{
    QString r;
    for (int i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == QLatin1Char('p') && i + 1 < tmpl.size()) {
            const QChar d = tmpl[i + 1];
            if (d == QLatin1Char('1')) { r += p1; ++i; continue; }
            if (d == QLatin1Char('2')) { r += p2; ++i; continue; }
            if (d == QLatin1Char('3')) { r += p3; ++i; continue; }
        }
        r += tmpl[i];
    }
    return r;
}
} // namespace

// The seconds of the day that a TO_DATE value holds, as a Jet expression, when its format is
// a literal with hours in it ("DD.MM.YYYY HH24:MI:SS"); empty otherwise. The positions are
// read off the format, since HH24 takes four characters of the format and two of the value.
QString SQLTran::timeOfDay(const QString& value, const QString& format)
{
    if (!format.startsWith(QLatin1String("&ML")))
        return QString();
    QString f = format;
    RestoreMarkers(f, QStringLiteral("&ML"), m_literals, false);
    if (f.size() < 2 || f[0] != QLatin1Char('\'') || !f.endsWith(QLatin1Char('\'')))
        return QString();
    f = UpperName(f.mid(1, f.size() - 2));
    struct Elem {
        const char* name;
        int width;
    };
    static const Elem elems[] = {{"HH24", 2}, {"HH12", 2}, {"HH", 2}, {"MI", 2}, {"SS", 2}, {"YYYY", 4},
                                 {"YY", 2},   {"MM", 2},   {"DD", 2}};
    int pos = 1, hh = 0, mi = 0, ss = 0;
    for (int i = 0; i < f.size();) {
        const Elem* hit = nullptr;
        for (const Elem& e : elems)
            if (f.mid(i, int(strlen(e.name))) == QLatin1String(e.name)) {
                hit = &e;
                break;
            }
        if (!hit) {
            if (f[i].isLetter())
                return QString(); // month names, AM/PM and the like: positions unknown
            ++i;
            ++pos;
            continue;
        }
        const QString name = QLatin1String(hit->name);
        if (name.startsWith(QLatin1String("HH")))
            hh = pos;
        else if (name == QLatin1String("MI"))
            mi = pos;
        else if (name == QLatin1String("SS"))
            ss = pos;
        i += name.size();
        pos += hit->width;
    }
    if (!hh)
        return QString();
    auto part = [&](int at, const char* factor) -> QString {
        return QLatin1String("val(mid(") + value + QLatin1Char(',') + QString::number(at) + QLatin1String(",2))")
            + QLatin1String(factor);
    };
    QString r = part(hh, "*3600");
    if (mi)
        r += QLatin1Char('+') + part(mi, "*60");
    if (ss)
        r += QLatin1Char('+') + part(ss, "");
    return r;
}

QString SQLTran::convertOne(int kind, const QList<QStringView>& a, QString& rest)
{
    m_keepCall = false;
    const auto keepCall = [&] {
        m_keepCall = true;
        return QString();
    };
    // The arguments are views into the text; a conversion copies only what it needs.
    auto W = [&](int i) -> QStringView {
        if (i < 0 || i >= a.size())
            throw listIndexError(i);
        return a[i];
    };
    auto A = [&](int i) { return W(i).toString(); };
    auto T = [&](int i) { return dtrimView(W(i)).toString(); };
    switch (kind) {
    case cDecode: {
        const QStringView e = W(0);
        const bool eLiteral = dtrimView(e).startsWith(QLatin1String("&ML"));
        const auto V = [&](int i) -> QStringView { return dtrimView(W(i)); };
        qsizetype room = 16;
        for (QStringView x : a)
            room += x.size() + e.size() + 24;
        TextOut out(room);
        qsizetype closers = 0;
        int i = 1;
        bool withDefault = false;
        while (i < a.size()) {
            const QStringView sv = V(i);
            if (sv == QLatin1String("NULL")) {
                out << QLatin1String(" iif(isnull( ") << e << QLatin1String(" ),");
            } else {
                if (sv.startsWith(QLatin1String("&ML")))
                    out << QLatin1String(" iif(format( ") << e << QLatin1String(" ) =");
                else
                    out << QLatin1String(" iif( ") << e << QLatin1String(" = ");
                if (eLiteral)
                    out << QLatin1String("format( ") << sv << QLatin1String(" ) ,");
                else
                    out << sv << QLatin1String(" ,");
            }
            ++closers;
            out << V(i + 1) << QLatin1String(" ,");
            if (i + 2 == a.size() - 1) {
                out << V(i + 2);
                withDefault = true;
                break;
            }
            i += 2;
        }
        // Without a default Oracle's DECODE gives Null; an empty false part is no Jet.
        if (!withDefault && i > 1)
            out << QLatin1String("null");
        // The closers end the call's text, where they would stand in front of what follows.
        for (; closers > 0; --closers)
            out << u')';
        return out.take();
    }
    case cInstr: {
        // Oracle's third argument is where the search starts, Jet's first; a negative start
        // (a search from the end) has no Jet form and keeps the start at 1.
        QString start = A(0);
        if (a.size() > 3 && !T(3).startsWith(QLatin1Char('-')))
            start = T(3);
        return QLatin1String(" INSTR( ") + start + QLatin1String(",NVL(") + A(1) + QLatin1String(",''),") + A(2)
            + QLatin1String(") ");
    }
    case cRpad:
    case cLpad: {
        // The padding is Null for a Null text, and "&" gives Null only when both sides are.
        // A text at least as long as the width is cut to its first p2 characters, as Oracle
        // does for both pads; the padded text stays inside the IIF so it is not appended twice.
        static const QString rpad = QStringLiteral(
            "IIF(LEN(p1)>=p2,LEFT(p1,p2), p1&STRING(p2-LEN(p1),p3))");
        static const QString lpad = QStringLiteral(
            "IIF(LEN(p1)>=p2,LEFT(p1,p2), STRING(p2-LEN(p1),p3)&p1)");
        // The width keeps its NVL default (converted with the other NVL calls).
        const QString p2 = T(1);
        const QString p3 = a.size() > 2 ? T(2) : QStringLiteral("' '");
        // A pad text of several characters repeats as a whole: with a literal width the
        // repeated text is written out and its first characters taken.
        const QString padText = literalText(p3, m_literals);
        bool wOk = false;
        const int width = p2.toInt(&wOk);
        if (padText.size() > 1 && wOk && width > 0 && width <= 4000) {
            static const QString rpadText = QStringLiteral("IIF(LEN(p1)>=p2,LEFT(p1,p2), p1&LEFT(p3,p2-LEN(p1)))");
            static const QString lpadText = QStringLiteral("IIF(LEN(p1)>=p2,LEFT(p1,p2), LEFT(p3,p2-LEN(p1))&p1)");
            m_literals << quoted(padText.repeated((width + int(padText.size()) - 1) / int(padText.size())).left(width));
            const QString marker = QLatin1String("&ML") + QString::number(m_literals.size()) + QLatin1Char('&');
            return QLatin1Char(' ') + fillPad(kind == cRpad ? rpadText : lpadText, T(0), p2, marker) + QLatin1Char(' ');
        }
        // Any other pad text but one character (a longer literal, an expression) repeats as a
        // whole too: blanks of the missing length, each replaced by the pad text, cut to it.
        // A Null width gives Null, as in Oracle ("&" would keep the text).
        if (padText.size() != 1 && p3 != QLatin1String("' '")) {
            static const QString rpadAny = QStringLiteral(
                "IIF(ISNULL(p2),NULL,IIF(LEN(p1)>=p2,LEFT(p1,p2), p1&LEFT(REPLACE(SPACE(p2-LEN(p1)),' ',p3),p2-LEN(p1))))");
            static const QString lpadAny = QStringLiteral(
                "IIF(ISNULL(p2),NULL,IIF(LEN(p1)>=p2,LEFT(p1,p2), LEFT(REPLACE(SPACE(p2-LEN(p1)),' ',p3),p2-LEN(p1))&p1))");
            return QLatin1Char(' ') + fillPad(kind == cRpad ? rpadAny : lpadAny, T(0), p2, p3) + QLatin1Char(' ');
        }
        return QLatin1Char(' ') + fillPad(kind == cRpad ? rpad : lpad, T(0), p2, p3) + QLatin1Char(' ');
    }
    case cNvl: {
        QStringView e = W(0);
        const QStringView d = dtrimView(W(1));
        // A literal read as a number beside an integer default; a present 0 stays 0.
        QString number;
        if (has(e, QLatin1String("&ML")) && isInteger(d)) {
            number = joined({u"val(", e, u")"});
            e = number;
        }
        return joined({u" iif(IsNull(", e, u") or len(", e, u")=0 ,", d, u" ,", e, u" ) "});
    }
    case cNvl1:
        return A(0) + QLatin1Char(' ');
    case cToDate: {
        if (a.size() == 1)
            return QLatin1String(" CDATE(") + T(0) + QLatin1String(") ");
        const QString V = T(0), F = T(1);
        // A day, a month and a year between two like separators are read between the
        // separators, so that Oracle's unpadded '1.2.2024' reads as written.
        {
            static const QRegularExpression dmy(QStringLiteral("^(DD|MM)([^A-Za-z0-9'])(DD|MM)\\2(YYYY)$"));
            const QString ft = literalText(F, m_literals);
            const auto m = ft.isNull() ? QRegularExpressionMatch() : dmy.match(UpperName(ft));
            if (m.hasMatch() && m.captured(1) != m.captured(3)) {
                m_literals << quoted(m.captured(2));
                const QString sep = QLatin1String("&ML") + QString::number(m_literals.size()) + QLatin1Char('&');
                const QString p1 = QLatin1String("instr(1,") + V + QLatin1Char(',') + sep + QLatin1Char(')');
                const QString p2 = QLatin1String("instr(") + p1 + QLatin1String("+1,") + V + QLatin1Char(',') + sep
                    + QLatin1Char(')');
                const QString first = QLatin1String("val(mid(") + V + QLatin1String(",1,") + p1 + QLatin1String("-1))");
                const QString second = QLatin1String("val(mid(") + V + QLatin1Char(',') + p1 + QLatin1String("+1,") + p2
                    + QLatin1Char('-') + p1 + QLatin1String("-1))");
                const QString year = QLatin1String("val(mid(") + V + QLatin1Char(',') + p2 + QLatin1String("+1))");
                const bool dayFirst = m.captured(1) == QLatin1String("DD");
                return QLatin1String(" dateserial(") + year + QLatin1Char(',') + (dayFirst ? second : first)
                    + QLatin1Char(',') + (dayFirst ? first : second) + QLatin1String(") ");
            }
        }
        auto at = [&](const char* part) -> QString {
            return QLatin1String("instr(1,ucase(") + F + QLatin1String("),ucase('") + QLatin1String(part)
                + QLatin1String("'))");
        };
        const QString date = QLatin1String(" dateserial(val(iif(") + at("YYYY") + QLatin1String("<>0,mid(") + V
            + QLatin1Char(',') + at("YYYY") + QLatin1String(",4),mid(") + V + QLatin1Char(',') + at("YY")
            + QLatin1String(",2))),val(mid(") + V + QLatin1Char(',') + at("MM") + QLatin1String(",2)),val(mid(") + V
            + QLatin1Char(',') + at("DD") + QLatin1String(",2)) ) ");
        const QString time = timeOfDay(V, F);
        if (time.isEmpty())
            return date;
        return QLatin1String(" dateadd('s',") + time + QLatin1Char(',') + dtrim(date) + QLatin1String(") ");
    }
    case cAddMonths: {
        // The last day of a month gives the last day of the result month (29 February plus a
        // month is 31 March); Jet's DATEADD keeps the day number.
        const QString d = A(0);
        const QString moved = QLatin1String("DATEADD('m',") + A(1) + QLatin1Char(',') + d + QLatin1Char(')');
        return QLatin1String(" IIF(DAY(DATEADD('d',1,") + d + QLatin1String("))=1,DATEADD('d',-1,DATEADD('m',1,DATEADD('d',1-DAY(")
            + moved + QLatin1String("),") + moved + QLatin1String("))),") + moved + QLatin1String(") ");
    }
    case cLastDay: {
        // The last day of d's month: back to its first day, a month on, a day back. Adding
        // a month to d itself first would land on a shorter month's last day (31 January
        // plus a month is 28 February, less 31 days is 28 January).
        const QString d = A(0);
        return QLatin1String("DATEADD('d',-1,DATEADD('m',1,DATEADD('d',1-DAY(") + d + QLatin1String("),") + d
            + QLatin1String("))) ");
    }
    case cMod:
        return QLatin1Char('(') + A(0) + QLatin1String(" mod ") + A(1) + QLatin1String(") ");
    case cTrunc:
    case cRound: {
        QString x = A(0);
        // TRUNC without a format is a date's, unless the text shows a number.
        QString f = a.size() > 1 ? T(1)
                                 : ((kind == cTrunc && !showsNumber(dtrim(x))) ? QStringLiteral("DD") : QStringLiteral("0"));
        if (f.startsWith(QLatin1Char('&')))
            RestoreMarkers(f, QStringLiteral("&ML"), m_literals, false);
        f = UpperName(f);
        f.remove(QLatin1Char('\''));
        // Dates are rebuilt as ISO text (year first), which CDATE reads the same way under
        // every locale; a day-first text such as 31/01/2024 is read month-first elsewhere.
        // Jet's "&" reads Null as an empty text: a Null date stays Null before a fixed part is added.
        const auto completed = [&](const QString& text) -> QString {
            return QLatin1String("cdate(iif(isnull(") + x + QLatin1String("),null,") + text + QLatin1String("))");
        };
        // ROUND of a date moves it on by half the unit and truncates: noon rounds to the next
        // day, half past to the next hour, the 16th to the next month (whatever the month's
        // length), July to the next year.
        if (kind == cRound) {
            if (f == QLatin1String("DD"))
                x = QLatin1String("dateadd('h',12,") + x + QLatin1Char(')');
            else if (f == QLatin1String("HH"))
                x = QLatin1String("dateadd('n',30,") + x + QLatin1Char(')');
            else if (f == QLatin1String("MI"))
                x = QLatin1String("dateadd('s',30,") + x + QLatin1Char(')');
            else if (f == QLatin1String("MM") || f == QLatin1String("MON") || f == QLatin1String("MONTH"))
                x = QLatin1String("iif(day(") + x + QLatin1String(")>=16,dateadd('m',1,") + x + QLatin1String("),") + x
                    + QLatin1Char(')');
            else if (f == QLatin1String("YYYY") || f == QLatin1String("YY") || f == QLatin1String("YEAR"))
                x = QLatin1String("dateadd('m',6,") + x + QLatin1Char(')');
        }
        QString r;
        if (f == QLatin1String("DD"))
            r = QLatin1String("cdate(format(") + x + QLatin1String(",'yyyy-mm-dd'))");
        else if (f == QLatin1String("MONTH") || f == QLatin1String("MON") || f == QLatin1String("MM"))
            r = completed(QLatin1String("format(") + x + QLatin1String(",'yyyy-mm')&'-01'"));
        else if (f == QLatin1String("YYYY") || f == QLatin1String("YY") || f == QLatin1String("YEAR"))
            r = completed(QLatin1String("format(") + x + QLatin1String(",'yyyy')&'-01-01'"));
        else if (f == QLatin1String("HH"))
            r = completed(QLatin1String("format(") + x + QLatin1String(",'yyyy-mm-dd hh')&':00:00'"));
        else if (f == QLatin1String("MI"))
            r = completed(QLatin1String("format(") + x + QLatin1String(",'yyyy-mm-dd hh:nn')&':00'"));
        else if (f == QLatin1String("CC"))
            r = completed(QLatin1String("mid(format(") + x + QLatin1String(",'yyyy'),1,2)&'01-01-01'"));
        else
            r = QLatin1String("sgn(") + x + QLatin1String(")* ") + (kind == cTrunc ? QLatin1String("int") : QLatin1String("round"))
                + QLatin1String("(Abs(") + x + QLatin1String(")*(10^") + f + QLatin1String("))/(10^") + f
                + QLatin1Char(')');
        return r + QLatin1Char(' ');
    }
    case cMonthsBetween:
        return QLatin1String("DATEDIFF('m',") + A(1) + QLatin1Char(',') + A(0) + QLatin1String(") ");
    case cMid: {
        // Oracle's SUBSTR counts a start of 0 as 1 and a negative start from the end (Null
        // when the text is shorter); Jet's Mid refuses both. Other starts stay as written.
        if (a.size() < 2 || !isInteger(T(1)))
            return keepCall();
        const int start = T(1).toInt();
        const QString len = a.size() > 2 ? QLatin1Char(',') + A(2) : QString();
        if (start == 0)
            return QLatin1String(" MID(") + A(0) + QLatin1String(",1") + len + QLatin1String(") ");
        if (start > 0)
            return keepCall();
        const QString k = QString::number(-qint64(start));
        return QLatin1String(" IIF(LEN(") + A(0) + QLatin1String(")<") + k + QLatin1String(",NULL,MID(") + A(0)
            + QLatin1String(",LEN(") + A(0) + QLatin1String(")-") + k + QLatin1String("+1") + len + QLatin1String(")) ");
    }
    case cFormat: {
        // A literal date format with Oracle's time elements (HH24:MI:SS) in Format's terms.
        if (a.size() != 2 || plainDateFormat(dtrimView(W(1)), m_literals))
            return keepCall();
        const QString f = literalText(dtrimView(W(1)), m_literals);
        if (!f.isNull()) {
            const int before = int(m_literals.size());
            const QString named = jetNamedDateFormat(W(0), f, m_literals);
            if (!named.isNull())
                return QLatin1Char(' ') + named + QLatin1Char(' ');
            m_literals.resize(before);
        }
        const QString jet = f.isNull() ? QString() : jetDateFormat(f);
        if (jet.isNull())
            return keepCall();
        m_literals << quoted(jet);
        return QLatin1String(" FORMAT(") + A(0) + QLatin1String(",&ML") + QString::number(m_literals.size())
            + QLatin1String("&) ");
    }
    }
    return QString();
}

int SQLTran::convertCalls(QString& s, QLatin1StringView name, int kind, bool& newNames)
{
    int converted = 0;
    newNames = false;
    int from = 0;
    for (;;) {
        const int p = int(findIn(s, name, from));
        if (p < 0)
            break;
        const int open = charAt(s, u'(', p);
        // The arguments are read first; the call's text, up to its ")" (or the text's last
        // character), is replaced only once the conversion is known.
        m_routine = QStringLiteral("GetParamList");
        const int end = scanArgs(s, open + 1, QLatin1Char(','), QLatin1Char(')'));
        if (end < 0) {
            from = p + name.size();
            continue;
        }
        const int r = p;
        // A conversion may put closers in front of what follows.
        QString closers;
        const QString repl = convertOne(kind, m_argViews, closers);
        const qsizetype argCount = m_argViews.size();
        m_argViews.clear(); // views into the text, which changes now
        if (m_keepCall) {
            // A call that needs no conversion stays as written.
            from = p + name.size();
            continue;
        }
        // DECODE and NVL put lower-case words and marks (no letter next to an argument) around
        // copies of their arguments: a call name is new only where the new text's ends join
        // one across them, which a blank or ")" at either end rules out.
        const QChar last = closers.isEmpty() ? (repl.isEmpty() ? QChar() : repl.back()) : closers.back();
        if (!((kind == cDecode || kind == cNvl) && !repl.isEmpty() && repl.front() == QLatin1Char(' ')
              && (last == QLatin1Char(')') || last == QLatin1Char(' '))))
            newNames = true;
        s.replace(r, end - r + 1, closers.isEmpty() ? repl : repl + closers);
        ++converted;
        checkSize(s);
        // The text before the call is unchanged: the search goes on where a name could now
        // begin (the replacement holds copies of the arguments, which may hold further calls).
        // One-argument TO_DATE stays CDATE(...): go on after it.
        // A converted FORMAT is FORMAT again: the search goes on inside its arguments.
        from = (kind == cToDate && argCount == 1) ? r + int(repl.size())
             : kind == cFormat                    ? r + 2
                                                  : std::max(0, r - int(name.size()) + 1);
    }
    return converted;
}

void SQLTran::sequences(QString& s, const QString& suffix, bool next)
{
    static constexpr CharSet stops{" ,)(+-*/"};
    int from = 0;
    for (;;) {
        const int p = int(findIn(s, suffix, from));
        if (p < 0)
            break;
        int b = p;
        while (b > 0 && !stops.contains(s[b - 1]))
            --b;
        const QString name = dtrim(s.mid(b, p - b));
        const QString rest = s.mid(p + suffix.size());
        QString text = s.left(b);
        QString repl = QStringLiteral(" SEQ_ERROR ");
        const QString key = QLatin1String("SEQ(") + name + QLatin1Char(',');
        const int h = name.isEmpty() ? -1 : m_hint.indexOf(key);
        if (h >= 0) {
            const int t = h + key.size();
            int e = m_hint.indexOf(QLatin1Char(')'), t);
            if (e < 0)
                e = m_hint.size();
            const QString inner = m_hint.mid(t, e - t);
            const int c = inner.indexOf(QLatin1Char(','));
            const QString table = c < 0 ? inner : inner.left(c);
            const QString column = c < 0 ? QString() : inner.mid(c + 1);
            repl = QLatin1String(" (select iif(IsNull(max(") + column + QLatin1String(")),0,max(") + column
                + QLatin1String("))") + (next ? QLatin1String("+1") : QLatin1String("")) + QLatin1String(" from ")
                + table + QLatin1String(") ");
        }
        s = text + repl + rest;
        checkSize(s);
        // The hint is outside text: what it put in is not searched again.
        from = text.size() + repl.size();
    }
}

void SQLTran::FunctionConversions(QString& s)
{
    struct Call {
        const char* name;
        int kind;
    };
    static const Call calls[] = {{"DECODE(", cDecode},   {"INSTR(1,", cInstr},
                                 {"RPAD(", cRpad},       {"LPAD(", cLpad},
                                 {"NVL(", cNvl},         {"NVL1(", cNvl1},
                                 {"CDATE(", cToDate},    {"ADD_MONTHS(", cAddMonths},
                                 {"MONTHS_BETWEEN(", cMonthsBetween}, {"LAST_DAY(", cLastDay},
                                 {"MOD(", cMod},         {"TRUNC(", cTrunc},
                                 {"ROUND(", cRound},     {"MID(", cMid},
                                 {"FORMAT(", cFormat}};
    constexpr int count = int(std::size(calls));
    // Which names occur, from one look at each "(": a name the text lacks costs no search.
    // A conversion puts new text in, so the look is taken again after one that converted.
    bool present[count] = {};
    static const auto lengths = [] {
        std::array<qsizetype, count> l{};
        for (int k = 0; k < count; ++k)
            l[k] = qsizetype(strchr(calls[k].name, '(') - calls[k].name);
        return l;
    }();
    // The names by the character before their "(": only those are compared at a "(".
    static const auto byLast = [] {
        std::array<quint32, 128> t{};
        for (int k = 0; k < count; ++k)
            t[uchar(calls[k].name[lengths[k] - 1])] |= 1u << k;
        return t;
    }();
    const auto look = [&]() {
        const QChar* d = s.constData();
        const qsizetype n = s.size();
        std::fill(std::begin(present), std::end(present), false);
        eachOf(s, u'(', [&](qsizetype i) {
            const char16_t before = i > 0 ? d[i - 1].unicode() : 0;
            if (before >= 128)
                return;
            for (quint32 bits = byLast[before]; bits; bits &= bits - 1) {
                const int k = __builtin_ctz(bits);
                const char* name = calls[k].name;
                const qsizetype len = lengths[k];
                if (i < len || present[k])
                    continue;
                qsizetype j = 0;
                while (j < len && d[i - len + j].unicode() == char16_t(name[j]))
                    ++j;
                if (j < len)
                    continue;
                const char* tail = name + len + 1;
                qsizetype t = 0;
                while (tail[t] && i + 1 + t < n && d[i + 1 + t].unicode() == char16_t(tail[t]))
                    ++t;
                if (!tail[t])
                    present[k] = true;
            }
        });
    };
    look();
    for (int k = 0; k < count; ++k) {
        if (!present[k])
            continue;
        bool newNames = false;
        if (convertCalls(s, QLatin1String(calls[k].name), calls[k].kind, newNames) > 0 && newNames)
            look();
    }
    // One look for what both sequence suffixes end in first.
    if (!has(s, QLatin1String("VAL")))
        return;
    if (has(s, QLatin1String(".NEXTVAL")))
        sequences(s, QStringLiteral(".NEXTVAL"), true);
    if (has(s, QLatin1String(".CURRVAL")))
        sequences(s, QStringLiteral(".CURRVAL"), false);
}

// ---------------------------------------------------------------------------------------
// Statement levels

bool SQLTran::op_select(QString& s)
{
    m_routine = QStringLiteral("op_select");
    if (++m_depth > 200) {
        --m_depth;
        throw SQLTranError(QStringLiteral("Statement nested too deeply"));
    }
    struct DepthGuard {
        int& d;
        ~DepthGuard() { --d; }
    } guard{m_depth};

    QStringList sub;
    // Subqueries.
    for (;;) {
        const int p = int(findIn(s, QLatin1String("( SELECT")));
        if (p < 0)
            break;
        const int close = matchingParen(s, p);
        const int end = close < 0 ? s.size() : close;
        sub << QLatin1Char(' ') + s.mid(p + 1, end - p - 1) + QLatin1Char(' ');
        s = s.left(p) + QLatin1String("( &MS") + QString::number(sub.size()) + QLatin1Char('&') + s.mid(end);
    }
    // UNION: the first branch stays, the rest is one entry split again when translated.
    const int u = int(findIn(s, QLatin1String(" UNION ")));
    if (u >= 0) {
        s += QLatin1Char(' ');
        const QString cut = s.mid(u + 1);
        const int sel = int(findIn(cut, QLatin1String("SELECT ")));
        if (sel >= 0) {
            QString keyword = cut.left(sel);
            keyword.replace(int(findIn(keyword, QLatin1String("UNION"))), 5, QStringLiteral("union"));
            QString branch = cut.mid(sel);
            RestoreMarkers(branch, QStringLiteral("&MS"), sub, true);
            replaceAll(branch, QLatin1String("  "), QLatin1String(" "));
            replaceAll(branch, QLatin1String("  "), QLatin1String(" "));
            sub << QLatin1Char(' ') + branch + QLatin1Char(' ');
            s = s.left(u) + QLatin1Char(' ') + keyword + QLatin1String(" &MS") + QString::number(sub.size())
                + QLatin1Char('&');
        }
    }
    replaceAll(s, QLatin1String(" union "), QLatin1String(" UNION "));
    blankFramed(s, true);
    if (!isBlank(s))
        sql_process(s, sub);
    for (QString& e : sub) {
        if (!isBlank(e))
            op_select(e);
    }
    RestoreMarkers(s, QStringLiteral("&MS"), sub, false);
    checkSize(s);
    return true;
}

namespace {

bool wordAt(const QString& s, int p, const QString& w)
{
    return s.mid(p, w.size()) == w && (p == 0 || !isNameChar(s[p - 1]))
        && (p + w.size() >= s.size() || !isNameChar(s[p + w.size()]));
}

// Reads a comparison operator at p (blanks before it skipped); answers its length or 0.
int opAt(const QString& s, int& p)
{
    while (p < s.size() && s[p] == QLatin1Char(' '))
        ++p;
    for (const char* op : {"<=", ">=", "<", ">", "="})
        if (s.mid(p, int(strlen(op))) == QLatin1String(op))
            return int(strlen(op));
    return 0;
}

} // namespace

// Oracle limits rows with a WHERE term on ROWNUM; Jet with TOP n. A term "ROWNUM <= n",
// "ROWNUM < n" or "ROWNUM = 1" (or the same written the other way round) that is ANDed at the
// top of the level's WHERE becomes TOP; any other ROWNUM is left to become 1.
void SQLTran::rownum_process(QString& s, QStringList* sub)
{
    if (!has(s, QLatin1String("ROWNUM")))
        return;
    const int w = int(findIn(s, QLatin1String(" WHERE ")));
    if (w < 0)
        return;
    const int cb = w + 7;
    int ce = s.size();
    for (const char* k : {" GROUP ", " ORDER ", " HAVING ", " UNION ", " START ", " CONNECT "}) {
        const int e = int(findIn(s, QLatin1String(k), cb));
        if (e >= 0 && e < ce)
            ce = e;
    }
    const QString clause = s.mid(cb, ce - cb);
    // An OR at the top of the clause makes the ROWNUM term no row limit of the whole level.
    int depth = 0;
    for (int i = 0; i < clause.size(); ++i) {
        if (clause[i] == QLatin1Char('('))
            ++depth;
        else if (clause[i] == QLatin1Char(')'))
            --depth;
        else if (depth == 0 && clause.mid(i, 4) == QLatin1String(" OR "))
            return;
    }
    static const QString rn = QStringLiteral("ROWNUM");
    for (int p = clause.indexOf(rn); p >= 0; p = clause.indexOf(rn, p + 1)) {
        if (!wordAt(clause, p, rn))
            continue;
        int termStart = p, termEnd = -1;
        qint64 limit = -1;
        auto number = [&](int from, int& end) -> qint64 {
            while (from < clause.size() && clause[from] == QLatin1Char(' '))
                ++from;
            end = from;
            while (end < clause.size() && clause[end].isDigit())
                ++end;
            if (end == from || end - from > 9 || (end < clause.size() && isNameChar(clause[end])))
                return -1;
            return clause.mid(from, end - from).toLongLong();
        };
        int q = p + rn.size();
        const int len = opAt(clause, q);
        if (len > 0) {
            const QString op = clause.mid(q, len);
            int end = 0;
            const qint64 n = number(q + len, end);
            if (n >= 0) {
                termEnd = end;
                if (op == QLatin1String("<="))
                    limit = n;
                else if (op == QLatin1String("<"))
                    limit = n - 1;
                else if (op == QLatin1String("=") && n == 1)
                    limit = 1;
            }
        } else {
            // n >= ROWNUM
            int b = p - 1;
            while (b >= 0 && clause[b] == QLatin1Char(' '))
                --b;
            int opStart = b;
            while (opStart > 0 && QStringLiteral("<>=").contains(clause[opStart - 1]))
                --opStart;
            const QString op = clause.mid(opStart, b - opStart + 1);
            int d = opStart - 1;
            while (d >= 0 && clause[d] == QLatin1Char(' '))
                --d;
            int ds = d;
            while (ds >= 0 && clause[ds].isDigit())
                --ds;
            if (d > ds && (ds < 0 || !isNameChar(clause[ds])) && d - ds <= 9) {
                const qint64 n = clause.mid(ds + 1, d - ds).toLongLong();
                termStart = ds + 1;
                termEnd = p + rn.size();
                if (op == QLatin1String(">="))
                    limit = n;
                else if (op == QLatin1String(">"))
                    limit = n - 1;
                else if (op == QLatin1String("=") && n == 1)
                    limit = 1;
            }
        }
        if (limit < 1 || termEnd < 0)
            continue;
        // ANDed at the top of the clause.
        int depthBefore = 0;
        for (int i = 0; i < termStart; ++i)
            depthBefore += clause[i] == QLatin1Char('(') ? 1 : clause[i] == QLatin1Char(')') ? -1 : 0;
        const QString before = dtrim(clause.left(termStart));
        const QString after = dtrim(clause.mid(termEnd));
        if (depthBefore != 0 || !(before.isEmpty() || before.endsWith(QLatin1String(" AND")) || before == QLatin1String("AND"))
            || !(after.isEmpty() || after.startsWith(QLatin1String("AND "))))
            continue;
        const int sel = int(findIn(s, QLatin1String("SELECT ")));
        if (sel < 0 || sel > w)
            return;
        s.replace(cb + termStart, termEnd - termStart, QStringLiteral("1=1"));
        // ROWNUM limits the rows read, before grouping, DISTINCT and sorting; TOP limits the
        // rows returned. Such a level reads from a derived table of its first n rows.
        static const QRegularExpression aggregate(QStringLiteral("(^|[^A-Z0-9_$#])(COUNT|SUM|MIN|MAX|AVG) \\("));
        const int fromAt = int(findIn(s, QLatin1String(" FROM "), sel));
        const QString list = fromAt < 0 ? QString() : s.mid(sel + 7, fromAt - sel - 7);
        int tailAt = s.size();
        for (const char* k : {" GROUP ", " ORDER ", " HAVING ", " UNION ", " START ", " CONNECT "}) {
            const int e = int(findIn(s, QLatin1String(k), w + 7));
            if (e >= 0 && e < tailAt)
                tailAt = e;
        }
        const QString tail = s.mid(tailAt);
        const bool needsRows = list.startsWith(QLatin1String("DISTINCT ")) || list.contains(aggregate)
            || has(tail, QLatin1String(" GROUP BY")) || has(tail, QLatin1String(" ORDER BY"))
            || has(tail, QLatin1String(" HAVING "));
        if (needsRows) {
            const QString fromList = dtrim(s.mid(fromAt + 6, w - fromAt - 6));
            const QStringList parts = fromList.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const bool single = parts.size() >= 1 && parts.size() <= 2 && !fromList.contains(QLatin1Char(','))
                && !fromList.contains(QLatin1Char('(')) && !fromList.contains(QLatin1Char('&'))
                && !has(tail, QLatin1String(" CONNECT ")) && !has(tail, QLatin1String(" START "))
                && !has(s, QLatin1String("(+)")) && !has(QStringView(s).mid(w, tailAt - w), QLatin1String("&MS"));
            if (!sub || !single)
                throw SQLTranError(QStringLiteral(
                    "ROWNUM with an aggregate, GROUP BY, DISTINCT or ORDER BY is translated over one table only"));
            *sub << QLatin1String(" SELECT TOP ") + QString::number(limit) + QLatin1String(" * FROM ") + fromList
                    + QLatin1Char(' ') + s.mid(w + 1, tailAt - w - 1) + QLatin1Char(' ');
            s = s.left(fromAt) + QLatin1String(" FROM ( &MS") + QString::number(sub->size()) + QLatin1String("& ) ")
                + parts.last() + tail;
            return;
        }
        int at = sel + 7;
        for (const char* k : {"DISTINCT ", "ALL "})
            if (s.mid(at, int(strlen(k))) == QLatin1String(k))
                at += int(strlen(k));
        s.insert(at, QLatin1String("TOP ") + QString::number(limit) + QLatin1Char(' '));
        return;
    }
}

bool SQLTran::sql_process(QString& s, QStringList& sub)
{
    m_routine = QStringLiteral("sql_process");
    rownum_process(s, &sub);
    if (has(s, QLatin1String("(+)")))
        join_process1(s);
    if (has(s, QLatin1String("CONNECT BY")))
        prior_process(s);
    from_process(s, sub);
    return true;
}

void SQLTran::HideBrackets(QString& s, const QString& prefix, QStringList& list)
{
    // One pass: a marker holds no "(", so the text before it needs no second look.
    if (charAt(s, u'(') < 0)
        return;
    QString out;
    hideBracketsWith(s, prefix, list.size(), out, [&](QStringView v) { list << v.toString(); });
    s = std::move(out);
}

namespace {

// Whether an item holds " AS " (a short text: a plain look at each "A").
bool hasAs(QStringView t)
{
    const qsizetype n = t.size();
    for (qsizetype p = 1; p + 2 < n; ++p)
        if (t[p] == QLatin1Char('A') && t[p + 1] == QLatin1Char('S') && t[p - 1] == QLatin1Char(' ')
            && t[p + 2] == QLatin1Char(' '))
            return true;
    return false;
}

} // namespace

void SQLTran::SelectListAliases(QString& list)
{
    QString prefix;
    if (list.startsWith(QLatin1String("DIST ")) || list.startsWith(QLatin1String("DISTINCT "))) {
        list = list.mid(list.indexOf(QLatin1Char(' ')) + 1);
        prefix = QStringLiteral("DISTINCT ");
    }
    // A row limit made from ROWNUM stands first and is no item.
    if (list.startsWith(QLatin1String("TOP "))) {
        int e = 4;
        while (e < list.size() && list[e].isDigit())
            ++e;
        if (e > 4 && e < list.size() && list[e] == QLatin1Char(' ')) {
            prefix += list.left(e + 1);
            list = list.mid(e + 1);
        }
    }
    const auto isEnd = [](QChar ch) {
        switch (ch.unicode()) {
        case ' ': case '(': case ')': case ',': case '.': case '+': case '-': case '*': case '/': return true;
        default: return false;
        }
    };
    const auto isOp = [](QChar ch) {
        switch (ch.unicode()) {
        case '+': case '-': case '*': case '/': case ',': return true;
        default: return false;
        }
    };
    TextOut t(list.size() + 64);
    int at = 0;
    while (at < list.size() && !isBlank(QStringView(list).mid(at))) {
        const int c = charAt(list, u',', at);
        QStringView item = dtrimView(QStringView(list).mid(at, c < 0 ? list.size() - at : c - at));
        at = c < 0 ? int(list.size()) : c + 1;
        t << QLatin1String(" , ");
        if (!hasAs(item)) {
            int k = int(item.size()) - 1;
            while (k >= 0 && !isEnd(item[k]))
                --k;
            // A blank "&" joins the operands of a converted "||" chain (a marker's own "&"
            // follows its number): a literal after it is no alias.
            const bool concat = k > 1 && item[k - 1] == QLatin1Char('&') && item[k - 2] == QLatin1Char(' ');
            if (k > 0 && item[k] == QLatin1Char(' ') && !isOp(item[k - 1]) && !concat
                && !has(item.mid(k + 1), QLatin1String("&BR"))) {
                t << item.left(k) << QLatin1String(" AS ") << item.mid(k + 1);
                continue;
            }
        }
        t << item;
    }
    QString out = t.take();
    for (int i = 0; i < 2 && i < out.size(); ++i)
        if (out[i] == QLatin1Char(','))
            out[i] = QLatin1Char(' ');
    dtrimInPlace(out);
    if (prefix.isEmpty())
        list = std::move(out);
    else
        list = prefix + out;
}

void SQLTran::OrderByPositions(QString selectList, QString& orderList)
{
    replaceAll(orderList, QLatin1String(" DESC"), QLatin1String(" , &DSC&"));
    replaceAll(orderList, QLatin1String(" ASC"), QLatin1String(" , &ASC&"));
    selectList += QLatin1Char(' ');
    HideBrackets(orderList, QStringLiteral("&BR"), m_groups);
    QString out;
    QString rest = orderList;
    while (!isBlank(rest)) {
        const int c = rest.indexOf(QLatin1Char(','));
        QString d = dtrim(c < 0 ? rest : rest.left(c));
        rest = c < 0 ? QString() : rest.mid(c + 1);
        // A position stays a position ("ORDER BY 1" must not match the ".1 " of 0.1).
        if (!d.isEmpty() && !isDigits(d)) {
            int at = int(findIn(selectList, QString(QLatin1String(" AS ") + d + QLatin1Char(' '))));
            if (at < 0)
                at = int(findIn(selectList, QString(QLatin1Char('.') + d + QLatin1Char(' '))));
            if (at < 0)
                at = int(findIn(selectList, QString(QLatin1Char('.') + d + QLatin1Char(','))));
            if (at >= 0)
                d = QString::number(QStringView(selectList).left(at).count(QLatin1Char(',')) + 1);
        }
        out += QLatin1String(" , ") + d;
    }
    for (int i = 0; i < 2 && i < out.size(); ++i)
        if (out[i] == QLatin1Char(','))
            out[i] = QLatin1Char(' ');
    replaceAll(out, QLatin1String(" , &DSC&"), QLatin1String(" DESC"));
    replaceAll(out, QLatin1String(" , &ASC&"), QLatin1String(" ASC"));
    RestoreMarkers(out, QStringLiteral("&BR"), m_groups, true);
    orderList = dtrim(out);
}

void SQLTran::RenameAlias(QString& s, const QString& oldAlias, const QString& newAlias)
{
    if (oldAlias.isEmpty() || oldAlias.contains(QLatin1Char('(')) || oldAlias.contains(QLatin1Char(')')))
        return;
    static const QString before = QStringLiteral("()+-/*, =<>!");
    QString out;
    int from = 0;
    for (;;) {
        const int p = s.indexOf(oldAlias, from);
        if (p < 0)
            break;
        const int e = p + oldAlias.size();
        const QChar b = p > 0 ? s[p - 1] : QLatin1Char(' ');
        const QChar a = e < s.size() ? s[e] : QLatin1Char(' ');
        const bool qualified = before.contains(b) && a == QLatin1Char('.');
        const bool declared = b == QLatin1Char(' ') && (a == QLatin1Char(',') || a == QLatin1Char(' '));
        out += s.mid(from, p - from);
        out += (qualified || declared) ? newAlias : oldAlias;
        from = e;
    }
    out += s.mid(from);
    s = out;
}

bool SQLTran::from_process(QString& s, QStringList& sub)
{
    m_routine = QStringLiteral("from_process");
    m_groups.clear();
    blankFramed(s, false);
    static const char* const marks[][2] = {
        {" ORDER ", " |ORDER "}, {" WHERE ", " |WHERE "}, {" FROM ", " |FROM "}, {" HAVING ", " |HAVING "},
        {" START ", " |START "}, {" CONNECT ", " |CONNECT "}, {" GROUP ", " |GROUP "}, {" UNION ", " |UNION "},
        {" SELECT ", "|SELECT "}};
    replacePairs(s, marks);
    s += QLatin1String(" | ");

    QString selHidden;
    int ps = int(findIn(s, QLatin1String("|SELECT ")));
    if (ps >= 0) {
        const int b = ps + 7;
        int e = charAt(s, u'|', b);
        if (e < 0)
            e = s.size();
        // The brackets stay where they are in S: the hidden list refers to them as views, and
        // only those that no marker takes back become group entries.
        static const QString br = QStringLiteral("&BR");
        QList<QStringView>& spans = m_groupSpans;
        spans.clear();
        QString list;
        hideBracketsWith(QStringView(s).mid(b, e - b), br, m_groups.size(), list, [&](QStringView v) { spans << v; });
        spacedCommas(list);
        list = dtrim(list) + QLatin1Char(' ');
        SelectListAliases(list);
        selHidden = list;
        QString shown = list;
        const qsizetype first = m_groups.size();
        QVarLengthArray<bool, 64> taken(spans.size(), false);
        const auto room = [&] {
            qsizetype r = shown.size();
            for (const QString& g : std::as_const(m_groups))
                r += g.size();
            for (QStringView g : std::as_const(spans))
                r += g.size();
            return r;
        };
        restoreMarkersWith(shown, br, first + spans.size(), room, [&](TextOut& out, qsizetype i) {
            if (i < first) {
                out << m_groups[i];
                m_groups[i].clear();
            } else if (!taken[i - first]) {
                out << spans[i - first];
                taken[i - first] = true;
            }
        });
        m_groups.resize(first + spans.size());
        for (qsizetype i = 0; i < spans.size(); ++i)
            if (!taken[i])
                m_groups[first + i] = spans[i].toString();
        spans.clear();
        s = joined({dtrimView(QStringView(s).left(b)), u" ", dtrimView(shown), u" ", dtrimView(QStringView(s).mid(e))});
    }
    const int po = int(findIn(s, QLatin1String("|ORDER ")));
    if (po >= 0) {
        int e = charAt(s, u'|', po + 7);
        if (e < 0)
            e = s.size();
        const int by = int(findIn(s, QLatin1String("BY"), po + 7));
        if (by >= 0 && by < e) {
            QString order = s.mid(by + 2, e - by - 2);
            OrderByPositions(selHidden, order);
            s = joined({dtrimView(QStringView(s).left(by + 2)), u" ", order, u" ", dtrimView(QStringView(s).mid(e))});
        }
    }
    QString fromList = clauseText(s, QStringLiteral("|FROM "));
    if (fromList.isNull())
        fromList = QStringLiteral(" ");
    replaceAll(s, QLatin1String("|SELECT"), QLatin1String(" SELECT"));
    removeChar(s, QLatin1Char('|'));

    for (qsizetype at = 0; at <= fromList.size();) {
        qsizetype c = charAt(fromList, u',', at);
        if (c < 0)
            c = fromList.size();
        const QStringView item = dtrimView(QStringView(fromList).mid(at, c - at));
        at = c + 1;
        const int sp = int(item.lastIndexOf(QLatin1Char(' ')));
        if (sp < 0)
            continue;
        const QString oldAlias = UpperName(dtrimView(item.mid(sp + 1)).toString());
        QString alias = oldAlias;
        while (m_aliases.contains(alias))
            alias += QLatin1Char('X');
        m_aliases << alias;
        if (alias != oldAlias) {
            RenameAlias(s, oldAlias, alias);
            for (QString& e : sub)
                RenameAlias(e, oldAlias, alias);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Outer joins

bool SQLTran::join_process1(QString& s)
{
    m_routine = QStringLiteral("join_process1");
    MakeJoin mj;
    static const char* const marks[][2] = {
        {" ORDER ", " |ORDER "},   {" WHERE ", " |WHERE "}, {" FROM ", " |FROM "},   {" HAVING ", " |HAVING "},
        {" START ", " |START "},   {" CONNECT ", " |CONNECT "}, {" GROUP ", " |GROUP "}, {" SELECT ", " |SELECT "}};
    replacePairs(s, marks);
    s += QLatin1String(" | ");

    int fb = -1, fe = -1, wb = -1, we = -1;
    clauseRange(s, QLatin1String(" |FROM "), fb, fe);
    clauseRange(s, QLatin1String(" |WHERE "), wb, we);
    const QString F = fb < 0 ? QString() : dtrimView(QStringView(s).mid(fb, fe - fb)).toString();
    const QStringView wTrimmed = wb < 0 ? QStringView() : dtrimView(QStringView(s).mid(wb, we - wb));
    // Blank on both sides, so that a term at either end has its stops.
    QString W = joined({u" ", wTrimmed, u" "});
    if (F.isEmpty()) {
        removeChar(s, QLatin1Char('|'));
        return true;
    }
    // The clauses are replaced where they stand (the same text may occur earlier).
    auto trimmedRange = [&](int b, int e, int& tb, int& te) {
        tb = b;
        te = e;
        while (tb < te && s[tb].unicode() <= 32)
            ++tb;
        while (te > tb && s[te - 1].unicode() <= 32)
            --te;
    };
    int ftb, fte, wtb = -1, wte = -1;
    trimmedRange(fb, fe, ftb, fte);
    const bool haveWhere = wb >= 0 && !wTrimmed.isEmpty();
    if (haveWhere)
        trimmedRange(wb, we, wtb, wte);
    if (haveWhere && wtb > ftb) {
        s.replace(wtb, wte - wtb, QStringLiteral(" &WHR& "));
        s.replace(ftb, fte - ftb, QStringLiteral(" &FRM& "));
    } else {
        s.replace(ftb, fte - ftb, QStringLiteral(" &FRM& "));
        if (haveWhere) {
            const int shift = 7 - (fte - ftb);
            s.replace(wtb + (wtb > ftb ? shift : 0), wte - wtb, QStringLiteral(" &WHR& "));
        }
    }

    QStringList& items = m_fromItems;
    items.clear();
    {
        QStringView rest = F;
        for (;;) {
            const int c = posAtDepthZero(QLatin1Char(','), rest);
            items << joined({u" ", dtrimView(c < 0 ? rest : rest.left(c)), u" "});
            if (c < 0)
                break;
            rest = rest.mid(c + 1);
        }
    }
    auto itemOf = [&](QStringView alias) {
        const int i = alias.isEmpty() ? -1 : indexOfWord(items, alias);
        if (i < 0)
            throw listIndexError(i);
        return items[i];
    };

    // Conditions of an optional table against a constant or parameter ("O.KIND(+) = 1"):
    // they belong into that table's ON condition.
    QStringList filterItem, filterCond;

    static constexpr CharSet leftStops{" ,()="};
    static constexpr CharSet rightStops{" ,)"};
    for (;;) {
        const int pp = int(findIn(W, QLatin1String("(+)")));
        if (pp < 0)
            break;
        const int n = W.size();
        int eq;
        if (pp + 3 < n && W[pp + 3] == QLatin1Char('='))
            eq = pp + 3;
        else if (pp + 4 < n && W[pp + 3] == QLatin1Char(' ') && W[pp + 4] == QLatin1Char('='))
            eq = pp + 4;
        else
            eq = pp > 0 ? W.lastIndexOf(QLatin1Char('='), pp - 1) : -1;
        if (eq < 0)
            throw listIndexError(-1);

        // The constant form: the side without (+) is no alias-qualified column.
        if (pp < eq) {
            int b = eq + 1;
            while (b < n && W[b] == QLatin1Char(' '))
                ++b;
            int e = b;
            while (e < n && !rightStops.contains(W[e]))
                ++e;
            const QStringView tok = QStringView(W).mid(b, e - b);
            if (!tok.isEmpty() && (tok[0].isDigit() || charAt(tok, u'.') < 0) && charAt(tok, u'(') < 0) {
                int a = pp - 1;
                while (a >= 0 && !leftStops.contains(W[a]))
                    --a;
                const QStringView lop = QStringView(W).mid(a + 1, pp - a - 1);
                const int dot = charAt(lop, u'.');
                if (dot > 0) {
                    filterItem << itemOf(dtrimView(lop.left(dot)));
                    filterCond << joined({lop, u" = ", tok});
                    W = joined({dtrimView(QStringView(W).left(a + 1)), u" 1=1 ", dtrimView(QStringView(W).mid(e))});
                    continue;
                }
            }
        } else {
            int e = eq - 1;
            while (e >= 0 && W[e] == QLatin1Char(' '))
                --e;
            int b = e;
            while (b >= 0 && !leftStops.contains(W[b]))
                --b;
            const QStringView tok = QStringView(W).mid(b + 1, e - b);
            int r = eq + 1;
            while (r < n && W[r] == QLatin1Char(' '))
                ++r;
            const int re = pp + 3;
            const QStringView rop = QStringView(W).mid(r, pp - r);
            const int dot = charAt(rop, u'.');
            if (!tok.isEmpty() && (tok[0].isDigit() || charAt(tok, u'.') < 0) && dot > 0 && charAt(rop, u' ') < 0
                && charAt(rop, u'(') < 0) {
                filterItem << itemOf(dtrimView(rop.left(dot)));
                filterCond << joined({rop, u" = ", tok});
                W = joined({dtrimView(QStringView(W).left(b + 1)), u" 1=1 ", dtrimView(QStringView(W).mid(re))});
                continue;
            }
        }

        // Left operand.
        const int dot = W.lastIndexOf(QLatin1Char('.'), eq);
        if (dot < 0)
            throw listIndexError(-1);
        const QStringView leftCol = QStringView(W).mid(dot + 1, eq - dot - 1);
        int k = dot - 1;
        while (k >= 0 && W[k] == QLatin1Char(' '))
            --k;
        const int aliasEnd = k;
        while (k >= 0 && !leftStops.contains(W[k]))
            --k;
        const QStringView leftAlias = QStringView(W).mid(k + 1, aliasEnd - k);
        int lstart = k;
        if (charAt(leftCol, u')') >= 0) {
            int j = k;
            while (j >= 0 && W[j] != QLatin1Char(' ') && W[j] != QLatin1Char('('))
                --j;
            if (j >= 0 && W[j] != QLatin1Char(' ') && W[j] != QLatin1Char(',')) {
                --j;
                while (j >= 0 && W[j] != QLatin1Char(' ') && W[j] != QLatin1Char(','))
                    --j;
            }
            lstart = j;
        }
        const int lfrom = std::max(lstart, 0);
        // The left operand, an opening "(" of it read as a blank.
        QStringView L = QStringView(W).mid(lfrom, eq - lfrom);
        const bool lParen = !L.isEmpty() && L[0] == QLatin1Char('(');
        if (lParen)
            L = L.mid(1);

        // Right operand.
        const int rdot = charAt(W, u'.', eq + 1);
        if (rdot < 0)
            throw listIndexError(-1);
        const QStringView between = QStringView(W).mid(eq + 1, rdot - eq - 1);
        QStringView rightAlias = between;
        rightAlias = rightAlias.mid(rightAlias.lastIndexOf(QLatin1Char(',')) + 1);
        rightAlias = dtrimView(rightAlias.mid(rightAlias.lastIndexOf(QLatin1Char('(')) + 1));
        int m = rdot + 1;
        while (m < n && W[m] == QLatin1Char(' '))
            ++m;
        while (m < n && !rightStops.contains(W[m]))
            ++m;
        if (charAt(between, u'(') >= 0 && m < n && W[m] != QLatin1Char(')')) {
            m = charAt(W, u')', m);
            if (m < 0)
                m = n - 1;
        }
        if (m >= n)
            m = n - 1;
        const QStringView R = QStringView(W).mid(eq + 1, m - eq);
        // The (+) must lie inside the comparison cut out, or the loop would not end.
        if (pp < lfrom || pp > m)
            throw listIndexError(-1);

        const QStringView lBlank = lParen ? QStringView(u" ") : QStringView();
        if (has(L, QLatin1String("(+)")))
            mj.Add(itemOf(leftAlias), itemOf(rightAlias), joined({lBlank, L, u" = ", R}));
        else
            mj.Add(itemOf(rightAlias), itemOf(leftAlias), joined({R, u" = ", lBlank, L}));
        W = joined({dtrimView(QStringView(W).left(lstart + 1)), u" 1=1 ", dtrimView(QStringView(W).mid(m + 1))});
    }
    removeTrueTerms(W);

    // Plain equalities between two tables of the FROM list.
    for (int q = 0; q < items.size(); ++q) {
        for (int guard = 0; guard < 10000; ++guard) {
            const QString T = items[q];
            QString P, found;
            int cursor = 0;
            static constexpr CharSet stops{" ,()"};
            for (;;) {
                const int eq = charAt(W, u'=', cursor);
                if (eq < 0)
                    break;
                cursor = eq + 1;
                const int n = W.size();
                int a = eq - 1;
                while (a >= 0 && W[a] == QLatin1Char(' '))
                    --a;
                const int lend = a;
                while (a >= 0 && !stops.contains(W[a]))
                    --a;
                const int lbeg = a + 1;
                int b = eq + 1;
                while (b < n && W[b] == QLatin1Char(' '))
                    ++b;
                const int rbeg = b;
                while (b < n && !stops.contains(W[b]))
                    ++b;
                const int rend = b;
                const QStringView l = QStringView(W).mid(lbeg, lend - lbeg + 1), r = QStringView(W).mid(rbeg, rend - rbeg);
                const qsizetype ld = charAt(l, u'.'), rd = charAt(r, u'.');
                const QStringView la = ld < 0 ? QStringView() : dtrimView(l.left(ld));
                const QStringView ra = rd < 0 ? QStringView() : dtrimView(r.left(rd));
                if (la.isEmpty() || ra.isEmpty() || la == ra)
                    continue;
                const bool tl = hasWord(T, la), tr = hasWord(T, ra);
                if (!tl && !tr)
                    continue;
                if (!P.isEmpty() && !hasWord(P, la) && !hasWord(P, ra))
                    continue;
                if (P.isEmpty()) {
                    // A partner outside this FROM list (an outer level's alias) stays in WHERE.
                    const int pi = indexOfWord(items, tl ? ra : la);
                    if (pi < 0 || pi == q)
                        continue;
                    P = items[pi];
                }
                int cs = lbeg, ce = rend;
                const bool orBefore = cs >= 4 && W.mid(cs - 4, 4) == QLatin1String(" OR ");
                const bool orAfter = W.mid(ce, 4) == QLatin1String(" OR ");
                bool grouped = false;
                if (orBefore || orAfter) {
                    int depth = 0, o = cs - 1;
                    for (; o >= 0; --o) {
                        if (W[o] == QLatin1Char(')'))
                            ++depth;
                        else if (W[o] == QLatin1Char('(')) {
                            if (depth == 0)
                                break;
                            --depth;
                        }
                    }
                    depth = 0;
                    int c = ce;
                    for (; c < n; ++c) {
                        if (W[c] == QLatin1Char('('))
                            ++depth;
                        else if (W[c] == QLatin1Char(')')) {
                            if (depth == 0)
                                break;
                            --depth;
                        }
                    }
                    grouped = o >= 0 && c < n;
                    cs = o < 0 ? 0 : o;
                    ce = c < n ? c + 1 : n;
                }
                QString c = dtrim(W.mid(cs, ce - cs));
                if ((orBefore || orAfter) && !grouped)
                    c = QLatin1Char('(') + c + QLatin1Char(')');
                found += (found.isEmpty() ? QString() : QStringLiteral(" AND ")) + c;
                W.replace(cs, ce - cs, QStringLiteral(" 1&&1 "));
                replaceAll(W, QLatin1String(" AND 1&&1 "), QLatin1String(" "));
                cursor = 0;
            }
            if (found.isEmpty())
                break;
            mj.Add(T, P, found);
        }
    }

    // The root: the FROM item named in most entries.
    int root = 0, best = -1;
    for (int i = 0; i < items.size(); ++i) {
        int cnt = 0;
        for (int e = 0; e < mj.Count(); ++e)
            cnt += (holds(mj.left[e], items[i]) ? 1 : 0) + (holds(mj.right[e], items[i]) ? 1 : 0);
        if (cnt > best) {
            best = cnt;
            root = i;
        }
    }
    auto takeFilters = [&](const QString& item) {
        QString r;
        for (int i = 0; i < filterItem.size(); ++i) {
            if (filterItem[i] == item) {
                r += QLatin1String(" AND ") + filterCond[i];
                filterItem[i].clear();
            }
        }
        removeText(r, QLatin1String("(+)"));
        return r;
    };
    QString E = items.takeAt(root);
    W += takeFilters(E);
    bool placed = true;
    while (!items.isEmpty() && placed) {
        placed = false;
        for (int e = 0; e < mj.Count(); ++e) {
            if (mj.cond[e] == QLatin1String("-"))
                continue;
            const int li = indexOfContaining(items, mj.left[e]);
            const int ri = indexOfContaining(items, mj.right[e]);
            const bool lp = li < 0, rp = ri < 0;
            if (lp && rp) {
                W += QLatin1String(" AND ") + mj.cond[e];
                mj.cond[e] = QStringLiteral("-");
            } else if (lp != rp) {
                const bool outer = has(mj.cond[e], QLatin1String("(+)"));
                const QString kw = !outer ? QStringLiteral(" inner join ")
                                          : (lp ? QStringLiteral(" right join ") : QStringLiteral(" left join "));
                const int idx = lp ? ri : li;
                const QString item = items[idx];
                QString cond = mj.cond[e];
                removeText(cond, QLatin1String("(+)"));
                const QString filters = takeFilters(item);
                if (outer && !lp)
                    cond += filters;   // the optional table: filter before the join
                else
                    W += filters;
                E = QLatin1Char('(') + E + kw + item + QLatin1String(" on ") + cond + QLatin1Char(')');
                mj.cond[e] = QStringLiteral("-");
                items.removeAt(idx);
                placed = true;
                if (items.isEmpty())
                    break;
            }
        }
    }
    // Tables that no condition links stay in the FROM clause as further items.
    for (const QString& item : items) {
        E += QLatin1String(" , ") + item;
        W += takeFilters(item);
    }
    items.clear();
    replaceAll(W, QLatin1String("&&"), QLatin1String("="));

    int p = int(findIn(s, QLatin1String(" &FRM&")));
    if (p >= 0)
        s.replace(p, 6, E);
    p = int(findIn(s, QLatin1String(" &WHR&")));
    if (p >= 0)
        s.replace(p, 6, W);
    else {
        // No WHERE clause of its own: conditions moved out of the joins need one.
        QString w = W;
        removeTrueTerms(w);
        w = dtrim(w);
        if (w.startsWith(QLatin1String("AND ")))
            w = w.mid(4);
        if (!w.isEmpty() && w != QLatin1String("1=1")) {
            const int fp = int(findIn(s, QLatin1String(" |FROM ")));
            const int at = fp < 0 ? -1 : charAt(s, u'|', fp + 7);
            s.insert(at < 0 ? s.size() : at, QLatin1String(" WHERE ") + w + QLatin1Char(' '));
        }
    }
    collapseBlanks(s);
    removeTrueTerms(s);
    removeChar(s, QLatin1Char('|'));
    checkSize(s);
    return true;
}

// ---------------------------------------------------------------------------------------
// Hierarchical queries

QString SQLTran::ReplaceWholeWord(const QString& s, const QString& word, const QString& replacement,
                                  const QString& delimiters)
{
    if (word.isEmpty())
        return s;
    QString out;
    int from = 0;
    for (;;) {
        const int p = s.indexOf(word, from);
        if (p < 0)
            break;
        const int e = p + word.size();
        const bool whole = (p == 0 || delimiters.contains(s[p - 1])) && (e >= s.size() || delimiters.contains(s[e]));
        out += s.mid(from, p - from);
        out += whole ? replacement : word;
        from = e;
    }
    out += s.mid(from);
    return out;
}

QString SQLTran::BuildTree(const QString& from, const QString& alias, const QString& selectList,
                          const QString& childColumn, const QString& priorColumn, const QString& where,
                          const QString& startWith, const QString& tail)
{
    // The tree is one recursive table of the rows with their level and their path (the keys
    // from the root, each padded to one width), so it reaches any depth; the WHERE filters it
    // afterwards, as Oracle filters after building the hierarchy. A row whose key already
    // stands on its path closes a loop and is not followed again.
    auto afterDot = [](const QString& c) {
        const int d = c.indexOf(QLatin1Char('.'));
        return dtrim(d < 0 ? c : c.mid(d + 1));
    };
    const QString A = dtrim(alias);
    const QString C = afterDot(childColumn), P = afterDot(priorColumn);
    const QString AC = A + QLatin1Char('.') + C, AP = A + QLatin1Char('.') + P;
    const QString key = QLatin1String("format(") + AP + QLatin1String(",'") + kZeros + QLatin1String("')");
    QString r = QLatin1String(" select ") + selectList + QLatin1String(" from ( with recursive dimxxtree as ( select ") + A
        + QLatin1String(".* , 1 as xdlvl , ") + key + QLatin1String(" as dimxxpath from ") + from
        + QLatin1String(" where ( ") + dtrim(startWith) + QLatin1String(" ) union all select ") + A
        + QLatin1String(".* , dimxxtree.xdlvl+1 as xdlvl , dimxxtree.dimxxpath&'>'&") + key
        + QLatin1String(" as dimxxpath from ") + from + QLatin1String(" , dimxxtree where ") + AC
        + QLatin1String("=dimxxtree.") + P + QLatin1String(" and instr(1,'>'&dimxxtree.dimxxpath&'>','>'&") + key
        + QLatin1String("&'>')=0 ) select * from dimxxtree ) ") + A;
    if (!isBlank(where))
        r += QLatin1String(" where ") + dtrim(where);
    r += tail.isEmpty() ? QStringLiteral(" order by dimxxpath ") : tail;
    return r;
}

bool SQLTran::prior_process(QString& s)
{
    m_routine = QStringLiteral("prior_process");
    replaceAll(s, QLatin1String(",LEVEL "), QLatin1String(", LEVEL "));
    replaceAll(s, QLatin1String(" LEVEL,"), QLatin1String(" LEVEL ,"));
    replaceAll(s, QLatin1String(",LEVEL,"), QLatin1String(", LEVEL ,"));
    static const char* const marks[][2] = {
        {" ORDER ", " |ORDER "}, {" WHERE ", " |WHERE "}, {" FROM ", " |FROM "}, {" HAVING ", " |HAVING "},
        {" START ", " |START "}, {" CONNECT ", " |CONNECT "}, {" GROUP ", " |GROUP "}, {" SELECT ", "|SELECT "}};
    replacePairs(s, marks);
    s += QLatin1String(" | ");
    const QString prefix = s.left(s.indexOf(QLatin1Char('|')));

    QString sel = clauseText(s, QStringLiteral("|SELECT"));
    if (sel.isNull())
        sel = QStringLiteral(" ");
    else {
        spacedCommas(sel);
    }
    // Grouping, HAVING and ORDER BY apply once, to the rows of the whole tree; without them
    // the rows come in the tree's order.
    static const QRegularExpression aggregate(QStringLiteral("(^|[^A-Z0-9_$#])(COUNT|SUM|MIN|MAX|AVG) \\("));
    QString tail;
    for (const char* clause : {"GROUP", "HAVING", "ORDER"}) {
        const QString t = clauseText(s, QLatin1Char('|') + QLatin1String(clause) + QLatin1Char(' '));
        if (!t.isNull())
            tail += QLatin1Char(' ') + QLatin1String(clause) + QLatin1Char(' ') + dtrim(t) + QLatin1Char(' ');
    }
    if (tail.isEmpty() && sel.contains(aggregate))
        tail = QStringLiteral(" ");
    QString from = clauseText(s, QStringLiteral("|FROM "));
    QString alias;
    if (from.isNull()) {
        from = alias = QStringLiteral(" ");
    } else {
        from = dtrim(from);
        const int b = from.indexOf(QLatin1Char(' '));
        alias = b < 0 ? from : from.mid(b);
    }
    QString where = clauseText(s, QStringLiteral("|WHERE"));
    if (where.isNull())
        where = QStringLiteral(" ");
    auto afterWord = [&](const QString& marker, const QString& word) {
        QString t = clauseText(s, marker);
        if (t.isNull())
            return QString();
        const int w = t.indexOf(word);
        return w < 0 ? t : t.mid(w + word.size());
    };
    QString start = afterWord(QStringLiteral("|START "), QStringLiteral("WITH"));
    if (start.isNull())
        start = QStringLiteral("1=1");
    QString connect = afterWord(QStringLiteral("|CONNECT "), QStringLiteral("BY"));
    connect = connect.isNull() ? QStringLiteral("1=1") : dtrim(connect);

    const int pr = int(findIn(connect, QLatin1String("PRIOR ")));
    if (pr < 0)
        throw SQLTranError(QStringLiteral("Не найдено условие PRIOR"));
    static const QString colEnd = QStringLiteral(" <>,)(");
    QString priorCol, childCol;
    if (isBlank(connect.left(pr))) {
        const QString after = connect.mid(pr + 6);
        const int e = after.indexOf(QLatin1Char('='));
        if (e < 0)
            throw SQLTranError(QStringLiteral("Не найдено = в условии PRIOR"));
        priorCol = after.left(e);
        const QString rest = dtrim(after.mid(e + 1));
        int k = 0;
        while (k < rest.size() && !colEnd.contains(rest[k]))
            ++k;
        childCol = rest.left(k);
    } else {
        // The form child = PRIOR parent.
        const QString before = connect.left(pr);
        const int e = before.lastIndexOf(QLatin1Char('='));
        if (e < 0)
            throw SQLTranError(QStringLiteral("Не найдено = в условии PRIOR"));
        QString c = dtrim(before.left(e));
        int k = c.size();
        while (k > 0 && !colEnd.contains(c[k - 1]))
            --k;
        childCol = c.mid(k);
        const QString after = dtrim(connect.mid(pr + 6));
        int j = 0;
        while (j < after.size() && !colEnd.contains(after[j]) && after[j] != QLatin1Char('='))
            ++j;
        priorCol = after.left(j);
    }
    s = prefix + BuildTree(from, alias, sel, childCol, priorCol, where, start, tail);
    replaceAll(s, QLatin1String(" LEVEL "), QLatin1String(" xdlvl "));
    checkSize(s);
    return true;
}

// ---------------------------------------------------------------------------------------
// The pipeline

bool SQLTran::TranSQL(QString& sql, QStringList& statements)
{
    m_routine = QStringLiteral("TranSQL");
    statements.clear();
    m_lastError.clear();
    m_lastErrorMessage.clear();
    const QString input = sql;
    if (isBlank(sql)) {
        sql = input;
        statements << input;
        return true;
    }
    m_sizeLimit = std::max<qsizetype>(1 << 16, qsizetype(input.size()) * 32);
    m_depth = 0;
    QString s = sql;
    try {
        m_hint.clear();
        HideLiterals(s);
        prepareText(s);
        replaceAll(s, QLatin1String(" . "), QLatin1String("."));

        for (QChar& c : m_hint)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
                c = QLatin1Char(' ');
        m_hint = UpperName(m_hint);
        collapseBlanks(m_hint);
        replaceAll(m_hint, QLatin1String(" ,"), QLatin1String(","));
        replaceAll(m_hint, QLatin1String(", "), QLatin1String(","));
        replaceAll(m_hint, QLatin1String("( "), QLatin1String("("));
        replaceAll(m_hint, QLatin1String(" )"), QLatin1String(")"));

        // Jet SQL already (joins, IIF) passes through; one search for each common part first.
        const bool join = has(s, QLatin1String(" JOIN"));
        const bool iif = has(s, QLatin1String("IIF"));
        if ((join && (has(s, QLatin1String("INNER JOIN")) || has(s, QLatin1String("LEFT JOIN"))
                      || has(s, QLatin1String("RIGHT JOIN"))))
            || (iif && (has(s, QLatin1String("IIF(")) || has(s, QLatin1String("IIF ("))))) {
            sql = input;
            statements << input;
            m_literals.clear();
            return true;
        }

        blankFramed(s, true);
        ApplyRules(s);
        BracketReservedWords(s);
        BlanksAroundPlus(s);
        // " (+)" as "(+)": the blank cut out where it stands.
        removeCuts(s, [](QStringView v, qsizetype from) -> std::pair<qsizetype, qsizetype> {
            const qsizetype p = findIn(v, QLatin1String(" (+)"), from);
            return {p, p < 0 ? p : p + 1};
        });
        replaceAll(s, QLatin1String("(SELECT"), QLatin1String("( SELECT"));
        replaceAll(s, QLatin1String(" . "), QLatin1String("."));
        Concatenation(s);

        // Statements.
        QString out;
        {
            const QStringView rest0 = s;
            QStringView rest = rest0;
            while (!isBlank(rest)) {
                const int sc = charAt(rest, u';');
                QString st = dtrimView(sc < 0 ? rest : rest.left(sc)).toString();
                rest = sc < 0 ? QStringView() : rest.mid(sc + 1);
                m_aliases.clear();
                op_select(st);
                out += QLatin1String(" ; ");
                out += dtrimView(st);
            }
        }
        for (int i = 0; i < 2 && i < out.size(); ++i)
            if (out[i] == QLatin1Char(';'))
                out[i] = QLatin1Char(' ');
        dtrimInPlace(out);
        s = std::move(out);
        if (has(s, QLatin1String("ROWNUM")))
            s = ReplaceWholeWord(s, QStringLiteral("ROWNUM"), QStringLiteral("1"), QStringLiteral(" ,()<>=+-/*!|&;"));

        FunctionConversions(s);
        bool level = false;
        s = lowerForLayout(s, level);
        if (level)
            BracketLevel(s);

        static const char* const layout[][2] = {
            {" select ", "\r\nSELECT "}, {" insert ", "\r\nINSERT "}, {" update ", "\r\nUPDATE "},
            {" delete ", "\r\ndelete "}, {";select ", ";\r\nSELECT "}, {";insert ", ";\r\nINSERT "},
            {";update ", ";\r\nUPDATE "}, {";delete ", ";\r\ndelete "}, {" where ", "\r\n  WHERE "},
            {" from ", "\r\n  FROM "}, {" order ", "\r\n  ORDER "}, {" having ", "\r\n  HAVING "},
            {" left join", "\r\n   LEFT JOIN"}, {" right join", "\r\n   RIGHT JOIN"},
            {" inner join", "\r\n   INNER JOIN"}, {" union", "\r\n UNION"}};
        replacePairs(s, layout);
        if (s.size() > 0 && s[0] == QLatin1Char('\r'))
            s[0] = QLatin1Char(' ');
        if (s.size() > 1 && s[1] == QLatin1Char('\n'))
            s[1] = QLatin1Char(' ');
        dtrimInPlace(s);

        if (charAt(s, u';') < 0 && !isBlank(s) && !(s.size() > 1 && s[1] == QLatin1Char('\n'))) {
            // One statement, already trimmed: it is the text itself, restored once for both.
            RestoreMarkers(s, QStringLiteral("&ML"), m_literals, false);
            statements << s;
        } else {
            QString rest = s;
            for (;;) {
                const int sc = charAt(rest, u';');
                if (sc < 0 && isBlank(rest))
                    break;
                QString st = dtrim(sc < 0 ? rest : rest.left(sc));
                if (st.size() > 0 && st[0] == QLatin1Char('\r'))
                    st[0] = QLatin1Char(' ');
                if (st.size() > 1 && st[1] == QLatin1Char('\n'))
                    st[1] = QLatin1Char(' ');
                st = dtrim(st);
                RestoreMarkers(st, QStringLiteral("&ML"), m_literals, false);
                statements << st;
                if (sc < 0)
                    break;
                rest = rest.mid(sc + 1);
            }
            RestoreMarkers(s, QStringLiteral("&ML"), m_literals, false);
        }
        // A text that the rewrites emptied (nothing but a stray "|") is still one statement.
        if (statements.isEmpty())
            statements << QString();
        sql = s;
        if (tranSettings().logLevel >= 1) {
            QString shown = s;
            NormalizeSQL(shown);
            WriteTranLog(1, QString::number(tranSettings().queryCounter) + QLatin1String(" Translated: \r\n")
                                + shown + QLatin1String("\r\n"));
        }
    } catch (const std::exception& e) {
        const QString msg = dynamic_cast<const SQLTranError*>(&e) ? static_cast<const SQLTranError&>(e).message()
                                                                  : QString::fromLocal8Bit(e.what());
        RestoreMarkers(s, QStringLiteral("&ML"), m_literals, false);
        m_lastErrorMessage = msg;
        m_lastError = QLatin1String("Error: (") + m_routine + QLatin1String(") ") + msg + QLatin1String("\r\nOriginal: ")
            + input + QLatin1String("\r\nTraslated:") + s;
        WriteTranLog(0, m_lastError);
        sql = input;
        statements.clear();
        statements << input;
        m_literals.clear();
        m_groups.clear();
        m_fromItems.clear();
        m_aliases.clear();
        return false;
    }
    m_literals.clear();
    m_groups.clear();
    m_fromItems.clear();
    m_aliases.clear();
    return true;
}

} // namespace qav
