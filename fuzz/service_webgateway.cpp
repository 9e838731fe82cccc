// Arbitrary client bytes through one web gateway session: replies and the collected request,
// never a crash or a hang (the memory stream ends the session when its input is used up).
#include "core/net/linesocket.h"
#include "service/providers/webprovider.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    qav::MemoryLineStream s(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const int maxLen = size > 0 ? 1 + data[0] % 64 : 16;
    const qav::WebRequest r = qav::runWebSession(s, 0, maxLen, [](const QString&) {});
    if (r.questionBytes.size() > 2000)
        __builtin_trap();
    if (!s.output().isEmpty() && !s.output().endsWith("\r\n"))
        __builtin_trap();
    return 0;
}
