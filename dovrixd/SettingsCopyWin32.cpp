// TSettingsCopy: a settings file with a byte order mark made into UTF-8 without it, for the parser.
#include "SettingsCopyWin32.h"

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "Options.h"
#include "SettingsRightsWin32.h"
#include "WideText.h"

namespace fs = std::filesystem;

namespace {

// Turns a settings file that begins with a byte order mark into a private UTF-8 copy without one.
// Make reads the whole file, lets MarkOf choose the conversion, and has WritePrivateFile put the
// result in the temporary folder. FPath is set only once the copy is complete, so the destructor
// deletes just a file this object made. The object must therefore outlive the reading of its copy.
enum class TMark { None, Utf8, Utf16LE, Utf16BE };

TMark MarkOf(const std::string& bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return TMark::Utf8;
  if (bytes.rfind("\xFF\xFE", 0) == 0) return TMark::Utf16LE;
  if (bytes.rfind("\xFE\xFF", 0) == 0) return TMark::Utf16BE;
  return TMark::None;
}

// UTF-16 after its two-byte mark as UTF-8; nothing for an odd length or an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  // The mark is two bytes itself, so an odd size means that the last code unit is cut in half.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::wstring wide;
  for (size_t i = 2; i < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    // For "A" the bytes 41 00 in little endian and 00 41 in big endian both give 0x0041.
    wide += static_cast<wchar_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
  }
  // A file holding only the mark is valid and empty; WideCharToMultiByte fails on a length of 0,
  // which would look like broken text.
  if (wide.empty()) return std::string();
  // The first call only measures. WC_ERR_INVALID_CHARS makes an unpaired surrogate fail with 0
  // instead of becoming a replacement character.
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                      static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string text(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), n, nullptr, nullptr);
  return text;
}

// A new file only this account (and SYSTEM) may open, holding text; false when it cannot be made.
bool WritePrivateFile(const fs::path& path, const std::string& text) {
  const std::string account = ProcessAccountSid();
  // D:P keeps the temporary folder's inheritable entries off the file; without an account SID only
  // SYSTEM is granted access.
  const std::wstring sddl =
      Widen("D:P(A;;FA;;;SY)" + (account.empty() ? std::string() : "(A;;FA;;;" + account + ")"));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // The descriptor applies from the file's creation, so there is no moment with wider rights.
  // Share mode 0 refuses other opens until the handle is closed.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
  ::LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  ::CloseHandle(file);
  // A partly written copy must not stay behind, as the caller never records its path.
  if (!ok) ::DeleteFileW(path.c_str());
  return ok;
}

}  // namespace

TSettingsCopy::~TSettingsCopy() {
  if (!FPath.empty()) ::DeleteFileW(FPath.c_str());
}

bool TSettingsCopy::Make(const fs::path& file, std::string& why) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return true;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string text;
  switch (MarkOf(bytes)) {
    case TMark::None:
      return true;
    case TMark::Utf8:
      text = bytes.substr(3);
      break;
    case TMark::Utf16LE:
    case TMark::Utf16BE:
      if (auto utf8 = Utf16ToUtf8(bytes, MarkOf(bytes) == TMark::Utf16BE)) {
        text = std::move(*utf8);
        break;
      }
      why = "cannot read config file " + PathText(file) + ": its UTF-16 text is broken";
      return false;
  }
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  // When the buffer is too small, GetTempPathW returns the size it needs, hence the upper check.
  if (length == 0 || length > MAX_PATH) {
    why = "cannot read config file " + PathText(file) + ": no temporary folder for its UTF-8 copy";
    return false;
  }
  // Made anew (CREATE_NEW): a file of that name someone made before is never read.
  static unsigned copies = 0;
  // The counter keeps two copies apart when one process makes them within the same tick.
  const fs::path copy =
      fs::path(folder) /
      ("dovrixd-settings-" + std::to_string(::GetCurrentProcessId()) + "-" +
       std::to_string(::GetTickCount64()) + "-" + std::to_string(++copies) + ".conf");
  if (!WritePrivateFile(copy, text)) {
    why = "cannot read config file " + PathText(file) + ": its UTF-8 copy " + PathText(copy) +
          " cannot be written (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  FPath = copy;
  return true;
}
