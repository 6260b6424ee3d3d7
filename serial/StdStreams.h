// The standard streams made safe before a program opens anything: a program started with stdin,
// stdout or stderr closed would otherwise hand the number to the next file, pipe or port it
// opens, and its log lines would go there.
#pragma once

// Opens every one of fds 0, 1 and 2 that is closed on the null device (0 for reading, 1 and 2 for
// writing). Call first in main, before any other file is opened or any thread starts. False when
// one of them could not be opened. On Windows the C run-time keeps its three numbers whether or
// not the program has the handles, so nothing is done there.
bool OpenClosedStdStreams();
