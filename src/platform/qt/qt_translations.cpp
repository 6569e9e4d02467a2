/*
 * Picks the locale whose qtbase translation is found in Qt's translations folder, the system
 * locale first and simplified Chinese after it, then installs that translation on the application.
 */
#include "platform/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <optional>

namespace varnel::qt {

namespace {

const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

bool loads(QTranslator& translator, const QLocale& locale, const QString& folder) {
    return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder);
}

}  // namespace

std::optional<QLocale> qtTranslationLocale(const QLocale& system, const QString& folder) {
    QTranslator probe;
    // The C locale is passed over, so a system with no language set goes straight to Chinese.
    if (system.language() != QLocale::C && loads(probe, system, folder)) return system;
    if (loads(probe, kChinese, folder)) return kChinese;
    return std::nullopt;
}

std::optional<QLocale> installQtTranslations() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const std::optional<QLocale> locale = qtTranslationLocale(QLocale::system(), folder);
    if (!locale) return std::nullopt;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The probe's translation is not kept, so this translator loads the chosen locale again for
    // itself.
    if (!loads(*translator, *locale, folder)) {
        delete translator;
        return std::nullopt;
    }
    QCoreApplication::installTranslator(translator);
    // Dates and sizes in the file dialog in the same language as its words.
    if (*locale != QLocale::system()) QLocale::setDefault(*locale);
    return locale;
}

}  // namespace varnel::qt
