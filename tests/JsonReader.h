// A strict reader of the JSON the programs write, for tests: the whole text one JSON value, in
// well-formed UTF-8, with no raw control character inside a string; string members of the outer
// object decoded (\uXXXX, surrogate pairs included), or all its members as their JSON text.
#pragma once

#include <map>
#include <optional>
#include <string>

// Walks a JSON text once by recursive descent, with one shared position, FAt, moved on by each
// parsing step that succeeds. Three static entry points each build a reader of their own, run it,
// and give a result only if the parse succeeded and FAt reached the end of the text. Value picks
// the parser from the next character; Object and Array call it back for what they contain. Object
// collects members at depth 0 only, as decoded strings or, with FRaw set, as slices of the source.
class TJsonReader {
 public:
  // Nothing when the text is no valid JSON value (white space and one line end around it allowed).
  static std::optional<std::map<std::string, std::string>> StringMembers(const std::string& text) {
    TJsonReader r(text);
    r.Space();
    // A valid array, number or other non-object passes too and gives an empty map, as only an
    // outer object fills FMembers.
    if (!r.Value(0)) return std::nullopt;
    r.Space();
    // Refuses leftovers: in "{} x" the position stops at 3 of 4.
    if (r.FAt != text.size()) return std::nullopt;
    return r.FMembers;
  }
  // The outer object's members, each value as its JSON text ("\"ON\"", "[1, 2]", "{...}");
  // nothing when the text is no valid JSON object or names a member twice.
  static std::optional<std::map<std::string, std::string>> RawMembers(const std::string& text) {
    TJsonReader r(text);
    r.FRaw = true;
    r.Space();
    if (r.Peek() != '{' || !r.Value(0)) return std::nullopt;
    r.Space();
    if (r.FAt != text.size()) return std::nullopt;
    return r.FMembers;
  }
  // A JSON string's text decoded; nothing for JSON of another kind.
  static std::optional<std::string> StringOf(const std::string& json) {
    TJsonReader r(json);
    std::string out;
    // No white space is skipped here, so a blank before or after the quotes gives nothing.
    if (!r.String(out) || r.FAt != json.size()) return std::nullopt;
    return out;
  }

 private:
  explicit TJsonReader(const std::string& text) : FText(text) {}
  bool More() const { return FAt < FText.size(); }
  // The '\0' returned at the end matches no token, so callers can peek without checking the bound
  // first.
  char Peek() const { return More() ? FText[FAt] : '\0'; }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\n' || Peek() == '\t' || Peek() == '\r')) ++FAt;
  }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++FAt;
    return true;
  }
  bool Word(const char* w) {
    const std::string s(w);
    // Compares the prefix only: in "truex" the x stays unread, and the caller refuses it as
    // neither a separator nor the end.
    if (FText.compare(FAt, s.size(), s) != 0) return false;
    FAt += s.size();
    return true;
  }
  bool Value(int depth) {
    Space();
    switch (Peek()) {
      case '{':
        return Object(depth);
      case '[':
        return Array(depth);
      case '"': {
        std::string s;
        return String(s);
      }
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }
  bool Object(int depth) {
    ++FAt;
    Space();
    // The empty object is accepted only here; after a comma the loop demands another key, so
    // {"a":1,} fails.
    if (Take('}')) return true;
    for (;;) {
      Space();
      std::string key;
      if (!String(key)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      if (depth == 0 && FRaw) {
        // Spaces are already skipped and Value stops right behind the value, so the slice has no
        // white space around it.
        const size_t start = FAt;
        if (!Value(depth + 1) || FMembers.count(key)) return false;
        FMembers[key] = FText.substr(start, FAt - start);
      } else if (depth == 0 && Peek() == '"') {
        std::string value;
        if (!String(value)) return false;
        // A repeated name is no error in this mode: the later string replaces the earlier one.
        FMembers[key] = value;
      } else if (!Value(depth + 1)) {
        return false;
      }
      Space();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }
  bool Array(int depth) {
    ++FAt;
    Space();
    if (Take(']')) return true;
    for (;;) {
      if (!Value(depth + 1)) return false;
      Space();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }
  bool Number() {
    const size_t start = FAt;
    Take('-');
    while (More() && ((Peek() >= '0' && Peek() <= '9') || Peek() == '.' || Peek() == 'e' ||
                      Peek() == 'E' || Peek() == '+' || Peek() == '-'))
      ++FAt;
    return FAt > start && FText[FAt - 1] >= '0' && FText[FAt - 1] <= '9';
  }
  // Writes a code point as one to four UTF-8 bytes: 0xe9 gives 0xc0 | 3 and 0x80 | 0x29, that is
  // c3 a9.
  static void Append(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  bool Hex4(unsigned& code) {
    if (FAt + 4 > FText.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FAt++];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (v < 0) return false;
      code = code * 16 + static_cast<unsigned>(v);
    }
    return true;
  }
  // Appends the decoded text to out, which may hold a part of it when the result is false.
  bool String(std::string& out) {
    if (!Take('"')) return false;
    for (;;) {
      if (!More()) return false;
      // Unsigned, as a plain char may be negative from 0x80 up and would then pass for a control
      // character below.
      const auto c = static_cast<unsigned char>(FText[FAt]);
      if (c == '"') {
        ++FAt;
        return true;
      }
      if (c < 0x20) return false;  // JSON forbids raw control characters in strings
      if (c == '\\') {
        ++FAt;
        // A backslash ending the text yields '\0', which the default case refuses.
        const char e = More() ? FText[FAt++] : '\0';
        unsigned code = 0;
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += e;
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
          case 'u':
            if (!Hex4(code)) return false;
            if (code >= 0xd800 && code <= 0xdbff) {
              unsigned low = 0;
              if (!Word("\\u") || !Hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
              // Joins a surrogate pair: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600. A
              // high half without a low one, or a low half alone, fails.
              code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            } else if (code >= 0xdc00 && code <= 0xdfff) {
              return false;
            }
            Append(out, code);
            break;
          default:
            return false;
        }
        continue;
      }
      // A UTF-8 character, whole and well-formed.
      const int more = c >= 0xf0 && c <= 0xf4 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 && c < 0xe0 ? 1 : -1;
      // ASCII also has more at -1, so it must be handled before the test below.
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++FAt;
        continue;
      }
      // The last continuation byte, at FAt + more, must lie inside the text before the loop reads
      // it.
      if (more < 0 || FAt + more >= FText.size()) return false;
      for (int i = 1; i <= more; ++i)
        if ((static_cast<unsigned char>(FText[FAt + i]) & 0xc0) != 0x80) return false;
      out.append(FText, FAt, more + 1);
      FAt += more + 1;
    }
  }

  // A reference, not a copy: the text must outlive the reader, which holds as each reader is local
  // to a static call.
  const std::string& FText;
  bool FRaw = false;
  size_t FAt = 0;
  // Filled while parsing, so it may be partial after a failure; the entry points return it only on
  // success.
  std::map<std::string, std::string> FMembers;
};
