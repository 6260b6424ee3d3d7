// dovrixctl's command parser: every command's words into its struct with the figures given, and a
// wrong command line into no command and the reason, before any port is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CtlParse.h"

namespace {

// Feeds a table of command lines to ParseBoardCommand and checks what comes back. A row with a
// command must yield an equal command and an empty error; a row without one must yield no command
// and an error that contains the row's text. The rows depend neither on each other nor on their
// order, and one test walks through them. Its checks are non-fatal, so a failing row is reported
// and the rest still run.
struct ParseCase {
  // The words in the order typed, without --json, which goes to the parser as a flag of its own.
  // Order counts: {"wdt", "--force", "reset"} is refused over --force and not taken as a reset.
  std::vector<std::string> args;
  // This changes the verdict as well as the output: 'wdt keepalive' parses with false and is
  // refused with true, and --csv is refused beside it.
  bool json;
  // Holds the defaults the parser fills in too: 'relay 2 pulse' expects 1500 ms, and '--interval
  // 0.25' expects 250 ms. Relay 0 in the 'relay all off' row cannot clash with a typed number,
  // since 'relay 0 on' is refused.
  std::optional<TCtlCommand> command;  // none: refused
  // Searched for as a substring, so a refused row needs a text that is neither null nor empty: an
  // empty one is found in any string and would check nothing. Rows that expect a command leave it
  // "" and it is not read.
  const char* error;                   // part of the reason when refused
};

// One case a line: the words, --json, the command made (or none) and the reason for a refusal.
const ParseCase Cases[] = {
    {{"info"}, false, TInfoCmd{}, ""},
    {{"relays"}, false, TStatesCmd{true}, ""},
    {{"inputs"}, true, TStatesCmd{false}, ""},
    {{"relay", "3", "on"}, false, TSwitchCmd{3, acSet}, ""},
    {{"relay", "8", "off"}, false, TSwitchCmd{8, acClr}, ""},
    {{"relay", "1", "toggle"}, false, TSwitchCmd{1, acInv}, ""},
    {{"relay", "all", "off"}, false, TSwitchCmd{0, acClrAll}, ""},
    {{"relay", "2", "pulse"}, false, TPulseCmd{2, 1500}, ""},
    {{"relay", "2", "pulse", "--ms", "250"}, false, TPulseCmd{2, 250}, ""},
    {{"wdt", "arm", "--period", "60", "--relay", "2"}, false, TArmCmd{60, 2, false}, ""},
    {{"wdt", "arm", "--mode", "load", "--relay", "8", "--period", "0"},
     false,
     TArmCmd{0, 8, true},
     ""},
    {{"wdt", "disarm"}, false, TDisarmCmd{std::nullopt, false}, ""},
    {{"wdt", "disarm", "--relay", "3", "--mode", "load"}, false, TDisarmCmd{3, true}, ""},
    {{"wdt", "reset"}, false, TRestartCmd{}, ""},
    {{"wdt", "status"}, true, TWatchdogStatusCmd{}, ""},
    {{"wdt", "keepalive"}, false, TKeepAliveCmd{}, ""},
    {{"wdt", "keepalive", "--period", "30", "--relay", "4"},
     false,
     TKeepAliveCmd{30, 4, false},
     ""},
    {{"clock"}, false, TClockCmd{false}, ""},
    {{"clock", "sync"}, false, TClockCmd{true}, ""},
    {{"com", "1", "read"}, false, TChannelReadCmd{1, false}, ""},
    {{"com", "255", "read-clear"}, false, TChannelReadCmd{255, true}, ""},
    {{"com", "2", "clear"}, false, TChannelClearCmd{2}, ""},
    {{"com", "2", "rate"}, false, TChannelRateCmd{2, std::nullopt}, ""},
    {{"com", "2", "rate", "115200"}, false, TChannelRateCmd{2, 7}, ""},
    {{"com", "1", "write", "0a1BfF"}, false, TChannelWriteCmd{1, {0x0A, 0x1B, 0xFF}}, ""},
    {{"watch"}, false, TWatchCmd{}, ""},
    {{"watch", "--interval", "0.25", "--count", "3", "--csv"},
     false,
     TWatchCmd{std::chrono::milliseconds(250), true, 3},
     ""},
    {{"watch", "--interval", "2"}, true, TWatchCmd{std::chrono::milliseconds(2000), false, {}}, ""},

    {{"dance"}, false, std::nullopt, "unknown command 'dance'"},
    {{"info", "now"}, false, std::nullopt, "'info' takes no arguments"},
    {{"relay", "0", "on"}, false, std::nullopt, "relay numbers are 1 to 8"},
    {{"relay", "2", "dance"}, false, std::nullopt, "relay N on|off|toggle|pulse"},
    {{"relay", "2"}, false, std::nullopt, "relay N on|off|toggle|pulse"},
    {{"relay", "all", "on"}, false, std::nullopt, "only 'relay all off'"},
    {{"relay", "2", "on", "--ms", "5"}, false, std::nullopt, "--ms belongs to relay N pulse"},
    {{"relay", "2", "pulse", "--ms", "0"}, false, std::nullopt, "--ms takes 1 to 600000"},
    {{"relay", "2", "pulse", "--ms"}, false, std::nullopt, "incomplete option --ms"},
    {{"wdt", "arm", "--relay", "2"}, false, std::nullopt, "needs --period 0 to 1800"},
    {{"wdt", "arm", "--period", "1801", "--relay", "2"}, false, std::nullopt, "--period 0 to 1800"},
    {{"wdt", "arm", "--period", "60"}, false, std::nullopt, "needs --relay 1 to 8"},
    {{"wdt", "arm", "--period", "60", "--relay", "9"}, false, std::nullopt, "--relay takes 1 to 8"},
    {{"wdt", "arm", "--period", "6", "--relay", "1", "--mode", "x"},
     false,
     std::nullopt,
     "--mode is reset or load"},
    {{"wdt", "disarm", "--period", "5"}, false, std::nullopt, "takes no --period"},
    {{"wdt", "keepalive", "--period", "0"}, false, std::nullopt, "--period 1 to 1800"},
    {{"wdt", "keepalive"}, true, std::nullopt, "--json does not apply to 'wdt keepalive'"},
    {{"wdt", "reset", "--relay", "1"}, false, std::nullopt, "wdt reset takes no options"},
    {{"wdt", "--force", "reset"}, false, std::nullopt, "unknown or incomplete option --force"},
    {{"wdt", "sleep"}, false, std::nullopt, "wdt arm --period S"},
    {{"clock", "set"}, false, std::nullopt, "clock, or clock sync"},
    {{"com", "0", "read"}, false, std::nullopt, "channel numbers are 1 to 255"},
    {{"com", "1", "read", "x"}, false, std::nullopt, "com CH read|read-clear"},
    {{"com", "1", "write"}, false, std::nullopt, "com CH read|read-clear"},
    {{"com", "1", "write", "ABC"}, false, std::nullopt, "hexadecimal pairs"},
    {{"com", "1", "rate", "9601"}, false, std::nullopt, "rates are 1200"},
    {{"com", "1", "jump"}, false, std::nullopt, "com CH read|read-clear"},
    {{"watch", "--interval", "0.05"}, false, std::nullopt, "--interval takes seconds"},
    {{"watch", "--interval", "1.2345"}, false, std::nullopt, "--interval takes seconds"},
    {{"watch", "--count", "0"}, false, std::nullopt, "--count takes 1 to 1000000000"},
    {{"watch", "now"}, false, std::nullopt, "unexpected 'now'"},
    {{"watch", "--csv"}, true, std::nullopt, "--csv and --json are two formats"},
};

// Each row goes through the parser once, with one error string serving both outcomes: emptied for
// a command, filled for a refusal.
TEST(CtlParse, EachCommandLineGivesItsCommandOrTheReason) {
  for (const ParseCase& c : Cases) {
    // Rows have no names, so the joined words identify the failing one, for example "relay 0 on :
    // " followed by the error received.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    if (c.json) what += "(--json)";
    // Starts with stale text on purpose: a parser that leaves the string alone on success would
    // pass with an empty start, but fails the comparison with "" below.
    std::string error = "left from before";
    const auto command = ParseBoardCommand(c.args, c.json, error);
    // Compares two optionals: equal when both are empty, or when both hold equal commands. A
    // command made from a refused line fails here even if its error text is right.
    EXPECT_EQ(command, c.command) << what << ": " << error;
    // Branches on what the row expects and not on what the parser returned, so a wrongly refused
    // line is also reported for its leftover error.
    if (c.command)
      EXPECT_EQ(error, "") << what;
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << what << ": " << error;
  }
}

}  // namespace
