// The board session's thread: one loop that owns the board object and decides, each round, the
// one exchange that goes next. A due watchdog restart goes before anything else and is checked
// again before every exchange, so it never waits behind more than the one exchange in flight;
// then a pending arming, the user's commands in order, the poll, and a look at the board's
// watchdog when no poll has read one for a while. A hang-up, or a line that keeps failing, closes
// the port; it is opened again every ReopenInterval, the number resolved anew each time.
#include "BoardSession.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Device.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TCommandStatus StatusOf(TExchangeStatus s) {
  switch (s) {
    case TExchangeStatus::Done:
      return TCommandStatus::Done;
    case TExchangeStatus::Malformed:
      return TCommandStatus::Malformed;
    case TExchangeStatus::NoAnswer:
    case TExchangeStatus::Gone:
      break;
  }
  return TCommandStatus::NotConfirmed;
}

}  // namespace

std::string TBoardPort::Name() const {
  return Device.empty() ? "COM" + std::to_string(Number) : Device;
}

struct TBoardSession::Impl {
  struct TQueued {
    uint64_t Id;
    uint8_t Cmd;
    std::vector<uint8_t> Data;
  };
  // Off: nothing kept. Unknown: kept, not yet compared with the board. Pending: the arming (or
  // disarming) goes out until the board confirms it. Confirmed: the board confirmed or reports it.
  enum TArmState { Off, Unknown, Pending, Confirmed };

  TBoardPort Port;
  TSessionCallbacks Cb;
  TSessionOptions Opt;
  bool FirstOpen = false;
  // A closed port is opened again: after a hang-up, or from the start when so asked.
  bool Reopens() const { return FirstOpen || Opt.RetryFirstOpen; }
  std::string LastDevice;  // of the last open tried
  int LastErrno = 0;

  // Shared with the callers' threads, guarded by M.
  mutable std::mutex M;
  std::condition_variable Wake;
  bool Stop = false;
  std::deque<TQueued> Queue;
  uint64_t NextId = 1;
  std::map<uint64_t, std::promise<TCommandResult>> Waiting;
  TKeepAlive Keep;
  TArmState Arm = Off;
  bool Feeding = true;
  std::string FirstDevice;
  int FirstErrno = 0;
  bool ArmRunFailed = false;
  bool ArmTried = false;  // an arming of this run has gone out
  bool LineOpen = false;

  // The session thread's own.
  std::unique_ptr<TDovrix> Board;
  TWakeSignal StopSignal;  // ends a read wait when the session stops
  Clock::time_point NextPoll{};
  Clock::time_point NextRestart{};
  Clock::time_point NextReopen{};
  Clock::time_point NextArm{};
  Clock::time_point LastDescribed{};  // the last description read
  Clock::time_point LastSuccess{};    // the last exchange with a clean answer, or the first open
  uint32_t FailuresAtSuccess = 0;     // the port's failure count then
  Clock::time_point NextSilentReopen{};
  // A request went without a clean answer (or the line was just opened): its answer may still be
  // on its way, so the line is drained before the next request other than a restart.
  bool DrainOwed = false;
  bool RestartsFailing = false;
  uint64_t CommandsDone = 0;
  std::thread Thread;

  void OpenBoard();
  void Run();
  void Note(TSessionEvent e, std::string text = {});
  // Restarts go out once an arming has been confirmed, while one that went out waits for its
  // confirmation (the board may have taken it with its answer lost, and a restart costs an
  // unarmed watchdog nothing), and until a disarming is confirmed.
  bool Restarting() const {
    if (!Keep.On || !Feeding || !LineOpen) return false;
    switch (Arm) {
      case Unknown:
        return Keep.Start == TKeepAlive::KeepIfArmed;
      case Pending:
        return ArmTried || Keep.Period == 0;
      case Confirmed:
        return Keep.Period != 0;
      case Off:
        break;
    }
    return false;
  }
  // Without polls an arming (or disarming) goes out every 100 ms until confirmed. Under M.
  bool ArmDue(Clock::time_point now, bool polling) const {
    return Board && Keep.On && Arm == Pending && !polling && now >= NextArm;
  }
  // With polls it goes out before each, and a new one brings the next poll forward. Under M.
  bool PollDue(Clock::time_point now, bool polling) const {
    return polling && (now >= NextPoll || (Board && Keep.On && Arm == Pending && !ArmTried));
  }
  // Under M.
  bool WatchDue(Clock::time_point now, bool /*polling*/) const {
    return Board && Keep.On && now >= LastDescribed + Opt.WatchInterval;
  }
  bool Due(bool (Impl::*due)(Clock::time_point, bool) const, bool polling) const {
    std::lock_guard lock(M);
    return (this->*due)(Clock::now(), polling);
  }

