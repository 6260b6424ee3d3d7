// Systems without a registry keep the settings in the INI file.
#include "IniSettingsStore.h"
#include "UserSettings.h"

std::unique_ptr<TSettingsStore> OpenUserSettings(const std::filesystem::path& iniFile) {
  return std::make_unique<TIniSettingsStore>(iniFile);
}
