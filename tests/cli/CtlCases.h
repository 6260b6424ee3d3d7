// The dovrixctl command table: each case's arguments, the board's state before, and what must
// follow: exit code, text, and the one write command that reaches the board with its bytes. Run
// against the Linux program (tests/cli) and against dovrixctl.exe under Wine (tests/wine).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "SimBoard.h"

constexpr std::array<bool, 8> R13{true, false, true, false, false, false, false, false};
constexpr std::array<bool, 8> All4{true, true, true, true, false, false, false, false};

struct CtlCase {
  const char* what;
  std::vector<std::string> args;
  std::array<bool, 8> relays;  // the board's relays before the command
  uint8_t wdtRelay;            // armed watchdog on this relay (0: not armed)
  int exit;
  const char* says;  // part of stdout (exit 0) or stderr
  uint8_t cmd;       // the command that must reach the board (0: none of 1/90/91/92/153/155)
  std::vector<uint8_t> data;
  TSimGarble garble = TSimGarble::None;  // how the board spoils its answer to cmd
};
// Shown in test listings instead of the bytes of the case.
inline void PrintTo(const CtlCase& c, std::ostream* os) {
  *os << c.what;
}

// One case a line: what, arguments, relays before, watchdog relay, exit, text, command, data,
// and how the answer to that command is spoilt, if at all.
inline const std::vector<CtlCase>& CtlCases() {
  // clang-format off
  static const std::vector<CtlCase> cases{
    CtlCase{"relay on", {"relay", "2", "on"}, R13, 0, 0, "relay 2 on", cmdSetRelays, {1, 1, 1, 0}},
    CtlCase{"relay toggle", {"relay", "3", "toggle"}, R13, 0, 0, "relay 3 off", cmdSetRelays, {1, 0, 0, 0}},
    CtlCase{"relay off", {"relay", "1", "off"}, R13, 0, 0, "relay 1 off", cmdSetRelays, {0, 0, 1, 0}},
    CtlCase{"all off spares the watchdog's relay", {"relay", "all", "off"}, All4, 2, 0, "left alone", cmdSetRelays, {0, 1, 0, 0}},
    CtlCase{"the watchdog's relay alone is refused", {"relay", "2", "on"}, R13, 2, 1, "armed watchdog", 0, {}},
    CtlCase{"no relay 5 on a 4-relay board", {"relay", "5", "on"}, R13, 0, 1, "there is no relay 5", 0, {}},
    CtlCase{"relay 9 is no relay", {"relay", "9", "on"}, R13, 0, 2, "1 to 8", 0, {}},
    CtlCase{"arm, reset mode", {"wdt", "arm", "--period", "60", "--relay", "2"}, R13, 0, 0, "Watchdog armed", cmdSetWDTPCReset, {0x00, 0x3C, 2}},
    CtlCase{"arm, load mode", {"wdt", "arm", "--period", "300", "--relay", "2", "--mode", "load"}, R13, 0, 0, "cuts the load", cmdSetWDTLoadOff, {0x01, 0x2C, 2}},
    CtlCase{"arm, its answer lost: the board's description confirms it", {"wdt", "arm", "--period", "60", "--relay", "2"}, R13, 0, 0, "Watchdog armed: period 60 s, relay 2", cmdSetWDTPCReset, {0x00, 0x3C, 2}, TSimGarble::Lost},
    CtlCase{"arm, its answer malformed: the same", {"wdt", "arm", "--period", "300", "--relay", "3", "--mode", "load"}, R13, 0, 0, "Watchdog armed: period 300 s, relay 3", cmdSetWDTLoadOff, {0x01, 0x2C, 3}, TSimGarble::BadHex},
    CtlCase{"disarm, its answer lost: the same", {"wdt", "disarm"}, R13, 3, 0, "Watchdog disarmed.\n", cmdSetWDTPCReset, {0, 0, 3}, TSimGarble::Lost},
    CtlCase{"arm without a period", {"wdt", "arm", "--relay", "2"}, R13, 0, 2, "--period", 0, {}},
    CtlCase{"watchdog restart", {"wdt", "reset"}, R13, 2, 0, "restarted", cmdResetWDT, {}},
    CtlCase{"no restart of a disarmed watchdog", {"wdt", "reset"}, R13, 0, 1, "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.\n", 0, {}},
    CtlCase{"channel write", {"com", "1", "write", "41420a"}, R13, 0, 0, "3 bytes", cmdCOMWrite, {1, 0x41, 0x42, 0x0A}},
    CtlCase{"channel write, bad hex", {"com", "1", "write", "4G"}, R13, 0, 2, "hexadecimal", 0, {}},
    CtlCase{"channel rate", {"com", "2", "rate", "9600"}, R13, 0, 0, "9600 baud", cmdCOMSetRate, {2, 3}},
    CtlCase{"unknown rate", {"com", "2", "rate", "9601"}, R13, 0, 2, "rates are", 0, {}},
    CtlCase{"no channel 3", {"com", "3", "clear"}, R13, 0, 1, "no channel 3", 0, {}},
    CtlCase{"channel clear", {"com", "1", "clear"}, R13, 0, 0, "cleared", cmdCOMClear, {1}},
    CtlCase{"unknown command", {"dance"}, R13, 0, 2, "unknown command", 0, {}},
    CtlCase{"a relay already on is sent on and said to be on", {"relay", "1", "on"}, R13, 0, 0, "relay 1 on\n", cmdSetRelays, {1, 0, 1, 0}},
    CtlCase{"period 0 disarms", {"wdt", "arm", "--period", "0", "--relay", "2"}, R13, 2, 0, "Watchdog disarmed.\n", cmdSetWDTPCReset, {0, 0, 2}},
    CtlCase{"disarm keeps the board's relay", {"wdt", "disarm"}, R13, 3, 0, "Watchdog disarmed.\n", cmdSetWDTPCReset, {0, 0, 3}},
    CtlCase{"disarm with relay and mode given", {"wdt", "disarm", "--relay", "1", "--mode", "load"}, R13, 3, 0, "Watchdog disarmed.\n", cmdSetWDTLoadOff, {0, 0, 1}},
    CtlCase{"disarm takes no period", {"wdt", "disarm", "--period", "5"}, R13, 3, 2, "no --period", 0, {}},
    CtlCase{"no keep-alive as JSON", {"--json", "wdt", "keepalive"}, R13, 2, 2, "\"exit\": 2}", 0, {}},
    CtlCase{"no keep-alive of a disarmed watchdog without figures", {"wdt", "keepalive"}, R13, 0, 1, "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.\n", 0, {}},
    CtlCase{"nor with a period alone", {"wdt", "keepalive", "--period", "30", "--mode", "load"}, R13, 0, 1, "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.\n", 0, {}},
    CtlCase{"nor with a relay alone", {"wdt", "keepalive", "--relay", "2"}, R13, 0, 1, "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.\n", 0, {}}};
  // clang-format on
  return cases;
}

