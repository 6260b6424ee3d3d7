// TCOMPort over the Windows serial communications API: synchronous I/O, the per-byte read
// time-out through COMMTIMEOUTS, an exclusive open (share mode 0), DTR and RTS raised while open.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "TxRx.h"
#include "WideText.h"

namespace {

// The system's error code as the errno value callers on every system understand.
int ErrnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:  // what a COM port held by another program gives
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
      return ENOTTY;
    default:
      return EIO;
  }
}

// Errors that mean the device is gone (a USB adapter pulled, the far end closed), not a passing
// line error. A line error under fAbortOnError gives ERROR_OPERATION_ABORTED and is cleared.
bool IsHangUp(DWORD err) {
  switch (err) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:  // Wine's answer on a line whose device went away
      return true;
    default:
      return false;
  }
}

// The name of the object held while a port is open: the device path without its \\.\ prefix, in
// upper case (COM7 and com7 are one port).
std::wstring ClaimName(const std::string& path) {
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return L"Local\\Dovrix.Port." + Widen(name);
}

bool ClaimHeld(const std::string& path) {
  HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, ClaimName(path).c_str());
  if (!h) return false;
  ::CloseHandle(h);
  return true;
}

}  // namespace

void TCOMPort::Open(const std::string& path, const TLineParams& p) {
  FDevicePath = path;
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    FOpenErrno = ErrnoOf(::GetLastError());
    FError = errNotOpenPort;
    return;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Only a communications device has line settings: anything else is no serial port.
  if (!::GetCommState(h, &dcb)) {
    ::CloseHandle(h);
    FOpenErrno = ENOTTY;
    FError = errNotOpenPort;
    return;
  }
  HANDLE claim = ::CreateMutexW(nullptr, FALSE, ClaimName(path).c_str());
  if (!claim || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    if (claim) ::CloseHandle(claim);
    ::CloseHandle(h);
    FOpenErrno = EBUSY;
    FError = errNotOpenPort;
    return;
  }
  hCOM = h;
  FPortClaim = claim;

  ::SetupComm(hCOM, 1024, 1024);
  dcb.DCBlength = sizeof(DCB);
  const DWORD driverRate = dcb.BaudRate;
  // Rate 0 keeps the line's rate, as on every system.
  if (p.Rate != 0) dcb.BaudRate = p.Rate;
  dcb.ByteSize = static_cast<BYTE>(5 + p.Bits);
  dcb.Parity = p.Parity == prEven ? EVENPARITY : p.Parity == prOdd ? ODDPARITY : NOPARITY;
  dcb.StopBits = p.StopBits == sbTwo ? TWOSTOPBITS : ONESTOPBIT;
  // The flags word 0x5011: binary, DTR and RTS raised while open, abort on error; nothing else.
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = 1;
  dcb.fDummy2 = 0;
  if (!::SetCommState(hCOM, &dcb) && dcb.BaudRate != driverRate) {
    // A rate the driver refuses leaves the line at its own; the other settings still apply.
    dcb.BaudRate = driverRate;
    ::SetCommState(hCOM, &dcb);
  }
  DCB now{};
  now.DCBlength = sizeof now;
  if (::GetCommState(hCOM, &now)) FRate = now.BaudRate;
  FReadPerByte = FTimeOut;
  FReadConstant = 0;
  COMMTIMEOUTS t{0, FTimeOut, 0, 0, 0};
  ::SetCommTimeouts(hCOM, &t);
}

TCOMPort::~TCOMPort() {
  if (hCOM != InvalidHandle) {
    PurgeCOM();
    ::EscapeCommFunction(hCOM, CLRRTS);
    ::EscapeCommFunction(hCOM, CLRDTR);
    ::CloseHandle(hCOM);
    hCOM = InvalidHandle;
  }
  if (FPortClaim) ::CloseHandle(FPortClaim);
  FPortClaim = nullptr;
}

void TTxRxState::ApplyReadTimeouts(uint32_t perByte, uint32_t constant) {
  if (perByte == FReadPerByte && constant == FReadConstant) return;
  COMMTIMEOUTS t{0, perByte, constant, 0, 0};
  if (::SetCommTimeouts(hCOM, &t)) {
    FReadPerByte = perByte;
    FReadConstant = constant;
  }
}

