#pragma once
// Rows the service carries around (interchange and routing-queue rows), the code tables of
// user types, user statuses, message statuses, provider kinds and database kinds, and the
// one-way letter scramble that passwords are stored and compared in.
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace qav {

// User types; the code also indexes the command permission table of the line protocol.
enum UserType : int {
    UtNone = 0, UtEmployee = 1, UtCustomer = 2, UtAdmin = 3, UtGroupAdmin = 4,
    UtGroup = 5, UtService = 6, UtDesigner = 7
};
// User statuses; 0 is "no status yet".
enum UserStatus : int {
    UsNone = 0, UsFree = 1, UsSome = 2, UsBusy = 3, UsOut = 4, UsConnect = 5, UsDisconnect = 6
};
// Message statuses of routing-queue rows; 8 names no status (a cleared row).
enum MessageStatus : int {
    MsNew = 0, MsDirect = 1, MsProcessing = 2, MsCompleted = 3, MsRejected = 4,
    MsSuspended = 5, MsIgnored = 6, MsBad = 7, MsNone = 8
};
// Service provider kinds, from the workplace word of a SERVICE login.
enum ProviderKind : int { PkNone = 0, PkMail = 1, PkSchedule = 2, PkFax = 3, Pk1C = 4, PkWeb = 5 };
// Main database kinds.
enum DatabaseKind : int { DkOracle = 0, DkMssql = 1, DkAccess = 2, DkOther = 3 };

QString userTypeName(int code);        // "UNKNOWN" for an unknown code
int userTypeOf(const QString& name);   // 0 for an unknown name (names compare exactly)
int userStatusOf(const QString& name); // 0 for an unknown name
QString userStatusName(int code);      // "ERROR" for an unknown code
int messageStatusOf(const QString& name); // 8 for an unknown name
QString messageStatusName(int code);   // "UNKNOWN" for an unknown code
int providerKindOf(const QString& name);  // 0 for an unknown name

// Kind of the main database from its driver name (trimmed, upper-cased) and the statement that
// yields a new id for it ("%s" is the sequence name); empty where there is none.
int nextIdStatement(const QString& driverName, QString* statement = nullptr);

struct InterchangeRec {
    int INTERCHANGE_ID = 0;
    QString ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, TO_DEVICE;
    QDateTime EVENT_DATE;
    QString SUBJECT;
};

struct HubrixRec {
    int HUBRIX_ID = 0;
    int INTERCHANGE_ID = 0;
    QString ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, TO_DEVICE, SUBJECT;
    QDateTime EVENT_DATE;
    int STATUS = MsNone;
    int ROUTE_TO_CLIENT_ID = 0;
    QString ARM_ID;
};

void initInterchangeRec(InterchangeRec& r);
void initHubrixRec(HubrixRec& r);
// Copies the interchange columns; HUBRIX_ID, STATUS, ROUTE_TO_CLIENT_ID and ARM_ID stay.
void interchangeToHubrix(const InterchangeRec& from, HubrixRec& to);

// The scramble: one letter per character of text, from the character and the key character at
// the same position (the key repeats). Empty when either is empty.
QString scrambleText(const QString& text, const QString& keyWord);
// How a password is stored: scrambled under itself.
inline QString scramblePassword(const QString& password) { return scrambleText(password, password); }

inline QVariant varIfThen(bool condition, const QVariant& ifTrue, const QVariant& ifFalse)
{
    return condition ? ifTrue : ifFalse;
}

} // namespace qav
