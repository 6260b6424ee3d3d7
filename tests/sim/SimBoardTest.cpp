// Tests of the simulated board, talking to it as a client would: over the slave side of its
// pseudo-terminal with plain POSIX calls, checking the answers byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CommandSet.h"
#include "Device.h"
#include "SimClient.h"

namespace {

// One board runs through all the cases, taking each configuration while the line stays open. In
// the plain answer :33080A00; the bytes after the marker are 8 relays, 10 inputs and a name length
// of 0; records follow the name as type, length and data.
TEST(SimBoardDescription, RecordsFollowTheConfiguration) {
  struct TCase {
    const char* What;
    std::function<void(TSimConfig&)> Change;
    std::string Expected;
  } cases[] = {
      {"no name, no records", [](TSimConfig&) {}, ":33080A00;"},
      {"Cyrillic name in Windows-1251",
       [](TSimConfig& c) {
         // The name is four letters and goes out as four bytes, D0 E5 EB E5, so its length byte is
         // 04. Sent as UTF-8 it would take eight.
         c.Relays = 4;
         c.Inputs = 8;
         c.Name = "Реле";
       },
       ":33040804D0E5EBE5;"},
      {"watchdog record: period, count, relay", [](TSimConfig& c) { c.HasWDT = true; },
       ":33080A000505003C000A02;"},
      {"temperatures as signed bytes",
       [](TSimConfig& c) {
         // The record has type 0A and length 04. Negative values go out in two's complement: -25
         // is 256 - 25 = 231, or E7, and -128 is 80.
         c.Temps = {25, -1, -128, -25};
       },
       ":33080A000A0419FF80E7;"},
      {"channel count", [](TSimConfig& c) { c.Channels = 3; }, ":33080A000B0103;"},
      {"records in order",
       [](TSimConfig& c) {
         // After the name length 02 and the bytes 41 62, the records come with rising type codes:
         // 05 for the watchdog, 0A for temperatures and 0B for channels.
         c.Name = "Ab";
         c.HasWDT = true;
         c.Temps = {25};
         c.Channels = 2;
       },
       ":33080A0241620505003C000A020A01190B0102;"},
  };
  TSimBoard board(Bare());
  // These values give the record 003C 000A 02, a period of 60, a count of 10 and relay 2, with the
  // two numbers sent high byte first.
  board.SetWDT(false, 60, 10, 2);
  TLine line(board.SlavePath());
  ASSERT_GE(line.Fd(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case changes a fresh configuration, so settings of an earlier case do not carry over.
    TSimConfig cfg = Bare();
    c.Change(cfg);
    board.SetConfig(cfg);
    EXPECT_EQ(line.Exchange(":03;"), c.Expected);
  }
}

TEST(SimBoardDescription, ClockRecordCarriesTheSetTime) {
  TSimConfig cfg = Bare();
  cfg.HasClock = true;
  // Test and board share this clock, and time passes for the board only when the test advances it.
  // The expected seconds are therefore exact and do not depend on the machine's speed.
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard board(cfg, clock);
  TLine line(board.SlavePath());
  // The order is day, month, two-digit year, hour, minute, second, and each goes out as one
  // hexadecimal byte: 15 is 0F, 25 is 19 and 56 is 38.
  board.SetClock({15, 3, 25, 12, 34, 56});
  EXPECT_EQ(line.Exchange(":03;"), ":33080A0002060F03190C2238;");
  clock->Advance(999ms);
  EXPECT_EQ(line.Exchange(":03;"), ":33080A0002060F03190C2238;") << "not a whole second yet";
  clock->Advance(1ms);
  EXPECT_EQ(line.Exchange(":03;"), ":33080A0002060F03190C2239;");
}

// Each case sets a time and lets exactly one second pass, so the answer shows a single carry.
// After 31 December 99 the year byte is 64, which is 100 and not 0. With month 13 even the seconds
// stand still.
TEST(SimBoardClock, TicksIntoTheNextDayAndKeepsImpossibleDates) {
  struct TCase {
    std::array<uint8_t, 6> Set;
    std::string After;  // the answer to command 97 after the clock's first tick
  } cases[] = {
      {{28, 2, 24, 23, 59, 59}, ":331D0218000000;"},  // leap year
      {{28, 2, 25, 23, 59, 59}, ":33010319000000;"},
      {{31, 12, 99, 23, 59, 59}, ":33010164000000;"},  // 2099 → 2100
      {{30, 4, 25, 10, 0, 59}, ":331E04190A0100;"},
      {{1, 13, 25, 0, 0, 0}, ":33010D19000000;"},  // no such date: left as it is
  };
  TSimConfig cfg = Bare();
  cfg.HasClock = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Set));
    // A new clock and board for each case, so the second counts from the moment this case's time
    // is set.
    auto clock = std::make_shared<TVirtualClock>();
    TSimBoard board(cfg, clock);
    board.SetClock(c.Set);
    clock->Advance(1s);
    TLine line(board.SlavePath());
    EXPECT_EQ(line.Exchange(":61;"), c.After);
  }
}

