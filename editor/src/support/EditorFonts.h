// The editor's two private font files: installed at start-up from the program's folder
// and removed again when the editor ends. Every way out of the editor after start-up
// goes through endEditor, so the fonts are always removed first.
#pragma once

#include <QString>

namespace zeb {

inline const QString kProgramTitle = QStringLiteral("ZEBeditor610J");
inline const QString kFontFixFile = QStringLiteral("VELFIX.FON");
inline const QString kFontBoldFile = QStringLiteral("VELGO_B.FON");
// The message shown when a font file cannot be added, in the user's language.
QString fontMissingText();

// Adds the two font files from `folder`; a file that cannot be added gives the font
// message and ends the process (the first font is removed again when the second fails).
void installFonts(const QString& folder);
bool fontsInstalled();

// Removes both fonts and ends the process.
[[noreturn]] void endEditor(int exitCode);

} // namespace zeb
