// The strict decimal parser.
#include "Decimal.h"

#include <charconv>
#include <climits>

// Checks the characters first and converts afterwards; the signed form strips one sign and hands
// the rest over, so "+-5" fails on the second sign.
std::optional<long long> ParseDecimal(std::string_view text, long long low, long long high) {
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so what fails here is a number too big for long long.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<long long> ParseSignedDecimal(std::string_view text, long long low, long long high) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
  // The caller's range waits until the sign is back: "-5" in [-10, -1] passes as 5 here, then as
  // -5 below.
  const auto magnitude = ParseDecimal(text, 0, LLONG_MAX);
  if (!magnitude) return std::nullopt;
  const long long value = negative ? -*magnitude : *magnitude;
  if (value < low || value > high) return std::nullopt;
  return value;
}
