// Qt's own words (the buttons of message boxes, the file dialog, the input box) in the
// user's language, and in Chinese, the language of every text of ours, when Qt has no
// translation for that language.
#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace varnel::qt {

// Installs Qt's translation on the application (once it exists). Returns the locale whose
// words were installed, or nothing when none could be loaded (the package with Qt's
// translations is missing): Qt then speaks English.
std::optional<QLocale> installQtTranslations();

// The locale installQtTranslations() loads for a system locale `system` when `folder`
// holds Qt's translations, or nothing.
std::optional<QLocale> qtTranslationLocale(const QLocale& system, const QString& folder);

}  // namespace varnel::qt
