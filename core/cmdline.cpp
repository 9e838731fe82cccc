#include "core/cmdline.h"

#include <cstring>

namespace qav {

QStringList ReadArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void WipeArguments(int argc, char** argv, std::initializer_list<int> indexes)
{
    for (int i : indexes)
        if (i > 0 && i < argc && argv[i]) {
            // Through a volatile pointer: the compiler must not drop stores nobody reads.
            volatile char* p = argv[i];
            while (*p)
                *p++ = 0;
        }
}

} // namespace qav
