// The retained instance record and the judging of a retained "online".
#include "Instance.h"

#include "Json.h"

namespace {

void SkipSpaces(const std::string& s, size_t& at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
}

// Skips spaces; true when the next character is c (then taken).
bool Take(const std::string& s, size_t& at, char c) {
  SkipSpaces(s, at);
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// A JSON string (the opening quote taken already); \" and \\ and the other one-letter escapes
// are read, \uXXXX is not (a host name has none).
std::optional<std::string> String(const std::string& s, size_t& at) {
  std::string out;
  while (at < s.size()) {
    const char c = s[at++];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= s.size()) return std::nullopt;
    const char e = s[at++];
    if (e == '"' || e == '\\' || e == '/')
      out += e;
    else
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string TInstance::Json() const {
  return TJson().Str("host", Host).Num("pid", Pid).Text();
}

std::optional<TInstance> TInstance::Parse(const std::string& json) {
  TInstance i;
  bool host = false, pid = false;
  size_t at = 0;
  if (!Take(json, at, '{')) return std::nullopt;
  do {
    if (!Take(json, at, '"')) return std::nullopt;
    const auto key = String(json, at);
    if (!key || !Take(json, at, ':')) return std::nullopt;
    if (*key == "host" && Take(json, at, '"')) {
      const auto value = String(json, at);
      if (!value || host) return std::nullopt;
      i.Host = *value;
      host = true;
    } else if (*key == "pid" && !pid) {
      SkipSpaces(json, at);
      const size_t digits = at;
      while (at < json.size() && json[at] >= '0' && json[at] <= '9' && at - digits < 12) ++at;
      if (at == digits) return std::nullopt;
      i.Pid = std::stoll(json.substr(digits, at - digits));
      pid = true;
    } else {
      return std::nullopt;
    }
  } while (Take(json, at, ','));
  if (!Take(json, at, '}') || !host || !pid) return std::nullopt;
  SkipSpaces(json, at);
  if (at != json.size()) return std::nullopt;
  return i;
}

TRetainedOnline JudgeRetainedOnline(const std::optional<TInstance>& seen, const TInstance& self,
                                    const std::function<bool(long long)>& running) {
  if (!seen || seen->Host != self.Host) return TRetainedOnline::Another;
  if (seen->Pid == self.Pid) return TRetainedOnline::Ours;
  return running(seen->Pid) ? TRetainedOnline::Another : TRetainedOnline::Earlier;
}
