/*
 * Reads stored bitmaps from the database, decodes them to 24-bit RGB and keeps them by name in a
 * small and a large image list. The constructor prepares the large-icon query before it loads the
 * small icons, because that loop runs the query for each name. Where no large picture is stored,
 * one is resampled from the small icon. A name and its picture are added together, so that an
 * index found in a name list also fits the image list beside it. Bytes that do not decode come
 * back as a null image, which the loading code turns into EIconError.
 */
#include "components/bmplist.h"

#include "core/db/directdb.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>
#include <list>

namespace qav {

namespace {

// A linear search; of names that differ only in case the first one wins.
int indexOfName(const QStringList& names, const QString& name)
{
    for (int i = 0; i < names.size(); ++i)
        if (names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QImage loadIcon(const QString& name, const QByteArray& data)
{
    const QImage img = DecodeIconBitmap(data);
    if (img.isNull())
        throw EIconError(QStringLiteral("Icon \"%1\": the picture cannot be loaded").arg(name));
    return img;
}

// The corner pixel serves as the transparent colour for AddMasked. Rows count from the top, so the
// bottom one is height - 1; the picture must not be empty.
QColor bottomLeft(const QImage& img) { return QColor(img.pixel(0, img.height() - 1)); }

// ---- Lanczos3 ----

constexpr double kSupport = 3.0;

double sinc(double x)
{
    // The limit at zero, where the division would give 0 / 0.
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x)
{
    if (x < 0)
        x = -x;
    return x < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0;
}

struct Contributor {
    int pixel;
    float weight;
};
// The contributors of every target index, flattened: those of index i are
// items[first[i] .. first[i + 1]).
struct ContributorList {
    std::vector<int> first;
    std::vector<Contributor> items;
};

// The mirrored index, then clamped into the picture (a mirror of a short side may still fall
// outside it).
int sourceIndex(int j, int size)
{
    // The left mirror leaves out the edge pixel and the right one repeats it: with size 16, -1
    // becomes 1, while 16 becomes 15. With size 1, 3 becomes -2 and needs the clamp.
    if (j < 0)
        j = -j;
    if (j >= size)
        j = 2 * size - 1 - j;
    return std::clamp(j, 0, size - 1);
}

// The scale maps the first and last pixels of both sides onto each other: from 16 to 32 it is 31 /
// 15, so target 31 has its centre c at source 15. Mirroring can put one source pixel into a list
// twice; the sums simply add both weights.
ContributorList makeContributors(int targetSize, int sourceSize)
{
    // A one-pixel side on either end takes target / source.
    const float scale = (sourceSize == 1 || targetSize == 1) ? float(targetSize) / float(sourceSize)
                                                             : float(targetSize - 1) / float(sourceSize - 1);
    ContributorList list;
    list.first.reserve(size_t(targetSize) + 1);
    for (int i = 0; i < targetSize; ++i) {
        list.first.push_back(int(list.items.size()));
        const double c = double(i) / double(scale);
        // Enlarging keeps the kernel at its own width. From 16 to 32, target 1 has c = 0.48: j
        // runs from -3 to 4, both ends weigh zero and drop out, and six contributors remain.
        if (scale >= 1.0f) {
            for (int j = int(std::floor(c - kSupport)); j <= int(std::ceil(c + kSupport)); ++j) {
                const float w = float(lanczos3(c - j));
                if (w != 0.0f)
                    list.items.push_back({sourceIndex(j, sourceSize), w});
            }
        } else {
            // Shrinking widens the kernel by 1 / scale, so that all source pixels under a target
            // pixel count. The factor scale in the weight makes up for the larger number of
            // contributors.
            const double width = kSupport / double(scale);
            for (int j = int(std::floor(c - width)); j <= int(std::ceil(c + width)); ++j) {
                const float w = float(lanczos3((c - j) * double(scale)) * double(scale));
                if (w != 0.0f)
                    list.items.push_back({sourceIndex(j, sourceSize), w});
            }
        }
    }
    // The closing entry gives the last index an end too, so readers can use first[i + 1] without a
    // special case.
    list.first.push_back(int(list.items.size()));
    return list;
}

// Icons come in a few sizes only: the lists of the last pairs are kept, the one used last at
// the back, so that the two lists of one Stretch stay valid while it runs.
const ContributorList& contributors(int targetSize, int sourceSize)
{
    struct Entry {
        int target, source;
        ContributorList list;
    };
    // One cache per thread, so no lock is needed. A std::list keeps its entries in place, so a
    // returned reference survives splicing and the removal of other entries.
    thread_local std::list<Entry> cache;
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->target == targetSize && it->source == sourceSize) {
            cache.splice(cache.end(), cache, it);
            return cache.back().list;
        }
    if (cache.size() >= 8)
        cache.pop_front();
    cache.push_back({targetSize, sourceSize, makeContributors(targetSize, sourceSize)});
    return cache.back().list;
}

uchar channel(float v)
{
    const long r = std::lrint(v); // the default rounding: to nearest, ties to even
    return uchar(std::clamp(r, 0L, 255L));
}

} // namespace

namespace {
// Going through uchar keeps bytes from 0x80 up from being sign-extended. The caller must make sure
// that at + 3 lies inside the data.
quint32 le32(const QByteArray& d, int at)
{
    return quint32(uchar(d[at])) | quint32(uchar(d[at + 1])) << 8 | quint32(uchar(d[at + 2])) << 16 |
           quint32(uchar(d[at + 3])) << 24;
}

// An uncompressed bitmap must hold all its rows: the reader would fill a cut one with zeros.
bool complete(const QByteArray& d)
{
    // 54 bytes are the 14 of the file header and the 40 of the info header, so the fixed offsets
    // read below, up to 33, lie inside the data.
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return false;
    const quint32 offBits = le32(d, 10), headerSize = le32(d, 14);
    if (headerSize < 40)
        return true; // an old-style header: the reader checks it
    const qint64 w = qint32(le32(d, 18)), h = qint32(le32(d, 22));
    const int bits = uchar(d[28]) | uchar(d[29]) << 8;
    const quint32 compression = le32(d, 30);
    if (compression != 0 && compression != 3)
        return true; // run-length data has no fixed size
    // Rows are padded to four bytes: 17 pixels of 24 bits are 408 bits, which gives 13 words or 52
    // bytes.
    const qint64 stride = ((w * bits + 31) / 32) * 4;
    if (stride < 0)
        return true; // a negative width: the reader refuses it
    // A negative height means rows stored top-down, so only its size counts. With 16 rows of 48
    // bytes, a room of 768 holds them all, while 767 / 48 gives 15 and the picture is refused.
    const qint64 rows = h < 0 ? -h : h, room = qint64(d.size()) - qint64(offBits);
    // Divided, not multiplied: a huge height times the stride would overflow.
    return room >= 0 && (stride == 0 || rows <= room / stride);
}
} // namespace

QImage DecodeIconBitmap(const QByteArray& data)
{
    if (!complete(data))
        return QImage();
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, "bmp");
    reader.setDecideFormatFromContent(false);
    // The size comes from the header, so an oversized picture is turned away before its pixels are
    // decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > kMaxIconSide ||
        size.height() > kMaxIconSide)
        return QImage();
    QImage img;
    if (!reader.read(&img) || img.isNull())
        return QImage();
    return img.convertToFormat(QImage::Format_RGB888);
}

