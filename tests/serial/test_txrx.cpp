// TCOMPort over a real pseudo-terminal: line parameters, transmit buffer, time-outs, exclusive
// open, and the port that never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "Device.h"
#include "PtyPeer.h"
#include "TxRx.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct ParamCase {
  const char* text;
  uint32_t rate;
  TComDataBits bits;
  TComParity parity;
  TComStopBits stop;
};
// Shown in test listings instead of the bytes of the case.
void PrintTo(const ParamCase& c, std::ostream* os) {
  *os << c.text;
}

class ParamTable : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParamTable, ParsesAsTheBoardClassExpects) {
  const ParamCase& c = GetParam();
  TLineParams p = ParseLineParams(c.text);
  EXPECT_EQ(p.Rate, c.rate);
  EXPECT_EQ(p.Bits, c.bits);
  EXPECT_EQ(p.Parity, c.parity);
  EXPECT_EQ(p.StopBits, c.stop);
}

INSTANTIATE_TEST_SUITE_P(
    Params, ParamTable,
    ::testing::Values(ParamCase{"115200,8,N,1", 115200, db8, prNone, sbOne},
                      ParamCase{" 9600 , 7 , e , 2 ", 9600, db7, prEven, sbTwo},
                      ParamCase{"9600,8,N", 115200, db8, prNone, sbOne},
                      ParamCase{"abc,x,N,1", 115200, db8, prNone, sbOne},
                      ParamCase{"19200,9,X,3", 19200, db8, prNone, sbOne},
                      ParamCase{"19200,8,N,1,7", 19200, db8, prNone, sbOne},
                      ParamCase{"19200,5,O,1,", 19200, db5, prOdd, sbOne},
                      ParamCase{"19200,6,N,", 115200, db8, prNone, sbOne},
                      ParamCase{"4800,,E,2", 4800, db8, prEven, sbTwo},
                      ParamCase{"", 115200, db8, prNone, sbOne},
                      ParamCase{"+9600,+7,N,1", 9600, db7, prNone, sbOne},
                      ParamCase{"+-5,+-7,N,1", 115200, db8, prNone, sbOne},
                      ParamCase{"-9600,8,N,1", 115200, db8, prNone, sbOne},
                      ParamCase{"4294967295,8,N,1", 4294967295u, db8, prNone, sbOne},
                      ParamCase{"4294967296,8,N,1", 115200, db8, prNone, sbOne},
                      ParamCase{"99999999999999999999,8,N,1", 115200, db8, prNone, sbOne}));

class PortTest : public ::testing::Test {
 protected:
  TPortMap Map() const { return TPortMap(Cfg.Ports(), Cfg.Dir() / "nodev"); }
  TTempConfig Cfg;
  TPtyPeer Peer;
  void SetUp() override { Cfg.Link(3, Peer.SlavePath()); }
};

TEST_F(PortTest, OpensByNumberWithTheGivenLineSettings) {
  struct {
    const char* params;
    speed_t speed;
    bool twoStop;
  } cases[] = {
      {"115200,8,N,1", B115200, false}, {"9600,7,e,2", B9600, true}, {"1200,5,O,1", B1200, false}};
  for (const auto& c : cases) {
    TCOMPort port(3, c.params, 50, Map());
    ASSERT_EQ(port.Error(), errNoError) << c.params;
    termios t = Peer.LineSettings();
    // A pseudo-terminal always carries 8 bits without parity, whatever is asked; the speed and
    // the stop bits are what it keeps.
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.params;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << c.params;
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "raw mode";
    // Bytes with parity or framing errors are dropped: the driver checks only with INPCK.
    EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | PARMRK | ISTRIP), tcflag_t{INPCK | IGNPAR}) << c.params;
  }
}

TEST_F(PortTest, RateIsWhatTheLineTook) {
  auto speed = [&] {
    termios t = Peer.LineSettings();
    return cfgetospeed(&t);
  };
  TCOMPort port(3, "250000,8,N,1", 50, Map());  // a rate without a B… name
  ASSERT_EQ(port.Error(), errNoError);
  EXPECT_EQ(port.Rate(), 250000u);
  port.SetRate(9600);
  EXPECT_EQ(port.Rate(), 9600u);
  EXPECT_EQ(speed(), B9600);
  port.SetRate(0);  // would hang the line up
  EXPECT_EQ(port.Rate(), 9600u);
  EXPECT_EQ(speed(), B9600);
  port.SetRate(31250);
  EXPECT_EQ(port.Rate(), 31250u);

  // A line that hung up takes no rate at all.
  auto gone = std::make_unique<TPtyPeer>();
  Cfg.Link(4, gone->SlavePath());
  TCOMPort orphan(4, "9600,8,N,1", 50, Map());
  ASSERT_EQ(orphan.Error(), errNoError);
  gone.reset();
  orphan.SetRate(19200);
  EXPECT_EQ(orphan.Rate(), 9600u);
}

