// TIniSettingsStore: the settings as an INI file (QSettings' format: [Section] groups, numbers and
// Booleans as decimal text), written whole and atomically at Save. The store of systems without a
// registry.
#pragma once

#include <QSettings>
#include <filesystem>

#include "SettingsStore.h"

class TIniSettingsStore : public TSettingsStore {
 public:
  explicit TIniSettingsStore(const std::filesystem::path& file);

  std::string Location() const override;
  std::optional<std::string> ReadString(std::string_view section,
                                        std::string_view name) const override;
  void WriteString(std::string_view section, std::string_view name,
                   std::string_view value) override;
  void WriteInteger(std::string_view section, std::string_view name, int32_t value) override;
  TSettingsStatus Save() override;

 private:
  QSettings FFile;
};
