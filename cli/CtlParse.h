// dovrixctl's command line after the global options, parsed into a command (CtlCommand.h) in full
// before any port is opened. Each command's words are checked by a parser of its own, found by
// the command's name in one table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CtlCommand.h"

// Parses a board command (args[0] is its name: info, relays, inputs, relay, wdt, clock, com,
// watch). A wrong command line gives nothing and the reason in `error`; so does --json (json) for
// a command whose output is no single object (wdt keepalive) or that has a format of its own
// (watch --csv).
std::optional<TCtlCommand> ParseBoardCommand(const std::vector<std::string>& args, bool json,
                                             std::string& error);
