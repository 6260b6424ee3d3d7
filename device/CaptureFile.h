// The capture file: a recording of a session with a board, as JSON lines a user can attach to a
// report. The first line is a header (the program and its version, the port and its device, the
// local date); every further line is one exchange: when it began, the request and the answer as
// the line carried them, what was wrong with the answer if anything, and how long it took.
// Request and answer text is written byte for byte (a byte outside printable ASCII as \u00XX), so
// a capture read back gives the very characters that went over the line. Standard library only.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TCaptureHeader {
  std::string Program;
  std::string Version;
  std::string Port;    // as the user named it: COM3, or a device path
  std::string Device;  // the device it led to
  std::string Date;    // the local date and time the capture began, ISO 8601
};

// What went wrong with an exchange's answer; the names are the file's words for them.
enum class TCaptureFault {
  None,
  NoAnswer,   // "no answer": nothing, nothing framed, a wrong marker, or not whole in time
  Malformed,  // "malformed": framed, with a pair that is not hexadecimal
  Gone,       // "device gone": the line hung up or failed
};
const char* CaptureFaultName(TCaptureFault f);

struct TCaptureExchange {
  long long AtMs = 0;   // since the capture began
  std::string Request;  // ":" … ";" as sent
  std::string Answer;   // the characters that came, as they came; may be empty or cut short
  TCaptureFault Fault = TCaptureFault::None;
  long long Ms = 0;  // from the request to the end of its answer (or of the wait for it)
  int Line = 0;      // where it stands in the file it was read from (1-based)
};

struct TCapture {
  TCaptureHeader Header;
  std::vector<TCaptureExchange> Exchanges;
};

// The header's line and an exchange's line, without the line end.
std::string CaptureHeaderLine(const TCaptureHeader& h);
std::string CaptureExchangeLine(const TCaptureExchange& e);

// A capture read back, or where and why it is not one.
struct TCaptureRead {
  std::optional<TCapture> Capture;
  int ErrorLine = 0;  // 1-based; 0 with an error: the file as a whole (empty)
  std::string Error;
};
// Reads a capture: the header line first, then exchange lines; blank lines are skipped. Members
// the reader does not know are allowed, so that later programs may add some.
TCaptureRead ReadCapture(std::istream& in);
TCaptureRead ReadCaptureText(std::string_view text);
