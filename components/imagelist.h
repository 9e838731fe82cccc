#pragma once
// A list of fixed-size pictures addressed by position, each with an optional mask: the
// image lists that menus, trees, tabs and the side bar share.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <vector>

namespace qav {

class TImageList {
public:
    TImageList(int width, int height) : FWidth(width), FHeight(height) {}

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FItems.size()); }
    // The allocation step (a hint: room for that many more pictures).
    void SetAllocBy(int count);

    // Adds the picture (made the list's size first, cut or padded black) without a mask;
    // answers its index.
    int Add(const QImage& picture);
    // Adds it with every pixel of the colour transparent.
    int AddMasked(const QImage& picture, QColor transparent);
    void Clear() { FItems.clear(); }

    // The picture as stored (24 bits per pixel), and with its mask applied as alpha.
    QImage Image(int index) const;
    QImage Masked(int index) const;
    bool HasMask(int index) const;
    QPixmap Pixmap(int index) const { return QPixmap::fromImage(Masked(index)); }
    QIcon Icon(int index) const { return QIcon(Pixmap(index)); }

private:
    struct Item {
        QImage image; // Format_RGB888
        QImage mask;  // Format_Mono-like alpha (ARGB32) or null
    };
    int FWidth, FHeight;
    std::vector<Item> FItems;
};

// The picture made width x height by setting its size, not by scaling: larger pictures are
// cut, smaller ones padded black (a new bitmap of that size with the picture top-left).
QImage SizedPicture(const QImage& picture, int width, int height);

} // namespace qav
