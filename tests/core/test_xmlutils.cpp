/*
 * Checks the helpers for escaping, counted references, owning lists and buffered byte reading. The
 * ownership tests share one method: the test objects raise an int when built and lower it when
 * destroyed, so a leak leaves the number too high and an early deletion makes it too low.
 * Unescaping is also compared with a simple model on generated input.
 */
#include "core/xml/xmlutils.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// Counts its living instances through a caller's int, which has to outlive every probe.
struct Probe : TRefObject {
    explicit Probe(int* alive) : alive(alive) { ++*alive; }
    ~Probe() override
    {
        --*alive;
        // A reference taken and given back while dying must not destroy it again.
        AddRef(this);
        Release(this);
    }
    // Can be told to throw, so a test can see what RefDispose does with the reference when
    // disposal fails.
    void Dispose() override
    {
        ++disposed;
        if (failDispose)
            throw std::runtime_error("dispose failed");
    }
    int* alive;
    int disposed = 0;
    bool failDispose = false;
};

} // namespace

TEST(XmlUtils, EscapeAndUnescape)
{
    const QString plain = QString::fromUtf8("a&b<c>d\"e'f ж");
    const QString once = XmlEscape(plain);
    EXPECT_EQ(once, QString::fromUtf8("a&amp;b&lt;c&gt;d&quot;e&apos;f ж"));
    EXPECT_EQ(XmlUnescape(once), plain);
    // Escaping twice turns "&amp;" into "&amp;amp;", and one unescape must take off exactly one
    // level.
    EXPECT_EQ(XmlUnescape(XmlEscape(once)), once);
    // Only the five lower-case names with their semicolon are decoded. Output is not scanned
    // again, so "&amp;lt;" gives "&lt;" and not "<".
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&#65;&#x41;&nbsp;", "&#65;&#x41;&nbsp;"},
        {"&amp;lt;", "&lt;"},
        {"&AMP;&Lt;", "&AMP;&Lt;"},
        {"&&amp;&", "&&&"},
        {"&lt", "&lt"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlUnescape(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The one pass gives what the five replacements in order give, wherever the entities fall
// against the blocks of characters it copies at once.
TEST(XmlUtils, UnescapeIsTheFiveReplacementsInOrder)
{
    const QString pieces[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&", ";", "a", "lt", "amp",
                              QString::fromUtf8("ж"), "0123456", "01234567", "&amp"};
    // A fixed seed, so every run builds the same inputs and a failure can be repeated.
    QRandomGenerator rng(27);
    for (int round = 0; round < 2000; ++round) {
        QString in;
        for (int i = int(rng.bounded(12)); i > 0; --i)
            in += pieces[rng.bounded(int(std::size(pieces)))];
        QString expected = in;
        // The ampersand has to be replaced last. Done first, "&amp;lt;" would become "&lt;" and
        // then "<".
        expected.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'");
        expected.replace("&amp;", "&");
        ASSERT_EQ(XmlUnescape(in), expected) << in.toStdString();
    }
}

TEST(XmlUtils, ReferenceRoutines)
{
    int alive = 0;
    Probe* p = nullptr;
    // RefInit takes a reference of its own, which brings a new object to 1, and returns true for
    // an object and false for null.
    EXPECT_TRUE(RefInit(p, new Probe(&alive)));
    EXPECT_EQ(p->RefCount(), 1);
    Probe* q = nullptr;
    EXPECT_FALSE(RefInit(q, static_cast<Probe*>(nullptr)));

    // A plain pointer copy that takes no reference, so the count stays at 1.
    Probe* same = p;
    EXPECT_FALSE(RefAssign(same, p)); // already held: nothing changes
    EXPECT_EQ(p->RefCount(), 1);

    Probe* holder = nullptr;
    RefInit(holder, p);
    EXPECT_EQ(p->RefCount(), 2);
    Probe* other = new Probe(&alive);
    Probe* keep = nullptr;
    RefInit(keep, other);
    // The variable now points to other, but its reference to p is still counted. It has to be
    // given back by hand below or p would leak.
    RefInit(holder, other); // RefInit does not release what the variable held
    EXPECT_EQ(p->RefCount(), 2);
    EXPECT_EQ(other->RefCount(), 2);
    Release(p); // the reference the overwritten holder had
    // Unlike RefInit, this releases what the variable held: other falls from 2 to 1 and p rises
    // from 1 to 2.
    EXPECT_TRUE(RefAssign(holder, p));
    EXPECT_EQ(other->RefCount(), 1);
    EXPECT_EQ(p->RefCount(), 2);
    RefRelease(holder);
    EXPECT_EQ(holder, nullptr);
    // This was the last reference to other, so it is destroyed and p alone remains alive.
    RefRelease(keep);
    EXPECT_EQ(alive, 1);

    Release(nullptr);
    RefRelease(q);
    RefDispose(q);

    p->failDispose = true;
    // An uncounted copy that stands for p's single reference. Once the second RefDispose succeeds,
    // p points to a destroyed object.
    Probe* d = p;
    EXPECT_THROW(RefDispose(d), std::runtime_error);
    EXPECT_EQ(d, p); // still held
    EXPECT_EQ(p->RefCount(), 1);
    p->failDispose = false;
    RefDispose(d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(alive, 0);
}

TEST(XmlUtils, RefObjectListHoldsOneReferencePerItem)
{
    int alive = 0;
    {
        TRefObjectList list;
        auto* only = new Probe(&alive);
        auto* shared = new Probe(&alive);
        // A second holder beside the list, so shared outlives Clear while objects held by the list
        // alone do not.
        RefPtr<Probe> outside(shared);
        list.Add(only);
        list.Add(shared);
        list.Add(nullptr);
        EXPECT_EQ(only->RefCount(), 1);
        EXPECT_EQ(shared->RefCount(), 2);
        list.Extract(0); // the list was its only holder
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(list.Count(), 2);
        auto* again = new Probe(&alive);
        list.Add(again);
        list.Clear();
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(shared->RefCount(), 1);
        // At the end of the scope outside goes first, being declared after the list. The list's
        // destructor then has to release this item.
        list.Add(new Probe(&alive));
        EXPECT_EQ(alive, 2);
    } // destroyed with an item
    EXPECT_EQ(alive, 0);
}

TEST(XmlUtils, TextReader)
{
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    TTextReader r0(&empty, 16);
    EXPECT_TRUE(r0.Eof());
    EXPECT_EQ(r0.ReadChar(), 0);

    QBuffer buf;
    buf.setData("xxabcdefghij");
    buf.open(QIODevice::ReadOnly);
    buf.seek(2); // from the current position
    // A buffer of four bytes makes the ten remaining ones need three fills: 4, 4 and 2.
    TTextReader r(&buf, 4);
    QByteArray got;
    while (!r.Eof()) {
        // Zero means that no byte was left. Skipping it makes the result the same whether Eof()
        // turns true with the last byte or one call later.
        const char c = r.ReadChar();
        if (c)
            got += c;
    }
    EXPECT_EQ(got, "abcdefghij");
    EXPECT_EQ(r.ReadChar(), 0);
}

TEST(XmlUtils, PlainListDisposesItsItems)
{
    // Has no reference count, so the list has to delete what it still holds.
    struct Item {
        explicit Item(int* alive) : alive(alive) { ++*alive; }
        ~Item() { --*alive; }
        int* alive;
    };
    int alive = 0;
    {
        TXList<Item> list;
        list.Add(new Item(&alive));
        list.Add(nullptr);
        list.Insert(0, new Item(&alive));
        // Extract hands the item back undeleted, which makes the caller responsible for it. The
        // null entry and the first item stay for the list's destructor.
        Item* kept = list.Extract(0);
        EXPECT_EQ(list.Count(), 2);
        delete kept;
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}
