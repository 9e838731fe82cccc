// Arbitrary mails through the header parser, the charset rule, the stored subject and the
// sender's address: no crash, the address a part of the From text.
#include "service/providers/mailmessage.h"
#include "service/providers/mailprovider.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const qav::ParsedMail m = qav::parseMail(raw);
    const QString cs = qav::messageCharset(m, raw);
    qav::storedSubject(m, cs);
    qav::storedSubject(m, QStringLiteral("KOI8-R"));
    const QString addr = qav::senderAddress(m.from);
    if (!addr.isEmpty() && !m.from.contains(addr))
        __builtin_trap();
    QString to;
    qav::mayRespond(m, QStringLiteral("box@x"), &to);
    const QByteArray resp = qav::automaticResponse(raw.left(512), QStringLiteral("box@x"), to, m.subject);
    (void)resp;
    return 0;
}
