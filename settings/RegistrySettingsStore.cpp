// The registry store: Win32 registry calls with UTF-16 key and value names; the settings' own text
// is UTF-8 to the rest of the program.
#include "RegistrySettingsStore.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "WideText.h"

namespace {

// Keeps settings as named values in subkeys of one root key, which the constructor opens or
// creates and TImpl holds until the store is destroyed. Reads and writes go through TImpl::Read
// and TImpl::Write, which open the section's subkey for that one call. Read hands back the raw
// type and bytes, and NumberOf or TextOf turns them into a number or text. Writes return no
// status: TImpl remembers the first failure, and Save reports it again on each later call, since
// nothing resets it.
std::string ErrorText(LSTATUS code) {
  return SystemText(static_cast<unsigned long>(code)) + " (error " + std::to_string(code) + ")";
}

// An open registry key, closed with its owner.
class TKey {
 public:
  TKey() = default;
  ~TKey() {
    if (FKey) RegCloseKey(FKey);
  }
  // A copy would hold the same handle, and both destructors would close it.
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  // For calls that fill in a handle. Use it on an empty key: a handle already held would be
  // overwritten without being closed.
  HKEY* Out() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

// A value as read: its registry type and its bytes.
struct TValue {
  DWORD Type = REG_NONE;
  std::vector<BYTE> Data;
};

}  // namespace

struct TRegistrySettingsStore::TImpl {
  std::string Path;
  TKey Root;
  // Kept from the constructor, so that a later Write without a root can give the reason.
  LSTATUS RootStatus = ERROR_SUCCESS;
  LSTATUS FirstFailure = ERROR_SUCCESS;
  std::string FailedAt;

  void Fail(LSTATUS code, std::string_view section, std::string_view name) {
    // A later failure must not replace the first, so the code and the place always belong
    // together.
    if (FirstFailure != ERROR_SUCCESS) return;
    FirstFailure = code;
    FailedAt = std::string(section) + "\\" + std::string(name);
  }

  std::optional<TValue> Read(std::string_view section, std::string_view name) const {
    // Without a root every value reads as missing, so callers fall back to their defaults.
    if (!Root.Get()) return std::nullopt;
    TKey key;
    // Opened, not created: reading a section that does not exist leaves no empty subkey behind.
    if (RegOpenKeyExW(Root.Get(), Widen(section).c_str(), 0, KEY_QUERY_VALUE, key.Out()) !=
        ERROR_SUCCESS)
      return std::nullopt;
    const std::wstring value = Widen(name);
    TValue v;
    DWORD size = 0;
    // Without a buffer, this call only asks for the size in bytes.
    if (RegQueryValueExW(key.Get(), value.c_str(), nullptr, &v.Type, nullptr, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    // A value may change between the two calls: ask again while it grows.
    for (;;) {
      v.Data.resize(size);
      const LSTATUS r =
          RegQueryValueExW(key.Get(), value.c_str(), nullptr, &v.Type, v.Data.data(), &size);
      if (r == ERROR_SUCCESS) break;
      // On ERROR_MORE_DATA, size already holds the larger size needed, and the next round resizes
      // to it.
      if (r != ERROR_MORE_DATA) return std::nullopt;
    }
    // The value may have shrunk since the size was asked, so only the bytes really read are kept.
    v.Data.resize(size);
    return v;
  }

  void Write(std::string_view section, std::string_view name, DWORD type, const void* data,
             size_t size) {
    if (!Root.Get()) return Fail(RootStatus, section, name);
    TKey key;
    LSTATUS r = RegCreateKeyExW(Root.Get(), Widen(section).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, key.Out(), nullptr);
    if (r == ERROR_SUCCESS)
      r = RegSetValueExW(key.Get(), Widen(name).c_str(), 0, type, static_cast<const BYTE*>(data),
                         static_cast<DWORD>(size));
    if (r != ERROR_SUCCESS) Fail(r, section, name);
  }
};

namespace {

// The text of a REG_SZ (or REG_EXPAND_SZ) value, without its terminating zeros.
std::optional<std::string> TextOf(const TValue& v) {
  if (v.Type != REG_SZ && v.Type != REG_EXPAND_SZ) return std::nullopt;
  // Stored text may lack a terminator or have an odd length. The division drops a stray byte: 7
  // bytes give 3 characters of 2 bytes.
  std::wstring w(v.Data.size() / sizeof(wchar_t), L'\0');
  if (!w.empty()) std::memcpy(w.data(), v.Data.data(), w.size() * sizeof(wchar_t));
  while (!w.empty() && w.back() == L'\0') w.pop_back();
  return Narrow(w);
}

std::optional<int32_t> NumberOf(const TValue& v) {
  if (v.Type != REG_DWORD || v.Data.size() != sizeof(DWORD)) return std::nullopt;
  DWORD n = 0;
  std::memcpy(&n, v.Data.data(), sizeof n);
  // Undoes the cast in WriteInteger: a stored 0xFFFFFFFF reads as -1.
  return static_cast<int32_t>(n);
}

}  // namespace

TRegistrySettingsStore::TRegistrySettingsStore(std::string keyPath) : F(std::make_unique<TImpl>()) {
  F->Path = std::move(keyPath);
  F->RootStatus = RegCreateKeyExW(HKEY_CURRENT_USER, Widen(F->Path).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, F->Root.Out(), nullptr);
}

TRegistrySettingsStore::~TRegistrySettingsStore() = default;

std::string TRegistrySettingsStore::Location() const {
  return "HKEY_CURRENT_USER\\" + F->Path;
}

std::optional<std::string> TRegistrySettingsStore::ReadString(std::string_view section,
                                                              std::string_view name) const {
  const auto v = F->Read(section, name);
  if (!v) return std::nullopt;
  if (const auto n = NumberOf(*v)) return std::to_string(*n);
  return TextOf(*v);
}

std::optional<int32_t> TRegistrySettingsStore::FindInteger(std::string_view section,
                                                           std::string_view name) const {
  const auto v = F->Read(section, name);
  if (!v) return std::nullopt;
  if (const auto n = NumberOf(*v)) return n;
  const auto text = TextOf(*v);
  return text ? ParseSettingsInteger(*text) : std::nullopt;
}

void TRegistrySettingsStore::WriteString(std::string_view section, std::string_view name,
                                         std::string_view value) {
  const std::wstring w = Widen(value);
  // The size is in bytes and includes the terminating zero: "abc" is written as 4 characters, 8
  // bytes.
  F->Write(section, name, REG_SZ, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
}

void TRegistrySettingsStore::WriteInteger(std::string_view section, std::string_view name,
                                          int32_t value) {
  // A number the user (or an older program) keeps as text stays text.
  const auto old = F->Read(section, name);
  if (old && old->Type == REG_SZ) return WriteString(section, name, std::to_string(value));
  const DWORD n = static_cast<DWORD>(value);
  F->Write(section, name, REG_DWORD, &n, sizeof n);
}

TSettingsStatus TRegistrySettingsStore::Save() {
  if (F->FirstFailure == ERROR_SUCCESS) return {};
  return {false, F->FailedAt + ": " + ErrorText(F->FirstFailure)};
}
