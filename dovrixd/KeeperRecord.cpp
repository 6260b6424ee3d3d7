// The keeper's record (see KeeperRecord.h): its text, a line "key value" each after a first line
// that names the format, values escaped so that each stays on its line; what a start makes of it;
// the record in words and as JSON.
#include "KeeperRecord.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "Json.h"
#include "LocalTime.h"
#include "OutsideText.h"

namespace {

// Converts the keeper's record to text and back, judges from a found record how the previous run
// ended, and words it for people and programs. LoadRecord reads the bounded file and hands it to
// DecodeRecord, which refuses the whole text over one broken value, so a caller gets a usable
// record or nothing. StartFrom takes that result with the boot comparison and builds the new run's
// record, carrying over the reset count and the last reset. A check's stop and the last reset
// share one layout, told apart by the key prefixes "stop" and "reset". Nothing here keeps state
// between calls.
constexpr const char* Format = "dovrixd-record 1";

// Backslash, line ends and other control characters as \\, \n, \xHH.
std::string Escaped(const std::string& s) {
  std::string out;
  // Unsigned, because as a signed char a UTF-8 byte from 0x80 up would compare below 0x20 and be
  // escaped, with a negative index into hex.
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The inverse of Escaped. Nothing for a backslash at the end, an unknown escape, or \x without two
// lower-case hex digits after it.
std::optional<std::string> Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    if (s[i] == '\\') {
      out += '\\';
    } else if (s[i] == 'n') {
      out += '\n';
    } else if (s[i] == 'x' && i + 2 < s.size()) {
      const std::string hex = s.substr(i + 1, 2);
      if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
      out += static_cast<char>(std::stoi(hex, nullptr, 16));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// At most 18 characters, which fit in 64 bits, so stoll cannot throw for overflow. An empty text,
// as a missing key yields, and a lone "-" are refused.
std::optional<int64_t> Number(const std::string& s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos)
    return std::nullopt;
  return std::stoll(s);
}

// The key names must match those TakeStop looks up. The three texts are escaped since a command or
// its output may hold line ends.
void PutStop(std::ostringstream& out, const std::string& prefix, const TCheckStop& s) {
  out << prefix << "-check " << Escaped(s.Check) << "\n"
      << prefix << "-how " << Escaped(s.How) << "\n"
      << prefix << "-output " << Escaped(s.Output) << "\n"
      << prefix << "-at " << s.At << "\n"
      << prefix << "-period " << s.Period << "\n"
      << prefix << "-mode " << (s.LoadOff ? "load" : "reset") << "\n";
}

// Reads prefix-… keys into stop; false when one is broken or the stop is incomplete.
bool TakeStop(std::map<std::string, std::string>& keys, const std::string& prefix,
              std::optional<TCheckStop>& stop) {
  // This key alone tells whether there is a stop: without it, stop is left as it was and that
  // counts as success.
  auto it = keys.find(prefix + "-check");
  if (it == keys.end()) return true;
  TCheckStop s;
  const auto check = Unescaped(it->second);
  // operator[] gives an empty text for a missing key: how and output may thus be absent, while a
  // missing at, period or mode makes the stop broken.
  const auto how = Unescaped(keys[prefix + "-how"]);
  const auto output = Unescaped(keys[prefix + "-output"]);
  const auto at = Number(keys[prefix + "-at"]);
  const auto period = Number(keys[prefix + "-period"]);
  const std::string& mode = keys[prefix + "-mode"];
  if (!check || !how || !output || !at || !period || *period < 1 || *period > 1800 ||
      (mode != "reset" && mode != "load"))
    return false;
  s.Check = *check;
  s.How = *how;
  // A UTF-8 output that was shortened before comes through unchanged: the cut falls at the start
  // of its "…" again, or the text already fits the bound.
  s.Output = RecordOutput(*output);  // as it is kept, whatever the file holds
  s.At = *at;
  // Lossless, as the period was held to 1..1800 above.
  s.Period = static_cast<uint16_t>(*period);
  s.LoadOff = mode == "load";
  stop = s;
  return true;
}

// A check's command or output line, kept in the record file, as the log quotes it.
std::string InQuotes(const std::string& s) {
  std::string quoted = "'";
  quoted += OutsideText(s);
  return quoted + "'";
}

// "exit code 1; its last output line: 'disk full'"
std::string FailureText(const TCheckStop& s) {
  std::string t = s.How;
  if (!s.Output.empty())
    t += (t.empty() ? "" : "; ") + std::string("its last output line: ") + InQuotes(s.Output);
  return t.empty() ? "no output" : t;
}

std::string ActsText(const TCheckStop& s) {
  return s.LoadOff ? "cuts the load" : "resets the computer";
}

// s.At must be the time of the reset here, not of the check's stop; StartFrom and
// TPreviousRun::Text put it there.
std::string ResetText(const TCheckStop& s) {
  return std::string(s.LoadOff ? "the board cut this computer's load"
                               : "the board reset this computer") +
         " at about " + RecordTime(s.At) + " after check " + InQuotes(s.Check) + " failed (" +
         FailureText(s) + ")";
}

// "about" is true for a reset because its time is reckoned from the stop and the period, not
// observed.
std::string StopJson(const TCheckStop& s, bool reset) {
  return TJson()
      .Str("check", s.Check)
      .Str("how", s.How)
      .Str("output", s.Output)
      .Str("at", RecordTime(s.At, false))
      .Bool("about", reset)
      .Num("period", s.Period)
      .Str("mode", s.LoadOff ? "load" : "reset")
      .Text();
}

}  // namespace

std::string EncodeRecord(const TKeeperRecord& r) {
  std::ostringstream out;
  out << Format << "\n"
      << "boot " << Escaped(r.Boot) << "\n"
      << "started " << r.Started << "\n"
      << "alive " << r.Alive << "\n"
      << "clean-stop " << (r.CleanStop ? "yes" : "no") << "\n";
  if (r.Stop) PutStop(out, "stop", *r.Stop);
  if (r.Resumed) out << "resumed " << r.Resumed << "\n";
  out << "resets " << r.Resets << "\n";
  if (r.LastReset) PutStop(out, "reset", *r.LastReset);
  return out.str();
}

std::optional<TKeeperRecord> DecodeRecord(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != Format) return std::nullopt;
  std::map<std::string, std::string> keys;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // Split at the first space only, so "stop-check ping -c 1 host" keeps its command whole. A
    // repeated key takes its last value, and unknown keys are ignored.
    keys[line.substr(0, space)] = line.substr(space + 1);
  }
  TKeeperRecord r;
  const auto boot = Unescaped(keys["boot"]);
  const auto started = Number(keys["started"]);
  const auto alive = Number(keys["alive"]);
  const auto resets = Number(keys["resets"]);
  const std::string& clean = keys["clean-stop"];
  // The bound on resets keeps the cast to int lossless and leaves StartFrom room to add one.
  if (!boot || boot->empty() || !started || !alive || !resets || *resets < 0 ||
      *resets > 1000000000 || (clean != "yes" && clean != "no"))
    return std::nullopt;
  r.Boot = *boot;
  r.Started = *started;
  r.Alive = *alive;
  r.CleanStop = clean == "yes";
  r.Resets = static_cast<int>(*resets);
  // Looked up with find, since the line is written only after a resume; operator[] would yield an
  // empty text, which Number refuses.
  if (auto it = keys.find("resumed"); it != keys.end()) {
    const auto resumed = Number(it->second);
    if (!resumed) return std::nullopt;
    r.Resumed = *resumed;
  }
  if (!TakeStop(keys, "stop", r.Stop) || !TakeStop(keys, "reset", r.LastReset)) return std::nullopt;
  return r;
}

