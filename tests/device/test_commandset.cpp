// The command set: the exact request text of every command and the taking apart of answers.
#include "CommandSet.h"
#include "DeviceFixture.h"

namespace {

// Brace lists in the tables reach this overload, since a template parameter can't be deduced from
// them; the results of builders that return a std::array take the one below. Both end as a vector,
// so either fits a case's data column.
std::vector<uint8_t> V(std::initializer_list<uint8_t> b) {
  return b;
}
template <size_t N>
std::vector<uint8_t> V(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

TEST_F(PeerBoardTest, RequestsOnTheWire) {
  // Relays 1 and 3 are on here, and relay 2 in the next line. The table cuts both to the frame
  // length of the relay count: 6 gives six state bytes, while 2 gives four, so the second request
  // is 01 and then 00 01 00 00.
  TRelayStates six{true, false, true, false, false, false, false, false};
  TRelayStates two{false, true, false, false, false, false, false, false};
  const uint8_t ab[] = {0x41, 0x42};
  // Each wire text is ":", the command byte, the data bytes and ";". The watchdog period goes high
  // byte first: 1800 is 0x0708, hence 5A 07 08 01. The clock goes as day, month, year, hour,
  // minute, second, so 15 March 2025 begins 0F 03 19. A channel write puts the channel number
  // before the bytes, with no count between them.
  struct {
    uint8_t cmd;
    std::vector<uint8_t> data;
    const char* wire;
  } cases[] = {
      {cmdResetWDT, {}, ":5B;"},
      {cmdGetInfo, {}, ":03;"},
      {cmdGetRelays, {}, ":04;"},
      {cmdGetInputs, {}, ":02;"},
      {cmdGetDateTime, {}, ":61;"},
      {cmdSetWDTPCReset, V(WDTArmBytes(60, 2)), ":5A003C02;"},
      {cmdSetWDTPCReset, V(WDTArmBytes(1800, 1)), ":5A070801;"},
      {cmdSetWDTLoadOff, V(WDTArmBytes(300, 2)), ":5C012C02;"},
      {cmdSetDateTime, V(ClockBytes({2025, 3, 15, 12, 34, 56, 0})), ":620F03190C2238;"},
      {cmdSetRelays, RelayStateBytes(six, *RelayFrameLength(6)), ":01010001000000;"},
      {cmdSetRelays, RelayStateBytes(two, *RelayFrameLength(2)), ":0100010000;"},
      {cmdCOMWrite, ChannelWriteBytes(1, ab), ":99014142;"},
      {cmdCOMSetRate, V({2, 3}), ":9B0203;"},
      {cmdCOMRead, V({1}), ":9801;"},
      {cmdCOMReadClear, V({1}), ":9C01;"},
      {cmdCOMClear, V({2}), ":9A02;"},
  };
  // Scripted once, this empty answer serves every request in the loop. It is accepted even for
  // commands that ask for states, because SendCmd does not require the data to have the command's
  // shape; AnswerShapeError judges that separately.
  Peer.Answer(":33;");
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(Board->SendCmd(c.cmd, c.data)) << c.wire;
    expected.push_back(c.wire);
  }
  // Comparing the whole list also catches a request that is missing, sent twice or out of order,
  // not just a wrong text.
  EXPECT_EQ(Peer.Requests(), expected);
}

TEST_F(PeerBoardTest, AnswersTakenApart) {
  ASSERT_TRUE(Exchange(":330100000000000000;", cmdGetRelays));
  EXPECT_EQ(ReadRelayStates(*Board),
            (TRelayStates{true, false, false, false, false, false, false, false}));
  // After the marker 33 come ten bytes, one per input. Both FF and 01 read as on, so a state is a
  // test for non-zero and not for 1: inputs 1, 4 and 10 are on. The readers work on the queue left
  // by the latest exchange, so each must follow its own request.
  ASSERT_TRUE(Exchange(":33FF0000010000000000FF;", cmdGetInputs));
  EXPECT_EQ(ReadInputStates(*Board),
            (TInputStates{true, false, false, true, false, false, false, false, false, true}));
  // The count comes low byte first, 02 00 for 2, unlike the watchdog period in a request. The rate
  // code 07 follows, then the two bytes 41 42. The code is an index into ChannelRates.
  ASSERT_TRUE(Exchange(":330200074142;", cmdCOMRead, {1}));
  TChannelAnswer a = ReadChannelAnswer(*Board);
  EXPECT_EQ(a.RateCode, 7);
  EXPECT_EQ(a.Bytes, V({0x41, 0x42}));
  EXPECT_EQ(ChannelRates[a.RateCode], 115200u);
  EXPECT_EQ(BytesToHex(a.Bytes), "4142");
  EXPECT_EQ(BytesToHex(V({0x0A, 0x1B, 0xFF})), "0A1BFF");
}

TEST(CommandSet, RelayFrameLengths) {
  // Indexed by relay count: 1 to 4 relays share the four-byte frame, 6 and 8 have their own, and
  // 0, 5, 7 and 9 have none.
  const std::optional<int> expected[] = {std::nullopt, 4, 4,           4, 4, std::nullopt, 6,
                                         std::nullopt, 8, std::nullopt};
  for (int n = 0; n <= 9; ++n) EXPECT_EQ(RelayFrameLength(n), expected[n]) << n;
}

// An answer belongs to its request only when its data have the shape its command gives: a late
// answer to another request, or a description cut short, is malformed.
TEST(CommandSet, AnswerShapes) {
  // Relay count, input count, name length and name come first, then records of type, length and
  // that many bytes. Here type 2 carries a clock in 6 bytes, type 5 the watchdog in 5 (period 60,
  // count 10, relay 2), type 10 two temperatures, type 11 the channel count, and type 7 nothing.
  const std::vector<uint8_t> description = {4, 8,  2, 'A', 'B', 2,  6, 15, 3,  25, 12, 34, 56, 5, 5,
                                            0, 60, 0, 10,  2,   10, 2, 25, 24, 11, 1,  2,  7,  0};
  std::vector<uint8_t> cut = description;
  cut.pop_back();  // the type-7 record's length byte says 0: without it the record is cut
  // The extra 0 is read as the type of another record whose length byte is absent. Eight zeros
  // fail in the same way: three for the counts and the empty name, two records of type 0 and
  // length 0, then a lone type byte.
  std::vector<uint8_t> runOn = description;
  runOn.push_back(0);
  const struct {
    uint8_t Cmd;
    std::vector<uint8_t> Data;
    bool Fits;
  } cases[] = {
      {cmdGetRelays, std::vector<uint8_t>(8, 1), true},
      {cmdGetRelays, std::vector<uint8_t>(10, 0), false},  // the inputs' answer
      {cmdGetRelays, description, false},
      {cmdGetInputs, std::vector<uint8_t>(10, 0), true},
      {cmdGetInputs, std::vector<uint8_t>(8, 0), false},
      {cmdGetInfo, description, true},
      {cmdGetInfo, V({8, 10, 0}), true},
      {cmdGetInfo, cut, false},
      {cmdGetInfo, runOn, false},
      {cmdGetInfo, V({4, 8}), false},
      {cmdGetInfo, V({4, 8, 3, 'A'}), false},           // the name runs past the end
      {cmdGetInfo, std::vector<uint8_t>(8, 0), false},  // relay states: a record cut short
      {cmdGetDateTime, V({15, 3, 25, 12, 34, 56}), true},
      {cmdGetDateTime, V({15, 3, 25, 12, 34}), false},
      {cmdCOMRead, V({2, 0, 7, 0x41, 0x42}), true},
      {cmdCOMReadClear, V({2, 0, 7, 0x41}), false},
      {cmdCOMRead, V({0, 0}), false},
      {cmdSetRelays, {}, true},
      {cmdSetRelays, std::vector<uint8_t>(8, 0), false},  // a late relay-state answer
      {cmdResetWDT, {}, true},
      {cmdSetWDTPCReset, V({0}), false},
      {cmdSetDateTime, {}, true},
      {200, V({1, 2, 3}), true},  // outside the command set: not judged
  };
  // An empty text means the shape fits. No counts are passed here, so only the full 8 relay or 10
  // input states will do.
  for (const auto& c : cases)
    EXPECT_EQ(AnswerShapeError(c.Cmd, c.Data).empty(), c.Fits)
        << "command " << int{c.Cmd} << ", " << c.Data.size() << " bytes";
  EXPECT_EQ(AnswerShapeError(cmdGetRelays, std::vector<uint8_t>(10, 0)),
            "the answer to command 4 carries 10 data bytes, not 8");
}

// A board with fewer relays or inputs may answer with a state for each it reports, up to 8 and
// 10; the states it leaves out read as off.
TEST(CommandSet, ShortStateAnswersFitTheCountsTheBoardReports) {
  // The reported count sets the shortest answer and 8 or 10 the longest: with 4 relays, 4 and 6
  // bytes fit but 3 and 9 do not. A count above the limit is capped, so 12 relays still fit in 8
  // bytes. A count of 0 allows no short answer.
  const struct {
    uint8_t Cmd;
    size_t Bytes;
    uint8_t Relays, Inputs;
    bool Fits;
  } cases[] = {
      {cmdGetRelays, 4, 4, 8, true},   {cmdGetRelays, 6, 4, 8, true},
      {cmdGetRelays, 3, 4, 8, false},  {cmdGetRelays, 4, 0, 0, false},  // counts not known
      {cmdGetRelays, 8, 12, 0, true},  {cmdGetRelays, 9, 4, 8, false},
      {cmdGetInputs, 8, 4, 8, true},   {cmdGetInputs, 7, 4, 8, false},
      {cmdGetInputs, 10, 4, 16, true}, {cmdGetInputs, 11, 4, 8, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AnswerShapeError(c.Cmd, std::vector<uint8_t>(c.Bytes, 1), c.Relays, c.Inputs).empty(),
              c.Fits)
        << "command " << int{c.Cmd} << ", " << c.Bytes << " bytes, counts " << int{c.Relays} << "/"
        << int{c.Inputs};
  // PadStates appends zeros in place, up to 8 for relays and 10 for inputs. ReadByte repeats the
  // last byte once the queue is empty, so reading on past an unpadded 1 would show the absent
  // relays as on.
  std::vector<uint8_t> relays{1, 0, 1, 1};
  PadStates(cmdGetRelays, relays);
  EXPECT_EQ(relays, (std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 0, 0}));
  std::vector<uint8_t> inputs(8, 1);
  PadStates(cmdGetInputs, inputs);
  EXPECT_EQ(inputs, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

// The year byte is the year less 2000, modulo 256: 2256 gives 256 and so 0, 1999 gives -1 and so
// 255. Milliseconds are dropped, not rounded, as the 750 in the first case shows.
TEST(CommandSet, ClockBytesKeepTheYearModulo256) {
  struct {
    TDateTimeParts t;
    std::array<uint8_t, 6> bytes;
  } cases[] = {{{2024, 12, 31, 23, 59, 59, 750}, {31, 12, 24, 23, 59, 59}},
               {{2000, 1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
               {{2256, 6, 1, 8, 0, 0, 0}, {1, 6, 0, 8, 0, 0}},
               {{1999, 6, 1, 8, 0, 0, 0}, {1, 6, 255, 8, 0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(ClockBytes(c.t), c.bytes) << c.t.Year;
}

// Which relays change and what frame goes out.
struct PlanCase {
  const char* what;
  int relays;
  TRelayStates current;
  // Relay numbers count from 1, while the state arrays count from 0. The list stays empty for
  // acClrAll, which takes in all relays by itself.
  std::vector<int> chosen;
  TRelayAction action;
  // With a period other than 0, wdtRelay is left out of the change, even when chosen by number.
  uint16_t wdtTimeout;
  uint8_t wdtRelay;
  TRelayPlan::TOutcome outcome;
  std::vector<uint8_t> bytes;
};
// Shown in test listings instead of the bytes of the case.
void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.what;
}

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, ChangesOnlyTheChosenRelays) {
  const PlanCase& c = GetParam();
  TByteSet chosen;
  for (int r : c.chosen) chosen.set(r);
  // Inverting 1 to 4 from R13 with relay 2 guarded turns 1 0 1 0 into 0 0 0 1: relay 2 keeps its 0
  // and the other three flip.
  TRelayPlan plan = PlanRelays(c.relays, c.current, chosen, c.action, c.wdtTimeout, c.wdtRelay);
  EXPECT_EQ(plan.Outcome, c.outcome) << c.what;
  EXPECT_EQ(plan.Bytes, c.bytes) << c.what;
  // For any outcome but Send, the plan has no bytes and returns the current states unchanged.
  if (plan.Outcome != TRelayPlan::Send) {
    EXPECT_EQ(plan.States, c.current) << c.what << ": nothing changes";
  } else {
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(plan.States[i], c.bytes[i] != 0);
  }
}

constexpr TRelayStates Off{};
constexpr TRelayStates R13{true, false, true, false, false, false, false, false};
constexpr TRelayStates All4{true, true, true, true, false, false, false, false};

// The outcomes differ by cause: Nothing for a board without relays, NoneLeft when no relay remains
// to change, and NoFrame for a count that has no frame length, even with acClrAll.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTable,
    ::testing::Values(
        PlanCase{"invert relay 3", 4, R13, {3}, acInv, 0, 0, TRelayPlan::Send, {1, 0, 0, 0}},
        PlanCase{"switch on 2", 4, R13, {2}, acSet, 0, 0, TRelayPlan::Send, {1, 1, 1, 0}},
        PlanCase{"switch off 1", 4, R13, {1}, acClr, 0, 0, TRelayPlan::Send, {0, 0, 1, 0}},
        PlanCase{"all off", 4, All4, {}, acClrAll, 0, 0, TRelayPlan::Send, {0, 0, 0, 0}},
        PlanCase{"all off spares the watchdog's relay",
                 4,
                 All4,
                 {},
                 acClrAll,
                 60,
                 2,
                 TRelayPlan::Send,
                 {0, 1, 0, 0}},
        PlanCase{"invert all but the watchdog's",
                 4,
                 R13,
                 {1, 2, 3, 4},
                 acInv,
                 60,
                 2,
                 TRelayPlan::Send,
                 {0, 0, 0, 1}},
        PlanCase{"watchdog period 0 does not protect",
                 4,
                 Off,
                 {2},
                 acSet,
                 0,
                 2,
                 TRelayPlan::Send,
                 {0, 1, 0, 0}},
        PlanCase{"only the watchdog's relay", 4, Off, {2}, acSet, 60, 2, TRelayPlan::NoneLeft, {}},
        PlanCase{"nothing chosen", 4, Off, {}, acSet, 0, 0, TRelayPlan::NoneLeft, {}},
        PlanCase{"2 relays: four bytes, 3 and 4 as they are",
                 2,
                 TRelayStates{false, false, true, false},
                 {2},
                 acSet,
                 0,
                 0,
                 TRelayPlan::Send,
                 {0, 1, 1, 0}},
        PlanCase{"6 relays", 6, Off, {1, 3}, acSet, 0, 0, TRelayPlan::Send, {1, 0, 1, 0, 0, 0}},
        PlanCase{"8 relays", 8, Off, {8}, acInv, 0, 0, TRelayPlan::Send, {0, 0, 0, 0, 0, 0, 0, 1}},
        PlanCase{"no relays", 0, Off, {1}, acSet, 0, 0, TRelayPlan::Nothing, {}},
        PlanCase{"5 relays have no frame", 5, Off, {1}, acSet, 0, 0, TRelayPlan::NoFrame, {}},
        PlanCase{"7 relays have no frame", 7, Off, {}, acClrAll, 0, 0, TRelayPlan::NoFrame, {}},
        PlanCase{"9 relays have no frame", 9, Off, {1}, acInv, 0, 0, TRelayPlan::NoFrame, {}}));

}  // namespace
