// The JSON writer's escaping and object building, and the strict decimal parser, as tables of
// texts and what must come of them.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "Decimal.h"
#include "Json.h"

namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndPassesTheRestThrough) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f", R"("\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      // DEL and the C1 controls are allowed raw in JSON, but a terminal acts on them.
      {"\x7f", R"("\u007f")"},
      {"a\u0085b\u009b[31m", R"("a\u0085b\u009b[31m")"},
      {"\u00a0", "\"\u00a0\""},  // the first character after them is text
      // Bytes that start no UTF-8 character: a stray continuation, an overlong form, a cut end.
      {"\x85 \xc0\xaf \xd0", R"("\ufffd \ufffd\ufffd \ufffd")"},
      {"\u00b0C \u0420\u0435\u043b\u0435", "\"\u00b0C \u0420\u0435\u043b\u0435\""},  // UTF-8 as is
      {"\xf0\x9f\x94\x8c", "\"\xf0\x9f\x94\x8c\""},
      {"/", R"("/")"},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

TEST(JsonObject, MembersInOrderWithEscapedKeysAndNulls) {
  EXPECT_EQ(TJson().Text(), "{}");
  // Comparing the whole text fixes member order and the spacing after commas and colons. Raw puts
  // finished JSON in unquoted, which is how an object or a list is nested. JsonList's second
  // argument limits the elements written: three values with a count of 2 give [true, false].
  EXPECT_EQ(TJson()
                .Num("n", -5)
                .Num("some", std::optional<long long>(7))
                .Num("none", std::nullopt)
                .Str("s", "a\"b")
                .Bool("t", true)
                .Bool("f", false)
                .Null("z")
                .Raw("inner", TJson().Num("x", 1).Text())
                .Raw("list", JsonList(std::array<bool, 3>{true, false, true}, 2))
                .Str("k\"ey", "")
                .Text(),
            R"({"n": -5, "some": 7, "none": null, "s": "a\"b", "t": true, "f": false, "z": null, )"
            R"("inner": {"x": 1}, "list": [true, false], "k\"ey": ""})");
  EXPECT_EQ(JsonList(std::vector<int>{3, -1, 0}, 3), "[3, -1, 0]");
  EXPECT_EQ(JsonList(std::vector<int>{}, 0), "[]");
}

// One row for both parsers' tables; low and high are themselves accepted values.
struct DecimalCase {
  const char* text;
  long long low, high;
  // Nothing when the text must be refused, whether for its form or its range.
  std::optional<long long> value;
};

// Leading zeros are accepted, so "007" is 7. "-1" is refused although -10 to 10 would allow it:
// the sign itself rules it out.
TEST(ParseDecimal, TakesDigitsOnlyWithinTheRange) {
  const std::vector<DecimalCase> cases = {
      {"0", 0, 10, 0},
      {"10", 0, 10, 10},
      {"007", 0, 10, 7},
      {"1800", 1, 1800, 1800},
      {"1801", 1, 1800, std::nullopt},
      {"0", 1, 127, std::nullopt},
      {"9223372036854775807", 0, LLONG_MAX, LLONG_MAX},
      {"9223372036854775808", 0, LLONG_MAX, std::nullopt},  // does not fit
      {"99999999999999999999999", 0, LLONG_MAX, std::nullopt},
      {"", 0, 10, std::nullopt},
      {"-1", -10, 10, std::nullopt},  // no sign of either kind
      {"-0", 0, 10, std::nullopt},
      {"+5", 0, 10, std::nullopt},
      {" 5", 0, 10, std::nullopt},
      {"5 ", 0, 10, std::nullopt},
      {"5\n", 0, 10, std::nullopt},
      {"1.5", 0, 10, std::nullopt},
      {"1e3", 0, 10000, std::nullopt},
      {"0x10", 0, 100, std::nullopt},
      {"12abc", 0, 100, std::nullopt},
      {"\xd9\xa3", 0, 10, std::nullopt},  // a digit of another script
  };
  for (const DecimalCase& c : cases)
    EXPECT_EQ(ParseDecimal(c.text, c.low, c.high), c.value) << "\"" << c.text << "\"";
  // A view that ends before the text does: only its own characters count.
  EXPECT_EQ(ParseDecimal(std::string_view("123x", 3), 0, 1000), 123);
}

// The sign is optional, and the range applies to the signed value: "-11" falls outside -10 to 10.
TEST(ParseSignedDecimal, TakesOneSignBeforeTheDigits) {
  // "-2147483648" is taken while "2147483648" is not, so the digits can't be checked against the
  // upper bound before the sign is applied.
  const std::vector<DecimalCase> cases = {
      {"-5", -10, 10, -5},
      {"+5", -10, 10, 5},
      {"5", -10, 10, 5},
      {"-0", -10, 10, 0},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"-11", -10, 10, std::nullopt},
      {"-1", 0, 10, std::nullopt},
      {"+-5", -10, 10, std::nullopt},
      {"--5", -10, 10, std::nullopt},
      {"-", -10, 10, std::nullopt},
      {"+", -10, 10, std::nullopt},
      {"- 5", -10, 10, std::nullopt},
      {" -5", -10, 10, std::nullopt},
  };
  for (const DecimalCase& c : cases)
    EXPECT_EQ(ParseSignedDecimal(c.text, c.low, c.high), c.value) << "\"" << c.text << "\"";
}

}  // namespace
