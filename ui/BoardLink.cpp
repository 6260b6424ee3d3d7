// The board session's results, carried over to the window's thread.
#include "BoardLink.h"

#include <QMetaObject>

TBoardLink::TBoardLink(TBoardPort port, const TKeepAlive& keepAlive, QObject* parent)
    : QObject(parent) {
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
        this, [this, n] { emit Noted(n); }, Qt::QueuedConnection);
  };
  TSessionOptions opt;
  opt.KeepAlive = keepAlive;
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

void TBoardLink::TakePoll() {
  {
    std::lock_guard lock(FPollMutex);
    FLast = FNewest;
    FPollPosted = false;
  }
  emit Polled(FLast);
}
