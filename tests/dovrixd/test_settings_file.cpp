// dovrixd's settings file as a file: only a regular one is read (a FIFO must not hang it, a folder
// is no empty file), of a bounded size, UTF-8 with or without a byte order mark; and one that
// others than its owner could have written is refused where it matters (as root, or when it
// names checks), at the start and at SIGHUP.
#include <grp.h>
#include <sys/stat.h>

#include "DaemonFixture.h"
#include "SettingsFile.h"

namespace dovrixd_test {
namespace {

namespace fs = std::filesystem;

// The board is named by a device that does not exist: a file that is taken gets dovrixd as far as
// opening it (exit 3), a refused one ends it before (exit 2).
constexpr int Taken = 3, Refused = 2;

// dovrixd's record goes to `state`, never to the system's.
std::vector<std::string> WithFile(const fs::path& file, const fs::path& state,
                                  std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--config",    file.string(), "--device", "/nonexistent/ttyACM0",
                                "--state-dir", state.string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct KindCase {
  const char* what;
  std::function<void(const fs::path& file)> make;
  int exit;
  const char* says;  // in stderr
};
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.what;
}

class FileKinds : public ::testing::TestWithParam<KindCase> {
 protected:
  TTempConfig Cfg;
};

TEST_P(FileKinds, AreReadOrRefusedWithoutWaiting) {
  const KindCase& c = GetParam();
  const fs::path file = Cfg.Dir() / "dovrixd.conf";
  c.make(file);
  bool ended = false;
  const TRun r = RunBounded(DOVRIXD_PATH, WithFile(file, Cfg.Dir() / "state"), ended);
  ASSERT_TRUE(ended) << "dovrixd still ran: " << r.Err;
  EXPECT_EQ(r.Exit, c.exit) << r.Err;
  EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}
const std::string SomeSettings = "period = 60\nrelay = 2\n";

INSTANTIATE_TEST_SUITE_P(
    Settings, FileKinds,
    ::testing::Values(
        KindCase{"a FIFO nobody writes to",
                 [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, Refused,
                 "dovrixd.conf is a FIFO, not a regular file"},
        KindCase{"a folder", [](const fs::path& f) { fs::create_directory(f); }, Refused,
                 "dovrixd.conf is a folder, not a regular file"},
        KindCase{"a link to a folder",
                 [](const fs::path& f) {
                   fs::create_directory(f.string() + ".d");
                   fs::create_symlink(f.string() + ".d", f);
                 },
                 Refused, "dovrixd.conf is a folder, not a regular file"},
        KindCase{"a link to a regular file",
                 [](const fs::path& f) {
                   WriteBytes(f.string() + ".real", SomeSettings);
                   fs::create_symlink(f.string() + ".real", f);
                 },
                 Taken, "Cannot open /nonexistent/ttyACM0"},
        KindCase{"UTF-8 with a byte order mark",
                 [](const fs::path& f) { WriteBytes(f, "\xEF\xBB\xBF" + SomeSettings); }, Taken,
                 "Cannot open /nonexistent/ttyACM0"},
        KindCase{"UTF-8 with a byte order mark before a wrong key",
                 [](const fs::path& f) { WriteBytes(f, "\xEF\xBB\xBFspeed = 9\n"); }, Refused,
                 "dovrixd.conf:1: unknown key 'speed'"},
        KindCase{"a key with an invisible character",
                 [](const fs::path& f) { WriteBytes(f, "\xC2\xA0period = 60\n"); }, Refused,
                 "dovrixd.conf:1: unknown key '\\xc2\\xa0period'"},
        KindCase{"UTF-16, little end first",
                 [](const fs::path& f) { WriteBytes(f, std::string("\xFF\xFEp\0e\0r\0", 8)); },
                 Refused, "dovrixd.conf is UTF-16 text: save it as UTF-8"},
        KindCase{"UTF-16, big end first",
                 [](const fs::path& f) { WriteBytes(f, std::string("\xFE\xFF\0p\0e\0r", 8)); },
                 Refused, "dovrixd.conf is UTF-16 text: save it as UTF-8"},
        KindCase{"a file far too big",
                 [](const fs::path& f) {
                   WriteBytes(f, SomeSettings + std::string(MaxSettingsBytes, '#') + "\n");
                 },
                 Refused, "dovrixd.conf is larger than 1 MiB"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// /dev/null is the empty file it always was: a way to read no settings file at all.
TEST(SettingsFile, DevNullIsAnEmptySettingsFile) {
  TTempConfig cfg;
  const auto args = WithFile("/dev/null", cfg.Dir() / "state", {"--period", "60", "--relay", "2"});
  bool ended = false;
  const TRun r = RunBounded(DOVRIXD_PATH, args, ended);
  ASSERT_TRUE(ended);
  EXPECT_EQ(r.Exit, Taken) << r.Err;
}

// Who runs dovrixd: root, or a user (the test's own, or nobody when the test runs as root).
enum class TRunner { Root, User };
// Who owns the file: whoever runs dovrixd, root, or a third user.
enum class TOwner { Runner, Root, Other };

struct TrustCase {
  const char* what;
  TRunner runner;
  mode_t mode;
  bool checks;
  int exit;
  const char* says;  // for a refusal
  TOwner owner = TOwner::Runner;
  mode_t folder = 0755;
};
void PrintTo(const TrustCase& c, std::ostream* os) {
  *os << c.what;
}

class Trust : public ::testing::TestWithParam<TrustCase> {
 protected:
  void TearDown() override {
    std::error_code ec;
    if (!FDir.empty()) fs::remove_all(FDir, ec);
  }
  fs::path FDir;
};

TEST_P(Trust, FilesOthersCouldWriteAreRefusedWhereTheyMatter) {
  const TrustCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (c.runner == TRunner::Root && !root) GTEST_SKIP() << "needs root to run dovrixd as root";
  if (c.owner != TOwner::Runner && !root) GTEST_SKIP() << "needs root to give the file away";
  // As root the user's dovrixd runs as nobody.
  const uid_t runner = c.runner == TRunner::Root ? 0 : root ? Nobody : ::geteuid();
  const uid_t owner = c.owner == TOwner::Runner ? runner
                      : c.owner == TOwner::Root ? 0
                      : runner == 0             ? Nobody
                                                : 1;
  char tmpl[] = "/tmp/dovrix-trust-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  FDir = tmpl;
  const fs::path file = FDir / "dovrixd.conf";
  std::ofstream(file) << "period = 60\nrelay = 2\n" << (c.checks ? "check = true\n" : "");
  ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
  ASSERT_EQ(::chmod(FDir.c_str(), c.folder), 0);
  if (root) {
    ASSERT_EQ(::chown(FDir.c_str(), runner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
  std::vector<std::string> args = WithFile(file, FDir / "state");
  std::string program = DOVRIXD_PATH;
  if (runner != ::geteuid()) {
    program = "/usr/bin/setpriv";
    if (!fs::exists(program)) GTEST_SKIP() << "no setpriv to run dovrixd as nobody";
    args.insert(args.begin(),
                {"--reuid=" + std::to_string(runner), "--regid=" + std::to_string(runner),
                 "--clear-groups", DOVRIXD_PATH});
  }
  bool ended = false;
  const TRun r = RunBounded(program, args, ended);
  ASSERT_TRUE(ended) << r.Err;
  EXPECT_EQ(r.Exit, c.exit) << r.Err;
  if (c.exit == Refused) {
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Settings, Trust,
    ::testing::Values(
        TrustCase{"root, 0644 with checks", TRunner::Root, 0644, true, Taken, ""},
        TrustCase{"root, 0644 without checks", TRunner::Root, 0644, false, Taken, ""},
        TrustCase{"root, 0664 with checks", TRunner::Root, 0664, true, Refused, "dovrixd.conf is writable by group (mode 0664) and dovrixd runs its checks as root: chmod go-w "},
        TrustCase{"root, 0666 with checks", TRunner::Root, 0666, true, Refused, "dovrixd.conf is writable by group and others (mode 0666)"},
        TrustCase{"root, 0666 without checks", TRunner::Root, 0666, false, Refused, "dovrixd.conf is writable by group and others (mode 0666) and dovrixd runs as root: chmod go-w "},
        TrustCase{"root, 0664 without checks", TRunner::Root, 0664, false, Refused, "writable by group (mode 0664) and dovrixd runs as root"},
        TrustCase{"root, a user's file", TRunner::Root, 0644, false, Refused, "dovrixd.conf belongs to user nobody (uid 65534), neither root nor dovrixd's user (uid 0), and dovrixd runs as root: give it to root (chown root ", TOwner::Other},
        TrustCase{"root, a folder everyone writes to", TRunner::Root, 0644, true, Refused, "of config file ", TOwner::Runner, 0777},
        TrustCase{"root, a folder everyone writes to with the sticky bit", TRunner::Root, 0644, true, Taken, "", TOwner::Runner, 01777},
        TrustCase{"a user, 0644 with checks", TRunner::User, 0644, true, Taken, ""},
        TrustCase{"a user, 0664 with checks", TRunner::User, 0664, true, Refused, "dovrixd.conf is writable by group (mode 0664) and it names checks that dovrixd runs: chmod go-w "},
        TrustCase{"a user, 0666 with checks", TRunner::User, 0666, true, Refused, "dovrixd.conf is writable by group and others (mode 0666) and it names checks that dovrixd runs"},
        TrustCase{"a user, 0666 without checks", TRunner::User, 0666, false, Taken, ""},
        TrustCase{"a user, 0664 without checks", TRunner::User, 0664, false, Taken, ""},
        TrustCase{"a user, root's file with checks", TRunner::User, 0644, true, Taken, "", TOwner::Root},
        TrustCase{"a user, a third user's file with checks", TRunner::User, 0644, true, Refused, "dovrixd.conf belongs to user ", TOwner::Other},
        TrustCase{"a user, a folder the group writes to", TRunner::User, 0644, true, Refused, "(mode 0775) and it names checks that dovrixd runs", TOwner::Runner, 0775}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

// At SIGHUP a file that others can write by now changes nothing: the settings in use stay.
TEST_F(DaemonTest, SighupRefusesAFileOthersCanWriteByNow) {
  const fs::path conf = File("dovrixd.conf");
  Write("dovrixd.conf", "period = 3\nrelay = 2\ncheck = true\ncheck-interval = 1\n");
  ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
  auto d = Start({"--config", conf.string()});
  ASSERT_TRUE(d->Says(".*armed: period 3 s, relay 2, resets the computer.*")) << d->Err();

  Write("dovrixd.conf", "period = 4\nrelay = 3\ncheck = true\n");
  ASSERT_EQ(::chmod(conf.c_str(), 0666), 0);
  d->Signal(SIGHUP);
  ASSERT_TRUE(
      d->Says(".*SIGHUP: config file .*dovrixd.conf is writable by group and others "
              "\\(mode 0666\\).*; the settings in use stay"))
      << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 2)) << d->Err();
  EXPECT_TRUE(Sent(cmdSetWDTLoadOff).empty());
  ASSERT_EQ(Sent(cmdSetWDTPCReset).size(), 1u) << "armed anew";
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

}  // namespace
}  // namespace dovrixd_test
