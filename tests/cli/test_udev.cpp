// dovrixctl ports --probe --udev over real pseudo-terminals: a rule for each board that answers,
// keyed on the USB serial number, else on the by-path link, else on the device's path; the USB
// identity comes from a small copy of the kernel's device tree laid out as sysfs lays it out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "PortProbe.h"
#include "PtyPeer.h"
#include "SimBoard.h"
#include "UdevRules.h"

namespace fs = std::filesystem;

namespace {

const std::string Grants =
    ", TAG+=\"uaccess\", GROUP=\"dialout\", MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";

TSimConfig Named(const std::string& name) {
  TSimConfig c;
  c.Name = name;
  return c;
}

struct UdevTest : ::testing::Test {
  UdevTest() {
    Cfg.Link(1, Board.SlavePath());
    Cfg.Link(2, Idle.SlavePath());
    Cfg.Link(3, Twin.SlavePath());
  }
  TRun Probe(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--config-dir", Cfg.Dir().string(), "ports", "--probe", "--udev"};
    args.insert(args.end(), extra.begin(), extra.end());
    return TChildProcess(DOVRIXCTL_PATH, args).Finish();
  }
  // The tty of device as sysfs would show it under a USB interface of a USB device whose
  // attributes are given (an empty serial: the device has no serial number).
  fs::path FakeSys(const std::string& device, const std::string& serial) {
    const fs::path sys = Cfg.Dir() / "sys";
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    fs::create_directories(usb / "1-2:1.0");
    std::ofstream(usb / "idVendor") << "0483\n";
    std::ofstream(usb / "idProduct") << "5740\n";
    if (!serial.empty()) std::ofstream(usb / "serial") << serial << "\n";
    std::string kernel = fs::canonical(device).lexically_relative("/dev").string();
    for (char& c : kernel)
      if (c == '/') c = '!';
    fs::create_directories(sys / "class/tty" / kernel);
    fs::create_symlink(usb / "1-2:1.0", sys / "class/tty" / kernel / "device");
    return sys;
  }

  TTempConfig Cfg;
  TSimBoard Board{Named("Dovrix-SIM")};
  TPtyPeer Idle;  // never answers: no rule
  TSimBoard Twin{Named("Dovrix-SIM")};
};

// A pseudo-terminal has no USB serial number and no bus path: its rule keys on its path, and
// says so. A second board of the same name gets its COM number after the name.
TEST_F(UdevTest, WritesARuleForEachBoardKeyedOnItsPathWithoutAUsbSerial) {
  const TRun r = Probe();
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string note =
      "# No USB serial number or bus path: keyed on the device's path, which may change.\n";
  const std::string first = "# Dovrix board \"Dovrix-SIM\" on COM1 (" + Board.SlavePath() +
                            "): /dev/dovrix/dovrix-sim\n" + note +
                            "SUBSYSTEM==\"tty\", ENV{DEVNAME}==\"" + Board.SlavePath() +
                            "\", SYMLINK+=\"dovrix/dovrix-sim\"" + Grants;
  const std::string second = "# Dovrix board \"Dovrix-SIM\" on COM3 (" + Twin.SlavePath() +
                             "): /dev/dovrix/dovrix-sim-com3\n" + note +
                             "SUBSYSTEM==\"tty\", ENV{DEVNAME}==\"" + Twin.SlavePath() +
                             "\", SYMLINK+=\"dovrix/dovrix-sim-com3\"" + Grants;
  // This machine's own boards, if any, may follow.
  EXPECT_EQ(r.Out.rfind(first + "\n" + second, 0), 0u) << r.Out;
}

// JSON is refused before any port is opened; a line where no board answers gets no rule.
TEST_F(UdevTest, RefusesJsonAndWritesNothingForALineWithoutABoard) {
  TRun r = Probe({"--json"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("writes udev rules, not JSON"), std::string::npos) << r.Err;
  EXPECT_TRUE(Board.Requests().empty());

  std::vector<TProbeResult> results{ProbePort({2, Idle.SlavePath()}, {})};
  std::ostringstream out;
  EXPECT_EQ(PrintUdevRules(out, results), 0);
  EXPECT_EQ(out.str(), "");

  // A board's name never breaks the comment line it stands in.
  TProbeResult odd = results[0];
  odd.State = TProbeResult::Board;
  odd.Info.Info = "two\nSUBSYSTEM==\"tty\"";
  const std::string rule = UdevRuleOf(odd, "two");
  EXPECT_EQ(rule.rfind("# Dovrix board \"two?SUBSYSTEM==\"tty\"\" on COM2", 0), 0u) << rule;
}

// The USB device's vendor, product and serial number, read through sysfs from the tty up.
TEST_F(UdevTest, KeysOnTheUsbSerialNumber) {
  TProbeOptions options;
  options.Sys = FakeSys(Board.SlavePath(), "206A36705430");
  const TProbeResult r = ProbePort({1, (Cfg.Ports() / "COM1").string()}, options);
  ASSERT_EQ(r.State, TProbeResult::Board);
  EXPECT_EQ(r.Usb.Vendor, "0483");
  EXPECT_EQ(r.Usb.Serial, "206A36705430");
  EXPECT_EQ(UdevRuleOf(r, "rack"),
            "# Dovrix board \"Dovrix-SIM\" on COM1 (" + r.Device + "): /dev/dovrix/rack\n" +
                "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5740\", "
                "ATTRS{serial}==\"206A36705430\", SYMLINK+=\"dovrix/rack\"" +
                Grants);
}

// Without a serial number (or with one udev cannot quote) the by-path link is the key.
TEST_F(UdevTest, KeysOnTheBusPathWithoutAUsableSerial) {
  const fs::path byPath = Cfg.Dir() / "by-path";
  fs::create_directories(byPath);
  fs::create_symlink(Board.SlavePath(), byPath / "pci-0000:00:14.0-usb-0:2:1.0");
  for (const std::string serial : {"", "A\"B"}) {
    fs::remove_all(Cfg.Dir() / "sys");
    TProbeOptions options;
    options.ByPath = byPath;
    options.Sys = FakeSys(Board.SlavePath(), serial);
    const TProbeResult r = ProbePort({1, Board.SlavePath()}, options);
    EXPECT_EQ(r.Usb.Serial, serial);
    EXPECT_EQ(UdevRuleOf(r, "rack"),
              "# Dovrix board \"Dovrix-SIM\" on COM1 (" + Board.SlavePath() +
                  "): /dev/dovrix/rack\n# No USB serial number: keyed on the USB port it is "
                  "plugged into.\nSUBSYSTEM==\"tty\", "
                  "SYMLINK==\"serial/by-path/pci-0000:00:14.0-usb-0:2:1.0\", "
                  "SYMLINK+=\"dovrix/rack\"" +
                  Grants)
        << "serial '" << serial << "'";
  }
}

TEST(UdevName, IsTheBoardsNameInLetterDigitsAndDashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Dovrix-SIM", "dovrix-sim"},
      {"Probe board", "probe-board"},
      {" Rack #2 ", "rack-2"},
      {"", "board"},
      {"***", "board"},
      {"\xcf\xeb\xe0\xf2\xe0 7", "7"},
  };
  for (const auto& [board, name] : cases) EXPECT_EQ(UdevNameOf(board), name) << board;
}

}  // namespace
