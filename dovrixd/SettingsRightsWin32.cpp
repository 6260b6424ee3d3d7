// The Windows side of the settings' rights: a file's owner and access list read from its security
// descriptor (GetNamedSecurityInfoW) as values for the decision, and the data folder given its
// own protected access list (SetNamedSecurityInfoW) built from well-known SIDs.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "SettingsRightsWin32.h"
#include "WideText.h"

namespace fs = std::filesystem;

namespace {

// A path as UTF-8 for the messages.
std::string RightsPath(const fs::path& p) {
  return Narrow(p.wstring());
}

// The deleter by which a unique_ptr owns what Windows hands out from the local heap, here a
// security descriptor and an access list, so that each later return frees it.
struct TLocalFree {
  void operator()(void* p) const { ::LocalFree(p); }
};

// A null SID or one that cannot be converted gives empty text. UnsafeRights trusts no empty SID:
// as an owner it is reported as "no one", and as the SID of an allow entry with changing rights it
// is refused.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::string s = Narrow(text);
  ::LocalFree(text);
  return s;
}

// "S-1-5-32-545 (BUILTIN\Users)"; the SID alone when the system has no name for it.
std::string SidWithName(const std::string& text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(Widen(text).c_str(), &sid)) return text;
  wchar_t name[256], domain[256];
  // Counts of characters, not bytes. The call overwrites them, so they are set anew for each
  // lookup.
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  std::string shown = text;
  // The name is for the reader only. When the lookup fails, `shown` is still the bare SID; an
  // account without a domain is shown without the backslash.
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    shown += " (" + (domain[0] ? Narrow(domain) + "\\" : std::string()) + Narrow(name) + ")";
  ::LocalFree(sid);
  return shown;
}

// The SID within an object entry, after its GUIDs (those present).
PSID ObjectEntrySid(ACCESS_ALLOWED_OBJECT_ACE* e) {
  // The structure declares both GUIDs, but an absent one takes no room in the entry. The SID
  // therefore starts at ObjectType itself with neither flag set, 16 bytes on with one and 32 with
  // both; reading the SidStart member would be right only in the last case.
  auto* at = reinterpret_cast<BYTE*>(&e->ObjectType);
  if (e->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
  if (e->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
  return reinterpret_cast<PSID>(at);
}

TAccessEntry EntryOf(const ACE_HEADER* h) {
  TAccessEntry e;
  e.InheritOnly = (h->AceFlags & INHERIT_ONLY_ACE) != 0;
  switch (h->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
      // The allowed and denied kinds share one layout.
      auto* a = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(h);
      // A callback entry carries a condition, which is not evaluated: an allowed one counts as if
      // its condition held, which errs towards refusing.
      e.Kind =
          h->AceType == ACCESS_ALLOWED_ACE_TYPE || h->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE
              ? TAccessEntry::Allow
              : TAccessEntry::Deny;
      e.Mask = a->Mask;
      // SidStart is only the first DWORD of the SID; the rest follows it within the entry, so the
      // SID has to be read in place.
      e.Sid = SidText(const_cast<DWORD*>(&a->SidStart));
      break;
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      auto* a = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(const_cast<ACE_HEADER*>(h));
      e.Kind = TAccessEntry::Allow;
      e.Mask = a->Mask;
      e.Sid = SidText(ObjectEntrySid(a));
      break;
    }
    default:
      // Sid and Mask stay empty and zero here. UnsafeRights passes over each entry that is not
      // Allow, so the object forms of denial can land here too without changing its verdict.
      e.Kind = TAccessEntry::Other;
      break;
  }
  return e;
}

// Turns a privilege of this process's token on, when it has it: taking the ownership of a folder
// someone else made, setting an owner.
void EnablePrivilege(const wchar_t* name) {
  // Nothing is reported when this fails. If the missing privilege matters, the
  // SetNamedSecurityInfoW call in SecureDataFolder returns the error. Once on, the privilege stays
  // on for the process.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  TOKEN_PRIVILEGES p{};
  p.PrivilegeCount = 1;
  p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (::LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid))
    ::AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
  ::CloseHandle(token);
}

// A well-known SID in a buffer of its own.
struct TWellKnownSid {
  BYTE Data[SECURITY_MAX_SID_SIZE];
  bool Made;
  explicit TWellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof Data;
    Made = ::CreateWellKnownSid(type, nullptr, Data, &size);
  }
  // Points into this object, so it must outlive each entry or call that uses the pointer. Valid
  // only when Made is true.
  PSID Sid() { return Data; }
};

}  // namespace

bool ReadObjectRights(const fs::path& path, TObjectRights& rights, std::string& why) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    why =
        "cannot read the rights of " + RightsPath(path) + ": " + SystemErrorText(::GetLastError());
    return false;
  }
  rights = {};
  // The attributes are those of the link itself, not of its target. UnsafeRights looks at this
  // flag first, so a link is refused whatever its owner and entries say.
  rights.ReparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) {
    why = "cannot read the rights of " + RightsPath(path) + ": " + SystemErrorText(err);
    return false;
  }
  // `owner` and `dacl` point into this one block and are not freed on their own; it has to live
  // until the loop below has copied the last entry.
  const std::unique_ptr<void, TLocalFree> held(sd);
  rights.Owner = SidText(owner);
  // A null list grants everyone everything, while a list with no entries grants nothing; the two
  // must not be confused.
  rights.HasDacl = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (::GetAce(dacl, i, &ace)) rights.Entries.push_back(EntryOf(static_cast<ACE_HEADER*>(ace)));
  }
  return true;
}

