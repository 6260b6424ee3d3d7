// JSON as the programs write it: strings escaped, objects built member by member in order, and
// lists of numbers or booleans. Standard library only; nothing is parsed here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Text as a JSON string, quotes included: the quote, the backslash and every control character
// escaped (\n, \t and the like by name, the rest as \u00XX: C0, DEL and the C1 controls U+0080 …
// U+009F, which a terminal would act on); a byte that starts no whole UTF-8 character as \ufffd;
// all other characters as they are.
std::string JsonString(std::string_view text);

// A JSON object written member by member, in the order given: {"a": 1, "b": "x"}.
class TJson {
 public:
  // A member whose value is JSON already (an object, a list, null).
  TJson& Raw(std::string_view key, std::string_view json);
  TJson& Num(std::string_view key, long long value);
  // The number, or null when there is none.
  TJson& Num(std::string_view key, std::optional<long long> value);
  TJson& Str(std::string_view key, std::string_view value);
  TJson& Bool(std::string_view key, bool value);
  TJson& Null(std::string_view key);
  // The object; {} without members.
  std::string Text() const;

 private:
  std::string FText;
};

// The first `count` items as a JSON list: booleans as true/false, numbers as they are.
template <typename T>
std::string JsonList(const T& items, size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ", ";
    if constexpr (std::is_same_v<std::decay_t<decltype(items[i])>, bool>)
      text += items[i] ? "true" : "false";
    else
      text += std::to_string(items[i]);
  }
  return text + "]";
}
