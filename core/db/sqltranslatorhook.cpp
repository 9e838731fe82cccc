/*
 * Holds the installed translator in one atomic pointer and answers a do-nothing translator while
 * none is set.
 */
#include "core/db/sqltranslatorhook.h"

#include <atomic>

namespace qav {

namespace {
class PassThrough : public SqlTranslatorHook {
public:
    bool translateQuery(TranslationJob&) override { return true; }
};
PassThrough passThrough;
std::atomic<SqlTranslatorHook*> installed{nullptr};
} // namespace

void setSqlTranslatorHook(SqlTranslatorHook* hook) { installed.store(hook); }

SqlTranslatorHook* sqlTranslatorHook()
{
    // One load serves both test and result, so a concurrent change cannot yield null.
    SqlTranslatorHook* h = installed.load();
    return h ? h : &passThrough;
}

} // namespace qav
