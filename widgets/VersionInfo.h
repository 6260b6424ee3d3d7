// TVersionInfo: the program's own version and names. On Linux they are compiled in from the
// build (file version, product and company name); GetVersionValue is the one source of values,
// so a platform with a version resource only has to replace it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Raised when "FileVersion" is not four decimal numbers separated by points.
class EVersionConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value of the program's version data ("ProductName", "CompanyName", "FileVersion",
// "ProductVersion"), or "???" when it is missing or empty.
std::string GetVersionValue(const std::string& name);

class TVersionInfo {
 public:
  struct TVersion {
    uint32_t Major = 0, Minor = 0, Release = 0, Build = 0;
    std::string Str;  // "%d.%d" of Major and Minor
  };

  TVersionInfo();  // throws EVersionConvertError on a malformed FileVersion
  // Splits a given file version text (the constructor uses GetVersionValue("FileVersion")).
  static TVersion ParseFileVersion(const std::string& s);

  TVersion Version;
  std::string ProductName;
  std::string CompanyName;
};
