// Who may change the keeper's settings on Windows. The service runs as LocalSystem and runs the
// health-check commands of its settings file, so that file and its folder must be writable by
// SYSTEM and the Administrators only, and owned by one of them (an owner may always rewrite the
// access list). The decision over an owner and a list of access entries is pure and portable;
// reading a file's security descriptor and giving the data folder its own access list are the
// Windows parts (SettingsRightsWin32.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Access rights as Windows numbers them (winnt.h), for the decision to name without windows.h.
namespace NAccess {
inline constexpr uint32_t WriteData = 0x0002;    // FILE_WRITE_DATA, FILE_ADD_FILE on a folder
inline constexpr uint32_t AppendData = 0x0004;   // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
inline constexpr uint32_t DeleteChild = 0x0040;  // FILE_DELETE_CHILD (a folder's entries)
inline constexpr uint32_t Delete = 0x00010000;
inline constexpr uint32_t WriteDac = 0x00040000;
inline constexpr uint32_t WriteOwner = 0x00080000;
inline constexpr uint32_t GenericAll = 0x10000000;
inline constexpr uint32_t GenericWrite = 0x40000000;
// The rights that change what the keeper reads: its content, its entries, the file's replacement
// or deletion, and the access list or owner (which give the rest). Extended attributes and the
// file's attributes and times are not among them.
inline constexpr uint32_t Changing = WriteData | AppendData | DeleteChild | Delete | WriteDac |
                                     WriteOwner | GenericAll | GenericWrite;
}  // namespace NAccess

inline constexpr const char* SystemSid = "S-1-5-18";
inline constexpr const char* AdministratorsSid = "S-1-5-32-544";
inline constexpr const char* UsersSid = "S-1-5-32-545";
inline constexpr const char* CreatorOwnerSid = "S-1-3-0";
inline constexpr const char* OwnerRightsSid = "S-1-3-4";

// One entry of an access list, as values.
struct TAccessEntry {
  enum TKind { Allow, Deny, Other } Kind = Allow;  // Other: audit and the kinds not read here
  std::string Sid;                                 // "S-1-5-32-545"
  uint32_t Mask = 0;
  bool InheritOnly = false;  // passed on to new files and folders only, not this one's own
};

// A file's or folder's owner and access list.
struct TObjectRights {
  std::string Owner;          // SID text
  bool HasDacl = true;        // false: no access list at all, which lets everyone do everything
  bool ReparsePoint = false;  // a link (junction, symbolic link) to somewhere else
  std::vector<TAccessEntry> Entries;
};

// Whether only SYSTEM, the Administrators and runsAs (the account the service runs as, which
// gains nothing from a file it could write itself; empty: none) can change what the object
// holds: empty when so,
// else what lets someone else (“it is owned by S-1-5-21-…”, “S-1-5-32-545 may write to it”).
// An entry passed on to new objects only counts too, since it gives the next settings file an
// administrator writes there its rights; the creator-owner entry of one does not, since only
// those who may write into the folder create its files, and the folder is judged as well. The
// owner-rights entry stands for the owner, judged by itself.
std::optional<std::string> UnsafeRights(const TObjectRights& rights,
                                        const std::string& runsAs = {});
