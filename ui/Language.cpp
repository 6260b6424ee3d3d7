// The window's language: the choice and the compiled-in English translation.
#include "Language.h"

#include <QTranslator>

// The whole name must match: "RU" is accepted, "ru_RU" is not.
std::optional<TLanguage> LanguageNamed(const QString& name) {
  if (name.compare(QLatin1String("ru"), Qt::CaseInsensitive) == 0) return TLanguage::Russian;
  if (name.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return TLanguage::English;
  return std::nullopt;
}

TLanguage WindowLanguage(std::optional<TLanguage> chosen, const QLocale& system) {
  if (chosen) return *chosen;
  // The country plays no part: ru_BY gives Russian as well.
  return system.language() == QLocale::Russian ? TLanguage::Russian : TLanguage::English;
}

std::unique_ptr<QTranslator> EnglishTranslator() {
  auto t = std::make_unique<QTranslator>();
  // Installing a translator does not pass on ownership, so the caller must keep the returned
  // object while its texts are needed.
  if (!t->load(QStringLiteral(":/i18n/dovrix_en.qm"))) return nullptr;
  return t;
}
