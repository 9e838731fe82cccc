/*
 * Encrypts setting values into Base64 text and turns such text back into plain values, under a key
 * file that lies beside the settings file. Protecting goes through obtainKey, which reads or
 * creates the key, and then sealValue. Reading goes through decode, which filters the text, reads
 * the key without creating one and calls openValue. The key is not cached: each call reads and
 * checks the file again, so the object holds nothing but its path. libgcrypt has to be initialised
 * before its first use, which sealValue, openValue and obtainKey see to themselves.
 */
#include "core/protectedvalue.h"

#include <QDir>
#include <QFileInfo>

#include <gcrypt.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qav {

void initCrypto()
{
    // The initialiser of a local static runs once even when several threads arrive together; the
    // others wait until it is done.
    static const bool ready = [] {
        // A host program or another library may have finished the setup already; its settings are
        // then left as they are.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            // libgcrypt wants the version check before other calls, and secure memory can be
            // turned off only before initialisation is declared finished.
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)ready;
}

namespace {

// Bytes added to a value: 1 + 12 + 16 = 29, so a 5-byte value seals to 34 bytes and an empty one
// to 29.
constexpr int kOverhead = 1 + ProtectedValues::NonceSize + ProtectedValues::TagSize;

QString sysError(const char* what, int err)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(err)));
}

// Opens an AES-256-GCM handle with key and nonce set; null on failure.
gcry_cipher_hd_t openCipher(const QByteArray& key, const char* nonce)
{
    gcry_cipher_hd_t hd = nullptr;
    if (key.size() != ProtectedValues::KeySize)
        return nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0))
        return nullptr;
    // From here on the handle is open, so each failing path has to close it before returning null.
    if (gcry_cipher_setkey(hd, key.constData(), key.size())
        || gcry_cipher_setiv(hd, nonce, ProtectedValues::NonceSize)) {
        gcry_cipher_close(hd);
        return nullptr;
    }
    // The version byte is authenticated with the value.
    const char version = ProtectedValues::Version;
    // GCM takes associated data after the nonce and before the text. Sealing and opening both pass
    // through here, so the two sides feed the same byte.
    if (gcry_cipher_authenticate(hd, &version, 1)) {
        gcry_cipher_close(hd);
        return nullptr;
    }
    return hd;
}

} // namespace

// Lays out version, nonce, ciphertext and tag in one buffer allocated at its final size. A sealed
// value has at least 29 bytes, so an empty result can only mean failure.
QByteArray sealValue(const QByteArray& key, const QByteArray& plain)
{
    initCrypto();
    QByteArray out(kOverhead + plain.size(), '\0');
    out[0] = ProtectedValues::Version;
    gcry_create_nonce(out.data() + 1, ProtectedValues::NonceSize);
    gcry_cipher_hd_t hd = openCipher(key, out.constData() + 1);
    if (!hd)
        return {};
    char* body = out.data() + 1 + ProtectedValues::NonceSize;
    // The final call announces that the next encrypt call carries the last data, and the tag
    // exists only after that call. The chain stops at the first error.
    bool ok = gcry_cipher_final(hd) == 0
        && gcry_cipher_encrypt(hd, body, plain.size(), plain.isEmpty() ? nullptr : plain.constData(), plain.size()) == 0
        && gcry_cipher_gettag(hd, body + plain.size(), ProtectedValues::TagSize) == 0;
    gcry_cipher_close(hd);
    return ok ? out : QByteArray();
}

std::optional<QByteArray> openValue(const QByteArray& key, const QByteArray& sealed)
{
    // The length test comes first: it keeps the version access in bounds and the length computed
    // below from going negative. Exactly 29 bytes is a valid, empty value.
    if (sealed.size() < kOverhead || sealed[0] != ProtectedValues::Version)
        return std::nullopt;
    initCrypto();
    gcry_cipher_hd_t hd = openCipher(key, sealed.constData() + 1);
    if (!hd)
        return std::nullopt;
    const int len = sealed.size() - kOverhead;
    const char* body = sealed.constData() + 1 + ProtectedValues::NonceSize;
    QByteArray plain(len, '\0');
    // Decryption fills the buffer before the tag has been compared, so the buffer must not leave
    // this function unless the last step succeeds too.
    bool ok = gcry_cipher_final(hd) == 0
        && gcry_cipher_decrypt(hd, plain.data(), len, len ? body : nullptr, len) == 0
        && gcry_cipher_checktag(hd, body + len, ProtectedValues::TagSize) == 0;
    gcry_cipher_close(hd);
    if (!ok)
        return std::nullopt;
    return plain;
}

