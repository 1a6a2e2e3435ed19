// The language of the editor's texts: Japanese (the texts as written in the code) or
// English (the translation embedded in the program). Qt's own dialogs follow it.
#pragma once

#include <string_view>

class QCoreApplication;

namespace zeb {

enum class Language { Japanese, English };

// What the environment says about the language; an empty value stands for a variable
// that is unset (POSIX treats an empty one the same way).
struct LocaleVariables {
    std::string_view editorLang; // ZEB_EDITOR_LANG: "en" or "ja" overrides the rest
    std::string_view lcAll;      // LC_ALL
    std::string_view lcMessages; // LC_MESSAGES
    std::string_view lang;       // LANG
};

// LC_ALL before LC_MESSAGES before LANG, as POSIX orders them for the messages; no
// setting at all is the C locale. Japanese for "ja" and for the C and POSIX locales,
// English for every other language. ZEB_EDITOR_LANG other than en or ja is ignored.
Language chooseLanguage(const LocaleVariables& variables);

// The variables of this process's environment.
LocaleVariables localeVariables();

// Installs, in `app`, the English translation or Qt's own Japanese texts (for its file
// dialogs); false when a translation that should be there could not be loaded.
bool installTranslations(QCoreApplication& app, Language language);

} // namespace zeb
