// TCOMPort: a small serial-port class, over POSIX termios (TxRxPosix.cpp) or the Windows serial
// communications API (TxRxWin32.cpp). Opens one port by COM number (or by device path), keeps a
// transmit buffer so a whole message goes out in one write, and reads single bytes with an exact
// per-byte time-out. Failures are reported through Error, never by exception.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PortNames.h"
#include "WakeSignal.h"

enum TComDataBits { db5, db6, db7, db8 };
enum TComParity { prNone, prEven, prOdd };
enum TComStopBits { sbOne, sbTwo };
enum TError {
  errNoError = 0,
  errNotOpenPort = 1,
  errTimeOut = 2,
  errAnswerError = 3,
  errBufOverflow = 4
};
using TCOMBuf = std::vector<uint8_t>;

// Modem status bits as ModemStatus reports them (windows.h defines the same as macros).
#ifndef MS_CTS_ON
constexpr uint32_t MS_CTS_ON = 0x0010;
constexpr uint32_t MS_DSR_ON = 0x0020;
constexpr uint32_t MS_RING_ON = 0x0040;
constexpr uint32_t MS_RLSD_ON = 0x0080;
#endif

// Line settings parsed from a text such as "115200,8,N,1".
struct TLineParams {
  uint32_t Rate = 115200;
  TComDataBits Bits = db8;
  TComParity Parity = prNone;
  TComStopBits StopBits = sbOne;
};
TLineParams ParseLineParams(const std::string& params);

class TCOMPort {
 public:
#ifdef _WIN32
  using THandle = void*;  // HANDLE
  static inline const THandle InvalidHandle = reinterpret_cast<THandle>(static_cast<intptr_t>(-1));
#else
  using THandle = int;  // file descriptor
  static constexpr THandle InvalidHandle = -1;
#endif

  TCOMPort(uint8_t nCOM, uint32_t Rate, TComDataBits Bits, TComParity Parity, TComStopBits StopBits,
           uint16_t TimeOut, const TPortMap& map = TPortMap());
  TCOMPort(uint8_t nCOM, const std::string& Params, uint16_t TimeOut,
           const TPortMap& map = TPortMap());
  // Opens a device by its path (port number 0).
  TCOMPort(const std::string& devicePath, const std::string& Params, uint16_t TimeOut);
  virtual ~TCOMPort();
  TCOMPort(const TCOMPort&) = delete;
  TCOMPort& operator=(const TCOMPort&) = delete;

  void SetBuffer(uint16_t size);
  void TxData(const uint8_t* Buffer, uint32_t n);
  void RxData(uint8_t* Buffer, uint32_t n, uint32_t& nDone);
  void PurgeCOM();
  // PurgeCOM's effect, with the flush left out when the driver holds nothing either way (the
  // usual case before a request, and the flush is the dearer call). On POSIX systems the output
  // queue is asked only after a read or write that ended short: one whole answer shows the far
  // end took what was written before it.
  void DiscardPending();
  void FlushBuffer();
  bool InQue();
  void WaitTX();
  void WaitRX();
  void ClearErrors();
  void PutUART(uint8_t b);
  void PutUART(char c) {
    PutUART(static_cast<uint8_t>(c));
  }
  void PutUART(const std::string& s);
  uint8_t GetUART();
  uint32_t ModemStatus();

  TError Error() const {
    return FError;
  }
  const TCOMBuf& Buffer() const {
    return FBuffer;
  }
  uint16_t BufferCnt() const {
    return FBufferCnt;
  }
  uint8_t PortNumber() const {
    return nCOM;
  }
  // The device that was opened (or tried), empty when the number did not resolve.
  const std::string& DevicePath() const {
    return FDevicePath;
  }
  // The operating system's reason when the open failed as an errno value (on Windows translated
  // from the system's error code: a port held elsewhere gives EBUSY, a missing one ENOENT, a device
  // that is no serial port ENOTTY), 0 otherwise.
  int OpenErrno() const {
    return FOpenErrno;
  }
  bool IsOpen() const {
    return hCOM != InvalidHandle;
  }
  // The line hung up or failed (the device went away, the far end closed it, an I/O error): no
  // answer will ever come over this handle, and its owner should close it and open the port
  // again. Silence is not a hang-up. GoneErrno is the system's reason (0 for a plain hang-up).
  bool Gone() const {
    return FGone;
  }
  int GoneErrno() const {
    return FGoneErrno;
  }
  // System calls on the open line that failed without meaning a hang-up (a write, a read, a
  // status query), counted since the open; LastFailure is the last one's system code. A line whose
  // calls keep failing is as good as gone, whatever code the driver gives.
  uint32_t Failures() const {
    return FFailures;
  }
  int LastFailure() const {
    return FLastFailure;
  }

