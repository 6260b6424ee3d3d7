// data/dovrix.ico, the Windows programs' icon kept in the tree (the cross build cannot paint it):
// a well-formed icon file whose images are what the application icon paints at their sizes, so a
// change of the picture that was not carried into the file fails here. Renew the file with
// dovrix-make-icons (data/) and copy its dovrix.ico into data/.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "AppIcon.h"
#include "WidgetTestApp.h"

namespace {

uint32_t LE(const QByteArray& b, qsizetype at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The largest difference of one colour channel between two images of one size, alpha included.
int LargestDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  int worst = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      for (int d :
           {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)})
        worst = std::max(worst, std::abs(d));
    }
  return worst;
}

TEST(AppIconFile, HoldsThePaintedIconAtEverySize) {
  WidgetTestApp();
  QFile file(QStringLiteral(DOVRIX_ICO_PATH));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << DOVRIX_ICO_PATH;
  const QByteArray ico = file.readAll();
  ASSERT_GE(ico.size(), 6);
  EXPECT_EQ(LE(ico, 0, 2), 0u);
  ASSERT_EQ(LE(ico, 2, 2), 1u) << "not an icon file";
  const uint32_t count = LE(ico, 4, 2);
  ASSERT_GE(ico.size(), 6 + 16 * static_cast<qsizetype>(count));

  std::set<int> sizes;
  for (uint32_t i = 0; i < count; ++i) {
    const qsizetype entry = 6 + 16 * static_cast<qsizetype>(i);
    const int width = ico[entry] ? static_cast<uint8_t>(ico[entry]) : 256;
    const int height = ico[entry + 1] ? static_cast<uint8_t>(ico[entry + 1]) : 256;
    const uint32_t bytes = LE(ico, entry + 8, 4), offset = LE(ico, entry + 12, 4);
    SCOPED_TRACE(testing::Message() << "entry " << i << ", " << width << " px");
    EXPECT_EQ(width, height);
    EXPECT_EQ(LE(ico, entry + 6, 2), 32u) << "bits per pixel";
    ASSERT_LE(static_cast<qsizetype>(offset) + bytes, ico.size());
    const QImage image = QImage::fromData(ico.mid(offset, bytes), "PNG");
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(width, height));
    // Painted by another build of Qt the edges may round differently, a step or two.
    EXPECT_LE(LargestDifference(image, DovrixIconImage(width)), 4);
    sizes.insert(width);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));
}

}  // namespace
