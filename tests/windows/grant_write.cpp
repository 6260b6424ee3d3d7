// Adds an entry to a file's or folder's access list that lets an account write to it, as the
// access list ProgramData passes on lets Users add files: grant_write PATH SID. tests/wine gives
// the keeper's data folder such an entry and expects the service to refuse its settings. Exit
// code 0 when the access list was set, else the system's error code.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: grant_write PATH SID\n");
    return 2;
  }
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(argv[2], &sid)) return static_cast<int>(::GetLastError());
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = ::GetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &old, nullptr, &sd);
  if (err != ERROR_SUCCESS) return static_cast<int>(err);
  EXPLICIT_ACCESS_W grant{};
  grant.grfAccessPermissions =
      FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = SUB_CONTAINERS_ONLY_INHERIT;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  grant.Trustee.ptstrName = static_cast<wchar_t*>(sid);
  PACL acl = nullptr;
  err = ::SetEntriesInAclW(1, &grant, old, &acl);
  if (err == ERROR_SUCCESS) {
    std::wstring path = argv[1];
    err = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, acl, nullptr);
  }
  ::LocalFree(acl);
  ::LocalFree(sd);
  ::LocalFree(sid);
  std::printf("grant_write: %s\n", err == ERROR_SUCCESS ? "set" : "failed");
  return static_cast<int>(err);
}
