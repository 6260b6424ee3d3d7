// The board session's results, carried over to the window's thread, and what the window keeps of
// the board's watchdog.
#include "BoardLink.h"

#include <QMetaObject>
#include <utility>

TBoardLink::TBoardLink(TBoardPort port, const TKeepAlive& keepAlive, const TPanel& shown,
                       const TPanelSettings& settings, TPanelWords words, QObject* parent)
    : QObject(parent),
      FPortNumber(port.Number),
      FBase(shown),
      FSettings(settings),
      FWords(std::move(words)) {
  FDisarmBound.setSingleShot(true);
  FDisarmBound.setTimerType(Qt::PreciseTimer);  // a coarse timer may end the wait 5 % early
  connect(&FDisarmBound, &QTimer::timeout, this, [this] { EndDisarm(false); });
  TSessionCallbacks cb;
  // Each runs on the session's callback thread and only queues work for this object's thread;
  // queued work for an object that is gone is dropped by Qt.
  cb.Polled = [this](const TPollSnapshot& s) { TakeSnapshot(s); };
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
  opt.PollsOnChange = true;  // the panel changes only with what a poll holds
  FSession = std::make_unique<TBoardSession>(std::move(port), std::move(cb), opt);
  FSessionMade = FSession.get();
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
  return CountsDownUnfed(FLast, KeepingAlive());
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

void TBoardLink::TakeSnapshot(const TPollSnapshot& s) {
  // On the session's callback thread: the window's thread hears only of a poll that changes what
  // it shows, so an idle board costs it a repaint a second (its clock), not ten.
  {
    std::lock_guard lock(FPollMutex);
    const TPanel p = PanelOf(s, FSettings, FBase, FWords);
    // A panel the same poll would change again (the relay lists of a board of more than eight
    // relays are rebuilt at every poll) needs the next poll too, unchanged or not.
    if (PanelOf(s, FSettings, p, FWords) != p)
      if (TBoardSession* session = FSessionMade.load()) session->PostNextPoll();
    // The panel before this poll is the one last handed over, unless the window has shown another
    // since (which asks for a repost). A malformed answer is told every time it comes.
    const bool unchanged = p == FBase;
    FBase = p;
    if (unchanged && !FRepost && s.Malformed.empty()) return;
    FRepost = false;
    FNewest = s;
    FNewestPanel = p;
  }
  if (!FPollPosted.exchange(true))
    QMetaObject::invokeMethod(this, &TBoardLink::TakePoll, Qt::QueuedConnection);
}

void TBoardLink::ShowFrom(const TPanel& shown, const TPanelSettings& settings) {
  std::lock_guard lock(FPollMutex);
  FBase = shown;
  FSettings = settings;
  FRepost = true;
  FSession->PostNextPoll();
}

void TBoardLink::SetPanelSettings(const TPanelSettings& settings) {
  std::lock_guard lock(FPollMutex);
  FSettings = settings;
  FRepost = true;
  FSession->PostNextPoll();
}

void TBoardLink::TakePoll() {
  TPanel p;
  {
    std::lock_guard lock(FPollMutex);
    FLast = FNewest;
    p = FNewestPanel;
    FPollPosted = false;
  }
  emit Polled(p, FLast);
}
