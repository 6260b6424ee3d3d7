// The board session's thread: the driver of its TKeepCore. Each round it asks the core, under the
// session's lock, what to do next, does it without the lock (the only waits on the line are
// here), and tells the core the outcome under the lock again. Callers' threads change what is kept
// and read the status under the same lock, which is never held across I/O. Polls, results and
// notes go out through the callback queue, so no callback runs on this thread.
#include "BoardSession.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "CallbackQueue.h"
#include "Device.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TCommandStatus StatusOf(TReplyStatus s) {
  switch (s) {
    case TReplyStatus::Done:
      return TCommandStatus::Done;
    case TReplyStatus::Malformed:
    case TReplyStatus::WrongLength:
      return TCommandStatus::Malformed;
    case TReplyStatus::NoAnswer:
    case TReplyStatus::Gone:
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
    uint64_t Id = 0;
    uint8_t Cmd = 0;
    std::vector<uint8_t> Data;
    // A job: kept at the front of the queue while it has steps; Cmd and Data are its next
    // step's once StepReady.
    std::shared_ptr<TJob> Job;
    bool StepReady = false;
    std::optional<TCommandResult> Last;  // the result of its step before
    static TQueued Of(uint64_t id, uint8_t cmd, std::vector<uint8_t> data,
                      std::shared_ptr<TJob> job = nullptr) {
      TQueued q;
      q.Id = id;
      q.Cmd = cmd;
      q.Data = std::move(data);
      q.Job = std::move(job);
      return q;
    }
  };
  // One exchange's outcome, as the core hears it.
  struct TOutcome {
    TReplyStatus Status = TReplyStatus::NoAnswer;
    std::vector<uint8_t> Data;
    std::string Error;
  };

  TBoardPort Port;
  TSessionCallbacks Cb;
  TSessionOptions Opt;
  bool FirstOpen = false;
  std::string FirstDevice;
  int FirstErrno = 0;
  std::string LastDevice;  // of the last open tried
  int LastErrno = 0;

  // Shared with the callers' threads, guarded by M.
  mutable std::mutex M;
  // Notified after M is let go, so the session's thread does not wake into a lock still held.
  // Shared with whoever notifies: a caller whose request the session answered at once may be
  // followed by the session's end before its notify is done.
  std::shared_ptr<std::condition_variable> Wake = std::make_shared<std::condition_variable>();
  bool Stop = false;
  std::deque<TQueued> Queue;
  uint64_t NextId = 1;
  std::map<uint64_t, std::promise<TCommandResult>> Waiting;
  std::optional<TKeepCore> Core;

  // The session thread's own.
  std::unique_ptr<TDovrix> Board;
  // What the open board last said of itself, decoded from its description answers (a record the
  // last one left out keeps the value an earlier one gave).
  TBoardInfo Described;
  TWakeSignal StopSignal;  // ends a read wait when the session stops
  uint64_t CommandsDone = 0;
  bool InRound = false;
  TPollSnapshot Round;
  // What went to Polled last, for PollsOnChange.
  std::optional<TPollSnapshot> LastPosted;
  std::atomic<bool> PostNext = false;  // PostNextPoll: the next goes whatever it holds
  TCallbackQueue Out;
  std::thread Thread;

  void OpenBoard();
  void Run();
  // Under M: the core's notes, stamped and handed to the callback queue.
  void PostNotes();
  void PostPoll(const TPollSnapshot& s);
  void Finish(TCommandResult r);
  TOutcome Exchange(const TKeepAction& a, const std::vector<uint8_t>& data);
  void Send(const TKeepAction& a, std::optional<TQueued> command);
  // Under the lock (given): the job at the front gets its next step, or ends, until the front is
  // a request ready to go. False when the session stops meanwhile.
  bool StepJobs(std::unique_lock<std::mutex>& lock);
  // A command's result: to its caller, or to its job as the step before.
  void Done(const TQueued& command, TCommandResult r);
  uint64_t Enqueue(TQueued q, std::future<TCommandResult>* result);
};

