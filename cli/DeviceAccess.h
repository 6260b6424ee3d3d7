// What a user can do about a serial device this user may not open, as text for the error message;
// empty when there is nothing to add.
#pragma once

#include <string>

std::string PermissionHint(const std::string& device, int err);
