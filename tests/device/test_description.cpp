// Decoding the board's self-description (command 3) and its clock (command 97).
#include "CommandSet.h"
#include "Cp1251.h"
#include "DeviceFixture.h"

namespace {

// Feeds scripted description and clock answers through the board object and compares the fields
// they fill, then tests the date and name-text helpers alone. Each description sets the presence
// flags anew, but values whose record is absent keep what an earlier one left, so a flag must be
// read before its value. The peer's answer is scripted before the call that sends the request.
// Date builds the expected values and dereferences the encoder's optional result, so it takes
// valid dates only.
TDateTime Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *EncodeDateTime({y, mo, d, h, mi, s, 0});
}

TEST_F(PeerBoardTest, BareDescriptionResetsTheRecordFlags) {
  // The first answer carries a watchdog, a clock and a channel record, so that the second, which
  // has none, can show each flag being reset. Its three bytes are 8 relays, 10 inputs and an empty
  // name.
  Peer.Answer(
      ":330403024142"
      "05050001000A02"
      "0206010100000000"
      "0B0103;");
  ASSERT_TRUE(Board->GetInfo());
  EXPECT_TRUE(Board->WDT.Enabled);
  EXPECT_FALSE(Board->NoDateTime);
  EXPECT_EQ(Board->COMCount, 3);

  Peer.Answer(":33080A00;");
  ASSERT_TRUE(Board->GetInfo());
  EXPECT_EQ(Board->RelaysCount, 8);
  EXPECT_EQ(Board->InputsCount, 10);
  EXPECT_EQ(Board->Info, "");
  EXPECT_FALSE(Board->WDT.Enabled);
  EXPECT_TRUE(Board->NoDateTime);
  EXPECT_EQ(Board->COMCount, 0);
}

TEST_F(PeerBoardTest, FullDescription) {
  // 4 relays, 8 inputs, name "Реле" in Windows-1251, clock, watchdog, temperatures, channels,
  // and a record of an unknown type 7 that is skipped by its length.
  Peer.Answer(
      ":330408"
      "04D0E5EBE5"
      "02060F03190C2238"
      "0505003C000A02"
      "0703AABBCC"
      "0A0419FF80E7"
      "0B0102;");
  ASSERT_TRUE(Board->GetInfo());
  EXPECT_EQ(Board->RelaysCount, 4);
  EXPECT_EQ(Board->InputsCount, 8);
  EXPECT_EQ(Board->Info, "Реле");
  EXPECT_FALSE(Board->NoDateTime);
  EXPECT_DOUBLE_EQ(Board->DateTime, Date(2025, 3, 15, 12, 34, 56));
  EXPECT_TRUE(Board->WDT.Enabled);
  // The watchdog record 00 3C 00 0A 02 holds two words, high byte first, and a relay number: 60,
  // 10 and 2.
  EXPECT_EQ(Board->WDT.Timeout, 60);
  EXPECT_EQ(Board->WDT.Cnt, 10);
  EXPECT_EQ(Board->WDT.Relay, 2);
  // Temperatures are signed bytes: 0x19 is 25, 0xFF is -1, 0x80 is -128 and 0xE7 is -25.
  EXPECT_EQ(Board->Temps, (std::vector<int8_t>{25, -1, -128, -25}));
  EXPECT_EQ(Board->COMCount, 2);

  // A later description without clock or temperature records keeps the old values.
  Peer.Answer(":33040800;");
  ASSERT_TRUE(Board->GetInfo());
  EXPECT_TRUE(Board->NoDateTime);
  EXPECT_DOUBLE_EQ(Board->DateTime, Date(2025, 3, 15, 12, 34, 56));
  EXPECT_EQ(Board->Temps.size(), 4u);
  EXPECT_FALSE(Board->WDT.Enabled);
  EXPECT_EQ(Board->WDT.Timeout, 60);
}

