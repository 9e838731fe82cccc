/*
 * Checks that maskSecrets replaces the value of a Password or PWD item with *** whatever the case
 * of the key, and leaves the rest of the text as it was.
 */
#include "core/secretmask.h"

#include <gtest/gtest.h>

using namespace qav;

TEST(SecretMask, PasswordItemsOfConnectionTexts)
{
    // An unquoted value ends at a semicolon, an escape character or a line break, a quoted one at
    // its closing quote. Empty values stay empty, and NewPassword is left alone because the key
    // must match as a whole word.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Provider=PostgreSQL;Data Source=h:5432;User ID=u;Password=s3cr;et;Initial Catalog=x",
         "Provider=PostgreSQL;Data Source=h:5432;User ID=u;Password=***;et;Initial Catalog=x"},
        {"password=abc\x1bserver name=Provider=X;PWD=def;", "password=***\x1bserver name=Provider=X;PWD=***;"},
        {"Pwd = x y\r\nnext", "Pwd =***\r\nnext"},
        {"PASSWORD=\"a;b\";User=u", "PASSWORD=***;User=u"},
        {"password=***", "password=***"},
        {"Password=;User ID=u", "Password=;User ID=u"},
        {"NewPassword=keep-my-key-name", "NewPassword=keep-my-key-name"},
        {"no secrets here, passwords are hashed", "no secrets here, passwords are hashed"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskSecrets(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}