TEST(SimBoardClock, SetByCommand98) {
  TSimConfig cfg = Bare();
  cfg.HasClock = true;
  TSimBoard board(cfg);
  TLine line(board.SlavePath());
  EXPECT_EQ(line.Exchange(":620F03190C2238;"), ":33;");
  auto c = board.Clock();
  // This board runs on real time, so the seconds may have moved since the command and are not
  // compared. Set at 56 seconds, the clock leaves almost four before the minute would change.
  EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 5),
            (std::vector<uint8_t>{15, 3, 25, 12, 34}));
  // Command 98 with two data bytes in place of six. Where silence is expected the tests use
  // Settled rather than a plain exchange.
  EXPECT_EQ(Settled(board, line, ":620F0319;"), "") << "six bytes or nothing";

  board.SetConfig(Bare());  // no clock: commands 97 and 98 are unknown
  EXPECT_EQ(Settled(board, line, ":61;"), "");
}

TEST(SimBoardRelays, StatesAreKeptAndReported) {
  TSimBoard board(Bare());
  TLine line(board.SlavePath());
  // The first byte is the command and each one after it sets a relay, starting with relay 1. The
  // four bytes here turn on relays 1 and 3.
  EXPECT_EQ(line.Exchange(":0101000100;"), ":33;");
  EXPECT_EQ(line.Exchange(":04;"), Relays8("0100010000000000"));
  // The initialiser names four relays and the language fills the other four with false, so all
  // eight are compared.
  EXPECT_EQ(board.Relays(), (std::array<bool, 8>{true, false, true, false}));

  // Only as many relays as bytes sent change.
  EXPECT_EQ(line.Exchange(":01000101010101;"), ":33;");
  EXPECT_EQ(line.Exchange(":04;"), Relays8("0001010101010000"));
  EXPECT_EQ(Settled(board, line, ":01;"), "") << "no relay states: no answer";

  // The first and the tenth input are on, so an answer that is short of a byte or shifted by one
  // would show.
  board.SetInputs({true, false, false, false, false, false, false, false, false, true});
  EXPECT_EQ(line.Exchange(":02;"), ":3301000000000000000001;");
}

// Short answers carry one state byte per relay or input the board reports, at most 8 and 10;
// turned off, the full 8 and 10 again.
TEST(SimBoardRelays, ShortAnswersCarryOneByteForEachRelayAndInput) {
  struct TCase {
    int Relays, Inputs;
    std::string RelayAnswer, InputAnswer;
  } cases[] = {
      {4, 8, ":3301000100;", ":330100000000000000;"},
      {1, 1, ":3301;", ":3301;"},
      {0, 0, ":33;", ":33;"},
      {12, 16, Relays8("0100010000000000"), ":3301000000000000000001;"},
  };
  TSimBoard board(Bare());
  TLine line(board.SlavePath());
  board.SetRelays({true, false, true});
  board.SetInputs({true, false, false, false, false, false, false, false, false, true});
  board.SetShortAnswers(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Relays) + " relays, " + std::to_string(c.Inputs) + " inputs");
    TSimConfig cfg = Bare();
    cfg.Relays = c.Relays;
    cfg.Inputs = c.Inputs;
    board.SetConfig(cfg);
    EXPECT_EQ(line.Exchange(":04;"), c.RelayAnswer);
    EXPECT_EQ(line.Exchange(":02;"), c.InputAnswer);
  }
  // The board still reports 12 relays and 16 inputs here, but the full answers carry 8 and 10
  // bytes whatever the configuration says.
  board.SetShortAnswers(false);
  EXPECT_EQ(line.Exchange(":04;"), Relays8("0100010000000000"));
  EXPECT_EQ(line.Exchange(":02;"), ":3301000000000000000001;");
}

