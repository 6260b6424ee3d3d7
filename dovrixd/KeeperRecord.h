// The keeper's record: a small text file in its state folder that outlives dovrixd and, unless the
// computer was started again, its restarts. It tells a new start that a check had stopped the
// restarts (so a crash loop does not feed a sick computer again), and a start after a new boot
// how the previous run ended (the board's reset, or an end without a stop). Encoding, decoding
// and what a start makes of a record are pure functions; the boot's identity, the default folder
// and the atomic save are the system's (KeeperRecordPosix.cpp, KeeperRecordWin32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

// How the last output line of a check is kept: control characters replaced, cut to this many
// bytes (at a character's boundary) with "…" after it.
inline constexpr size_t RecordOutputBound = 120;

// A check's failures stopped the restarts.
struct TCheckStop {
  std::string Check;   // its command
  std::string How;     // "exit code 1", "timed out after 5 s" …
  std::string Output;  // its last output line, as RecordOutput keeps it
  int64_t At = 0;      // seconds since the epoch
  uint16_t Period = 0;
  bool LoadOff = false;
  bool operator==(const TCheckStop&) const = default;
};

struct TKeeperRecord {
  std::string Boot;  // the boot the run belongs to (BootId())
  int64_t Started = 0;
  int64_t Alive = 0;  // the last alive mark
  bool CleanStop = false;
  std::optional<TCheckStop> Stop;       // the last stop of the restarts by a check in this boot
  int64_t Resumed = 0;                  // not 0: restarts resumed then, after Stop (a new stop
                                        // sets it back to 0)
  int Resets = 0;                       // resets by the board told so far
  std::optional<TCheckStop> LastReset;  // the stop after which the board last reset the computer;
                                        // At: the reset's time, about
  bool operator==(const TKeeperRecord&) const = default;
};

std::string EncodeRecord(const TKeeperRecord& r);
// Nothing for a text that is not a record, or a broken one.
std::optional<TKeeperRecord> DecodeRecord(const std::string& text);

// A line of a check's output as the record keeps it.
std::string RecordOutput(const std::string& line);

// What ended the previous run, as a start after a new boot finds it.
struct TPreviousRun {
  enum TKind {
    Nothing,     // a clean stop, the same boot, or no record
    BoardReset,  // a check stopped the restarts and the computer went before it could be alive
                 // past the board's period
    NoStop,      // it ended without a stop otherwise: a hang, a power loss, the board
  } Kind = Nothing;
  int64_t At = 0;   // BoardReset: the reset, about; NoStop: the last alive mark
  TCheckStop Stop;  // BoardReset: the stop before it
  // "the board reset this computer at about T after check 'X' failed (…)", "the previous run
  // ended without a stop at T (a hang, a power loss or the board)"; empty for Nothing.
  std::string Text() const;
  bool operator==(const TPreviousRun&) const = default;
};

// What a start makes of the record found.
struct TRecordStart {
  TKeeperRecord Record;  // this run's, to be saved at once
  TPreviousRun Previous;
  // A check stopped the restarts in this boot, before the restart of dovrixd, and they did not
  // resume: they stay stopped until it passes.
  std::optional<TCheckStop> Stopped;
};
// sameBoot: the record belongs to the boot running now (SameBoot()).
TRecordStart StartFrom(const std::optional<TKeeperRecord>& found, const std::string& boot,
                       bool sameBoot, int64_t now);

// How far a reset may follow the board's period after the stop and still be the board's: a
// restart shortly before the stop, clocks.
inline constexpr int64_t ResetSlack = 10;
// The alive mark is renewed this often while the keeper runs.
inline constexpr int64_t AliveEvery = 60;

// Seconds since the epoch as local time: "2027-01-03 06:55" (minutes: true) or, for JSON,
// "2027-01-03T06:55:12".
std::string RecordTime(int64_t at, bool minutes = true);
// The system clock now, in seconds since the epoch.
int64_t EpochSeconds();

// The record in words for `dovrixd --last-reset`, "key: value" lines; thisBoot: it belongs to the
// boot running now.
std::string RecordText(const TKeeperRecord& r, bool thisBoot);
// The same as one JSON object.
std::string RecordJson(const TKeeperRecord& r, bool thisBoot);

// `dovrixd --last-reset`: the record of the folder (StateFolder's) in words or as JSON on out;
// returns 0, or 1 when there is none (said on err, as one JSON object with json).
int ShowLastReset(const std::filesystem::path& folder, bool json, std::ostream& out,
                  std::ostream& err);

// The record's file in a state folder.
std::filesystem::path RecordFile(const std::filesystem::path& folder);
// The record in the folder; nothing when there is none or it is broken.
std::optional<TKeeperRecord> LoadRecord(const std::filesystem::path& folder);

// The system's parts.
// This boot's identity: Linux's boot_id, Windows' boot time in seconds since the epoch.
std::string BootId();
// Whether two identities BootId() gave name the same boot.
bool SameBoot(const std::string& a, const std::string& b);
// The state folder: given when not empty; otherwise the system's (see dovrixd(8)).
std::filesystem::path StateFolder(const std::filesystem::path& given);
// Writes the record atomically (a new file made durable, renamed over the old, the rename made
// durable); the folder is made when missing. False with the system's reason in why.
bool SaveRecord(const std::filesystem::path& folder, const TKeeperRecord& r, std::string& why);
