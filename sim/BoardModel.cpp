// The simulated board's model: the state a board keeps and how each request changes it and what it
// answers, at the times it is given.
#include "BoardModel.h"

#include <algorithm>
#include <utility>

#include "CommandSet.h"
#include "Cp1251.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t MaxAnswerData = 254;       // what a client reads at most (512 characters)
constexpr size_t ChannelRxCapacity = 4096;  // a channel's receive buffer; more is lost
constexpr uint8_t DefaultChannelRate = 7;   // 115200 baud

// Saturates instead of wrapping, so a count from the configuration fits its one byte in the
// description: 300 becomes 255 and -1 becomes 0.
uint8_t ClampByte(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

TSimModel::TSimModel(TSimConfig config, TimePoint now, const TClockBytes& clock)
    : FCfg(std::move(config)) {
  // Reads FCfg because config has already been moved from.
  FChannels.resize(ClampByte(FCfg.Channels), TChannel{{}, DefaultChannelRate});
  SetClock(clock, now);
}

void TSimModel::SetConfig(const TSimConfig& c) {
  FCfg = c;
  // Channels that remain keep their received bytes and rate; added ones start empty at the default
  // rate. Going from 2 channels to 1 and back to 2 therefore empties the second.
  FChannels.resize(ClampByte(c.Channels), TChannel{{}, DefaultChannelRate});
}

void TSimModel::Advance(TimePoint now) {
  // A period of 0 must stop here too: the count would be reloaded with 0 and the watchdog would
  // act at every step.
  if (!FWDT.Armed || FWDT.Period == 0) return;
  // Catches up on every second missed since the last call. With period and count 3 and the first
  // step due at 1 s, a call at 7 s acts at 3 s and 6 s and leaves the count at 2.
  while (now >= FNextTick) {
    FNextTick += 1s;
    // SetWDT can leave an armed count at 0; the test makes the next step act instead of wrapping
    // the count to 65535.
    if (FWDT.Count > 0) --FWDT.Count;
    if (FWDT.Count > 0) continue;
    ++FWDT.Fired;
    if (FWDT.LoadOffMode) {
      FNotes.push_back("watchdog: would cut the load on relay " + std::to_string(FWDT.Relay));
      // Relays are numbered from 1. A number outside 1 to 8 is accepted when arming, so here it is
      // noted and counted but switches nothing.
      if (FWDT.Relay >= 1 && FWDT.Relay <= FRelays.size()) FRelays[FWDT.Relay - 1] = false;
    } else {
      FNotes.push_back("watchdog: would reset the PC");
    }
    FWDT.Count = FWDT.Period;
  }
}

std::optional<TSimModel::TimePoint> TSimModel::NextTick() const {
  // The same condition as in Advance, because FNextTick holds a stale time while nothing counts
  // down.
  if (!FWDT.Armed || FWDT.Period == 0) return std::nullopt;
  return FNextTick;
}

std::vector<std::string> TSimModel::TakeNotes() {
  return std::exchange(FNotes, {});
}

// A restart of the armed count closes the gap since the one before.
void TSimModel::RecordRestart(TimePoint now) {
  // The first restart after a reset of FLastRestart only starts the measurement; the second gives
  // the first gap.
  if (FLastRestart)
    FWDT.LongestGap =
        std::max(FWDT.LongestGap,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - *FLastRestart));
  FLastRestart = now;
}

void TSimModel::SetWDT(bool armed, uint16_t period, uint16_t count, uint8_t relay, TimePoint now) {
  FWDT.Armed = armed;
  FWDT.Period = period;
  FWDT.Count = count;
  FWDT.Relay = relay;
  FNextTick = now + 1s;
  FLastRestart.reset();  // set directly, not restarted over the line
}

void TSimModel::DisarmInPlace() {
  FWDT.Armed = false;
  FWDT.Period = 0;
  FWDT.Count = 0;
  FLastRestart.reset();
}

void TSimModel::ResetGapRecord() {
  FWDT.LongestGap = {};
  // Dropped as well, or the next restart would record a gap that began before the record was
  // cleared.
  FLastRestart.reset();
}

void TSimModel::SetClock(const TClockBytes& c, TimePoint now) {
  using namespace std::chrono;
  FClockRaw = c;
  FClockSetAt = now;
  year_month_day date{year(2000 + c[2]), month(c[1]), day(c[0])};
  // The calendar check covers month lengths and leap years, so 30 February is kept as raw bytes.
  FClockValid = date.ok() && c[3] < 24 && c[4] < 60 && c[5] < 60;
  if (FClockValid) FClockBase = sys_days(date) + hours(c[3]) + minutes(c[4]) + seconds(c[5]);
}

