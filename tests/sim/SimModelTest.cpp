// Tests of the simulated board's model on its own: requests executed at given times, with no line
// and no thread, so every time in them is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "CommandSet.h"

namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<uint8_t>;
using TimePoint = TSimModel::TimePoint;

// Requests and model starts are placed relative to this one instant, so an expected time such as
// T0 + 3s can be worked out by hand. No system clock is read.
const TimePoint T0 = TimePoint{} + 1h;

// A board with every optional feature these tests use: clock, watchdog and one serial channel.
// Tests that need a board without them switch them off in their own copy.
TSimConfig Plain() {
  TSimConfig c;
  c.Relays = 8;
  c.Inputs = 10;
  c.Name = "";
  c.HasClock = true;
  c.HasWDT = true;
  c.Temps = {};
  c.Channels = 1;
  return c;
}

// One request at a time after T0, its expected answer (nothing: none), and what the model shows
// afterwards.
struct TStep {
  const char* What;
  // Counted from T0, not from the step before, so the times in a list must not go down.
  std::chrono::milliseconds At;
  uint8_t Cmd;
  TBytes Data;
  // An empty TBytes is an answer without data; std::nullopt is no answer at all. The two do not
  // compare equal, so a step must name the right one.
  std::optional<TBytes> Answer;
  std::function<void(const TSimModel&)> Check = {};
};

// All steps run on the same model in order, so each one starts from the state the earlier ones
// left. The check comes after the request and sees its effect. A step without a check is skipped
// there, since calling an empty std::function throws.
void RunSteps(TSimModel& model, const std::vector<TStep>& steps) {
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.What);
    EXPECT_EQ(model.Execute(s.Cmd, s.Data, T0 + s.At), s.Answer);
    if (s.Check) s.Check(model);
  }
}

// Captures by value, because the returned check runs long after this call has ended. `fired` is
// the total since the model was made, not the number of firings in that step.
auto Count(uint16_t count, int fired) {
  return [=](const TSimModel& m) {
    EXPECT_EQ(m.WDT().Count, count);
    EXPECT_EQ(m.WDT().Fired, fired);
  };
}

// The watchdog counts by the times the requests come at: one step a second after its last
// restart, firing exactly when the count runs out and not a millisecond before.
TEST(SimModel, WatchdogCountsByTheTimesGiven) {
  TSimModel model(Plain(), T0, {1, 1, 25, 0, 0, 0});
  const TBytes none;
  // Armed at 100 ms, the count drops at 1100 and 2100 ms. The restart at 3099 ms puts it back to 3
  // and moves the ticks to 4099, 5099 and 6099 ms, where it fires. It starts over by itself, so it
  // fires again at 9099 ms, before the restart at 9200 ms is handled.
  RunSteps(
      model,
      {
          {"a restart while disarmed starts nothing", 0ms, cmdResetWDT, none, none, Count(0, 0)},
          {"armed for 3 s, resetting the PC",
           100ms,
           cmdSetWDTPCReset,
           {0, 3, 2},
           none,
           Count(3, 0)},
          {"one second on", 1100ms, cmdGetInfo, none,
           TBytes{8, 10, 0, 2, 6, 1, 1, 25, 0, 0, 1, 5, 5, 0, 3, 0, 2, 2, 11, 1, 1}, Count(2, 0)},
          {"restarted just before the last second", 3099ms, cmdResetWDT, none, none, Count(3, 0)},
          {"a millisecond before it runs out", 6098ms, cmdGetRelays, none, TBytes(8, 0),
           Count(1, 0)},
          {"the count runs out and starts over", 6099ms, cmdGetRelays, none, TBytes(8, 0),
           Count(3, 1)},
          {"a request after the time it ran out cannot save it", 9200ms, cmdResetWDT, none, none,
           Count(3, 2)},
          {"period 0 disarms",
           9300ms,
           cmdSetWDTPCReset,
           {0, 0, 2},
           none,
           [](const TSimModel& m) { EXPECT_FALSE(m.WDT().Armed); }},
          {"and nothing fires any more", 60000ms, cmdGetRelays, none, TBytes(8, 0), Count(0, 2)},
      });
  // The restart sent while disarmed counts here too; arming does not.
  EXPECT_EQ(model.WDT().Restarts, 3);
  // 9200 - 3099 = 6101 ms: the two firings in between do not end the span.
  EXPECT_EQ(model.WDT().LongestGap, 6101ms) << "from the restart at 3.099 s to the one at 9.2 s";
  EXPECT_EQ(model.TakeNotes(), (std::vector<std::string>{"watchdog: would reset the PC",
                                                         "watchdog: would reset the PC"}));
  EXPECT_TRUE(model.TakeNotes().empty()) << "taken once";
}

