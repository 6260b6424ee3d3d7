// The settings store of the system the window runs on: the registry on Windows, the INI file given
// elsewhere.
#pragma once

#include <filesystem>
#include <memory>

#include "SettingsStore.h"

std::unique_ptr<TSettingsStore> OpenUserSettings(const std::filesystem::path& iniFile);