// A frame that cannot be parsed gets no answer and is not recorded. One that parses but is
// refused, such as :05; or :0300;, gets no answer either, yet it is recorded.
TEST(SimBoardProtocol, FramesAreParsedAndRecorded) {
  struct TCase {
    std::string Request;
    std::string Answer;  // "" = none
  } cases[] = {
      {"zz:04;", Relays8("0000000000000000")},  // noise before ":"
      {":0:04;", Relays8("0000000000000000")},  // a ":" starts the frame afresh
      {":01ff;", ":33;"},                       // digits of either case
      {":0;", ""},                              // odd number of digits
      {":0G;", ""},                             // not hexadecimal
      {":;", ""},                               // no command code
      {":05;", ""},                             // unknown command
      {":0300;", ""},                           // data where none belongs
  };
  TSimBoard board(Bare());
  TLine line(board.SlavePath());
  auto before = SteadyClock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Request);
    // The last argument tells Ask whether an answer is to be expected, so the cases of silence are
    // handled differently from the rest.
    EXPECT_EQ(Ask(board, line, c.Request, !c.Answer.empty()), c.Answer);
  }
  // A request split over several writes is one request.
  EXPECT_EQ(Settled(board, line, ":01"), "") << "the first half is read on its own";
  line.Send("01;");
  EXPECT_EQ(line.Read(1s), ":33;");

  auto requests = board.Requests();
  std::vector<std::string> raw;
  for (const auto& r : requests) raw.push_back(r.Raw);
  // The record holds the frame without the noise before it, so zz:04; and :0:04; both appear as
  // :04;. The case of the digits is kept, and the three malformed frames are missing.
  EXPECT_EQ(raw, (std::vector<std::string>{":04;", ":04;", ":01ff;", ":05;", ":0300;", ":0101;"}));
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[2].Cmd, 1);
  EXPECT_EQ(requests[2].Data, std::vector<uint8_t>{0xFF});
  // The braces make a vector of one zero byte, the 00 of :0300;.
  EXPECT_EQ(requests[4].Data, std::vector<uint8_t>{0});
  EXPECT_GE(requests.front().At, before);
  // The comparison is a strict less-than, so requests recorded at the same instant still count as
  // sorted.
  EXPECT_TRUE(std::is_sorted(requests.begin(), requests.end(),
                             [](const auto& a, const auto& b) { return a.At < b.At; }));
  EXPECT_EQ(board.RequestsOf(1).size(), 2u);
  EXPECT_EQ(board.RequestsOf(5).size(), 1u);
  board.ClearRequests();
  EXPECT_TRUE(board.Requests().empty());
}

TEST(SimBoardProtocol, ServesAgainAfterTheClientReopensTheLine) {
  TSimBoard board(Bare());
  for (int round = 0; round < 3; ++round) {
    // The line is closed at the end of each round, which leaves the slave side without a client.
    // On Linux the master side then reads EIO, and the board has to get past that and serve the
    // next client.
    TLine line(board.SlavePath());
    ASSERT_GE(line.Fd(), 0);
    EXPECT_EQ(line.Exchange(":04;"), Relays8("0000000000000000")) << "round " << round;
  }
}

TEST(SimBoardChannels, WritesLoopBackIntoTheReceiveBuffer) {
  // The steps share one board and build on each other, so their order matters: the byte written by
  // :990143; is there for :9A01; to clear, and the later answers show rate 03 because :9B0103;
  // came before.
  struct TStep {
    std::string Request;
    std::string Answer;
  } steps[] = {
      {":99014142;", ":33;"},
      {":9801;", ":330200074142;"},  // count, unused byte, rate code 7, the bytes
      {":9802;", ":33000007;"},      // the other channel got nothing
      {":9801;", ":330200074142;"},  // reading leaves them
      {":9B0103;", ":33;"},          // 9600 baud
      {":9C01;", ":330200034142;"},  // read and clear
      {":9801;", ":33000003;"},
      {":990143;", ":33;"},
      {":9A01;", ":33;"},  // clear
      {":9801;", ":33000003;"},
      {":9803;", ""},  // no channel 3
      {":9800;", ""},
      {":990341;", ""},
      {":9B0108;", ""},  // no rate code 8
      {":98;", ""},
  };
  TSimConfig cfg = Bare();
  cfg.Channels = 2;
  TSimBoard board(cfg);
  TLine line(board.SlavePath());
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Request);
    EXPECT_EQ(Ask(board, line, s.Request, !s.Answer.empty()), s.Answer);
  }
  // The refused rate code 8 has left channel 1 at 3, and setting that channel has not touched
  // channel 2.
  EXPECT_EQ(board.ChannelRate(1), 3);
  EXPECT_EQ(board.ChannelRate(2), 7);
}

TEST(SimBoardChannels, ReadAnswerStaysWithin254DataBytes) {
  TSimConfig cfg = Bare();
  cfg.Channels = 1;
  TSimBoard board(cfg);
  TLine line(board.SlavePath());
  // More than one answer can hold. The value 0x55 gives the same digit twice, so the payload can
  // be checked as a run of fives.
  board.SetChannelRx(1, std::vector<uint8_t>(300, 0x55));
  std::string answer = line.Exchange(":9C01;");
  ASSERT_EQ(answer.size(), 512u);  // ":33" + 254 pairs + ";"
  // FB is 251, the number of bytes in this answer: 254 less the three of count, unused byte and
  // rate code. The other 49 of the 300 stay in the buffer.
  EXPECT_EQ(answer.substr(0, 9), ":33FB0007");
  EXPECT_EQ(answer.substr(9, 502), std::string(502, '5'));
  EXPECT_EQ(board.ChannelRx(1).size(), 300u - 251u) << "read and clear takes what it sent";
}

