// The runs of dovrixctl's board commands: one per command struct, each the board's operations and
// then their words; `wdt keepalive` restarts the watchdog until the user stops it.
#include "CtlCommands.h"

#include <algorithm>
#include <ostream>

#include "CtlWords.h"
#include "WatchCommand.h"

namespace {

// How often `wdt keepalive` restarts the count, and asks a board that does not answer at its
// start.
constexpr auto KeepAlivePace = std::chrono::milliseconds(300);
constexpr auto StartPace = std::chrono::milliseconds(500);

// A command's run: the board's operations, where its words go, and how failures are told.
struct TRun {
  TBoardOps& Ops;
  TCtlOutput& Io;
  const TBoardNames& Names;

  int Fail(int code, const std::string& text) { return ReportFailure(Io.Err, Io.Json, code, text); }
  // An operation that failed, in dovrixctl's words: the relay and channel the command named.
  template <typename T>
  int Failed(const TOpResult<T>& r, int relay = 0, uint8_t channel = 0) {
    return Fail(exBoard, FailureText(r, Io.Json, relay, channel));
  }
  // A JSON object, or text, as the command line asked.
  int Done(const TWorded& words) {
    Io.Out << (Io.Json ? words.Json.Text() + "\n" : words.Text);
    return exDone;
  }
  // The operation's words when it was done, else its failure's.
  template <typename T, typename F>
  int Told(const TOpResult<T>& r, F&& words, int relay = 0, uint8_t channel = 0) {
    return r.Ok() ? Done(words(r.Value)) : Failed(r, relay, channel);
  }

  int operator()(const TInfoCmd&) { return Told(Ops.Describe(), InfoWords); }
  int operator()(const TStatesCmd& c) {
    return Told(Ops.States(c.Relays),
                [&](const TStates& s) { return StatesWords(s, c.Relays, Names); });
  }
  int operator()(const TSwitchCmd& c) {
    return Told(
        Ops.Switch(c.Relay, c.Action),
        [&](const TSwitched& s) { return SwitchedWords(s, c.Relay, Names); }, c.Relay);
  }
  int operator()(const TPulseCmd& c) {
    const auto r = Ops.Pulse(
        c.Relay, std::chrono::milliseconds(c.Ms),
        [&](const TSwitched& during) {
          if (!Io.Json) Io.Out << SwitchedText(during, c.Relay, Names) << std::flush;
        },
        nullptr);
    return Told(
        r, [&](const TPulsed& p) { return PulsedWords(p, c.Relay, c.Ms, Names); }, c.Relay);
  }
  int operator()(const TArmCmd& c) {
    return Told(Ops.Arm(c.Period, c.Relay, c.LoadOff),
                [&](const TArmed& a) { return ArmedWords(c.Period, a); });
  }
  // The board does not tell the mode it was armed in; disarming needs none, so without --mode
  // it goes out as the reset mode's command.
  int operator()(const TDisarmCmd& c) {
    return Told(Ops.Arm(0, c.Relay, c.LoadOff), [](const TArmed& a) { return ArmedWords(0, a); });
  }
  int operator()(const TRestartCmd&) {
    return Told(Ops.RestartWatchdog(), [](const TWDT&) { return RestartedWords(); });
  }
  int operator()(const TWatchdogStatusCmd&) {
    const auto r = Ops.Describe();
    if (!r.Ok()) return Failed(r);
    if (!r.Value.WDT.Enabled)
      return Fail(exBoard, FailureText(TOpStatus::NoWatchdog, r.Info, {}, Io.Json));
    return Done(WatchdogWords(r.Value.WDT));
  }
  int operator()(const TClockCmd& c) {
    return Told(c.Sync ? Ops.SyncClock() : Ops.ReadClock(),
                [&](TDateTime t) { return ClockWords(t, c.Sync); });
  }
  int operator()(const TChannelReadCmd& c) {
    return Told(
        Ops.ChannelRead(c.Channel, c.Clear),
        [&](const TChannelAnswer& a) { return ChannelReadWords(c.Channel, a); }, 0, c.Channel);
  }
  int operator()(const TChannelClearCmd& c) {
    return Told(
        Ops.ChannelClear(c.Channel), [&](bool) { return ChannelClearedWords(c.Channel); }, 0,
        c.Channel);
  }
  int operator()(const TChannelRateCmd& c) {
    return Told(
        Ops.ChannelRate(c.Channel, c.Code),
        [&](uint8_t code) { return RateWords(c.Channel, code, c.Code.has_value()); }, 0, c.Channel);
  }
  int operator()(const TChannelWriteCmd& c) {
    return Told(
        Ops.ChannelWrite(c.Channel, c.Bytes),
        [&](size_t sent) { return ChannelSentWords(c.Channel, sent); }, 0, c.Channel);
  }
  int operator()(const TWatchCmd& c) { return RunWatch(Ops, c, Io); }
  int operator()(const TKeepAliveCmd& c);

