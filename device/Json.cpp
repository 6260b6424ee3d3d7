// The JSON writer: string escaping and the object builder.
#include "Json.h"

#include <cstdio>

#include "Utf8.h"

// Builds JSON text by appending. JsonString walks its input one UTF-8 character at a time and
// escapes or copies each, so stray bytes cannot spoil the result. TJson holds an object that lacks
// its closing brace; the typed members turn their value into JSON and go through Raw, which places
// the opening brace, commas and key.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8Length(text, at);
    const auto c = static_cast<unsigned char>(text[at]);
    at += length ? length : 1;
    if (length == 0) {
      out += "\\ufffd";  // not UTF-8: JSON text must be
      continue;
    }
    if (length > 1) {
      // The C1 controls (U+0080 … U+009F) are escaped as well: a terminal takes them as controls.
      const char32_t code = Utf8Code(text, at - length, length);
      // Multi-byte characters begin at U+0080, so the upper bound alone picks out the C1 controls.
      if (code <= 0x9f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(code));
        out += buf;
      } else {
        out.append(text.substr(at - length, length));
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The json text goes in unchecked, and a repeated key is written again.
TJson& TJson::Raw(std::string_view key, std::string_view json) {
  FText += FText.empty() ? "{" : ", ";
  FText += JsonString(key);
  FText += ": ";
  FText += json;
  return *this;
}

TJson& TJson::Num(std::string_view key, long long value) {
  return Raw(key, std::to_string(value));
}

TJson& TJson::Num(std::string_view key, std::optional<long long> value) {
  // The dereferenced value picks the plain overload, so this does not call itself.
  return value ? Num(key, *value) : Null(key);
}

TJson& TJson::Str(std::string_view key, std::string_view value) {
  return Raw(key, JsonString(value));
}

TJson& TJson::Bool(std::string_view key, bool value) {
  return Raw(key, value ? "true" : "false");
}

TJson& TJson::Null(std::string_view key) {
  return Raw(key, "null");
}

// The brace is added to a copy, so members may still follow after a call.
std::string TJson::Text() const {
  return FText.empty() ? "{}" : FText + "}";
}
