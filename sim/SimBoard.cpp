// The simulated relay board's line side: serves the board's request/answer protocol on the master
// side of pseudo-terminals from a thread of its own, over the board model (TSimModel), with its
// answers spoilt and paced by the fault settings (TSimFaults). The model executes every
// well-formed request it reads. A second line is a second pseudo-terminal served by the same
// thread over the same model; each line parses and answers on its own. Unplugging closes the
// pseudo-terminals while the model runs on; plugging in opens new ones.
// Two times meet here: the board's own (its clock, given from outside) paces everything the board
// does, while the pseudo-terminals' housekeeping (a hung-up master left alone for a moment, the
// endless stream's top-ups) goes by the steady clock, as the line itself does.
#include "SimBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "CommandSet.h"
#include "Frame.h"
#include "PseudoTerminal.h"
#include "RequestScanner.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = TSimClock::TimePoint;
using namespace std::chrono_literals;

// The endless stream tops the client's input queue up to this many characters, every StreamPace.
constexpr int StreamLowWater = 256;
constexpr auto StreamPace = 5ms;
// How long the master is left out of poll() after it reported an error without data.
constexpr auto MasterQuietTime = 50ms;
constexpr int MaxLines = 2;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The PC's local time, which a board's clock shows when it is switched on.
TSimModel::TClockBytes LocalTimeBytes() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {static_cast<uint8_t>(tm.tm_mday),       static_cast<uint8_t>(tm.tm_mon + 1),
          static_cast<uint8_t>(tm.tm_year - 100), static_cast<uint8_t>(tm.tm_hour),
          static_cast<uint8_t>(tm.tm_min),        static_cast<uint8_t>(std::min(tm.tm_sec, 59))};
}

int MsUntil(TimePoint when, TimePoint now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

std::shared_ptr<TSimClock> OrSteady(std::shared_ptr<TSimClock> clock) {
  return clock ? std::move(clock) : TSteadySimClock::Shared();
}

TSimConfig CheckedConfig(TSimConfig config) {
  if (config.Lines < 1 || config.Lines > MaxLines)
    throw std::invalid_argument("a simulated board has 1 or 2 lines, not " +
                                std::to_string(config.Lines));
  return config;
}

}  // namespace

struct TSimBoard::Impl {
  struct TChunk {
    std::string Text;
    bool Slow = false;      // one character every TSimFaults::SlowInterval
    TimePoint NotBefore{};  // a late answer goes out from then on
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
    TimePoint NextSlowChar{};
    SteadyClock::time_point MasterQuietUntil{};
    bool Streaming = false;  // an endless stream is under way
    bool StreamStarted = false;
    bool Dripping = false;  // the Drip fault's characters are under way
    size_t DripSent = 0;
    TimePoint NextDripChar{};
  };

  mutable std::mutex M;
  // A hang-up or a plug request is done, or the thread has gone through another round.
  mutable std::condition_variable Changed;
  const std::shared_ptr<TSimClock> Time;
  const bool TimeRuns;
  int TimeWatch = 0;
  TSimModel Model;
  TSimFaults Faults;
  bool Stop = false;
  bool Exited = false;  // the board's thread has ended
  bool Dead = false;    // the lines have been hung up for good
  bool Plugged = true;
  bool WantPlugged = true;
  uint64_t PlugAsked = 0, PlugDone = 0;
  uint64_t Rounds = 0;  // rounds of the board's thread, for Sync()
  std::exception_ptr PlugError;
  std::vector<TSimRequest> Log;
  std::function<void(const std::string&)> LogSink;
  std::vector<TLine> Lines;  // fixed in number after construction

  // Fixed after Open().
  int WakeRead = -1, WakeWrite = -1;
  std::thread Thread;

