// The window, dovrix.exe of the Windows build, under Wine in a virtual X server (Xvfb) against the
// simulated board, which the prefix has as COM7. Its settings are written into the registry
// beforehand, where the program keeps them (HKCU\Software\Dovrix, numbers as REG_DWORD, Booleans as
// the text "0"/"1"). Checked: the polls (ten a second, the description, the relays, the inputs in
// this order), the watchdog armed and restarted with automatic control, a click on a relay button
// (xdotool) sending its frame, closing refused while the watchdog is armed and done when it is
// not, with the settings written back; and the version resource and icon of each program. A
// screenshot of the window goes into this build folder (wine-window.png). The figures (polls a
// second, the restarts' cadence, click to frame) are printed as the test goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "SimBoard.h"
#include "wine/VirtualDisplay.h"
#include "wine/WinePrefix.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int BoardCom = 7;
// The watchdog the settings ask for: 30 s through relay 4, the computer's reset.
constexpr int WatchdogPeriod = 30;
constexpr int WatchdogRelay = 4;

fs::path Program(const std::string& relative) {
  return fs::path(DOVRIX_WINDOWS_DIR) / relative;
}
const fs::path Window = Program("ui/dovrix.exe");

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Standard output of a program of the host (xdotool, import), run to its end.
std::string Host(const char* program, const std::vector<std::string>& args) {
  return TChildProcess(program, args).Finish().Out;
}

// The virtual X server, the prefix and the board, for the whole program.
class TWindowWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!fs::exists(Window)) return;  // each test skips, saying why
    X = StartVirtualDisplay();
    ASSERT_TRUE(X);
    Board = std::make_unique<TSimBoard>();
    Prefix = std::make_unique<TWinePrefix>();
    Prefix->Start({{BoardCom, Board->SlavePath()}});
  }
  void TearDown() override {
    Prefix.reset();
    Board.reset();
    X.reset();
  }

  std::unique_ptr<TChildProcess> X;
  std::unique_ptr<TSimBoard> Board;
  std::unique_ptr<TWinePrefix> Prefix;
};

auto* const World =
    static_cast<TWindowWorld*>(::testing::AddGlobalTestEnvironment(new TWindowWorld));

std::string DovrixKey(const std::string& section) {
  return "HKCU\\Software\\Dovrix\\" + section;
}

void WriteSetting(const std::string& section, const std::string& name, const std::string& type,
                  const std::string& data) {
  ASSERT_EQ(Quiet(WINE_PATH,
                  {"reg", "add", DovrixKey(section), "/v", name, "/t", type, "/d", data, "/f"}),
            0)
      << section << "\\" << name;
}

// The line `reg query` gives for one value ("    Auto WDT    REG_SZ    1"), empty when missing.
std::string QuerySetting(const std::string& section, const std::string& name) {
  const TRun r = Wine({"reg", "query", DovrixKey(section), "/v", name});
  std::istringstream in(r.Out);
  for (std::string line; std::getline(in, line);)
    if (line.find(name) != std::string::npos && line.find("REG_") != std::string::npos) return line;
  return {};
}

// The settings the window starts with: the board's port, the watchdog, automatic control on or off.
void WriteSettings(bool autoWDT) {
  Quiet(WINE_PATH, {"reg", "delete", "HKCU\\Software\\Dovrix", "/f"});
  WriteSetting("Hardware", "COM port", "REG_DWORD", std::to_string(BoardCom));
  WriteSetting("Options", "Hide on startup", "REG_SZ", "0");
  WriteSetting("Options", "Auto WDT", "REG_SZ", autoWDT ? "1" : "0");
  WriteSetting("WDT", "Timeout", "REG_DWORD", std::to_string(WatchdogPeriod));
  WriteSetting("WDT", "Relay", "REG_DWORD", std::to_string(WatchdogRelay));
  WriteSetting("WDT", "Mode", "REG_DWORD", "0");
}

std::vector<Clock::time_point> TimesOf(const std::vector<TSimRequest>& requests) {
  std::vector<Clock::time_point> at;
  for (const auto& r : requests) at.push_back(r.At);
  return at;
}

// The window as the X server has it: its id and the screen position of its client area (Wine
// draws no frame of its own where there is no window manager, but the sums allow for one).
struct TXWindow {
  std::string Id;
  int Left = 0, Top = 0;
};

