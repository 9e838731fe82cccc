#pragma once
// The fixed statements through which the service's data module reads and writes its
// tables, and the statements that give new ids, per database kind and engine.
#include "service/records.h"

#include <QString>
#include <QStringList>

namespace qav {

// The two engines behind the kinds: ACCESS (Jet) runs on SQLite, the server kinds on
// PostgreSQL; the engine itself is chosen by the connection string's provider.
enum class ServiceDbEngine { SQLite, PostgreSQL };

// Trimmed and upper-cased DriverName to kind: ORACLE 0, MSSQL 1, ACCESS 2, else 3.
int serviceDbKindOf(const QString& driverName);

// Which connection a statement runs on.
enum class ServiceConnection { Main, Security };

// The prepared statements, in the order they are created and prepared.
enum class ServiceQuery {
    LoginCount, Login, UserArms, UserInfo, UserNames, ServiceAccounts, AccountArms, SetPassword,
    DbNow, StatClose, StatInsert, SetStatus, Interchange, HubrixRow, CompletePair, PendingCount,
    PendingIds, HubrixInsert, RejectPair, RejectInsert, Route, StatusCount, StatusIds,
    Count_
};

struct ServiceQueryText {
    const char* name;            // "qLoginCount", ...
    ServiceConnection connection;
    QString sql;
};

// The date function put into the statements that read the database's time:
// "NOW()" for ACCESS, "GETDATE()" for MSSQL, "SYSDATE" for the rest.
QString serviceDateFunction(int kind);

// The text of one prepared statement for the main database's kind. The date function is
// a fixed word chosen from the kind: no outside text enters any statement.
ServiceQueryText serviceQueryText(ServiceQuery q, int kind);

// The status write every status change goes through: it never replaces COMPLETED, nor
// REJECTED while the row is still routed to the user who declined it, so a completed message
// is not reopened and a declined one not completed by its decliner. rows 0: one row
// (:HUBRIX_ID); else that many rows (:HUBRIX_ID0, :HUBRIX_ID1, ...) in one statement.
QString guardedStatusSql(int rows);
// The receiver and workplace of `rows` routing-queue rows in one statement: parameters
// HUBRIX_ID<i>, ROUTE_TO_CLIENT_ID<i> and ARM_ID<i> (a row repeated sets the same values).
QString routeBatchSql(int rows);

// All of them, in creation order.
QList<ServiceQueryText> serviceQueryTexts(int kind);

// How new ids are drawn for a kind on an engine.
struct NextIdPlan {
    enum Form {
        None,     // no statement: every request fails (an unknown kind)
        Single,   // one select that yields the id in its first column
        Jet,      // insert the caller's tag, select the largest new_id, delete the tag's rows
    } form = None;
    QString select;  // Single: the select; Jet: the select of the largest new_id (:GUID)
    QString insert;  // Jet only (:GUID)
    QString remove;  // Jet only (:GUID)
};

// sequence is one of the service's fixed sequence names (SEQ_QAVOR_HUBRIX, ...).
// ORACLE on PostgreSQL draws from the sequence of that name; MSSQL on PostgreSQL draws
// from the one identity of qavor_sequences for every name, as on SQL Server; ACCESS uses
// the three qavor_sequences statements on either engine; the server kinds on SQLite,
// which has no sequences, use the Jet statements too.
NextIdPlan nextIdPlan(int kind, ServiceDbEngine engine, const QString& sequence);

// The sequence names of the service.
inline constexpr const char* SeqHubrix = "SEQ_QAVOR_HUBRIX";
inline constexpr const char* SeqHubrixStat = "SEQ_QAVOR_HUBRIX_STAT";

} // namespace qav
