// The keeper's record without a process: its text both ways, what is no record, the check's output
// as it is kept, what a start makes of the record it finds, and the file's save and load.
#include <gtest/gtest.h>

#include <fstream>

#include "KeeperRecord.h"
#include "PtyPeer.h"

namespace {

// The later tests count from these values: the stop is at 1767400000 and its period is 60 seconds,
// so a board reset is expected at 1767400060.
TCheckStop AStop() {
  return {"ping -c1 gw", "exit code 1", "no route to host", 1767400000, 60, false};
}

// A run with no stop, no resume and no clean end, last alive 20 seconds after the time in AStop.
// Taken as it is, it stands for a crashed run.
TKeeperRecord ARecord() {
  TKeeperRecord r;
  r.Boot = "5b0c1a7e-0d5c-4f0e-9a57-3c2f5e0f3a11";
  r.Started = 1767399000;
  r.Alive = 1767400020;
  return r;
}

TEST(KeeperRecord, EncodesAndDecodesEveryPart) {
  TKeeperRecord full = ARecord();
  full.Stop = AStop();
  // A backslash, a line end and quotes: a value that would break its line does not read back.
  full.Stop->Check = "grep -q ok /run/x\\y\n'z'";
  // The output goes through RecordOutput first, as a kept one would, so the record holds
  // "bad?[31mred tab?" and no control characters.
  full.Stop->Output = RecordOutput("bad\x1b[31mred\ttab\x7f");
  full.Stop->LoadOff = true;
  full.Resumed = 1767400100;
  full.CleanStop = true;
  full.Resets = 3;
  full.LastReset = AStop();
  TKeeperRecord stoppedOnly = ARecord();
  stoppedOnly.Stop = AStop();
  // An empty How and Output must still come back as a stop with empty texts, not as a record that
  // fails to decode.
  stoppedOnly.Stop->How.clear();
  stoppedOnly.Stop->Output.clear();
  for (const TKeeperRecord& r : {ARecord(), full, stoppedOnly}) {
    const std::string text = EncodeRecord(r);
    const auto back = DecodeRecord(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, r) << text;
  }
}

TEST(KeeperRecord, WhatIsNotARecordReadsAsNone) {
  const std::string good = EncodeRecord(ARecord());
  // Swaps the first match only. If the text to damage is not there, find gives npos and replace
  // throws, so a change of the format cannot leave a case quietly testing a good record.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  TKeeperRecord stopped = ARecord();
  stopped.Stop = AStop();
  // The case without a period cuts from "stop-period" up to "stop-mode", so it needs the encoder
  // to write them in that order.
  const std::string withStop = EncodeRecord(stopped);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another format", replaced("dovrixd-record 1", "dovrixd-record 2")},
      {"cut short", good.substr(0, good.size() / 2)},
      {"no boot", replaced("boot ", "bot ")},
      {"a time that is no number", replaced("started 1767399000", "started 17673x9000")},
      {"a clean stop neither yes nor no", replaced("clean-stop no", "clean-stop maybe")},
      {"a bad escape", replaced("boot 5b0c", "boot \\q5b0c")},
      {"a line without a value", good + "resumed\n"},
      {"a stop without its period", withStop.substr(0, withStop.find("stop-period")) +
                                        withStop.substr(withStop.find("stop-mode"))},
      {"a stop in another mode",
       [&] {
         std::string t = withStop;
         // 15 is the length of "stop-mode reset"; it has to change together with that text.
         t.replace(t.find("stop-mode reset"), 15, "stop-mode loud");
         return t;
       }()},
      {"binary noise", std::string("\x7f"
                                   "ELF\x02\x01\x01\0\0",
                                   9)},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeRecord(c.text)) << c.what << ":\n" << c.text;
}

TEST(KeeperRecord, ACheckOutputIsKeptWithoutControlCharactersAndCut) {
  EXPECT_EQ(RecordOutput("disk full"), "disk full");
  // A tab becomes a space, while escape, carriage return and delete each become a question mark.
  // The printable rest of the colour sequence, "[0m", stays.
  EXPECT_EQ(RecordOutput("a\tb\x1b[0m\rc\x7f"), "a b?[0m?c?");
  const std::string longLine(200, 'x');
  // The ellipsis comes on top of the bound, so a cut line is longer than RecordOutputBound. The
  // 200 characters must stay above that bound for this to test a cut.
  EXPECT_EQ(RecordOutput(longLine), std::string(RecordOutputBound, 'x') + "…");
  // The bound falls within a two-byte letter: the cut goes before it.
  std::string cyrillic(RecordOutputBound - 1, 'x');
  cyrillic += "ЖЖЖ";
  EXPECT_EQ(RecordOutput(cyrillic), std::string(RecordOutputBound - 1, 'x') + "…");
}

