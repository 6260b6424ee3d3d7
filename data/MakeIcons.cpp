// Writes the application icon as PNG files of the usual sizes and as the Windows icon dovrix.ico
// (the same sizes, each entry a PNG image), which the Windows programs' resources carry and which
// is kept in data/ for the cross build: dovrix-make-icons OUTDIR.
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QSaveFile>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "AppIcon.h"

namespace {

const int Sizes[] = {16, 32, 48, 64, 128, 256};

void PutLE(QByteArray& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An icon file: the header, one 16-byte directory entry per image, then the images as PNG.
QByteArray IcoFile() {
  std::vector<QByteArray> images;
  for (int s : Sizes) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    DovrixIconImage(s).save(&buffer, "PNG");
    images.push_back(png);
  }
  QByteArray out;
  PutLE(out, 0, 2);  // reserved
  PutLE(out, 1, 2);  // an icon, not a cursor
  PutLE(out, static_cast<uint32_t>(images.size()), 2);
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const int s = Sizes[i];
    PutLE(out, s >= 256 ? 0 : static_cast<uint32_t>(s), 1);  // width; 0 stands for 256
    PutLE(out, s >= 256 ? 0 : static_cast<uint32_t>(s), 1);  // height
    PutLE(out, 0, 1);                                        // no palette
    PutLE(out, 0, 1);                                        // reserved
    PutLE(out, 1, 2);                                        // colour planes
    PutLE(out, 32, 2);                                       // bits per pixel
    PutLE(out, static_cast<uint32_t>(images[i].size()), 4);
    PutLE(out, offset, 4);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const QByteArray& png : images) out.append(png);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dovrix-make-icons OUTDIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int s : Sizes) {
    const QString name = out.filePath(QStringLiteral("dovrix-%1.png").arg(s));
    if (!DovrixIconImage(s).save(name)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
      return 1;
    }
  }
  QSaveFile ico(out.filePath(QStringLiteral("dovrix.ico")));
  if (!ico.open(QIODevice::WriteOnly) || ico.write(IcoFile()) < 0 || !ico.commit()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(ico.fileName()));
    return 1;
  }
  return 0;
}
