// The simulated relay board: serves the board's request/answer protocol on the master side of a
// pseudo-terminal from a thread of its own, over a model of relays, inputs, watchdog, clock,
// temperature sensors and serial channels. Fault modes change only what goes back over the line;
// the model executes every well-formed request it reads.
#include "SimBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>

#include "CommandSet.h"
#include "Cp1251.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t AnswerMarker = 0x33;
constexpr uint8_t WrongAnswerMarker = 0x34;
constexpr size_t MaxAnswerData = 254;       // what a client reads at most (512 characters)
constexpr size_t MaxPendingInput = 4096;    // a request without ";" this long is dropped
constexpr size_t ChannelRxCapacity = 4096;  // a channel's receive buffer; more is lost
constexpr uint8_t DefaultChannelRate = 7;   // 115200 baud
constexpr auto DripInterval = 20ms;
// The endless stream tops the client's input queue up to this many characters, every StreamPace.
constexpr int StreamLowWater = 256;
constexpr auto StreamPace = 5ms;
// How long the master is left out of poll() after it reported an error without data.
constexpr auto MasterQuietTime = 50ms;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Hex(std::span<const uint8_t> bytes, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}

// The board's real-time clock. A valid setting ticks on in real seconds; bytes that are no valid
// date and time are kept as they are and do not tick.
class TBoardClock {
 public:
  void Set(const std::array<uint8_t, 6>& c, SteadyClock::time_point now) {
    FRaw = c;
    FSetAt = now;
    using namespace std::chrono;
    year_month_day date{year(2000 + c[2]), month(c[1]), day(c[0])};
    FValid = date.ok() && c[3] < 24 && c[4] < 60 && c[5] < 60;
    if (FValid) FBase = sys_days(date) + hours(c[3]) + minutes(c[4]) + seconds(c[5]);
  }

  std::array<uint8_t, 6> Get(SteadyClock::time_point now) const {
    if (!FValid) return FRaw;
    using namespace std::chrono;
    auto t = FBase + floor<seconds>(now - FSetAt);
    auto dayStart = floor<days>(t);
    year_month_day date{dayStart};
    hh_mm_ss<seconds> time{t - dayStart};
    return {static_cast<uint8_t>(unsigned(date.day())),
            static_cast<uint8_t>(unsigned(date.month())),
            static_cast<uint8_t>(int(date.year()) - 2000),
            static_cast<uint8_t>(time.hours().count()),
            static_cast<uint8_t>(time.minutes().count()),
            static_cast<uint8_t>(time.seconds().count())};
  }

 private:
  std::array<uint8_t, 6> FRaw{};
  bool FValid = false;
  std::chrono::sys_seconds FBase{};
  SteadyClock::time_point FSetAt{};
};

std::array<uint8_t, 6> LocalTimeBytes() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {static_cast<uint8_t>(tm.tm_mday),       static_cast<uint8_t>(tm.tm_mon + 1),
          static_cast<uint8_t>(tm.tm_year - 100), static_cast<uint8_t>(tm.tm_hour),
          static_cast<uint8_t>(tm.tm_min),        static_cast<uint8_t>(std::min(tm.tm_sec, 59))};
}

