// Decoding of the board's self-description and clock bytes.
#include "Description.h"

#include "Cp1251.h"

// Reads the board's description and clock into fields and tells whether a description is complete.
// DecodeDescription takes the fixed header and name, then loops over type-and-length records,
// handing a clock record to DecodeClock. It does not report truncation, because TAnswerReader
// repeats its last byte at the end. DescriptionWhole walks the same layout without decoding, so a
// change to a record's size has to be made in both.
TDateTime DecodeClock(TAnswerReader& in) {
  TDateTimeParts p;
  p.Day = in.Byte();
  p.Month = in.Byte();
  p.Year = 2000 + in.Byte();
  p.Hour = in.Byte();
  p.Minute = in.Byte();
  p.Second = in.Byte();
  return EncodeDateTime(p).value_or(0);
}

void DecodeDescription(TAnswerReader& in, TBoardInfo& info) {
  info.RelaysCount = in.Byte();
  info.InputsCount = in.Byte();
  std::string name(in.Byte(), '\0');
  for (char& c : name) c = static_cast<char>(in.Byte());
  info.Info = Cp1251ToUtf8(name);

  info.WDT.Enabled = false;
  info.NoDateTime = true;
  info.COMCount = 0;
  while (!in.Empty()) {
    const uint8_t type = in.Byte();
    // Taken for every record but used only for temperatures and unknown types; the other records
    // have fixed sizes.
    const uint8_t length = in.Byte();
    switch (type) {
      case drDateTime:
        info.DateTime = DecodeClock(in);
        info.NoDateTime = false;
        break;
      case drWDT:
        info.WDT.Enabled = true;
        info.WDT.Timeout = in.Word();
        info.WDT.Cnt = in.Word();
        info.WDT.Relay = in.Byte();
        break;
      case drTemps:
        info.Temps.resize(length);
        for (int8_t& t : info.Temps) t = static_cast<int8_t>(in.Byte());
        break;
      case drCOMCount:
        info.COMCount = in.Byte();
        break;
      default:
        for (int i = 0; i < length; ++i) in.Byte();
    }
  }
}

bool DescriptionWhole(std::span<const uint8_t> data) {
  if (data.size() < 3) return false;
  // at may run past the end when the name or a record is cut short; the loop then stops and the
  // final comparison fails.
  size_t at = 3 + size_t{data[2]};
  while (at < data.size()) {
    if (data.size() - at < 2) return false;
    const uint8_t type = data[at];
    const uint8_t length = data[at + 1];
    at += 2;
    switch (type) {
      case drDateTime:
        at += 6;
        break;
      case drWDT:
        at += 5;
        break;
      case drCOMCount:
        at += 1;
        break;
      default:
        at += length;
    }
  }
  return at == data.size();
}

void DecodeDescription(std::span<const uint8_t> data, TBoardInfo& info) {
  TAnswerReader in(data);
  DecodeDescription(in, info);
}
