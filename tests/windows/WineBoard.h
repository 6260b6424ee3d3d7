// The COM ports the Wine harness (tests/wine) gives a Windows test program: the simulated board on
// one that answers, a silent board on another, and a number nothing stands behind. Taken from the
// environment: DOVRIX_TEST_COM, DOVRIX_SILENT_COM, DOVRIX_ABSENT_COM; for the hang-up test alone,
// DOVRIX_REPLUG_COM: a board with its watchdog armed that the harness unplugs once it has had
// restarts, and plugs in again on another device behind the same number.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

inline uint8_t ComFromEnv(const char* name) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  if (n < 1 || n > 255) ADD_FAILURE() << name << " is not set: run this program through tests/wine";
  return static_cast<uint8_t>(n);
}

inline uint8_t AnsweringCom() {
  return ComFromEnv("DOVRIX_TEST_COM");
}
inline uint8_t SilentCom() {
  return ComFromEnv("DOVRIX_SILENT_COM");
}
inline uint8_t AbsentCom() {
  return ComFromEnv("DOVRIX_ABSENT_COM");
}
inline uint8_t ReplugCom() {
  return ComFromEnv("DOVRIX_REPLUG_COM");
}

using Clock = std::chrono::steady_clock;
inline long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