std::string ProcessAccountSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  union {
    // TOKEN_USER holds only a pointer to the SID, whose bytes are put behind it in the same
    // buffer. The union gives them room and the right alignment, and the SID must be turned into
    // text before `info` goes.
    TOKEN_USER User;
    BYTE Room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD size = 0;
  const bool got = ::GetTokenInformation(token, TokenUser, &info, sizeof info, &size);
  ::CloseHandle(token);
  return got ? SidText(info.User.User.Sid) : std::string();
}

std::optional<std::string> SettingsFileUnsafe(const fs::path& file, const std::string& runsAs) {
  const fs::path folder = file.parent_path();
  // The folder is judged first, since whoever may change it can replace the file whatever the
  // file's own rights are. Rights that cannot be read count as a refusal.
  for (const fs::path& what : {folder, file}) {
    TObjectRights rights;
    std::string why;
    if (!ReadObjectRights(what, rights, why)) return "refusing the settings: " + why;
    const std::optional<std::string> unsafe = UnsafeRights(rights, runsAs);
    if (!unsafe) continue;
    std::string reason = *unsafe;
    if (const size_t sid = reason.find("S-1-"); sid != std::string::npos) {
      // In "S-1-5-32-545 may write to it" the SID runs from 0 to the space at 12. In "it is owned
      // by S-1-5-21-…" it starts at 15 and no space follows: `end` is npos, and substr and replace
      // both stop at the end of the text.
      const size_t end = reason.find(' ', sid);
      reason.replace(sid, end - sid, SidWithName(reason.substr(sid, end - sid)));
    }
    const bool isFolder = what == folder;
    return "refusing the settings file " + RightsPath(file) + ": " +
           (isFolder ? "its folder " + RightsPath(folder) : std::string("the file")) + ": " +
           reason +
           "; only SYSTEM and the Administrators may own or change it, since the service runs its "
           "checks as LocalSystem (" +
           (isFolder ? "`dovrixd --secure-folders` as an administrator gives the folder its rights"
                     : "see what it holds, then delete it and write it anew as an administrator") +
           ")";
  }
  return std::nullopt;
}

bool SecureDataFolder(const fs::path& folder, std::string& why) {
  TWellKnownSid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid),
      users(WinBuiltinUsersSid);
  if (!system.Made || !admins.Made || !users.Made) {
    why = "cannot make the well-known SIDs: " + SystemErrorText(::GetLastError());
    return false;
  }
  EXPLICIT_ACCESS_W entries[3]{};
  const struct {
    PSID Sid;
    DWORD Rights;
  } grants[] = {{system.Sid(), FILE_ALL_ACCESS},
                {admins.Sid(), FILE_ALL_ACCESS},
                {users.Sid(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
  for (int i = 0; i < 3; ++i) {
    entries[i].grfAccessPermissions = grants[i].Rights;
    // No older list is merged in below, so these three entries are the whole access list.
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[i].Trustee.ptstrName = static_cast<wchar_t*>(grants[i].Sid);
  }
  PACL acl = nullptr;
  if (const DWORD err = ::SetEntriesInAclW(3, entries, nullptr, &acl); err != ERROR_SUCCESS) {
    why = "cannot make the access list: " + SystemErrorText(err);
    return false;
  }
  const std::unique_ptr<void, TLocalFree> held(acl);

  // A link someone put in the folder's place goes (the link only, not what it leads to).
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  // RemoveDirectoryW takes away a junction or a link to a folder, DeleteFileW a link to a file;
  // only when both fail is it an error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !::RemoveDirectoryW(folder.c_str()) && !::DeleteFileW(folder.c_str())) {
    why = "cannot remove the link " + RightsPath(folder) + ": " + SystemErrorText(::GetLastError());
    return false;
  }
  // Made with its rights, so that there is no moment in which it has those of its parent.
  SECURITY_DESCRIPTOR sd;
  ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
  ::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  // A folder that is already there is no failure, but `sa` has no effect on it: it gets its rights
  // from SetNamedSecurityInfoW below.
  if (!::CreateDirectoryW(folder.c_str(), &sa) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    why = "cannot make " + RightsPath(folder) + ": " + SystemErrorText(::GetLastError());
    return false;
  }
  // ERROR_ALREADY_EXISTS is also what a plain file of that name gives.
  if (!(::GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
    why = RightsPath(folder) + " is not a folder";
    return false;
  }
  // The owner too: a folder a user made first stays theirs otherwise, and its owner may always
  // write its access list.
  EnablePrivilege(L"SeTakeOwnershipPrivilege");
  // Lets the owner be set to an account other than the caller's own, here the Administrators.
  EnablePrivilege(L"SeRestorePrivilege");
  std::wstring path = folder.wstring();
  // The protected flag cuts off entries inherited from the parent. Files already in the folder
  // keep their owners and their own explicit entries, so SettingsFileUnsafe still has to judge the
  // settings file by itself.
  const DWORD err = ::SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      admins.Sid(), nullptr, acl, nullptr);
  if (err != ERROR_SUCCESS) {
    why = "cannot set the rights of " + RightsPath(folder) + ": " + SystemErrorText(err);
    if (err == ERROR_ACCESS_DENIED) why += "; run it as an administrator";
    return false;
  }
  return true;
}
