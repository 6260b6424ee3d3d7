// dovrixd's pure parts by tables, with no broker and no process: board ids made topic-safe, the
// judging of who left "online" retained on a board's base, the commands taken on the command
// topics, and the keeper's decisions.
#include <gtest/gtest.h>

#include "CommandSet.h"
#include "Instance.h"
#include "KeeperRules.h"
#include "MqttTopics.h"

namespace {

TEST(BoardId, NamesAreMadeTopicSafeByTransliteration) {
  const struct {
    const char* Text;
    const char* Safe;
  } cases[] = {
      {"Dovrix-SIM", "dovrix-sim"},
      {"Насос №1", "nasos_no1"},
      {"Котел №1", "kotel_no1"},
      {"ЖЁЛТЫЙ щит, ряд 3", "zheltyy_shchit_ryad_3"},
      {"Подъезд Хлебозавода", "podezd_khlebozavoda"},  // ъ leaves nothing
      {"Цех: Ю/Я", "tsekh_yu_ya"},
      {"Їжак і Ґанок", "yizhak_i_ganok"},
      {"  pump  (main) ", "pump_main"},  // runs of other characters: one _, none at the ends
      {"Müller_2", "m_ller_2"},          // a letter of another script is one character
      {"a/b+c#d", "a_b_c_d"},            // no topic wildcards or levels
      {"", "board"},
      {"№", "no"},
      {"★★★", "board"},
      {"\xff\xfe", "board"},  // bytes that are no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(TopicSafe(c.Text), c.Safe) << c.Text;
}

TEST(BoardId, TheDefaultIdNamesBoardHostAndPort) {
  EXPECT_EQ(DefaultBoardId("Насос №1", "pc1", "COM3"), "nasos_no1_pc1_com3");
  EXPECT_EQ(DefaultBoardId("", "Server.Lan", "COM1"), "dovrix_server_lan_com1");
  // Boards whose names have no Latin letters, on the same port of two hosts, stay apart; so do
  // two boards of one name on one host.
  EXPECT_NE(DefaultBoardId("Насос №1", "pc1", "COM3"), DefaultBoardId("Котел №1", "pc2", "COM3"));
  EXPECT_NE(DefaultBoardId("Насос №1", "pc1", "COM3"), DefaultBoardId("Насос №1", "pc2", "COM3"));
  EXPECT_NE(DefaultBoardId("Насос", "pc1", "COM3"), DefaultBoardId("Насос", "pc1", "COM4"));
}

TEST(Instance, TheRecordReadsBackAndNothingElseDoes) {
  const TInstance self{"pc-1", 4242};
  EXPECT_EQ(self.Json(), R"({"host": "pc-1", "pid": 4242})");
  const auto back = TInstance::Parse(self.Json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Host, "pc-1");
  EXPECT_EQ(back->Pid, 4242);
  const auto turned = TInstance::Parse(" {\"pid\":7,\"host\":\"a\\\"b\"}\n");
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->Host, "a\"b");
  EXPECT_EQ(turned->Pid, 7);
  for (const char* bad :
       {"", "online", "{}", R"({"host": "pc"})", R"({"pid": 1})", R"({"host": "pc", "pid": -1})",
        R"({"host": "pc", "pid": 1, "x": 2})", R"({"host": "pc", "pid": 1} trailing)",
        R"({"host": 5, "pid": 1})", R"({"host": "pc", "pid": 1234567890123})",
        R"({"host": "pc", "pid": 1, "pid": 2})", R"({"host": "pc", "pid": 1)"})
    EXPECT_FALSE(TInstance::Parse(bad)) << bad;
}

TEST(Instance, ARetainedOnlineIsJudgedByWhoLeftIt) {
  const TInstance self{"pc1", 100};
  const auto running = [](long long pid) { return pid == 200; };
  const struct {
    std::optional<TInstance> Seen;
    TRetainedOnline Verdict;
  } cases[] = {
      {std::nullopt, TRetainedOnline::Another},           // it did not say who
      {TInstance{"pc2", 100}, TRetainedOnline::Another},  // another host, whatever its pid
      {TInstance{"pc1", 100}, TRetainedOnline::Ours},     // this process, before a reconnection
      {TInstance{"pc1", 300}, TRetainedOnline::Earlier},  // this host, a dovrixd gone
      {TInstance{"pc1", 200}, TRetainedOnline::Another},  // this host, a dovrixd that runs
  };
  for (const auto& c : cases)
    EXPECT_EQ(JudgeRetainedOnline(c.Seen, self, running), c.Verdict)
        << (c.Seen ? c.Seen->Json() : "none");
}

TEST(MqttCommands, PayloadsBecomeTypedCommands) {
  using namespace std::chrono_literals;
  const std::string base = "dovrix/b";
  const struct {
    const char* Topic;
    const char* Payload;
    TMqttCommand::TKind Kind;
    int Relay;
    TRelayAction Action;
    std::chrono::milliseconds Hold;
  } cases[] = {
      {"relay/1/set", "ON", TMqttCommand::Switch, 1, acSet, 1500ms},
      {"relay/8/set", " off\r\n", TMqttCommand::Switch, 8, acClr, 1500ms},
      {"relay/3/set", "Toggle", TMqttCommand::Switch, 3, acInv, 1500ms},
      {"relay/2/set", "PULSE", TMqttCommand::Pulse, 2, acSet, 1500ms},
      {"relay/2/set", "pulse \t 250", TMqttCommand::Pulse, 2, acSet, 250ms},
      {"relay/2/set", "PULSE 600000", TMqttCommand::Pulse, 2, acSet, 600000ms},
      {"clock/set", "sync", TMqttCommand::SyncClock, 0, acSet, 1500ms},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto command = MqttCommand(base, base + "/" + c.Topic, c.Payload, why);
    ASSERT_TRUE(command) << c.Topic << " " << c.Payload << ": " << why;
    EXPECT_EQ(command->Kind, c.Kind) << c.Payload;
    EXPECT_EQ(command->Relay, c.Relay) << c.Payload;
    if (c.Kind == TMqttCommand::Switch) {
      EXPECT_EQ(command->Action, c.Action) << c.Payload;
    }
    if (c.Kind == TMqttCommand::Pulse) {
      EXPECT_EQ(command->Hold, c.Hold) << c.Payload;
    }
  }
}

TEST(MqttCommands, WhatIsNoCommandIsToldNamingTheTopic) {
  const std::string base = "dovrix/b";
  const struct {
    std::string Topic, Payload, Why;
  } cases[] = {
      {"relay/9/set", "ON", "relay/9/set: there is no such relay (1 to 8)"},
      {"relay/0/set", "ON", "relay/0/set: there is no such relay (1 to 8)"},
      {"relay/12/set", "ON", "relay/12/set: there is no such relay (1 to 8)"},
      {"relay/1/set", "BLINK",
       "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'BLINK'"},
      {"relay/1/set", "", "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not ''"},
      {"relay/1/set", "ONE", "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'ONE'"},
      {"relay/1/set", "PULSE 0", "relay/1/set: PULSE takes 1 to 600000 ms, not 'PULSE 0'"},
      {"relay/1/set", "PULSE 600001",
       "relay/1/set: PULSE takes 1 to 600000 ms, not 'PULSE 600001'"},
      {"relay/1/set", "PULSE 5s", "relay/1/set: PULSE takes 1 to 600000 ms, not 'PULSE 5s'"},
      {"relay/1/set", "PULSE500",
       "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'PULSE500'"},
      {"relay/1/set", "x\nstopped",
       "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'x\\nstopped'"},
      {"clock/set", "NOW", "clock/set: takes SYNC, not 'NOW'"},
      {"relay/1", "ON", "relay/1: no command is taken here"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(MqttCommand(base, base + "/" + c.Topic, c.Payload, why)) << c.Payload;
    EXPECT_EQ(why, c.Why);
  }
}

// Why an operation failed, in the words of <base>/error: the counts are the board's.
TEST(MqttCommands, FailedOperationsAreToldWithTheBoardsFigures) {
  TBoardInfo info;
  info.RelaysCount = 4;
  info.WDT.Relay = 2;
  EXPECT_EQ(OpFailureText(TOpStatus::NoSuchRelay, info, "", 6),
            "the board has 4 relays; there is no relay 6");
  EXPECT_EQ(OpFailureText(TOpStatus::WatchdogRelay, info, "", 2),
            "relay 2 is driven by the armed watchdog and is left alone");
  EXPECT_EQ(OpFailureText(TOpStatus::Malformed, info, std::string(200, 'Z') + "\x1b", 1),
            "the board sent a malformed answer (" + std::string(80, 'Z') + "…)");
  EXPECT_EQ(OpFailureText(TOpStatus::NoAnswer, info, "", 1), "the board did not answer");
}

// A list of checks reported in turn: when the restarts stop, what is told once, and that only
// the last failing check's pass resumes them.
TEST(KeeperRules, ChecksStopTheRestartsAfterTheirRetriesAndResumeWhenAllPass) {
  struct TStep {
    size_t Index;
    bool Passed;
    TCheckStep Expected;
  };
  const struct {
    int Retries;
    size_t Checks;
    std::vector<TStep> Steps;
  } cases[] = {
      {3,
       1,
       {{0, false, TCheckStep::FirstFailure},
        {0, false, TCheckStep::None},
        {0, true, TCheckStep::PassingAgain},  // the row is broken: it starts again
        {0, false, TCheckStep::FirstFailure},
        {0, false, TCheckStep::None},
        {0, false, TCheckStep::Stop},
        {0, false, TCheckStep::None},  // told once
        {0, true, TCheckStep::Resume},
        {0, true, TCheckStep::None}}},
      {1, 1, {{0, false, TCheckStep::Stop}, {0, true, TCheckStep::Resume}}},
      {2,
       2,
       {{0, false, TCheckStep::FirstFailure},
        {1, false, TCheckStep::FirstFailure},
        {0, false, TCheckStep::Stop},
        {1, false, TCheckStep::AlsoFailing},
        {0, true, TCheckStep::PassingAgain},  // check 1 still fails
        {1, true, TCheckStep::Resume}}},
  };
  for (const auto& c : cases) {
    std::vector<int> failures(c.Checks, 0);
    bool stopped = false;
    int n = 0;
    for (const TStep& step : c.Steps) {
      const TCheckStep got = StepChecks(failures, step.Index, step.Passed, c.Retries, stopped);
      EXPECT_EQ(got, step.Expected) << "retries " << c.Retries << ", step " << n++;
      if (got == TCheckStep::Stop) stopped = true;
      if (got == TCheckStep::Resume) stopped = false;
    }
  }
}

TEST(KeeperRules, TheStatusLineSaysWhatMattersMost) {
  TWatchdogSettings w;
  w.Period = 60;
  w.Relay = 2;
  const auto state = [&](auto change) {
    TKeeperState s{w, false, true, true, false, "", "", "", ""};
    change(s);
    return KeeperStatus(s);
  };
  EXPECT_EQ(state([](TKeeperState&) {}), "armed, feeding every 300 ms");
  EXPECT_EQ(state([](TKeeperState& s) { s.Armed = false; }),
            "arming: waiting for the board to confirm (period 60 s, relay 2, resets the computer)");
  EXPECT_EQ(state([](TKeeperState& s) { s.RestartsFailing = true; }),
            "armed, but the board does not confirm the restarts");
  EXPECT_EQ(state([](TKeeperState& s) { s.Drift = "disarmed"; }),
            "arming: the board reported its watchdog disarmed; arming again (period 60 s, relay "
            "2, resets the computer)");
  // A check that stops the restarts outweighs the line and the drift; the stop outweighs all.
  EXPECT_EQ(state([](TKeeperState& s) {
              s.StoppedBy = "ping -c1 gw";
              s.LineUp = false;
              s.Drift = "disarmed";
            }),
            "check 'ping -c1 gw' failing: not feeding; the board acts within 60 s; it reported its "
            "watchdog disarmed, arming it again");
  EXPECT_EQ(state([](TKeeperState& s) { s.LineUp = false; }), "line gone, reopening");
  // A stop from before the restart of dovrixd says so; how the previous run ended follows all.
  EXPECT_EQ(state([](TKeeperState& s) {
              s.StoppedBy = "false";
              s.StoppedBefore = "2027-01-03 06:55";
              s.Previous =
                  "the previous run ended without a stop at 2027-01-02 23:10 (a hang, a "
                  "power loss or the board)";
            }),
            "not restarting: check 'false' failed before the restart of dovrixd at 2027-01-03 "
            "06:55; the board acts within 60 s; the previous run ended without a stop at "
            "2027-01-02 23:10 (a hang, a power loss or the board)");
  EXPECT_EQ(state([](TKeeperState& s) {
              s.Stopping = true;
              s.StoppedBy = "x";
              s.LineUp = false;
            }),
            "disarming the watchdog; line gone, reopening");
}

// The service manager hears "alive" while the session polls and, where it should feed, feeds.
TEST(KeeperRules, TheSessionIsHealthyWhilePollingAndFeedingWhereItShould) {
  using namespace std::chrono_literals;
  const TKeeperState fed{{}, false, true, true, false, "", "", "", ""};
  EXPECT_TRUE(SessionHealthy(fed, 1s, true));
  EXPECT_FALSE(SessionHealthy(fed, 1s, false)) << "armed, line up, yet no restarts";
  EXPECT_FALSE(SessionHealthy(fed, 6s, true)) << "no poll for too long";
  for (auto change :
       {+[](TKeeperState& s) { s.StoppedBy = "c"; }, +[](TKeeperState& s) { s.Stopping = true; },
        +[](TKeeperState& s) { s.LineUp = false; }, +[](TKeeperState& s) { s.Armed = false; }}) {
    TKeeperState s = fed;
    change(s);
    EXPECT_TRUE(SessionHealthy(s, 1s, false)) << KeeperStatus(s);
    EXPECT_FALSE(SessionHealthy(s, 6s, false)) << KeeperStatus(s);
  }
}

// A client's frame keeps the watchdog's relay as last read; unknown or stopping: not sent.
TEST(KeeperRules, AClientsFrameNeverMovesTheWatchdogsRelay) {
  const TRelayStates read{false, true, false, false, false, false, false, false};
  std::vector<uint8_t> frame{1, 0, 1, 1};
  EXPECT_TRUE(GuardWatchdogRelay(frame, 2, read, false));
  EXPECT_EQ(frame, (std::vector<uint8_t>{1, 1, 1, 1}));
  frame = {0, 0, 0, 0};
  EXPECT_TRUE(GuardWatchdogRelay(frame, 6, std::nullopt, false)) << "beyond the frame";
  EXPECT_EQ(frame, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_FALSE(GuardWatchdogRelay(frame, 2, std::nullopt, false)) << "its state is not known";
  EXPECT_FALSE(GuardWatchdogRelay(frame, 2, read, true)) << "stopping";
}

// No client arms or disarms the watchdog; while a check keeps the restarts stopped, no client
// restarts its count either, by a restart or by an arming with a period.
TEST(KeeperRules, NoClientFeedsTheBoardWhileACheckStopsTheRestarts) {
  using enum TClientWatchdog;
  struct Case {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> data;
    TClientWatchdog running, stopped;  // the verdict with the restarts going, and stopped
  };
  const Case cases[] = {
      {"a restart", cmdResetWDT, {}, Pass, HeldByCheck},
      {"an arming", cmdSetWDTPCReset, {0x00, 0x3C, 2}, Arming, HeldByCheck},
      {"an arming to cut the load", cmdSetWDTLoadOff, {0x01, 0x00, 2}, Arming, HeldByCheck},
      {"a disarming", cmdSetWDTPCReset, {0, 0, 2}, Arming, Arming},
      {"an arming without its period", cmdSetWDTLoadOff, {0x05}, Arming, HeldByCheck},
      {"a description", cmdGetInfo, {}, Pass, Pass},
      {"relay states", cmdSetRelays, {1, 0, 1, 0}, Pass, Pass},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeClientWatchdog(c.cmd, c.data, false), c.running) << c.what;
    EXPECT_EQ(JudgeClientWatchdog(c.cmd, c.data, true), c.stopped) << c.what << ", stopped";
  }
}

// A shared line passes on only the board's commands, each with data of a size it carries.
TEST(KeeperRules, OnlyTheBoardsCommandsWithTheirDataPassAClientsLine) {
  using enum TClientCommand;
  struct Case {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> data;
    TClientCommand verdict;
  };
  const std::vector<uint8_t> write(1 + MaxChannelWrite, 0x41);
  std::vector<uint8_t> tooLong = write;
  tooLong.push_back(0x41);
  std::vector<uint8_t> writeOnChannel0 = write;
  writeOnChannel0[0] = 0;
  const Case cases[] = {
      {"a description", cmdGetInfo, {}, Known},
      {"a description with data", cmdGetInfo, {0}, WrongData},
      {"relays read", cmdGetRelays, {}, Known},
      {"inputs read", cmdGetInputs, {}, Known},
      {"inputs read with data", cmdGetInputs, {1}, WrongData},
      {"4 relay states", cmdSetRelays, {1, 0, 1, 0}, Known},
      {"6 relay states", cmdSetRelays, {1, 0, 1, 0, 0, 0}, Known},
      {"8 relay states", cmdSetRelays, {1, 0, 1, 0, 0, 0, 0, 1}, Known},
      {"no relay states", cmdSetRelays, {}, WrongData},
      {"2 relay states", cmdSetRelays, {1, 0}, WrongData},
      {"5 relay states", cmdSetRelays, {1, 0, 1, 0, 1}, WrongData},
      {"7 relay states", cmdSetRelays, {1, 0, 1, 0, 1, 0, 1}, WrongData},
      {"9 relay states", cmdSetRelays, {1, 0, 1, 0, 1, 0, 1, 0, 1}, WrongData},
      {"a restart", cmdResetWDT, {}, Known},
      {"a restart with data", cmdResetWDT, {0}, WrongData},
      {"an arming", cmdSetWDTPCReset, {0x00, 0x3C, 2}, Known},
      {"an arming to cut the load", cmdSetWDTLoadOff, {0x00, 0x3C, 2}, Known},
      {"an arming without its relay", cmdSetWDTLoadOff, {0x00, 0x3C}, WrongData},
      {"an arming with a byte too many", cmdSetWDTPCReset, {0x00, 0x3C, 2, 0}, WrongData},
      {"the clock read", cmdGetDateTime, {}, Known},
      {"the clock set", cmdSetDateTime, {15, 3, 25, 12, 34, 56}, Known},
      {"the clock set without seconds", cmdSetDateTime, {15, 3, 25, 12, 34}, WrongData},
      {"a channel read", cmdCOMRead, {1}, Known},
      {"a channel read and cleared", cmdCOMReadClear, {2}, Known},
      {"a channel cleared", cmdCOMClear, {1}, Known},
      {"a read of channel 0", cmdCOMRead, {0}, WrongData},
      {"a channel read without its number", cmdCOMReadClear, {}, WrongData},
      {"a channel cleared with data", cmdCOMClear, {1, 0}, WrongData},
      {"a channel write", cmdCOMWrite, {1, 0x41, 0x42}, Known},
      {"the longest channel write", cmdCOMWrite, write, Known},
      {"a channel write one byte too long", cmdCOMWrite, tooLong, WrongData},
      {"a write to channel 0", cmdCOMWrite, writeOnChannel0, WrongData},
      {"a channel write without its number", cmdCOMWrite, {}, WrongData},
      {"a channel set to 9600 baud", cmdCOMSetRate, {2, 3}, Known},
      {"a channel set to 115200 baud", cmdCOMSetRate, {1, 7}, Known},
      {"a rate index past the list", cmdCOMSetRate, {1, 8}, WrongData},
      {"a rate without its index", cmdCOMSetRate, {1}, WrongData},
      {"command 0", 0, {}, Unknown},
      {"command 5", 5, {}, Unknown},
      {"command 93", 0x5D, {}, Unknown},
      {"command 99", 99, {}, Unknown},
      {"command 151", 151, {1}, Unknown},
      {"command 157", 157, {1}, Unknown},
      {"command 255", 0xFF, {0x00}, Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeClientCommand(c.cmd, c.data), c.verdict) << c.what;
}

}  // namespace
