// The line format, the description decoder and the typed-hex readers as pure functions: a table of
// cases each, no port involved.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Description.h"
#include "Frame.h"
#include "HexText.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Frame, RequestsAreUpperCaseHexBetweenColonAndSemicolon) {
  EXPECT_EQ(EncodeRequest(3, {}), ":03;");
  const Bytes data = {0xFF, 0x00, 0x0A};
  EXPECT_EQ(EncodeRequest(0xAB, data), ":ABFF000A;");
}

struct RequestCase {
  const char* frame;
  std::optional<uint8_t> cmd;  // nothing: not a request
  Bytes data;
};
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << '"' << c.frame << '"';
}

class FrameRequestTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(FrameRequestTable, DecodesWholeFramesOnly) {
  const RequestCase& c = GetParam();
  const auto r = DecodeRequest(c.frame);
  ASSERT_EQ(r.has_value(), c.cmd.has_value());
  if (!r) return;
  EXPECT_EQ(r->Cmd, *c.cmd);
  EXPECT_EQ(r->Data, c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FrameRequestTable,
    ::testing::Values(RequestCase{":03;", 0x03, {}},                // command alone
                      RequestCase{":0101ab;", 0x01, {0x01, 0xAB}},  // data, lower case
                      RequestCase{":;", std::nullopt, {}},          // empty body
                      RequestCase{":0;", std::nullopt, {}},         // half a pair
                      RequestCase{":010;", std::nullopt, {}},       // odd digit count
                      RequestCase{":0G;", std::nullopt, {}},        // not a digit
                      RequestCase{"x:03;", std::nullopt, {}},       // something in front
                      RequestCase{":03;\r", std::nullopt, {}},      // something behind
                      RequestCase{":03", std::nullopt, {}}));       // no end

TEST(Frame, AnswersSpellTheMarkerAndDataInTheCaseAskedFor) {
  const Bytes data = {0xAB, 0x01};
  EXPECT_EQ(EncodeAnswer(data), ":33AB01;");
  EXPECT_EQ(EncodeAnswer(data, FrameAnswerMarker, true), ":33ab01;");
  EXPECT_EQ(EncodeAnswer({}, 0x34), ":34;");
}

struct AnswerCase {
  const char* text;
  TAnswerStatus status;
  Bytes data;
  bool markerRead;      // Malformed: the marker was read, so the bytes replace the queue
  const char* badPair;  // Malformed: the pair the error names
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class FrameAnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FrameAnswerTable, StatusDataAndMarker) {
  const AnswerCase& c = GetParam();
  const TDecodedAnswer a = DecodeAnswer(c.text);
  EXPECT_EQ(a.Status, c.status);
  EXPECT_EQ(a.Data, c.data);
  if (c.status == TAnswerStatus::Malformed) {
    EXPECT_EQ(a.MarkerRead, c.markerRead);
    EXPECT_NE(a.Error.find(c.badPair), std::string::npos) << a.Error;
  } else {
    EXPECT_EQ(a.Error, "");
  }
}

constexpr auto Accepted = TAnswerStatus::Accepted;
constexpr auto Rejected = TAnswerStatus::Rejected;
constexpr auto Malformed = TAnswerStatus::Malformed;

INSTANTIATE_TEST_SUITE_P(
    Answers, FrameAnswerTable,
    ::testing::Values(AnswerCase{":33080A;", Accepted, {0x08, 0x0A}, false, ""},
                      AnswerCase{"xx:3301;", Accepted, {0x01}, false, ""},  // noise before ":"
                      AnswerCase{":33ab;", Accepted, {0xAB}, false, ""},    // lower case
                      AnswerCase{":33;", Accepted, {}, false, ""},          // no data
                      AnswerCase{":3;", Rejected, {}, false, ""},           // too short
                      AnswerCase{":333;", Rejected, {}, false, ""},         // odd length
                      AnswerCase{":3401;", Rejected, {}, false, ""},        // another marker
                      AnswerCase{"3301;", Rejected, {}, false, ""},         // no ":"
                      AnswerCase{":3301", Rejected, {}, false, ""},         // no ";"
                      AnswerCase{";:3301", Rejected, {}, false, ""},        // ";" before ":"
                      AnswerCase{"", Rejected, {}, false, ""},
                      AnswerCase{":333G;", Malformed, {}, true, "3G"},        // bad data pair
                      AnswerCase{":33013G;", Malformed, {0x01}, true, "3G"},  // bytes before it
                      AnswerCase{":3G01;", Malformed, {}, false, "3G"},       // bad marker pair
                      AnswerCase{":3G;", Malformed, {}, false, "3G"},
                      AnswerCase{":33\x01\xFF;", Malformed, {}, true, "??"}));  // shown printable

struct DescriptionCase {
  const char* name;
  Bytes bytes;
  TBoardInfo before;  // what the previous description left
  TBoardInfo after;
};
void PrintTo(const DescriptionCase& c, std::ostream* os) {
  *os << c.name;
}

class DescriptionBytesTable : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionBytesTable, FieldsAfterDecoding) {
  const DescriptionCase& c = GetParam();
  TBoardInfo info = c.before;
  DecodeDescription(c.bytes, info);
  EXPECT_EQ(info.RelaysCount, c.after.RelaysCount);
  EXPECT_EQ(info.InputsCount, c.after.InputsCount);
  EXPECT_EQ(info.Info, c.after.Info);
  EXPECT_EQ(info.WDT, c.after.WDT);
  EXPECT_EQ(info.DateTime, c.after.DateTime);
  EXPECT_EQ(info.NoDateTime, c.after.NoDateTime);
  EXPECT_EQ(info.Temps, c.after.Temps);
  EXPECT_EQ(info.COMCount, c.after.COMCount);
}

