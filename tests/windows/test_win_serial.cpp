// TCOMPort on Windows, run under Wine against the simulated board: discovery through the system's
// device names, opening by number with the line settings, exclusive open, the per-byte time-out,
// the sticky time-out error and the bounds that end a wait early.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "CommandSet.h"
#include "Frame.h"
#include "TxRx.h"
#include "WineBoard.h"

namespace {

std::string Com(int n) {
  return "COM" + std::to_string(n);
}

TEST(WinPortList, SystemPortsInAscendingOrderWithTheirDevices) {
  const TPortListing listing = TPortMap().List();
  ASSERT_FALSE(listing.Failure) << *listing.Failure;
  std::vector<int> numbers;
  for (const TPortEntry& p : listing.Ports) {
    numbers.push_back(p.Number);
    EXPECT_EQ(p.Device, "\\\\.\\" + Com(p.Number));
  }
  const auto has = [&](int n) { return std::count(numbers.begin(), numbers.end(), n) == 1; };
  EXPECT_TRUE(has(AnsweringCom()));
  EXPECT_TRUE(has(SilentCom()));
  EXPECT_FALSE(has(AbsentCom()));
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

TEST(WinPort, OpensByNumberWithTheGivenLineSettings) {
  TCOMPort port(AnsweringCom(), "9600,7,E,2", 120);
  ASSERT_TRUE(port.IsOpen()) << "errno " << port.OpenErrno();
  EXPECT_EQ(port.Error(), errNoError);
  EXPECT_EQ(port.Rate(), 9600u);
  EXPECT_EQ(port.PortNumber(), AnsweringCom());
  EXPECT_EQ(port.DevicePath(), "\\\\.\\" + Com(AnsweringCom()));
  port.SetRate(115200);
  EXPECT_EQ(port.Rate(), 115200u);
}

TEST(WinPort, MissingPortFailsQuietlyAndKeepsItsArguments) {
  TCOMPort port(AbsentCom(), 19200, db8, prNone, sbOne, 50);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Error(), errNotOpenPort);
  EXPECT_EQ(port.OpenErrno(), ENOENT);
  EXPECT_EQ(port.PortNumber(), AbsentCom());
  EXPECT_EQ(port.Rate(), 19200u);
  EXPECT_EQ(port.TimeOut(), 50);
  port.SetRate(9600);
  port.SetTimeOut(10);
  EXPECT_EQ(port.Rate(), 19200u);
  EXPECT_EQ(port.TimeOut(), 50);
  EXPECT_FALSE(TCOMPort::AccessCOM(AbsentCom(), TPortMap()));
}

TEST(WinPort, OpeningIsExclusive) {
  {
    TCOMPort first(AnsweringCom(), "115200,8,N,1", 120);
    ASSERT_TRUE(first.IsOpen());
    TCOMPort second(AnsweringCom(), "115200,8,N,1", 120);
    EXPECT_EQ(second.Error(), errNotOpenPort);
    EXPECT_EQ(second.OpenErrno(), EBUSY);
    EXPECT_FALSE(TCOMPort::AccessCOM(AnsweringCom(), TPortMap()));
  }
  EXPECT_TRUE(TCOMPort::AccessCOM(AnsweringCom(), TPortMap()));
  TCOMPort again(AnsweringCom(), "115200,8,N,1", 120);
  EXPECT_TRUE(again.IsOpen());
}

// A silent line: a read waits TimeOut per byte asked for, then reports what came (nothing).
TEST(WinPort, ReadWaitsTheTimeOutForEveryByteAskedFor) {
  TCOMPort port(SilentCom(), "115200,8,N,1", 100);
  ASSERT_TRUE(port.IsOpen());
  uint8_t buf[3];
  uint32_t got = 99;
  const auto t0 = Clock::now();
  port.RxData(buf, 3, got);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(MsSince(t0), 290);

  const auto t1 = Clock::now();
  EXPECT_EQ(port.GetUART(), 0);
  EXPECT_EQ(port.Error(), errTimeOut);
  EXPECT_GE(MsSince(t1), 95);
}

// After a time-out GetUART reads nothing, even with an answer waiting, until a put clears it.
TEST(WinPort, TimeOutStaysUntilTheNextPut) {
  TCOMPort port(AnsweringCom(), "115200,8,N,1", 120);
  ASSERT_TRUE(port.IsOpen());
  port.SetBuffer(16);
  EXPECT_EQ(port.GetUART(), 0);  // nothing asked: nothing comes
  ASSERT_EQ(port.Error(), errTimeOut);
  const std::string request = EncodeRequest(cmdResetWDT, {});
  port.TxData(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  port.WaitRX();
  EXPECT_EQ(port.GetUART(), 0);
  EXPECT_TRUE(port.InQue()) << "the waiting answer must not have been read";
  port.PutUART('x');  // into the buffer: nothing goes out, the error is cleared
  EXPECT_EQ(port.Error(), errNoError);
  std::string answer;
  for (int i = 0; i < 16 && answer.find(';') == std::string::npos; ++i)
    answer += static_cast<char>(port.GetUART());
  EXPECT_EQ(answer, EncodeAnswer({}));
}

// TimeOut 0 waits without limit: the read returns once every byte asked for has come.
TEST(WinPort, TimeOutZeroWaitsForEveryByte) {
  TCOMPort port(AnsweringCom(), "115200,8,N,1", 0);
  ASSERT_TRUE(port.IsOpen());
  const std::string request = EncodeRequest(cmdResetWDT, {});
  const std::string expected = EncodeAnswer({});
  port.TxData(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  std::string answer(expected.size(), '\0');
  uint32_t got = 0;
  port.RxData(reinterpret_cast<uint8_t*>(answer.data()), answer.size(), got);
  EXPECT_EQ(got, expected.size());
  EXPECT_EQ(answer, expected);
}

TEST(WinPort, ReadDeadlineAndWakeEndTheWaitEarly) {
  TCOMPort port(SilentCom(), "115200,8,N,1", 2000);
  ASSERT_TRUE(port.IsOpen());
  port.SetReadDeadline(Clock::now() + std::chrono::milliseconds(100));
  const auto t0 = Clock::now();
  EXPECT_EQ(port.GetUART(), 0);
  EXPECT_GE(MsSince(t0), 90);
  EXPECT_LT(MsSince(t0), 2000) << "the deadline must end the read, not the per-byte time-out";

  port.SetReadDeadline(std::nullopt);
  port.ClearErrors();
  TWakeSignal stop;
  port.SetWake(&stop);
  stop.Raise();
  const auto t1 = Clock::now();
  uint8_t b = 0;
  uint32_t got = 99;
  port.RxData(&b, 1, got);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(MsSince(t1), 2000) << "a raised wake signal must keep reads from waiting";
}

}  // namespace
