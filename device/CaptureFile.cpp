// The capture file's lines: written member by member, read back by a small JSON reader that knows
// one flat object a line.
#include "CaptureFile.h"

#include <cstdio>
#include <istream>
#include <map>
#include <sstream>

#include "Frame.h"
#include "Json.h"

namespace {

// The member that makes a line a header: ReadHeader looks for it before all else, so a line
// without it is reported as no capture's header, not as one of a wrong version.
constexpr const char* FormatKey = "dovrix_capture";
// ReadHeader takes this exact number only; raising it makes captures already written unreadable
// unless ReadHeader is taught both.
constexpr long long FormatVersion = 1;

// Line text as a JSON string byte for byte: printable ASCII as it is, every other byte as \u00XX.
std::string RawJsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Without the cast a byte such as 0xE9 is negative where char is signed, and %04x would print
    // it as ffffffe9 instead of 00e9.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      // Room for the backslash, the u, four digits and the closing NUL, 7 in all; c is at most
      // 0xff, so there are never more digits.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// A member's value as the reader keeps it: a string (escapes undone; \u0000 … \u00FF as that
// byte, so line text comes back byte for byte, higher code points as UTF-8), a whole number, or
// null, or another kind (true, false, a fraction, a list, an object), kept only as such.
struct TValue {
  // Other is the starting kind, so the reader sets a kind only for strings, whole numbers and
  // null; whatever it merely checks stays Other, and StringMember and CountMember then refuse it.
  enum { String, Integer, Null, Other } Kind = Other;
  std::string Text;
  long long Number = 0;
};

// Descends through the text with one position, FAt, that only moves forward, so an object serves
// for one Read. It keeps a view, not a copy: the text must outlive it. A method that returns false
// may leave FAt in mid-value, and only Take and Word can be tried one after the other.
class TObjectReader {
 public:
  explicit TObjectReader(std::string_view text) : FText(text) {}

  // The members of the one object the text holds; false with the reason otherwise.
  bool Read(std::map<std::string, TValue>& members, std::string& why) {
    Space();
    if (!Take('{')) return Fail(why, "not a JSON object");
    Space();
    if (!Take('}')) {
      for (;;) {
        Space();
        TValue key;
        if (!String(key.Text)) return Fail(why, "a member name was expected");
        Space();
        if (!Take(':')) return Fail(why, "':' was expected after \"" + key.Text + "\"");
        TValue value;
        if (!Value(value, 0)) return Fail(why, "the value of \"" + key.Text + "\" is not JSON");
        // emplace keeps the first value and reports the second, so a repeated name is an error
        // here. Names repeated inside a nested object pass, as Nested does not compare them.
        if (!members.emplace(key.Text, std::move(value)).second)
          return Fail(why, "\"" + key.Text + "\" is given twice");
        Space();
        if (Take('}')) break;
        if (!Take(',')) return Fail(why, "',' or '}' was expected");
      }
    }
    Space();
    if (FAt != FText.size()) return Fail(why, "text follows the object");
    return true;
  }