TEST(SimModel, LoadOffCutsItsRelayWhenTheCountRunsOut) {
  TSimModel model(Plain(), T0, {1, 1, 25, 0, 0, 0});
  // The last data byte is the relay, numbered from 1, so relay 2 is the second state in the
  // answers. The two bytes before it are the period, high byte first.
  RunSteps(model, {
                      {"relays on", 0ms, cmdSetRelays, {1, 1, 1}, TBytes{}},
                      {"armed for 2 s on relay 2", 0ms, cmdSetWDTLoadOff, {0, 2, 2}, TBytes{}},
                      {"still on", 1999ms, cmdGetRelays, {}, TBytes{1, 1, 1, 0, 0, 0, 0, 0}},
                      {"relay 2 cut", 2000ms, cmdGetRelays, {}, TBytes{1, 0, 1, 0, 0, 0, 0, 0}},
                  });
  EXPECT_EQ(model.TakeNotes(), std::vector<std::string>{"watchdog: would cut the load on relay 2"});
  // A relay the board does not have is no relay to cut.
  model.SetWDT(true, 1, 1, 9, T0 + 2s);
  // Armed afresh at T0 + 2s for one second, the watchdog fires at T0 + 3s. That raises Fired from
  // 1 to 2 while the relays stay as they were.
  model.Advance(T0 + 3s);
  EXPECT_EQ(model.WDT().Fired, 2);
  EXPECT_EQ(model.Relays(), (std::array<bool, 8>{true, false, true}));
}

// The advance alone, without a request, does what a request would see.
TEST(SimModel, AdvanceAndNextTickFollowTheCount) {
  TSimModel model(Plain(), T0, {1, 1, 25, 0, 0, 0});
  EXPECT_EQ(model.NextTick(), std::nullopt) << "disarmed";
  model.SetWDT(true, 2, 2, 0, T0);
  EXPECT_EQ(model.NextTick(), T0 + 1s);
  // The ticks at 1 s and 2 s are both made up in this one call: the count goes from 2 to 1, then
  // fires and returns to 2. The next tick stays on the whole second, 3 s, not 3.5 s.
  model.Advance(T0 + 2500ms);
  EXPECT_EQ(model.WDT().Fired, 1);
  EXPECT_EQ(model.NextTick(), T0 + 3s);
  model.Advance(T0);  // back in time: nothing
  EXPECT_EQ(model.WDT().Count, 2);
  model.DisarmInPlace();
  EXPECT_EQ(model.NextTick(), std::nullopt);
  EXPECT_EQ(model.WDT().Relay, 0);
}

