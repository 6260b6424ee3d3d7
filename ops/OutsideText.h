// Text that came from outside (a board's name or malformed answer, a device path from the port
// folder, a file, a broker, another program's name) made fit for a terminal, a log line or an
// error message: nothing in it can move the cursor, set a title, ring, end a line or look like
// text it is not. The front ends' one way of showing such text; JSON has its own (Json.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Every character that could act on a terminal or break a line written as an escape: \n, \r
// and \t; the other C0 controls and DEL as \x1b, \x7f; the C1 controls (U+0080 … U+009F) and the
// line and paragraph separators (U+2028, U+2029) as \u0085; a byte that starts no whole UTF-8
// character as \xNN. The rest, Cyrillic and backslashes (every Windows device path has them)
// included, stays as it is: a text may show like an escape, but nothing raw reaches the terminal.
std::string ShownText(std::string_view text);

// ShownText cut to `max` characters (an escape counts as one) with "…" after what is left out:
// for log lines and error messages, where a text of any length must not drown the rest.
std::string OutsideText(std::string_view text, size_t max = 80);
