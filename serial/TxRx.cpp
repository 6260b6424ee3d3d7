// TCOMPort over POSIX termios. Reads wait with poll() so the time-out per byte is exact to the
// millisecond; the port is opened exclusively (TIOCEXCL and flock).
#include "TxRx.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include "LineRate.h"

namespace {

// Strict decimal conversion of a whole text: an optional sign and digits, nothing else; nothing
// for anything else or for a value outside [lo, hi].
std::optional<long long> ToInt(const std::string& s, long long lo, long long hi) {
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;  // from_chars takes '-' but not '+'
  if (first == last || !(*first == '-' || (*first >= '0' && *first <= '9'))) return std::nullopt;
  if (*first == '-' && first != s.data()) return std::nullopt;  // "+-5"
  long long v = 0;
  auto [p, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || p != last || v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

TLineParams ParseLineParams(const std::string& params) {
  std::string text;
  for (char c : params)
    if (c != ' ') text += c;

  // At most four fields; empty fields between commas count, nothing follows a final comma.
  std::vector<std::string> fields;
  std::string cur;
  for (char c : text) {
    if (c != ',') {
      cur += c;
      continue;
    }
    fields.push_back(cur);
    cur.clear();
    if (fields.size() == 4) break;
  }
  if (fields.size() < 4 && !cur.empty()) fields.push_back(cur);

  TLineParams p;
  if (fields.size() != 4) return p;
  // A rate that does not fit 32 bits is no valid number, not one cut to its low bits.
  p.Rate = static_cast<uint32_t>(ToInt(fields[0], 0, UINT32_MAX).value_or(115200));
  switch (ToInt(fields[1], LLONG_MIN, LLONG_MAX).value_or(8)) {
    case 5:
      p.Bits = db5;
      break;
    case 6:
      p.Bits = db6;
      break;
    case 7:
      p.Bits = db7;
      break;
    default:
      p.Bits = db8;
  }
  if (fields[2] == "E" || fields[2] == "e")
    p.Parity = prEven;
  else if (fields[2] == "O" || fields[2] == "o")
    p.Parity = prOdd;
  p.StopBits = fields[3] == "2" ? sbTwo : sbOne;
  return p;
}

TCOMPort::TCOMPort(uint8_t n, uint32_t Rate, TComDataBits Bits, TComParity Parity,
                   TComStopBits StopBits, uint16_t TimeOut, const TPortMap& map)
    : nCOM(n), FRate(Rate), FTimeOut(TimeOut) {
  auto path = map.DevicePath(n);
  if (!path) {
    FError = errNotOpenPort;
    FOpenErrno = ENOENT;
    return;
  }
  Open(*path, {Rate, Bits, Parity, StopBits});
}

TCOMPort::TCOMPort(uint8_t n, const std::string& Params, uint16_t TimeOut, const TPortMap& map)
    : TCOMPort(n, ParseLineParams(Params), TimeOut, map) {}

TCOMPort::TCOMPort(uint8_t n, const TLineParams& p, uint16_t TimeOut, const TPortMap& map)
    : TCOMPort(n, p.Rate, p.Bits, p.Parity, p.StopBits, TimeOut, map) {}

TCOMPort::TCOMPort(const std::string& devicePath, const std::string& Params, uint16_t TimeOut)
    : FTimeOut(TimeOut) {
  TLineParams p = ParseLineParams(Params);
  FRate = p.Rate;
  Open(devicePath, p);
}

void TCOMPort::Open(const std::string& path, const TLineParams& p) {
  FDevicePath = path;
  // Only a terminal is a serial port: anything but a character device fails with ENOTTY without
  // being opened, and so does a character device that is no terminal (/dev/null) once tcgetattr
  // refuses it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
    FOpenErrno = ENOTTY;
    FError = errNotOpenPort;
    return;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    FOpenErrno = errno;
    FError = errNotOpenPort;
    return;
  }
  termios t{};
  // A second opener (another program, or this one again) must not share the line.
  if (::tcgetattr(fd, &t) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    FOpenErrno = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    FError = errNotOpenPort;
    return;
  }
  ::ioctl(fd, TIOCEXCL);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // writes block; reads use poll

  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD | HUPCL;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[p.Bits];
  if (p.Parity != prNone) t.c_cflag |= PARENB | (p.Parity == prOdd ? PARODD : 0);
  if (p.StopBits == sbTwo) t.c_cflag |= CSTOPB;
  // Bytes with framing or parity errors and breaks are dropped by the driver, so a line error
  // never leaves anything behind for the next exchange. A UART reports those errors only with
  // INPCK; IGNPAR alone would let the damaged bytes through as good ones.
  t.c_iflag |= IGNBRK | IGNPAR | INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);
  hCOM = fd;
  // Rate 0 would hang the line up; it keeps the line's rate instead. Rate tells the rate the
  // driver made, not the one asked for.
  if (p.Rate != 0) LineRate::Set(hCOM, p.Rate);
  FRate = LineRate::Get(hCOM).value_or(FRate);
  // DTR and RTS stay raised while the port is open.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(hCOM, TIOCMBIS, &lines);
}

TCOMPort::~TCOMPort() {
  if (hCOM < 0) return;
  PurgeCOM();
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(hCOM, TIOCMBIC, &lines);
  // The exclusive flag belongs to the line, not to this descriptor: it would outlive the close
  // while anyone else (a pseudo-terminal's owner) keeps the line open.
  ::ioctl(hCOM, TIOCNXCL);
  ::close(hCOM);
  hCOM = InvalidHandle;
}

void TCOMPort::SetBuffer(uint16_t size) {
  FBuffer.assign(size, 0);
  FBufferCnt = 0;
}

namespace {
// Errors that mean the device or the far end is gone, not a passing condition.
bool IsHangUpErrno(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == EBADF;
}
}  // namespace

void TCOMPort::MarkGone(int err) {
  if (FGone) return;
  FGone = true;
  FGoneErrno = err;
}

void TCOMPort::TxData(const uint8_t* Buffer, uint32_t n) {
  if (hCOM < 0) return;
  uint32_t done = 0;
  while (done < n) {
    ssize_t w = ::write(hCOM, Buffer + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && IsHangUpErrno(errno)) MarkGone(errno);
    if (w <= 0) return;
    done += static_cast<uint32_t>(w);
  }
}

void TCOMPort::RxData(uint8_t* Buffer, uint32_t n, uint32_t& nDone) {
  nDone = 0;
  if (hCOM < 0 || n == 0) return;
  nDone = TakeAhead(Buffer, n);
  if (nDone == n) return;  // taken from what had arrived: no wait, no clock
  using clock = std::chrono::steady_clock;
  const bool unlimited = FTimeOut == 0;
  auto deadline = clock::now() + std::chrono::milliseconds(uint64_t{n} * FTimeOut);
  if (FReadDeadline && (unlimited || *FReadDeadline < deadline)) deadline = *FReadDeadline;
  const bool bounded = !unlimited || FReadDeadline.has_value();
  while (nDone < n) {
    if (FGone) return;
    int wait = -1;
    if (bounded) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return;
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{hCOM, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
    const pollfd& pfd = fds[0];
    int r = ::poll(fds, FWakeFd >= 0 ? 2 : 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || fds[1].revents) return;
    if (!(pfd.revents & POLLIN)) {
      // Hang-up or error without data: nothing more will come over this handle.
      MarkGone(0);
      return;
    }
    // Whatever has arrived is taken in one read; bytes beyond the request wait in FAhead.
    ssize_t got = ::read(hCOM, FAhead, sizeof FAhead);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got == 0 || (got < 0 && IsHangUpErrno(errno))) MarkGone(got == 0 ? 0 : errno);
    if (got <= 0) return;
    FAheadPos = 0;
    FAheadLen = static_cast<uint16_t>(got);
    nDone += TakeAhead(Buffer + nDone, n - nDone);
  }
}

uint32_t TCOMPort::TakeAhead(uint8_t* Buffer, uint32_t n) {
  const uint32_t k = std::min<uint32_t>(n, FAheadLen - FAheadPos);
  std::memcpy(Buffer, FAhead + FAheadPos, k);
  FAheadPos = static_cast<uint16_t>(FAheadPos + k);
  return k;
}

void TCOMPort::PurgeCOM() {
  FAheadPos = FAheadLen = 0;
  if (hCOM >= 0) ::tcflush(hCOM, TCIOFLUSH);
}

void TCOMPort::DiscardPending() {
  FAheadPos = FAheadLen = 0;
  if (hCOM < 0) return;
  int in = 0, out = 0;
  const bool known = ::ioctl(hCOM, FIONREAD, &in) == 0 && ::ioctl(hCOM, TIOCOUTQ, &out) == 0;
  if (!known || in > 0 || out > 0) ::tcflush(hCOM, TCIOFLUSH);
}

void TCOMPort::FlushBuffer() {
  if (FBufferCnt > 0) TxData(FBuffer.data(), FBufferCnt);
  FBufferCnt = 0;
}

bool TCOMPort::InQue() {
  int n = 0;
  return FAheadPos < FAheadLen || (hCOM >= 0 && ::ioctl(hCOM, FIONREAD, &n) == 0 && n > 0);
}

void TCOMPort::WaitTX() {
  if (hCOM >= 0) ::tcdrain(hCOM);
}

void TCOMPort::WaitRX() {
  if (hCOM < 0 || FAheadPos < FAheadLen) return;
  pollfd pfd{hCOM, POLLIN, 0};
  while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
  }
}

