// The window's language. Its texts are written in Russian and pass through Qt's translation
// system; the English translation is compiled into the program. Russian needs no translator.
#pragma once

#include <QLocale>
#include <QString>
#include <memory>
#include <optional>

class QTranslator;

enum class TLanguage { Russian, English };

// "ru" or "en" (any case); nothing for another text.
std::optional<TLanguage> LanguageNamed(const QString& name);
// The language a choice names, else Russian under a Russian system locale and English elsewhere.
TLanguage WindowLanguage(std::optional<TLanguage> chosen, const QLocale& system);
// The English translation of the window's texts; nullptr when it cannot be loaded.
std::unique_ptr<QTranslator> EnglishTranslator();
