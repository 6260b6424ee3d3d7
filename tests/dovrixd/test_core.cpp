// dovrixd's pure parts by tables, with no broker and no process: board ids made topic-safe, the
// judging of who left "online" retained on a board's base, and the commands taken on the command
// topics.
#include <gtest/gtest.h>

#include "Instance.h"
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

}  // namespace
