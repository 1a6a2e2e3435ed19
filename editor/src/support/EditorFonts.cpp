/*
 * Adds the editor's two font files to the application's font database at start-up, keeps their ids
 * in g_fontIds, and removes them again on the way out. installFonts runs first; endEditor removes
 * whatever was added and then calls endProcess, and fontsInstalled reports whether both ids are
 * held.
 */
#include "EditorFonts.h"

#include "EditorSupport.h"

#include <QCoreApplication>
#include <QFontDatabase>

#include <array>

namespace zeb {

namespace {
// -1 marks a font that has not been added.
std::array<int, 2> g_fontIds{-1, -1};
} // namespace

QString fontMissingText()
{
    return QCoreApplication::translate("EditorFonts", "フォントファイルが見つかりません。再度インストールを行なってください。");
}

void installFonts(const QString& folder)
{
    const QString fixPath = folder + QLatin1Char('/') + kFontFixFile;
    const int fixId = QFontDatabase::addApplicationFont(fixPath);
    if (fixId < 0) {
        showOkMessage(kProgramTitle, fontMissingText());
        endProcess(1);
    }
    g_fontIds[0] = fixId;

    const QString boldPath = folder + QLatin1Char('/') + kFontBoldFile;
    const int boldId = QFontDatabase::addApplicationFont(boldPath);
    if (boldId < 0) {
        showOkMessage(kProgramTitle, fontMissingText());
        // When the second font fails, the first is removed and its slot reset, so no font stays
        // added.
        QFontDatabase::removeApplicationFont(fixId);
        g_fontIds[0] = -1;
        endProcess(1);
    }
    g_fontIds[1] = boldId;
}

bool fontsInstalled()
{
    return g_fontIds[0] >= 0 && g_fontIds[1] >= 0;
}

void endEditor(int exitCode)
{
    for (int& id : g_fontIds) {
        if (id >= 0)
            QFontDatabase::removeApplicationFont(id);
        // Reset after removal so a second call removes nothing twice.
        id = -1;
    }
    // Nothing to broadcast: the fonts were never visible outside this process.
    endProcess(exitCode);
}

} // namespace zeb
