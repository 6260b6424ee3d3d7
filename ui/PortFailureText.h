// The window's words for why a port did not open (absent, held and by whom, not permitted and what
// to do), added under the message "Порт COM%d недоступен!".
#pragma once

#include <QString>

#include "PortAccess.h"

QString PortFailureText(const TOpenFailure& f);