bool TBoardSession::Impl::StepJobs(std::unique_lock<std::mutex>& lock) {
  while (!Queue.empty() && Queue.front().Job && !Queue.front().StepReady) {
    // Only this thread takes from the queue: the front stays while the lock is let go.
    TQueued& front = Queue.front();
    const std::shared_ptr<TJob> job = front.Job;
    std::optional<TCommandResult> last = front.Last;
    lock.unlock();
    std::optional<TJobStep> step = (*job)(last ? &*last : nullptr);
    lock.lock();
    if (Stop) return false;
    if (step) {
      front.Cmd = step->Cmd;
      front.Data = std::move(step->Data);
      front.StepReady = true;
      continue;
    }
    TCommandResult r = last.value_or(TCommandResult{});
    r.Id = front.Id;
    Queue.pop_front();
    lock.unlock();
    Finish(std::move(r));
    lock.lock();
    if (Stop) return false;
  }
  return true;
}

void TBoardSession::Impl::Done(const TQueued& command, TCommandResult r) {
  if (!command.Job) return Finish(std::move(r));
  std::lock_guard lock(M);
  Queue.front().Last = std::move(r);
}

void TBoardSession::Impl::OpenBoard() {
  Board = Port.Device.empty() ? std::make_unique<TDovrix>(Port.Number, Port.Map)
                              : std::make_unique<TDovrix>(Port.Device);
  Described = {};
  LastDevice = Board->DevicePath();
  LastErrno = Board->OpenErrno();
  if (Board->Error() == errNotOpenPort) {
    Board.reset();
    return;
  }
  Board->SetWake(&StopSignal);
}

void TBoardSession::Impl::PostNotes() {
  for (TSessionNote& n : Core->TakeNotes()) {
    n.At = std::chrono::system_clock::now();
    if (Cb.Note) Out.Post([this, n = std::move(n)] { Cb.Note(n); });
  }
}

void TBoardSession::Impl::PostPoll(const TPollSnapshot& s) {
  if (!Cb.Polled) return;
  if (Opt.PollsOnChange) {
    const bool asked = PostNext.exchange(false);
    if (!asked && s.Malformed.empty() && LastPosted && *LastPosted == s) return;
    LastPosted = s;
  }
  Out.PostPoll([this, s] { Cb.Polled(s); });
}

// The result goes to the Finished callback first and then to a caller waiting in Call, as one
// callback: whoever waits sees what the callback made of it. Without the callback the caller gets
// it at once.
void TBoardSession::Impl::Finish(TCommandResult r) {
  ++CommandsDone;
  auto hand = [this](TCommandResult& r) {
    std::optional<std::promise<TCommandResult>> waiter;
    {
      std::lock_guard lock(M);
      auto it = Waiting.find(r.Id);
      if (it == Waiting.end()) return;
      waiter.emplace(std::move(it->second));
      Waiting.erase(it);
    }
    waiter->set_value(std::move(r));
  };
  if (!Cb.Finished) return hand(r);
  Out.Post([this, hand, r = std::move(r)]() mutable {
    Cb.Finished(r);
    hand(r);
  });
}

// One exchange through the board object. An answer of the wrong shape for its command (judged by
// the counts the board last reported) is malformed.
TBoardSession::Impl::TOutcome TBoardSession::Impl::Exchange(const TKeepAction& a,
                                                            const std::vector<uint8_t>& data) {
  TOutcome o;
  TExchangeResult r = Board->Exchange(a.Cmd, data, a.Bound);
  o.Error = std::move(r.Error);
  switch (r.Status) {
    case TExchangeStatus::Done: {
      const TBoardInfo& b = Described;
      if (std::string e = AnswerShapeError(a.Cmd, r.Data, b.RelaysCount, b.InputsCount);
          !e.empty()) {
        o.Status = TReplyStatus::WrongLength;
        o.Error = std::move(e);
      } else {
        o.Status = TReplyStatus::Done;
        PadStates(a.Cmd, r.Data);
      }
      break;
    }
    case TExchangeStatus::Malformed:
      o.Status = TReplyStatus::Malformed;
      break;
    case TExchangeStatus::NoAnswer:
      o.Status = TReplyStatus::NoAnswer;
      break;
    case TExchangeStatus::Gone:
      o.Status = TReplyStatus::Gone;
      break;
  }
  o.Data = std::move(r.Data);
  return o;
}