  // Reads and drops whatever comes in until the line has been quiet for the per-byte time-out, or
  // until bound has passed; then discards what the driver still holds. An answer that comes late
  // ends here instead of being read as the answer to the next request. Returns the bytes dropped.
  uint32_t DrainInput(std::chrono::milliseconds bound);

  // Reads also end at this moment, whatever the per-byte time-out still allows; nothing: no such
  // bound. Bounds one exchange as a whole.
  using TDeadline = std::optional<std::chrono::steady_clock::time_point>;
  void SetReadDeadline(TDeadline at) {
    FReadDeadline = at;
  }
  // Its owner's stop signal: once raised, reads end without waiting further (nullptr: none). On
  // POSIX systems it also ends a wait in progress at once; on Windows, where reads are plain
  // synchronous calls, a read already waiting ends within its own bound (TimeOut per byte, or the
  // read deadline) and no further read waits.
  void SetWake(const TWakeSignal* wake) {
    FWake = wake;
  }

  // The baud rate the line runs at, as the driver made it. Setting it asks the driver for any rate,
  // not only the named ones; a rate it refuses, or 0 (which would hang the line up), leaves the
  // line and Rate as they were.
  uint32_t Rate() const {
    return FRate;
  }
  void SetRate(uint32_t v);
  bool RTSHandshake() const {
    return FRTSHandshake;
  }
  void SetRTSHandshake(bool v);
  uint16_t TimeOut() const {
    return FTimeOut;
  }
  void SetTimeOut(uint16_t v);
  bool RTS() const {
    return FRTS;
  }
  void SetRTS(bool v);
  bool DTR() const {
    return FDTR;
  }
  void SetDTR(bool v);
  bool CTS() {
    return ModemStatus() & MS_CTS_ON;
  }
  bool DSR() {
    return ModemStatus() & MS_DSR_ON;
  }
  bool RING() {
    return ModemStatus() & MS_RING_ON;
  }

  // Port discovery. COMPortsList appends "COM" + n for every number 1 … 127 that resolves now, in
  // ascending order, and leaves the list untouched when none does.
  static void COMPortsList(std::vector<std::string>& ports, const TPortMap& map);
  // True when the port can be opened for reading and writing right now; closed again at once.
  static bool AccessCOM(uint8_t nCOM, const TPortMap& map);

 protected:
  THandle hCOM = InvalidHandle;
  uint8_t nCOM = 0;
  uint32_t FRate = 0;
  bool FRTSHandshake = false;
  uint16_t FTimeOut = 0;
  bool FRTS = false;
  bool FDTR = false;
  TCOMBuf FBuffer;
  uint16_t FBufferCnt = 0;
  TError FError = errNoError;

 private:
  TCOMPort(uint8_t nCOM, const TLineParams& p, uint16_t TimeOut, const TPortMap& map);
  void Open(const std::string& path, const TLineParams& p);
  void SetModemLine(int bit, bool on);
  void MarkGone(int err);
  void NoteFailure(int code);
  std::string FDevicePath;
  bool FGone = false;
  int FGoneErrno = 0;
  uint32_t FFailures = 0;
  int FLastFailure = 0;
  TDeadline FReadDeadline;
  const TWakeSignal* FWake = nullptr;
  int FOpenErrno = 0;
#ifdef _WIN32
  // The read time-outs the driver holds now (multiplier per byte, constant), so a read that needs
  // the usual ones sets nothing.
  void ApplyReadTimeouts(uint32_t perByte, uint32_t constant);
  uint32_t FReadPerByte = 0;
  uint32_t FReadConstant = 0;
  // A named object held while the port is open: Dovrix's programs refuse a port another one holds
  // even where the system lets a second opener in (Wine does).
  void* FPortClaim = nullptr;
#else
  uint32_t TakeAhead(uint8_t* Buffer, uint32_t n);
  // Bytes read from the driver but not yet taken: one read takes whatever has arrived, so an
  // answer read byte by byte costs one system call, not two a byte. Purged with the driver's.
  uint8_t FAhead[256] = {};
  uint16_t FAheadPos = 0;
  uint16_t FAheadLen = 0;
  // The far end has taken everything written: the output queue was last found or made empty,
  // and no read or write has ended short since.
  bool FOutputTaken = false;
#endif
};