TEST(SimBoardWatchdog, CountsDownRestartsAndDisarms) {
  TSimConfig cfg = Bare();
  cfg.HasWDT = true;
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard board(cfg, clock);
  TLine line(board.SlavePath());
  // The data are the period in two bytes, here 5 seconds, and the relay, here 2. The count starts
  // at the full period.
  EXPECT_EQ(line.Exchange(":5A000502;"), ":33;");
  auto w = board.WDT();
  EXPECT_TRUE(w.Armed);
  EXPECT_FALSE(w.LoadOffMode);
  EXPECT_EQ(w.Period, 5);
  EXPECT_EQ(w.Count, 5);
  EXPECT_EQ(w.Relay, 2);

  clock->Advance(999ms);
  EXPECT_EQ(board.WDT().Count, 5) << "not a whole second yet";
  clock->Advance(1ms);
  EXPECT_EQ(board.WDT().Count, 4) << "counts down once a second";
  EXPECT_EQ(line.Exchange(":03;"), ":33080A0005050005000402;") << "the record carries the count";
  // The restart comes half a second into the running second. If the old second went on, the next
  // tick would come 500 ms later and the check at 999 ms would find 4.
  clock->Advance(500ms);
  EXPECT_EQ(line.Exchange(":5B;"), ":33;");
  EXPECT_EQ(board.WDT().Count, 5);
  EXPECT_EQ(board.WDT().Restarts, 1);
  clock->Advance(999ms);
  EXPECT_EQ(board.WDT().Count, 5) << "a restart starts the second afresh";
  clock->Advance(1ms);
  EXPECT_EQ(board.WDT().Count, 4);

  // Period 0 disarms; the record stays.
  EXPECT_EQ(line.Exchange(":5C000003;"), ":33;");
  EXPECT_FALSE(board.WDT().Armed);
  clock->Advance(60s);
  // Sync lets the board catch up with the advanced clock, so a firing within these 60 seconds
  // would have shown by the time the counter is read.
  board.Sync();
  EXPECT_EQ(board.WDT().Fired, 0);
  EXPECT_EQ(line.Exchange(":03;"), ":33080A0005050000000003;");

  // One byte short: the period is there but the relay is missing, so the command gets no answer.
  EXPECT_EQ(Settled(board, line, ":5A0005;"), "") << "three data bytes or nothing";
  board.SetConfig(Bare());
  EXPECT_EQ(Settled(board, line, ":5B;"), "") << "a board without a watchdog";
}

// A board that pauses now and then: the held-back answer comes whole after its delay. An in-place
// disarm leaves the watchdog's record at period 0 with its relay kept.
TEST(SimBoardWatchdog, LateAnswersAndAnInPlaceDisarm) {
  TSimConfig cfg = Bare();
  cfg.HasWDT = true;
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard board(cfg, clock);
  TLine line(board.SlavePath());
  // Every second answer is held back for 400 ms of the board's clock. The one to :5A000502; is the
  // first and comes at once, and the one to :5B; is the second.
  board.SetLate(2, 400ms);
  EXPECT_EQ(line.Exchange(":5A000502;"), ":33;");
  EXPECT_EQ(Settled(board, line, ":5B;"), "") << "every second answer is late";
  EXPECT_EQ(board.WDT().Restarts, 1) << "though the request is executed at once";
  clock->Advance(399ms);
  board.Sync();
  EXPECT_EQ(line.Pending(), "");
  // This is the third answer and not itself a late one, but it may not overtake the second. Both
  // arrive together once the 400 ms are over.
  EXPECT_EQ(Settled(board, line, ":04;"), "") << "the answers after it wait behind it";
  clock->Advance(1ms);
  // 24 characters are the 4 of the held-back :33; and the 20 of the relay answer.
  EXPECT_EQ(line.Take(24), ":33;" + Relays8("0000000000000000"));
  // The next answer would be the fourth and so late again; turning this off lets the description
  // below come at once.
  board.SetLate(0, {});

  // No command goes over the line here, yet the record that follows shows period 0 and count 0
  // with relay 2 kept.
  board.DisarmInPlace();
  EXPECT_FALSE(board.WDT().Armed);
  EXPECT_EQ(line.Exchange(":03;"), ":33080A0005050000000002;");
}

