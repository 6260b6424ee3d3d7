// Local and UTC calendar time on POSIX systems: the reentrant forms of the C library.
#include "LocalTime.h"

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

std::tm UtcTime(std::time_t t) {
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return utc;
}
