// A failed open of a serial port in dovrixctl's words: why (absent, held and by whom, not
// permitted and what to do) as the end of an error message.
#pragma once

#include <string>

#include "PortAccess.h"

// The reason, starting lower-case, without a closing full stop; a permission failure adds, on
// lines of their own, what the user can do.
std::string FailureReasonText(const TOpenFailure& f);
