// The settings file on Windows: a regular file of a bounded size, read whole; who may write it is
// the business of its access list, so no trail of owners is kept.
#include <fstream>
#include <iterator>

#include "SettingsFile.h"

namespace fs = std::filesystem;

bool ReadSettingsFile(const fs::path& file, TSettingsFile& out, std::string& why) {
  const std::string name = file.string();
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (ec || !fs::exists(st)) {
    why = "cannot read config file " + name + ": " + (ec ? ec.message() : "no such file");
    return false;
  }
  if (!fs::is_regular_file(st)) {
    why = "config file " + name + " is " + (fs::is_directory(st) ? "a folder" : "no regular file") +
          ", not a regular file";
    return false;
  }
  const auto size = fs::file_size(file, ec);
  if (!ec && size > MaxSettingsBytes) {
    why = "config file " + name + " is larger than " + std::to_string(MaxSettingsBytes >> 20) +
          " MiB: no settings file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    why = "cannot read config file " + name;
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TSettingsFile read;
  if (!SettingsText(std::move(bytes), name, read.Text, why)) return false;
  out = std::move(read);
  return true;
}

std::optional<std::string> TrustProblem(const TSettingsFile&, bool) {
  return std::nullopt;
}
