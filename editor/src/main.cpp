#include "EditorFonts.h"
#include "EditorLanguage.h"
#include "EditorSupport.h"
#include "EditorWindows.h"
#include "ZebEditor610_USB_BASE.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    zeb::prepareApplication();
    QApplication app(argc, argv);
    // Japanese unless the locale or ZEB_EDITOR_LANG asks for another language.
    if (!zeb::installTranslations(app, zeb::chooseLanguage(zeb::localeVariables())))
        qWarning("ZEBeditor610J: a translation could not be loaded; texts may be in Japanese");
    QApplication::setApplicationName(zeb::kProgramTitle);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/ZEBeditor610J.png")));
    // The editor ends only through its confirmed close, never because a window hid.
    QApplication::setQuitOnLastWindowClosed(false);

    struct WindowsRelease {
        ~WindowsRelease() { releaseEditorWindows(); }
    } release;

    ZebEditor610_USB_BASE base;
    base.Form_Load();
    base.show();
    return QApplication::exec();
}
