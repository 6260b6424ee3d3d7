// WriteConsoleText: the text of --help, --version or a wrong option, for whoever started the window
// program. On Linux its standard streams; on Windows, where a window program has no console of its
// own, the streams it was given (a pipe or a file), else the console of the program that started it
// (a command prompt), else a message box.
#pragma once

#include <string>

enum class TTextKind { Info, Error };

void WriteConsoleText(const std::string& text, TTextKind kind);