// A request the core asked for, its outcome told to the core, and what it means for the poll
// round under way or the command it carried.
void TBoardSession::Impl::Send(const TKeepAction& a, std::optional<TQueued> command) {
  if (a.ForPoll && !InRound) {
    InRound = true;
    Round = {};
    Round.CommandsBefore = CommandsDone;
  }
  const TOutcome o = Exchange(a, command ? command->Data : a.Data);
  const bool ok = o.Status == TReplyStatus::Done;
  if (ok && a.Request == TRequestKind::Describe) DecodeDescription(o.Data, Described);
  if (a.ForPoll) {
    if (o.Status == TReplyStatus::Malformed) Round.Malformed = o.Error;
    if (ok && a.Request == TRequestKind::Describe) {
      Round.Answered = true;
      Round.Info = Described;
    }
    if (ok && a.Request == TRequestKind::Relays) {
      TAnswerReader in(o.Data);
      Round.Relays = ReadRelayStates(in);
    }
    if (ok && a.Request == TRequestKind::Inputs) {
      TAnswerReader in(o.Data);
      Round.Inputs = ReadInputStates(in);
    }
  }
  bool roundEnded;
  {
    std::lock_guard lock(M);
    roundEnded = Core->Answered(Clock::now(), a.Request, o.Status,
                                ok && a.Request == TRequestKind::Describe ? &Described : nullptr,
                                Board->Failures(), Board->LastFailure(), o.Error);
    Round.LineOpen = Core->LineOpen();
    Round.Restarting = Core->Restarting();
    PostNotes();
  }
  if (roundEnded && InRound) {
    InRound = false;
    PostPoll(Round);
  }
  if (command) {
    TCommandResult r;
    r.Id = command->Id;
    r.Cmd = command->Cmd;
    r.Status = StatusOf(o.Status);
    r.Data = o.Data;
    r.Error = o.Error;
    Done(*command, std::move(r));
  }
}

