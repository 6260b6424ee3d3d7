// The simulated relay board: serves the board's request/answer protocol on the master side of a
// pseudo-terminal from a thread of its own, over a model of relays, inputs, watchdog, clock,
// temperature sensors and serial channels. Fault modes change only what goes back over the line;
// the model executes every well-formed request it reads. A second line is a second pseudo-terminal
// served by the same thread over the same model; each line parses and answers on its own.
// Unplugging closes the pseudo-terminals while the model runs on; plugging in opens new ones.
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
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "CommandSet.h"
#include "Cp1251.h"
#include "Frame.h"
#include "PseudoTerminal.h"
#include "RequestScanner.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t WrongAnswerMarker = 0x34;
constexpr size_t MaxAnswerData = 254;       // what a client reads at most (512 characters)
constexpr size_t ChannelRxCapacity = 4096;  // a channel's receive buffer; more is lost
constexpr uint8_t DefaultChannelRate = 7;   // 115200 baud
constexpr auto SlowDripInterval = 20ms;
// The endless stream tops the client's input queue up to this many characters, every StreamPace.
constexpr int StreamLowWater = 256;
constexpr auto StreamPace = 5ms;
// How long the master is left out of poll() after it reported an error without data.
constexpr auto MasterQuietTime = 50ms;
constexpr int MaxLines = 2;
// The Drip fault's characters: the start of an answer, then this digit for ever.
constexpr std::string_view DripStart = ":33";
constexpr char DripDigit = '0';

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// An answer whose first data pair (or, without data, whose only pair) is not hexadecimal.
void SpoilFirstPair(std::string& text) {
  // ":" + marker pair, then the data pairs, then ";".
  if (text.size() > 4)
    text.replace(3, 2, "3G");
  else
    text.insert(3, "3G");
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
    bool Slow = false;                    // one character every SlowDripInterval
    SteadyClock::time_point NotBefore{};  // a late answer goes out from then on
  };
  // One pseudo-terminal of the board. Its descriptors are opened and closed only by the board's
  // thread; everything is guarded by M.
  struct TLine {
    int Index = 0;
    std::string SlavePath;
    int Master = -1;
    int Slave = -1;
    int Retired = -1;  // see RetireLine()
    TRequestScanner Scanner;
    std::deque<TChunk> Output;
    SteadyClock::time_point NextSlowChar{};
    SteadyClock::time_point MasterQuietUntil{};
    bool Streaming = false;  // an endless stream is under way
    bool StreamStarted = false;
    bool Dripping = false;  // the Drip fault's characters are under way
    size_t DripSent = 0;
    SteadyClock::time_point NextDripChar{};
  };

  mutable std::mutex M;
  std::condition_variable Changed;  // a hang-up or a plug request is done
  TSimConfig Cfg;
  TSimFault Fault = TSimFault::None;
  std::set<uint8_t> GarbleCmds;
  TSimGarble Garble = TSimGarble::None;
  int LateEvery = 0;
  std::chrono::milliseconds LateDelay{0};
  uint64_t Answers = 0;  // answers sent, for LateEvery
  bool ShortAnswers = false;
  bool Stop = false;
  bool Exited = false;  // the board's thread has ended
  bool Dead = false;    // the lines have been hung up for good
  bool Plugged = true;
  bool WantPlugged = true;
  uint64_t PlugAsked = 0, PlugDone = 0;
  std::exception_ptr PlugError;
  std::vector<TSimRequest> Log;
  std::array<bool, 8> Relays{};
  std::array<bool, 10> Inputs{};
  TSimWDTState WDT;
  SteadyClock::time_point WDTNextTick{};
  std::optional<SteadyClock::time_point> LastRestart;  // of the gap now being measured
  TBoardClock Clock;
  std::vector<TChannel> Channels;
  std::function<void(const std::string&)> LogSink;
  std::vector<TLine> Lines;  // fixed in number after construction

  // Fixed after Open().
  int WakeRead = -1, WakeWrite = -1;
  std::thread Thread;

  explicit Impl(TSimConfig config) : Cfg(std::move(config)) {
    if (Cfg.Lines < 1 || Cfg.Lines > MaxLines)
      throw std::invalid_argument("a simulated board has 1 or 2 lines, not " +
                                  std::to_string(Cfg.Lines));
    Lines.resize(static_cast<size_t>(Cfg.Lines));
    for (size_t i = 0; i < Lines.size(); ++i) Lines[i].Index = static_cast<int>(i);
    Channels.resize(ClampByte(Cfg.Channels));
    Clock.Set(LocalTimeBytes(), SteadyClock::now());
  }

  void Open();
  void OpenLine(TLine& line);
  void RetireLine(TLine& line);
  void CloseLine(TLine& line);
  void CloseAll();
  void Wake() const;
  void Run();
  void ApplyPlug();
  void SetPlugged(bool on);
  void HangUpLines();
  void DropQueued();
  void TickWatchdog(SteadyClock::time_point now, std::vector<std::string>& logs);
  void RecordRestart(SteadyClock::time_point now);
  void ReadMaster(TLine& line, std::vector<std::string>& logs);
  void Handle(TLine& line, std::string raw, uint8_t cmd, std::vector<uint8_t> data,
              std::vector<std::string>& logs);
  std::optional<std::vector<uint8_t>> Execute(uint8_t cmd, const std::vector<uint8_t>& data,
                                              SteadyClock::time_point now);
  std::vector<uint8_t> Description(SteadyClock::time_point now) const;
  // How many state bytes a relay or input answer carries: all `full`, or with short answers one
  // per relay or input the board has (at most `full`).
  ptrdiff_t AnswerBytes(int count, size_t full) const {
    const int all = static_cast<int>(full);
    return ShortAnswers ? std::clamp(count, 0, all) : all;
  }
  TChannel* Channel(int number);
  void WriteOutput(TLine& line, SteadyClock::time_point now);
  void TopUpStream(TLine& line);
  void WriteDrip(TLine& line, SteadyClock::time_point now);
  SteadyClock::duration DripInterval() const;
  void EmitLogs(const std::vector<std::string>& logs) const;
};

