// The resources of the built Windows programs, read back as Windows reads them: each program's
// version resource (version.dll: the fixed part, the one translation entry 0409/04E4 and the
// string table under it) and the window's application manifest (RT_MANIFEST 1). The programs are
// found beside this one in the build folder; the window only when this build made it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The build folder: this program is tests/windows/test_win_resources.exe in it.
fs::path BuildFolder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path().parent_path().parent_path();
}

struct TProgram {
  const char* Path;  // within the build folder
  const char* Name;
  bool Window;  // built only with Qt for Windows
};

const TProgram Programs[] = {
    {"cli/dovrixctl.exe", "dovrixctl", false},
    {"dovrixd/dovrixd.exe", "dovrixd", false},
    {"ui/dovrix.exe", "dovrix", true},
};

// The program's file; skips a window this build did not make.
fs::path FileOf(const TProgram& program) {
  const fs::path file = BuildFolder() / program.Path;
  if (!fs::exists(file) && !program.Window) ADD_FAILURE() << file << " is missing";
  return file;
}

class ResourcesOf : public ::testing::TestWithParam<TProgram> {
 protected:
  void SetUp() override {
    File = FileOf(GetParam());
    if (!fs::exists(File)) GTEST_SKIP() << File << " is not built (no Qt for Windows)";
  }
  fs::path File;
};

std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; *s; ++s) out += *s < 128 ? static_cast<char>(*s) : '?';
  return out;
}

TEST_P(ResourcesOf, VersionResourceIsUsEnglishInCodePage1252) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(File.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource: error " << ::GetLastError();
  std::vector<char> data(size);
  ASSERT_TRUE(::GetFileVersionInfoW(File.c_str(), 0, size, data.data()));

  void* block = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", &block, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00040000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // One translation entry: language 0x0409, code page 1252.
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &block, &length));
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(block);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  const std::string name = GetParam().Name;
  const std::pair<const char*, std::string> expected[] = {
      {"FileVersion", "4.0.0.0"}, {"ProductVersion", "1.0.0.0"},
      {"ProductName", "Dovrix"},  {"CompanyName", "Dovrix Engineering"},
      {"InternalName", name},     {"OriginalFilename", name + ".exe"},
  };
  char entry[16];
  std::snprintf(entry, sizeof entry, "%04X/%04X", translation[0], translation[1]);
  std::cout << GetParam().Path << ": translation " << entry;
  for (const auto& [key, value] : expected) {
    const std::wstring query = L"\\StringFileInfo\\040904E4\\" + Wide(key);
    ASSERT_TRUE(::VerQueryValueW(data.data(), query.c_str(), &block, &length)) << key;
    const std::string got = Narrow(static_cast<const wchar_t*>(block));
    EXPECT_EQ(got, value) << key;
    std::cout << "; " << key << " = " << got;
  }
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Programs, ResourcesOf, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.Name); });

// The window asks for the common controls of version 6 and runs as invoker.
TEST(WindowResources, CarryItsManifest) {
  const TProgram& window = Programs[2];
  const fs::path File = FileOf(window);
  if (!fs::exists(File)) GTEST_SKIP() << File << " is not built (no Qt for Windows)";
  const HMODULE image = ::LoadLibraryExW(File.c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << ::GetLastError();
  const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no RT_MANIFEST 1";
  const char* text = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
  const std::string manifest(text, ::SizeofResource(image, found));
  ::FreeLibrary(image);
  for (const char* part :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "publicKeyToken=\"6595b64144ccf1df\"", "<requestedExecutionLevel level=\"asInvoker\""})
    EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;
  std::cout << window.Path << ": RT_MANIFEST 1, " << manifest.size()
            << " bytes: common controls 6.0.0.0, asInvoker\n";
}

}  // namespace
