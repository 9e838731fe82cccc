// The XML reader on arbitrary bytes: tokens or its own error, never a crash or a hang.
#include "core/xml/xmlreader.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer buf;
    buf.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buf.open(QIODevice::ReadOnly);
    qav::TXmlReader reader;
    try {
        reader.Open(&buf, false);
        // Every token takes at least one character, so the input bounds the loop.
        for (size_t i = 0; i <= size + 1; ++i) {
            const quint8 kind = reader.Read();
            if (kind > qav::xkEnd)
                __builtin_trap();
            if (kind == qav::xkEnd) {
                if (!reader.Eof() || reader.Read() != qav::xkEnd)
                    __builtin_trap();
                return 0;
            }
        }
        __builtin_trap(); // more tokens than characters
    } catch (const qav::EXmlReader&) {
    }
    return 0;
}
