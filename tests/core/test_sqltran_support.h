#pragma once
// Helpers of the translator tests: translate a text and compare the statements with their
// runs of white space collapsed, so the golden texts stay readable.
#include "core/sqltran/sqltran.h"
#include "core/sqltran/sqltranfunc.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace qav::test {

inline QString squeeze(const QString& s)
{
    return s.simplified();
}

struct Tran {
    bool ok = false;
    QStringList statements;
    QString sql;
    QString error;
};

// Translates with logging off (the tests that look at the log turn it on themselves).
inline Tran translate(const QString& text)
{
    const int saved = tranSettings().logLevel;
    tranSettings().logLevel = -1;
    SQLTran t;
    Tran r;
    r.sql = text;
    r.ok = t.TranSQL(r.sql, r.statements);
    r.error = t.lastErrorMessage();
    tranSettings().logLevel = saved;
    return r;
}

// The one statement of a translation, squeezed (std::string, so failures print as text).
inline std::string one(const QString& text)
{
    const Tran r = translate(text);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.statements.size(), 1) << r.statements.join(QLatin1String(" ; ")).toStdString();
    return r.statements.isEmpty() ? std::string() : squeeze(r.statements.last()).toStdString();
}

inline std::string str(const QString& s)
{
    return s.toStdString();
}

struct Golden {
    const char* name;
    const char* in;
    const char* out;
};

} // namespace qav::test
