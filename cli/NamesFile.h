// The names of relays and inputs for dovrixctl's text (--names FILE), read from a settings file
// of dovrixd's: its relay-N-name and input-N-name lines, every other line passed over.
#pragma once

#include <filesystem>
#include <string>

#include "BoardNames.h"

// False with why (the file and line of a name it cannot take, or why the file cannot be read).
bool ReadNamesFile(const std::filesystem::path& file, TBoardNames& names, std::string& why);
