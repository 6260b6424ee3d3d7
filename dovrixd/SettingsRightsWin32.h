// The Windows side of the settings' rights: a file's owner and access list read as values for
// the decision of SettingsRights.h, the settings file judged by it, and the data folder given its
// own access list. Windows only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "SettingsRights.h"

// Reads path's owner, access list and whether it is a link; false with why when it cannot.
bool ReadObjectRights(const std::filesystem::path& path, TObjectRights& rights, std::string& why);

// The SID of the account this process runs as ("S-1-5-18" for LocalSystem); empty when unknown.
std::string ProcessAccountSid();

// Whether the settings file and its folder are safe to take commands from (runsAs as above):
// empty when so, else the line for the log, naming the file or folder, who may change it and
// what to do.
std::optional<std::string> SettingsFileUnsafe(const std::filesystem::path& file,
                                              const std::string& runsAs = {});

// Makes folder (when it is missing) and gives it the data folder's rights: owned by the
// Administrators, SYSTEM and Administrators full control, Users read and execute, each passed on
// to files and folders within, nothing inherited from above. A link in its place is removed
// first. False with why when a step fails.
bool SecureDataFolder(const std::filesystem::path& folder, std::string& why);
