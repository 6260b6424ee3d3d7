// How the main window keeps up while its board session polls a simulated board over a
// pseudo-terminal: how long a click waits for the window to repaint, how soon after the window
// shows the first request reaches the board, and what drawing one poll costs on the window's
// thread. The window never waits on the line, so a silent board should cost a click no more than
// an answering one: p99 click-to-repaint within one frame (16 ms); the first request within 5 ms
// of show().
//
// Latencies are counters in microseconds (p50_us, p99_us, max_us) over many samples; run with
// QT_QPA_PLATFORM unset to get the offscreen platform.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MainForm.h"
#include "MainFormProbe.h"
#include "SimBoard.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Runs the event loop (sleeping between events) for about ms milliseconds.
void PumpFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

bool PumpUntil(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return pred();
    PumpFor(1);
  }
  return true;
}

// p50, p99 and max of the samples, and how many there were.
void ReportLatency(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.back();
  state.counters["samples"] = static_cast<double>(us.size());
}

// Closes every message box the window opens (from inside its modal loop) and counts them: a box
// would stop the window's own loop, and none should come from a sound or a silent board.
class TBoxCloser {
 public:
  TBoxCloser() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          ++Closed;
          box->done(0);
        }
    });
    FTimer.start(20);
  }
  int Closed = 0;

 private:
  QTimer FTimer;
};

// A simulated board registered as COM1 of a temporary config folder, and the window on it (made,
// not shown).
class TWindowRig {
 public:
  explicit TWindowRig(TSimFault fault = TSimFault::None) {
    FSim.SetFault(fault);
    char tmpl[] = "/tmp/dovrix-bench-XXXXXX";
    FDir = mkdtemp(tmpl);
    fs::create_directories(FDir / "ports");
    fs::create_symlink(FSim.SlavePath(), FDir / "ports" / "COM1");
    TAppEnv env;
    env.ConfigDir = FDir;
    Window = std::make_unique<TfrmMain>(env);
  }
  ~TWindowRig() {
    Window->close();
    Window.reset();
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  TWindowRig(const TWindowRig&) = delete;
  TWindowRig& operator=(const TWindowRig&) = delete;

  // Shows the window and waits until the board is open and, for an answering board, its first
  // poll has been drawn.
  bool Show(bool answering) {
    Window->show();
    return PumpUntil(
        [&] {
          return Probe(*Window).Activated && Probe(*Window).Board &&
                 (!answering || Ui(*Window).lbDeviceName->text() == "Dovrix-SIM");
        },
        3000);
  }
  TSimBoard& Sim() { return FSim; }

  std::unique_ptr<TfrmMain> Window;

 private:
  TSimBoard FSim;
  fs::path FDir;
};

// A small widget on top of the window: a RepaintAsked event makes it ask for a repaint, as a
// click's handler would, and it tells when it has been painted.
class TPaintProbe : public QWidget {
 public:
  static inline const QEvent::Type RepaintAsked =
      static_cast<QEvent::Type>(QEvent::registerEventType());

  explicit TPaintProbe(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, 6, 6);
    show();
    raise();
  }
  std::function<void()> Painted;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != RepaintAsked) return QWidget::event(e);
    update();
    return true;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), (FFlip = !FFlip) ? Qt::black : Qt::white);
    p.end();
    if (Painted) Painted();
  }

 private:
  bool FFlip = false;
};

// Click to repaint. A user thread stands for the window system: at moments of its own, 2 to 7 ms
// after the last sample ended (varied, so they fall everywhere between polls), it posts a press
// and release on relay button 1 and a repaint request to the probe; the sample ends when the
// probe has been painted. The sample starts on that thread, so time the window's thread spends
// busy before it gets to the click counts too. The window's own loop runs throughout, with the
// session's polls arriving as they come.
std::vector<double> ClickToPaint(TfrmMain& window, int samples) {
  TPaintProbe probe(&window);
  PumpFor(30);  // its first paint
  QToolButton* button = Ui(window).btnRelay[0];
  const QPointF at = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(at);

  std::mutex m;
  std::condition_variable painted;
  std::vector<double> us;  // guarded by m
  us.reserve(static_cast<size_t>(samples));
  std::optional<Clock::time_point> t0;  // guarded by m: a sample is waiting for its paint
  probe.Painted = [&] {
    const auto t1 = Clock::now();
    std::lock_guard lock(m);
    if (!t0) return;
    us.push_back(Micros(t1 - *t0));
    t0.reset();
    painted.notify_all();
  };

  QEventLoop loop;
  std::thread user([&] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> gapUs(2000, 7000);
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(rng)));
      std::unique_lock lock(m);
      t0 = Clock::now();
      for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            button,
            new QMouseEvent(type, at, global, Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
      QCoreApplication::postEvent(&probe, new QEvent(TPaintProbe::RepaintAsked));
      // A paint that never comes ends the run rather than hanging it.
      if (!painted.wait_for(lock, std::chrono::seconds(5), [&] { return !t0; })) break;
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  user.join();
  probe.Painted = nullptr;
  return us;
}

