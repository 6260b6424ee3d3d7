// A virtual X server (Xvfb) for the Windows window under Wine: started on a free display, which
// DISPLAY then names for every program the test starts. Needs XVFB_PATH.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "WaitUntil.h"

// The server, running; nothing (and a failure of the test) when it did not start.
inline std::unique_ptr<TChildProcess> StartVirtualDisplay() {
  ::unsetenv("WAYLAND_DISPLAY");
  // The server picks a free display and tells its number on the given descriptor.
  auto x = std::make_unique<TChildProcess>(
      XVFB_PATH, std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1024x768x24",
                                          "-nolisten", "tcp"});
  if (!WaitUntil([&] { return x->Out().find('\n') != std::string::npos; }, 30s)) {
    ADD_FAILURE() << "Xvfb did not start: " << x->Err();
    return nullptr;
  }
  ::setenv("DISPLAY", (":" + x->Out().substr(0, x->Out().find('\n'))).c_str(), 1);
  return x;
}
