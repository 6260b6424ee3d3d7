// Outside text escaped for terminals and logs, character by character after UTF-8 decoding.
#include "OutsideText.h"

#include "Utf8.h"

namespace {

const char* const Hex = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += Hex[c >> 4];
  out += Hex[c & 15];
}

// The character of `length` bytes at `at` (0: a byte that starts none) as it is shown.
void AppendShown(std::string& out, std::string_view text, size_t at, size_t length) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (length == 0) return AppendByteEscape(out, c);
  const char32_t code = Utf8Code(text, at, length);
  switch (code) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (code < 0x20 || code == 0x7f) return AppendByteEscape(out, c);
  if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += Hex[(code >> shift) & 15];
    return;
  }
  out.append(text.substr(at, length));
}

}  // namespace

std::string OutsideText(std::string_view text, size_t max) {
  std::string out;
  out.reserve(text.size());
  size_t shown = 0;
  for (size_t at = 0; at < text.size();) {
    if (shown == max) return out + "…";
    const size_t length = Utf8Length(text, at);
    AppendShown(out, text, at, length);
    at += length ? length : 1;
    ++shown;
  }
  return out;
}

std::string ShownText(std::string_view text) {
  return OutsideText(text, std::string_view::npos);
}
