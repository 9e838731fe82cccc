/*
 * Translates names to numeric codes and back, chooses the statement that yields a new id, resets
 * and copies row records, and scrambles text. The order of each name table is its numbering:
 * codeOf and nameOf convert between array index and code through the offset first, so the tables
 * must stay in step with the enums in the header.
 */
#include "service/records.h"

namespace qav {

namespace {

// Numbered from 1, leaving 0 for an unknown name: "ADMIN" at index 2 is UtAdmin, 3.
const char* const kUserTypes[] = {"EMPLOYEE", "CUSTOMER", "ADMIN", "GROUPADMIN", "GROUP", "SERVICE", "DESIGNER"};
const char* const kUserStatuses[] = {"FREE", "SOME", "BUSY", "OUT", "CONNECT", "DISCONNECT"};
// Numbered from 0, unlike the other tables, so 0 is a real status (NEW) and an unknown name needs
// MsNone, 8.
const char* const kMessageStatuses[] = {"NEW", "DIRECT", "PROCESSING", "COMPLETED", "REJECTED", "SUSPENDED", "IGNORED", "BAD"};
const char* const kProviderKinds[] = {"MAIL", "SCHEDULE", "FAX", "1C", "WEB"};

// Fixed order of the 52 scramble letters. Every stored password depends on it: never change it.
const char kScrambleAlphabet[] = "QwErTyUiOpAsDfGhJkLzXcVbNmqWeRtYuIoPaSdFgHjKlZxCvBnM";
// 52 letters and the closing null; a letter lost or added would stop the build.
static_assert(sizeof kScrambleAlphabet == 53);

// N comes from the array itself, so a name appended to a table is found without changing this
// code.
template <size_t N>
int codeOf(const char* const (&names)[N], const QString& name, int first, int unknown)
{
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i]))
            return first + int(i);
    return unknown;
}

template <size_t N>
QString nameOf(const char* const (&names)[N], int code, int first, const char* unknown)
{
    // The range is checked before indexing: with first 1, code 0 gives the unknown text instead of
    // reading before the table.
    if (code >= first && code < first + int(N))
        return QLatin1String(names[code - first]);
    return QLatin1String(unknown);
}

} // namespace

QString userTypeName(int code) { return nameOf(kUserTypes, code, 1, "UNKNOWN"); }
int userTypeOf(const QString& name) { return codeOf(kUserTypes, name, 1, 0); }
int userStatusOf(const QString& name) { return codeOf(kUserStatuses, name, 1, 0); }
QString userStatusName(int code) { return nameOf(kUserStatuses, code, 1, "ERROR"); }
int messageStatusOf(const QString& name) { return codeOf(kMessageStatuses, name, 0, MsNone); }
QString messageStatusName(int code) { return nameOf(kMessageStatuses, code, 0, "UNKNOWN"); }
int providerKindOf(const QString& name) { return codeOf(kProviderKinds, name, 1, 0); }

int nextIdStatement(const QString& driverName, QString* statement)
{
    // ACCESS is recognised but has no statement; other unlisted names give DkOther, also with an
    // empty text.
    const QString d = driverName.trimmed().toUpper();
    int kind = DkOther;
    QString text;
    if (d == QLatin1String("ORACLE")) {
        kind = DkOracle;
        text = QStringLiteral("SELECT %s.NEXTVAL FROM DUAL");
    } else if (d == QLatin1String("MSSQL")) {
        kind = DkMssql;
        text = QStringLiteral("BEGIN INSERT INTO qavor_sequences DEFAULT VALUES; DELETE FROM qavor_sequences "
                              "WHERE ID = @@IDENTITY; SELECT @@IDENTITY AS ID; END");
    } else if (d == QLatin1String("ACCESS")) {
        kind = DkAccess;
    }
    if (statement)
        *statement = text;
    return kind;
}

// Assigning a fresh record restores the defaults of the header, such as STATUS at MsNone.
void initInterchangeRec(InterchangeRec& r) { r = InterchangeRec(); }
void initHubrixRec(HubrixRec& r) { r = HubrixRec(); }

void interchangeToHubrix(const InterchangeRec& from, HubrixRec& to)
{
    to.INTERCHANGE_ID = from.INTERCHANGE_ID;
    to.ACT_TYPE_ID = from.ACT_TYPE_ID;
    to.DIRECTION = from.DIRECTION;
    to.FROM_PERSON = from.FROM_PERSON;
    to.FROM_DEVICE = from.FROM_DEVICE;
    to.TO_PERSON = from.TO_PERSON;
    to.TO_DEVICE = from.TO_DEVICE;
    to.SUBJECT = from.SUBJECT;
    to.EVENT_DATE = from.EVENT_DATE;
}

QString scrambleText(const QString& text, const QString& keyWord)
{
    if (text.isEmpty() || keyWord.isEmpty())
        return QString();
    QString out;
    out.reserve(text.size());
    int k = 0;
    for (QChar c : text) {
        // One byte value per character (0-255), as the scramble was defined over single-byte text.
        const int sum = (c.unicode() & 0xFF) + (keyWord[k].unicode() & 0xFF);
        // "A" under the key "A" gives 65 + 65 = 130, and 130 % 52 = 26 picks "q". The remainder
        // keeps the index inside the alphabet for sums up to 510.
        out.append(QLatin1Char(kScrambleAlphabet[sum % 52]));
        k = (k + 1) % int(keyWord.size());
    }
    return out;
}

} // namespace qav