ProtectedValues::ProtectedValues(const QString& protectedFile)
    : m_keyFile(QFileInfo(protectedFile).absoluteDir().filePath(QStringLiteral("machine.key")))
{
}

std::optional<QByteArray> ProtectedValues::readKey(QString* error) const
{
    const QByteArray path = QFile::encodeName(m_keyFile);
    // O_NOFOLLOW makes the open fail when the key's name is a symbolic link.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = sysError("machine.key", errno);
        return std::nullopt;
    }
    struct stat st {};
    QByteArray key;
    QString why;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read below. Mode 0600 passes; 0640 is refused.
    if (::fstat(fd, &st) != 0)
        why = sysError("machine.key", errno);
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("machine.key is not a regular file");
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        why = QStringLiteral("machine.key is accessible by other users");
    else if (st.st_size != KeySize)
        why = QStringLiteral("machine.key does not hold %1 bytes").arg(KeySize);
    else {
        key.resize(KeySize + 1); // one byte more shows a file that grew meanwhile
        qsizetype got = 0;
        // A 32-byte file gives 32 bytes and then 0, which ends the loop; a file that has grown
        // gives 33 and is refused.
        while (got < key.size()) {
            const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got != KeySize)
            why = QStringLiteral("machine.key does not hold %1 bytes").arg(KeySize);
        key.resize(KeySize);
    }
    ::close(fd);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> ProtectedValues::obtainKey(QString* error) const
{
    QString readError;
    if (auto key = readKey(&readError))
        return key;
    // exists() follows links and is false for a dangling one, hence the separate link test.
    if (QFileInfo(m_keyFile).exists() || QFileInfo(m_keyFile).isSymLink()) {
        // Another creator may have linked its key into place since the read above: a key
        // appears only whole, so one more read tells a fresh key from a refused file.
        if (auto key = readKey(&readError))
            return key;
        if (error)
            *error = readError;
        return std::nullopt;
    }
    initCrypto();
    // The key is written completely under a private name and then linked into place, so a
    // reader never sees half a key; a lost race leaves the winner's key.
    QByteArray key(KeySize, '\0');
    gcry_randomize(key.data(), KeySize, GCRY_STRONG_RANDOM);
    QByteArray suffix(8, '\0');
    gcry_create_nonce(suffix.data(), suffix.size());
    // The temporary name adds 16 hex digits and stays in the key's directory, as a hard link
    // cannot cross file systems.
    const QByteArray tmp = QFile::encodeName(m_keyFile) + '.' + suffix.toHex() + ".tmp";
    const QByteArray path = QFile::encodeName(m_keyFile);
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = sysError("machine.key", errno);
        return std::nullopt;
    }
    // fchmod sets the mode whatever the umask is, and fsync puts the bytes on disk before the
    // final name appears.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.constData(), KeySize) == KeySize && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may overwrite errno.
    const int writeErr = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.constData());
        if (error)
            *error = sysError("machine.key", writeErr);
        return std::nullopt;
    }
    // link fails with EEXIST when the name is taken, where rename would replace a key that may
    // already have sealed values.
    const int linked = ::link(tmp.constData(), path.constData());
    const int linkErr = errno;
    ::unlink(tmp.constData());
    if (linked != 0 && linkErr != EEXIST) {
        if (error)
            *error = sysError("machine.key", linkErr);
        return std::nullopt;
    }
    // Reading back returns the key that is really in place, ours or the winner's, after the same
    // checks as any existing one.
    return readKey(error);
}

std::optional<QString> ProtectedValues::protect(const QString& plain, QString* error) const
{
    const auto key = obtainKey(error);
    if (!key)
        return std::nullopt;
    const QByteArray sealed = sealValue(*key, plain.toUtf8());
    if (sealed.isEmpty()) {
        if (error)
            *error = QStringLiteral("encryption failed");
        return std::nullopt;
    }
    return QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> ProtectedValues::decode(const QString& stored) const
{
    const QString text = stored.trimmed();
    // Base64 of the smallest sealed value is 40 characters.
    if (text.size() < 40 || text.size() % 4 != 0)
        return std::nullopt;
    // Checked as UTF-16 before the conversion to Latin-1, which cannot represent every character.
    // Ordinary text with a space or a hyphen leaves here without touching the key file.
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '='))
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // readKey and not obtainKey: a newly made key could not open an existing value.
    const auto key = readKey();
    if (!key)
        return std::nullopt;
    const auto plain = openValue(*key, *decoded);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

QString ProtectedValues::unprotect(const QString& stored) const
{
    if (auto value = decode(stored))
        return *value;
    return stored;
}

bool ProtectedValues::isProtected(const QString& stored) const
{
    return decode(stored).has_value();
}

} // namespace qav
