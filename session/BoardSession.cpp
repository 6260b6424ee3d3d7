// The board session's thread: one loop that owns the board object and decides, each round, the
// one exchange that goes next. A due watchdog restart goes before anything else and is checked
// again before every exchange, so it never waits behind more than the one exchange in flight;
// then a pending arming, the user's commands in order, and the poll. A hang-up closes the port;
// it is opened again every ReopenInterval, the number resolved anew each time.
#include "BoardSession.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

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
  enum TArmState { Off, Pending, Confirmed };

  TBoardPort Port;
  TSessionCallbacks Cb;
  TSessionOptions Opt;
  bool FirstOpen = false;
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
  std::string FirstDevice;
  int FirstErrno = 0;
  bool CheckArmed = false;  // at the next description: armed keeps restarting, disarmed re-arms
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
  bool RestartsFailing = false;
  uint64_t CommandsDone = 0;
  std::thread Thread;

  void OpenBoard();
  void Run();
  void Note(TSessionEvent e, std::string text = {});
  // Restarts go out once an arming has been confirmed, and also while an arming that went out
  // waits for confirmation: the board may have taken it with its answer lost, and a restart
  // costs an unarmed watchdog nothing.
  bool Restarting() const {
    return Keep.On && LineOpen && (Arm == Confirmed || (Arm == Pending && ArmTried));
  }

  TExchangeResult Exchange(uint8_t cmd, std::span<const uint8_t> data,
                           std::chrono::milliseconds bound = TDovrix::AnswerBound);
  void LineLost();
  void TryReopen();
  bool RestartIfDue();
  void ArmIfPending();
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

// One exchange through the board object, a due restart first. A hang-up closes the port.
TExchangeResult TBoardSession::Impl::Exchange(uint8_t cmd, std::span<const uint8_t> data,
                                              std::chrono::milliseconds bound) {
  if (cmd != cmdResetWDT) RestartIfDue();
  TExchangeResult r;
  if (!Board) {
    r.Status = TExchangeStatus::Gone;
    return r;
  }
  r = Board->Exchange(cmd, data, bound);
  if (r.Status == TExchangeStatus::Gone) LineLost();
  return r;
}

void TBoardSession::Impl::LineLost() {
  Board.reset();
  {
    std::lock_guard lock(M);
    LineOpen = false;
  }
  NextReopen = Clock::now() + Opt.ReopenInterval;
  Note(TSessionEvent::LineGone);
}

void TBoardSession::Impl::TryReopen() {
  NextReopen = Clock::now() + Opt.ReopenInterval;
  OpenBoard();
  if (!Board) return;
  {
    std::lock_guard lock(M);
    LineOpen = true;
    // A watchdog that was being fed: the board may have lost power meanwhile. The next
    // description tells; restarts go on until then.
    if (Keep.On && Arm == Confirmed && Keep.Start != TKeepAlive::RestartOnly) CheckArmed = true;
  }
  NextPoll = NextRestart = Clock::now();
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
  if (r.Ok()) Note(TSessionEvent::ArmConfirmed);
  if (report) Note(TSessionEvent::ArmFailed, r.Error);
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

  TExchangeResult r = Exchange(cmdGetInfo, {});
  if (r.Status == TExchangeStatus::Malformed) s.Malformed = r.Error;
  if (!r.Ok() || !Board) {
    s.LineOpen = Board != nullptr;
    return EmitPoll(s);
  }
  Board->TakeInfo();
  s.Answered = true;
  s.Info = Board->Description();

  bool confirmedNow = false;
  {
    std::lock_guard lock(M);
    const TWDT& w = s.Info.WDT;
    if (Keep.On && Arm == Pending && w.Enabled && w.Timeout == Keep.Period &&
        w.Relay == Keep.Relay) {
      Arm = Confirmed;
      confirmedNow = true;
      NextRestart = Clock::now();
    }
    // Only a watchdog the board reports disarmed is armed again. A description without the
    // watchdog's record says nothing of it: a board without one, or a short answer left over on
    // a line just opened, taken for the description.
    if (Keep.On && Arm == Confirmed && CheckArmed) {
      CheckArmed = false;
      if (w.Enabled && w.Timeout == 0) {
        Arm = Pending;
        ArmRunFailed = ArmTried = false;
      }
    }
  }
  if (confirmedNow) Note(TSessionEvent::ArmConfirmed);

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
      const bool reopenDue = !open && FirstOpen && now >= NextReopen;
      const bool armDue = open && Keep.On && Arm == Pending && !polling && now >= NextArm;
      const bool pollDue = polling && now >= NextPoll;
      if (!restartDue && !reopenDue && !armDue && Queue.empty() && !pollDue) {
        auto until = Clock::time_point::max();
        if (polling) until = std::min(until, NextPoll);
        if (Restarting()) until = std::min(until, NextRestart);
        if (!open && FirstOpen) until = std::min(until, NextReopen);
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
    } else if (!Board && FirstOpen && Clock::now() >= NextReopen) {
      TryReopen();
    } else if (RestartIfDue()) {
    } else if (Board && !polling) {
      ArmIfPending();
    } else if (polling && Clock::now() >= NextPoll) {
      Poll();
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
  d->NextPoll = d->NextRestart = Clock::now();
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
  {
    std::lock_guard lock(d->M);
    d->Keep = k;
    d->CheckArmed = false;
    d->ArmRunFailed = d->ArmTried = false;
    if (!k.On)
      d->Arm = Impl::Off;
    else if (k.Start == TKeepAlive::ArmNow)
      d->Arm = Impl::Pending;
    else {
      d->Arm = Impl::Confirmed;
      d->CheckArmed = k.Start == TKeepAlive::KeepIfArmed;
    }
    d->Wake.notify_all();
  }
}

bool TBoardSession::KeepingAlive() const {
  std::lock_guard lock(d->M);
  return d->Restarting();
}