  TExchangeResult Exchange(uint8_t cmd, std::span<const uint8_t> data,
                           std::chrono::milliseconds bound = TDovrix::AnswerBound);
  void AfterFailedExchange();
  void DrainIfOwed();
  // Closes the port; it is opened again after `after` (a device that went away takes a while to
  // come back).
  void LineLost(std::string why = {},
                std::optional<std::chrono::milliseconds> after = std::nullopt);
  void TryReopen();
  bool RestartIfDue();
  void ArmIfPending();
  void Converge(const TWDT& w);
  bool Describe(TExchangeResult& r);
  void Watch();
  void RunCommand(TQueued q);
  void Finish(TCommandResult r);
  void Poll();
  void EmitPoll(const TPollSnapshot& s);
};

void TBoardSession::Impl::Note(TSessionEvent e, std::string text) {
  if (Cb.Note) Cb.Note({e, std::move(text), std::chrono::system_clock::now()});
}

void TBoardSession::Impl::OpenBoard() {
  Board = Port.Device.empty() ? std::make_unique<TDovrix>(Port.Number, Port.Map)
                              : std::make_unique<TDovrix>(Port.Device);
  LastDevice = Board->DevicePath();
  LastErrno = Board->OpenErrno();
  if (Board->Error() == errNotOpenPort) {
    Board.reset();
    return;
  }
  Board->SetWake(&StopSignal);
}

// One exchange through the board object, a due restart first. An answer of the wrong shape for
// its command is malformed. A hang-up closes the port.
TExchangeResult TBoardSession::Impl::Exchange(uint8_t cmd, std::span<const uint8_t> data,
                                              std::chrono::milliseconds bound) {
  if (cmd != cmdResetWDT) RestartIfDue();
  TExchangeResult r;
  if (!Board) {
    r.Status = TExchangeStatus::Gone;
    return r;
  }
  if (cmd != cmdResetWDT) {
    DrainIfOwed();
    if (!Board) {
      r.Status = TExchangeStatus::Gone;
      return r;
    }
  }
  r = Board->Exchange(cmd, data, bound);
  if (r.Ok()) {
    if (std::string e = AnswerShapeError(cmd, r.Data); !e.empty()) {
      r.Status = TExchangeStatus::Malformed;
      r.Error = std::move(e);
    }
  }
  switch (r.Status) {
    case TExchangeStatus::Done:
      LastSuccess = Clock::now();
      FailuresAtSuccess = Board->Failures();
      break;
    case TExchangeStatus::Gone:
      LineLost();
      break;
    case TExchangeStatus::NoAnswer:
    case TExchangeStatus::Malformed:
      AfterFailedExchange();
      break;
  }
  return r;
}

// The line is drained until it has been quiet for the per-byte time-out, for at most DrainBound
// and never past a due restart: a restart goes out undrained (a late answer taken for its own
// costs nothing: one with data is malformed for it, and the next other request drains first).
void TBoardSession::Impl::DrainIfOwed() {
  if (!std::exchange(DrainOwed, false)) return;
  auto bound = Opt.DrainBound;
  {
    std::lock_guard lock(M);
    if (Restarting())
      bound = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(NextRestart - Clock::now()),
                         0ms, bound);
  }
  if (bound > 0ms) Board->DrainInput(bound);
  if (Board->Gone()) LineLost();
}

// A request that got no clean answer. A line on which nothing has succeeded for a while is opened
// anew: at once when the system reports errors on it, at most every SilentReopenInterval when it
// is merely silent.
void TBoardSession::Impl::AfterFailedExchange() {
  DrainOwed = true;
  const auto now = Clock::now();
  if (now < LastSuccess + Opt.DeadLineAfter) return;
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - LastSuccess);
  const std::string why = "no answer for " + std::to_string(silent.count()) + " s";
  if (Board->Failures() != FailuresAtSuccess) {
    return LineLost(why + ", system error " + std::to_string(Board->LastFailure()));
  }
  if (now < NextSilentReopen) return;
  NextSilentReopen = now + Opt.SilentReopenInterval;
  LineLost(why, 0ms);  // the device is still there: opened again at once
}