void TBoardSession::Impl::Run() {
  for (;;) {
    TKeepAction a;
    std::optional<TQueued> command;
    {
      std::unique_lock lock(M);
      if (Stop || !StepJobs(lock)) return;
      a = Core->Next(Clock::now(), !Queue.empty());
      if (a.Kind == TKeepAction::Wait) {
        if (a.Until == TKeepTime::max())
          Wake->wait(lock);
        else
          Wake->wait_until(lock, a.Until);
        continue;
      }
      // A command taken off the queue always gets its result: dropping it would leave its caller
      // waiting for ever.
      if (a.Kind == TKeepAction::Reject ||
          (a.Kind == TKeepAction::Send && a.Request == TRequestKind::Command)) {
        TQueued& front = Queue.front();
        if (front.Job) {
          // The job stays in front; its step goes out as a command.
          command = TQueued::Of(front.Id, front.Cmd, std::move(front.Data), front.Job);
          front.StepReady = false;
        } else {
          command = std::move(front);
          Queue.pop_front();
        }
        a.Cmd = command->Cmd;
      }
    }
    switch (a.Kind) {
      case TKeepAction::Wait:
        break;
      case TKeepAction::Open: {
        OpenBoard();
        std::lock_guard lock(M);
        if (Board)
          Core->Opened(Clock::now(), Board->DevicePath());
        else
          Core->OpenFailed(Clock::now());
        PostNotes();
        break;
      }
      case TKeepAction::Close:
        Board.reset();
        break;
      case TKeepAction::Drain: {
        if (!a.OnlyIfPending || Board->InQue()) Board->DrainInput(a.Bound);
        bool roundEnded;
        {
          std::lock_guard lock(M);
          roundEnded = Core->Drained(Clock::now(), Board->Gone());
          Round.Restarting = Core->Restarting();
          PostNotes();
        }
        if (roundEnded && InRound) {
          InRound = false;
          Round.LineOpen = false;
          PostPoll(Round);
        }
        break;
      }
      case TKeepAction::Send:
        Send(a, std::move(command));
        break;
      case TKeepAction::Reject: {
        TCommandResult r;
        r.Id = command->Id;
        r.Cmd = command->Cmd;
        Done(*command, std::move(r));
        break;
      }
      case TKeepAction::PollClosed: {
        TPollSnapshot s;
        s.CommandsBefore = CommandsDone;
        {
          std::lock_guard lock(M);
          s.Restarting = Core->Restarting();
        }
        PostPoll(s);
        break;
      }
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
  TKeepTimes times = options;
  times.AnswerBound = TDovrix::AnswerBound;
  times.Reopens = d->FirstOpen || options.RetryFirstOpen;
  d->Core.emplace(times, Clock::now(), d->FirstOpen);
  d->Core->SetFeeding(options.Feeding);
  if (options.KeepAlive.On) d->Core->SetIntent(options.KeepAlive);
  d->Thread = std::thread([this] { d->Run(); });
}

TBoardSession::~TBoardSession() {
  {
    std::lock_guard lock(d->M);
    d->Stop = true;
  }
  d->Wake->notify_all();
  d->StopSignal.Raise();
  if (d->Thread.joinable()) d->Thread.join();
  d->Out.Stop();
  std::lock_guard lock(d->M);
  for (auto& [id, waiter] : d->Waiting) {
    TCommandResult r;
    r.Id = id;
    waiter.set_value(r);
  }
  d->Waiting.clear();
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

uint64_t TBoardSession::Impl::Enqueue(TQueued q, std::future<TCommandResult>* result) {
  const std::shared_ptr<std::condition_variable> wake = Wake;
  uint64_t id;
  {
    std::lock_guard lock(M);
    id = q.Id = NextId++;
    if (result) *result = Waiting[id].get_future();
    Queue.push_back(std::move(q));
  }
  wake->notify_all();
  return id;
}

uint64_t TBoardSession::Submit(uint8_t cmd, std::vector<uint8_t> data) {
  return d->Enqueue(Impl::TQueued::Of(0, cmd, std::move(data)), nullptr);
}

TCommandResult TBoardSession::Call(uint8_t cmd, std::vector<uint8_t> data) {
  std::future<TCommandResult> result;
  d->Enqueue(Impl::TQueued::Of(0, cmd, std::move(data)), &result);
  return result.get();
}

uint64_t TBoardSession::SubmitJob(TJob job) {
  return d->Enqueue(Impl::TQueued::Of(0, 0, {}, std::make_shared<TJob>(std::move(job))), nullptr);
}

TCommandResult TBoardSession::CallJob(TJob job) {
  std::future<TCommandResult> result;
  d->Enqueue(Impl::TQueued::Of(0, 0, {}, std::make_shared<TJob>(std::move(job))), &result);
  return result.get();
}

void TBoardSession::SetKeepAlive(const TKeepAlive& k) {
  const std::shared_ptr<std::condition_variable> wake = d->Wake;
  {
    std::lock_guard lock(d->M);
    d->Core->SetIntent(k);
  }
  wake->notify_all();
}

void TBoardSession::PostNextPoll() {
  d->PostNext = true;
}

void TBoardSession::SetFeeding(bool on) {
  const std::shared_ptr<std::condition_variable> wake = d->Wake;
  {
    std::lock_guard lock(d->M);
    d->Core->SetFeeding(on);
  }
  wake->notify_all();
}

TKeepStatus TBoardSession::Status() const {
  std::lock_guard lock(d->M);
  return d->Core->Status();
}

bool TBoardSession::KeepingAlive() const {
  std::lock_guard lock(d->M);
  return d->Core->Restarting();
}

bool TBoardSession::Converged() const {
  std::lock_guard lock(d->M);
  return d->Core->Status().Converged();
}
