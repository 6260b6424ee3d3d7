// The board's clock as the window shows it (see ClockText.h).
#include "ClockText.h"

#include <QDate>
#include <QTime>

namespace {

// A locale's time format with its time-zone fields ("t" … "tttt") taken out; quoted literal text
// is kept as it is.
QString TimeFormatWithoutZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out += c;
  }
  return out.trimmed();
}

}  // namespace

QString DateTimeText(TDateTime t, const QLocale& loc) {
  const TDateTimeParts p = DecodeDateTime(t);
  QString text = loc.toString(QDate(p.Year, p.Month, p.Day), QLocale::ShortFormat);
  const QTime time(p.Hour, p.Minute, p.Second, p.MilliSecond);
  if (time != QTime(0, 0))
    text += u' ' + loc.toString(time, TimeFormatWithoutZone(loc.timeFormat(QLocale::LongFormat)));
  return text;
}
