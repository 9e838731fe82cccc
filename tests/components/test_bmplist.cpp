// The icon library on both engines: small and large icons, their shared index, pictures that
// do not load, and Stretch's arithmetic.
#include "components/bmplist.h"
#include "components/session.h"
#include "core/db/directdb.h"
#include "support/sessionfixture.h"

#include <QBuffer>
#include <QImageWriter>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::test;

namespace {

// Converting to 24-bit RGB first gives a file without palette or alpha. The 14-byte file header
// and 40-byte info header come first, so pixels start at byte 54; the tests below cut and patch
// the bytes by these offsets.
QByteArray bmpBytes(const QImage& img)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.convertToFormat(QImage::Format_RGB888).save(&b, "BMP");
    return out;
}

// RGB888 has no alpha channel, so pixel() reports alpha 255 and can be compared directly with qRgb
// values.
QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

} // namespace

TEST(Stretch, TwoByOneToThreeByOneWorkedByHand)
{
    // Source 2 x 1: red 0 and 200. Scale (3-1)/(2-1) = 2. Target column 1 has centre 0.5:
    // j from floor(-2.5) = -3 to ceil(3.5) = 4; the mirrored source indexes are clamped into
    // the picture. Weights f(0.5 - j) for j = -3..4 (f(3.5) = 0 is dropped):
    //   j=-3: f(3.5) = 0, dropped; -2 -> 2 -> 1 (f(2.5)); -1 -> 1 (f(1.5)); 0 -> 0 (f(0.5));
    //   1 -> 1 (f(-0.5)); 2 -> 1 (f(-1.5)); 3 -> 2*2-1-3 = 0 (f(-2.5)); 4: f(-3.5) = 0, dropped.
    // f(0.5) = 0.607927, f(1.5) = -0.135095, f(2.5) = 0.024317.
    // Sum for the channel: 200*(f(2.5) + f(1.5) + f(0.5) + f(1.5)) + 0*(f(0.5) + f(2.5))
    //   = 200 * (0.024317 - 0.135095 + 0.607927 - 0.135095) = 200 * 0.362054 = 72.41 -> 72.
    QImage src(2, 1, QImage::Format_RGB888);
    // Red steps from 0 to 200 while green and blue are flat, so one call checks both the
    // interpolation and the sum of the weights.
    src.setPixel(0, 0, qRgb(0, 10, 255));
    src.setPixel(1, 0, qRgb(200, 10, 255));
    QImage dst(3, 1, QImage::Format_RGB888);
    Stretch(src, dst);
    // Columns 0 and 2 have centres 0/2 = 0 and 2/2 = 1, exactly on the source pixels, so the
    // source values must come back unchanged.
    EXPECT_EQ(qRed(dst.pixel(0, 0)), 0);
    EXPECT_EQ(qRed(dst.pixel(1, 0)), 72);
    EXPECT_EQ(qRed(dst.pixel(2, 0)), 200);
    // No normalisation: a flat channel is multiplied by the weight sum of its column.
    // Column 1: 10 * (f(2.5)+f(1.5)+f(0.5)+f(0.5)+f(1.5)+f(2.5)) = 10 * 0.994298 = 9.94 -> 10.
    EXPECT_EQ(qGreen(dst.pixel(1, 0)), 10);
    EXPECT_EQ(qBlue(dst.pixel(1, 0)), 254); // 255 * 0.994298 = 253.55 -> 254
}

TEST(Stretch, EdgeSizesStayInsideAndFinite)
{
    struct Case {
        int sw, sh, tw, th;
    };
    // The scale is (target - 1) / (source - 1): a source side of 1 makes the divisor zero, and a
    // target side of 1 makes the scale zero. {3, 100, 32, 32} enlarges one axis while it shrinks
    // the other.
    const Case cases[] = {{1, 1, 32, 32}, {1, 1, 1, 1}, {2, 2, 1, 1}, {16, 16, 1, 32}, {3, 100, 32, 32},
                          {100, 3, 16, 16}, {16, 16, 32, 32}, {32, 32, 16, 16}, {1, 5, 3, 1}};
    for (const Case& c : cases) {
        QImage src = solid(c.sw, c.sh, QColor(100, 150, 200));
        QImage dst(c.tw, c.th, QImage::Format_RGB888);
        // A new QImage is uninitialised. Starting from black makes a pixel that Stretch skips fail
        // below, since 0 is further than 60 from 150.
        dst.fill(Qt::black);
        Stretch(src, dst);
        EXPECT_EQ(dst.size(), QSize(c.tw, c.th));
        // The weights are not normalised, so even a flat picture drifts. The check accepts 90 to
        // 210 for a green of 150.
        for (int y = 0; y < c.th; ++y)
            for (int x = 0; x < c.tw; ++x)
                EXPECT_NEAR(qGreen(dst.pixel(x, y)), 150, 60) << c.sw << "x" << c.sh << "->" << c.tw << "x" << c.th;
    }
    // Empty source: nothing happens.
    QImage dst = solid(4, 4, Qt::white);
    Stretch(QImage(), dst);
    EXPECT_EQ(dst.pixel(0, 0), qRgb(255, 255, 255));
}

