// The board session's results, carried over to the window's thread, and what the window keeps of
// the board's watchdog.
#include "BoardLink.h"

#include <QMetaObject>

TBoardLink::TBoardLink(TBoardPort port, const TKeepAlive& keepAlive, QObject* parent)
    : QObject(parent), FPortNumber(port.Number) {
  FDisarmBound.setSingleShot(true);
  FDisarmBound.setTimerType(Qt::PreciseTimer);  // a coarse timer may end the wait 5 % early
  connect(&FDisarmBound, &QTimer::timeout, this, [this] { EndDisarm(false); });
  TSessionCallbacks cb;
  // Each runs on the session's callback thread and only queues work for this object's thread;
  // queued work for an object that is gone is dropped by Qt.
  cb.Polled = [this](const TPollSnapshot& s) {
    {
      std::lock_guard lock(FPollMutex);
      FNewest = s;
    }
    if (!FPollPosted.exchange(true))
      QMetaObject::invokeMethod(this, &TBoardLink::TakePoll, Qt::QueuedConnection);
  };
  cb.Finished = [this](const TCommandResult& r) {
    QMetaObject::invokeMethod(
        this,
        [this, r] {
          auto it = FPending.find(r.Id);
          if (it == FPending.end()) return;
          TDone done = std::move(it->second);
          FPending.erase(it);
          if (done) done(r);
        },
        Qt::QueuedConnection);
  };
  cb.Note = [this](const TSessionNote& n) {
    QMetaObject::invokeMethod(
        this, [this, n] { TakeNote(n); }, Qt::QueuedConnection);
  };
  TSessionOptions opt;
  opt.KeepAlive = keepAlive;
  opt.RetryFirstOpen = true;
  FSession = std::make_unique<TBoardSession>(std::move(port), std::move(cb), opt);
}

TBoardLink::~TBoardLink() {
  FSession.reset();  // no callback runs after this
}

uint64_t TBoardLink::Send(uint8_t cmd, std::vector<uint8_t> data, TDone done) {
  const uint64_t id = FSession->Submit(cmd, std::move(data));
  FPending.emplace(id, std::move(done));
  return id;
}

void TBoardLink::SetKeepAlive(const TKeepAlive& k) {
  FDisarmBound.stop();
  FSession->SetKeepAlive(k);
}

bool TBoardLink::KeepsArmed() const {
  const TKeepStatus s = FSession->Status();
  if (!s.Kept.On || s.Kept.Period == 0) return false;
  return s.Kept.Start == TKeepAlive::ArmNow || s.Converged() || s.Restarting;
}

bool TBoardLink::Unfed() const {
  const TWDT& w = FLast.Info.WDT;
  return FLast.Answered && w.Enabled && w.Timeout > 0 && w.Cnt + 2 <= w.Timeout && !KeepingAlive();
}

void TBoardLink::Disarm(std::chrono::milliseconds bound) {
  SetKeepAlive(Kept().Disarmed());
  FDisarmBound.start(bound);
}

void TBoardLink::EndDisarm(bool confirmed) {
  // Kept disarmed no longer: a later arming by hand must stay as the user made it.
  SetKeepAlive({});
  emit DisarmEnded(confirmed);
}

void TBoardLink::TakeNote(const TSessionNote& n) {
  // The disarming's end is the session's status: a note still queued from before says nothing of
  // it.
  if (n.Event == TSessionEvent::DisarmConfirmed && Disarming() && FSession->Converged() &&
      Kept().Period == 0)
    EndDisarm(true);
  emit Noted(n);
}

void TBoardLink::TakePoll() {
  {
    std::lock_guard lock(FPollMutex);
    FLast = FNewest;
    FPollPosted = false;
  }
  emit Polled(FLast);
}
