// Local and UTC calendar time on Windows: the C run-time's secure forms.
#include "LocalTime.h"

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_s(&local, &t);
  return local;
}

std::tm UtcTime(std::time_t t) {
  std::tm utc{};
  ::gmtime_s(&utc, &t);
  return utc;
}