std::optional<TXWindow> FindWindow() {
  std::istringstream ids(Host(XDOTOOL_PATH, {"search", "--onlyvisible", "--name", "^Dovrix v\\."}));
  std::string id;
  if (!std::getline(ids, id) || id.empty()) return std::nullopt;
  std::istringstream shell(Host(XDOTOOL_PATH, {"getwindowgeometry", "--shell", id}));
  std::map<std::string, int> g;
  for (std::string line; std::getline(shell, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  if (g["WIDTH"] < 492 || g["HEIGHT"] < 556) return std::nullopt;  // not yet its full size
  const int border = (g["WIDTH"] - 492) / 2;
  return TXWindow{id, g["X"] + border, g["Y"] + g["HEIGHT"] - 556 - border};
}

// dovrix.exe running under Wine; ended at the end of the test unless it ended itself.
class WineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Window))
      GTEST_SKIP() << Window << " is not built: the Windows build makes it when the Qt for "
                   << "Windows cache is there (scripts/qt-windows.sh)";
    ASSERT_NE(World->Prefix, nullptr);
    World->Board->ClearRequests();
  }
  void Start() {
    Started = Clock::now();
    App = std::make_unique<TChildProcess>(WINE_PATH, std::vector<std::string>{Window.string()},
                                          std::vector<std::string>{"LANG=ru_RU.UTF-8"});
  }
  // Waits until the board has been asked for its description n more times.
  bool Polls(size_t n, std::chrono::milliseconds bound = 30s) {
    const size_t target = Board().RequestsOf(3).size() + n;
    return WaitUntil([&] { return Board().RequestsOf(3).size() >= target; }, bound);
  }
  TSimBoard& Board() { return *World->Board; }

  Clock::time_point Started;
  std::unique_ptr<TChildProcess> App;
};

