// dovrixd's settings file as read from the disk: a regular file only (a FIFO is never waited on,
// a folder is no empty file), of a bounded size, in UTF-8 with or without a byte order mark. And,
// since the file may name the commands dovrixd runs, who could have written it: as sshd's
// StrictModes, a file (or a folder on its way) writable by others than its owner, or owned by
// another user than root or dovrixd's own, is refused where it matters (TrustProblem).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// More than this is no settings file.
inline constexpr size_t MaxSettingsBytes = 1 << 20;

struct TSettingsFile {
  std::string Text;  // without a UTF-8 byte order mark
  // The file as it was read, then each folder from its own up to the root (on Linux; none on
  // Windows, and none for /dev/null, which nobody can write anything into).
  struct TNode {
    std::string Path;
    uint32_t Uid = 0;
    std::string Owner;  // the user's name, or empty
    uint32_t Mode = 0;  // the permission bits with the sticky bit
    bool Folder = false;
  };
  std::vector<TNode> Trail;
};

// Reads the file into `out`. False with the reason, which names the file.
bool ReadSettingsFile(const std::filesystem::path& file, TSettingsFile& out, std::string& why);

// The text of the file's bytes: a UTF-8 byte order mark skipped; UTF-16 refused (false, with the
// reason naming `name`).
// A file's permission bits as chmod takes them: "0664".
std::string OctalMode(uint32_t mode);

bool SettingsText(std::string bytes, const std::string& name, std::string& text, std::string& why);

// What makes the file untrustworthy to a process of the effective user `euid`, said with the
// fix; nothing when the trail is sound. `because` ends the sentence: why it matters.
std::optional<std::string> UntrustedSettings(const TSettingsFile& file, uint32_t euid,
                                             const std::string& because);

// The same for this process, where it matters: always when it runs as root, else when the file
// names checks (namesChecks). Nothing on Windows, whose files are guarded by their access lists.
std::optional<std::string> TrustProblem(const TSettingsFile& file, bool namesChecks);