// Both commands arm a period of one second with relay 2, but they end differently: after 5A the
// relays stay as they are and a reset is logged, while after 5C relay 2 goes off.
TEST(SimBoardWatchdog, FiresWhenTheCountRunsOut) {
  struct TCase {
    std::string Arm;
    std::string Log;
    std::string RelaysAfter;
  } cases[] = {
      {":5A000102;", "watchdog: would reset the PC", "0101010100000000"},
      {":5C000102;", "watchdog: would cut the load on relay 2", "0100010100000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arm);
    TSimConfig cfg = Bare();
    cfg.HasWDT = true;
    // The log outlives the board, whose thread may still write to it while it stops.
    std::mutex m;
    std::vector<std::string> log;
    // The board's thread may add a line at the same moment, so counting takes the same lock as the
    // log callback.
    auto logged = [&] {
      std::lock_guard lock(m);
      return std::count(log.begin(), log.end(), c.Log);
    };
    auto clock = std::make_shared<TVirtualClock>();
    TSimBoard board(cfg, clock);
    board.SetLog([&](const std::string& s) {
      std::lock_guard lock(m);
      log.push_back(s);
    });
    TLine line(board.SlavePath());
    // Turns on relays 1 to 4, so that a relay switched off by the watchdog can be seen.
    EXPECT_EQ(line.Exchange(":0101010101;"), ":33;");
    EXPECT_EQ(line.Exchange(c.Arm), ":33;");
    clock->Advance(999ms);
    board.Sync();
    EXPECT_EQ(board.WDT().Fired, 0);
    EXPECT_EQ(logged(), 0);
    EXPECT_EQ(line.Exchange(":04;"), Relays8("0101010100000000"));
    clock->Advance(1ms);
    board.Sync();
    EXPECT_EQ(board.WDT().Fired, 1) << "the count of one second has run out";
    EXPECT_EQ(logged(), 1);
    EXPECT_TRUE(board.WDT().Armed);
    EXPECT_EQ(board.WDT().Count, 1) << "and starts over";
    EXPECT_EQ(line.Exchange(":04;"), Relays8(c.RelaysAfter));
    // One jump of three periods must count as three firings and not as one, which with the first
    // makes 4.
    clock->Advance(3s);
    EXPECT_EQ(board.WDT().Fired, 4) << "once a second while nobody restarts it";
  }
}

// BadHex puts 3G in place of the first data byte. An answer without data, such as the one to :5B;,
// gets the pair added, giving :333G; where :33; would be expected.
TEST(SimBoardFaults, EachModeBreaksTheAnswerItsWay) {
  struct TCase {
    TSimFault Fault;
    std::string Request;
    std::string Answer;
  } cases[] = {
      {TSimFault::Silence, ":04;", ""},
      {TSimFault::Noise, ":04;", "xx:330000000000000000;"},
      {TSimFault::WrongMarker, ":04;", ":340000000000000000;"},
      {TSimFault::BadHex, ":04;", ":333G00000000000000;"},
      {TSimFault::BadHex, ":5B;", ":333G;"},
      {TSimFault::LowerCase, ":9801;", ":33010007ab;"},
  };
  TSimConfig cfg = Bare();
  cfg.HasWDT = true;
  cfg.Channels = 1;
  TSimBoard board(cfg, std::make_shared<TVirtualClock>());
  // AB puts letters into the answer, without which the lower-case fault could not be told from a
  // normal answer.
  board.SetChannelRx(1, {0xAB});
  TLine line(board.SlavePath());
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Fault));
    board.SetFault(c.Fault);
    // Cleared for each case, so the count of 1 below is this case's request alone.
    board.ClearRequests();
    EXPECT_EQ(Ask(board, line, c.Request, !c.Answer.empty()), c.Answer);
    EXPECT_EQ(board.Requests().size(), 1u) << "recorded whatever the fault";
    board.SetFault(TSimFault::None);
    EXPECT_EQ(line.Exchange(":04;"), Relays8("0000000000000000")) << "back to normal";
  }
}

TEST(SimBoardFaults, SlowDripSendsOneCharacterEvery20Ms) {
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard board(Bare(), clock);
  TLine line(board.SlavePath());
  board.SetFault(TSimFault::SlowDrip);
  line.Send(":04;");
  // The first character comes without any advance of the clock; each of the other 19 takes a step
  // of 20 ms.
  std::string got = line.Read(WaitBound, 1);
  const std::string answer = Relays8("0000000000000000");
  while (got.size() < answer.size()) {
    SCOPED_TRACE(got);
    clock->Advance(19ms);
    // The board has to finish its round before the line is checked, or the silence could simply
    // mean that it had not got that far.
    board.Sync();
    ASSERT_EQ(line.Pending(), "") << "not before 20 ms";
    clock->Advance(1ms);
    got += line.Read(WaitBound, 1);
  }
  EXPECT_EQ(got, answer);
  board.Sync();
  EXPECT_EQ(line.Pending(), "");
  EXPECT_EQ(board.Requests().size(), 1u) << "recorded whatever the fault";
}

