// Arbitrary stored texts through unprotect: plain text or the value, never a crash; the first
// byte chooses whether the rest is a stored text or raw sealed bytes (Base64-encoded here so
// the decoder's later steps are reached). Every text protected reads back.
#include "fuzz/fuzztemp.h"
#include "core/protectedvalue.h"
#include "core/paths.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const qav::ProtectedValues pv = [] {
        const QString dir = fuzzScratchPath(QStringLiteral("fuzz_core_protected"));
        QDir().mkpath(dir);
        qav::ProtectedValues v(dir + QStringLiteral("/Plexaro.ini"));
        if (!v.obtainKey())
            __builtin_trap();
        return v;
    }();
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QString stored = (data[0] & 1) ? QString::fromLatin1(bytes.toBase64()) : QString::fromUtf8(bytes);
    const QString value = pv.unprotect(stored);
    if (!pv.isProtected(stored) && value != stored)
        __builtin_trap();
    const auto sealed = pv.protect(value);
    if (!sealed || pv.unprotect(*sealed) != value)
        __builtin_trap();
    return 0;
}