TEST_F(PeerBoardTest, InvalidClockGivesZeroButStillCountsAsAClock) {
  // In turn these hold month 13, 31 February and hour 30.
  for (const char* rec : {"02060F0D190C2238", "02061F02190C2238", "02060F03191E2238"}) {
    // A non-zero start value, so that the 0 checked below proves the field was written.
    Board->DateTime = 1;
    Peer.Answer(std::string(":33000000") + rec + ";");
    ASSERT_TRUE(Board->GetInfo()) << rec;
    EXPECT_EQ(Board->DateTime, 0) << rec;
    EXPECT_FALSE(Board->NoDateTime) << rec;
  }
}

TEST_F(PeerBoardTest, RecordCutShortTakesTheLastByteAgain) {
  Peer.Answer(
      ":33010000"
      "0505012C;");  // watchdog record with only one period byte
  ASSERT_TRUE(Board->GetInfo());
  EXPECT_TRUE(Board->WDT.Enabled);
  // Only 01 2C is there for the period, 300. The queue is then empty and further reads repeat 2C,
  // which fills the count with 2C2C and the relay with 2C.
  EXPECT_EQ(Board->WDT.Timeout, 0x012C);
  EXPECT_EQ(Board->WDT.Cnt, 0x2C2C);
  EXPECT_EQ(Board->WDT.Relay, 0x2C);
  EXPECT_EQ(Board->DataCnt, 0);
}

TEST_F(PeerBoardTest, FailedDescriptionChangesNothing) {
  Peer.Answer(":330408024142;");
  ASSERT_TRUE(Board->GetInfo());
  Peer.Answer(":34;");
  EXPECT_FALSE(Board->GetInfo());
  // The bad pair G4 comes after a relay count of 1. The old count of 4 survives because the
  // conversion throws before any field is filled.
  Peer.Answer(":33010101G4;");
  EXPECT_THROW(Board->GetInfo(), EConvertError);
  EXPECT_EQ(Board->RelaysCount, 4);
  EXPECT_EQ(Board->Info, "AB");
}

// Zero stands for every failure: five bytes, seven bytes, 30 February and a wrong marker.
TEST_F(PeerBoardTest, ClockAnswerNeedsExactlySixBytes) {
  struct {
    const char* answer;
    TDateTime expected;
  } cases[] = {{":330F03190C2238;", Date(2025, 3, 15, 12, 34, 56)},
               {":33010100000000;", Date(2000, 1, 1)},
               {":330F03190C22;", 0},
               {":330F03190C223800;", 0},
               {":331E02190C2238;", 0},
               {":34;", 0}};
  for (const auto& c : cases) {
    Peer.Answer(c.answer);
    EXPECT_DOUBLE_EQ(Board->GetDateTime(), c.expected) << c.answer;
  }
  EXPECT_EQ(Peer.Requests().back(), ":61;");
}

TEST(DateTimeValue, DaysSince1899WithTimeAsFraction) {
  EXPECT_DOUBLE_EQ(Date(1899, 12, 30), 0);
  // 1 January 1900 is two days after the zero day of 30 December 1899, and noon adds half a day.
  EXPECT_DOUBLE_EQ(Date(1900, 1, 1, 12), 2.5);
  EXPECT_DOUBLE_EQ(Date(2025, 3, 15), 45731);
  EXPECT_FALSE(EncodeDateTime({2024, 2, 30, 0, 0, 0, 0}));
  EXPECT_TRUE(EncodeDateTime({2024, 2, 29, 23, 59, 59, 0}));
  TDateTimeParts p{2025, 3, 15, 12, 34, 56, 0};
  // Most seconds have no exact binary fraction of a day, so decoding must round to get the same
  // parts back.
  EXPECT_EQ(DecodeDateTime(*EncodeDateTime(p)), p);
}

TEST(Cp1251, NameTextBothWays) {
  // The literal is split because a hex escape takes in every hex digit that follows, so "\xB91"
  // would be read as one number.
  EXPECT_EQ(Cp1251ToUtf8("\xD0\xE5\xEB\xE5 \xB9"
                         "1"),
            "Реле №1");
  EXPECT_EQ(Utf8ToCp1251("Реле №1 Ёё"),
            "\xD0\xE5\xEB\xE5 \xB9"
            "1 \xA8\xB8");
  // A character with no place in the code page becomes one question mark, not one for each of its
  // three UTF-8 bytes.
  EXPECT_EQ(Utf8ToCp1251("日"), "?");
}

}  // namespace
