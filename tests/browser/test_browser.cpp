// dovrixd's page in a real browser: headless Chromium driven by page.mjs (puppeteer-core) against
// dovrixd serving the simulated board. A click on a relay reaches the board as its frame, a change
// of input at the board shows on the page within a second, the watchdog's relay is locked, the
// board unplugged and back is shown as such, and the page is saved phone-sized and desktop-sized,
// in English and Russian, into the build folder for people to look at. Skipped, saying why, without
// Node.js, Chromium or puppeteer-core (installed into the build folder by tests/browser/install.sh,
// this test's fixture).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>

#include "DaemonFixture.h"
#include "LoopbackPort.h"

namespace dovrixd_test {
namespace {

const std::string Token = "browser-test-token-0123456789abcdef";

// A program on PATH (or the path given, when it is one); empty when there is none.
std::string Find(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string full = dir + "/" + program;
    if (!dir.empty() && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// A relay frame that switches relay 1 on and leaves the others (all off) as they were.
bool Relay1OnSent(const TSimBoard& sim) {
  for (const TSimRequest& r : sim.RequestsOf(cmdSetRelays))
    if (!r.Data.empty() && r.Data[0] != 0 &&
        std::all_of(r.Data.begin() + 1, r.Data.end(), [](uint8_t b) { return b == 0; }))
      return true;
  return false;
}

class BrowserTest : public DaemonTest {};

TEST_F(BrowserTest, ThePageSwitchesARelayAndFollowsTheBoard) {
  const std::string node = Find("node");
  const char* chosen = std::getenv("DOVRIX_CHROMIUM");
  const std::string chromium = Find(chosen && *chosen ? chosen : "chromium");
  if (node.empty()) GTEST_SKIP() << "Node.js (node) is not installed";
  if (chromium.empty())
    GTEST_SKIP() << "Chromium is not installed (chromium on PATH or DOVRIX_CHROMIUM)";
  if (!std::filesystem::exists(BROWSER_MODULES "/puppeteer-core/package.json"))
    GTEST_SKIP() << "puppeteer-core is not installed in " BROWSER_MODULES
                    " (tests/browser/install.sh, which needs npm)";

  const int port = FreeLoopbackPort();
  Write("http.conf", "http-token = " + Token + "\nrelay-1-name = Насос №1\ninput-2-name = Door\n");
  auto d = Start({"--period", "30", "--relay", "2", "--config", File("http.conf").string(),
                  "--http", std::to_string(port)});
  ASSERT_TRUE(d->Says(".*HTTP: serving on .*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 1)) << d->Err();

  TChildProcess page(node.c_str(),
                     {PAGE_SCRIPT, chromium, "http://127.0.0.1:" + std::to_string(port) + "/",
                      Token, SCREENSHOT_DIR},
                     {});
  const auto step = [&](const std::string& line, std::chrono::milliseconds bound = 30s) {
    return WaitUntil(
               [&] { return page.Out().find(line + "\n") != std::string::npos || !page.Running(); },
               bound) &&
           page.Out().find(line + "\n") != std::string::npos;
  };
  ASSERT_TRUE(step("shown: Dovrix-SIM")) << page.Out() << page.Err();
  EXPECT_TRUE(step("relay 1 named: Насос №1")) << page.Out() << page.Err();
  EXPECT_TRUE(step("input 2 named: Door")) << page.Out() << page.Err();
  ASSERT_TRUE(step("token given")) << page.Out() << page.Err();
  EXPECT_TRUE(WaitUntil([&] { return Relay1OnSent(*Sim); })) << "no frame for relay 1 at the board";
  EXPECT_TRUE(WaitUntil([&] { return Sim->Relays()[0]; }));
  ASSERT_TRUE(step("relay 1 shown on")) << page.Out() << page.Err();

  ASSERT_TRUE(step("waiting for input 3")) << page.Out() << page.Err();
  const auto set = std::chrono::steady_clock::now();
  Sim->SetInputs({false, false, true, false, false, false, false, false, false, false});
  ASSERT_TRUE(step("input 3 shown", 5s)) << page.Out() << page.Err();
  const auto shown = std::chrono::steady_clock::now() - set;
  EXPECT_LT(shown, 1000ms) << "the page showed the input late";
  std::cout << "input changed at the board, shown on the page after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms\n";

  EXPECT_TRUE(step("relay 2 locked: held by the watchdog")) << page.Out() << page.Err();
  ASSERT_TRUE(step("waiting for the board to go")) << page.Out() << page.Err();
  Sim->Unplug();
  ASSERT_TRUE(step("board gone shown")) << page.Out() << page.Err();
  Sim->Replug();
  Relink();
  ASSERT_TRUE(step("board back shown")) << page.Out() << page.Err();
  EXPECT_TRUE(step("in Russian")) << page.Out() << page.Err();
  ASSERT_TRUE(step("done", 60s)) << page.Out() << page.Err();
  const TRun r = page.Finish();
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  std::cout << r.Out;
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_EQ(d->Err().find(Token), std::string::npos) << "the token is in the log";
}

}  // namespace
}  // namespace dovrixd_test