  Impl(TSimConfig config, std::shared_ptr<TSimClock> clock)
      : Time(OrSteady(std::move(clock))),
        TimeRuns(Time->Runs()),
        Model(CheckedConfig(std::move(config)), Time->Now(), LocalTimeBytes()) {
    Lines.resize(static_cast<size_t>(Model.Config().Lines));
    for (size_t i = 0; i < Lines.size(); ++i) Lines[i].Index = static_cast<int>(i);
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
  void ReadMaster(TLine& line, std::vector<std::string>& logs);
  void Handle(TLine& line, std::string raw, uint8_t cmd, std::vector<uint8_t> data,
              std::vector<std::string>& logs);
  void WriteOutput(TLine& line, TimePoint now);
  void TopUpStream(TLine& line);
  void WriteDrip(TLine& line, TimePoint now);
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
    Model.ForgetLastRestart();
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
// out, so everything it writes to the lines follows the latest settings. Its deadlines are the
// board's: on a clock that does not run by itself it waits for the clock's wake-up instead.
void TSimBoard::Impl::Run() {
  std::vector<std::string> logs;
  std::unique_lock lock(M);
  while (!Stop) {
    const TimePoint now = Time->Now();
    const auto real = SteadyClock::now();
    ApplyPlug();
    if (Faults.Fault() == TSimFault::HangUp && !Dead) HangUpLines();
    Model.Advance(now);
    for (std::string& note : Model.TakeNotes()) logs.push_back(std::move(note));

    int timeout = -1;
    auto shorten = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    auto due = [&](TimePoint when) {
      if (TimeRuns) shorten(MsUntil(when, now));
    };
    if (auto tick = Model.NextTick()) due(*tick);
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
      if (real >= line.MasterQuietUntil)
        events = POLLIN;
      else
        shorten(MsUntil(line.MasterQuietUntil, real));
      if (!line.Output.empty()) {
        if (now < line.Output.front().NotBefore)
          due(line.Output.front().NotBefore);
        else if (!line.Output.front().Slow)
          events |= POLLOUT;
        else
          due(line.NextSlowChar);
      } else if (line.Streaming) {
        shorten(static_cast<int>(std::chrono::milliseconds(StreamPace).count()));
      }
      if (line.Dripping) due(line.NextDripChar);
      if (events == 0) continue;
      fds[count] = {line.Master, events, 0};
      lineOf[count] = &line;
      ++count;
    }
    ++Rounds;
    Changed.notify_all();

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
  const TimePoint now = Time->Now();
  auto answer = Model.Execute(cmd, data, now);
  // What the watchdog did up to the request came before it.
  for (std::string& note : Model.TakeNotes()) logs.push_back(std::move(note));
  Log.push_back({cmd, std::move(data), raw, now, from.Index});
  TSimReply reply = Faults.Reply(cmd, answer, now);
  switch (reply.Kind) {
    case TSimReply::TKind::Nothing:
      break;
    case TSimReply::TKind::Stream:
      if (!from.Streaming) from.StreamStarted = false;
      from.Streaming = true;
      break;
    case TSimReply::TKind::Drip:
      // Every request starts the drip afresh, as the beginning of its answer.
      from.Dripping = true;
      from.DripSent = 0;
      from.NextDripChar = now;
      break;
    case TSimReply::TKind::Answer:
      from.Output.push_back({std::move(reply.Text), reply.Slow, reply.NotBefore});
      break;
  }
  if (reply.Note.empty()) return;
  // With two lines the log says which one a request came over, numbered from 1.
  std::string entry = Lines.size() > 1 ? "line " + std::to_string(from.Index + 1) + " " : "";
  logs.push_back(entry + "-> " + raw + "  " + reply.Note);
}

void TSimBoard::Impl::WriteOutput(TLine& line, TimePoint now) {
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
        line.NextSlowChar = now + TSimFaults::SlowInterval;
      }
      return;  // full: POLLOUT (or the next character's time) says when to go on
    }
    chunk.Text.erase(0, static_cast<size_t>(n));
    if (chunk.Slow) {
      line.NextSlowChar = now + TSimFaults::SlowInterval;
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
  std::string chunk = TSimFaults::StreamChars(!line.StreamStarted, StreamLowWater);
  ssize_t n = write(line.Master, chunk.data(), chunk.size());
  if (n > 0) line.StreamStarted = true;
}

// The Drip fault: one character when its time has come; a full line just misses a beat.
void TSimBoard::Impl::WriteDrip(TLine& line, TimePoint now) {
  if (now < line.NextDripChar) return;
  const char c = TSimFaults::DripChar(line.DripSent);
  if (write(line.Master, &c, 1) == 1) ++line.DripSent;
  const auto interval = TSimFaults::DripInterval(Model.Config().DripMs);
  line.NextDripChar += interval;
  if (line.NextDripChar <= now) line.NextDripChar = now + interval;  // after a long stall
}

TSimBoard::TSimBoard(TSimConfig config, std::shared_ptr<TSimClock> clock)
    : d(std::make_unique<Impl>(std::move(config), std::move(clock))) {
  try {
    d->Open();
  } catch (...) {
    d->CloseAll();
    throw;
  }
  d->TimeWatch = d->Time->Watch([impl = d.get()] { impl->Wake(); });
  d->Thread = std::thread([this] { d->Run(); });
}

TSimBoard::~TSimBoard() {
  d->Time->Unwatch(d->TimeWatch);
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
  if (d->Faults.Fault() != f) d->DropQueued();
  d->Faults.SetFault(f);
  d->Wake();
  // A hang-up is done by the time this returns, so a client's next step already sees it.
  if (f == TSimFault::HangUp) d->Changed.wait_for(lock, 2s, [this] { return d->Dead; });
}

void TSimBoard::SetGarble(std::set<uint8_t> cmds, TSimGarble how) {
  std::lock_guard lock(d->M);
  d->Faults.SetGarble(std::move(cmds), how);
}

void TSimBoard::SetLate(int every, std::chrono::milliseconds delay) {
  std::lock_guard lock(d->M);
  d->Faults.SetLate(every, delay);
}

void TSimBoard::SetShortAnswers(bool on) {
  std::lock_guard lock(d->M);
  d->Model.SetShortAnswers(on);
}

void TSimBoard::SetConfig(const TSimConfig& c) {
  std::lock_guard lock(d->M);
  TSimConfig kept = c;
  kept.Lines = d->Model.Config().Lines;  // the lines are open already
  d->Model.SetConfig(kept);
}

TSimConfig TSimBoard::Config() const {
  std::lock_guard lock(d->M);
  return d->Model.Config();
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

// The state getters bring the watchdog up to the board's time first, so what they show is the
// board at this moment, whether or not its thread has gone round since the time moved.
std::array<bool, 8> TSimBoard::Relays() const {
  std::lock_guard lock(d->M);
  d->Model.Advance(d->Time->Now());
  return d->Model.Relays();
}

void TSimBoard::SetRelays(const std::array<bool, 8>& r) {
  std::lock_guard lock(d->M);
  d->Model.SetRelays(r);
}

std::array<bool, 10> TSimBoard::Inputs() const {
  std::lock_guard lock(d->M);
  return d->Model.Inputs();
}

void TSimBoard::SetInputs(const std::array<bool, 10>& in) {
  std::lock_guard lock(d->M);
  d->Model.SetInputs(in);
}

TSimWDTState TSimBoard::WDT() const {
  std::lock_guard lock(d->M);
  d->Model.Advance(d->Time->Now());
  return d->Model.WDT();
}

void TSimBoard::ResetGapRecord() {
  std::lock_guard lock(d->M);
  d->Model.ResetGapRecord();
}

void TSimBoard::SetWDT(bool armed, uint16_t period, uint16_t count, uint8_t relay) {
  std::lock_guard lock(d->M);
  d->Model.SetWDT(armed, period, count, relay, d->Time->Now());
  d->Wake();  // the thread's next tick time has changed
}

void TSimBoard::DisarmInPlace() {
  std::lock_guard lock(d->M);
  d->Model.DisarmInPlace();
  d->Wake();
}

std::array<uint8_t, 6> TSimBoard::Clock() const {
  std::lock_guard lock(d->M);
  return d->Model.Clock(d->Time->Now());
}

void TSimBoard::SetClock(const std::array<uint8_t, 6>& c) {
  std::lock_guard lock(d->M);
  d->Model.SetClock(c, d->Time->Now());
}

std::vector<uint8_t> TSimBoard::ChannelRx(int channel) const {
  std::lock_guard lock(d->M);
  return d->Model.ChannelRx(channel);
}

void TSimBoard::SetChannelRx(int channel, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(d->M);
  d->Model.SetChannelRx(channel, bytes);
}

uint8_t TSimBoard::ChannelRate(int channel) const {
  std::lock_guard lock(d->M);
  return d->Model.ChannelRate(channel);
}

void TSimBoard::Sync() const {
  std::unique_lock lock(d->M);
  // The round under way when this is called may have polled before the call; the one after it
  // has not, and the one after that has handled what that poll brought.
  for (int i = 0; i < 2 && !d->Exited; ++i) {
    const uint64_t next = d->Rounds + 1;
    d->Wake();
    d->Changed.wait(lock, [&] { return d->Rounds >= next || d->Exited; });
  }
}

void TSimBoard::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard lock(d->M);
  d->LogSink = std::move(log);
}