TEST(IconDecoding, BadPicturesAreRefused)
{
    QByteArray good = bmpBytes(solid(4, 4, Qt::red));
    QByteArray huge = good;
    // Width field of the info header (offset 18): 100000 pixels.
    const qint32 w = 100000;
    // The non-const data() detaches the shared buffer, so good keeps its own header. The patched
    // one claims 100000 x 4 pixels over the data of a 4 x 4 picture.
    memcpy(huge.data() + 18, &w, 4);
    // The png entry is an intact picture, so its format alone is the reason to refuse it. The
    // truncated entry ends at byte 30, inside the info header.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("not a bitmap at all")},
        {"png", [] {
             QByteArray png;
             QBuffer b(&png);
             b.open(QIODevice::WriteOnly);
             solid(4, 4, Qt::red).save(&b, "PNG");
             return png;
         }()},
        {"truncated", good.left(30)},
        {"huge", huge},
    };
    for (const auto& [name, data] : cases)
        EXPECT_TRUE(DecodeIconBitmap(data).isNull()) << name;
    // The unpatched bytes decode, which shows that the refusals above come from the changes and
    // not from the helper.
    EXPECT_EQ(DecodeIconBitmap(good).size(), QSize(4, 4));
}

TEST(IconDecoding, SizedPictureCutsAndPadsBlack)
{
    // The picture is not scaled: of 100 x 3 pixels the first 16 columns stay, rows 0 to 2 are
    // white and rows 3 to 15 are padding.
    const QImage big = SizedPicture(solid(100, 3, Qt::white), 16, 16);
    EXPECT_EQ(big.size(), QSize(16, 16));
    EXPECT_EQ(big.pixel(15, 2), qRgb(255, 255, 255));
    EXPECT_EQ(big.pixel(15, 3), qRgb(0, 0, 0));
    const QImage one = SizedPicture(solid(1, 1, Qt::white), 16, 16);
    EXPECT_EQ(one.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(one.pixel(1, 0), qRgb(0, 0, 0));
}

// Tests insert their rows with addIcon, then call connect(), then build the list. TQAVBmpList
// takes no connection argument, so connect() has to come before it.
class IconLibrary : public SessionTest {
protected:
    // The defaults describe a row the list accepts; a test passes another type to get one that is
    // left out. An invalid QVariant as data stores a null picture.
    void addIcon(const QString& name, int size, const QVariant& data, int type = 51, int status = 101)
    {
        TADOQuery q;
        q.SetConnection(&conn());
        q.SQL().SetText(QStringLiteral("insert into qav_bitmaps (bmp_name, bmp_size, bmp_type, bmp_status, bmp_data) "
                                       "values (:N, :S, :T, :ST, :D)"));
        q.ParamByName(QStringLiteral("N"))->SetAsString(name);
        q.ParamByName(QStringLiteral("S"))->SetAsInteger(size);
        q.ParamByName(QStringLiteral("T"))->SetAsInteger(type);
        q.ParamByName(QStringLiteral("ST"))->SetAsInteger(status);
        // A null value carries no type of its own, so the parameter is declared a blob before the
        // value is set.
        q.ParamByName(QStringLiteral("D"))->SetDataType(ftBlob);
        q.ParamByName(QStringLiteral("D"))->SetValue(data);
        q.ExecSQL();
    }
    void connect()
    {
        ConnectDatabase(nullptr, QString(), QString(), QString(), connectionString());
    }
};

TEST_P(IconLibrary, SmallAndLargeShareOneIndex)
{
    QAV_SESSION_SETUP_OR_SKIP();
    QImage withCorner = solid(16, 16, Qt::red);
    withCorner.setPixel(0, 15, qRgb(0, 255, 0)); // the transparent colour
    // This pixel repeats the colour of the bottom left corner, so it must turn transparent in the
    // masked picture, while its red neighbour at (6, 5) stays opaque.
    withCorner.setPixel(5, 5, qRgb(0, 255, 0));
    addIcon("both", 2, bmpBytes(withCorner));
    addIcon("both", 3, bmpBytes(solid(32, 32, Qt::blue)));
    addIcon("nulllarge", 2, bmpBytes(solid(16, 16, Qt::white)));
    addIcon("nulllarge", 3, QVariant());
    addIcon("onlylarge", 3, bmpBytes(solid(40, 40, Qt::yellow)));
    addIcon("small", 2, bmpBytes(solid(8, 4, Qt::white)));
    addIcon("other", 2, bmpBytes(solid(16, 16, Qt::white)), 52);
    connect();
    TQAVBmpList list;
    // Database order (here the order of insertion, which is also the names' order).
    ASSERT_EQ(list.Names, (QStringList{"both", "nulllarge", "small"}));
    const int small = list.IndexOf(QStringLiteral("small"));
    // This must be checked before IndexOfLarge is asked for "onlylarge", which appends a name.
    // "nulllarge" and "small" have no usable large row, yet they hold a place here, filled by
    // scaling up the small picture.
    EXPECT_EQ(list.LargeNames, list.Names);
    EXPECT_EQ(list.Images.Count(), 3);
    EXPECT_EQ(list.LargeImages.Count(), 3);
    EXPECT_EQ(list.IndexOf(QStringLiteral("BOTH")), 0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("other")), -1);
    EXPECT_EQ(list.IndexOfLarge(QStringLiteral("both")), 0);
    // The stored large picture, the scaled one, and the mask of the small one.
    EXPECT_EQ(list.LargeImages.Image(0).pixel(10, 10), qRgb(0, 0, 255));
    EXPECT_TRUE(list.Images.HasMask(0));
    EXPECT_EQ(qAlpha(list.Images.Masked(0).pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(list.Images.Masked(0).pixel(6, 5)), 255);
    EXPECT_FALSE(list.LargeImages.HasMask(small));
    EXPECT_EQ(list.LargeImages.Image(small).size(), QSize(32, 32));
    // Padding of the small 8 x 4 picture is black; the scaled picture shows both.
    EXPECT_EQ(list.Images.Image(small).pixel(2, 2), qRgb(255, 255, 255));
    // The picture covers x 0 to 7 and y 0 to 3 of the 16 x 16 icon. Doubled in size it ends near
    // (15, 7), so (30, 30) is padding too.
    EXPECT_EQ(list.Images.Image(small).pixel(12, 12), qRgb(0, 0, 0));
    EXPECT_EQ(list.LargeImages.Image(small).pixel(30, 30), qRgb(0, 0, 0));
    // A name with only a large row is appended behind.
    EXPECT_EQ(list.IndexOfLarge(QStringLiteral("onlylarge")), 3);
    // Asking again in another case must find the entry added by the first call at index 3, not
    // append a fourth index.
    EXPECT_EQ(list.IndexOfLarge(QStringLiteral("ONLYLARGE")), 3);
    EXPECT_EQ(list.IndexOfLarge(QStringLiteral("unknown")), -1);
    EXPECT_EQ(list.LargeImages.Image(3).size(), QSize(32, 32));

    QImage glyph;
    list.GetBitmap(&glyph, QStringLiteral("small"));
    EXPECT_EQ(glyph.size(), QSize(16, 16));
    // The 2 x 2 size differs from an icon's 16 x 16, so an unknown name that overwrote the target
    // would show.
    QImage untouched = solid(2, 2, Qt::red);
    list.GetBitmap(&untouched, QStringLiteral("unknown"));
    EXPECT_EQ(untouched.size(), QSize(2, 2));
    list.GetBitmap(nullptr, QStringLiteral("small"));

    EXPECT_EQ(list.GetNameSafe(-1), QString());
    // Index 3 exists among the large names by now, but the lookup goes by the three small names.
    // GetNames throws for the same index.
    EXPECT_EQ(list.GetNameSafe(3), QString());
    EXPECT_EQ(list.GetNameSafe(2), QStringLiteral("small"));
    EXPECT_THROW(list.GetNames(3), std::out_of_range);
    EXPECT_EQ(list.GetNames(1), QStringLiteral("nulllarge"));
}

TEST_P(IconLibrary, APictureThatDoesNotLoadFailsTheOpenNamingIt)
{
    QAV_SESSION_SETUP_OR_SKIP();
    // The cut picture keeps its 54 header bytes and 6 bytes of pixels, where 16 x 16 needs 16 * 48
    // = 768, so the header reads well but the data run out.
    const std::pair<const char*, QVariant> cases[] = {
        {"nullpic", QVariant()},
        {"textpic", QByteArray("no bitmap")},
        {"cutpic", bmpBytes(solid(16, 16, Qt::red)).left(60)},
    };
    for (const auto& [name, data] : cases) {
        // The table is emptied each time so that the bad row is the sole one and the name in the
        // error can come from nowhere else.
        conn().Execute(QStringLiteral("delete from qav_bitmaps"));
        addIcon(QString::fromUtf8(name), 2, data);
        connect();
        try {
            TQAVBmpList list;
            ADD_FAILURE() << name;
        } catch (const EIconError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(name))) << e.what();
        }
    }
    // A broken large picture fails as well when it is asked for.
    conn().Execute(QStringLiteral("delete from qav_bitmaps"));
    addIcon("late", 3, QByteArray("junk"));
    connect();
    // Building the list succeeds because the broken row is a large one without a small partner; it
    // is first decoded by the IndexOfLarge call.
    TQAVBmpList list;
    EXPECT_THROW(list.IndexOfLarge(QStringLiteral("late")), EIconError);
}

