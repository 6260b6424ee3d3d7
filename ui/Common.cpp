// The program's string resources, by number.
#include "Common.h"

QString LoadStr(int id) {
  switch (id) {
    case Res::PortNotAvailable:
      return QStringLiteral("Порт COM%d недоступен!");
    case Res::CommandError:
      return QStringLiteral("Ошибка исполнения команды!");
    case Res::TrayHint:
      return QStringLiteral("Dovrix");
    case Res::AllRelays:
      return QStringLiteral("<все>");
    case Res::RelayNo:
      return QStringLiteral("Реле №");
  }
  return {};
}