TEST_F(PortTest, SomethingThatIsNoTerminalIsNoSerialPort) {
  const auto file = Cfg.Dir() / "plain";
  { std::ofstream(file) << "x"; }
  for (const std::string& path : {file.string(), std::string("/dev/null")}) {
    TCOMPort port(path, "115200,8,N,1", 50);
    EXPECT_EQ(port.Error(), errNotOpenPort) << path;
    EXPECT_EQ(port.OpenErrno(), ENOTTY) << path;
    EXPECT_FALSE(port.IsOpen()) << path;
  }
}

TEST_F(PortTest, MissingPortFailsQuietlyAndKeepsItsArguments) {
  TCOMPort port(9, 19200, db8, prNone, sbOne, 250, Map());
  EXPECT_EQ(port.Error(), errNotOpenPort);
  EXPECT_EQ(port.PortNumber(), 9);
  EXPECT_EQ(port.Rate(), 19200u);
  EXPECT_EQ(port.TimeOut(), 250);
  port.SetRate(9600);
  port.SetTimeOut(10);
  port.SetRTSHandshake(true);
  EXPECT_EQ(port.Rate(), 19200u);
  EXPECT_EQ(port.TimeOut(), 250);
  EXPECT_FALSE(port.RTSHandshake());
  // Every operation fails without waiting: the first read counts as a time-out, well before its
  // time-out could have passed.
  port.SetTimeOut(5000);
  port.PutUART(uint8_t{1});
  auto t0 = Clock::now();
  EXPECT_EQ(port.GetUART(), 0);
  EXPECT_EQ(port.Error(), errTimeOut);
  EXPECT_LT(MsSince(t0), 2500);
  EXPECT_FALSE(port.InQue());
}

TEST_F(PortTest, OpeningIsExclusive) {
  EXPECT_TRUE(TCOMPort::AccessCOM(3, Map()));
  {
    TCOMPort first(3, "115200,8,N,1", 50, Map());
    ASSERT_EQ(first.Error(), errNoError);
    TCOMPort second(3, "115200,8,N,1", 50, Map());
    EXPECT_EQ(second.Error(), errNotOpenPort);
    EXPECT_EQ(second.OpenErrno(), EBUSY);
    EXPECT_FALSE(TCOMPort::AccessCOM(3, Map()));
  }
  EXPECT_TRUE(TCOMPort::AccessCOM(3, Map()));
  EXPECT_FALSE(TCOMPort::AccessCOM(4, Map()));
}

TEST_F(PortTest, TransmitBufferKeepsWhatFitsAndSendsItInOneFlush) {
  TCOMPort port(3, "115200,8,N,1", 50, Map());
  port.SetBuffer(4);
  for (char c : std::string("ab;cd")) port.PutUART(c);
  EXPECT_EQ(port.Error(), errBufOverflow);
  EXPECT_EQ(port.BufferCnt(), 4);
  // A marker written behind whatever the port has sent: once it is in, nothing came before it.
  Peer.SendAsClient("m;");
  ASSERT_TRUE(WaitUntil([&] { return !Peer.Requests().empty(); }));
  EXPECT_EQ(Peer.Requests(), std::vector<std::string>{"m;"}) << "nothing goes out before the flush";
  port.FlushBuffer();
  EXPECT_EQ(port.BufferCnt(), 0);
  port.SetBuffer(0);  // unbuffered: every byte goes out at once
  port.PutUART(std::string("x;"));
  EXPECT_EQ(port.Error(), errNoError);
  EXPECT_TRUE(WaitUntil([&] { return Peer.Requests().size() >= 3; }));
  EXPECT_EQ(Peer.Requests(), (std::vector<std::string>{"m;", "ab;", "cx;"}));
}

TEST_F(PortTest, TimeOutIsPerByteAndStaysUntilTheNextPut) {
  TCOMPort port(3, "115200,8,N,1", 150, Map());
  port.SetBuffer(16);
  auto t0 = Clock::now();
  EXPECT_EQ(port.GetUART(), 0);
  const long waited = MsSince(t0);
  EXPECT_EQ(port.Error(), errTimeOut);
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 600);

  // With a character waiting, a read that went to the line would take it at once.
  Peer.Send("Z");
  ASSERT_TRUE(WaitUntil([&] { return port.InQue(); }));
  EXPECT_EQ(port.GetUART(), 0) << "a pending time-out stops reading";

  port.PutUART(uint8_t{'q'});  // into a buffer with room: clears the error
  EXPECT_EQ(port.Error(), errNoError);
  EXPECT_EQ(port.GetUART(), 'Z');
}

