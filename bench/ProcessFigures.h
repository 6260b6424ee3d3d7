// What the benchmarks read of a process they started, from /proc: its CPU time and resident
// memory; and a wait paced finer than the tests' own, for figures in microseconds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "WaitUntil.h"

// CPU time of every thread of the process, to the nanosecond (schedstat's first field).
inline double CpuSeconds(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "schedstat");
    double used = 0;
    if (in >> used) ns += used;
  }
  return ns / 1e9;
}

// The resident memory in kB (VmRSS).
inline long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// WaitUntil checking every 100 µs, so that the moment a condition came is known that closely.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  return WaitUntil(done, bound,
                   [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
}