void TSimBoard::Impl::Open() {
  for (TLine& line : Lines) OpenLine(line);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe2");
  WakeRead = wake[0];
  WakeWrite = wake[1];
}

void TSimBoard::Impl::OpenLine(TLine& line) {
  TPseudoTerminal pty;
  std::string why;
  if (!OpenPseudoTerminal(pty, why)) throw std::runtime_error(why);
  line.Master = pty.Master;
  line.Slave = pty.Slave;
  line.SlavePath = pty.SlavePath;
}

// Closing the master ends the pseudo-terminal: its device goes away and every client still
// holding the slave gets a hang-up.
void TSimBoard::Impl::CloseLine(TLine& line) {
  for (int* fd : {&line.Master, &line.Slave}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  line.Output.clear();
  line.Scanner.Clear();
  line.Streaming = false;
  line.Dripping = false;
  line.MasterQuietUntil = {};
}

// Unplugging: the line hangs up like any closed line, but the board keeps its own slave
// descriptor of the dead pseudo-terminal until the line is unplugged the next time. The device is
// gone at once (opening it fails), yet its number is not handed out again meanwhile: the line
// comes back under a new name, and a port entry still leading to the old one finds nothing
// instead of some other program's pseudo-terminal.
void TSimBoard::Impl::RetireLine(TLine& line) {
  if (line.Retired >= 0) close(line.Retired);
  line.Retired = std::exchange(line.Slave, -1);
  CloseLine(line);
}

void TSimBoard::Impl::CloseAll() {
  for (TLine& line : Lines) {
    CloseLine(line);
    if (line.Retired >= 0) close(line.Retired);
    line.Retired = -1;
  }
  for (int* fd : {&WakeRead, &WakeWrite}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void TSimBoard::Impl::Wake() const {
  char c = 1;
  [[maybe_unused]] auto n = write(WakeWrite, &c, 1);  // a full pipe wakes the thread as well
}

void TSimBoard::Impl::HangUpLines() {
  for (TLine& line : Lines) CloseLine(line);
  Dead = true;
  Changed.notify_all();
}

// Brings the lines to the state last asked for by Unplug() or Replug(); in the board's thread.
void TSimBoard::Impl::ApplyPlug() {
  if (PlugDone == PlugAsked) return;
  if (!Dead && !WantPlugged && Plugged) {
    for (TLine& line : Lines) RetireLine(line);
    Plugged = false;
    LastRestart.reset();
  } else if (!Dead && WantPlugged && !Plugged) {
    try {
      for (TLine& line : Lines) OpenLine(line);
      Plugged = true;
    } catch (...) {
      for (TLine& line : Lines) CloseLine(line);
      PlugError = std::current_exception();
    }
  }
  PlugDone = PlugAsked;
  Changed.notify_all();
}

void TSimBoard::Impl::SetPlugged(bool on) {
  std::unique_lock lock(M);
  WantPlugged = on;
  const uint64_t asked = ++PlugAsked;
  Wake();
  Changed.wait(lock, [&] { return PlugDone >= asked || Exited; });
  if (on && PlugError) std::rethrow_exception(std::exchange(PlugError, nullptr));
}

// What is still on its way out of the lines is dropped, both in the board's queues and in the
// clients' input queues: the rest of a slow answer, a stream, a drip. A line that only ever got
// whole answers is left alone.
void TSimBoard::Impl::DropQueued() {
  for (TLine& line : Lines) {
    if (line.Output.empty() && !line.Streaming && !line.Dripping) continue;
    line.Output.clear();
    line.Streaming = false;
    line.Dripping = false;
    if (line.Slave >= 0) tcflush(line.Slave, TCIFLUSH);
  }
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

// The board's thread. It holds M except while it waits in poll() and while it hands log lines
// out, so everything it writes to the lines follows the latest settings.
void TSimBoard::Impl::Run() {
  std::vector<std::string> logs;
  std::unique_lock lock(M);
  while (!Stop) {
    auto now = SteadyClock::now();
    ApplyPlug();
    if (Fault == TSimFault::HangUp && !Dead) HangUpLines();
    TickWatchdog(now, logs);

    int timeout = -1;
    auto shorten = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (WDT.Armed && WDT.Period > 0) shorten(MsUntil(WDTNextTick, now));
    // The wake pipe first, then every line's master that has something to wait for.
    std::array<pollfd, 1 + MaxLines> fds{};
    std::array<TLine*, 1 + MaxLines> lineOf{};
    fds[0] = {WakeRead, POLLIN, 0};
    nfds_t count = 1;
    for (TLine& line : Lines) {
      if (line.Master < 0) continue;
      WriteOutput(line, now);
      if (line.Streaming && line.Output.empty()) TopUpStream(line);
      if (line.Dripping) WriteDrip(line, now);
      short events = 0;
      if (now >= line.MasterQuietUntil)
        events = POLLIN;
      else
        shorten(MsUntil(line.MasterQuietUntil, now));
      if (!line.Output.empty()) {
        if (now < line.Output.front().NotBefore)
          shorten(MsUntil(line.Output.front().NotBefore, now));
        else if (!line.Output.front().Slow)
          events |= POLLOUT;
        else
          shorten(MsUntil(line.NextSlowChar, now));
      } else if (line.Streaming) {
        shorten(static_cast<int>(std::chrono::milliseconds(StreamPace).count()));
      }
      if (line.Dripping) shorten(MsUntil(line.NextDripChar, now));
      if (events == 0) continue;
      fds[count] = {line.Master, events, 0};
      lineOf[count] = &line;
      ++count;
    }

    lock.unlock();
    EmitLogs(logs);
    logs.clear();
    int n = poll(fds.data(), count, timeout);
    const int pollErrno = errno;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      char buf[64];
      while (read(WakeRead, buf, sizeof buf) > 0) {
      }
    }
    lock.lock();
    if (n < 0 && pollErrno != EINTR) break;  // cannot happen with valid descriptors
    if (n <= 0) continue;
    // Only this thread opens and closes the lines, so the descriptors polled are still theirs.
    for (nfds_t i = 1; i < count; ++i) {
      TLine& line = *lineOf[i];
      if (fds[i].revents & POLLIN) {
        ReadMaster(line, logs);
      } else if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        line.MasterQuietUntil = SteadyClock::now() + MasterQuietTime;
      }
      // POLLOUT: the next round writes.
    }
  }
  Exited = true;
  Changed.notify_all();
  lock.unlock();
  EmitLogs(logs);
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

// A restart of the armed count closes the gap since the one before.
void TSimBoard::Impl::RecordRestart(SteadyClock::time_point now) {
  if (LastRestart)
    WDT.LongestGap = std::max(
        WDT.LongestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - *LastRestart));
  LastRestart = now;
}

// Requests are ":" + hexadecimal pairs + ";" (see TRequestScanner); a frame that does not decode
// (odd number of digits, a character that is not hexadecimal, no command code) is dropped without
// an answer.
void TSimBoard::Impl::ReadMaster(TLine& line, std::vector<std::string>& logs) {
  std::vector<std::string> frames;
  char buf[512];
  for (;;) {
    ssize_t n = read(line.Master, buf, sizeof buf);
    if (n > 0) {
      for (std::string& f : line.Scanner.Feed({buf, static_cast<size_t>(n)}))
        frames.push_back(std::move(f));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      line.MasterQuietUntil = SteadyClock::now() + MasterQuietTime;
    break;
  }
  for (std::string& raw : frames)
    if (auto request = DecodeRequest(raw))
      Handle(line, std::move(raw), request->Cmd, std::move(request->Data), logs);
}

void TSimBoard::Impl::Handle(TLine& from, std::string raw, uint8_t cmd, std::vector<uint8_t> data,
                             std::vector<std::string>& logs) {
  auto now = SteadyClock::now();
  // With two lines the log says which one a request came over, numbered from 1.
  std::string entry = Lines.size() > 1 ? "line " + std::to_string(from.Index + 1) + " " : "";
  entry += "-> " + raw + "  ";
  auto answer = Execute(cmd, data, now);
  Log.push_back({cmd, std::move(data), raw, now, from.Index});

  switch (Fault) {
    case TSimFault::Silence:
      logs.push_back(entry + "(silent)");
      return;
    case TSimFault::EndlessStream:
      if (!from.Streaming) from.StreamStarted = false;
      from.Streaming = true;
      logs.push_back(entry + "<- endless stream");
      return;
    case TSimFault::Drip:
      // Every request starts the drip afresh, as the beginning of its answer.
      from.Dripping = true;
      from.DripSent = 0;
      from.NextDripChar = now;
      logs.push_back(entry + "<- drip");
      return;
    case TSimFault::HangUp:
      return;
    default:
      break;
  }
  if (!answer) {
    logs.push_back(entry + "(no answer)");
    return;
  }
  const TSimGarble garble = GarbleCmds.contains(cmd) ? Garble : TSimGarble::None;
  if (garble == TSimGarble::Lost) {
    logs.push_back(entry + "(answer lost)");
    return;
  }
  const bool wrongMarker = Fault == TSimFault::WrongMarker || garble == TSimGarble::WrongMarker;
  std::string text = EncodeAnswer(*answer, wrongMarker ? WrongAnswerMarker : FrameAnswerMarker,
                                  Fault == TSimFault::LowerCase);
  if (Fault == TSimFault::BadHex || garble == TSimGarble::BadHex) SpoilFirstPair(text);
  if (Fault == TSimFault::Noise) text = "xx" + text;
  TChunk chunk{text, Fault == TSimFault::SlowDrip};
  if (LateEvery > 0 && ++Answers % static_cast<uint64_t>(LateEvery) == 0) {
    chunk.NotBefore = now + LateDelay;
    entry += "(late) ";
  }
  from.Output.push_back(std::move(chunk));
  logs.push_back(entry + "<- " + text);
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
      return Answer(Inputs.begin(), Inputs.begin() + AnswerBytes(Cfg.Inputs, Inputs.size()));
    case cmdGetInfo:
      if (!data.empty()) return std::nullopt;
      return Description(now);
    case cmdGetRelays:
      if (!data.empty()) return std::nullopt;
      return Answer(Relays.begin(), Relays.begin() + AnswerBytes(Cfg.Relays, Relays.size()));
    case cmdSetWDTPCReset:
    case cmdSetWDTLoadOff:
      if (!Cfg.HasWDT || data.size() != 3) return std::nullopt;
      WDT.Period = static_cast<uint16_t>(data[0] << 8 | data[1]);
      WDT.Relay = data[2];
      WDT.LoadOffMode = cmd == cmdSetWDTLoadOff;
      WDT.Armed = WDT.Period > 0;
      WDT.Count = WDT.Period;
      WDTNextTick = now + 1s;
      if (WDT.Armed)
        RecordRestart(now);
      else
        LastRestart.reset();
      return Answer{};
    case cmdResetWDT:
      if (!Cfg.HasWDT || !data.empty()) return std::nullopt;
      WDT.Count = WDT.Period;
      ++WDT.Restarts;
      WDTNextTick = now + 1s;
      if (WDT.Armed && WDT.Period > 0) RecordRestart(now);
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

void TSimBoard::Impl::WriteOutput(TLine& line, SteadyClock::time_point now) {
  while (!line.Output.empty()) {
    TChunk& chunk = line.Output.front();
    if (chunk.Text.empty()) {
      line.Output.pop_front();
      continue;
    }
    if (now < chunk.NotBefore) return;
    if (chunk.Slow && now < line.NextSlowChar) return;
    size_t len = chunk.Slow ? 1 : chunk.Text.size();
    ssize_t n = write(line.Master, chunk.Text.data(), len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        line.Output.clear();  // the line is broken: nothing can go out
      } else if (chunk.Slow) {
        line.NextSlowChar = now + SlowDripInterval;
      }
      return;  // full: POLLOUT (or the next character's time) says when to go on
    }
    chunk.Text.erase(0, static_cast<size_t>(n));
    if (chunk.Slow) {
      line.NextSlowChar = now + SlowDripInterval;
      if (chunk.Text.empty()) line.Output.pop_front();
      return;
    }
  }
}

// The endless stream: an answer's start and then digits without end, written only while the
// client's input queue runs low, so a reader gets characters as fast as it takes them and a line
// nobody reads is not flooded.
void TSimBoard::Impl::TopUpStream(TLine& line) {
  int pending = 0;
  if (ioctl(line.Slave, FIONREAD, &pending) != 0 || pending >= StreamLowWater) return;
  std::string chunk(static_cast<size_t>(StreamLowWater), '0');
  if (!line.StreamStarted) chunk.replace(0, 3, ":33");
  ssize_t n = write(line.Master, chunk.data(), chunk.size());
  if (n > 0) line.StreamStarted = true;
}

SteadyClock::duration TSimBoard::Impl::DripInterval() const {
  return std::chrono::milliseconds(std::max(1, Cfg.DripMs));
}

// The Drip fault: one character when its time has come; a full line just misses a beat.
void TSimBoard::Impl::WriteDrip(TLine& line, SteadyClock::time_point now) {
  if (now < line.NextDripChar) return;
  const char c = line.DripSent < DripStart.size() ? DripStart[line.DripSent] : DripDigit;
  if (write(line.Master, &c, 1) == 1) ++line.DripSent;
  line.NextDripChar += DripInterval();
  if (line.NextDripChar <= now) line.NextDripChar = now + DripInterval();  // after a long stall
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

std::string TSimBoard::SlavePath(int line) const {
  if (line < 0 || line >= static_cast<int>(d->Lines.size()))
    throw std::out_of_range("the simulated board has no line " + std::to_string(line));
  std::lock_guard lock(d->M);
  return d->Lines[static_cast<size_t>(line)].SlavePath;
}

void TSimBoard::Unplug() {
  d->SetPlugged(false);
}

void TSimBoard::Replug() {
  d->SetPlugged(true);
}

bool TSimBoard::Plugged() const {
  std::lock_guard lock(d->M);
  return d->Plugged && !d->Dead;
}

void TSimBoard::SetFault(TSimFault f) {
  std::unique_lock lock(d->M);
  if (d->Fault != f) d->DropQueued();
  d->Fault = f;
  d->Wake();
  // A hang-up is done by the time this returns, so a client's next step already sees it.
  if (f == TSimFault::HangUp) d->Changed.wait_for(lock, 2s, [this] { return d->Dead; });
}

void TSimBoard::SetGarble(std::set<uint8_t> cmds, TSimGarble how) {
  std::lock_guard lock(d->M);
  d->GarbleCmds = std::move(cmds);
  d->Garble = how;
}

void TSimBoard::SetLate(int every, std::chrono::milliseconds delay) {
  std::lock_guard lock(d->M);
  d->LateEvery = std::max(0, every);
  d->LateDelay = delay;
  d->Answers = 0;
}

void TSimBoard::SetShortAnswers(bool on) {
  std::lock_guard lock(d->M);
  d->ShortAnswers = on;
}

void TSimBoard::SetConfig(const TSimConfig& c) {
  std::lock_guard lock(d->M);
  int lines = d->Cfg.Lines;  // the lines are open already
  d->Cfg = c;
  d->Cfg.Lines = lines;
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

void TSimBoard::ResetGapRecord() {
  std::lock_guard lock(d->M);
  d->WDT.LongestGap = {};
  d->LastRestart.reset();
}

void TSimBoard::SetWDT(bool armed, uint16_t period, uint16_t count, uint8_t relay) {
  std::lock_guard lock(d->M);
  d->WDT.Armed = armed;
  d->WDT.Period = period;
  d->WDT.Count = count;
  d->WDT.Relay = relay;
  d->WDTNextTick = SteadyClock::now() + 1s;
  d->LastRestart.reset();  // set directly, not restarted over the line
  d->Wake();               // the thread's next tick time has changed
}

void TSimBoard::DisarmInPlace() {
  std::lock_guard lock(d->M);
  d->WDT.Armed = false;
  d->WDT.Period = 0;
  d->WDT.Count = 0;
  d->LastRestart.reset();
  d->Wake();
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
