// The program's string resources, fonts and text placing.
#include "Common.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QTextDocument>

#include "OutsideText.h"

// The Russian literals are also the translation keys, so with no translator installed they come
// back unchanged.
QString LoadStr(int id) {
  switch (id) {
    case Res::PortNotAvailable:
      // The %d stays in the returned text for the caller to fill in; QString::arg replaces only
      // %1-style markers.
      return QCoreApplication::translate("Res", "Порт COM%d недоступен!");
    case Res::CommandError:
      return QCoreApplication::translate("Res", "Ошибка исполнения команды!");
    case Res::TrayHint:
      return QCoreApplication::translate("Res", "Dovrix");
    case Res::AllRelays:
      return QCoreApplication::translate("Res", "<все>");
    case Res::RelayNo:
      return QCoreApplication::translate("Res", "Реле №");
  }
  return {};
}

namespace {

// "MS Sans Serif" is a Windows font: the nearest look-alikes come next, then any sans serif.
const QStringList PanelFamilies = {
    "MS Sans Serif",         "Microsoft Sans Serif", "Liberation Sans", "Arial",
    "DejaVu Sans Condensed", "DejaVu Sans",          "Noto Sans",       "FreeSans"};

QString FirstInstalled(const QStringList& families) {
  const QStringList installed = QFontDatabase::families();
  // List order is preference order: the first installed name wins.
  for (const QString& f : families)
    if (installed.contains(f, Qt::CaseInsensitive)) return f;
  return {};
}

}  // namespace

QFont FontOf(const QStringList& families, int pixels, bool bold) {
  QString family = FirstInstalled(families);
  if (family.isEmpty()) family = FirstInstalled(PanelFamilies);
  QFont f;
  if (!family.isEmpty()) f.setFamily(family);
  // Matters most when neither list has an installed family and Qt picks the font itself.
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QFont UiFont(int pixels, bool bold) {
  return FontOf(PanelFamilies, pixels, bold);
}

void PlaceText(QWidget* w, int x, int y, int width, int height) {
  // The hint follows the current text and font, so both must be set before this call.
  const int need = w->sizeHint().width();
  if (need <= width) {
    w->setGeometry(x, y, width, height);
    return;
  }
  const auto* label = qobject_cast<QLabel*>(w);
  const bool centred = label && (label->alignment() & Qt::AlignHCenter);
  // With x 50, width 100 and need 130, a centred label moves to 35 and keeps its centre at 100;
  // other controls grow rightwards only.
  w->setGeometry(centred ? x - (need - width) / 2 : x, y, need, height);
}

QString SaidText(const std::string& text) {
  return QString::fromStdString(ShownText(text));
}

QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Rich text would otherwise collapse line breaks and runs of spaces; white-space:pre keeps them.
  return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}
