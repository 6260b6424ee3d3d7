// TCOMPort over POSIX termios. Reads wait with poll() so the time-out per byte is exact to the
// millisecond; the port is opened exclusively (TIOCEXCL and flock).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "LineRate.h"
#include "TxRx.h"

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

namespace {
// Errors that mean the device or the far end is gone, not a passing condition.
bool IsHangUpErrno(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == EBADF;
}
}  // namespace

void TCOMPort::TxData(const uint8_t* Buffer, uint32_t n) {
  if (hCOM < 0) return;
  uint32_t done = 0;
  while (done < n) {
    ssize_t w = ::write(hCOM, Buffer + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && IsHangUpErrno(errno))
      MarkGone();
    else if (w < 0)
      NoteFailure(errno);
    if (w <= 0) {
      FOutputTaken = false;
      return;
    }
    done += static_cast<uint32_t>(w);
  }
}

void TCOMPort::RxData(uint8_t* Buffer, uint32_t n, uint32_t& nDone) {
  nDone = 0;
  if (hCOM < 0 || n == 0) return;
  nDone = TakeAhead(Buffer, n);
  if (nDone == n) return;  // taken from what had arrived: no wait, no clock
  // A read that ends short (silence, a drip, the stop signal, a hang-up) may mean the far end did
  // not take the last request either.
  struct TShortRead {
    TCOMPort& Port;
    const uint32_t& Done;
    uint32_t Asked;
    ~TShortRead() {
      if (Done < Asked) Port.FOutputTaken = false;
    }
  } shortRead{*this, nDone, n};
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
    const int wakeFd = FWake ? FWake->Native() : -1;
    pollfd fds[2] = {{hCOM, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const pollfd& pfd = fds[0];
    int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) NoteFailure(errno);
    if (r <= 0 || fds[1].revents) return;
    if (!(pfd.revents & POLLIN)) {
      // Hang-up or error without data: nothing more will come over this handle.
      MarkGone();
      return;
    }
    // Whatever has arrived is taken in one read; bytes beyond the request wait in FAhead.
    ssize_t got = ::read(hCOM, FAhead, sizeof FAhead);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got == 0 || (got < 0 && IsHangUpErrno(errno)))
      MarkGone();
    else if (got < 0)
      NoteFailure(errno);
    if (got <= 0) return;
    FAheadPos = 0;
    FAheadLen = static_cast<uint16_t>(got);
    nDone += TakeAhead(Buffer + nDone, n - nDone);
  }
}

uint32_t TTxRxState::TakeAhead(uint8_t* Buffer, uint32_t n) {
  const uint32_t k = std::min<uint32_t>(n, FAheadLen - FAheadPos);
  std::memcpy(Buffer, FAhead + FAheadPos, k);
  FAheadPos = static_cast<uint16_t>(FAheadPos + k);
  return k;
}

void TCOMPort::PurgeCOM() {
  FAheadPos = FAheadLen = 0;
  if (hCOM >= 0) FOutputTaken = ::tcflush(hCOM, TCIOFLUSH) == 0;
}

// What has come in (noise, a late answer) is looked for every time. What went out can only still
// be waiting when the far end did not take the last request, which an answer read whole rules
// out: the output queue is asked only after a read or a write that ended short.
void TCOMPort::DiscardPending() {
  FAheadPos = FAheadLen = 0;
  if (hCOM < 0) return;
  int in = 0, out = 0;
  const bool known =
      ::ioctl(hCOM, FIONREAD, &in) == 0 && (FOutputTaken || ::ioctl(hCOM, TIOCOUTQ, &out) == 0);
  if (!known || in > 0 || out > 0)
    FOutputTaken = ::tcflush(hCOM, TCIOFLUSH) == 0;
  else
    FOutputTaken = true;
}

bool TCOMPort::InQue() {
  int n = 0;
  return FAheadPos < FAheadLen || (hCOM >= 0 && ::ioctl(hCOM, FIONREAD, &n) == 0 && n > 0);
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

bool TCOMPort::AccessCOM(uint8_t n, const TPortMap& map) {
  auto path = map.DevicePath(n);
  if (!path) return false;
  int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}
