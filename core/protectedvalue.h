#pragma once
// Secrets stored in settings files: AES-256-GCM under a machine key kept in "machine.key"
// beside the protected file, so every program sharing that file shares the key.
//
// Stored form: Base64 of version (1 byte) + nonce (12) + ciphertext + tag (16); a fresh nonce
// per value. A stored text that does not decode and authenticate is plain text, so values
// written by hand or before protection stay readable.
#include <QByteArray>
#include <QString>

#include <optional>

namespace qav {

// Brings libgcrypt up once per process (no secure memory; values are short-lived).
void initCrypto();

class ProtectedValues {
public:
    static constexpr int KeySize = 32;
    static constexpr int NonceSize = 12;
    static constexpr int TagSize = 16;
    static constexpr char Version = 1;

    // protectedFile: the settings file whose values are protected; the key lives beside it.
    explicit ProtectedValues(const QString& protectedFile);

    QString keyFileName() const { return m_keyFile; }

    // The protected form of a value; the key is created on first use (O_EXCL, mode 0600; the
    // loser of a creation race reads the winner's). Nothing when no usable key exists: the
    // caller must not store the value in clear then. error gets the reason.
    std::optional<QString> protect(const QString& plain, QString* error = nullptr) const;

    // The value of a stored text; the text itself when it is not ours or the key is missing
    // or unusable. Never creates a key.
    QString unprotect(const QString& stored) const;

    // True when the stored text is a value protected under this key.
    bool isProtected(const QString& stored) const;

    // Reads the existing key (nothing when missing, of the wrong size, not a regular file or
    // accessible by group or others).
    std::optional<QByteArray> readKey(QString* error = nullptr) const;
    // Reads the key or creates it when missing.
    std::optional<QByteArray> obtainKey(QString* error = nullptr) const;

private:
    std::optional<QString> decode(const QString& stored) const;

    QString m_keyFile;
};

// Pure transforms over a given key, shared by the class above and the fuzz target.
QByteArray sealValue(const QByteArray& key, const QByteArray& plain);          // empty on failure
std::optional<QByteArray> openValue(const QByteArray& key, const QByteArray& sealed);

} // namespace qav
