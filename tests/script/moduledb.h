/*
 * Gives a test a real database file: the constructor opens it and creates the tables, the Add
 * methods and Remove change rows, and Body reads one back. Everything goes through the single
 * connection in db, which stays open until the destructor. Unless a test begins a transaction
 * through Exec, each statement commits by itself, so another connection to the file can see a row
 * as soon as the call returns.
 */
#pragma once
// An SQLite file with the module tables, filled by the tests.
#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qav::test {

class ModuleDb {
public:
    // The file must not hold these tables yet: the create statements have no "if not exists", so a
    // second ModuleDb on the same file records a test failure.
    explicit ModuleDb(const QString& file) : path(file)
    {
        sqlite3_open(file.toUtf8().constData(), &db);
        Exec("create table qav_body_functions (func_id integer, func_call_name text, func_body blob);"
             "create table qav_PCode_functions (func_id integer, func_body blob);"
             "create table qav_class_functions (class_id text, cfunc_type_id text, func_name text, func_id integer, cfunc_id integer);"
             "create table qav_functions (func_id integer, func_call_name text);"
             "create table qav_sql_refs (cfunc_id integer, func_id integer, sql_id integer);"
             "create table qav_sqls (sql_id integer, sql_type text, params text);");
    }
    // Every method finalizes its own statements, so none is left to keep the connection from
    // closing.
    ~ModuleDb() { sqlite3_close(db); }
    void Exec(const char* sql)
    {
        // ASSERT_EQ leaves only Exec: the caller runs on with the failure recorded. It also needs
        // a void function, so the constructor can check its SQL only through this method.
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }
    // A null body leaves the third parameter unbound, which SQLite stores as NULL; a pointer to an
    // empty array stores a blob of length zero instead.
    void AddBody(int id, const QString& name, const QByteArray* body)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "insert into qav_body_functions values (?, ?, ?)", -1, &s, nullptr);
        sqlite3_bind_int(s, 1, id);
        const QByteArray n = name.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on how
        // long the buffer lives.
        sqlite3_bind_text(s, 2, n.constData(), int(n.size()), SQLITE_TRANSIENT);
        if (body)
            sqlite3_bind_blob(s, 3, body->constData(), int(body->size()), SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_finalize(s);
    }
    // Text and P-code sit in separate tables joined only by func_id, so a module can be given
    // either one alone.
    void AddPCode(int id, const QByteArray& body)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "insert into qav_PCode_functions values (?, ?)", -1, &s, nullptr);
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_blob(s, 2, body.constData(), int(body.size()), SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_finalize(s);
    }
    // Fills qav_functions only. AddBody writes the name to its own table, so a module needed in
    // both takes both calls.
    void AddFunction(int id, const QString& name)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "insert into qav_functions values (?, ?)", -1, &s, nullptr);
        sqlite3_bind_int(s, 1, id);
        const QByteArray n = name.toUtf8();
        sqlite3_bind_text(s, 2, n.constData(), int(n.size()), SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_finalize(s);
    }
    // Rows in qav_PCode_functions stay: after AddPCode(5, ...) and Remove(5), the P-code of 5 is
    // still there.
    void Remove(int id)
    {
        for (const char* sql : {"delete from qav_body_functions where func_id = ?", "delete from qav_functions where func_id = ?"}) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            sqlite3_bind_int(s, 1, id);
            sqlite3_step(s);
            sqlite3_finalize(s);
        }
    }
    // The stored body of a module (empty when none).
    QByteArray Body(int id)
    {
        QByteArray out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "select func_body from qav_body_functions where func_id = ?", -1, &s, nullptr);
        sqlite3_bind_int(s, 1, id);
        // The blob pointer is valid only until the statement is finalized, so the bytes are copied
        // first. A NULL body gives length zero and so reads as empty, just like a missing row.
        if (sqlite3_step(s) == SQLITE_ROW)
            out = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
        sqlite3_finalize(s);
        return out;
    }
    QString path;
    // Owned by this object; pass a ModuleDb by reference, as a copy would share the handle that
    // the destructor closes.
    sqlite3* db = nullptr;
};

} // namespace qav::test