void BM_ClickToRepaint(benchmark::State& state, TSimFault fault) {
  const bool answering = fault == TSimFault::None;
  TWindowRig rig(fault);
  TBoxCloser boxes;
  if (!rig.Show(answering)) return state.SkipWithError("the window did not open the board");
  const auto polls0 = rig.Sim().RequestsOf(cmdGetInfo).size();
  std::vector<double> us;
  for (auto _ : state) us = ClickToPaint(*rig.Window, static_cast<int>(state.range(0)));
  if (us.size() < static_cast<size_t>(state.range(0)))
    return state.SkipWithError("a repaint never came");
  ReportLatency(state, us);
  state.counters["polls"] = static_cast<double>(rig.Sim().RequestsOf(cmdGetInfo).size() - polls0);
  state.counters["boxes"] = boxes.Closed;
  if (answering && Ui(*rig.Window).lbDeviceName->text() != "Dovrix-SIM")
    state.SkipWithError("the board stopped answering");
}
BENCHMARK_CAPTURE(BM_ClickToRepaint, answering, TSimFault::None)
    ->ArgName("samples")
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ClickToRepaint, silent, TSimFault::Silence)
    ->ArgName("samples")
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From show() until the board has received the window's first request (the board's own time
// stamp), a fresh window and board each time; making them is not counted. first_us is the first
// window's (in a program run with only this benchmark, a cold start, as at the program's start);
// show_p50_us is the part spent inside show() itself (polish, layout, the platform window). The
// label gives the median against the goal of 5 ms.
constexpr double FirstRequestGoalMs = 5;

void BM_FirstRequestAfterShow(benchmark::State& state) {
  std::vector<double> us, inShow;
  for (auto _ : state) {
    TWindowRig rig;
    const auto t0 = Clock::now();
    rig.Window->show();
    inShow.push_back(Micros(Clock::now() - t0));
    if (!PumpUntil([&] { return !rig.Sim().Requests().empty(); }, 3000)) {
      state.SkipWithError("no request reached the board");
      break;
    }
    const auto elapsed = rig.Sim().Requests().front().At - t0;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    us.push_back(Micros(elapsed));
  }
  if (us.empty()) return;
  state.counters["first_us"] = us.front();
  ReportLatency(state, us);
  std::sort(inShow.begin(), inShow.end());
  state.counters["show_p50_us"] = inShow[inShow.size() / 2];
  static std::string label;  // kept past the run for the report
  const double p50ms = state.counters["p50_us"] / 1000.0;
  char text[96];
  std::snprintf(text, sizeof text, "first request %.1f ms after show (median); goal 5 ms: %s",
                p50ms, p50ms <= FirstRequestGoalMs ? "met" : "missed");
  label = text;
  state.SetLabel(label);
}
BENCHMARK(BM_FirstRequestAfterShow)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// Drawing one poll on the window's thread: BoardPolled with the panel of a real poll (computed
// beforehand, as the board link does where the poll arrives), the session stopped so nothing else
// reaches the window. With arg 1 the relay and input lamps flip every time and the window repaints
// what changed.
void BM_DrawPoll(benchmark::State& state) {
  const bool repaint = state.range(0) != 0;
  TWindowRig rig;
  if (!rig.Show(true)) return state.SkipWithError("the board did not answer");
  const TPollSnapshot polled = Probe(*rig.Window).Board->Last();
  Probe(*rig.Window).Board.reset();
  if (!polled.Answered || !polled.Relays || !polled.Inputs)
    return state.SkipWithError("the poll was not whole");
  TPollSnapshot flipped = polled;
  for (bool& on : *flipped.Relays) on = !on;
  for (bool& on : *flipped.Inputs) on = !on;
  const TPanel& shown = Probe(*rig.Window).Shown();
  const TPanelWords& words = Probe(*rig.Window).Words();
  const TPanel polledPanel = PanelOf(polled, {}, shown, words);
  const TPanel flippedPanel = PanelOf(flipped, {}, shown, words);
  QApplication::processEvents();
  bool flip = false;
  for (auto _ : state) {
    flip = repaint && !flip;
    if (flip)
      Probe(*rig.Window).BoardPolled(flippedPanel, flipped);
    else
      Probe(*rig.Window).BoardPolled(polledPanel, polled);
    if (repaint) QApplication::processEvents();
  }
}
BENCHMARK(BM_DrawPoll)->ArgName("repaint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Dovrix"));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
