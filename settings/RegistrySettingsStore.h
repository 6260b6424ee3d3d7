// TRegistrySettingsStore: the settings in the current user's registry, under
// HKEY_CURRENT_USER\Software\Dovrix as the Windows program has always kept them: each section a
// subkey, each setting a named value. Numbers are written as REG_DWORD, except that a value that
// exists as text (REG_SZ) stays text; Booleans as the text "0" or "1". Both forms read back. Writes
// go to the registry at once; Save reports the first that failed. Windows only.
#pragma once

#include <memory>
#include <string>

#include "SettingsStore.h"

class TRegistrySettingsStore : public TSettingsStore {
 public:
  // The key below HKEY_CURRENT_USER; it is created (with full access) if missing, also for reading.
  explicit TRegistrySettingsStore(std::string keyPath = "Software\\Dovrix");
  ~TRegistrySettingsStore() override;
  TRegistrySettingsStore(const TRegistrySettingsStore&) = delete;
  TRegistrySettingsStore& operator=(const TRegistrySettingsStore&) = delete;

  std::string Location() const override;
  std::optional<std::string> ReadString(std::string_view section,
                                        std::string_view name) const override;
  std::optional<int32_t> FindInteger(std::string_view section,
                                     std::string_view name) const override;
  void WriteString(std::string_view section, std::string_view name,
                   std::string_view value) override;
  void WriteInteger(std::string_view section, std::string_view name, int32_t value) override;
  TSettingsStatus Save() override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