void TCOMPort::ClearErrors() {
  FError = errNoError;
}

void TCOMPort::PutUART(uint8_t b) {
  if (FBuffer.empty()) {
    TxData(&b, 1);
    FError = errNoError;
  } else if (FBufferCnt < FBuffer.size()) {
    FBuffer[FBufferCnt++] = b;
    FError = errNoError;
  } else {
    FError = errBufOverflow;
  }
}

void TCOMPort::PutUART(const std::string& s) {
  for (char c : s) PutUART(c);
}

uint8_t TCOMPort::GetUART() {
  if (FError != errNoError) return 0;
  uint8_t b = 0;
  uint32_t got = 0;
  RxData(&b, 1, got);
  if (got == 1) return b;
  FError = errTimeOut;
  return 0;
}

uint32_t TCOMPort::ModemStatus() {
  int lines = 0;
  if (hCOM < 0 || ::ioctl(hCOM, TIOCMGET, &lines) != 0) return 0;
  uint32_t s = 0;
  if (lines & TIOCM_CTS) s |= MS_CTS_ON;
  if (lines & TIOCM_DSR) s |= MS_DSR_ON;
  if (lines & TIOCM_RI) s |= MS_RING_ON;
  if (lines & TIOCM_CD) s |= MS_RLSD_ON;
  return s;
}