void Stretch(const QImage& sourceIn, QImage& target)
{
    // An empty side on either picture leaves target as it was.
    if (sourceIn.isNull() || sourceIn.width() == 0 || sourceIn.height() == 0 || target.width() == 0 ||
        target.height() == 0)
        return;
    const QImage source =
        sourceIn.format() == QImage::Format_RGB888 ? sourceIn : sourceIn.convertToFormat(QImage::Format_RGB888);
    if (target.format() != QImage::Format_RGB888)
        target = target.convertToFormat(QImage::Format_RGB888);
    const int sw = source.width(), sh = source.height();
    const int tw = target.width(), th = target.height();

    // Pass 1 into a work picture of target width and source height.
    thread_local std::vector<uchar> work;
    // The buffer is reused and not cleared; pass 1 writes each byte that pass 2 reads. Its rows
    // are packed without padding, unlike those of a QImage, which are reached through the scan
    // line calls.
    work.resize(size_t(tw) * size_t(sh) * 3);
    const ContributorList& horizontal = contributors(tw, sw);
    for (int y = 0; y < sh; ++y) {
        const uchar* in = source.constScanLine(y);
        uchar* out = work.data() + size_t(y) * size_t(tw) * 3;
        for (int x = 0; x < tw; ++x) {
            float r = 0, g = 0, b = 0;
            for (int k = horizontal.first[size_t(x)]; k < horizontal.first[size_t(x) + 1]; ++k) {
                const Contributor& c = horizontal.items[size_t(k)];
                const uchar* p = in + c.pixel * 3;
                r += c.weight * float(p[0]);
                g += c.weight * float(p[1]);
                b += c.weight * float(p[2]);
            }
            // The sums are rounded to bytes between the passes too; carrying floats into pass 2
            // would change the resulting pixels.
            out[x * 3] = channel(r);
            out[x * 3 + 1] = channel(g);
            out[x * 3 + 2] = channel(b);
        }
    }
    const ContributorList& vertical = contributors(th, sh);
    for (int y = 0; y < th; ++y) {
        uchar* out = target.scanLine(y);
        for (int x = 0; x < tw; ++x) {
            float r = 0, g = 0, b = 0;
            for (int k = vertical.first[size_t(y)]; k < vertical.first[size_t(y) + 1]; ++k) {
                const Contributor& c = vertical.items[size_t(k)];
                const uchar* p = work.data() + (size_t(c.pixel) * size_t(tw) + size_t(x)) * 3;
                r += c.weight * float(p[0]);
                g += c.weight * float(p[1]);
                b += c.weight * float(p[2]);
            }
            out[x * 3] = channel(r);
            out[x * 3 + 1] = channel(g);
            out[x * 3 + 2] = channel(b);
        }
    }
}

