// The board's clock as the window shows it: the locale's short date, then the locale's long time
// without any time-zone part; the time is left out at exactly midnight.
#pragma once

#include <QLocale>
#include <QString>

#include "DateTimeValue.h"

QString DateTimeText(TDateTime t, const QLocale& loc);
