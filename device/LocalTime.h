// This computer's calendar time of a moment: local (as the board's clock is set to it and as logs
// and rows show it) and UTC (for the local offset). One function pair per system
// (LocalTimePosix.cpp, LocalTimeWin32.cpp), both thread-safe.
#pragma once

#include <ctime>

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
