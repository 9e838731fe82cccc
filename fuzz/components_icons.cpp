// Icon bytes as the table stores them: decoded as a bitmap, made 16 x 16 and 32 x 32 and
// scaled with Stretch in both directions. Nothing may crash, and every picture keeps its size.
#include "components/bmplist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QImage img = qav::DecodeIconBitmap(bytes);
    if (img.isNull())
        return 0;
    for (int side : {16, 32}) {
        QImage direct(side, side, QImage::Format_RGB888);
        direct.fill(Qt::black);
        qav::Stretch(img, direct);
        const QImage sized = qav::SizedPicture(img, side, side);
        QImage scaled(2 * side, side / 2, QImage::Format_RGB888);
        scaled.fill(Qt::black);
        qav::Stretch(sized, scaled);
        if (direct.size() != QSize(side, side) || sized.size() != QSize(side, side) ||
            scaled.size() != QSize(2 * side, side / 2))
            __builtin_trap();
    }
    return 0;
}
