// Cost of one full paint of the LED display: a 77 × 30 control (the size the window uses)
// showing a four-character caption, drawn off-screen into an image.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "LEDDisplay.h"

static void BM_RenderLEDDisplay77x30(benchmark::State& state) {
  TLEDDisplay display;
  display.SetCaption("1800");
  for (auto _ : state) {
    QImage image = display.Render(77, 30);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_RenderLEDDisplay77x30)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
