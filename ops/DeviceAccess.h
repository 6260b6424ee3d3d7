// A failed open of a serial port in the programs' words: why (absent, held and by whom, not
// permitted and what to do) as the end of an error message, or as the whole message.
#pragma once

#include <string>

#include "PortAccess.h"

// The reason, starting lower-case, without a closing full stop; a permission failure adds, on
// lines of their own, what the user can do.
std::string FailureReasonText(const TOpenFailure& f);

// Text for an open failure: the system's reason and, for a permission error, what to do.
std::string OpenFailureText(const std::string& what, const std::string& device, int err);