TSimModel::TClockBytes TSimModel::Clock(TimePoint now) const {
  if (!FClockValid) return FClockRaw;
  using namespace std::chrono;
  // Elapsed time is cut to whole seconds. Set to 31.12.24 23:59:59, the clock reads 01.01.25
  // 00:00:01 after 2.5 s.
  auto t = FClockBase + floor<seconds>(now - FClockSetAt);
  auto dayStart = floor<days>(t);
  year_month_day date{dayStart};
  hh_mm_ss<seconds> time{t - dayStart};
  return {
      static_cast<uint8_t>(unsigned(date.day())),    static_cast<uint8_t>(unsigned(date.month())),
      static_cast<uint8_t>(int(date.year()) - 2000), static_cast<uint8_t>(time.hours().count()),
      static_cast<uint8_t>(time.minutes().count()),  static_cast<uint8_t>(time.seconds().count())};
}

TSimModel::TChannel* TSimModel::Channel(int number) {
  if (number < 1 || number > static_cast<int>(FChannels.size())) return nullptr;
  // The pointer leads into FChannels, so it must not be held across SetConfig, which may resize
  // the vector.
  return &FChannels[static_cast<size_t>(number - 1)];
}

const TSimModel::TChannel* TSimModel::Channel(int number) const {
  return const_cast<TSimModel*>(this)->Channel(number);
}

std::vector<uint8_t> TSimModel::ChannelRx(int channel) const {
  const TChannel* ch = Channel(channel);
  return ch ? ch->Rx : std::vector<uint8_t>{};
}

void TSimModel::SetChannelRx(int channel, const std::vector<uint8_t>& bytes) {
  if (TChannel* ch = Channel(channel)) ch->Rx = bytes;
}

uint8_t TSimModel::ChannelRate(int channel) const {
  const TChannel* ch = Channel(channel);
  return ch ? ch->Rate : 0;
}

// How many state bytes a relay or input answer carries: all `full`, or with short answers one per
// relay or input the board has (at most `full`).
ptrdiff_t TSimModel::AnswerBytes(int count, size_t full) const {
  const int all = static_cast<int>(full);
  // The clamp keeps the callers' ranges inside their arrays: with short answers, 4 relays give 4
  // bytes and 12 give 8.
  return FShortAnswers ? std::clamp(count, 0, all) : all;
}

std::optional<std::vector<uint8_t>> TSimModel::Execute(uint8_t cmd,
                                                       const std::vector<uint8_t>& data,
                                                       TimePoint now) {
  // Must come before the command: a restart arriving after the count ran out must not hide that
  // the watchdog acted. Below, an empty Answer is a reply without data, while nullopt is silence.
  Advance(now);
  using Answer = std::vector<uint8_t>;
  switch (cmd) {
    case cmdSetRelays:
      if (data.empty() || data.size() > FRelays.size()) return std::nullopt;
      // A shorter list sets only the first relays; the others keep their state.
      for (size_t i = 0; i < data.size(); ++i) FRelays[i] = data[i] != 0;
      return Answer{};
    case cmdGetInputs:
      if (!data.empty()) return std::nullopt;
      return Answer(FInputs.begin(), FInputs.begin() + AnswerBytes(FCfg.Inputs, FInputs.size()));
    case cmdGetInfo:
      if (!data.empty()) return std::nullopt;
      return Description(now);
    case cmdGetRelays:
      if (!data.empty()) return std::nullopt;
      return Answer(FRelays.begin(), FRelays.begin() + AnswerBytes(FCfg.Relays, FRelays.size()));
    case cmdSetWDTPCReset:
    case cmdSetWDTLoadOff:
      if (!FCfg.HasWDT || data.size() != 3) return std::nullopt;
      // The period comes high byte first: 1, 44 is 300 seconds. A period of 0 disarms.
      FWDT.Period = static_cast<uint16_t>(data[0] << 8 | data[1]);
      FWDT.Relay = data[2];
      FWDT.LoadOffMode = cmd == cmdSetWDTLoadOff;
      FWDT.Armed = FWDT.Period > 0;
      FWDT.Count = FWDT.Period;
      FNextTick = now + 1s;
      if (FWDT.Armed)
        RecordRestart(now);
      else
        FLastRestart.reset();
      return Answer{};
    case cmdResetWDT:
      if (!FCfg.HasWDT || !data.empty()) return std::nullopt;
      FWDT.Count = FWDT.Period;
      ++FWDT.Restarts;
      // The running second starts over, so a count of 5 runs out a full 5 s after this restart.
      FNextTick = now + 1s;
      // A disarmed watchdog also answers and counts the command, but has no gap to measure.
      if (FWDT.Armed && FWDT.Period > 0) RecordRestart(now);
      return Answer{};
    case cmdGetDateTime: {
      if (!FCfg.HasClock || !data.empty()) return std::nullopt;
      auto c = Clock(now);
      return Answer(c.begin(), c.end());
    }
    case cmdSetDateTime: {
      if (!FCfg.HasClock || data.size() != 6) return std::nullopt;
      TClockBytes c;
      std::copy(data.begin(), data.end(), c.begin());
      SetClock(c, now);
      return Answer{};
    }
    case cmdCOMRead:
    case cmdCOMReadClear: {
      TChannel* ch = data.size() == 1 ? Channel(data[0]) : nullptr;
      if (!ch) return std::nullopt;
      // Three bytes go to the length, a zero and the rate, leaving 251 for data. Of 300 waiting
      // bytes, a clearing read takes 251 and leaves 49 for the next.
      size_t n = std::min(ch->Rx.size(), MaxAnswerData - 3);
      Answer a{static_cast<uint8_t>(n), 0, ch->Rate};
      a.insert(a.end(), ch->Rx.begin(), ch->Rx.begin() + static_cast<ptrdiff_t>(n));
      if (cmd == cmdCOMReadClear)
        ch->Rx.erase(ch->Rx.begin(), ch->Rx.begin() + static_cast<ptrdiff_t>(n));
      return a;
    }
    case cmdCOMWrite: {
      TChannel* ch = data.empty() ? nullptr : Channel(data[0]);
      if (!ch) return std::nullopt;
      // The channel's line is looped back: what goes out comes straight in again.
      size_t room = ChannelRxCapacity - std::min(ChannelRxCapacity, ch->Rx.size());
      // Bytes beyond the room are dropped, yet the write is still answered: with 4090 bytes held,
      // 10 more add only 6. A buffer filled past the capacity by SetChannelRx counts as having no
      // room.
      size_t n = std::min(room, data.size() - 1);
      ch->Rx.insert(ch->Rx.end(), data.begin() + 1, data.begin() + 1 + static_cast<ptrdiff_t>(n));
      return Answer{};
    }
    case cmdCOMClear: {
      TChannel* ch = data.size() == 1 ? Channel(data[0]) : nullptr;
      if (!ch) return std::nullopt;
      ch->Rx.clear();
      return Answer{};
    }
    case cmdCOMSetRate: {
      TChannel* ch = data.size() == 2 ? Channel(data[0]) : nullptr;
      if (!ch || data[1] >= ChannelRates.size()) return std::nullopt;
      ch->Rate = data[1];
      return Answer{};
    }
    default:
      return std::nullopt;
  }
}

