#pragma once
// The one routine for every place that checks or writes a stored user password
// (GROUPS_USERS.PASSWORD). New values are salted PBKDF2-HMAC-SHA256 keys:
//   "$p$" + iterations in hex + "$" + 12 salt bytes in Base64 + "$" + 16 key bytes in Base64
// (no padding; 48-49 characters, so they fit the column's 50). The old letter scramble
// (letters only, as long as the password) is still accepted, and replaced by the new form on
// the account's next successful login.
#include <QString>

#include <atomic>
#include <cstdint>

namespace qav {

// The default and the least cost of a new value ([Security] PasswordIterations).
inline constexpr int kPasswordIterationsDefault = 100000;
inline constexpr int kPasswordIterationsMin = 1000;

enum class StoredPasswordForm { Hash, Scramble, Malformed };

struct PasswordCheck {
    bool ok = false;
    bool upgrade = false;  // matched, but stored in the old form or at a lower cost
    StoredPasswordForm form = StoredPasswordForm::Malformed;
};

// The form of a stored value (an empty value is the scramble of the empty password).
StoredPasswordForm storedPasswordForm(const QString& stored);

// A new stored value for password at that cost (a fresh salt each time).
QString hashPassword(const QString& password, int iterations);

// Compares password with a stored value. Every call derives exactly one key (for the old form
// and for malformed values a throw-away one at the given cost), and compares in constant
// time, so a wrong password, an unknown user and a malformed value take the same path.
PasswordCheck checkPassword(const QString& stored, const QString& password, int iterations);

// What an unknown user is checked against.
PasswordCheck checkUnknownUser(const QString& password, int iterations);

// Keys derived so far (tests look at the path a check took).
std::uint64_t passwordDerivations();

} // namespace qav