TEST(SimModel, ClockTicksInWholeSecondsFromWhenItWasSet) {
  // Two seconds before the century ends, to show that the year goes on from 99 to 100 and not back
  // to 0. Setting the clock at 2500 ms moves its ticks to the half second, so the next comes at
  // 3500 ms. 30 February is accepted with an empty answer, but then stands still: 5.4 s later it
  // reads the same.
  TSimModel model(Plain(), T0, {31, 12, 99, 23, 59, 58});
  RunSteps(model,
           {
               {"as switched on", 999ms, cmdGetDateTime, {}, TBytes{31, 12, 99, 23, 59, 58}},
               {"a second on", 1000ms, cmdGetDateTime, {}, TBytes{31, 12, 99, 23, 59, 59}},
               {"into the next century", 2000ms, cmdGetDateTime, {}, TBytes{1, 1, 100, 0, 0, 0}},
               {"set by command", 2500ms, cmdSetDateTime, {29, 2, 24, 12, 0, 0}, TBytes{}},
               {"from the setting on", 3499ms, cmdGetDateTime, {}, TBytes{29, 2, 24, 12, 0, 0}},
               {"", 3500ms, cmdGetDateTime, {}, TBytes{29, 2, 24, 12, 0, 1}},
               {"no such date", 3600ms, cmdSetDateTime, {30, 2, 24, 12, 0, 0}, TBytes{}},
               {"kept as it is", 9000ms, cmdGetDateTime, {}, TBytes{30, 2, 24, 12, 0, 0}},
           });
}

// Requests the board does not answer: unknown, of the wrong size, for a feature or channel it
// lacks. None of them changes anything.
TEST(SimModel, RequestsWithoutAnAnswer) {
  struct TCase {
    const char* What;
    uint8_t Cmd;
    TBytes Data;
    bool Bare = false;  // on a board without clock, watchdog and channels
  } cases[] = {
      {"unknown command", 5, {}},
      {"relays without states", cmdSetRelays, {}},
      {"more than 8 relay states", cmdSetRelays, TBytes(9, 1)},
      {"data with the description", cmdGetInfo, {0}},
      {"data with the inputs", cmdGetInputs, {0}},
      {"arming with two bytes", cmdSetWDTPCReset, {0, 5}},
      {"data with a restart", cmdResetWDT, {0}},
      {"a clock setting of five bytes", cmdSetDateTime, {1, 1, 25, 0, 0}},
      {"channel 0", cmdCOMRead, {0}},
      {"channel 2 of 1", cmdCOMWrite, {2, 0x41}},
      {"rate code 8", cmdCOMSetRate, {1, 8}},
      {"no watchdog", cmdSetWDTPCReset, {0, 5, 1}, true},
      {"no clock", cmdGetDateTime, {}, true},
      {"no channels", cmdCOMClear, {1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSimConfig cfg = Plain();
    if (c.Bare) {
      cfg.HasClock = cfg.HasWDT = false;
      cfg.Channels = 0;
    }
    // A new model for each case, so that a change made by one request cannot be hidden by, or
    // blamed on, another.
    TSimModel model(cfg, T0, {1, 1, 25, 0, 0, 0});
    EXPECT_EQ(model.Execute(c.Cmd, c.Data, T0), std::nullopt);
    EXPECT_EQ(model.Relays(), (std::array<bool, 8>{}));
    EXPECT_FALSE(model.WDT().Armed);
    // 7 is the rate code the channel starts with, so the refused code 8 has left it alone. A
    // channel the board lacks reads as 0.
    EXPECT_EQ(model.ChannelRate(1), c.Bare ? 0 : 7);
  }
}

TEST(SimModel, ChannelsLoopBackWithinTheirBuffer) {
  TSimModel model(Plain(), T0, {1, 1, 25, 0, 0, 0});
  TBytes write{1};
  write.insert(write.end(), 250, 0x55);
  // 17 writes of 250 bytes make 4250, which is 154 more than the buffer holds. The last write is
  // still answered like the others, so the sender is not told of the loss.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(model.Execute(cmdCOMWrite, write, T0), TBytes{});
  EXPECT_EQ(model.ChannelRx(1).size(), 4096u) << "more is lost";
  auto read = model.Execute(cmdCOMReadClear, {1}, T0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 254u) << "count, unused, rate and 251 bytes";
  EXPECT_EQ((TBytes{(*read)[0], (*read)[1], (*read)[2]}), (TBytes{251, 0, 7}));
  // Despite its name, the command removes only the bytes it returned; 3845 wait for further reads.
  EXPECT_EQ(model.ChannelRx(1).size(), 4096u - 251u);
}

}  // namespace
