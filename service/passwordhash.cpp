/*
 * Creates and checks stored passwords, kept as a prefix, a hexadecimal iteration count, a salt and
 * a PBKDF2-SHA256 key, the last three parted by dollar signs. checkPassword() first sorts the
 * stored text into hash, scramble or malformed and runs one derivation whichever it is. It then
 * reports whether the password matches and whether the stored form should be replaced.
 * checkUnknownUser() spends a derivation too, though there is nothing to compare.
 */
#include "service/passwordhash.h"

#include "core/protectedvalue.h"
#include "service/records.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gcrypt.h>

namespace qav {

namespace {

constexpr int kSaltBytes = 12;
constexpr int kKeyBytes = 16;
constexpr int kIterationsMax = 0x989680; // ten million: a value beyond is taken as malformed
const QLatin1String kPrefix("$p$");
constexpr auto kBase64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;

// Atomic, because derivations may run on several threads; failed ones count too.
std::atomic<std::uint64_t> gDerivations{0};

int clampCost(int iterations)
{
    return qBound(kPasswordIterationsMin, iterations, kIterationsMax);
}

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    initCrypto();
    ++gDerivations;
    const QByteArray pw = password.toUtf8();
    QByteArray key(kKeyBytes, '\0');
    // A nonzero return is an error code.
    if (gcry_kdf_derive(pw.constData(), size_t(pw.size()), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.constData(),
                        size_t(salt.size()), static_cast<unsigned long>(iterations), size_t(key.size()), key.data()))
        return QByteArray(); // compares unequal with every stored key
    return key;
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Collects the differences of all bytes instead of stopping at the first, so the time does not
    // show where they differ.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct ParsedHash {
    int iterations = 0;
    QByteArray salt, key;
};

bool parseHash(const QString& stored, ParsedHash& out)
{
    if (!stored.startsWith(kPrefix))
        return false;
    const QStringList parts = stored.mid(kPrefix.size()).split(QLatin1Char('$'));
    // Six hex digits at most: even ffffff = 16777215 fits an int, and the range check below
    // refuses it.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 6)
        return false;
    bool ok = false;
    out.iterations = parts[0].toInt(&ok, 16);
    // The lower bound is 1, not kPasswordIterationsMin, so a hash with a smaller count can still
    // be checked and then upgraded.
    if (!ok || out.iterations < 1 || out.iterations > kIterationsMax)
        return false;
    // A stray character makes the decoding fail instead of being skipped. 12 salt bytes take 16
    // characters, 16 key bytes take 22 without padding.
    const auto salt = QByteArray::fromBase64Encoding(parts[1].toLatin1(), kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[2].toLatin1(), kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !key || salt.decoded.size() != kSaltBytes || key.decoded.size() != kKeyBytes)
        return false;
    out.salt = salt.decoded;
    out.key = key.decoded;
    return true;
}

const QByteArray& dummySalt()
{
    // As long as a real salt, so the derivation does the same work.
    static const QByteArray salt(kSaltBytes, '\x5a');
    return salt;
}

} // namespace

StoredPasswordForm storedPasswordForm(const QString& stored)
{
    ParsedHash h;
    if (parseHash(stored, h))
        return StoredPasswordForm::Hash;
    // One character that is not a Latin letter, such as a digit, makes the text malformed.
    for (QChar c : stored)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return StoredPasswordForm::Malformed;
    return StoredPasswordForm::Scramble;
}

QString hashPassword(const QString& password, int iterations)
{
    const int cost = clampCost(iterations);
    QByteArray salt(kSaltBytes, '\0');
    // A fresh salt each time, so equal passwords give different stored texts.
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray key = derive(password, salt, cost);
    return kPrefix + QString::number(cost, 16) + QLatin1Char('$') + QString::fromLatin1(salt.toBase64(kBase64))
        + QLatin1Char('$') + QString::fromLatin1(key.toBase64(kBase64));
}

PasswordCheck checkPassword(const QString& stored, const QString& password, int iterations)
{
    PasswordCheck r;
    r.form = storedPasswordForm(stored);
    const int cost = clampCost(iterations);
    if (r.form == StoredPasswordForm::Hash) {
        ParsedHash h;
        // Cannot fail here: storedPasswordForm() has just parsed the same text.
        parseHash(stored, h);
        // Uses the count and salt from the stored text, since another cost would give another key.
        r.ok = sameBytes(derive(password, h.salt, h.iterations), h.key);
        // Only after a match, when the password is known to be right and can be hashed anew.
        r.upgrade = r.ok && h.iterations < cost;
        return r;
    }
    // The same work as for a hash, so that the forms cannot be told apart by the time taken.
    derive(password, dummySalt(), cost);
    if (r.form == StoredPasswordForm::Scramble) {
        r.ok = sameBytes(scramblePassword(password).toUtf8(), stored.toUtf8());
        r.upgrade = r.ok;
    }
    return r;
}

PasswordCheck checkUnknownUser(const QString& password, int iterations)
{
    derive(password, dummySalt(), clampCost(iterations));
    return PasswordCheck();
}

std::uint64_t passwordDerivations() { return gDerivations.load(); }

} // namespace qav
