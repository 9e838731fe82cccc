/*
 * Checks a fixed-size, open-addressing hash table and a name list with its own refusal rules.
 * Expected hashes come from a slow reference routine, and colliding keys are searched for at run
 * time instead of being written down. The table tests pass keys as they are, while the list tests
 * run in a fixture that swaps the message presenter for one that collects texts. That presenter
 * holds a pointer to the fixture, so it must be put back before the fixture dies.
 */
#include "core/errorbox.h"
#include "core/hashtable.h"

#include <QByteArray>
#include <QHash>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// Bit by bit, straight from the definition: reflected polynomial, register starts at 0,
// no final inversion.
quint32 referenceCrc(const QByteArray& bytes)
{
    quint32 crc = 0;
    for (char ch : bytes) {
        // quint8 keeps a char of 0x80 or more, as in UTF-8 Cyrillic, from being sign-extended into
        // the upper register bits.
        crc ^= quint8(ch);
        // 0u - (crc & 1u) is a mask: a low bit of 1 gives 0xFFFFFFFF and lets the polynomial
        // through, a low bit of 0 gives 0 and leaves only the shift.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

struct Counted {
    explicit Counted(int* alive) : alive(alive) { ++*alive; }
    virtual ~Counted() { --*alive; }
    int* alive;
};

// The text returned here turns up as the class name in the duplicate-name message; Counted has no
// such method and appears there under its type name.
struct Named {
    const char* ClassName() const { return "TQAVVar"; }
};

class HashList : public ::testing::Test {
protected:
    void SetUp() override
    {
        old = setMessagePresenter([this](const QString& t) { messages << t; });
    }
    void TearDown() override { setMessagePresenter(old); }
    QStringList messages;
    MessagePresenter old;
};

// Keys "K<n>" whose hash is a multiple of m.
QStringList keysWithHashMultipleOf(quint32 m, int wanted)
{
    QStringList keys;
    // The bound ends the search if too few keys qualify, so the result can be shorter than wanted;
    // about one candidate in m passes.
    for (int n = 0; keys.size() < wanted && n < 100000; ++n) {
        const QString k = QStringLiteral("K%1").arg(n);
        if (HashCrc32(k) % m == 0)
            keys << k;
    }
    return keys;
}

} // namespace

TEST(HashTable, CrcMatchesReference)
{
    EXPECT_EQ(HashCrc32(QString()), 0u);
    // The common CRC-32 check value 0xCBF43926 is this register with both inversions.
    EXPECT_EQ(~HashCrc32("123456789", 9, 0xFFFFFFFFu), 0xCBF43926u);
    const char* keys[] = {"A", "ABC", "FORM1.EDIT1", "ПЕРЕМЕННАЯ", "MIXED Ж 𝄞 ß", "\x7f=x"};
    for (const char* k : keys) {
        const QString key = QString::fromUtf8(k);
        EXPECT_EQ(HashCrc32(key), referenceCrc(key.toUtf8())) << k;
        EXPECT_EQ(HashCrc32(k, qsizetype(strlen(k))), referenceCrc(QByteArray(k))) << k;
    }
}

TEST(HashTable, ProbesFromHomeSlotAndWraps)
{
    const QStringList keys = keysWithHashMultipleOf(3, 5);
    ASSERT_EQ(keys.size(), 5);
    int a = 0, b = 0, c = 0, d = 0;
    int n1 = 1, n2 = 2, n3 = 3, n4 = 4, n5 = 5;
    // Size 3 gives four entries, 0 to 3. All five keys share one home slot, entry 1, so the first
    // four fill 1, 2, 3 and then wrap to 0.
    tHashTable<int> t(3, false);
    ASSERT_TRUE(t.Add(keys[0], &n1));
    ASSERT_TRUE(t.Add(keys[1], &n2));
    ASSERT_TRUE(t.Add(keys[2], &n3));
    ASSERT_TRUE(t.Add(keys[3], &n4));
    a = t.IndexOf(keys[0]);
    b = t.IndexOf(keys[1]);
    c = t.IndexOf(keys[2]);
    d = t.IndexOf(keys[3]);
    EXPECT_EQ(QList<int>({a, b, c, d}), QList<int>({1, 2, 3, 0}));
    EXPECT_EQ(*t.Find(keys[3]), 4);
    // Full: refused, not stored, and lookups of absent keys end.
    EXPECT_FALSE(t.Add(keys[4], &n5));
    EXPECT_EQ(t.Find(keys[4]), nullptr);
    EXPECT_FALSE(t.Remove(keys[4]));
    EXPECT_EQ(t.UsedCount(), 4);
}

TEST(HashTable, RemoveKeepsKeysBehindReachableAndReAddReusesEntry)
{
    const QStringList keys = keysWithHashMultipleOf(7, 3);
    int v[3] = {10, 20, 30};
    tHashTable<int> t(7, false);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(t.Add(keys[i], &v[i]));
    const int entry = t.IndexOf(keys[1]);
    // The three keys lie on one probe chain. Removal must leave something a probe walks past, or
    // keys[2] would be lost behind the gap.
    EXPECT_TRUE(t.Remove(keys[1]));
    EXPECT_EQ(t.Find(keys[1]), nullptr);
    EXPECT_EQ(t.Find(keys[2]), &v[2]); // behind the removed entry
    ASSERT_TRUE(t.Add(keys[1], &v[0]));
    EXPECT_EQ(t.IndexOf(keys[1]), entry);
    EXPECT_EQ(t.Find(keys[1]), &v[0]);
}

TEST(HashTable, DuplicateKeysAnswerTheNearerEntry)
{
    int x = 1, y = 2;
    tHashTable<int> t(10, false);
    ASSERT_TRUE(t.Add("A", &x));
    // The raw table accepts a second equal key; the first one hides it until Remove takes that one
    // entry away.
    ASSERT_TRUE(t.Add("A", &y));
    EXPECT_EQ(t.Find(u"A"), &x);
    EXPECT_TRUE(t.Remove(u"A"));
    EXPECT_EQ(t.Find(u"A"), &y);
    EXPECT_EQ(t.Find(u"a"), nullptr); // keys are hashed as given
}

TEST(HashTable, CollidingKeysStayApart)
{
    // Two different keys with one CRC-32; the birthday bound finds a pair among a few
    // hundred thousand short keys.
    QHash<quint32, QString> seen;
    QString k1, k2;
    quint64 seed = 12345;
    // 400000 keys form about 8e10 pairs, and at one chance in 2^32 each that is some 18 expected
    // collisions.
    for (int n = 0; n < 400000 && k1.isEmpty(); ++n) {
        QString k;
        for (int c = 0; c < 8; ++c) {
            // The fixed seed makes each run repeat the same keys. The letter comes from the upper
            // bits, since the low bits of a generator modulo 2^64 repeat in short cycles.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            k += QChar(char16_t('A' + (seed >> 33) % 26));
        }
        const quint32 h = HashCrc32(k);
        auto it = seen.constFind(h);
        if (it != seen.constEnd()) {
            k1 = *it;
            k2 = k;
        }
        // Stored only after the lookup, otherwise each key would collide with itself.
        seen.insert(h, k);
    }
    ASSERT_FALSE(k1.isEmpty());
    ASSERT_EQ(HashCrc32(k1), HashCrc32(k2));
    int a = 1, b = 2;
    tHashTable<int> t(1000, false);
    ASSERT_TRUE(t.Add(k1, &a));
    ASSERT_TRUE(t.Add(k2, &b));
    EXPECT_EQ(t.Find(k1), &a);
    EXPECT_EQ(t.Find(k2), &b);
    EXPECT_TRUE(t.Remove(k1));
    EXPECT_EQ(t.Find(k2), &b);
}

TEST(HashTable, OwningTableFreesObjects)
{
    int alive = 0;
    {
        tHashTable<Counted> t(5, true);
        ASSERT_TRUE(t.Add("A", new Counted(&alive)));
        ASSERT_TRUE(t.Add("B", new Counted(&alive)));
        EXPECT_EQ(alive, 2);
        EXPECT_TRUE(t.Remove(u"A"));
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    // kept lives on the stack, so the second table must not delete it; the final count of 1 is
    // this object.
    Counted kept(&alive);
    {
        tHashTable<Counted> t(5, false);
        ASSERT_TRUE(t.Add("A", &kept));
    }
    EXPECT_EQ(alive, 1);
}

TEST_F(HashList, FindsUpperCasedNames)
{
    int alive = 0;
    THashList<Counted> list(true);
    EXPECT_EQ(list.Add("abc", new Counted(&alive)), 0);
    EXPECT_EQ(list.Add(QString::fromUtf8("имя"), new Counted(&alive)), 1);
    EXPECT_NE(list.Find("ABC"), nullptr);
    EXPECT_EQ(list.Find("abc"), list.Find("ABC"));
    EXPECT_NE(list.Find(QString::fromUtf8("ИМЯ")), nullptr);
    EXPECT_EQ(list.Names(), QStringList({"ABC", QString::fromUtf8("ИМЯ")}));
    EXPECT_EQ(list.Objects(0), list.Find("abc"));
    EXPECT_EQ(list.Objects(2), nullptr);
    EXPECT_EQ(list.Objects(-1), nullptr);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(HashList, Refusals)
{
    Named first, second;
    THashList<Named> list(false);
    EXPECT_EQ(list.Add("Form", &first), 0);
    EXPECT_EQ(list.Add("FORM", &second), -1);
    EXPECT_EQ(list.Add("", &second), -1);
    EXPECT_EQ(list.Add("x", nullptr), -1);
    EXPECT_EQ(messages, QStringList({
        QString::fromUtf8("Объект с именем FORM класса TQAVVar уже существует"),
        QString::fromUtf8("THashList: Невозможно создать объект без имени!"),
        QString::fromUtf8("THashList: Попытка добавить пустой объект (AObject=nil)!"),
    }));
    EXPECT_EQ(list.Find("form"), &first);
    EXPECT_EQ(list.Count(), 1);

    int alive = 0;
    THashList<Counted> plain(true);
    Counted* c1 = new Counted(&alive);
    Counted* c2 = new Counted(&alive);
    EXPECT_EQ(plain.Add("a", c1), 0);
    EXPECT_EQ(plain.Add("A", c2), -1); // refused: stays with the caller
    EXPECT_EQ(messages.last(), QString::fromUtf8("Объект с именем A класса Counted уже существует"));
    // The refused object was not taken over, so the list destroys only c1 and this delete is not a
    // second one.
    delete c2;
    EXPECT_EQ(alive, 1);
}

TEST_F(HashList, HoldsAtMostTableEntries)
{
    int v = 0;
    // V0 to V1000 fill the 1001 entries, and the other 99 names are refused with one message each.
    // Sharing &v under every name works only because the list does not own it.
    THashList<int> list(false);
    int added = 0;
    for (int n = 0; n < 1100; ++n)
        if (list.Add(QStringLiteral("V%1").arg(n), &v) >= 0)
            ++added;
    EXPECT_EQ(added, 1001);
    EXPECT_EQ(list.Count(), 1001);
    ASSERT_EQ(messages.size(), 99);
    EXPECT_EQ(messages.first(), QString::fromUtf8("THashList: Таблица имён заполнена, объект V1001 не добавлен!"));
    EXPECT_EQ(list.Find("V1000"), &v);
    EXPECT_EQ(list.Find("V1050"), nullptr);
}