TEST_F(PortTest, TimeOutZeroWaitsWithoutLimit) {
  TCOMPort port(3, "115200,8,N,1", 0, Map());
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Peer.Send("L");
  });
  EXPECT_EQ(port.GetUART(), 'L');
  EXPECT_EQ(port.Error(), errNoError);
  late.join();
}

TEST_F(PortTest, PurgeDiscardsWhatTheDriverHolds) {
  TCOMPort port(3, "115200,8,N,1", 50, Map());
  Peer.Send("junk");
  ASSERT_TRUE(WaitUntil([&] { return port.InQue(); }));
  port.PurgeCOM();
  EXPECT_FALSE(port.InQue());
  uint8_t buf[4];
  uint32_t done = 99;
  port.RxData(buf, 4, done);
  EXPECT_EQ(done, 0u);

  // Bytes already taken from the driver but not yet read go with the purge as well.
  Peer.Send("abc");
  EXPECT_EQ(port.GetUART(), 'a');
  EXPECT_TRUE(port.InQue());
  port.PurgeCOM();
  EXPECT_FALSE(port.InQue());
  EXPECT_EQ(port.GetUART(), 0);
  EXPECT_EQ(port.Error(), errTimeOut);
}

TEST_F(PortTest, RxDataReadsUpToTheCountWithinItsTimeOut) {
  TCOMPort port(3, "115200,8,N,1", 40, Map());
  Peer.Send("abc");
  uint8_t buf[8] = {};
  uint32_t done = 0;
  auto t0 = Clock::now();
  port.RxData(buf, 5, done);  // five bytes asked, three come: returns after 5 × 40 ms
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_GE(MsSince(t0), 200);
}

