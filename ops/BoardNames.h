// What people call the board's relays and inputs (relay-3-name = Pump, input-2-name = Door) and
// what an input tells (input-2-class = door: one of Home Assistant's binary_sensor device
// classes), as dovrixd's settings give them and dovrixd and dovrixctl show them. Pure.
#pragma once

#include <array>
#include <string>
#include <vector>

// Empty where none is given. Relay 1 and input 1 first.
struct TBoardNames {
  std::array<std::string, 8> Relays;
  std::array<std::string, 10> Inputs;
  std::array<std::string, 10> InputClasses;
  bool operator==(const TBoardNames&) const = default;
};

// Home Assistant's binary_sensor device classes, the values input-N-class takes.
const std::vector<std::string>& BinarySensorClasses();

enum class TBoardNameKind { RelayName, InputName, InputClass };

// Whether key is relay-N-name (N 1 to 8), input-N-name or input-N-class (N 1 to 10), and which
// with its N.
bool BoardNameKey(const std::string& key, TBoardNameKind& kind, int& n);

enum class TBoardNameProblem {
  None,
  NotAClass,  // input-N-class takes one of BinarySensorClasses()
  NotAName,   // a name is 1 to 64 characters of UTF-8, no control characters (shown as it is)
};

// Sets what kind and n name to value, unless it is not one they take.
TBoardNameProblem SetBoardName(TBoardNames& names, TBoardNameKind kind, int n,
                               const std::string& value);
