/*
 * Keeps pictures in one common size by cutting or padding them as they are stored, so that a
 * stored picture and its mask match pixel for pixel. Adding returns the new last index; reading
 * back combines picture and mask into an image with alpha. An index outside the list answers a
 * null image or false.
 */
#include "components/imagelist.h"

#include <QPainter>

namespace qav {

QImage SizedPicture(const QImage& picture, int width, int height)
{
    QImage out(width, height, QImage::Format_RGB888);
    out.fill(Qt::black);
    // After conversion both images use three bytes per pixel, which the row copy below depends on.
    // A null picture has no rows, so the result stays black.
    const QImage src = picture.convertToFormat(QImage::Format_RGB888);
    // A 20x10 picture in a 16x16 list gives w = 16 and h = 10: four columns are cut and rows 10 to
    // 15 stay black.
    const int w = std::min(width, src.width());
    const int h = std::min(height, src.height());
    for (int y = 0; y < h; ++y)
        memcpy(out.scanLine(y), src.constScanLine(y), size_t(w) * 3);
    return out;
}

void TImageList::SetAllocBy(int count)
{
    if (count > 0)
        FItems.reserve(FItems.size() + size_t(count));
}

int TImageList::Add(const QImage& picture)
{
    FItems.push_back({SizedPicture(picture, FWidth, FHeight), QImage()});
    return Count() - 1;
}

int TImageList::AddMasked(const QImage& picture, QColor transparent)
{
    Item item{SizedPicture(picture, FWidth, FHeight), QImage()};
    item.mask = QImage(FWidth, FHeight, QImage::Format_ARGB32);
    // Alpha is left out of the comparison. The padding is already in place here, so a black key
    // makes it transparent too.
    const QRgb key = transparent.rgb() & 0xFFFFFF;
    for (int y = 0; y < FHeight; ++y) {
        const uchar* p = item.image.constScanLine(y);
        auto* m = reinterpret_cast<QRgb*>(item.mask.scanLine(y));
        for (int x = 0; x < FWidth; ++x, p += 3)
            m[x] = (qRgb(p[0], p[1], p[2]) & 0xFFFFFF) == key ? 0u : 0xFF000000u;
    }
    FItems.push_back(std::move(item));
    return Count() - 1;
}

QImage TImageList::Image(int index) const
{
    if (index < 0 || index >= Count())
        return QImage();
    return FItems[size_t(index)].image;
}

bool TImageList::HasMask(int index) const
{
    return index >= 0 && index < Count() && !FItems[size_t(index)].mask.isNull();
}

QImage TImageList::Masked(int index) const
{
    if (index < 0 || index >= Count())
        return QImage();
    const Item& it = FItems[size_t(index)];
    QImage out = it.image.convertToFormat(QImage::Format_ARGB32);
    if (!it.mask.isNull())
        for (int y = 0; y < FHeight; ++y) {
            auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
            const auto* m = reinterpret_cast<const QRgb*>(it.mask.constScanLine(y));
            for (int x = 0; x < FWidth; ++x)
                if (!m[x])
                    o[x] = 0;
        }
    return out;
}

} // namespace qav
