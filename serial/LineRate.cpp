// termios2: a rate with a B… name goes as its code, as every terminal program expects to find it;
// any other rate goes as a number with BOTHER.
#include "LineRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

unsigned NamedCode(uint32_t rate) {
  struct TNamed {
    uint32_t Rate;
    unsigned Code;
  };
  static constexpr TNamed named[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000}};
  for (const TNamed& n : named)
    if (n.Rate == rate) return n.Code;
  return BOTHER;
}

}  // namespace

namespace LineRate {

bool Set(int fd, uint32_t rate) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  const unsigned code = NamedCode(rate);
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= code | (code << IBSHIFT);
  t.c_ospeed = rate;
  t.c_ispeed = rate;
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

std::optional<uint32_t> Get(int fd) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
  return t.c_ospeed;
}

}  // namespace LineRate
