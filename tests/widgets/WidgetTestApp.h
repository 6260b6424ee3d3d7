// Shared helpers of the widget tests: one QApplication for the whole program (offscreen unless
// the environment names a platform) and a bounded wait for a window to be exposed.
#pragma once

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "WaitUntil.h"

inline QApplication& WidgetTestApp() {
  static int argc = 1;
  static char arg0[] = "dovrix-widget-tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Shows w and processes events until its window is exposed; false when it still is not after the
// bound.
inline bool ShowExposed(QWidget& w) {
  w.show();
  return WaitUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }, WaitBound,
                   [] { QApplication::processEvents(QEventLoop::AllEvents, 10); });
}