void TCOMPort::TxData(const uint8_t* Buffer, uint32_t n) {
  if (hCOM == InvalidHandle) return;
  DWORD errors = 0;
  // Each transmission starts from a cleared state.
  if (!::ClearCommError(hCOM, &errors, nullptr)) NoteFailure(static_cast<int>(::GetLastError()));
  uint32_t done = 0;
  while (done < n) {
    DWORD w = 0;
    if (!::WriteFile(hCOM, Buffer + done, n - done, &w, nullptr)) {
      const DWORD err = ::GetLastError();
      if (IsHangUp(err))
        MarkGone();
      else
        NoteFailure(static_cast<int>(err));
      return;
    }
    if (w == 0) return;
    done += w;
  }
}

void TCOMPort::RxData(uint8_t* Buffer, uint32_t n, uint32_t& nDone) {
  nDone = 0;
  if (hCOM == InvalidHandle || n == 0) return;
  using clock = std::chrono::steady_clock;
  while (nDone < n) {
    if (FGone || (FWake && FWake->Raised())) return;
    const uint32_t want = n - nDone;
    // The driver's per-byte time-out, unless the read deadline comes sooner: then one total.
    uint32_t perByte = FTimeOut;
    uint32_t constant = 0;
    if (FReadDeadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*FReadDeadline - clock::now()).count();
      if (left <= 0) return;
      if (FTimeOut == 0 || uint64_t{want} * FTimeOut > static_cast<uint64_t>(left)) {
        perByte = 0;
        constant = static_cast<uint32_t>(std::min<long long>(left, MAXDWORD - 1));
      }
    }
    ApplyReadTimeouts(perByte, constant);
    DWORD got = 0;
    if (!::ReadFile(hCOM, Buffer + nDone, want, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      if (IsHangUp(err)) {
        MarkGone();
      } else {
        NoteFailure(static_cast<int>(err));
        DWORD errors = 0;
        ::ClearCommError(hCOM, &errors, nullptr);  // a line error fails this read only
      }
      return;
    }
    nDone += got;
    if (got < want) return;  // the time-out ran out first
  }
}

void TCOMPort::PurgeCOM() {
  if (hCOM != InvalidHandle) ::PurgeComm(hCOM, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void TCOMPort::DiscardPending() {
  if (hCOM == InvalidHandle) return;
  DWORD errors = 0;
  COMSTAT st{};
  if (!::ClearCommError(hCOM, &errors, &st) || st.cbInQue > 0 || st.cbOutQue > 0) PurgeCOM();
}

bool TCOMPort::InQue() {
  DWORD errors = 0;
  COMSTAT st{};
  return hCOM != InvalidHandle && ::ClearCommError(hCOM, &errors, &st) && st.cbInQue > 0;
}

void TCOMPort::WaitRX() {
  if (hCOM == InvalidHandle) return;
  DWORD mask = 0;
  if (::SetCommMask(hCOM, EV_RXCHAR)) ::WaitCommEvent(hCOM, &mask, nullptr);
}

void TCOMPort::ClearErrors() {
  DWORD errors = 0;
  if (hCOM != InvalidHandle) ::ClearCommError(hCOM, &errors, nullptr);
  FError = errNoError;
}

void TCOMPort::SetRate(uint32_t v) {
  if (hCOM == InvalidHandle || v == FRate || v == 0) return;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(hCOM, &dcb)) return;
  dcb.BaudRate = v;
  if (!::SetCommState(hCOM, &dcb)) return;  // refused: the line and Rate stay as they were
  if (::GetCommState(hCOM, &dcb)) FRate = dcb.BaudRate;
}

void TCOMPort::SetRTSHandshake(bool v) {
  if (hCOM == InvalidHandle || v == FRTSHandshake) return;
  FRTSHandshake = v;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(hCOM, &dcb)) return;
  dcb.fRtsControl = v ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  ::SetCommState(hCOM, &dcb);
}

void TCOMPort::SetTimeOut(uint16_t v) {
  if (hCOM == InvalidHandle || v == FTimeOut) return;
  FTimeOut = v;
  ApplyReadTimeouts(v, 0);
}

bool TCOMPort::AccessCOM(uint8_t n, const TPortMap& map) {
  auto path = map.DevicePath(n);
  if (!path) return false;
  HANDLE h = ::CreateFileW(Widen(*path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool free = !ClaimHeld(*path);
  ::CloseHandle(h);
  return free;
}
