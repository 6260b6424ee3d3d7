// A failed open of a serial port in the programs' words: why (absent, held and by whom, not
// permitted and what to do) as the end of an error message, or as the whole message.
#pragma once

#include <string>
#include <string_view>

#include "PortAccess.h"

// How what came from outside (a device path, a program's name, a group) is written into the texts
// below: ShownText for a terminal, OutsideText for a log (OutsideText.h); none: as it is, for JSON.
using TOutsideShape = std::string (*)(std::string_view);

// The failure with its outside parts (the device, the holders' names, the group) shaped.
TOpenFailure ShapedFailure(TOpenFailure f, TOutsideShape shape);

// The reason, starting lower-case, without a closing full stop; a permission failure adds, on
// lines of their own, what the user can do.
std::string FailureReasonText(const TOpenFailure& f);

// Text for an open failure: the system's reason and, for a permission error, what to do. `what`
// and `device` are shaped (and the reason's outside parts) when shape is given.
std::string OpenFailureText(const std::string& what, const std::string& device, int err,
                            TOutsideShape shape = nullptr);