void TCOMPort::SetRate(uint32_t v) {
  if (hCOM < 0 || v == FRate || v == 0) return;
  // A rate the driver refuses leaves the line and Rate as they were; one it cannot make exactly
  // reads back as the rate it made.
  if (LineRate::Set(hCOM, v)) FRate = LineRate::Get(hCOM).value_or(FRate);
}

void TCOMPort::SetRTSHandshake(bool v) {
  if (hCOM < 0 || v == FRTSHandshake) return;
  FRTSHandshake = v;
  termios t{};
  if (::tcgetattr(hCOM, &t) != 0) return;
  if (v)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~CRTSCTS;
  ::tcsetattr(hCOM, TCSANOW, &t);
}

void TCOMPort::SetTimeOut(uint16_t v) {
  if (hCOM < 0 || v == FTimeOut) return;
  FTimeOut = v;  // reads take the time-out at every call
}

void TCOMPort::SetModemLine(int bit, bool on) {
  if (hCOM >= 0) ::ioctl(hCOM, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TCOMPort::SetRTS(bool v) {
  FRTS = v;
  SetModemLine(TIOCM_RTS, v);
}

void TCOMPort::SetDTR(bool v) {
  FDTR = v;
  SetModemLine(TIOCM_DTR, v);
}

void TCOMPort::COMPortsList(std::vector<std::string>& ports, const TPortMap& map) {
  std::vector<std::string> found;
  for (int n = 1; n <= TPortMap::MaxPortNumber; ++n)
    if (map.DevicePath(n)) found.push_back("COM" + std::to_string(n));
  ports.insert(ports.end(), found.begin(), found.end());
}

bool TCOMPort::AccessCOM(uint8_t n, const TPortMap& map) {
  auto path = map.DevicePath(n);
  if (!path) return false;
  int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}
