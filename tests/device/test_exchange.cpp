// The framed exchange: what goes on the wire, which answers are accepted, and the answer queue.
#include <chrono>

#include "DeviceFixture.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exercises SendCmd and the answer queue against a scripted peer, and in the last test against a
// port that never opened. The data of an accepted answer, the bytes after the marker 33, replace
// the queue, while an answer with bad framing leaves it alone. Each answer is scripted before its
// request, because SendCmd returns only once it has an answer or has given up. Here one empty
// answer serves three requests, and 0x0a must come out as 0A.
TEST_F(PeerBoardTest, RequestsAreFramedInUpperCaseHex) {
  Peer.Answer(":33;");
  ASSERT_TRUE(Board->SendCmd(3));
  ASSERT_TRUE(Board->SendCmd(1, {0x01, 0x80}));
  ASSERT_TRUE(Board->SendCmd(0xAB, {0xFF, 0x00, 0x0a}));
  EXPECT_EQ(Peer.Requests(), (std::vector<std::string>{":03;", ":010180;", ":ABFF000A;"}));
}

struct ExchangeCase {
  const char* answer;
  bool accepted;
  std::vector<uint8_t> queue;  // after the exchange (the previous queue is {0xEE} when rejected)
};
// Shown in test listings instead of the bytes of the case.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.answer;
}

// The fixture is set up anew for each row, so no queue or error carries over from one case to the
// next.
class AnswerTable : public PeerBoardTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(AnswerTable, AcceptsOnlyWellFramedAnswersWithTheMarker) {
  // Puts EE in the queue first, so that a rejected answer, which keeps it, can be told from an
  // accepted empty one, which clears it.
  ASSERT_TRUE(Exchange(":33EE;"));
  const ExchangeCase& c = GetParam();
  EXPECT_EQ(Exchange(c.answer), c.accepted) << c.answer;
  EXPECT_EQ(Queue(), c.queue) << c.answer;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTable,
    ::testing::Values(ExchangeCase{":33;", true, {}},                // empty answer
                      ExchangeCase{":33080A;", true, {0x08, 0x0A}},  // two bytes
                      ExchangeCase{"xx:3301;", true, {0x01}},        // noise before ":"
                      ExchangeCase{":33ab;", true, {0xAB}},          // lower-case digits
                      ExchangeCase{":3;", false, {0xEE}},            // too short
                      ExchangeCase{":333;", false, {0xEE}},          // odd length
                      ExchangeCase{":3401;", false, {0xEE}},         // wrong marker
                      ExchangeCase{"3301;", false, {0xEE}},          // no ":"
                      ExchangeCase{":3301", false, {0xEE}},          // no ";" before silence
                      ExchangeCase{";:3301;", false, {0xEE}},        // ";" ends the read first
                      ExchangeCase{"", false, {0xEE}}));             // silence

TEST_F(PeerBoardTest, SilentBoardCostsOneTimeOut) {
  auto t0 = Clock::now();
  EXPECT_FALSE(Exchange(""));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  // The lower bound shows that the full time-out was waited for; the upper one leaves room for a
  // slow machine but not for a wait repeated three times.
  EXPECT_GE(ms, TDovrix::ReadTimeOutMs);
  EXPECT_LT(ms, 3 * TDovrix::ReadTimeOutMs);
  EXPECT_EQ(Board->Error(), errTimeOut);
  EXPECT_TRUE(Exchange(":3301;")) << "the next request clears the time-out";
}

// What reaches the line between two exchanges (a stray frame, noise, an answer that came too late)
// is dropped before the next request, after a clean exchange as after a silent one.
TEST_F(PeerBoardTest, WhatArrivesBetweenExchangesIsNotTakenForTheNextAnswer) {
  const struct {
    const char* answer;  // of the exchange before
    const char* stray;
  } cases[] = {{":33;", ":3301;"}, {":33;", "x;"}, {"", ":3302;"}};
  for (const auto& c : cases) {
    Exchange(c.answer);
    Peer.Send(c.stray);
    ASSERT_TRUE(WaitUntil([&] { return Board->InQue(); })) << c.stray;
    EXPECT_TRUE(Exchange(":33AA;")) << c.stray;
    EXPECT_EQ(Queue(), std::vector<uint8_t>{0xAA}) << c.stray;
  }
}

TEST_F(PeerBoardTest, ReadingStopsAfter512Characters) {
  // With no semicolon among the 600 characters, the read ends at its length limit instead of at
  // the end of a frame.
  EXPECT_FALSE(Exchange(std::string(600, '0')));
  // The 88 characters left over are purged by the next exchange.
  EXPECT_TRUE(Exchange(":3307;"));
  EXPECT_EQ(Queue(), std::vector<uint8_t>{0x07});
}

TEST_F(PeerBoardTest, BadHexInsideAnAcceptedFrameThrows) {
  EXPECT_THROW(Exchange(":33G1;"), EConvertError);
  // The second colon is taken as data and does not start a new frame. The pairs 01 and 02 are
  // converted and queued before ":1" throws, so after the exception the queue may hold part of an
  // answer.
  EXPECT_THROW(Exchange(":330102:1;"), EConvertError);
  EXPECT_EQ(Queue(), (std::vector<uint8_t>{0x01, 0x02})) << "bytes before the bad pair stay";
  try {
    Exchange(":33:1;");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find(":1"), std::string::npos) << e.what();
  }
}

TEST_F(PeerBoardTest, QueueIsTakenInOrderAndRepeatsTheLastByteWhenEmpty) {
  ASSERT_TRUE(Exchange(":33012C07;"));
  // Words are taken high byte first: 0x012C is 300.
  EXPECT_EQ(Board->ReadWord(), 300);
  EXPECT_EQ(Board->ReadByte(), 7);
  EXPECT_EQ(Board->DataCnt, 0);
  // A read from an empty queue does not fail, it gives the last byte again, so DataCnt is what
  // tells whether data are left.
  EXPECT_EQ(Board->ReadByte(), 7);
  EXPECT_EQ(Board->ReadWord(), 0x0707);
  EXPECT_EQ(Board->DataCnt, 0);
}

TEST_F(PeerBoardTest, RequestThatDoesNotFitIsNotSentAtAll) {
  Peer.Answer(":33;");
  // The limit is 1024 characters: 510 data bytes take 1020, and the colon, two command digits and
  // semicolon make up the rest. One byte more would need 1026.
  std::vector<uint8_t> fits(510, 0x41), tooLong(511, 0x41);
  EXPECT_TRUE(Board->SendCmd(153, fits));
  EXPECT_FALSE(Board->SendCmd(153, tooLong));
  EXPECT_EQ(Board->Error(), errBufOverflow);
  EXPECT_TRUE(Board->SendCmd(3));
  // Two requests, not three: no part of the long one went out, and the error did not block the
  // next command.
  auto requests = Peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 1024u);
  EXPECT_EQ(requests[1], ":03;");
}

TEST(BoardPort, PortThatDidNotOpenFailsEveryCommandAtOnce) {
  TTempConfig cfg;
  // Port 7 was given no link in this configuration, so there is nothing to open.
  TDovrix board(7, TPortMap(cfg.Ports(), cfg.Dir() / "nodev"));
  EXPECT_EQ(board.Error(), errNotOpenPort);
  auto t0 = Clock::now();
  EXPECT_FALSE(board.SendCmd(3));
  EXPECT_FALSE(board.GetInfo());
  EXPECT_EQ(board.GetDateTime(), 0);
  // Waiting would cost a read time-out each.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(),
            3 * TDovrix::ReadTimeOutMs);
}

}  // namespace
