// dovrixd's pure parts by tables, with no broker and no process: board ids made topic-safe, and
// the judging of who left "online" retained on a board's base.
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

}  // namespace
