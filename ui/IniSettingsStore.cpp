// The INI store on QSettings.
#include "IniSettingsStore.h"

#include <QDir>

namespace {

// "WDT" and "Timeout" give "WDT/Timeout"; QSettings takes the part before the slash as the INI
// group. The sizes are passed because a string_view need not end in a null character.
QString Key(std::string_view section, std::string_view name) {
  return QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size())) + u'/' +
         QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

TIniSettingsStore::TIniSettingsStore(const std::filesystem::path& file)
    : FFile(QString::fromStdString(file.string()), QSettings::IniFormat) {}

std::string TIniSettingsStore::Location() const {
  return QDir::toNativeSeparators(FFile.fileName()).toStdString();
}

std::optional<std::string> TIniSettingsStore::ReadString(std::string_view section,
                                                         std::string_view name) const {
  const QVariant v = FFile.value(Key(section, name));
  // A missing value gives nothing, which keeps it apart from a stored empty string.
  if (!v.isValid()) return std::nullopt;
  return v.toString().toStdString();
}

void TIniSettingsStore::WriteString(std::string_view section, std::string_view name,
                                    std::string_view value) {
  // setValue reports no failure; a file that cannot be written shows up only in the status Save
  // reads.
  FFile.setValue(Key(section, name),
                 QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void TIniSettingsStore::WriteInteger(std::string_view section, std::string_view name,
                                     int32_t value) {
  // Stored as a number, it comes back from ReadString as decimal text: 60 reads as "60".
  FFile.setValue(Key(section, name), value);
}

TSettingsStatus TIniSettingsStore::Save() {
  // The sync has to come before the status check, since it writes the pending changes and so can
  // set the error.
  FFile.sync();
  switch (FFile.status()) {
    case QSettings::NoError:
      return {};
    case QSettings::AccessError:
      return {false, "the file cannot be written"};
    case QSettings::FormatError:
      return {false, "the file is not in INI format"};
  }
  return {false, "unknown error"};
}