TEST_P(IconLibrary, OddSizesAreCutOrPaddedAndScaled)
{
    QAV_SESSION_SETUP_OR_SKIP();
    addIcon("dot", 2, bmpBytes(solid(1, 1, Qt::white)));
    addIcon("wide", 2, bmpBytes(solid(100, 3, Qt::white)));
    // The two pictures of "wide" are cut on different axes: the small one keeps rows 0 to 2, the
    // large one columns 0 to 2. A large icon scaled from the small one would therefore fail the
    // pixel checks.
    addIcon("wide", 3, bmpBytes(solid(3, 100, Qt::white)));
    connect();
    TQAVBmpList list;
    ASSERT_EQ(list.Names, (QStringList{"dot", "wide"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list.Images.Image(i).size(), QSize(16, 16));
        EXPECT_EQ(list.LargeImages.Image(i).size(), QSize(32, 32));
    }
    EXPECT_EQ(list.Images.Image(0).pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(list.Images.Image(0).pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(list.Images.Image(1).pixel(15, 2), qRgb(255, 255, 255));
    EXPECT_EQ(list.LargeImages.Image(1).pixel(2, 31), qRgb(255, 255, 255)); // the stored one, cut
    EXPECT_EQ(list.LargeImages.Image(1).pixel(3, 0), qRgb(0, 0, 0));
}

TEST_P(IconLibrary, SessionStepsCreateAndFreeIt)
{
    QAV_SESSION_SETUP_OR_SKIP();
    addIcon("one", 2, bmpBytes(solid(16, 16, Qt::red)));
    // The icon step is placed into the standard steps by the name of a neighbour, and the destroy
    // steps are replaced by the icon one alone. BmpList must be set after OpenSession and null
    // again after DataModuleDestroy.
    TDM::Steps steps = TDM::StandardOpenSteps();
    TDM::InsertStep(steps, QStringLiteral("DownloadSettings"), IconLibraryStep());
    TDM& d = makeDM(QStringList(), QStringLiteral("/opt/qav/qav"), steps);
    d.DestroySteps = {IconLibraryDestroyStep()};
    d.OpenSession();
    ASSERT_NE(d.BmpList, nullptr);
    EXPECT_EQ(d.BmpList->Names, QStringList{"one"});
    d.DataModuleDestroy();
    EXPECT_EQ(d.BmpList, nullptr);
}

// Without this line the TEST_P bodies above would not run. It repeats them for the values of
// bothEngines(), with engineName labelling the results.
INSTANTIATE_TEST_SUITE_P(Engines, IconLibrary, bothEngines(), engineName);
