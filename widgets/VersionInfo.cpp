// TVersionInfo: the program's version and names, compiled in from the build in place of a
// version resource.
#include "VersionInfo.h"

#include <charconv>
#include <cstdio>
#include <map>

std::string GetVersionValue(const std::string& name) {
  static const std::map<std::string, std::string> values = {
      {"FileVersion", DOVRIX_FILE_VERSION},
      {"ProductVersion", DOVRIX_PRODUCT_VERSION},
      {"ProductName", DOVRIX_PRODUCT_NAME},
      {"CompanyName", DOVRIX_COMPANY_NAME},
  };
  const auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return "???";
  return it->second;
}

namespace {

// One decimal number, digits only, that fits in 32 bits; throws for anything else.
uint32_t ToNumber(const std::string& part, const std::string& whole) {
  uint32_t value = 0;
  const char* first = part.data();
  const char* last = first + part.size();
  const bool digitsOnly =
      !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (!digitsOnly || ec != std::errc() || end != last)
    throw EVersionConvertError("File version \"" + whole +
                               "\" is not four decimal numbers separated by points");
  return value;
}

}  // namespace

TVersionInfo::TVersion TVersionInfo::ParseFileVersion(const std::string& s) {
  TVersion v;
  std::string rest = s;
  // The first three numbers each end at a point; the fourth is all that remains.
  uint32_t* const numbers[] = {&v.Major, &v.Minor, &v.Release};
  for (uint32_t* n : numbers) {
    const auto dot = rest.find('.');
    *n = ToNumber(dot == std::string::npos ? std::string() : rest.substr(0, dot), s);
    rest.erase(0, dot + 1);
  }
  v.Build = ToNumber(rest, s);
  char text[24];
  std::snprintf(text, sizeof text, "%u.%u", v.Major, v.Minor);
  v.Str = text;
  return v;
}

TVersionInfo::TVersionInfo()
    : ProductName(GetVersionValue("ProductName")), CompanyName(GetVersionValue("CompanyName")) {
  Version = ParseFileVersion(GetVersionValue("FileVersion"));
}