// Draining drops what trickles in until the line has been quiet for the per-byte time-out, and
// ends at its bound on a line that never goes quiet.
TEST_F(PortTest, DrainTakesEverythingUntilTheLineIsQuiet) {
  // A per-byte time-out well above the talker's pauses, however slowly its thread runs.
  TCOMPort port(3, "115200,8,N,1", 400, Map());
  std::atomic<bool> endless{false};
  std::thread talker([&] {
    for (int i = 0; i < 4; ++i) {  // an answer that comes late, in pieces 60 ms apart
      Peer.Send(":33;");
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    while (endless) {
      Peer.Send("0");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  EXPECT_EQ(port.DrainInput(std::chrono::milliseconds(2000)), 16u);
  talker.join();
  EXPECT_FALSE(port.InQue());

  endless = true;
  std::thread stream([&] {
    while (endless) {
      Peer.Send("0");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const auto t0 = Clock::now();
  EXPECT_GT(port.DrainInput(std::chrono::milliseconds(300)), 0u);
  const long took = MsSince(t0);
  endless = false;
  stream.join();
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 1000);
  EXPECT_EQ(port.Error(), errNoError) << "a drain leaves the port's error as it was";
}

// Requests go out also on a port without a transmit buffer, a byte at a time.
TEST_F(PortTest, BoardExchangesOverAnUnbufferedPort) {
  TDovrix board(3, Map());
  ASSERT_EQ(board.Error(), errNoError);
  board.SetBuffer(0);
  Peer.Answer(":33;");
  const std::vector<uint8_t> data(600, 0xAB);  // longer than any transmit buffer the board uses
  EXPECT_TRUE(board.SendCmd(1, std::span<const uint8_t>(data)));
  ASSERT_EQ(Peer.Requests().size(), 1u);
  EXPECT_EQ(Peer.Requests()[0].size(), 4 + 2 * data.size());
}

TEST(PortList, AscendingFromPortFolderAndKernelNames) {
  TTempConfig cfg;
  TPtyPeer a, b;
  std::filesystem::path dev = cfg.Dir() / "dev";
  std::filesystem::create_directories(dev);
  cfg.Link(12, a.SlavePath());
  cfg.Link(3, b.SlavePath());
  cfg.Link(127, a.SlavePath());
  cfg.Link(128, a.SlavePath());                                     // beyond the range
  cfg.Link(5, (cfg.Dir() / "gone").string());                       // dangling: absent
  cfg.Link(7, (cfg.Dir() / "ports").string());                      // not a character device
  std::filesystem::create_symlink(a.SlavePath(), dev / "ttyACM0");  // COM1
  std::filesystem::create_symlink(b.SlavePath(), dev / "ttyUSB1");  // COM34
  std::filesystem::create_symlink(b.SlavePath(), dev / "ttyACM2");  // COM3, the folder wins
  TPortMap map(cfg.Ports(), dev);

  const TPortListing listing = map.List();
  EXPECT_FALSE(listing.Failure);
  const std::string acm0 = (dev / "ttyACM0").string(), usb1 = (dev / "ttyUSB1").string();
  EXPECT_EQ(
      listing.Ports,
      (std::vector<TPortEntry>{
          {1, acm0}, {3, b.SlavePath()}, {12, a.SlavePath()}, {34, usb1}, {127, a.SlavePath()}}));
  EXPECT_EQ(listing.Ports.back().Name(), "COM127");
  EXPECT_EQ(map.DevicePath(3), b.SlavePath());
  EXPECT_EQ(map.DevicePath(1), acm0);
  EXPECT_FALSE(map.DevicePath(5));
  EXPECT_FALSE(map.DevicePath(0));
}

// ttyS devices exist whether or not a UART stands behind them; sysfs tells, without an open.
TEST(PortList, SerialDevicesCountWhereSysfsShowsAUart) {
  TTempConfig cfg;
  TPtyPeer line;  // stands in for every ttyS device: a terminal, but not a UART
  const auto dev = cfg.Dir() / "dev", sys = cfg.Dir() / "sys";
  struct {
    int index;
    const char* type;  // nullptr: no type attribute
    bool driver;
    bool listed;
  } cases[] = {{0, "4", true, true},
               {1, "0", true, false},  // the kernel's placeholder ports: a driver, type unknown
               {2, nullptr, true, true},
               {3, nullptr, false, false},
               {4, "junk", true, false}};
  for (const auto& c : cases) {
    const std::string name = "ttyS" + std::to_string(c.index);
    std::filesystem::create_directories(dev);
    std::filesystem::create_symlink(line.SlavePath(), dev / name);
    std::filesystem::create_directories(sys / name / "device");
    if (c.type) std::ofstream(sys / name / "type") << c.type << "\n";
    if (c.driver) std::filesystem::create_directories(sys / name / "device" / "driver");
  }
  std::filesystem::create_directories(sys / "ttyS5");  // no device node: absent whatever sysfs says
  std::ofstream(sys / "ttyS5" / "type") << "4\n";
  const TPortMap map(cfg.Ports(), dev, sys);
  for (const auto& c : cases)
    EXPECT_EQ(map.DevicePath(65 + c.index).has_value(), c.listed) << "ttyS" << c.index;
  EXPECT_FALSE(map.DevicePath(70));
  std::vector<int> listed;
  for (const TPortEntry& p : map.List().Ports) listed.push_back(p.Number);
  EXPECT_EQ(listed, (std::vector<int>{65, 67}));
}

// An entry the simulated board left behind when it was killed leads to a terminal number that
// anyone may get next; with its owner record unlocked it counts as absent. Entries users make
// (no record, or one that names another device) resolve as ever.
TEST(PortList, EntriesLeftByAnOwnerThatIsGoneAreAbsent) {
  TTempConfig cfg;
  TPtyPeer line, other;
  const TPortMap map(cfg.Ports(), cfg.Dir() / "nodev");
  auto record = [&](int n, std::vector<std::string> devices) {
    std::ofstream(TPortMap::OwnerRecordOf(cfg.Ports(), n))
        << TPortMap::OwnerRecordText({12345, std::move(devices)});
  };
  cfg.Link(1, line.SlavePath());
  record(1, {line.SlavePath()});
  cfg.Link(2, line.SlavePath());
  record(2, {"/dev/pts/999", line.SlavePath()});  // left while being led to a new line
  cfg.Link(3, line.SlavePath());
  record(3, {other.SlavePath()});  // a user's link over a record of some earlier entry
  cfg.Link(4, line.SlavePath());   // no record
  EXPECT_FALSE(map.DevicePath(1));
  EXPECT_FALSE(map.DevicePath(2));
  EXPECT_EQ(map.DevicePath(3), line.SlavePath());
  EXPECT_EQ(map.DevicePath(4), line.SlavePath());

  // While its owner holds the record's lock the entry is valid.
  const int fd = ::open(TPortMap::OwnerRecordOf(cfg.Ports(), 1).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(map.DevicePath(1), line.SlavePath());
  std::vector<int> listed;
  for (const TPortEntry& p : map.List().Ports) listed.push_back(p.Number);
  EXPECT_EQ(listed, (std::vector<int>{1, 3, 4}));
  ::close(fd);
  EXPECT_FALSE(map.DevicePath(1));
}

TEST(PortList, NothingFoundGivesAnEmptyList) {
  TTempConfig cfg;
  const TPortListing listing = TPortMap(cfg.Ports(), cfg.Dir() / "nodev").List();
  EXPECT_TRUE(listing.Ports.empty());
  EXPECT_FALSE(listing.Failure);
}

TEST(PortList, ConfigFolderFollowsXdg) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(TPortMap::DefaultConfigDir(), std::filesystem::path("/tmp/xdg-test/Dovrix"));
  EXPECT_EQ(TPortMap::PortFolderOf("/c"), std::filesystem::path("/c/ports"));
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