TEST(KeeperRecord, AStartKeepsAStopOfItsBootAndTellsHowAnotherBootsRunEnded) {
  const std::string boot = "this-boot";
  const int64_t now = 1767500000;
  TKeeperRecord stopped = ARecord();
  stopped.Boot = boot;
  stopped.Stop = AStop();
  stopped.Alive = stopped.Stop->At + 30;  // gone before the board's period had passed
  stopped.Resets = 2;
  TKeeperRecord resumed = stopped;
  // Resumed 20 seconds after the stop, so the stop no longer holds, although Alive still lies
  // within the period.
  resumed.Resumed = stopped.Stop->At + 20;
  TKeeperRecord clean = stopped;
  clean.CleanStop = true;
  TKeeperRecord livedOn = stopped;
  // One second beyond the period plus ResetSlack: a computer alive this late was not reset for
  // that stop.
  livedOn.Alive = stopped.Stop->At + 60 + ResetSlack + 1;
  TKeeperRecord crashed = ARecord();

  // The time of a reset is worked out as stop plus period, 1767400060, and not taken from Alive,
  // which is 1767400030 here. A run that ended without a stop has only its last Alive to go by.
  const TPreviousRun reset{TPreviousRun::BoardReset, AStop().At + 60, AStop()};
  const TPreviousRun noStop{TPreviousRun::NoStop, stopped.Alive, {}};
  // The sameBoot flag decides, not the Boot text in the record: the same stopped record is used
  // with both values, and crashed counts as this boot under a different Boot. Only the board reset
  // raises the count, from 2 to 3; otherwise the found count is carried on.
  const struct {
    const char* what;
    std::optional<TKeeperRecord> found;
    bool sameBoot;
    bool staysStopped;
    TPreviousRun previous;
    int resets;
  } cases[] = {
      {"no record", std::nullopt, false, false, {}, 0},
      {"a stop of this boot", stopped, true, true, {}, 2},
      {"a stop of this boot, resumed", resumed, true, false, {}, 2},
      {"a stop of this boot, stopped cleanly since", clean, true, true, {}, 2},
      {"a crash of this boot", crashed, true, false, {}, 0},
      {"another boot's stop, gone within the period", stopped, false, false, reset, 3},
      {"another boot's stop, alive after the period",
       livedOn,
       false,
       false,
       {TPreviousRun::NoStop, livedOn.Alive, {}},
       2},
      {"another boot's resumed stop", resumed, false, false, noStop, 2},
      {"another boot's clean stop", clean, false, false, {}, 2},
      {"another boot's crash", crashed, false, false, {TPreviousRun::NoStop, crashed.Alive, {}}, 0},
  };
  for (const auto& c : cases) {
    const TRecordStart s = StartFrom(c.found, boot, c.sameBoot, now);
    EXPECT_EQ(s.Stopped.has_value(), c.staysStopped) << c.what;
    if (c.staysStopped) {
      EXPECT_EQ(s.Stopped, AStop()) << c.what;
    }
    EXPECT_EQ(s.Record.Stop, s.Stopped) << c.what << ": the stop is carried while it holds";
    EXPECT_EQ(s.Previous, c.previous) << c.what;
    EXPECT_EQ(s.Record.Resets, c.resets) << c.what;
    EXPECT_EQ(s.Record.Boot, boot);
    EXPECT_EQ(s.Record.Started, now);
    // Holds for the clean case too: a start clears the mark, or a later crash of the new run would
    // pass for a clean end.
    EXPECT_FALSE(s.Record.CleanStop);
    if (c.previous.Kind == TPreviousRun::BoardReset) {
      ASSERT_TRUE(s.Record.LastReset) << c.what;
      // LastReset is the old stop with its time moved on by the period, to when the board acted.
      EXPECT_EQ(s.Record.LastReset->At, AStop().At + 60) << c.what;
    }
  }

  EXPECT_EQ(reset.Text(), "the board reset this computer at about " + RecordTime(AStop().At + 60) +
                              " after check 'ping -c1 gw' failed (exit code 1; its last output "
                              "line: 'no route to host')");
  EXPECT_EQ(noStop.Text(), "the previous run ended without a stop at " + RecordTime(noStop.At) +
                               " (a hang, a power loss or the board)");
  // An empty text means there is nothing to tell, as after a clean stop or a start within the same
  // boot.
  EXPECT_EQ(TPreviousRun{}.Text(), "");
}

TEST(KeeperRecord, TheFileIsReplacedWholeAndABrokenOneIsNone) {
  TTempConfig dir;
  const auto folder = dir.Dir() / "state" / "dovrix";  // made on the first save
  EXPECT_FALSE(LoadRecord(folder));
  TKeeperRecord r = ARecord();
  std::string why;
  ASSERT_TRUE(SaveRecord(folder, r, why)) << why;
  r.Stop = AStop();
  ASSERT_TRUE(SaveRecord(folder, r, why)) << why;
  // The second save went over an existing file, so the stop must be there now.
  EXPECT_EQ(LoadRecord(folder), r);
  EXPECT_FALSE(std::filesystem::exists(folder / "record.new"));

  // The format line and the boot are right but the rest is missing, which is no record either. The
  // unnamed stream closes at the end of the statement, so the text is on disk before the load.
  std::ofstream(RecordFile(folder)) << "dovrixd-record 1\nboot x\n";
  EXPECT_FALSE(LoadRecord(folder));

  // Without a folder to make, the save says why.
  std::ofstream(dir.Dir() / "plain") << "";
  // "plain" is a regular file, so no folder can be made below it.
  EXPECT_FALSE(SaveRecord(dir.Dir() / "plain" / "sub", r, why));
  EXPECT_NE(why.find("plain"), std::string::npos) << why;
}

}  // namespace
