// Arbitrary bytes as what a peer sends on one service connection: the first line and every
// command line after it go through the session's framing and handling, from memory.
#include "service/filelog.h"
#include "service/groupsuserscache.h"
#include "service/servicecontext.h"
#include "service/session.h"
#include "service/userlog.h"

#include "tests/service/memoryservicedb.h"

#include "core/net/linesocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace qav;

namespace {

struct World {
    World()
    {
        ctx.settings.timeOut = 1;
        ctx.settings.serviceDelay = 0;
        ctx.settings.maxInboundLen = 256;
        ctx.lang = loadLanguage("ENG", false);
        db.addUser(1, "EMP", "pw", UtEmployee, {"11\tu\tp\th\tACCESS\tn\ta\td"});
        db.addUser(2, "ADM", "pw", UtAdmin);
        db.addUser(3, "MAIL", "pw", UtService);
        db.addUser(4, "DES", "pw", UtDesigner);
        db.assignments << "11MAIL";
        InterchangeRec r;
        r.INTERCHANGE_ID = 5;
        db.interchange[5] = r;
        ctx.log = &log;
        ctx.stats = &stats;
        ctx.db = &db;
        cache = std::make_unique<GroupsUsersCache>(db, log);
        ctx.cache = cache.get();
        users = std::make_unique<UserLog>(ctx);
        ctx.users = users.get();
        ctx.safeMsg = &safeMsg;
        ctx.serviceReady = true;
        ctx.refreshUserList = [this] { users->setUserListRefreshing(false); };
        ctx.throttle.setClock([this] { return throttleNow; });
    }

    // Leaves nothing behind that would grow from one input to the next.
    void reset()
    {
        // Failed logins of earlier inputs fall out of the throttle's window, so their delays
        // do not pile up from one input to the next.
        throttleNow += LoginThrottle::kWindow + std::chrono::seconds(1);
        for (UserQueue* q : users->queues())
            q->Queue.clear();
        users->setUserListRefreshing(false);
        users->setRouteListRefreshing(false);
        for (const char* n : {"EMP", "ADM", "MAIL", "DES"}) {
            auto it = db.accounts.find(n);
            if (it != db.accounts.end())
                it->scrambled = scramblePassword("pw");
        }
        db.statusRows.clear();
        db.hubrix.clear();
    }

    ServiceContext ctx;
    std::chrono::steady_clock::time_point throttleNow{};
    FileLog log;
    Statistics stats;
    SafeMsg safeMsg;
    testing::MemoryServiceDb db;
    std::unique_ptr<GroupsUsersCache> cache;
    std::unique_ptr<UserLog> users;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size > 64 * 1024)
        return 0;
    QByteArray input(reinterpret_cast<const char*>(data), int(size));
    // The first byte picks a login so that most inputs reach the command handling.
    static const char* const logins[] = {"HELLO emp pw 11\r\n", "CONTROL adm pw 1\r\n", "HELLOP mail pw MAIL\r\n",
                                         "HELLOD des pw 1\r\n", ""};
    if (!input.isEmpty()) {
        const unsigned pick = static_cast<unsigned char>(input[0]) % 5;
        input = QByteArray(logins[pick]) + input.mid(1);
    }
    auto* mem = new MemoryLineStream(input);
    mem->setOutputLimit(256 * 1024);
    {
        ConnectThread session(world.ctx, std::unique_ptr<LineStream>(mem));
        session.clientExecute();
    }
    world.reset();
    return 0;
}
