#pragma once
// The icon library: every picture of the client's interface comes from the table
// qav_bitmaps by name. The 16 x 16 icons are read once when the session opens; the 32 x 32
// ones are read from the table or scaled up from the small ones, and one index serves both
// image lists.
#include "script/mainwindow.h"
#include "components/imagelist.h"

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <stdexcept>

namespace qav {

class TTranslateQuery;

// A picture of the table that cannot be used; the message names the icon.
class EIconError : public std::runtime_error {
public:
    explicit EIconError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The largest picture side a stored icon may have (bigger ones are refused, not decoded).
inline constexpr int kMaxIconSide = 1024; // an icon larger than this is refused, not scaled for seconds

// Decodes a stored Windows bitmap; a null image when the bytes are no usable bitmap.
QImage DecodeIconBitmap(const QByteArray& data);

// Lanczos3 two-pass resampling of source into target (target keeps its size; both become
// 24 bits per pixel). Weights are not normalised; sums are single precision, rounded to the
// nearest integer (ties to even) and clamped to 0..255.
void Stretch(const QImage& source, QImage& target);

class TQAVBmpList : public IIconLibrary {
public:
    // Prepares the large-icon query and loads the small icons on the shared connection.
    // Raises EIconError for a picture that does not load, and the database's errors.
    TQAVBmpList();
    ~TQAVBmpList();
    TQAVBmpList(const TQAVBmpList&) = delete;
    TQAVBmpList& operator=(const TQAVBmpList&) = delete;

    QStringList Names, LargeNames;
    TImageList Images{16, 16};
    TImageList LargeImages{32, 32};

    // -1 when absent; names compare without regard to case.
    int IndexOf(const QString& name) const override;
    // The small icon as a picture for menus and buttons; a null pixmap for an unknown name.
    QPixmap IconBitmap(const QString& name) const override;
    int IndexOfLarge(const QString& name) override;
    // Copies the small icon into bitmap; nothing for an unknown name or a null bitmap.
    void GetBitmap(QImage* bitmap, const QString& name) const;
    // Raises std::out_of_range "List index out of bounds (i)" outside the list.
    QString GetNames(int index) const;
    QString GetNameSafe(int index) const;
    QString NameOf(int index) const override { return GetNameSafe(index); }

private:
    void LoadBitmaps();
    int LoadLargeBitmap(const QString& name);
    int AddScaled(const QString& name, int smallIndex);
    std::unique_ptr<TTranslateQuery> LargeQuery;
};

} // namespace qav