TEST(SimBoardFaults, EndlessStreamRunsUntilTheFaultChanges) {
  TSimBoard board(Bare());
  TLine line(board.SlavePath());
  board.SetFault(TSimFault::EndlessStream);
  tcflush(line.Fd(), TCIOFLUSH);
  line.Send(":04;");
  std::string got = line.Read(3s, 3000);
  ASSERT_EQ(got.size(), 3000u);
  EXPECT_EQ(got.substr(0, 3), ":33");
  EXPECT_EQ(got.find(';'), std::string::npos);

  // Nobody reads: the stream does not flood the line, however many rounds the board goes through
  // (each would add 256 characters otherwise).
  for (int i = 0; i < 20; ++i) board.Sync();
  int waiting = 0;
  ASSERT_EQ(ioctl(line.Fd(), FIONREAD, &waiting), 0);
  // Twenty rounds adding 256 characters each would make 5120, far above this limit.
  EXPECT_LT(waiting, 2048);

  board.SetFault(TSimFault::None);
  EXPECT_EQ(line.Exchange(":04;"), Relays8("0000000000000000"));
  board.Sync();
  EXPECT_EQ(line.Pending(), "") << "the stream has stopped";
}

TEST(SimBoardFaults, HangUpReachesTheClientAndIsFinal) {
  TSimBoard board(Bare());
  TLine line(board.SlavePath());
  EXPECT_EQ(line.Exchange(":04;"), Relays8("0000000000000000"));
  board.SetFault(TSimFault::HangUp);
  pollfd p{line.Fd(), POLLIN, 0};
  // poll reports POLLHUP whether or not it was asked for, so waiting for input is enough to see
  // the hang-up.
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  char c;
  // A read after the hang-up may give end of file or fail with EIO, and both are accepted.
  ssize_t n = read(line.Fd(), &c, 1);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;

  board.SetFault(TSimFault::None);
  EXPECT_EQ(write(line.Fd(), ":04;", 4), -1) << "the line stays dead";
  EXPECT_EQ(errno, EIO);
}

// The drip is the start of an answer and then one digit every DripMs, for as long as the fault
// lasts: the client's exchange never completes, while the request itself is carried out.
TEST(SimBoardFaults, DripNeverCompletesYetRequestsAreExecuted) {
  TSimConfig cfg = Bare();
  cfg.DripMs = 40;
  TSimBoard board(cfg);
  board.SetFault(TSimFault::Drip);
  TDovrix client(board.SlavePath());
  ASSERT_EQ(client.Error(), errNoError);
  // Characters keep arriving every 40 ms, so a client that limited only the gap between them would
  // wait forever. The exchange must end although the line is not silent.
  EXPECT_EQ(client.Exchange(cmdSetRelays, std::vector<uint8_t>{1}).Status,
            TExchangeStatus::NoAnswer);
  EXPECT_TRUE(board.Relays()[0]) << "executed";

  // The first half runs in real time because the client keeps its own time. This second board is
  // on a virtual clock, so the spacing of the characters can be checked to the millisecond.
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard stepped(cfg, clock);
  stepped.SetFault(TSimFault::Drip);
  // Relay 1 starts on, so that the request :0100; makes a visible change.
  stepped.SetRelays({true});
  TLine line(stepped.SlavePath());
  line.Send(":0100;");
  std::string got = line.Read(WaitBound, 1);
  EXPECT_EQ(got, ":") << "the first character at once";
  for (int i = 0; i < 12; ++i) {
    clock->Advance(39ms);
    stepped.Sync();
    ASSERT_EQ(line.Pending(), "") << "not before 40 ms";
    clock->Advance(1ms);
    got += line.Read(WaitBound, 1);
  }
  // One character at once and twelve steps make 13, the marker's three and ten zeros. A normal
  // answer to this command would have ended after :33.
  EXPECT_EQ(got, ":33" + std::string(10, '0')) << "one character every 40 ms, never a \";\"";
  EXPECT_FALSE(stepped.Relays()[0]) << "executed";
  EXPECT_EQ(stepped.RequestsOf(cmdSetRelays).size(), 1u);
}