// ---- the library ----

TQAVBmpList::TQAVBmpList()
{
    LargeQuery.reset(CreateTranslateQuery(nullptr));
    LargeQuery->SetName(QStringLiteral("LargeQuery"));
    LargeQuery->SQL().SetText(QStringLiteral("Select bmp_data from qav_bitmaps where bmp_name = :BMP_NAME and "
                                             "bmp_size = 3 and bmp_type = 51 and bmp_status = 101"));
    TParameter* p = LargeQuery->ParamByName(QStringLiteral("BMP_NAME"));
    p->SetDataType(ftString);
    p->SetDirection(pdInput);
    LargeQuery->Prepare();
    LoadBitmaps();
}

// Defined here because the header only declares TTranslateQuery, and unique_ptr needs the complete
// type to delete it.
TQAVBmpList::~TQAVBmpList() = default;

void TQAVBmpList::LoadBitmaps()
{
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("BmpQuery"));
    q->SQL().SetText(QStringLiteral("Select bmp_name, bmp_data from qav_bitmaps where bmp_size = 2 and bmp_type = 51 "
                                    "and bmp_status = 101"));
    q->Open();
    Images.SetAllocBy(q->RecordCount());
    for (q->First(); !q->Eof(); q->Next()) {
        const QString name = q->Fields(0)->AsString();
        const QImage img = SizedPicture(loadIcon(name, q->Fields(1)->AsBytes()), 16, 16);
        Names << name;
        const int index = Images.AddMasked(img, bottomLeft(img));
        // This runs while q is still open on its own rows, which is why the large icons have a
        // separate query.
        if (LoadLargeBitmap(name) == -1)
            AddScaled(name, index);
    }
}

int TQAVBmpList::AddScaled(const QString& name, int smallIndex)
{
    QImage large(32, 32, QImage::Format_RGB888);
    // A new QImage holds undefined pixels; the fill gives a defined picture even if Stretch
    // returns early.
    large.fill(Qt::black);
    Stretch(Images.Image(smallIndex), large);
    LargeNames << name;
    return LargeImages.Add(large);
}

// Returns the new index in the large list, or -1 when there is no row or its data is null. A
// picture that does not decode raises an exception instead and is not replaced by a scaled one.
int TQAVBmpList::LoadLargeBitmap(const QString& name)
{
    LargeQuery->ParamByName(QStringLiteral("BMP_NAME"))->SetAsString(name);
    LargeQuery->Open();
    // Closes the query on each way out, also when loadIcon throws, so that the next name can open
    // it again.
    struct Closer {
        TTranslateQuery* q;
        ~Closer() { q->Close(); }
    } closer{LargeQuery.get()};
    if (LargeQuery->Eof() || LargeQuery->Fields(0)->IsNull())
        return -1;
    const QImage img = SizedPicture(loadIcon(name, LargeQuery->Fields(0)->AsBytes()), 32, 32);
    LargeNames << name;
    return LargeImages.AddMasked(img, bottomLeft(img));
}

int TQAVBmpList::IndexOf(const QString& name) const { return indexOfName(Names, name); }

// Tries the list, then the table, then scaling the small icon. What is found is added to the list,
// so later calls stop at the first step; an unknown name asks the database each time.
int TQAVBmpList::IndexOfLarge(const QString& name)
{
    const int i = indexOfName(LargeNames, name);
    if (i >= 0)
        return i;
    const int loaded = LoadLargeBitmap(name);
    if (loaded != -1)
        return loaded;
    const int small = IndexOf(name);
    if (small >= 0)
        return AddScaled(name, small);
    return -1;
}

void TQAVBmpList::GetBitmap(QImage* bitmap, const QString& name) const
{
    const int i = IndexOf(name);
    if (!bitmap || i < 0)
        return;
    *bitmap = Images.Image(i);
}

QString TQAVBmpList::GetNames(int index) const
{
    if (index < 0 || index >= Names.size())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
    return Names.at(index);
}

QString TQAVBmpList::GetNameSafe(int index) const
{
    return index >= 0 && index < Names.size() ? Names.at(index) : QString();
}

QPixmap TQAVBmpList::IconBitmap(const QString& name) const
{
    QImage img;
    GetBitmap(&img, name);
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

} // namespace qav