int MsUntil(SteadyClock::time_point when, SteadyClock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

uint8_t ClampByte(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

struct TSimBoard::Impl {
  struct TChannel {
    std::vector<uint8_t> Rx;
    uint8_t Rate = DefaultChannelRate;
  };
  struct TChunk {
    std::string Text;
    bool Drip = false;
  };

  // Shared with the accessors, guarded by M.
  mutable std::mutex M;
  std::condition_variable HungUp;
  TSimConfig Cfg;
  TSimFault Fault = TSimFault::None;
  bool Stop = false;
  bool Dead = false;       // the line has been hung up
  bool Streaming = false;  // an endless stream is under way
  std::vector<TSimRequest> Log;
  std::array<bool, 8> Relays{};
  std::array<bool, 10> Inputs{};
  TSimWDTState WDT;
  SteadyClock::time_point WDTNextTick{};
  TBoardClock Clock;
  std::vector<TChannel> Channels;
  std::function<void(const std::string&)> LogSink;

  // Fixed after construction.
  std::string SlavePath;
  int WakeWrite = -1;

  // Owned by the board's thread.
  int Master = -1;
  int Slave = -1;
  int WakeRead = -1;
  std::string Input;
  std::deque<TChunk> Output;
  SteadyClock::time_point NextDrip{};
  SteadyClock::time_point MasterQuietUntil{};
  bool StreamStarted = false;
  std::thread Thread;

  explicit Impl(TSimConfig config) : Cfg(std::move(config)) {
    Channels.resize(ClampByte(Cfg.Channels));
    Clock.Set(LocalTimeBytes(), SteadyClock::now());
  }

  void Open();
  void CloseAll();
  void Wake() const;
  void Run();
  void HangUpLine();
  void TickWatchdog(SteadyClock::time_point now, std::vector<std::string>& logs);
  void ReadMaster(std::vector<std::string>& logs);
  void ParseInput(std::vector<std::string>& logs);
  void Handle(std::string raw, std::vector<uint8_t> bytes, std::vector<std::string>& logs);
  std::optional<std::vector<uint8_t>> Execute(uint8_t cmd, const std::vector<uint8_t>& data,
                                              SteadyClock::time_point now);
  std::vector<uint8_t> Description(SteadyClock::time_point now) const;
  TChannel* Channel(int number);
  void WriteOutput(SteadyClock::time_point now);
  void TopUpStream();
  void EmitLogs(const std::vector<std::string>& logs) const;
};

void TSimBoard::Impl::Open() {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0) throw SystemError("posix_openpt");
  if (grantpt(Master) != 0 || unlockpt(Master) != 0) throw SystemError("grantpt/unlockpt");
  char name[128];
  if (ptsname_r(Master, name, sizeof name) != 0) throw SystemError("ptsname");
  SlavePath = name;
  fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);

  // The board's own slave descriptor keeps the line up while no client has it open (the master
  // would see a hang-up otherwise) and carries the line settings: raw, no echo.
  Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Slave < 0) throw SystemError("open " + SlavePath);
  termios tio{};
  if (tcgetattr(Slave, &tio) != 0) throw SystemError("tcgetattr");
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(Slave, TCSANOW, &tio) != 0) throw SystemError("tcsetattr");

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe2");
  WakeRead = wake[0];
  WakeWrite = wake[1];
}

void TSimBoard::Impl::CloseAll() {
  for (int* fd : {&Master, &Slave, &WakeRead, &WakeWrite}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void TSimBoard::Impl::Wake() const {
  char c = 1;
  [[maybe_unused]] auto n = write(WakeWrite, &c, 1);  // a full pipe wakes the thread as well
}

void TSimBoard::Impl::HangUpLine() {
  if (Master >= 0) close(Master);
  if (Slave >= 0) close(Slave);
  Master = Slave = -1;
  Output.clear();
  Input.clear();
  Dead = true;
  Streaming = false;
  HungUp.notify_all();
}

void TSimBoard::Impl::EmitLogs(const std::vector<std::string>& logs) const {
  if (logs.empty()) return;
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(M);
    sink = LogSink;
  }
  if (sink)
    for (const auto& line : logs) sink(line);
}

void TSimBoard::Impl::Run() {
  for (;;) {
    std::vector<std::string> logs;
    auto now = SteadyClock::now();
    int timeout = -1;
    bool streaming = false;
    {
      std::lock_guard lock(M);
      if (Stop) return;
      if (Fault == TSimFault::HangUp && !Dead) HangUpLine();
      TickWatchdog(now, logs);
      if (WDT.Armed && WDT.Period > 0) timeout = MsUntil(WDTNextTick, now);
      streaming = Streaming && Master >= 0;
      // Under the lock, so no stream characters go out once SetFault() has returned.
      if (streaming && Output.empty()) TopUpStream();
    }
    EmitLogs(logs);
    logs.clear();

    if (Master >= 0) WriteOutput(now);

    auto shorten = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    pollfd fds[2] = {{WakeRead, POLLIN, 0}, {-1, 0, 0}};
    if (Master >= 0) {
      if (now >= MasterQuietUntil) {
        fds[1].fd = Master;
        fds[1].events = POLLIN;
      } else {
        shorten(MsUntil(MasterQuietUntil, now));
      }
      if (!Output.empty()) {
        if (!Output.front().Drip) {
          fds[1].fd = Master;
          fds[1].events |= POLLOUT;
        } else {
          shorten(MsUntil(NextDrip, now));
        }
      } else if (streaming) {
        shorten(static_cast<int>(std::chrono::milliseconds(StreamPace).count()));
      }
    }

    int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return;  // cannot happen with valid descriptors
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (read(WakeRead, buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].fd >= 0 && fds[1].revents) {
      if (fds[1].revents & POLLIN) {
        ReadMaster(logs);
      } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        MasterQuietUntil = SteadyClock::now() + MasterQuietTime;
      }
      // POLLOUT: the next round writes.
    }
    EmitLogs(logs);
  }
}