void TBoardSession::Impl::LineLost(std::string why,
                                   std::optional<std::chrono::milliseconds> after) {
  Board.reset();
  {
    std::lock_guard lock(M);
    LineOpen = false;
  }
  NextReopen = Clock::now() + after.value_or(Opt.ReopenInterval);
  Note(TSessionEvent::LineGone, std::move(why));
}

void TBoardSession::Impl::TryReopen() {
  NextReopen = Clock::now() + Opt.ReopenInterval;
  OpenBoard();
  if (!Board) return;
  {
    std::lock_guard lock(M);
    LineOpen = true;
  }
  // The board may have lost power meanwhile: its watchdog is looked at before anything else but
  // a restart, which goes on as before until the board tells otherwise.
  DrainOwed = true;
  FailuresAtSuccess = 0;  // the new port counts its own
  NextPoll = NextRestart = Clock::now();
  LastDescribed = {};
  Note(TSessionEvent::LineBack, Board->DevicePath());
}

bool TBoardSession::Impl::RestartIfDue() {
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(M);
    if (!Restarting() || Clock::now() < NextRestart) return false;
    interval = Keep.Interval;
  }
  NextRestart = Clock::now() + interval;
  const TExchangeResult r = Exchange(cmdResetWDT, {}, Opt.RestartAnswerBound);
  if (r.Status == TExchangeStatus::Gone) return true;
  if (r.Ok() && RestartsFailing) Note(TSessionEvent::RestartsConfirmed);
  if (!r.Ok() && !RestartsFailing) Note(TSessionEvent::RestartsFailing);
  RestartsFailing = !r.Ok();
  return true;
}

void TBoardSession::Impl::ArmIfPending() {
  TKeepAlive k;
  {
    std::lock_guard lock(M);
    if (!Keep.On || Arm != Pending) return;
    k = Keep;
    if (!ArmTried) NextRestart = Clock::now() + Keep.Interval;
    ArmTried = true;
  }
  NextArm = Clock::now() + 100ms;
  const auto bytes = WDTArmBytes(k.Period, k.Relay);
  const TExchangeResult r = Exchange(k.LoadOff ? cmdSetWDTLoadOff : cmdSetWDTPCReset, bytes);
  if (r.Status == TExchangeStatus::Gone) return;
  bool report = false;
  {
    std::lock_guard lock(M);
    // Changed meanwhile: another arming's confirmation is not this one's.
    if (!Keep.On || Arm != Pending || Keep.Period != k.Period || Keep.Relay != k.Relay ||
        Keep.LoadOff != k.LoadOff)
      return;
    if (r.Ok()) {
      Arm = Confirmed;
      NextRestart = Clock::now() + Keep.Interval;
      RestartsFailing = false;
    } else {
      report = !ArmRunFailed;
      ArmRunFailed = true;
    }
  }
  if (r.Ok()) Note(k.Period ? TSessionEvent::ArmConfirmed : TSessionEvent::DisarmConfirmed);
  if (report) Note(TSessionEvent::ArmFailed, r.Error);
}

namespace {
std::string WatchdogText(const TWDT& w) {
  if (w.Timeout == 0) return "disarmed";
  return "armed with period " + std::to_string(w.Timeout) + " s, relay " + std::to_string(w.Relay);
}
}  // namespace

// Compares the board's watchdog record with what is kept and acts on the difference. A
// description without the record says nothing of the watchdog (a board without one).
void TBoardSession::Impl::Converge(const TWDT& w) {
  std::optional<std::pair<TSessionEvent, std::string>> note;
  {
    std::lock_guard lock(M);
    if (!Keep.On || !w.Enabled) return;
    const bool kept =
        Keep.Period == 0 ? w.Timeout == 0 : w.Timeout == Keep.Period && w.Relay == Keep.Relay;
    const TSessionEvent confirmed =
        Keep.Period ? TSessionEvent::ArmConfirmed : TSessionEvent::DisarmConfirmed;
    switch (Arm) {
      case Off:
        break;
      case Unknown:
        if (kept) {
          Arm = Confirmed;
          note.emplace(confirmed, std::string());
        } else if (Keep.Start == TKeepAlive::FeedIfArmed) {
          Keep = {};
          Arm = Off;
          note.emplace(TSessionEvent::LetGo, WatchdogText(w));
        } else {
          Arm = Pending;
          ArmRunFailed = ArmTried = false;
          note.emplace(TSessionEvent::WatchdogDrifted, WatchdogText(w));
        }
        break;
      case Pending:
        // An arming whose answer was lost, yet the board took it.
        if (kept) {
          Arm = Confirmed;
          NextRestart = Clock::now();
          note.emplace(confirmed, std::string());
        }
        break;
      case Confirmed:
        if (!kept) {
          Arm = Pending;
          ArmRunFailed = ArmTried = false;
          note.emplace(TSessionEvent::WatchdogDrifted, WatchdogText(w));
        }
        break;
    }
  }
  if (note) Note(note->first, std::move(note->second));
}

