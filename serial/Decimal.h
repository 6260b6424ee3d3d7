// Strict decimal numbers as the programs take them from command lines and settings files.
#pragma once

#include <optional>
#include <string_view>

// The whole text as a decimal number within [low, high]: digits only, at least one; no sign,
// space, point or other character anywhere, and nothing that does not fit. Nothing otherwise.
std::optional<long long> ParseDecimal(std::string_view text, long long low, long long high);

// The same with one optional sign ('+' or '-') before the digits.
std::optional<long long> ParseSignedDecimal(std::string_view text, long long low, long long high);