inline void PrepareBoard(TSimBoard& sim, const CtlCase& c) {
  sim.SetRelays(c.relays);
  if (c.wdtRelay) sim.SetWDT(true, 60, 60, c.wdtRelay);
  sim.SetGarble({c.cmd}, c.garble);
}

inline void ExpectOutcome(const CtlCase& c, const TRun& r, TSimBoard& sim) {
  EXPECT_EQ(r.Exit, c.exit) << c.what << "\n" << r.Out << r.Err;
  EXPECT_NE((c.exit == 0 ? r.Out : r.Err).find(c.says), std::string::npos)
      << c.what << ": " << r.Out << r.Err;
  const uint8_t writes[] = {cmdSetRelays, cmdSetWDTPCReset, cmdResetWDT, cmdSetWDTLoadOff,
                            cmdCOMWrite,  cmdCOMSetRate,    cmdCOMClear};
  for (uint8_t w : writes) {
    const auto sent = sim.RequestsOf(w);
    if (w == c.cmd) {
      ASSERT_EQ(sent.size(), 1u) << c.what;
      EXPECT_EQ(sent[0].Data, c.data) << c.what;
    } else {
      EXPECT_TRUE(sent.empty()) << c.what << ": command " << int{w} << " must not be sent";
    }
  }
}
