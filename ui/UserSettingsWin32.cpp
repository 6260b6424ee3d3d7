// On Windows the settings live in the registry, where the Windows program has always kept them.
#include "RegistrySettingsStore.h"
#include "UserSettings.h"

std::unique_ptr<TSettingsStore> OpenUserSettings(const std::filesystem::path&) {
  return std::make_unique<TRegistrySettingsStore>();
}