// Board info from its counts and name; the rest as a bare description leaves it.
TBoardInfo Bare(uint8_t relays, uint8_t inputs, std::string name = "") {
  TBoardInfo i;
  i.RelaysCount = relays;
  i.InputsCount = inputs;
  i.Info = std::move(name);
  i.NoDateTime = true;
  return i;
}
template <typename F>
TBoardInfo With(TBoardInfo i, F change) {
  change(i);
  return i;
}

// What an earlier, full description left behind.
const TBoardInfo Earlier = With(Bare(4, 8, "Old"), [](TBoardInfo& i) {
  i.WDT = {true, 60, 10, 2};
  i.DateTime = *EncodeDateTime({2024, 5, 6, 7, 8, 9, 0});
  i.NoDateTime = false;
  i.Temps = {20, -5};
  i.COMCount = 2;
});

INSTANTIATE_TEST_SUITE_P(
    Descriptions, DescriptionBytesTable,
    ::testing::Values(
        DescriptionCase{"Bare", {0x08, 0x0A, 0x00}, {}, Bare(8, 10)},
        DescriptionCase{"NameInWindows1251", {0x01, 0x02, 0x02, 0xC4, 0xE0}, {}, Bare(1, 2, "Да")},
        // Past the end the byte taken last comes again: the name "A" is read as "AAA".
        DescriptionCase{"NameCutShort", {0x01, 0x02, 0x03, 0x41}, {}, Bare(1, 2, "AAA")},
        // Watchdog record cut after its period: count 0x3C3C, relay 0x3C.
        DescriptionCase{"RecordCutShort",
                        {0x01, 0x02, 0x00, 0x05, 0x05, 0x00, 0x3C},
                        {},
                        With(Bare(1, 2),
                             [](TBoardInfo& i) {
                               i.WDT = {true, 0x3C, 0x3C3C, 0x3C};
                             })},
        // A description without records keeps the clock, the watchdog's figures and the
        // temperatures of the one before, and resets the flags and the channel count.
        DescriptionCase{"WithoutRecordsKeepsTheirFields",
                        {0x08, 0x0A, 0x00},
                        Earlier,
                        With(Earlier,
                             [](TBoardInfo& i) {
                               i.RelaysCount = 8;
                               i.InputsCount = 10;
                               i.Info = "";
                               i.WDT.Enabled = false;
                               i.NoDateTime = true;
                               i.COMCount = 0;
                             })},
        DescriptionCase{"ClockWithMonth13IsZeroButPresent",
                        {0x01, 0x01, 0x00, 0x02, 0x06, 0x01, 0x0D, 0x18, 0x00, 0x00, 0x00},
                        Earlier,
                        With(Bare(1, 1),
                             [](TBoardInfo& i) {
                               i.WDT = {false, 60, 10, 2};
                               i.NoDateTime = false;
                               i.Temps = {20, -5};
                             })},
        DescriptionCase{"TemperaturesSignedAndReplaced",
                        {0x01, 0x01, 0x00, 0x0A, 0x03, 0xFB, 0x19, 0x80},
                        Earlier,
                        With(Bare(1, 1),
                             [](TBoardInfo& i) {
                               i.WDT = {false, 60, 10, 2};
                               i.DateTime = Earlier.DateTime;
                               i.Temps = {-5, 25, -128};
                             })},
        // An unknown record is skipped by its length; the channel count after it is read.
        DescriptionCase{"UnknownRecordSkipped",
                        {0x01, 0x01, 0x00, 0x07, 0x02, 0x0B, 0x01, 0x0B, 0x01, 0x03},
                        {},
                        With(Bare(1, 1), [](TBoardInfo& i) { i.COMCount = 3; })}));

TEST(HexText, ConsoleReadsPairsAndZeroesTheRest) {
  struct Case {
    std::u16string text;
    Bytes bytes;
  };
  const Case cases[] = {
      {u"48656c", {0x48, 0x65, 0x6C}},
      {u"", {}},
      {u"4", {}},  // an odd last character is dropped
      {u"486", {0x48}},
      {u"4G65", {0x00, 0x65}},  // not a pair of digits: 0
      // characters whose low byte is a digit are no digits
      {u"\u0130\u0141", {0x00}},
      {{0x0134, u'4', u'0', u'A'}, {0x00, 0x0A}},
  };
  for (size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(ConsoleHexToBytes(cases[k].text), cases[k].bytes) << "case " << k;
}

TEST(HexText, StrictTakesOnlyWholeDigitPairs) {
  struct Case {
    std::string text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"48656C6C6F", Bytes{0x48, 0x65, 0x6C, 0x6C, 0x6F}},
      {"00ff", Bytes{0x00, 0xFF}},
      {"", Bytes{}},
      {"ABC", std::nullopt},   // odd length
      {"0G", std::nullopt},    // not a digit
      {"00 1", std::nullopt},  // spaces are not allowed
      {"0x10", std::nullopt},
      {std::string("0\0", 2), std::nullopt},
      {"\xC0\xB0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHexStrict(c.text), c.bytes) << c.text;
}

}  // namespace
