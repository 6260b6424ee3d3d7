// The console's code page on POSIX systems: a terminal takes the bytes as they are (the locale
// says how it shows them), so there is nothing to set or give back.
#include "ConsoleCodePage.h"

void UseUtf8Console() {}

void RestoreConsoleCodePage() {}
