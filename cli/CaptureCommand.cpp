// dovrixctl capture: the board is opened directly (no session: nothing but these reads may reach
// it), polled at the window's pace, and every exchange is written as one line, flushed, as it
// ends, so that a capture cut short keeps what it has.
#include "CaptureCommand.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "CaptureFile.h"
#include "CommandSet.h"
#include "CtlCommands.h"
#include "CtlWords.h"
#include "Decimal.h"
#include "Description.h"
#include "Device.h"
#include "DeviceAccess.h"
#include "Frame.h"
#include "OutsideText.h"
#include "StopRequest.h"
#include "WatchCommand.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Upper bound of --seconds, 86400; ParseCaptureOptions also quotes it in its error text.
constexpr long long MaxCaptureSeconds = 24 * 3600;
// The window polls this often; a capture shows the board as the window meets it.
constexpr auto RoundInterval = 100ms;
// Counted in rounds, not time: at 100 ms a round the clock is asked about once a second, and less
// often when slow exchanges stretch the rounds.
constexpr long long ClockEvery = 10;  // rounds
const char* const CaptureUsage = "capture [--seconds S] [--out FILE]";

// Truncates to whole milliseconds: 1.9 ms becomes 1, and anything under a millisecond becomes 0.
long long MsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// NoAnswer leaves the switch for the final return, which also covers a value outside the
// enumeration.
TCaptureFault FaultOf(TExchangeStatus s) {
  switch (s) {
    case TExchangeStatus::Done:
      return TCaptureFault::None;
    case TExchangeStatus::Malformed:
      return TCaptureFault::Malformed;
    case TExchangeStatus::Gone:
      return TCaptureFault::Gone;
    case TExchangeStatus::NoAnswer:
      break;
  }
  return TCaptureFault::NoAnswer;
}

}  // namespace

// An option given twice keeps its last value. The error quotes the user's words raw, so the caller
// must pass it through ShownText before printing it as plain text.
std::optional<TCaptureOptions> ParseCaptureOptions(const std::vector<std::string>& args,
                                                   std::string& error) {
  TCaptureOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--seconds" && a != "--out") {
      error = "'capture' takes no \"" + a + "\": " + CaptureUsage;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value: " + CaptureUsage;
      return std::nullopt;
    }
    // Steps past the value, so that the loop's own increment lands on the next option. The value
    // is taken as it stands: "--out --seconds" names a file "--seconds".
    const std::string& v = args[++i];
    if (a == "--out") {
      if (v.empty()) {
        error = "--out needs a file name";
        return std::nullopt;
      }
      o.Out = v;
      continue;
    }
    const auto seconds = ParseDecimal(v, 1, MaxCaptureSeconds);
    if (!seconds) {
      error = "--seconds takes a whole number of seconds from 1 to " +
              std::to_string(MaxCaptureSeconds);
      return std::nullopt;
    }
    o.Length = std::chrono::seconds(*seconds);
  }
  return o;
}

// For example, round 0 without a description asks 3, 4, 2, 97; round 1, once a description told of
// two channels and inputs, asks 3, 4, 2, 152 for channel 1, 152 for channel 2.
std::vector<TJobStep> CaptureRound(long long round, const std::optional<TBoardInfo>& info,
                                   bool channelsRead) {
  std::vector<TJobStep> steps{{cmdGetInfo, {}}, {cmdGetRelays, {}}};
  if (!info || info->InputsCount != 0) steps.push_back({cmdGetInputs, {}});
  if (round % ClockEvery == 0) steps.push_back({cmdGetDateTime, {}});
  if (info && !channelsRead)
    for (int channel = 1; channel <= info->COMCount; ++channel)
      steps.push_back({cmdCOMRead, {static_cast<uint8_t>(channel)}});
  return steps;
}