TEST_F(WineWindow, PollsArmsFeedsSwitchesAndRefusesToCloseWhileArmed) {
  WriteSettings(true);
  Board().SetWDT(false, 0, 0, 0);
  Board().SetRelays({});
  Start();
  // The first start of a window in a new prefix takes Wine seconds.
  ASSERT_TRUE(Polls(1, 120s)) << WithoutCR(App->Err());
  std::printf("[ figures  ] first poll %.0f ms after the start\n", Ms(Clock::now() - Started));

  // Automatic control arms the watchdog as the settings say and restarts it.
  ASSERT_TRUE(WaitUntil([&] { return Board().WDT().Armed && Board().WDT().Restarts >= 3; }, 30s));
  EXPECT_EQ(Board().WDT().Period, WatchdogPeriod);
  EXPECT_EQ(Board().WDT().Relay, WatchdogRelay);
  EXPECT_FALSE(Board().WDT().LoadOffMode);

  // Thirty polls in a row: their order, their pace and the restarts between them. A poll asks
  // for the description, then the relays, then the inputs; one whose description failed ends there.
  Board().ClearRequests();
  Board().ResetGapRecord();
  ASSERT_TRUE(Polls(31));
  const auto requests = Board().Requests();
  std::vector<TSimRequest> poll;  // the poll requests alone
  std::ostringstream seen;        // every request, with its time
  for (const auto& r : requests) {
    if (r.Cmd == 3 || r.Cmd == 4 || r.Cmd == 2) poll.push_back(r);
    seen << ' ' << int(r.Cmd) << '@' << Ms(r.At - requests.front().At);
  }
  int whole = 0;
  std::vector<double> steps;  // from one request of a poll to the next: the exchange's cost
  for (size_t i = 1; i < poll.size(); ++i) {
    const int before = poll[i - 1].Cmd, now = poll[i].Cmd;
    const int expected = now == 4 ? 3 : now == 2 ? 4 : before == 3 ? 3 : 2;
    EXPECT_EQ(before, expected) << "request " << i << " out of turn:" << seen.str();
    if (now == 2) ++whole;
    if (now != 3) steps.push_back(Ms(poll[i].At - poll[i - 1].At));
  }
  EXPECT_GE(whole, 25) << "polls whole of 30:" << seen.str();
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  const double exchange = steps.empty() ? 0 : steps[steps.size() / 2];

  const auto polls = TimesOf(Board().RequestsOf(3));
  const double perSecond = (polls.size() - 1) * 1000.0 / Ms(polls.back() - polls.front());
  // How much later than due each poll began: due 100 ms after the one before, or once that one's
  // exchanges and the restarts between were done, whichever is later. A machine so busy that
  // Wine's exchanges take longer slows the polls down; the window must not add waits of its own.
  std::vector<double> late;
  for (size_t i = 0; i + 1 < polls.size(); ++i) {
    Clock::time_point last = polls[i];
    for (const auto& r : requests)
      if (r.At > last && r.At < polls[i + 1]) last = r.At;
    const double busy = Ms(last - polls[i]) + exchange;
    late.push_back(Ms(polls[i + 1] - polls[i]) - std::max(100.0, busy));
  }
  std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
  const double medianLate = late[late.size() / 2];
  const auto restarts = TimesOf(Board().RequestsOf(91));
  ASSERT_GE(restarts.size(), 5u);
  std::vector<double> gaps;
  for (size_t i = 1; i < restarts.size(); ++i) gaps.push_back(Ms(restarts[i] - restarts[i - 1]));
  const double longestGap = *std::max_element(gaps.begin(), gaps.end());
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  const double medianGap = gaps[gaps.size() / 2];
  std::printf(
      "[ figures  ] %.1f polls/s, each %.0f ms later than due (median), an exchange %.0f ms "
      "(median); restarts every %.0f ms (median), longest gap %.0f ms\n",
      perSecond, medianLate, exchange, medianGap, longestGap);
  // Ten a second, never more; fewer only as far as the exchanges themselves take longer.
  EXPECT_LE(perSecond, 10.5);
  EXPECT_LT(medianLate, 40.0);  // a busy machine wakes the window a little late
  // A restart every 300 ms; one due while an exchange is on the line waits for its end.
  EXPECT_GE(medianGap, 250.0);
  EXPECT_LE(medianGap, 350.0 + exchange);
  EXPECT_LT(longestGap, 2000.0);
  EXPECT_EQ(Board().WDT().Fired, 0);

  // A click on relay button 1 (inside the group "Реле" of the first tab) sends the relays' new
  // states: relay 1 on, the others as the board had them.
  std::optional<TXWindow> w;
  ASSERT_TRUE(WaitUntil([&] { return (w = FindWindow()).has_value(); }, 30s))
      << "no window named Dovrix v. on the X server";
  // Relay button 1: 35 × 35 px at (12, 43) of the group box at (134, 387) of the tab's page,
  // which starts below the tab bar (about 24 px).
  const int x = w->Left + 2 + 134 + 12 + 17, y = w->Top + 24 + 387 + 43 + 17;
  ASSERT_TRUE(Polls(2));
  const auto clicked = Clock::now();
  Host(XDOTOOL_PATH, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_TRUE(WaitUntil([&] { return !Board().RequestsOf(1).empty(); }, 10s))
      << "no relay frame after a click at " << x << "," << y;
  const TSimRequest frame = Board().RequestsOf(1).front();
  EXPECT_EQ(frame.Raw, ":0101000000;");
  std::printf("[ figures  ] click -> frame %.0f ms (xdotool's start included)\n",
              Ms(frame.At - clicked));
  EXPECT_TRUE(Board().Relays()[0]);

  // Once a poll has shown the relay, the window as it is, for people to look at.
  ASSERT_TRUE(Polls(2));
  const fs::path shot = fs::path(SCREENSHOT_DIR) / "wine-window.png";
  fs::remove(shot);
  Host(IMPORT_PATH, {"-window", w->Id, shot.string()});
  EXPECT_TRUE(fs::exists(shot)) << "no screenshot";

  // Closing (the close message taskkill sends every window of the program) is refused while the
  // board reports its watchdog armed: the window polls on through the next second.
  const TRun kill = Wine({"taskkill", "/im", "dovrix.exe"});
  EXPECT_EQ(kill.Exit, 0) << kill.Out << kill.Err;
  ASSERT_TRUE(Polls(10)) << "the window stopped polling after being asked to close";
  EXPECT_TRUE(App->Running());
  EXPECT_TRUE(Board().WDT().Armed);
}

TEST_F(WineWindow, ClosesWhenDisarmedAndWritesItsSettingsBack) {
  WriteSettings(false);
  WriteSetting("Hardware", "COM port", "REG_SZ", std::to_string(BoardCom));  // kept as text
  Board().SetWDT(false, 0, 0, 0);
  Start();
  ASSERT_TRUE(Polls(3, 120s)) << WithoutCR(App->Err());
  // Whichever board was armed before, nothing arms it now.
  EXPECT_TRUE(Board().RequestsOf(90).empty());
  EXPECT_TRUE(Board().RequestsOf(92).empty());

  const TRun kill = Wine({"taskkill", "/im", "dovrix.exe"});
  EXPECT_EQ(kill.Exit, 0) << kill.Out << kill.Err;
  ASSERT_TRUE(WaitUntil([&] { return !App->Running(); }, 30s)) << "the window did not close";
  EXPECT_EQ(App->Finish().Exit, 0);
  App.reset();

  // Written back in the forms the program has always used: a number that was text stays text.
  EXPECT_NE(QuerySetting("Hardware", "COM port").find("REG_SZ    7"), std::string::npos);
  EXPECT_NE(QuerySetting("Options", "Auto WDT").find("REG_SZ    0"), std::string::npos);
  EXPECT_NE(QuerySetting("WDT", "Timeout").find("REG_DWORD    0x1e"), std::string::npos);
  EXPECT_NE(QuerySetting("WDT", "Relay").find("REG_DWORD    0x4"), std::string::npos);
}

// The frame Wine asks the window manager for: a single fixed border, so no resizing, no
// maximise function or button (Motif hints: functions 2 resize, 16 maximise; decorations 4
// resize handles, 64 maximise), and the fixed size as the smallest and largest.
TEST_F(WineWindow, HasAFixedBorderWithoutMaximiseBox) {
  if (std::string(XPROP_PATH).empty()) GTEST_SKIP() << "no xprop to read the window's hints";
  WriteSettings(false);
  Start();
  ASSERT_TRUE(Polls(1, 120s)) << WithoutCR(App->Err());
  std::optional<TXWindow> w;
  ASSERT_TRUE(WaitUntil([&] { return (w = FindWindow()).has_value(); }, 30s));
  const std::string hints = Host(XPROP_PATH, {"-id", w->Id, "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      hints, m,
      std::regex("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+), (0x[0-9a-f]+), "
                 "(0x[0-9a-f]+)")))
      << hints;
  const unsigned long flags = std::stoul(m[1], nullptr, 16);
  const unsigned long functions = std::stoul(m[2], nullptr, 16);
  const unsigned long decorations = std::stoul(m[3], nullptr, 16);
  std::printf("[ figures  ] Motif hints: flags %#lx, functions %#lx, decorations %#lx\n", flags,
              functions, decorations);
  EXPECT_EQ(flags & 3, 3u) << hints;  // both given
  EXPECT_EQ(functions & (1 | 2 | 16), 0u) << hints;
  EXPECT_EQ(decorations & (1 | 4 | 64), 0u) << hints;
  EXPECT_NE(decorations & 32, 0u) << "no minimise box: " << hints;
  EXPECT_NE(hints.find("minimum size: 492 by 556"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 492 by 556"), std::string::npos) << hints;
  Wine({"taskkill", "/im", "dovrix.exe"});
  EXPECT_TRUE(WaitUntil([&] { return !App->Running(); }, 30s)) << "the window did not close";
}

TEST_F(WineWindow, VersionAndHelpGoToTheOutputItWasGiven) {
  TRun r = Wine({Window.string(), "--version"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, "dovrix 4.0.0.0\n");
  r = Wine({Window.string(), "--help"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_NE(r.Out.find("Usage: dovrix"), std::string::npos) << r.Out;
  r = Wine({Window.string(), "--lang", "de"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("--lang takes ru or en, not de"), std::string::npos) << r.Err;
}

// The bytes of a text as UTF-16, the form of the strings of a version resource.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

// A string of the version resource: its name, the padding to a 4-byte boundary, its value.
bool HasVersionString(const std::string& bytes, const std::string& key, const std::string& value) {
  for (size_t at = bytes.find(Utf16(key)); at != std::string::npos;
       at = bytes.find(Utf16(key), at + 1)) {
    size_t v = at + 2 * key.size();
    while (v < bytes.size() && v < at + 2 * key.size() + 6 && bytes[v] == '\0') ++v;
    if (bytes.compare(v, 2 * value.size(), Utf16(value)) == 0) return true;
  }
  return false;
}

TEST(WindowsResources, EveryProgramCarriesItsVersionAndIcon) {
  for (const char* name : {"ui/dovrix.exe", "cli/dovrixctl.exe", "dovrixd/dovrixd.exe"}) {
    const fs::path exe = Program(name);
    if (!fs::exists(exe)) continue;  // a program this Windows build does not make
    SCOPED_TRACE(name);
    std::ifstream in(exe, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The section table: its offset from the PE header, 40 bytes a section, the name first.
    ASSERT_GT(bytes.size(), 0x40u);
    const uint32_t pe = *reinterpret_cast<const uint32_t*>(bytes.data() + 0x3c);
    ASSERT_EQ(bytes.compare(pe, 4, std::string("PE\0\0", 4)), 0);
    const uint16_t sections = *reinterpret_cast<const uint16_t*>(bytes.data() + pe + 6);
    const uint16_t optional = *reinterpret_cast<const uint16_t*>(bytes.data() + pe + 20);
    bool rsrc = false;
    for (uint16_t i = 0; i < sections; ++i)
      rsrc = rsrc || bytes.compare(pe + 24 + optional + 40 * i, 6, ".rsrc\0", 6) == 0;
    EXPECT_TRUE(rsrc) << "no .rsrc section";
    const std::string stem = fs::path(name).stem().string();
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"FileVersion", "4.0.0.0"},
                                                          {"ProductName", "Dovrix"},
                                                          {"CompanyName", DOVRIX_COMPANY_NAME},
                                                          {"OriginalFilename", stem + ".exe"}})
      EXPECT_TRUE(HasVersionString(bytes, key, value)) << key << " " << value;
    // The icon's largest image, PNG data in the resource: the PNG signature and its 256 px size.
    EXPECT_NE(bytes.find(std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                         std::string("\0\0\x01\0\0\0\x01\0", 8)),
              std::string::npos)
        << "no 256 px icon image";
  }
}

}  // namespace
