// Bytes typed as hexadecimal text by users: the console's lenient reading and the command line's
// strict one. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The console's send buffer: consecutive character pairs, each two hexadecimal digits (either
// case) or else the byte 0; an odd last character is dropped. Line breaks are the caller's.
std::vector<uint8_t> ConsoleHexToBytes(std::u16string_view text);

// Hexadecimal pairs and nothing else (either case); nothing for an odd length or any other
// character.
std::optional<std::vector<uint8_t>> ParseHexStrict(std::string_view text);