// Garbling spoils the answers of the chosen commands only; the commands are carried out all the
// same and every other command answers as always.
TEST(SimBoardFaults, GarbleSpoilsOnlyTheChosenCommands) {
  struct TCase {
    TSimGarble How;
    std::string Request;
    std::string Answer;
  } cases[] = {
      {TSimGarble::Lost, ":0101;", ""},
      {TSimGarble::Lost, ":04;", ""},
      {TSimGarble::WrongMarker, ":04;", ":340000000000000000;"},
      {TSimGarble::WrongMarker, ":0101;", ":34;"},
      {TSimGarble::BadHex, ":04;", ":333G00000000000000;"},
      {TSimGarble::BadHex, ":0101;", ":333G;"},
  };
  TSimBoard board(Bare());
  TLine line(board.SlavePath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Request + " " + std::to_string(static_cast<int>(c.How)));
    // All relays go off before each case, so relay 1 being on afterwards can only come from this
    // case's command.
    board.SetRelays({});
    board.SetGarble({cmdSetRelays, cmdGetRelays}, c.How);
    EXPECT_EQ(Ask(board, line, c.Request, !c.Answer.empty()), c.Answer);
    if (c.Request == ":0101;") {
      EXPECT_TRUE(board.Relays()[0]) << "executed";
    }
    EXPECT_EQ(line.Exchange(":02;"), ":3300000000000000000000;") << "another command";
  }
  board.SetGarble({cmdGetRelays}, TSimGarble::None);
  // Relay 1 is still on from the last case, whose answer was spoilt but whose command took effect.
  EXPECT_EQ(line.Exchange(":04;"), Relays8("0100000000000000"));
}

// A change of fault drops whatever is still on its way, in the board and in the client's input
// queue, so the next exchange gets its answer whole and nothing comes after it.
TEST(SimBoardFaults, ChangingTheFaultDropsWhatIsStillUnderWay) {
  TSimConfig cfg = Bare();
  // An answer this long is still under way when the fault changes, since the steps below let only
  // a few of its characters out.
  cfg.Name = std::string(40, 'N');  // a description of 90 characters
  // The same pace as the slow drip, so one step of the clock brings one character under either
  // drip fault.
  cfg.DripMs = 20;
  for (TSimFault fault : {TSimFault::SlowDrip, TSimFault::Drip, TSimFault::EndlessStream}) {
    SCOPED_TRACE(static_cast<int>(fault));
    auto clock = std::make_shared<TVirtualClock>();
    TSimBoard board(cfg, clock);
    TLine line(board.SlavePath());
    board.SetFault(fault);
    line.Send(":03;");
    board.Sync();
    for (int i = 0; i < 2; ++i) {
      clock->Advance(cfg.DripMs * 1ms);
      board.Sync();
    }
    // One character at once and two steps give the three read here. The 100 ms that follow queue
    // five more under either drip, and these must be gone after the change.
    ASSERT_EQ(line.Read(1s, 3), ":33");
    clock->Advance(100ms);  // more of it queues up meanwhile
    board.Sync();
    board.SetFault(TSimFault::None);
    board.Sync();
    EXPECT_EQ(line.Pending(), "") << "nothing left over";
    line.Send(":04;");
    EXPECT_EQ(line.Read(1s), Relays8("0000000000000000"));
  }
}

// Takes the configuration by value, so a test can pass a changed one or leave it out and get the
// plain one.
TSimConfig TwoLines(TSimConfig c = Bare()) {
  c.Lines = 2;
  return c;
}

TEST(SimBoardLines, BothLinesServeTheSameBoard) {
  TSimBoard board(TwoLines());
  ASSERT_NE(board.SlavePath(0), board.SlavePath(1));
  EXPECT_EQ(board.SlavePath(), board.SlavePath(0));
  TLine first(board.SlavePath(0)), second(board.SlavePath(1));
  ASSERT_GE(first.Fd(), 0);
  ASSERT_GE(second.Fd(), 0);

  EXPECT_EQ(second.Exchange(":0101000100;"), ":33;");
  EXPECT_EQ(first.Exchange(":04;"), Relays8("0100010000000000"));
  EXPECT_EQ(first.Exchange(":0100000001;"), ":33;");
  EXPECT_EQ(second.Exchange(":04;"), Relays8("0000000100000000"));

  std::vector<int> lines;
  // Lines count from 0 and the requests are listed in the order they came: second, first, first,
  // second.
  for (const auto& r : board.Requests()) lines.push_back(r.Line);
  EXPECT_EQ(lines, (std::vector<int>{1, 0, 0, 1}));

  // The number of lines stays as the board was made.
  board.SetConfig(Bare());
  EXPECT_EQ(board.Config().Lines, 2);
  EXPECT_EQ(second.Exchange(":04;"), Relays8("0000000100000000"));
}

TEST(SimBoardLines, LineCountIsChecked) {
  for (int lines : {0, 3}) {
    TSimConfig c = Bare();
    c.Lines = lines;
    // The braces matter: with parentheses this statement would declare a variable named c and not
    // build a board from the configuration.
    EXPECT_THROW(TSimBoard{c}, std::invalid_argument) << lines;
  }
  TSimBoard one(Bare());
  EXPECT_THROW(one.SlavePath(1), std::out_of_range);
  TSimBoard two(TwoLines());
  EXPECT_THROW(two.SlavePath(2), std::out_of_range);
  EXPECT_THROW(two.SlavePath(-1), std::out_of_range);
}