// Reads the description into r and the board object; true when it was accepted.
bool TBoardSession::Impl::Describe(TExchangeResult& r) {
  r = Exchange(cmdGetInfo, {});
  if (!r.Ok() || !Board) return false;
  Board->TakeInfo();
  LastDescribed = Clock::now();
  Converge(Board->Description().WDT);
  return true;
}

// A look at the board's watchdog between polls, or without them.
void TBoardSession::Impl::Watch() {
  LastDescribed = Clock::now();  // a line that does not answer is looked at again in a while
  TExchangeResult r;
  Describe(r);
}

void TBoardSession::Impl::Finish(TCommandResult r) {
  ++CommandsDone;
  std::optional<std::promise<TCommandResult>> waiter;
  {
    std::lock_guard lock(M);
    auto it = Waiting.find(r.Id);
    if (it != Waiting.end()) {
      waiter.emplace(std::move(it->second));
      Waiting.erase(it);
    }
  }
  if (Cb.Finished) Cb.Finished(r);
  if (waiter) waiter->set_value(std::move(r));
}

void TBoardSession::Impl::RunCommand(TQueued q) {
  TCommandResult r;
  r.Id = q.Id;
  r.Cmd = q.Cmd;
  if (Board) {
    TExchangeResult x = Exchange(q.Cmd, q.Data);
    r.Status = StatusOf(x.Status);
    r.Data = std::move(x.Data);
    r.Error = std::move(x.Error);
  }
  Finish(std::move(r));
}

void TBoardSession::Impl::EmitPoll(const TPollSnapshot& s) {
  if (Cb.Polled) Cb.Polled(s);
}

void TBoardSession::Impl::Poll() {
  NextPoll = Clock::now() + Opt.PollInterval;
  ArmIfPending();
  TPollSnapshot s;
  s.CommandsBefore = CommandsDone;
  s.LineOpen = Board != nullptr;
  if (!Board) return EmitPoll(s);

  TExchangeResult r;
  const bool described = Describe(r);
  if (r.Status == TExchangeStatus::Malformed) s.Malformed = r.Error;
  if (!described) {
    s.LineOpen = Board != nullptr;
    return EmitPoll(s);
  }
  s.Answered = true;
  s.Info = Board->Description();

  r = Exchange(cmdGetRelays, {});
  if (r.Status == TExchangeStatus::Malformed) s.Malformed = r.Error;
  if (r.Ok() && Board) {
    TAnswerReader in(r.Data);
    s.Relays = ReadRelayStates(in);
  }
  if (s.Malformed.empty() && s.Info.InputsCount != 0 && Board) {
    r = Exchange(cmdGetInputs, {});
    if (r.Status == TExchangeStatus::Malformed) s.Malformed = r.Error;
    if (r.Ok() && Board) {
      TAnswerReader in(r.Data);
      s.Inputs = ReadInputStates(in);
    }
  }
  s.LineOpen = Board != nullptr;
  EmitPoll(s);
}

