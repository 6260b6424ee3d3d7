// Date-time values as the board and the window exchange them: days since 30 December 1899 with
// the time of day as the fraction (0 stands for 30 December 1899, 00:00).
#pragma once

#include <optional>

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  bool operator==(const TDateTimeParts&) const = default;
};

// Nothing when the parts do not form a valid calendar date and time.
std::optional<TDateTime> EncodeDateTime(const TDateTimeParts& p);
TDateTimeParts DecodeDateTime(TDateTime t);