TEST(SimBoardLines, EachLineParsesItsOwnCharacters) {
  TSimBoard board(TwoLines());
  TLine first(board.SlavePath(0)), second(board.SlavePath(1));
  // A request cut in two on one line, with a whole one on the other line in between.
  EXPECT_EQ(Settled(board, first, ":01"), "") << "the half is read on its own";
  EXPECT_EQ(second.Exchange(":04;"), Relays8("0000000000000000"));
  first.Send("01;");
  EXPECT_EQ(first.Read(1s), ":33;");
  board.Sync();
  EXPECT_EQ(second.Pending(), "") << "the answer went to the line that asked";
  EXPECT_EQ(board.Relays()[0], true);
  auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The whole request from the other line is listed first, because a request is recorded when it
  // is complete and not when its first character arrives.
  EXPECT_EQ(requests[1].Raw, ":0101;");
  EXPECT_EQ(requests[1].Line, 0);
}

TEST(SimBoardLines, LinesAnswerConcurrently) {
  TSimBoard board(TwoLines());
  board.SetRelays({true, false, true});
  board.SetInputs({false, true});
  TLine first(board.SlavePath(0)), second(board.SlavePath(1));

  // Two clients at once, each with requests whose answers tell the lines apart.
  constexpr int Rounds = 40;
  auto client = [](TLine& line, std::string request, std::string answer, int& wrong) {
    // Each thread writes only its own counter, which is read after the join, so no lock is needed.
    // Stopping at the first wrong answer keeps a silent board from costing 40 timeouts.
    for (int i = 0; i < Rounds && wrong == 0; ++i)
      if (line.Exchange(request) != answer) ++wrong;
  };
  int wrongFirst = 0, wrongSecond = 0;
  // std::thread copies its arguments, so the line and the counter are wrapped in std::ref to reach
  // the originals.
  std::thread a(client, std::ref(first), ":04;", Relays8("0100010000000000"), std::ref(wrongFirst));
  std::thread b(client, std::ref(second), ":02;", ":3300010000000000000000;",
                std::ref(wrongSecond));
  a.join();
  b.join();
  EXPECT_EQ(wrongFirst, 0);
  EXPECT_EQ(wrongSecond, 0);
  EXPECT_EQ(board.RequestsOf(4).size(), size_t{Rounds});
  // Commands 4 and 2 were each sent on one line only, so a request booked to the wrong line would
  // show here.
  for (const auto& r : board.Requests()) EXPECT_EQ(r.Line, r.Cmd == 4 ? 0 : 1);
}

// A slow answer on one line does not hold up the other: each line drips on its own.
TEST(SimBoardLines, EachLineDripsOnItsOwn) {
  TSimConfig named = TwoLines();
  named.Name = std::string(40, 'N');  // 90 characters of description
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard board(named, clock);
  TLine first(board.SlavePath(0)), second(board.SlavePath(1));
  board.SetFault(TSimFault::SlowDrip);
  first.Send(":03;");
  EXPECT_EQ(first.Read(WaitBound, 1), ":") << "the slow answer has begun";
  second.Send(":0101;");
  EXPECT_EQ(second.Read(WaitBound, 1), ":") << "and the other line's as well";
  // Three steps complete the second line's four-character answer, while the first line has sent
  // four of its 90. That leaves the 86 which the second loop brings.
  for (int i = 0; i < 3; ++i) {
    clock->Advance(20ms);
    board.Sync();
  }
  EXPECT_EQ(second.Read(WaitBound), "33;");
  EXPECT_EQ(first.Read(WaitBound, 3), "330") << "the first line's answer at its own pace";
  board.Sync();
  EXPECT_EQ(first.Pending(), "") << "and still under way";
  for (int i = 0; i < 86; ++i) {
    clock->Advance(20ms);
    board.Sync();
  }
  const std::string rest = first.Read(WaitBound);
  EXPECT_EQ(rest.size(), 86u);
  EXPECT_EQ(rest.back(), ';');
}

TEST(SimBoardLines, FaultsActOnBothLines) {
  TSimBoard board(TwoLines());
  TLine first(board.SlavePath(0)), second(board.SlavePath(1));

  // An endless stream goes to the line that asked, and only there.
  board.SetFault(TSimFault::EndlessStream);
  first.Send(":04;");
  EXPECT_EQ(first.Read(2s, 600).substr(0, 3), ":33");
  board.Sync();
  EXPECT_EQ(second.Pending(), "");
  second.Send(":04;");
  // A stream that was merely continued from the first line would begin with digits and not with
  // the marker.
  EXPECT_EQ(second.Read(2s, 3), ":33") << "the second line's stream starts with its own frame";

  board.SetFault(TSimFault::HangUp);
  for (TLine* line : {&first, &second}) {
    pollfd p{line->Fd(), POLLIN, 0};
    // Stream characters may still wait in the queue; the hang-up shows in any case.
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
  }
}

}  // namespace