int RunCapture(const std::vector<std::string>& args, const TBoardPort& where, bool json,
               const std::string& version) {
  std::string error;
  const auto options = ParseCaptureOptions(args, error);
  if (!options) {
    if (json) return ReportFailure(std::cerr, true, exUsage, error);
    std::cerr << "dovrixctl: " << ShownText(error) << "\nTry 'dovrixctl --help'.\n";
    return exUsage;
  }
  // Opened before the port, so an unwritable output fails before the board is touched. An existing
  // file is emptied here, even if the port then fails to open.
  std::ofstream file;
  if (!options->Out.empty()) {
    file.open(options->Out, std::ios::out | std::ios::trunc);
    if (!file)
      return ReportFailure(
          std::cerr, json, exUsage,
          "Cannot write the capture to " + (json ? options->Out : ShownText(options->Out)));
  }
  std::ostream& out = options->Out.empty() ? std::cout : file;

  ArmStopRequest();  // before the board's port is open: Ctrl-C ends the capture, whole
  std::unique_ptr<TDovrix> board = where.Device.empty()
                                       ? std::make_unique<TDovrix>(where.Number, where.Map)
                                       : std::make_unique<TDovrix>(where.Device);
  if (board->Error() != errNoError)
    return ReportFailure(std::cerr, json, exNoPort,
                         OpenFailureText(where.Name(), board->DevicePath(), board->OpenErrno(),
                                         json ? nullptr : ShownText));

  // Steady clock for the length and the offsets: a change of the system time can't stretch or cut
  // the capture. Wall time goes into the header alone.
  const auto start = SteadyClock::now();
  const auto end = start + options->Length;
  TCaptureHeader header{"dovrixctl", version, where.Name(), board->DevicePath(),
                        IsoLocalTime(std::chrono::system_clock::now(), true)};
  out << CaptureHeaderLine(header) << std::endl;

  // The last description that was answered; a later failed request leaves it in place.
  std::optional<TBoardInfo> info;
  bool channelsRead = false;
  bool gone = false;
  long long exchanges = 0;
  for (long long round = 0; !gone; ++round) {
    const auto roundStart = SteadyClock::now();
    const std::vector<TJobStep> steps = CaptureRound(round, info, channelsRead);
    // Set after the steps are built, or CaptureRound would leave the channel reads out. A channel
    // read that fails is not repeated in a later round.
    if (info) channelsRead = true;  // this round reads them
    for (const TJobStep& step : steps) {
      TCaptureExchange e;
      e.Request = EncodeRequest(step.Cmd, step.Data);
      // Taken after the encoding, so that Ms covers the Exchange call alone, with its wait for the
      // answer.
      const auto sent = SteadyClock::now();
      const TExchangeResult r = board->Exchange(step.Cmd, step.Data);
      e.AtMs = MsBetween(start, sent);
      e.Ms = MsBetween(sent, SteadyClock::now());
      e.Answer = r.Answer;
      e.Fault = FaultOf(r.Status);
      out << CaptureExchangeLine(e) << std::endl;
      ++exchanges;
      // Checked after the line is written, so the capture ends with the exchange that found the
      // port gone. Other faults are recorded and the round goes on.
      if (r.Status == TExchangeStatus::Gone) {
        gone = true;
        break;
      }
      if (step.Cmd == cmdGetInfo && r.Ok()) {
        TBoardInfo described;
        DecodeDescription(r.Data, described);
        info = described;
      }
    }
    // A round that took 30 ms waits 70 more; one that took 130 ms gives a negative rest, raised to
    // 0, and the next starts at once. Rounding up matters at the end: 0.4 ms cut to 0 would let
    // one more round start just before it. The time is checked between rounds, so a round under
    // way is finished.
    const auto next = std::min(roundStart + RoundInterval, end);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now());
    if (WaitForStopRequest(std::max(left, 0ms)) || SteadyClock::now() >= end) break;
  }
  out.flush();
  const double seconds = static_cast<double>(MsBetween(start, SteadyClock::now())) / 1000;
  // A stream's failure state stays set, so this one test after the flush catches a failed write
  // from any round. It comes first because the other two messages speak of a capture that was
  // written.
  if (!out) return ReportFailure(std::cerr, json, exUsage, "The capture could not be written");
  if (gone)
    return ReportFailure(std::cerr, json, exBoard,
                         "The line to " + where.Name() + " hung up; the capture ends there");
  if (!info)
    return ReportFailure(std::cerr, json, exBoard,
                         "The board never answered its description; the capture holds its "
                         "silence");
  // Goes to standard error, as standard output may be carrying the capture lines.
  if (!json) {
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", seconds);
    std::cerr << "Captured " << exchanges << " exchanges in " << took << " s from "
              << ShownText(where.Name()) << " (" << ShownText(board->DevicePath()) << ")"
              << (options->Out.empty() ? "" : " into " + ShownText(options->Out)) << ".\n";
  }
  return exDone;
}