  // The keep-alive's streams: through its queues when there are, else straight.
  void Say(bool out, const std::string& text) {
    if (const TLineQueue* queue = out ? Io.Notes.Out : Io.Notes.Err)
      queue->Put(text);
    else
      (out ? Io.Out : Io.Err) << text << std::flush;
  }
  // The keep-alive's own lines go where the session's notes go, and end with them.
  void TellLine(const std::string& text) {
    std::lock_guard lock(Io.Notes.Lock);
    if (!Io.Notes.Closed) Say(false, StampedLine(std::chrono::system_clock::now(), text));
  }
  void CloseNotes() {
    std::lock_guard lock(Io.Notes.Lock);
    Io.Notes.Closed = true;
  }
  // The keep-alive's last words, after the notes: a failure on Err, or text on Out.
  int SayLast(int code, const std::string& text) {
    CloseNotes();
    Say(code == exDone, text);
    return code;
  }
  std::optional<TBoardInfo> DescribeAtStart();
};

// The board's description at the keep-alive's start, asked for again until the board answers,
// whatever the line does meanwhile (silence, malformed answers, a hang-up after which the session
// opens it again); the wait is told once. None when the user stopped first, or at the first
// failure when there is no stop to wait for.
std::optional<TBoardInfo> TRun::DescribeAtStart() {
  for (bool told = false;;) {
    const auto tried = std::chrono::steady_clock::now();
    const auto r = Ops.Describe();
    if (r.Ok()) return r.Value;
    if (!Io.StopWithin) return std::nullopt;
    if (!told) TellLine(KeepAliveWaitText(r));
    told = true;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - tried);
    if (Io.StopWithin(std::max(std::chrono::milliseconds(0), StartPace - spent)))
      return std::nullopt;
  }
}

// Restarts the watchdog until the user stops, keeping it as given or as the board reports it at
// the start. From the start on nothing on the line ends the command: the session's thread sends
// the restarts, arms the watchdog again when the board reports it otherwise, and opens the line
// again after a hang-up; each change is its note.
int TRun::operator()(const TKeepAliveCmd& c) {
  const auto info = DescribeAtStart();
  if (!info) {
    if (!Io.StopWithin) {
      CloseNotes();
      return Fail(exBoard, FailureText(TOpStatus::NoAnswer, {}, {}, Io.Json));
    }
    return SayLast(exDone, KeepAliveStoppedText(false));
  }
  const auto plan = TBoardOps::PlanKeepAlive(*info, c.Period, c.Relay, c.LoadOff, KeepAlivePace);
  if (!plan.Ok()) return SayLast(exBoard, FailureText(plan, false) + "\n");
  const TKeepAlive& keep = plan.Value;
  {
    std::lock_guard lock(Io.Notes.Lock);
    Io.Notes.Kept = keep;
  }
  Say(true, KeepAliveStartText(keep));
  Ops.Keep(keep);
  Io.WaitForStop();
  Ops.Keep({});
  return SayLast(exDone, KeepAliveStoppedText(true));
}

}  // namespace

int RunBoardCommand(TBoardSession& board, const TCtlCommand& command, TCtlOutput io) {
  TBoardOps ops(board);
  const TBoardNames none;
  TRun run{ops, io, io.Names ? *io.Names : none};
  return std::visit(run, command);
}
