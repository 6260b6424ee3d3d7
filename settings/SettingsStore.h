// TSettingsStore: where the window keeps its settings, by section and value name. A number is read
// from a stored number or from decimal text (anything else, and a missing value, reads as
// nothing, so the caller's default); a Boolean is a number that is true when not 0. Writes may be
// kept until Save, which reports whether they all lasted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The outcome of saving the settings; Error is the system's text when they did not last.
struct TSettingsStatus {
  bool Ok = true;
  std::string Error;
};

class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;

  // Where the settings live, for messages (a file, a registry key).
  virtual std::string Location() const = 0;

  // The value as text (a stored number as decimal text); nothing when missing or of another kind.
  virtual std::optional<std::string> ReadString(std::string_view section,
                                                std::string_view name) const = 0;
  // The value as a number: a stored number, or text that is a whole decimal number in 32 bits.
  virtual std::optional<int32_t> FindInteger(std::string_view section, std::string_view name) const;

  int32_t ReadInteger(std::string_view section, std::string_view name, int32_t def) const {
    return FindInteger(section, name).value_or(def);
  }
  bool ReadBool(std::string_view section, std::string_view name, bool def) const {
    return ReadInteger(section, name, def ? 1 : 0) != 0;
  }

  virtual void WriteString(std::string_view section, std::string_view name,
                           std::string_view value) = 0;
  virtual void WriteInteger(std::string_view section, std::string_view name, int32_t value) = 0;
  // A Boolean is kept as the text "0" or "1".
  virtual void WriteBool(std::string_view section, std::string_view name, bool value) {
    WriteString(section, name, value ? "1" : "0");
  }

  // Makes the writes so far last; the first failure since the store was made, if any.
  virtual TSettingsStatus Save() = 0;
};

// A whole decimal number with an optional sign and nothing around it; nothing when the text is not
// one or does not fit 32 bits.
std::optional<int32_t> ParseSettingsInteger(std::string_view text);
