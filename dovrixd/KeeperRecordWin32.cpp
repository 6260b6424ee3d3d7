// The keeper record's system parts on Windows: the boot's time as its identity, the state folder
// %ProgramData%\Dovrix, and the atomic save (a new file flushed, moved over the old with the move
// written through).
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "KeeperRecord.h"
#include "Options.h"
#include "WideText.h"

namespace fs = std::filesystem;

namespace {

// The boot time is the clock's now less the time since the boot (GetTickCount64, sleep included),
// so a step of the clock (the time service setting it after the start) moves it: two times this
// close are one boot. A run the board ends lasts longer than this from its boot (the system's
// start, dovrixd's, the checks' failures, the board's period) in all but the shortest settings.
constexpr long long BootTolerance = 120;

}  // namespace

std::string BootId() {
  const long long uptime = static_cast<long long>(::GetTickCount64() / 1000);
  return std::to_string(EpochSeconds() - uptime);
}

bool SameBoot(const std::string& a, const std::string& b) {
  char* endA = nullptr;
  char* endB = nullptr;
  const long long x = std::strtoll(a.c_str(), &endA, 10);
  const long long y = std::strtoll(b.c_str(), &endB, 10);
  if (a.empty() || b.empty() || *endA || *endB) return false;
  return std::llabs(x - y) <= BootTolerance;
}

fs::path StateFolder(const fs::path& given) {
  if (!given.empty()) return given;
  wchar_t* path = nullptr;
  fs::path folder = "C:\\ProgramData\\Dovrix";
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
    folder = fs::path(path) / "Dovrix";
  ::CoTaskMemFree(path);
  return folder;
}

bool SaveRecord(const fs::path& folder, const TKeeperRecord& r, std::string& why) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = RecordFile(folder);
  const fs::path temp = folder / "record.new";
  const std::string text = EncodeRecord(r);
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = "cannot write " + PathText(temp) + ": " + SystemErrorText(::GetLastError());
    return false;
  }
  DWORD written = 0;
  const bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && ::FlushFileBuffers(h);
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) {
    why = "cannot write " + PathText(temp) + ": " + SystemErrorText(err);
    return false;
  }
  if (!::MoveFileExW(temp.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    why = "cannot replace " + PathText(file) + ": " + SystemErrorText(::GetLastError());
    return false;
  }
  return true;
}
