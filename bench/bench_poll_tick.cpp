// Cost of one poll tick of the main window against the simulated board over a pseudo-terminal:
// the three exchanges (description, relays, inputs) and the display update. The second variant
// also lets the window repaint what the tick changed, with the relay lamps flipping every tick.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "MainForm.h"
#include "SimBoard.h"

namespace fs = std::filesystem;

namespace {

// A simulated board on COM1 of a temporary config folder, and the window opened on it with its
// own timer stopped, so the benchmark drives the ticks.
class TPollRig {
 public:
  TPollRig() {
    char tmpl[] = "/tmp/dovrix-bench-XXXXXX";
    FDir = mkdtemp(tmpl);
    fs::create_directories(FDir / "ports");
    fs::create_symlink(FSim.SlavePath(), FDir / "ports" / "COM1");
    TAppEnv env;
    env.ConfigDir = FDir;
    Window = std::make_unique<TfrmMain>(env);
    Window->show();
    QElapsedTimer t;
    t.start();
    while (!Window->Activated && t.elapsed() < 3000) QApplication::processEvents();
    Window->Timer->stop();
    QApplication::processEvents();
  }
  ~TPollRig() {
    Window.reset();
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  bool Answering() const { return Window->lbDeviceName->text() == "Dovrix-SIM"; }
  TSimBoard& Sim() { return FSim; }

  std::unique_ptr<TfrmMain> Window;

 private:
  fs::path FDir;
  TSimBoard FSim;
};

void BM_PollTick(benchmark::State& state) {
  TPollRig rig;
  if (!rig.Window->Board) return state.SkipWithError("the board did not open");
  for (auto _ : state) rig.Window->TimerTimer();
  if (!rig.Answering()) state.SkipWithError("the board did not answer");
}
BENCHMARK(BM_PollTick)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PollTickAndRepaint(benchmark::State& state) {
  TPollRig rig;
  if (!rig.Window->Board) return state.SkipWithError("the board did not open");
  bool on = false;
  for (auto _ : state) {
    state.PauseTiming();
    on = !on;
    rig.Sim().SetRelays({on, !on, on, !on, false, false, false, false});
    state.ResumeTiming();
    rig.Window->TimerTimer();
    QApplication::processEvents();
  }
  if (!rig.Answering()) state.SkipWithError("the board did not answer");
}
BENCHMARK(BM_PollTickAndRepaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
