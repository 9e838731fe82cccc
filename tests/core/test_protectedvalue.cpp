/*
 * Checks the sealing of setting values under a 32-byte key kept in a file beside the settings.
 * protect obtains the key, creating the file if there is none, and returns text; unprotect gives
 * the original back, or its input unchanged when that does not open under the key. Key files of
 * the wrong size, with rights for group or others, or reached through a link are refused. The last
 * test works on the sealed bytes directly, with no file involved.
 */
#include "core/protectedvalue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using qav::ProtectedValues;

namespace {

struct KeyDir {
    QTemporaryDir dir;
    QString settings() const { return dir.filePath("Plexaro.ini"); }
    QString key() const { return dir.filePath("machine.key"); }
    // Returns void because the ASSERT macros need it; a failure leaves only this helper, not the
    // calling test. chmod sets the exact mode, whatever the process umask.
    void writeKey(const QByteArray& bytes, mode_t mode) const
    {
        QFile f(key());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(key()).constData(), mode), 0);
    }
};

} // namespace

TEST(ProtectedValues, RoundTripWithFreshNonceAndPrivateKeyFile)
{
    KeyDir d;
    ProtectedValues pv(d.settings());
    EXPECT_EQ(pv.keyFileName(), d.key());
    const QString secret = QStringLiteral("пароль p@ss=1;\"x\"");
    const auto a = pv.protect(secret);
    const auto b = pv.protect(secret);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);                 // a fresh nonce each time
    EXPECT_FALSE(a->contains("p@ss"));
    EXPECT_EQ(pv.unprotect(*a), secret);
    EXPECT_EQ(pv.unprotect(*b), secret);
    EXPECT_TRUE(pv.isProtected(*a));
    // The empty text must survive too: unprotect gives empty, not the sealed form.
    EXPECT_EQ(pv.unprotect(*pv.protect(QString())), QString());

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(d.key()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // Another reader of the same settings file shares the key.
    ProtectedValues other(d.dir.filePath("Plexaro.ini"));
    EXPECT_EQ(other.unprotect(*a), secret);
    // Only the key file is left beside the settings: no temporary names.
    EXPECT_EQ(QDir(d.dir.path()).entryList(QDir::Files), QStringList{"machine.key"});
}

TEST(ProtectedValues, WhatDoesNotDecodeAndAuthenticateIsPlainText)
{
    KeyDir d;
    ProtectedValues pv(d.settings());
    const QString good = *pv.protect("secret");
    QByteArray raw = QByteArray::fromBase64(good.toLatin1());
    QByteArray tampered = raw;
    // One flipped bit in the last byte is enough to fail authentication.
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 1);
    QByteArray otherVersion = raw;
    otherVersion[0] = 2;
    // The shortest sealed value is 1 + 12 + 16 = 29 bytes, so 28 is one short. Dropping four
    // characters loses a Base64 group, and the added ! is not a Base64 character.
    const QString stored[] = {
        "", " ", "secret", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", // Base64, not ours
        QString::fromLatin1(tampered.toBase64()), QString::fromLatin1(otherVersion.toBase64()),
        QString::fromLatin1(raw.left(28).toBase64()), good.left(good.size() - 4),
        good + "!", "пароль", QString::fromLatin1(QByteArray(100, 'A')),
    };
    for (const QString& s : stored) {
        EXPECT_EQ(pv.unprotect(s), s) << s.toStdString();
        EXPECT_FALSE(pv.isProtected(s)) << s.toStdString();
    }
    // A value protected under another machine's key is plain text here.
    KeyDir elsewhere;
    EXPECT_EQ(ProtectedValues(elsewhere.settings()).unprotect(good), good);
}

TEST(ProtectedValues, UnusableKeyFilesAreRefused)
{
    // Rows break either the size or the mode: 31 and 33 miss the size by one, while 0640, 0604 and
    // 0620 each grant one right beyond the owner.
    struct Case {
        const char* name;
        int size;
        mode_t mode;
    } cases[] = {
        {"short", 31, 0600}, {"long", 33, 0600}, {"empty", 0, 0600},
        {"group readable", 32, 0640}, {"world readable", 32, 0604}, {"group writable", 32, 0620},
    };
    for (const Case& c : cases) {
        KeyDir d;
        ProtectedValues pv(d.settings());
        d.writeKey(QByteArray(c.size, 'k'), c.mode);
        QString error;
        EXPECT_FALSE(pv.protect("x", &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_FALSE(pv.readKey()) << c.name;
        // The bad key is left alone, not replaced.
        EXPECT_EQ(QFile(d.key()).size(), c.size) << c.name;
    }
    // A well-formed key written by someone else is used as it is.
    KeyDir d;
    d.writeKey(QByteArray(32, 'k'), 0600);
    ProtectedValues pv(d.settings());
    EXPECT_EQ(pv.readKey().value(), QByteArray(32, 'k'));
    EXPECT_EQ(pv.unprotect(*pv.protect("v")), "v");
}

TEST(ProtectedValues, LinksAndMissingFoldersAreRefused)
{
    KeyDir d;
    KeyDir target;
    // The target is a valid key with private rights, so the link itself is the only reason for
    // refusal.
    target.writeKey(QByteArray(32, 't'), 0600);
    ASSERT_EQ(::symlink(QFile::encodeName(target.key()).constData(), QFile::encodeName(d.key()).constData()), 0);
    EXPECT_FALSE(ProtectedValues(d.settings()).protect("x"));

    QString error;
    EXPECT_FALSE(ProtectedValues(d.dir.filePath("missing/Plexaro.ini")).protect("x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ProtectedValues, ConcurrentCreatorsAgreeOnOneKey)
{
    KeyDir d;
    constexpr int n = 8;
    QByteArray keys[n];
    std::vector<std::thread> threads;
    // Each thread has its own object and array slot, so they meet only at the key file. A failed
    // attempt leaves an empty array, which the size check catches.
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] { keys[i] = ProtectedValues(d.settings()).obtainKey().value_or(QByteArray()); });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(keys[i].size(), 32);
        EXPECT_EQ(keys[i], keys[0]);
    }
}

TEST(ProtectedValues, SealedBytesOpenOnlyUnderTheirKey)
{
    const QByteArray key(32, 'a');
    const QByteArray sealed = qav::sealValue(key, "value");
    // One leading byte, 12 of nonce, the 5 bytes of text and a 16-byte tag: 34 in all.
    ASSERT_EQ(sealed.size(), 1 + 12 + 5 + 16);
    EXPECT_EQ(qav::openValue(key, sealed).value(), "value");
    EXPECT_FALSE(qav::openValue(QByteArray(32, 'b'), sealed));
    // A key that is not 32 bytes long is refused: opening gives no value, sealing gives an empty
    // array.
    EXPECT_FALSE(qav::openValue(QByteArray(16, 'a'), sealed));
    EXPECT_TRUE(qav::sealValue(QByteArray(5, 'a'), "v").isEmpty());
}
