// Writes the application icon as PNG files of the usual sizes: dovrix-make-icons OUTDIR.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "AppIcon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dovrix-make-icons OUTDIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int s : {16, 32, 48, 64, 128, 256}) {
    const QString name = out.filePath(QStringLiteral("dovrix-%1.png").arg(s));
    if (!DovrixIconImage(s).save(name)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
      return 1;
    }
  }
  return 0;
}