 private:
  static bool Fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
  }
  void Space() {
    // No '\n' here, since ReadCapture has split the text into lines; the '\r' is what getline
    // leaves of a CR LF line end.
    while (FAt < FText.size() && (FText[FAt] == ' ' || FText[FAt] == '\t' || FText[FAt] == '\r'))
      ++FAt;
  }
  bool Take(char c) {
    if (FAt >= FText.size() || FText[FAt] != c) return false;
    ++FAt;
    return true;
  }
  bool Word(std::string_view w) {
    // substr throws if FAt is past the end, which Value has ruled out; a remainder shorter than w
    // just compares unequal. What follows the word is not looked at: "nullx" passes here and fails
    // in Read, where ',' or '}' is expected.
    if (FText.substr(FAt, w.size()) != w) return false;
    FAt += w.size();
    return true;
  }
  bool Value(TValue& v, int depth) {
    Space();
    // Value and Nested call each other, so the depth limit bounds the stack a line of many
    // brackets can use. A member's value has depth 0 and each list or object adds 1; a value at
    // depth 17 is refused.
    if (depth > 16 || FAt >= FText.size()) return false;
    const char c = FText[FAt];
    if (c == '"') {
      v.Kind = TValue::String;
      return String(v.Text);
    }
    if (c == '{' || c == '[') return Nested(depth);
    if (Word("null")) {
      v.Kind = TValue::Null;
      return true;
    }
    if (Word("true") || Word("false")) return true;
    return Number(v);
  }
  // A list or an object inside a member: checked, not kept.
  bool Nested(int depth) {
    const char close = FText[FAt] == '{' ? '}' : ']';
    const bool object = close == '}';
    ++FAt;
    Space();
    if (Take(close)) return true;
    for (;;) {
      TValue ignored;
      if (object) {
        Space();
        if (!String(ignored.Text)) return false;
        Space();
        if (!Take(':')) return false;
      }
      if (!Value(ignored, depth + 1)) return false;
      Space();
      if (Take(close)) return true;
      if (!Take(',')) return false;
    }
  }
  bool Number(TValue& v) {
    const size_t start = FAt;
    // The sign is optional, so the result is ignored. -5 is read as a whole number and turned down
    // later by CountMember.
    Take('-');
    size_t digits = 0;
    while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9') ++FAt, ++digits;
    if (digits == 0) return false;
    bool whole = true;
    if (Take('.')) {
      whole = false;
      if (FAt >= FText.size() || FText[FAt] < '0' || FText[FAt] > '9') return false;
      while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9') ++FAt;
    }
    if (FAt < FText.size() && (FText[FAt] == 'e' || FText[FAt] == 'E')) {
      whole = false;
      ++FAt;
      if (!Take('+')) Take('-');
      if (FAt >= FText.size() || FText[FAt] < '0' || FText[FAt] > '9') return false;
      while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9') ++FAt;
    }
    // Fifteen digits always fit a long long, so stoll cannot throw for range. A longer number, or
    // one like 1e3 or 2.0, is valid but stays Other, and CountMember refuses it.
    if (whole && digits <= 15) {
      v.Kind = TValue::Integer;
      v.Number = std::stoll(std::string(FText.substr(start, FAt - start)));
    }
    return true;
  }
  bool Hex4(unsigned& code) {
    // Checked once for all four reads below. Each digit then shifts the code by four bits: "00e9"
    // goes 0, 0, 0xe, 0xe9.
    if (FAt + 4 > FText.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FAt++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  static void Append(std::string& out, unsigned code) {
    if (code <= 0xff) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (FAt < FText.size()) {
      const char c = FText[FAt++];
      if (c == '"') return true;
      // JSON wants control characters escaped. The cast keeps bytes from 0x80 up, negative where
      // char is signed, from being refused as well.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (FAt >= FText.size()) return false;
      switch (FText[FAt++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xd800 && code < 0xdc00) {  // a surrogate pair
            unsigned low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xdc00 || low > 0xdfff)
              return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          Append(out, code);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view FText;
  // Next character to read; never beyond FText.size(), which Word's substr relies on.
  size_t FAt = 0;
};

using TMembers = std::map<std::string, TValue>;

// The member as a string or a whole number not below 0; false with the reason.
bool StringMember(const TMembers& m, const std::string& key, std::string& out, std::string& why) {
  const auto it = m.find(key);
  if (it == m.end() || it->second.Kind != TValue::String) {
    why = "\"" + key + "\" must be a string";
    return false;
  }
  out = it->second.Text;
  return true;
}
// The message speaks of milliseconds, so this fits time members only; another count would need its
// own words.
bool CountMember(const TMembers& m, const std::string& key, long long& out, std::string& why) {
  const auto it = m.find(key);
  if (it == m.end() || it->second.Kind != TValue::Integer || it->second.Number < 0) {
    why = "\"" + key + "\" must be a whole number of milliseconds, 0 or more";
    return false;
  }
  out = it->second.Number;
  return true;
}

bool ReadHeader(const TMembers& m, TCaptureHeader& h, std::string& why) {
  const auto format = m.find(FormatKey);
  if (format == m.end()) {
    why = std::string("not a capture's header: it has no \"") + FormatKey + "\" member";
    return false;
  }
  if (format->second.Kind != TValue::Integer || format->second.Number != FormatVersion) {
    why = std::string("\"") + FormatKey + "\" must be " + std::to_string(FormatVersion);
    return false;
  }
  // The header's other members tell a reader about the capture; the replay needs none of them.
  for (auto [key, field] :
       {std::pair{"program", &h.Program}, std::pair{"version", &h.Version},
        std::pair{"port", &h.Port}, std::pair{"device", &h.Device}, std::pair{"date", &h.Date}}) {
    const auto it = m.find(key);
    // A member that is absent or of another kind leaves its field as it was and is no error: a
    // "port" given as the number 3 is passed over.
    if (it != m.end() && it->second.Kind == TValue::String) *field = it->second.Text;
  }
  return true;
}

bool ReadExchange(const TMembers& m, TCaptureExchange& e, std::string& why) {
  // The chain stops at the first bad member, whose reason stays in why. The answer must be there
  // but may be an empty string, as nothing more is asked of it.
  if (!CountMember(m, "t_ms", e.AtMs, why) || !StringMember(m, "request", e.Request, why) ||
      !StringMember(m, "answer", e.Answer, why) || !CountMember(m, "ms", e.Ms, why))
    return false;
  if (!DecodeRequest(e.Request)) {
    why = "\"request\" is not a request frame (\":\", hexadecimal pairs, \";\")";
    return false;
  }
  const auto fault = m.find("fault");
  // CaptureExchangeLine leaves the member out when there was no fault; null is read the same way,
  // and e.Fault is not touched.
  if (fault == m.end() || fault->second.Kind == TValue::Null) return true;
  // None is not in the list, so an empty "fault" string is refused. A new fault must be added here
  // as well as to CaptureFaultName, or its lines are written but not read back.
  for (TCaptureFault f : {TCaptureFault::NoAnswer, TCaptureFault::Malformed, TCaptureFault::Gone})
    if (fault->second.Kind == TValue::String && fault->second.Text == CaptureFaultName(f)) {
      e.Fault = f;
      return true;
    }
  why = std::string("\"fault\" must be \"") + CaptureFaultName(TCaptureFault::NoAnswer) + "\", \"" +
        CaptureFaultName(TCaptureFault::Malformed) + "\" or \"" +
        CaptureFaultName(TCaptureFault::Gone) + "\"";
  return false;
}

}  // namespace

// These words are part of the file format: CaptureExchangeLine writes them and ReadExchange
// compares against them, so changing one makes existing captures with that fault unreadable.
const char* CaptureFaultName(TCaptureFault f) {
  switch (f) {
    case TCaptureFault::None:
      break;
    case TCaptureFault::NoAnswer:
      return "no answer";
    case TCaptureFault::Malformed:
      return "malformed";
    case TCaptureFault::Gone:
      return "device gone";
  }
  return "";
}

std::string CaptureHeaderLine(const TCaptureHeader& h) {
  return TJson()
      .Num(FormatKey, FormatVersion)
      .Str("program", h.Program)
      .Str("version", h.Version)
      .Str("port", h.Port)
      .Str("device", h.Device)
      .Str("date", h.Date)
      .Text();
}

std::string CaptureExchangeLine(const TCaptureExchange& e) {
  TJson o;
  // Raw, because RawJsonString has already added the quotes and escapes; line text can hold any
  // byte and has to come back unchanged.
  o.Num("t_ms", e.AtMs).Raw("request", RawJsonString(e.Request));
  o.Raw("answer", RawJsonString(e.Answer));
  if (e.Fault != TCaptureFault::None) o.Str("fault", CaptureFaultName(e.Fault));
  return o.Num("ms", e.Ms).Text();
}

// The first line that is not blank must be the header, and each later one an exchange, so a second
// header fails for want of "t_ms". Reading stops at the first bad line, and r.Capture is set only
// once the whole input has passed: a caller gets all of it or an error. A header with no exchanges
// is accepted.
TCaptureRead ReadCapture(std::istream& in) {
  TCaptureRead r;
  TCapture capture;
  bool header = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    TMembers members;
    std::string why;
    TCaptureExchange e;
    const bool ok =
        TObjectReader(line).Read(members, why) &&
        (header ? ReadExchange(members, e, why) : ReadHeader(members, capture.Header, why));
    if (!ok) {
      r.ErrorLine = number;
      r.Error = std::move(why);
      return r;
    }
    if (header) {
      e.Line = number;
      capture.Exchanges.push_back(std::move(e));
    }
    header = true;
  }
  if (!header) {
    r.Error = "the file is empty: a capture begins with its header line";
    return r;
  }
  r.Capture = std::move(capture);
  return r;
}

TCaptureRead ReadCaptureText(std::string_view text) {
  // The braces matter: with parentheses this would declare a function named in.
  std::istringstream in{std::string(text)};
  return ReadCapture(in);
}
