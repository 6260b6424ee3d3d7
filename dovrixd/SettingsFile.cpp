// The settings file, the parts every system shares: its text's encoding, and the judgement of the
// owners and modes found on its way.
#include "SettingsFile.h"

#include <cstdio>

namespace {

// "group", "others" or "group and others", for mode bits that let them write.
std::string Writers(uint32_t mode) {
  const bool group = mode & 020, others = mode & 002;
  return group && others ? "group and others" : group ? "group" : "others";
}

}  // namespace

std::string OctalMode(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool SettingsText(std::string bytes, const std::string& name, std::string& text, std::string& why) {
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    why = "config file " + name + " is UTF-16 text: save it as UTF-8";
    return false;
  }
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  text = std::move(bytes);
  return true;
}

std::optional<std::string> UntrustedSettings(const TSettingsFile& file, uint32_t euid,
                                             const std::string& because) {
  const std::string of = file.Trail.empty() ? std::string() : file.Trail.front().Path;
  for (const TSettingsFile::TNode& n : file.Trail) {
    const std::string what =
        n.Folder ? "the folder " + n.Path + " of config file " + of : "config file " + n.Path;
    if (n.Uid != 0 && n.Uid != euid) {
      const std::string owner =
          (n.Owner.empty() ? "" : n.Owner + " ") + "(uid " + std::to_string(n.Uid) + ")";
      return what + " belongs to user " + owner + ", neither root nor dovrixd's user (uid " +
             std::to_string(euid) + "), and " + because + ": give it to root (chown root " +
             n.Path + ")";
    }
    // A folder whose sticky bit is set (/tmp) lets nobody replace another's file in it.
    if ((n.Mode & 022) && !(n.Folder && (n.Mode & 01000)))
      return what + " is writable by " + Writers(n.Mode) + " (mode " + OctalMode(n.Mode) +
             ") and " + because + ": chmod go-w " + n.Path;
  }
  return std::nullopt;
}
