// The board session's results, carried over to the window's thread, and what the window keeps of
// the board's watchdog.
#include "BoardLink.h"

#include <QMetaObject>

TBoardLink::TBoardLink(TBoardPort port, const TKeepAlive& keepAlive, QObject* parent)
    : QObject(parent), FPortNumber(port.Number), FKept(keepAlive) {
  FDisarmBound.setSingleShot(true);
  FDisarmBound.setTimerType(Qt::PreciseTimer);  // a coarse timer may end the wait 5 % early
  connect(&FDisarmBound, &QTimer::timeout, this, [this] { EndDisarm(false); });
  TSessionCallbacks cb;
  // Each runs on the session's thread and only queues work for this object's thread; queued work
  // for an object that is gone is dropped by Qt.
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
  FLineOpen = FSession->Opened();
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
  FKept = k;
  FSession->SetKeepAlive(k);
}

bool TBoardLink::KeepsArmed() const {
  if (!FKept.On || FKept.Period == 0) return false;
  return FKept.Start == TKeepAlive::ArmNow || FSession->Converged() || FSession->KeepingAlive();
}

bool TBoardLink::Unfed() const {
  const TWDT& w = FLast.Info.WDT;
  return FLast.Answered && w.Enabled && w.Timeout > 0 && w.Cnt + 2 <= w.Timeout && !KeepingAlive();
}

void TBoardLink::Disarm(std::chrono::milliseconds bound) {
  TKeepAlive k;
  k.On = true;
  k.Period = 0;
  k.Relay = FKept.Relay;
  k.LoadOff = FKept.LoadOff;
  k.Start = TKeepAlive::ArmNow;
  k.Interval = FKept.Interval;
  SetKeepAlive(k);
  FDisarmBound.start(bound);
}

void TBoardLink::EndDisarm(bool confirmed) {
  // Kept disarmed no longer: a later arming by hand must stay as the user made it.
  SetKeepAlive({});
  emit DisarmEnded(confirmed);
}

void TBoardLink::TakeNote(const TSessionNote& n) {
  switch (n.Event) {
    case TSessionEvent::LineGone:
      FLineOpen = false;
      break;
    case TSessionEvent::LineBack:
      FLineOpen = true;
      break;
    case TSessionEvent::LetGo:
      // Only a watchdog kept if the board reports it so is let go; a note still queued from
      // before the window changed what is kept says nothing of the new.
      if (FKept.Start == TKeepAlive::FeedIfArmed && !Disarming()) FKept = {};
      break;
    case TSessionEvent::DisarmConfirmed:
      if (Disarming()) EndDisarm(true);
      break;
    default:
      break;
  }
  emit Noted(n);
}

void TBoardLink::TakePoll() {
  {
    std::lock_guard lock(FPollMutex);
    FLast = FNewest;
    FPollPosted = false;
  }
  FLineOpen = FLast.LineOpen;
  emit Polled(FLast);
}