std::string RecordOutput(const std::string& line) {
  std::string out;
  // Tabs become spaces and other control characters "?", so the output stays on one line in the
  // log too.
  for (unsigned char c : line) out += c < 0x20 || c == 0x7f ? (c == '\t' ? ' ' : '?') : char(c);
  if (out.size() <= RecordOutputBound) return out;
  size_t cut = RecordOutputBound;
  // Not within a character: back to the first byte of the one the bound falls in.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + "…";
}

std::string TPreviousRun::Text() const {
  switch (Kind) {
    case Nothing:
      break;
    case BoardReset: {
      // Stop.At is when the check stopped the restarts; At is when the board was due to act, which
      // is the time to tell.
      TCheckStop s = Stop;
      s.At = At;
      return ResetText(s);
    }
    case NoStop:
      return "the previous run ended without a stop at " + RecordTime(At) +
             " (a hang, a power loss or the board)";
  }
  return {};
}

TRecordStart StartFrom(const std::optional<TKeeperRecord>& found, const std::string& boot,
                       bool sameBoot, int64_t now) {
  TRecordStart s;
  s.Record.Boot = boot;
  s.Record.Started = s.Record.Alive = now;
  if (!found) return s;
  s.Record.Resets = found->Resets;
  s.Record.LastReset = found->LastReset;
  const std::optional<TCheckStop>& stop = found->Stop;
  // A stop that was resumed no longer explains how the run ended.
  const bool stopped = stop && found->Resumed == 0;
  if (sameBoot) {
    // Only dovrixd restarted, so the stop still holds, even after a clean stop: TKeeper::Begin
    // takes it from Stopped and keeps the restarts stopped.
    if (stopped) s.Stopped = s.Record.Stop = stop;
    return s;
  }
  if (found->CleanStop) return s;
  // With a stop at 1000 and a period of 60, the board was due at 1060. A last alive mark up to
  // 1060 + ResetSlack fits a reset by the board; a later one means the computer outlived it, and
  // the end is told as NoStop.
  if (stopped && found->Alive <= stop->At + stop->Period + ResetSlack) {
    s.Previous = {TPreviousRun::BoardReset, stop->At + stop->Period, *stop};
    ++s.Record.Resets;
    s.Record.LastReset = *stop;
    s.Record.LastReset->At = s.Previous.At;
  } else {
    s.Previous = {TPreviousRun::NoStop, found->Alive, {}};
  }
  return s;
}