void TBoardSession::Impl::Run() {
  const bool polling = Opt.PollInterval.count() > 0;
  for (;;) {
    std::optional<TQueued> command;
    {
      std::unique_lock lock(M);
      if (Stop) return;
      const auto now = Clock::now();
      const bool open = Board != nullptr;
      const bool restartDue = Restarting() && now >= NextRestart;
      const bool reopenDue = !open && Reopens() && now >= NextReopen;
      const bool armDue = ArmDue(now, polling);
      const bool pollDue = PollDue(now, polling);
      const bool watchDue = WatchDue(now, polling);
      if (!restartDue && !reopenDue && !armDue && Queue.empty() && !pollDue && !watchDue) {
        auto until = Clock::time_point::max();
        if (polling) until = std::min(until, NextPoll);
        if (open && Keep.On) until = std::min(until, LastDescribed + Opt.WatchInterval);
        if (Restarting()) until = std::min(until, NextRestart);
        if (!open && Reopens()) until = std::min(until, NextReopen);
        if (open && Keep.On && Arm == Pending && !polling) until = std::min(until, NextArm);
        if (until == Clock::time_point::max())
          Wake.wait(lock);
        else
          Wake.wait_until(lock, until);
        continue;
      }
      if (!restartDue && !reopenDue && !armDue && !Queue.empty()) {
        command = std::move(Queue.front());
        Queue.pop_front();
      }
    }
    // A command taken off the queue always runs now (a restart that fell due meanwhile still
    // goes first, inside its exchange): dropping it would leave its caller waiting for ever.
    if (command) {
      RunCommand(std::move(*command));
    } else if (!Board && Reopens() && Clock::now() >= NextReopen) {
      TryReopen();
    } else if (RestartIfDue()) {
    } else if (Due(&Impl::ArmDue, polling)) {
      ArmIfPending();
    } else if (Due(&Impl::PollDue, polling)) {
      Poll();
    } else if (Due(&Impl::WatchDue, polling)) {
      Watch();
    }
  }
}

TBoardSession::TBoardSession(TBoardPort port, TSessionCallbacks callbacks, TSessionOptions options)
    : d(std::make_unique<Impl>()) {
  d->Port = std::move(port);
  d->Cb = std::move(callbacks);
  d->Opt = options;
  d->OpenBoard();
  d->FirstOpen = d->Board != nullptr;
  d->FirstDevice = d->LastDevice;
  d->FirstErrno = d->LastErrno;
  d->LineOpen = d->FirstOpen;
  d->NextPoll = d->NextRestart = d->LastSuccess = Clock::now();
  d->DrainOwed = true;
  d->Feeding = options.Feeding;
  if (options.KeepAlive.On) SetKeepAlive(options.KeepAlive);
  d->Thread = std::thread([this] { d->Run(); });
}

TBoardSession::~TBoardSession() {
  {
    std::lock_guard lock(d->M);
    d->Stop = true;
    for (auto& [id, waiter] : d->Waiting) {
      TCommandResult r;
      r.Id = id;
      waiter.set_value(r);
    }
    d->Waiting.clear();
  }
  d->Wake.notify_all();
  d->StopSignal.Raise();
  if (d->Thread.joinable()) d->Thread.join();
  d->Board.reset();
}

bool TBoardSession::Opened() const {
  return d->FirstOpen;
}

const std::string& TBoardSession::DevicePath() const {
  return d->FirstDevice;
}

int TBoardSession::OpenErrno() const {
  return d->FirstErrno;
}

uint64_t TBoardSession::Submit(uint8_t cmd, std::vector<uint8_t> data) {
  // Woken under the lock: a caller that returns may be followed at once by the session's end.
  std::lock_guard lock(d->M);
  const uint64_t id = d->NextId++;
  d->Queue.push_back({id, cmd, std::move(data)});
  d->Wake.notify_all();
  return id;
}

TCommandResult TBoardSession::Call(uint8_t cmd, std::vector<uint8_t> data) {
  std::future<TCommandResult> result;
  {
    std::lock_guard lock(d->M);
    const uint64_t id = d->NextId++;
    result = d->Waiting[id].get_future();
    d->Queue.push_back({id, cmd, std::move(data)});
    d->Wake.notify_all();
  }
  return result.get();
}

void TBoardSession::SetKeepAlive(const TKeepAlive& k) {
  std::lock_guard lock(d->M);
  d->Keep = k;
  d->ArmRunFailed = d->ArmTried = false;
  if (!k.On)
    d->Arm = Impl::Off;
  else if (k.Start == TKeepAlive::ArmNow)
    d->Arm = Impl::Pending;
  else
    d->Arm = Impl::Unknown;
  d->Wake.notify_all();
}

void TBoardSession::SetFeeding(bool on) {
  std::lock_guard lock(d->M);
  d->Feeding = on;
  d->Wake.notify_all();
}

bool TBoardSession::KeepingAlive() const {
  std::lock_guard lock(d->M);
  return d->Restarting();
}

bool TBoardSession::Converged() const {
  std::lock_guard lock(d->M);
  return d->Keep.On && d->Arm == Impl::Confirmed;
}
