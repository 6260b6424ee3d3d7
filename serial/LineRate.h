// The baud rate of an open terminal through the kernel's termios2: any rate the driver can make,
// not only those with a B… name. Part of TCOMPort's Linux side; kept in a file of its own because
// the kernel's termios header cannot share a translation unit with <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace LineRate {
// Asks the driver for this rate, input and output alike. False when the driver refused.
bool Set(int fd, uint32_t rate);
// The output rate the line runs at now, as the driver reports it (a driver that cannot make a
// rate exactly reports the one it made).
std::optional<uint32_t> Get(int fd);
}  // namespace LineRate
