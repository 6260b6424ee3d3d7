// The decimal reading shared by the settings stores.
#include "SettingsStore.h"

#include <charconv>

std::optional<int32_t> ParseSettingsInteger(std::string_view text) {
  const char* b = text.data();
  const char* const e = b + text.size();
  bool negative = false;
  if (b != e && (*b == '+' || *b == '-')) negative = *b++ == '-';
  if (b == e || *b < '0' || *b > '9') return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || end != e) return std::nullopt;
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<int32_t> TSettingsStore::FindInteger(std::string_view section,
                                                   std::string_view name) const {
  const auto text = ReadString(section, name);
  if (!text) return std::nullopt;
  return ParseSettingsInteger(*text);
}
