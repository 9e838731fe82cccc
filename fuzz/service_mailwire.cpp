// A hostile POP3 or SMTP peer: arbitrary replies through both clients, never a crash or a
// message taken from a cut-off retrieval.
#include "core/net/linesocket.h"
#include "service/providers/mailmessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        qav::MemoryLineStream s(in);
        qav::Pop3Client pop(s, 0);
        if (pop.greeting() && pop.login(QStringLiteral("u"), QStringLiteral("p"))) {
            const int n = pop.stat();
            for (int i = 1; i <= n && i <= 4; ++i) {
                pop.uidl(i);
                // Lines come back joined by CR LF: a bare LF may grow by one byte, no more.
                if (const auto m = pop.retr(i); m && m->size() > 2 * in.size())
                    __builtin_trap();
                pop.dele(i);
            }
            pop.quit();
        }
    }
    {
        qav::MemoryLineStream s(in);
        qav::SmtpClient smtp(s, 0, [](int, const QString&) {});
        if (smtp.open("me"))
            smtp.send(QStringLiteral("a@x"), {QStringLiteral("b@y"), QStringLiteral("c@z")}, "Subject: s\r\n\r\n.x\r\n");
        smtp.quit();
    }
    return 0;
}
