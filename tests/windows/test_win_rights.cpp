// The settings' rights on Windows: the access list the data folder is given, read back with the
// system's own calls, and the decision over a folder whose access list lets others write, read
// from its security descriptor. Each test works in a folder of its own under the temporary folder.
// Wine keeps no access lists: it takes a descriptor's grants to the owner and to Everyone as the
// Unix mode and makes each descriptor it is asked for from that mode, owned by the prefix's user.
// Under Wine the tests check what survives that (Everyone's write taken and given); the entries,
// the owner and the protection read back on Windows only.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "SettingsRightsWin32.h"

namespace fs = std::filesystem;

namespace {

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string SidString(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::string s;
  for (const wchar_t* c = text; *c; ++c) s += static_cast<char>(*c);
  ::LocalFree(text);
  return s;
}

// Adds an entry letting sid write to path and add files to it, as ProgramData's access list passes
// on to Users.
void GrantWrite(const fs::path& path, const wchar_t* sidText) {
  PSID sid = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(sidText, &sid));
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &old, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPLICIT_ACCESS_W grant{};
  grant.grfAccessPermissions =
      FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = SUB_CONTAINERS_ONLY_INHERIT;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  grant.Trustee.ptstrName = static_cast<wchar_t*>(sid);
  PACL acl = nullptr;
  ASSERT_EQ(::SetEntriesInAclW(1, &grant, old, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  std::wstring p = path.wstring();
  EXPECT_EQ(::SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(acl);
  ::LocalFree(sd);
  ::LocalFree(sid);
}

// Whether an entry of path's access list lets sid write.
bool Writable(const fs::path& path, const std::string& sid) {
  TObjectRights rights;
  std::string why;
  EXPECT_TRUE(ReadObjectRights(path, rights, why)) << why;
  for (const TAccessEntry& e : rights.Entries)
    if (e.Kind == TAccessEntry::Allow && e.Sid == sid && !e.InheritOnly &&
        (e.Mask & NAccess::WriteData))
      return true;
  return false;
}

class FolderRights : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    Folder = fs::path(temp) / ("dovrix-rights-" + std::to_string(::GetCurrentProcessId()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
  fs::path Folder;
};

// A folder everyone may write to, given the data folder's rights; the owner, the protection and
// the entries as the system reads them back.
TEST_F(FolderRights, TheDataFolderIsOwnedByTheAdministratorsWithAProtectedListOfItsOwn) {
  GrantWrite(Folder, L"S-1-1-0");
  ASSERT_TRUE(Writable(Folder, "S-1-1-0")) << "the grant did not take";
  std::string why;
  ASSERT_TRUE(SecureDataFolder(Folder, why)) << why;
  EXPECT_FALSE(Writable(Folder, "S-1-1-0"));
  if (UnderWine()) GTEST_SKIP() << "Wine keeps no access lists: the rest reads back on Windows";

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(Folder.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherits from its parent";
  EXPECT_EQ(SidString(owner), AdministratorsSid);
  ASSERT_NE(dacl, nullptr);
  const struct {
    const char* Sid;
    DWORD Mask;
  } expected[] = {{SystemSid, FILE_ALL_ACCESS},
                  {AdministratorsSid, FILE_ALL_ACCESS},
                  {UsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
  ASSERT_EQ(dacl->AceCount, 3u);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    SCOPED_TRACE(i);
    EXPECT_EQ(a->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Passed on to files and folders within, none of them inherited.
    EXPECT_EQ(a->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(SidString(&a->SidStart), expected[i].Sid);
    EXPECT_EQ(a->Mask, expected[i].Mask);
  }
  ::LocalFree(sd);

  // The decision agrees, for a folder made anew too; a file made in it gets the folder's entries.
  TObjectRights rights;
  ASSERT_TRUE(ReadObjectRights(Folder, rights, why)) << why;
  EXPECT_EQ(UnsafeRights(rights), std::nullopt);
  const fs::path made = Folder / "made";
  ASSERT_TRUE(SecureDataFolder(made, why)) << why;
  ASSERT_TRUE(ReadObjectRights(made, rights, why)) << why;
  EXPECT_EQ(UnsafeRights(rights), std::nullopt);
  EXPECT_EQ(rights.Entries.size(), 3u);
  std::ofstream(made / "dovrixd.conf") << "period = 10\n";
  EXPECT_EQ(SettingsFileUnsafe(made / "dovrixd.conf", ProcessAccountSid()), std::nullopt);
}

// Everyone or Users (the entry ProgramData passes on to folders made in it) may write: the folder
// is refused, naming them, until it is given its rights again. The owner is this test's account,
// standing for the service's.
TEST_F(FolderRights, AFolderOthersMayWriteToIsRefusedNamingThem) {
  std::string why;
  ASSERT_TRUE(SecureDataFolder(Folder, why)) << why;
  std::ofstream(Folder / "dovrixd.conf") << "period = 10\n";
  const std::string self = ProcessAccountSid();
  ASSERT_FALSE(self.empty());
  ASSERT_EQ(SettingsFileUnsafe(Folder / "dovrixd.conf", self), std::nullopt);
  for (const wchar_t* sid : {L"S-1-1-0", L"S-1-5-32-545"}) {
    const std::string text(sid, sid + std::wcslen(sid));
    SCOPED_TRACE(text);
    if (UnderWine() && text == UsersSid) continue;  // Wine has no mode for Users
    GrantWrite(Folder, sid);
    TObjectRights rights;
    ASSERT_TRUE(ReadObjectRights(Folder, rights, why)) << why;
    EXPECT_EQ(UnsafeRights(rights, self), text + " may write to it");
    const std::optional<std::string> refused = SettingsFileUnsafe(Folder / "dovrixd.conf", self);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->find("refusing the settings file " + (Folder / "dovrixd.conf").string() +
                            ": its folder " + Folder.string() + ": " + text + " ("),
              0u)
        << *refused;
    EXPECT_NE(refused->find("`dovrixd --secure-folders` as an administrator"), std::string::npos)
        << *refused;
    ASSERT_TRUE(SecureDataFolder(Folder, why)) << why;
    EXPECT_EQ(SettingsFileUnsafe(Folder / "dovrixd.conf", self), std::nullopt);
  }
}

}  // namespace
