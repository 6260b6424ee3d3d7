// Date-time values: days since 30 December 1899, time of day as the fraction.
#include "DateTimeValue.h"

#include <chrono>
#include <cmath>

namespace {
using namespace std::chrono;
constexpr sys_days Epoch = sys_days(year(1899) / December / 30);
constexpr double MsPerDay = 86400000.0;
}  // namespace

// Midday on 1 January 1900 gives 2.5: two days after the epoch plus 43200000 / 86400000.
std::optional<TDateTime> EncodeDateTime(const TDateTimeParts& p) {
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Hour < 0 || p.Hour > 23 ||
      p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.MilliSecond < 0 ||
      p.MilliSecond > 999)
    return std::nullopt;
  // A day below 1 is passed as 0, which ok() rejects, so a negative number is not converted to
  // unsigned.
  year_month_day ymd{year(p.Year), month(static_cast<unsigned>(p.Month)),
                     day(static_cast<unsigned>(p.Day < 1 ? 0 : p.Day))};
  if (!ymd.ok()) return std::nullopt;
  const double days = (sys_days(ymd) - Epoch).count();
  const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.MilliSecond;
  return days + ms / MsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime t) {
  // floor keeps the time of day positive before the epoch: -0.75 splits into day -1 and 0.25,
  // which is 29 December 1899, 06:00.
  double whole = std::floor(t);
  auto ms = static_cast<long long>(std::llround((t - whole) * MsPerDay));
  // Rounding to milliseconds can reach a full day just before midnight. The carry moves to the
  // next date, so Hour stays at most 23.
  if (ms >= static_cast<long long>(MsPerDay)) {
    whole += 1;
    ms = 0;
  }
  year_month_day ymd{Epoch + days(static_cast<long long>(whole))};
  TDateTimeParts p;
  p.Year = static_cast<int>(ymd.year());
  p.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  p.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  p.MilliSecond = static_cast<int>(ms % 1000);
  long long s = ms / 1000;
  p.Second = static_cast<int>(s % 60);
  p.Minute = static_cast<int>(s / 60 % 60);
  p.Hour = static_cast<int>(s / 3600);
  return p;
}
