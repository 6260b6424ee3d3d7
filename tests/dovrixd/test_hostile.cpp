// Hostile input through each channel dovrixd reads from outside, in one table: its settings file,
// its command line and the board itself. Whatever comes, dovrixd ends with a clear error or goes
// on with the text shown as text: it never hangs, never runs a command it was not trusted with,
// and never writes a raw control character to its log. (Each channel's own cases, shared-line
// frames and MQTT payloads among them, are in its own tests; this table holds what they share.)
#include <sys/stat.h>

#include "DaemonFixture.h"

namespace dovrixd_test {
namespace {

namespace fs = std::filesystem;

// What a case may prepare: files in the test's folder, and the board.
struct TFeed {
  fs::path Dir;
  std::function<void(const std::string& name, const std::string& text)> Write;
  std::function<void(const TSimConfig&)> StartSim;
};

struct THostileCase {
  const char* Channel;
  const char* What;
  // Prepares the input in the test's folder and gives dovrixd's arguments; `ran` is a file that a
  // command run by dovrixd would create.
  std::function<std::vector<std::string>(const TFeed& t, const fs::path& ran)> Feed;
  int Exit;          // -1: dovrixd goes on (and is stopped by the test)
  const char* Says;  // a regular expression for one whole line of its log
};
void PrintTo(const THostileCase& c, std::ostream* os) {
  *os << c.Channel << ": " << c.What;
}

std::string Touch(const fs::path& ran) {
  return "check = touch " + ran.string() + "\n";
}

bool RawControl(const std::string& log) {
  for (const unsigned char c : log)
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
  return false;
}

class Hostile : public DaemonTest, public ::testing::WithParamInterface<THostileCase> {};

TEST_P(Hostile, EndsClearlyOrShowsItAsTextAndRunsNothing) {
  const THostileCase& c = GetParam();
  const fs::path ran = Cfg.Dir() / "ran";
  const TFeed feed{Cfg.Dir(), [this](const std::string& n, const std::string& t) { Write(n, t); },
                   [this](const TSimConfig& cfg) { StartSim(cfg); }};
  auto d = Start(c.Feed(feed, ran));
  if (c.Exit >= 0) {
    ASSERT_TRUE(WaitUntil([&] { return !d->Running(); })) << "still runs: " << d->Err();
  } else {  // it goes on: the line shows it took the input
    ASSERT_TRUE(d->Says(c.Says)) << d->Err();
  }
  const TRun r = d->Finish(c.Exit >= 0 ? 0 : SIGTERM);
  if (c.Exit >= 0) {
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
  }
  EXPECT_GE(CountLines(r.Err, c.Says), 1) << r.Err;
  EXPECT_FALSE(RawControl(r.Err)) << r.Err;
  EXPECT_FALSE(fs::exists(ran)) << "a command from outside ran";
}

std::vector<std::string> WithConfig(const TFeed& t, const std::string& name,
                                    std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--config", (t.Dir / name).string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, Hostile,
    ::testing::Values(
        THostileCase{"settings", "a FIFO",
                     [](const TFeed& t, const fs::path&) {
                       ::mkfifo((t.Dir / "fifo").c_str(), 0600);
                       return WithConfig(t, "fifo");
                     },
                     2, ".*is a FIFO, not a regular file.*"},
        THostileCase{"settings", "a check in a file anybody may write",
                     [](const TFeed& t, const fs::path& ran) {
                       t.Write("open.conf", "period = 30\nrelay = 2\n" + Touch(ran));
                       fs::permissions(t.Dir / "open.conf", fs::perms(0666));
                       return WithConfig(t, "open.conf");
                     },
                     2, ".*writable by group and others.*"},
        THostileCase{"settings", "UTF-16 text",
                     [](const TFeed& t, const fs::path& ran) {
                       std::string text = "\xff\xfe";
                       for (const char ch : "period = 30\n" + Touch(ran)) text += {ch, '\0'};
                       t.Write("wide.conf", text);
                       return WithConfig(t, "wide.conf");
                     },
                     2, ".*UTF-16.*"},
        THostileCase{"settings", "a key with an escape sequence",
                     [](const TFeed& t, const fs::path&) {
                       t.Write("esc.conf", "\x1b]0;title\x07period = 30\n");
                       return WithConfig(t, "esc.conf");
                     },
                     2, ".*unknown key.*\\\\x1b.*"},
        THostileCase{"command line", "a value with an escape sequence",
                     [](const TFeed&, const fs::path&) {
                       return std::vector<std::string>{"--period", "3\x1b[2J0"};
                     },
                     2, ".*period.*"},
        THostileCase{
            "command line", "an unknown option with an escape sequence",
            [](const TFeed&, const fs::path&) { return std::vector<std::string>{"--bad\x1b[2J"}; },
            2, ".*unknown option --bad\\\\x1b\\[2J"},
        THostileCase{"board", "a name that forges a log line",
                     [](const TFeed& t, const fs::path&) {
                       TSimConfig cfg;
                       cfg.Name = "x\nboard 'forged' on COM9: 8 relays\x1b[31m";
                       t.StartSim(cfg);
                       return std::vector<std::string>{"--period", "30", "--relay", "2"};
                     },
                     -1,
                     ".*board 'x\\\\nboard 'forged' on COM9: 8 relays\\\\x1b\\[31m' on COM1: .*"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace dovrixd_test
