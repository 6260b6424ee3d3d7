// dovrixd's settings file on Windows as Notepad and PowerShell save it: with a byte order mark,
// UTF-8 or UTF-16 (little or big endian, Notepad's "Unicode"). The settings parser reads UTF-8
// text without a mark; such a file is read through a copy in that form, which only this account
// may open and which goes when the copy does.
#pragma once

#include <filesystem>
#include <string>

class TSettingsCopy {
 public:
  TSettingsCopy() = default;
  TSettingsCopy(const TSettingsCopy&) = delete;
  TSettingsCopy& operator=(const TSettingsCopy&) = delete;
  ~TSettingsCopy();

  // When `file` begins with a byte order mark, writes its text as UTF-8 without the mark into a
  // new file of this account's temporary folder and returns true with Path() naming it. Without a
  // mark (or a file that cannot be read, which the parser reports): true and no copy. False with
  // why for UTF-16 that is not valid text, or a copy that cannot be written.
  bool Make(const std::filesystem::path& file, std::string& why);
  // The copy; empty when there is none.
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};
