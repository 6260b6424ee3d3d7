// The console's output code page while dovrixctl writes UTF-8 to it (Windows): set on the way in
// and given back on every way out, so that a later program in the same console (an OEM program's
// Cyrillic) finds the page it left. On POSIX systems both do nothing.
#pragma once

// When the standard output is a console: saves its output code page, sets it to UTF-8 and makes
// the C run-time hand the bytes to the console whole; the saved page comes back when the program
// ends (a return from main or exit()), and on a Ctrl+C or Ctrl+Break that ends it. Without a
// console nothing changes.
void UseUtf8Console();
// Writes out what the standard streams still hold and gives the console its saved page back, at
// once (for the console's close and the system's shutdown, which end the program without a
// return). Harmless when called again or without UseUtf8Console.
void RestoreConsoleCodePage();
