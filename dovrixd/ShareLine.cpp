// A shared line: frames from the pseudo-terminal to the board session and the answers back.
#include "ShareLine.h"

#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "CommandSet.h"
#include "Frame.h"
#include "OutsideText.h"
#include "PseudoTerminal.h"
#include "RequestScanner.h"
#include "ShareFolder.h"

// Offers the board under a further COM number, so that another program can talk to it while one
// session keeps the real line. Open claims the number and publishes the pseudo-terminal, and
// Attach then starts the thread that scans the client's bytes into requests. Serve filters each
// request, passes it to the session and writes the answer back. Close only signals that thread;
// the destructor joins it.
TShareLine::TShareLine(int com, std::filesystem::path portFolder, TJournal& log)
    : FCom(com), FPortFolder(std::move(portFolder)), FLog(log) {}

TShareLine::~TShareLine() {
  FStop.Raise();
  if (FThread.joinable()) FThread.join();
  // Runs after the join, so the thread no longer polls these descriptors, and before Release, so
  // the entry goes while the number is still claimed.
  if (FLinked) FClaim.RemoveEntry(FSlavePath);
  FClaim.Release();
  for (int fd : {FSlave, FMaster})
    if (fd >= 0) ::close(fd);
}

bool TShareLine::Open(std::string& why) {
  const std::string name = "COM" + std::to_string(FCom);
  // The folder is held by descriptor from here on: the claim makes the entry and its lock in it.
  TShareFolder folder;
  if (!folder.Open(FPortFolder, why)) return false;
  if (!folder.Advice().empty()) FLog.Write(TLevel::Warning, folder.Advice());
  bool replaced = false;
  if (!FClaim.Take(folder.Fd(), FPortFolder, FCom, why) ||
      !FClaim.ClearStaleEntry("--share", replaced, why))
    return false;
  if (replaced) FLog.Write(TLevel::Notice, name + " was left behind by a program that is gone");
  TPseudoTerminal pty;
  std::string failed;
  if (!OpenPseudoTerminal(pty, failed)) {
    why = "cannot make a pseudo-terminal for " + name + ": " + failed;
    return false;
  }
  FMaster = pty.Master;
  FSlave = pty.Slave;
  FSlavePath = pty.SlavePath;
  // The line is for whoever may use the serial ports (the group dialout owns them), nobody else.
  const group* dialout = ::getgrnam("dialout");
  const bool grouped = dialout && ::fchown(FSlave, static_cast<uid_t>(-1), dialout->gr_gid) == 0;
  ::fchmod(FSlave, grouped ? 0660 : 0600);
  if (!FClaim.LinkEntry(FSlavePath, why)) return false;
  FLinked = true;
  FLog.Write(TLevel::Notice, name + " (" + FSlavePath + ") shares the board");
  return true;
}

void TShareLine::Attach(TBoardSession* session, TRelayGuard guard, TStopQuery stop) {
  FSession = session;
  FGuard = std::move(guard);
  FStopQuery = std::move(stop);
  FThread = std::thread([this] { Run(); });
}

void TShareLine::Close() {
  // Set before the stop is raised, so requests left over from the last read are dropped.
  FClosed = true;
  FStop.Raise();
}

// Reads what the client writes; every ":…;" is one request (see TRequestScanner). Every opening
// of the line by a client is a connection of its own, seen through inotify on the line's device.
void TShareLine::Run() {
  TRequestScanner scanner;
  int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (opens >= 0 && ::inotify_add_watch(opens, FSlavePath.c_str(), IN_OPEN) < 0) {
    ::close(opens);
    opens = -1;
  }
  for (;;) {
    pollfd fds[3] = {{FMaster, POLLIN, 0}, {FStop.Native(), POLLIN, 0}, {opens, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[2].revents & POLLIN) {
      // Taken before the data that came with it: the new client's first unknown request is told.
      alignas(inotify_event) char events[1024];
      while (::read(opens, events, sizeof events) > 0) {
      }
      FUnknownTold = false;
    }
    if (!(fds[0].revents & POLLIN)) {
      // No client and no data: the master reports a hang-up until one opens the line.
      ::poll(fds + 1, 1, 50);
      continue;
    }
    char buf[512];
    const ssize_t n = ::read(FMaster, buf, sizeof buf);
    if (n <= 0) continue;
    for (const std::string& frame : scanner.Feed({buf, static_cast<size_t>(n)}))
      if (!FClosed) Serve(frame);
  }
  if (opens >= 0) ::close(opens);
}

// Logs the first request of a connection that is not passed on for not being the board's.
void TShareLine::TellUnknown(const std::string& frame, const std::string& what) {
  if (std::exchange(FUnknownTold, true)) return;
  FLog.Write(TLevel::Notice, "COM" + std::to_string(FCom) + ": a client's request '" +
                                 OutsideText(frame, 40) + "' " + what +
                                 ": not passed on; told once a connection");
}

void TShareLine::Serve(const std::string& frame) {
  auto request = DecodeRequest(frame);
  if (!request) return TellUnknown(frame, "is no frame the board reads");
  // What the board would not take gets no answer, as from a board that did not confirm it.
  switch (JudgeClientCommand(request->Cmd, request->Data)) {
    case TClientCommand::Known:
      break;
    case TClientCommand::Unknown:
      return TellUnknown(frame, "is no command of the board's");
    case TClientCommand::WrongData:
      return TellUnknown(
          frame, "carries data that command " + std::to_string(request->Cmd) + " does not take");
  }
  const bool watchdog = request->Cmd == cmdResetWDT || request->Cmd == cmdSetWDTPCReset ||
                        request->Cmd == cmdSetWDTLoadOff;
  const TFeedStop stop = watchdog && FStopQuery ? FStopQuery() : TFeedStop{};
  switch (JudgeClientWatchdog(request->Cmd, request->Data, !stop.Check.empty())) {
    case TClientWatchdog::Pass:
      break;
    case TClientWatchdog::Arming:
      if (!std::exchange(FArmingTold, true))
        FLog.Write(TLevel::Notice, "COM" + std::to_string(FCom) +
                                       ": a client's arming of the watchdog is not passed on "
                                       "(dovrixd keeps the watchdog); told once");
      return;
    case TClientWatchdog::HeldByCheck:
      // Told once a stop: a client that feeds every 300 ms would fill the log otherwise.
      if (std::exchange(FHeldTold, stop.Number) != stop.Number)
        FLog.Write(TLevel::Warning,
                   "a client of COM" + std::to_string(FCom) + " restarts the watchdog (command " +
                       std::to_string(request->Cmd) + ") while check '" + OutsideText(stop.Check) +
                       "' keeps the restarts stopped: not passed on");
      return;
  }
  if (request->Cmd == cmdSetRelays && !FGuard(request->Data)) return;
  const TCommandResult r = FSession->Call(request->Cmd, request->Data);
  if (!r.Ok()) return;
  const std::string answer = EncodeAnswer(r.Data);
  size_t done = 0;
  while (done < answer.size()) {
    const ssize_t w = ::write(FMaster, answer.data() + done, answer.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{FMaster, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) return;
      continue;
    }
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}
