// The reasons a port did not open, in the window's language.
#include "PortFailureText.h"

#include <QCoreApplication>

#include "OutsideText.h"

namespace {

// Turns a failed opening into one message: the kind picks the wording, and device, holders or
// group are filled in after translation, so a translation must keep the %1 and %2 marks. Texts are
// looked up in the context "Port"; one without a translation appears as written here.
QString Tr(const char* text) {
  return QCoreApplication::translate("Port", text);
}

}  // namespace

QString PortFailureText(const TOpenFailure& f) {
  // The device's path, its holders' names and the group come from the system: escaped.
  const QString device = QString::fromStdString(ShownText(f.Device));
  const QString group = QString::fromStdString(ShownText(f.Group));
  switch (f.Kind) {
    case TOpenFailure::Absent:
      return Tr(
          "Устройство не найдено: плата не подключена. Как только она появится, окно "
          "её покажет.");
    case TOpenFailure::Busy: {
      const QString who = QString::fromStdString(ShownText(HoldersText(f.Holders)));
      return who.isEmpty() ? Tr("Порт занят другой программой.")
                           : Tr("Порт занят другой программой: %1.").arg(who);
    }
    case TOpenFailure::NoPermission:
      // Tested first because both messages below name the group.
      if (group.isEmpty())
        return Tr("Нет прав на открытие %1. Разрешите доступ к устройству правилом udev.")
            .arg(device);
      // A new group membership takes effect only at the next login, so adding the user again would
      // not help.
      if (f.InGroupAlready)
        return Tr("Нет прав на открытие %1. Вы состоите в группе %2, но не в этом сеансе: "
                  "войдите в систему заново.")
            .arg(device, group);
      // arg fills both %2 marks with the group.
      return Tr("Нет прав на открытие %1. Добавьте себя в группу %2 (sudo usermod -aG %2 "
                "$USER) и войдите в систему заново.")
          .arg(device, group);
    case TOpenFailure::NotSerial:
      return Tr("%1 — не последовательный порт.").arg(device);
    case TOpenFailure::Other:
      break;
  }
  // Reached by Other, whose reason is the system's own text.
  return QStringLiteral("%1: %2").arg(device, QString::fromStdString(f.SystemText));
}