void TSimBoard::Impl::TickWatchdog(SteadyClock::time_point now, std::vector<std::string>& logs) {
  if (!WDT.Armed || WDT.Period == 0) return;
  while (now >= WDTNextTick) {
    WDTNextTick += 1s;
    if (WDT.Count > 0) --WDT.Count;
    if (WDT.Count > 0) continue;
    ++WDT.Fired;
    if (WDT.LoadOffMode) {
      logs.push_back("watchdog: would cut the load on relay " + std::to_string(WDT.Relay));
      if (WDT.Relay >= 1 && WDT.Relay <= Relays.size()) Relays[WDT.Relay - 1] = false;
    } else {
      logs.push_back("watchdog: would reset the PC");
    }
    WDT.Count = WDT.Period;
  }
}

void TSimBoard::Impl::ReadMaster(std::vector<std::string>& logs) {
  char buf[512];
  for (;;) {
    ssize_t n = read(Master, buf, sizeof buf);
    if (n > 0) {
      Input.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      MasterQuietUntil = SteadyClock::now() + MasterQuietTime;
    break;
  }
  ParseInput(logs);
}

// Requests are ":" + hexadecimal pairs + ";". Characters before ":" are line noise; a ":" inside
// a frame starts a new one; a frame with an odd number of digits or a non-hexadecimal character
// is dropped without an answer.
void TSimBoard::Impl::ParseInput(std::vector<std::string>& logs) {
  for (;;) {
    size_t start = Input.find(':');
    if (start == std::string::npos) {
      Input.clear();
      return;
    }
    size_t end = Input.find_first_of(":;", start + 1);
    if (end == std::string::npos) {
      Input.erase(0, start);
      if (Input.size() > MaxPendingInput) Input.clear();
      return;
    }
    if (Input[end] == ':') {
      Input.erase(0, end);
      continue;
    }
    std::string raw = Input.substr(start, end - start + 1);
    Input.erase(0, end + 1);

    std::string_view body(raw.data() + 1, raw.size() - 2);
    if (body.empty() || body.size() % 2 != 0) continue;
    std::vector<uint8_t> bytes;
    bool ok = true;
    for (size_t i = 0; i < body.size() && ok; i += 2) {
      int hi = HexValue(body[i]), lo = HexValue(body[i + 1]);
      ok = hi >= 0 && lo >= 0;
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    if (ok) Handle(std::move(raw), std::move(bytes), logs);
  }
}

void TSimBoard::Impl::Handle(std::string raw, std::vector<uint8_t> bytes,
                             std::vector<std::string>& logs) {
  auto now = SteadyClock::now();
  uint8_t cmd = bytes.front();
  std::vector<uint8_t> data(bytes.begin() + 1, bytes.end());
  std::string line = "-> " + raw + "  ";
  std::lock_guard lock(M);
  Log.push_back({cmd, data, raw, now});
  auto answer = Execute(cmd, data, now);

  switch (Fault) {
    case TSimFault::Silence:
      logs.push_back(line + "(silent)");
      return;
    case TSimFault::EndlessStream:
      if (!Streaming) StreamStarted = false;
      Streaming = true;
      logs.push_back(line + "<- endless stream");
      return;
    case TSimFault::HangUp:
      return;
    default:
      break;
  }
  if (!answer) {
    logs.push_back(line + "(no answer)");
    return;
  }
  bool lower = Fault == TSimFault::LowerCase;
  uint8_t marker = Fault == TSimFault::WrongMarker ? WrongAnswerMarker : AnswerMarker;
  std::string pairs = Hex(*answer, lower);
  if (Fault == TSimFault::BadHex) {
    // The first data pair is spoilt; an answer without data gets one spoilt pair.
    if (pairs.empty())
      pairs = "3G";
    else
      pairs.replace(0, 2, "3G");
  }
  std::string text = ":" + Hex(std::span(&marker, 1), lower) + pairs + ";";
  if (Fault == TSimFault::Noise) text = "xx" + text;
  Output.push_back({text, Fault == TSimFault::SlowDrip});
  logs.push_back(line + "<- " + text);
}

TSimBoard::Impl::TChannel* TSimBoard::Impl::Channel(int number) {
  if (number < 1 || number > static_cast<int>(Channels.size())) return nullptr;
  return &Channels[number - 1];
}

// The board's model: the answer's data bytes, or nothing when the board does not answer (an
// unknown command, a feature the board lacks, data of the wrong size, a channel it does not have).
std::optional<std::vector<uint8_t>> TSimBoard::Impl::Execute(uint8_t cmd,
                                                             const std::vector<uint8_t>& data,
                                                             SteadyClock::time_point now) {
  using Answer = std::vector<uint8_t>;
  switch (cmd) {
    case cmdSetRelays:
      if (data.empty() || data.size() > Relays.size()) return std::nullopt;
      for (size_t i = 0; i < data.size(); ++i) Relays[i] = data[i] != 0;
      return Answer{};
    case cmdGetInputs:
      if (!data.empty()) return std::nullopt;
      return Answer(Inputs.begin(), Inputs.end());
    case cmdGetInfo:
      if (!data.empty()) return std::nullopt;
      return Description(now);
    case cmdGetRelays:
      if (!data.empty()) return std::nullopt;
      return Answer(Relays.begin(), Relays.end());
    case cmdSetWDTPCReset:
    case cmdSetWDTLoadOff:
      if (!Cfg.HasWDT || data.size() != 3) return std::nullopt;
      WDT.Period = static_cast<uint16_t>(data[0] << 8 | data[1]);
      WDT.Relay = data[2];
      WDT.LoadOffMode = cmd == cmdSetWDTLoadOff;
      WDT.Armed = WDT.Period > 0;
      WDT.Count = WDT.Period;
      WDTNextTick = now + 1s;
      return Answer{};
    case cmdResetWDT:
      if (!Cfg.HasWDT || !data.empty()) return std::nullopt;
      WDT.Count = WDT.Period;
      ++WDT.Restarts;
      WDTNextTick = now + 1s;
      return Answer{};
    case cmdGetDateTime: {
      if (!Cfg.HasClock || !data.empty()) return std::nullopt;
      auto c = Clock.Get(now);
      return Answer(c.begin(), c.end());
    }
    case cmdSetDateTime: {
      if (!Cfg.HasClock || data.size() != 6) return std::nullopt;
      std::array<uint8_t, 6> c;
      std::copy(data.begin(), data.end(), c.begin());
      Clock.Set(c, now);
      return Answer{};
    }
    case cmdCOMRead:
    case cmdCOMReadClear: {
      TChannel* ch = data.size() == 1 ? Channel(data[0]) : nullptr;
      if (!ch) return std::nullopt;
      size_t n = std::min(ch->Rx.size(), MaxAnswerData - 3);
      Answer a{static_cast<uint8_t>(n), 0, ch->Rate};
      a.insert(a.end(), ch->Rx.begin(), ch->Rx.begin() + n);
      if (cmd == cmdCOMReadClear) ch->Rx.erase(ch->Rx.begin(), ch->Rx.begin() + n);
      return a;
    }
    case cmdCOMWrite: {
      TChannel* ch = data.empty() ? nullptr : Channel(data[0]);
      if (!ch) return std::nullopt;
      // The channel's line is looped back: what goes out comes straight in again.
      size_t room = ChannelRxCapacity - std::min(ChannelRxCapacity, ch->Rx.size());
      size_t n = std::min(room, data.size() - 1);
      ch->Rx.insert(ch->Rx.end(), data.begin() + 1, data.begin() + 1 + n);
      return Answer{};
    }
    case cmdCOMClear: {
      TChannel* ch = data.size() == 1 ? Channel(data[0]) : nullptr;
      if (!ch) return std::nullopt;
      ch->Rx.clear();
      return Answer{};
    }
    case cmdCOMSetRate: {
      TChannel* ch = data.size() == 2 ? Channel(data[0]) : nullptr;
      if (!ch || data[1] >= ChannelRates.size()) return std::nullopt;
      ch->Rate = data[1];
      return Answer{};
    }
    default:
      return std::nullopt;
  }
}

// Answer to cmdGetInfo: relay count, input count, name length and name, then one record per
// feature: clock (2), watchdog (5), temperatures (10), channels (11).
std::vector<uint8_t> TSimBoard::Impl::Description(SteadyClock::time_point now) const {
  std::vector<uint8_t> records;
  if (Cfg.HasClock) {
    auto c = Clock.Get(now);
    records.insert(records.end(), {2, 6});
    records.insert(records.end(), c.begin(), c.end());
  }
  if (Cfg.HasWDT) {
    records.insert(
        records.end(),
        {5, 5, static_cast<uint8_t>(WDT.Period >> 8), static_cast<uint8_t>(WDT.Period & 0xFF),
         static_cast<uint8_t>(WDT.Count >> 8), static_cast<uint8_t>(WDT.Count & 0xFF), WDT.Relay});
  }
  if (!Cfg.Temps.empty()) {
    size_t n = std::min<size_t>(Cfg.Temps.size(), MaxAnswerData - 5 - records.size());
    records.insert(records.end(), {10, static_cast<uint8_t>(n)});
    for (size_t i = 0; i < n; ++i) records.push_back(static_cast<uint8_t>(Cfg.Temps[i]));
  }
  if (Cfg.Channels > 0) records.insert(records.end(), {11, 1, ClampByte(Cfg.Channels)});

  std::string name = Utf8ToCp1251(Cfg.Name);  // the board's names are Windows-1251
  name.resize(
      std::min(name.size(), MaxAnswerData - 3 - std::min(records.size(), MaxAnswerData - 3)));
  std::vector<uint8_t> d;
  d.reserve(3 + name.size() + records.size());
  d.push_back(ClampByte(Cfg.Relays));
  d.push_back(ClampByte(Cfg.Inputs));
  d.push_back(static_cast<uint8_t>(name.size()));
  for (char c : name) d.push_back(static_cast<uint8_t>(c));
  d.insert(d.end(), records.begin(), records.end());
  return d;
}

void TSimBoard::Impl::WriteOutput(SteadyClock::time_point now) {
  while (!Output.empty()) {
    TChunk& chunk = Output.front();
    if (chunk.Text.empty()) {
      Output.pop_front();
      continue;
    }
    if (chunk.Drip && now < NextDrip) return;
    size_t len = chunk.Drip ? 1 : chunk.Text.size();
    ssize_t n = write(Master, chunk.Text.data(), len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Output.clear();  // the line is broken: nothing can go out
      } else if (chunk.Drip) {
        NextDrip = now + DripInterval;
      }
      return;  // full: POLLOUT (or the next drip time) says when to go on
    }
    chunk.Text.erase(0, static_cast<size_t>(n));
    if (chunk.Drip) {
      NextDrip = now + DripInterval;
      if (chunk.Text.empty()) Output.pop_front();
      return;
    }
  }
}

// The endless stream: an answer's start and then digits without end, written only while the
// client's input queue runs low, so a reader gets characters as fast as it takes them and a line
// nobody reads is not flooded.
void TSimBoard::Impl::TopUpStream() {
  int pending = 0;
  if (ioctl(Slave, FIONREAD, &pending) != 0 || pending >= StreamLowWater) return;
  std::string chunk(static_cast<size_t>(StreamLowWater), '0');
  if (!StreamStarted) chunk.replace(0, 3, ":33");
  ssize_t n = write(Master, chunk.data(), chunk.size());
  if (n > 0) StreamStarted = true;
}

TSimBoard::TSimBoard(TSimConfig config) : d(std::make_unique<Impl>(std::move(config))) {
  try {
    d->Open();
  } catch (...) {
    d->CloseAll();
    throw;
  }
  d->Thread = std::thread([this] { d->Run(); });
}

TSimBoard::~TSimBoard() {
  {
    std::lock_guard lock(d->M);
    d->Stop = true;
  }
  d->Wake();
  if (d->Thread.joinable()) d->Thread.join();
  d->CloseAll();
}

const std::string& TSimBoard::SlavePath() const {
  return d->SlavePath;
}

void TSimBoard::SetFault(TSimFault f) {
  std::unique_lock lock(d->M);
  if (d->Fault != f) d->Streaming = false;
  d->Fault = f;
  d->Wake();
  // A hang-up is done by the time this returns, so a client's next step already sees it.
  if (f == TSimFault::HangUp) d->HungUp.wait_for(lock, 2s, [this] { return d->Dead; });
}

void TSimBoard::SetConfig(const TSimConfig& c) {
  std::lock_guard lock(d->M);
  d->Cfg = c;
  d->Channels.resize(ClampByte(c.Channels));
}

TSimConfig TSimBoard::Config() const {
  std::lock_guard lock(d->M);
  return d->Cfg;
}

std::vector<TSimRequest> TSimBoard::Requests() const {
  std::lock_guard lock(d->M);
  return d->Log;
}

void TSimBoard::ClearRequests() {
  std::lock_guard lock(d->M);
  d->Log.clear();
}

std::vector<TSimRequest> TSimBoard::RequestsOf(uint8_t cmd) const {
  std::lock_guard lock(d->M);
  std::vector<TSimRequest> out;
  std::copy_if(d->Log.begin(), d->Log.end(), std::back_inserter(out),
               [cmd](const TSimRequest& r) { return r.Cmd == cmd; });
  return out;
}

std::array<bool, 8> TSimBoard::Relays() const {
  std::lock_guard lock(d->M);
  return d->Relays;
}

void TSimBoard::SetRelays(const std::array<bool, 8>& r) {
  std::lock_guard lock(d->M);
  d->Relays = r;
}

std::array<bool, 10> TSimBoard::Inputs() const {
  std::lock_guard lock(d->M);
  return d->Inputs;
}

void TSimBoard::SetInputs(const std::array<bool, 10>& in) {
  std::lock_guard lock(d->M);
  d->Inputs = in;
}

TSimWDTState TSimBoard::WDT() const {
  std::lock_guard lock(d->M);
  return d->WDT;
}

void TSimBoard::SetWDT(bool armed, uint16_t period, uint16_t count, uint8_t relay) {
  std::lock_guard lock(d->M);
  d->WDT.Armed = armed;
  d->WDT.Period = period;
  d->WDT.Count = count;
  d->WDT.Relay = relay;
  d->WDTNextTick = SteadyClock::now() + 1s;
  d->Wake();  // the thread's next tick time has changed
}

std::array<uint8_t, 6> TSimBoard::Clock() const {
  std::lock_guard lock(d->M);
  return d->Clock.Get(SteadyClock::now());
}

void TSimBoard::SetClock(const std::array<uint8_t, 6>& c) {
  std::lock_guard lock(d->M);
  d->Clock.Set(c, SteadyClock::now());
}

std::vector<uint8_t> TSimBoard::ChannelRx(int channel) const {
  std::lock_guard lock(d->M);
  auto* ch = d->Channel(channel);
  return ch ? ch->Rx : std::vector<uint8_t>{};
}

void TSimBoard::SetChannelRx(int channel, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(d->M);
  if (auto* ch = d->Channel(channel)) ch->Rx = bytes;
}

uint8_t TSimBoard::ChannelRate(int channel) const {
  std::lock_guard lock(d->M);
  auto* ch = d->Channel(channel);
  return ch ? ch->Rate : 0;
}

void TSimBoard::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard lock(d->M);
  d->LogSink = std::move(log);
}
