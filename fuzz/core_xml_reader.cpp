// The XML reader on arbitrary bytes: tokens or its own error, never a crash or a hang; the
// attributes taken with their start tag are the attribute tokens read one by one.
#include "core/xml/xmlreader.h"

#include <QBuffer>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

QStringList readAll(const uint8_t* data, size_t size, bool takeAttributes)
{
    QBuffer buf;
    buf.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buf.open(QIODevice::ReadOnly);
    qav::TXmlReader reader;
    QStringList out;
    auto add = [&](quint8 kind, QStringView name, QStringView value) {
        QString t = QString::number(kind);
        t.append(QLatin1Char(' ')).append(name).append(QLatin1Char('=')).append(value);
        out << t;
    };
    try {
        reader.Open(&buf, false);
        // Every token takes at least one character, so the input bounds the loop.
        for (size_t i = 0; i <= size + 1; ++i) {
            const quint8 kind = reader.Read();
            if (kind > qav::xkEnd)
                __builtin_trap();
            add(kind, reader.NameView(), reader.ValueView());
            if (kind == qav::xkText) {
                bool blank = true, lineBreak = false;
                for (const QChar c : reader.ValueView()) {
                    blank &= c.unicode() <= 32;
                    lineBreak |= c.unicode() == 10 || c.unicode() == 13;
                }
                if (reader.TextIsIndentation() != (blank && lineBreak)
                    || (!reader.ValueMayHoldEntity() && reader.ValueView().contains(QLatin1Char('&'))))
                    __builtin_trap();
            }
            if (kind == qav::xkEnd) {
                if (!reader.Eof() || reader.Read() != qav::xkEnd)
                    __builtin_trap();
                return out;
            }
            if (kind == qav::xkStartTag && takeAttributes) {
                for (const qav::TXmlReader::Attribute& a : reader.TakeAttributes()) {
                    if (a.mayHoldEntity != a.value.contains(QLatin1Char('&')))
                        __builtin_trap();
                    add(qav::xkAttribute, a.name, a.value);
                }
            }
        }
        __builtin_trap(); // more tokens than characters
    } catch (const qav::EXmlReader& e) {
        out << e.message();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (readAll(data, size, false) != readAll(data, size, true))
        __builtin_trap();
    return 0;
}
