// The program's string resources, by number.
#pragma once

#include <QString>

namespace Res {
constexpr int PortNotAvailable = 64931;  // "Порт COM%d недоступен!"
constexpr int CommandError = 64932;      // "Ошибка исполнения команды!"
constexpr int TrayHint = 64933;          // "Dovrix"
constexpr int AllRelays = 64934;         // "<все>"
constexpr int RelayNo = 64935;           // "Реле №"
}  // namespace Res

// The text of a string resource; empty for an unknown number.
QString LoadStr(int id);
