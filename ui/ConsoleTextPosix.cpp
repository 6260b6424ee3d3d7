// The window program's text output on Linux: standard output, or standard error for errors.
#include <cstdio>

#include "ConsoleText.h"

void WriteConsoleText(const std::string& text, TTextKind kind) {
  std::FILE* out = kind == TTextKind::Error ? stderr : stdout;
  std::fputs(text.c_str(), out);
  std::fflush(out);
}