std::string RecordTime(int64_t at, bool minutes) {
  const std::tm tm = LocalTime(static_cast<std::time_t>(at));
  char text[32] = {};
  std::strftime(text, sizeof text, minutes ? "%Y-%m-%d %H:%M" : "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// The system clock, since StartFrom and the record compare and show times across boots, where a
// steady clock would not carry over. It may be set back, which RecordToSave allows for.
int64_t EpochSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RecordText(const TKeeperRecord& r, bool thisBoot) {
  std::ostringstream out;
  // On this boot a record without a clean stop cannot tell a dovrixd that runs from one that died,
  // so the text names both.
  out << "boot: " << (thisBoot ? "this one" : "an earlier one") << " (" << r.Boot << ")\n"
      << "started: " << RecordTime(r.Started) << "\n"
      << "last alive: " << RecordTime(r.Alive) << "\n"
      << "ended: "
      << (r.CleanStop ? "with a stop"
          : thisBoot  ? "not with a stop (it runs, or it ended without one)"
                      : "without a stop")
      << "\n";
  if (r.Stop)
    out << "restarts stopped: " << RecordTime(r.Stop->At) << " by check " << InQuotes(r.Stop->Check)
        << " (" << FailureText(*r.Stop) << "); period " << r.Stop->Period << " s, "
        << ActsText(*r.Stop) << "\n";
  if (r.Resumed) out << "restarts resumed: " << RecordTime(r.Resumed) << "\n";
  out << "resets told: " << r.Resets << "\n";
  if (r.LastReset) out << "last reset: " << ResetText(*r.LastReset) << "\n";
  return out.str();
}

std::string RecordJson(const TKeeperRecord& r, bool thisBoot) {
  TJson j;
  j.Str("boot", r.Boot)
      .Bool("this_boot", thisBoot)
      .Str("started", RecordTime(r.Started, false))
      .Str("alive", RecordTime(r.Alive, false))
      .Bool("clean_stop", r.CleanStop)
      .Raw("stop", r.Stop ? StopJson(*r.Stop, false) : "null");
  // An absent value is written as null, so the keys are the same for every record.
  if (r.Resumed)
    j.Str("resumed", RecordTime(r.Resumed, false));
  else
    j.Null("resumed");
  return j.Num("resets", r.Resets)
      .Raw("last_reset", r.LastReset ? StopJson(*r.LastReset, true) : "null")
      .Text();
}

int ShowLastReset(const std::filesystem::path& folder, bool json, std::ostream& out,
                  std::ostream& err) {
  const std::filesystem::path dir = StateFolder(folder);
  const std::optional<TKeeperRecord> r = LoadRecord(dir);
  if (!r) {
    // The path as UTF-8 bytes, copied one by one because a u8string does not convert to
    // std::string.
    const std::u8string file = RecordFile(dir).u8string();
    const std::string text = "no record in " + std::string(file.begin(), file.end()) +
                             " (dovrixd has not run with this state folder, or the file is broken)";
    if (json)
      err << TJson().Str("error", text).Num("exit", 1).Text() << "\n";
    else
      err << "dovrixd: " << text << "\n";
    return 1;
  }
  const bool thisBoot = SameBoot(r->Boot, BootId());
  out << (json ? RecordJson(*r, thisBoot) + "\n" : RecordText(*r, thisBoot));
  return 0;
}

std::filesystem::path RecordFile(const std::filesystem::path& folder) {
  return folder / "record";
}

std::optional<TKeeperRecord> LoadRecord(const std::filesystem::path& folder) {
  std::ifstream in(RecordFile(folder), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[4096];
  // A record is small: a file much larger is not one.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    // The last read comes up short and fails but still has bytes: 5000 bytes arrive as 4096 and
    // 904, and the next read, with none, ends the loop.
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > 64 * 1024) return std::nullopt;
  }
  return DecodeRecord(text);
}