// The description: relay count, input count, name length and name, then one record per feature:
// clock (2), watchdog (5), temperatures (10), channels (11).
std::vector<uint8_t> TSimModel::Description(TimePoint now) const {
  // Built before the name, which gets only the room the records leave.
  std::vector<uint8_t> records;
  if (FCfg.HasClock) {
    auto c = Clock(now);
    records.insert(records.end(), {2, 6});
    records.insert(records.end(), c.begin(), c.end());
  }
  if (FCfg.HasWDT) {
    // The count is as of the last Advance; Execute has just called it, a direct caller must do so
    // first.
    records.insert(records.end(),
                   {5, 5, static_cast<uint8_t>(FWDT.Period >> 8),
                    static_cast<uint8_t>(FWDT.Period & 0xFF), static_cast<uint8_t>(FWDT.Count >> 8),
                    static_cast<uint8_t>(FWDT.Count & 0xFF), FWDT.Relay});
  }
  if (!FCfg.Temps.empty()) {
    size_t n = std::min<size_t>(FCfg.Temps.size(), MaxAnswerData - 5 - records.size());
    records.insert(records.end(), {10, static_cast<uint8_t>(n)});
    // Negative temperatures go out as two's complement: -128 is sent as 128.
    for (size_t i = 0; i < n; ++i) records.push_back(static_cast<uint8_t>(FCfg.Temps[i]));
  }
  if (FCfg.Channels > 0) records.insert(records.end(), {11, 1, ClampByte(FCfg.Channels)});

  std::string name = Utf8ToCp1251(FCfg.Name);  // the board's names are Windows-1251
  // Cut after the conversion, when each character is one byte, so none is split. The inner minimum
  // keeps the unsigned subtraction from wrapping. With 23 bytes of records, 228 remain for the
  // name.
  name.resize(
      std::min(name.size(), MaxAnswerData - 3 - std::min(records.size(), MaxAnswerData - 3)));
  std::vector<uint8_t> d;
  d.reserve(3 + name.size() + records.size());
  d.push_back(ClampByte(FCfg.Relays));
  d.push_back(ClampByte(FCfg.Inputs));
  d.push_back(static_cast<uint8_t>(name.size()));
  for (char c : name) d.push_back(static_cast<uint8_t>(c));
  d.insert(d.end(), records.begin(), records.end());
  return d;
}
