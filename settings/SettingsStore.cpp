// The decimal reading shared by the settings stores.
#include "SettingsStore.h"

#include <cstdint>

#include "Decimal.h"

// Reads numbers out of settings text; the base FindInteger builds on the virtual ReadString, so a
// store that supplies only text still gets number reading.
std::optional<int32_t> ParseSettingsInteger(std::string_view text) {
  return ParseSignedDecimal(text, INT32_MIN, INT32_MAX);
}

std::optional<int32_t> TSettingsStore::FindInteger(std::string_view section,
                                                   std::string_view name) const {
  const auto text = ReadString(section, name);
  if (!text) return std::nullopt;
  return ParseSettingsInteger(*text);
}
