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
#include "TxRxState.h"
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

// Line settings parsed from a text such as "115200,8,N,1".
struct TLineParams {
  uint32_t Rate = 115200;
  TComDataBits Bits = db8;
  TComParity Parity = prNone;
  TComStopBits StopBits = sbOne;
};
TLineParams ParseLineParams(const std::string& params);

// The open port's own state (its handle, what the system's API needs kept) is the system's
// TTxRxState (posix/TxRxState.h, win32/TxRxState.h).
class TCOMPort : private TTxRxState {
 public:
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
  void WaitRX();
  void ClearErrors();
  void PutUART(uint8_t b);
  void PutUART(char c) { PutUART(static_cast<uint8_t>(c)); }
  void PutUART(const std::string& s);
  uint8_t GetUART();

  TError Error() const { return FError; }
  const TCOMBuf& Buffer() const { return FBuffer; }
  uint16_t BufferCnt() const { return FBufferCnt; }
  uint8_t PortNumber() const { return nCOM; }
  // The device that was opened (or tried), empty when the number did not resolve.
  const std::string& DevicePath() const { return FDevicePath; }
  // The operating system's reason when the open failed as an errno value (on Windows translated
  // from the system's error code: a port held elsewhere gives EBUSY, a missing one ENOENT, a device
  // that is no serial port ENOTTY), 0 otherwise.
  int OpenErrno() const { return FOpenErrno; }
  bool IsOpen() const { return hCOM != InvalidHandle; }
  // The line hung up or failed (the device went away, the far end closed it, an I/O error): no
  // answer will ever come over this handle, and its owner should close it and open the port
  // again. Silence is not a hang-up.
  bool Gone() const { return FGone; }
  // System calls on the open line that failed without meaning a hang-up (a write, a read, a
  // status query), counted since the open; LastFailure is the last one's system code. A line whose
  // calls keep failing is as good as gone, whatever code the driver gives.
  uint32_t Failures() const { return FFailures; }
  int LastFailure() const { return FLastFailure; }

  // Reads and drops whatever comes in until the line has been quiet for the per-byte time-out, or
  // until bound has passed; then discards what the driver still holds. An answer that comes late
  // ends here instead of being read as the answer to the next request. Returns the bytes dropped.
  uint32_t DrainInput(std::chrono::milliseconds bound);

  // Reads also end at this moment, whatever the per-byte time-out still allows; nothing: no such
  // bound. Bounds one exchange as a whole.
  using TDeadline = std::optional<std::chrono::steady_clock::time_point>;
  void SetReadDeadline(TDeadline at) { FReadDeadline = at; }
  // Its owner's stop signal: once raised, reads end without waiting further (nullptr: none). On
  // POSIX systems it also ends a wait in progress at once; on Windows, where reads are plain
  // synchronous calls, a read already waiting ends within its own bound (TimeOut per byte, or the
  // read deadline) and no further read waits.
  void SetWake(const TWakeSignal* wake) { FWake = wake; }

  // The baud rate the line runs at, as the driver made it. Setting it asks the driver for any rate,
  // not only the named ones; a rate it refuses, or 0 (which would hang the line up), leaves the
  // line and Rate as they were.
  uint32_t Rate() const { return FRate; }
  void SetRate(uint32_t v);
  bool RTSHandshake() const { return FRTSHandshake; }
  void SetRTSHandshake(bool v);
  uint16_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(uint16_t v);

  // The ports present are TPortMap::List's. True when the port can be opened for reading and
  // writing right now; closed again at once.
  static bool AccessCOM(uint8_t nCOM, const TPortMap& map);

 protected:
  uint8_t nCOM = 0;
  uint32_t FRate = 0;
  bool FRTSHandshake = false;
  uint16_t FTimeOut = 0;
  TCOMBuf FBuffer;
  uint16_t FBufferCnt = 0;
  TError FError = errNoError;

 private:
  TCOMPort(uint8_t nCOM, const TLineParams& p, uint16_t TimeOut, const TPortMap& map);
  void Open(const std::string& path, const TLineParams& p);
  void MarkGone();
  void NoteFailure(int code);
  std::string FDevicePath;
  bool FGone = false;
  uint32_t FFailures = 0;
  int FLastFailure = 0;
  TDeadline FReadDeadline;
  const TWakeSignal* FWake = nullptr;
  int FOpenErrno = 0;
};
