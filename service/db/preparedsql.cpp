/*
 * Builds the SQL texts of the service's data module from the database kind and touches no database
 * itself. The kind decides the date function and a few spellings, and together with the engine it
 * decides how new ids are drawn. The texts are a contract with the data module: it binds
 * parameters by the names used here, reads columns by their position, and derives further
 * statements by cutting some of these texts at fixed words.
 */
#include "service/db/preparedsql.h"

namespace qav {

// An unknown name is not refused here: it becomes DkOther, for which nextIdPlan() has no
// statement. Blanks and case do not matter, so " mssql " gives DkMssql.
int serviceDbKindOf(const QString& driverName)
{
    const QString n = driverName.trimmed().toUpper();
    if (n == u"ORACLE")
        return DkOracle;
    if (n == u"MSSQL")
        return DkMssql;
    if (n == u"ACCESS")
        return DkAccess;
    return DkOther;
}

QString serviceDateFunction(int kind)
{
    if (kind == DkAccess)
        return QStringLiteral("NOW()");
    if (kind == DkMssql)
        return QStringLiteral("GETDATE()");
    return QStringLiteral("SYSDATE");
}

ServiceQueryText serviceQueryText(ServiceQuery q, int kind)
{
    using C = ServiceConnection;
    const QString now = serviceDateFunction(kind);
    // COMPLETE and REJECT look up the same pair, but each has a prepared query of its own.
    const QString pair = QStringLiteral(
        "SELECT HUBRIX_ID, STATUS FROM QAVOR_HUBRIX WHERE INTERCHANGE_ID=:INTERCHANGE_ID AND "
        "ROUTE_TO_CLIENT_ID=:ROUTE_TO_CLIENT_ID");
    // Shared by the count and the id list, so that both select the same rows.
    const QString pending = QStringLiteral(
        "from QAVOR_HUBRIX WHERE STATUS=:STATUS1 or STATUS=:STATUS2 or STATUS=:STATUS3 or STATUS=:STATUS4");
    switch (q) {
    case ServiceQuery::LoginCount:
        return {"qLoginCount", C::Security, "SELECT Count(*) FROM GROUPS_USERS WHERE NAME=:LOGIN "};
    case ServiceQuery::Login:
        return {"qLogin", C::Security, "SELECT GRUS_ID, PASSWORD, TYPE_ID FROM GROUPS_USERS WHERE NAME=:LOGIN "};
    case ServiceQuery::UserArms:
        return {"qUserArms", C::Security,
                "SELECT a.ARM_ID, b.USER_NAME, b.PASSWORD, b.HOST_STRING, b.DATABASE_TYPE, a.ARM_NAME, "
                "a.APP_NAME, a.ARM_DESCR from ARMS a, CONNECTIONS b, CROSS_ARMS_GROUPS_USERS c where "
                "A.VIRT_CONNECT=b.VIRT_CONNECT and A.ARM_ID=c.ARM_ID and C.GRUS_ID=:GRUS_ID"};
    case ServiceQuery::UserInfo:
        return {"qUserInfo", C::Security,
                "SELECT b.NAME, a.DESCR FROM GROUPS_USERS a, USER_TYPES b WHERE A.GRUS_ID=:GRUS_ID  and "
                "a.TYPE_ID=b.TYPE_ID"};
    case ServiceQuery::UserNames:
        return {"qUserNames", C::Security, "SELECT GRUS_ID, NAME FROM GROUPS_USERS"};
    case ServiceQuery::ServiceAccounts:
        return {"qServiceAccounts", C::Security, "SELECT GRUS_ID, NAME FROM GROUPS_USERS WHERE TYPE_ID='SERVICE'"};
    case ServiceQuery::AccountArms:
        return {"qAccountArms", C::Security, "SELECT ARM_ID FROM CROSS_ARMS_GROUPS_USERS WHERE GRUS_ID=:GRUS_ID"};
    case ServiceQuery::SetPassword:
        // PASSWORD is a reserved word in Jet SQL, so ACCESS needs it in brackets.
        return {"qSetPassword", C::Security,
                kind == DkAccess ? "UPDATE GROUPS_USERS SET [PASSWORD]=:PASSWORD WHERE NAME=:NAME"
                                   : "UPDATE GROUPS_USERS SET PASSWORD=:PASSWORD WHERE NAME=:NAME"};
    case ServiceQuery::DbNow:
        return {"qDbNow", C::Main, QStringLiteral("SELECT %1 FROM DUAL").arg(now)};
    case ServiceQuery::StatClose:
        return {"qStatClose", C::Main,
                "UPDATE QAVOR_HUBRIX_STAT SET DATE_END=:DATE_END WHERE COM_STAT_ID=:COM_STAT_ID"};
    case ServiceQuery::StatInsert:
        return {"qStatInsert", C::Main,
                "INSERT INTO QAVOR_HUBRIX_STAT (COM_STAT_ID, USER_ID, STATUS_ID, DATE_BEGIN) VALUES "
                "(:NEXT_ID, :USER_ID, :STATUS_ID, :DATE_BEGIN)"};
    case ServiceQuery::SetStatus:
        return {"qSetStatus", C::Main, "UPDATE QAVOR_HUBRIX SET STATUS=:STATUS WHERE HUBRIX_ID=:HUBRIX_ID"};
    // EVENT_DATE is the database's present time under that name, not a stored column. The data
    // module turns this text into a read of several ids and needs it to begin with "SELECT " and
    // to end with the INTERCHANGE_ID condition; otherwise it reads the rows one by one.
    case ServiceQuery::Interchange:
        return {"qInterchange", C::Main,
                QStringLiteral("SELECT ACT_TYPE_ID,DIRECTION,FROM_PERSON,FROM_DEVICE,TO_PERSON,TO_DEVICE,%1 as "
                               "EVENT_DATE,SUBJECT FROM QAVOR_INTERCHANGE WHERE INTERCHANGE_ID=:INTERCHANGE_ID")
                    .arg(now)};
    case ServiceQuery::HubrixRow:
        return {"qHubrixRow", C::Main,
                "SELECT HUBRIX_ID, INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, "
                "TO_DEVICE, SUBJECT, EVENT_DATE, STATUS, ROUTE_TO_CLIENT_ID, ARM_ID FROM QAVOR_HUBRIX WHERE "
                "HUBRIX_ID=:HUBRIX_ID"};
    case ServiceQuery::CompletePair:
        return {"qCompletePair", C::Main, pair};
    case ServiceQuery::PendingCount:
        return {"qPendingCount", C::Main, "SELECT Count(*) " + pending};
    case ServiceQuery::PendingIds:
        return {"qPendingIds", C::Main, "SELECT HUBRIX_ID " + pending};
    // The data module replaces ":HUBRIX_ID," with an expression that draws the id and splits the
    // text at " values (" to repeat the row, so both must keep this form.
    case ServiceQuery::HubrixInsert:
        return {"qHubrixInsert", C::Main,
                QStringLiteral("INSERT INTO QAVOR_HUBRIX (HUBRIX_ID, INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, "
                               "FROM_PERSON, FROM_DEVICE, TO_PERSON, TO_DEVICE, SUBJECT, EVENT_DATE, STATUS, "
                               "ROUTE_TO_CLIENT_ID, ARM_ID) values (:HUBRIX_ID, :INTERCHANGE_ID, :ACT_TYPE_ID, "
                               ":DIRECTION, :FROM_PERSON, :FROM_DEVICE, :TO_PERSON, :TO_DEVICE, :SUBJECT, %1, "
                               ":STATUS, :ROUTE_TO_CLIENT_ID, :ARM_ID)")
                    .arg(now)};
    case ServiceQuery::RejectPair:
        return {"qRejectPair", C::Main, pair};
    case ServiceQuery::RejectInsert:
        return {"qRejectInsert", C::Main,
                QStringLiteral("INSERT INTO QAVOR_HUBRIX_REJECT (HUBRIX_ID, ROUTE_TO_CLIENT_ID, REJECT_DATE) "
                               "values (:HUBRIX_ID, :ROUTE_TO_CLIENT_ID, %1 )")
                    .arg(now)};
    case ServiceQuery::Route:
        return {"qRoute", C::Main,
                "UPDATE QAVOR_HUBRIX SET ROUTE_TO_CLIENT_ID=:ROUTE_TO_CLIENT_ID, ARM_ID=:ARM_ID WHERE "
                "HUBRIX_ID=:HUBRIX_ID"};
    case ServiceQuery::StatusCount:
        return {"qStatusCount", C::Main, "SELECT Count(*) from QAVOR_HUBRIX WHERE STATUS=:STATUS"};
    case ServiceQuery::StatusIds:
        return {"qStatusIds", C::Main, "SELECT HUBRIX_ID from QAVOR_HUBRIX WHERE STATUS=:STATUS1"};
    case ServiceQuery::Count_:
        break;
    }
    // Reached for Count_, which marks the end of the list and has no statement.
    return {"", C::Main, QString()};
}

// With rows = 2 the target is HUBRIX_ID IN (:HUBRIX_ID0,:HUBRIX_ID1). The caller has to bind every
// one of these names, also when it has fewer ids than the statement has places.
QString guardedStatusSql(int rows)
{
    QString target = QStringLiteral("HUBRIX_ID=:HUBRIX_ID");
    if (rows > 0) {
        QStringList ids;
        for (int i = 0; i < rows; ++i)
            ids << QStringLiteral(":HUBRIX_ID%1").arg(i);
        target = QStringLiteral("HUBRIX_ID IN (") + ids.join(u',') + u')';
    }
    // NULL is tested by itself because a comparison with NULL is never true. Example of the last
    // condition: user 5 declined the row and it is still routed to 5, so a matching reject record
    // exists and the write is refused; once it is routed to 7 no record matches and the write is
    // allowed.
    return QStringLiteral("UPDATE QAVOR_HUBRIX SET STATUS=:STATUS WHERE ") + target
           + QStringLiteral(" AND (STATUS IS NULL OR (STATUS <> 'COMPLETED' AND STATUS <> 'REJECTED') OR (STATUS = "
                            "'REJECTED' AND NOT EXISTS (SELECT 1 FROM QAVOR_HUBRIX_REJECT r WHERE r.HUBRIX_ID = "
                            "QAVOR_HUBRIX.HUBRIX_ID AND r.ROUTE_TO_CLIENT_ID = QAVOR_HUBRIX.ROUTE_TO_CLIENT_ID)))");
}

QString routeBatchSql(int rows)
{
    // Each id stands three times, under three names: a parameter is bound where it stands.
    QString user, arm;
    QStringList ids;
    for (int i = 0; i < rows; ++i) {
        // For row 0 the id appears as :HUBRIX_ID0 here, as :HUBRIX_ID0_ in the second CASE and as
        // :HUBRIX_ID0__ in the IN list, and all three must be bound to the same value. The CAST
        // makes the branch an integer however the value is bound.
        user += QStringLiteral(" WHEN :HUBRIX_ID%1 THEN CAST(:ROUTE_TO_CLIENT_ID%1 AS INTEGER)").arg(i);
        arm += QStringLiteral(" WHEN :HUBRIX_ID%1_ THEN CAST(:ARM_ID%1 AS INTEGER)").arg(i);
        ids << QStringLiteral(":HUBRIX_ID%1__").arg(i);
    }
    // A CASE takes its first matching WHEN, so if an id were given twice with different values the
    // earlier pair would win. The caller therefore keeps such routes in separate statements.
    return QStringLiteral("UPDATE QAVOR_HUBRIX SET ROUTE_TO_CLIENT_ID=CASE HUBRIX_ID") + user
           + QStringLiteral(" ELSE ROUTE_TO_CLIENT_ID END, ARM_ID=CASE HUBRIX_ID") + arm
           + QStringLiteral(" ELSE ARM_ID END WHERE HUBRIX_ID IN (") + ids.join(u',') + u')';
}

QList<ServiceQueryText> serviceQueryTexts(int kind)
{
    QList<ServiceQueryText> out;
    for (int i = 0; i < int(ServiceQuery::Count_); ++i)
        out << serviceQueryText(ServiceQuery(i), kind);
    return out;
}

NextIdPlan nextIdPlan(int kind, ServiceDbEngine engine, const QString& sequence)
{
    NextIdPlan p;
    // The engine counts as well as the kind: ORACLE on SQLite gets the Jet statements, while
    // ORACLE on PostgreSQL gets a sequence. ACCESS gets the Jet form on both engines.
    const bool jet = kind == DkAccess
                     || (engine == ServiceDbEngine::SQLite && (kind == DkOracle || kind == DkMssql));
    if (jet) {
        p.form = NextIdPlan::Jet;
        p.insert = QStringLiteral("insert into qavor_sequences(name_executer) values(:GUID)");
        p.select = QStringLiteral("select max(new_id) as id from qavor_sequences where name_executer = :GUID");
        p.remove = QStringLiteral("delete from qavor_sequences where name_executer = :GUID");
        return p;
    }
    if (kind == DkOracle) {
        // The sequence name is one of the service's constants, never outside text.
        p.form = NextIdPlan::Single;
        // PostgreSQL folds unquoted names to lower case, so SEQ_QAVOR_HUBRIX is asked for as
        // nextval('seq_qavor_hubrix').
        p.select = QStringLiteral("SELECT nextval('%1')").arg(sequence.toLower());
        return p;
    }
    // The sequence name plays no part here: ids for all tables come from the same identity.
    if (kind == DkMssql) {
        p.form = NextIdPlan::Single;
        p.select = QStringLiteral("SELECT nextval(pg_get_serial_sequence('qavor_sequences', 'id'))");
        return p;
    }
    // The form is still None, which the id drawing reports as an error.
    return p;
}

} // namespace qav
