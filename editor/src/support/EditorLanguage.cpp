/*
 * Picks the editor's language from the environment and installs the matching Qt translator.
 * chooseLanguage lets ZEB_EDITOR_LANG override, then takes the first non-empty of LC_ALL,
 * LC_MESSAGES and LANG, and installTranslations loads the catalogue for the result.
 */
#include "EditorLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdlib>
#include <memory>

namespace zeb {

namespace {

// The language part of a locale name: "ja_JP.UTF-8" -> "ja", "C.UTF-8" -> "C".
std::string_view languageOf(std::string_view locale)
{
    // With none of the separators present, npos makes substr keep the whole name.
    return locale.substr(0, locale.find_first_of("_.@"));
}

std::string_view variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

} // namespace

Language chooseLanguage(const LocaleVariables& variables)
{
    // Only the exact values ja and en override; any other value falls through to the locale.
    if (variables.editorLang == "ja")
        return Language::Japanese;
    if (variables.editorLang == "en")
        return Language::English;
    std::string_view locale = "C";
    // The first non-empty wins, LC_ALL before LC_MESSAGES before LANG; with all empty the locale
    // stays C.
    for (std::string_view set : {variables.lcAll, variables.lcMessages, variables.lang}) {
        if (!set.empty()) {
            locale = set;
            break;
        }
    }
    const std::string_view language = languageOf(locale);
    // C and POSIX count as Japanese: LANG=en_US.UTF-8 alone gives en and English, while an empty
    // environment gives C and Japanese.
    return language == "ja" || language == "C" || language == "POSIX" ? Language::Japanese : Language::English;
}

LocaleVariables localeVariables()
{
    return {variable("ZEB_EDITOR_LANG"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

bool installTranslations(QCoreApplication& app, Language language)
{
    auto translator = std::make_unique<QTranslator>();
    // English loads the program's catalogue from its resources; Japanese loads only Qt's qtbase_ja
    // from Qt's translations folder.
    const bool loaded =
        language == Language::English
            ? translator->load(QStringLiteral(":/i18n/ZEBeditor610J_en.qm"))
            : translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // On failure the unique_ptr deletes the unused translator.
    if (!loaded)
        return false;
    // Owned by the application, so it stays installed for as long as the application runs.
    translator->setParent(&app);
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace zeb
