/*
 * Keeps a single instance of each helper window inside one function-local static. The accessors
 * create a window lazily, the IfCreated functions only peek, and releaseEditorWindows destroys the
 * windows explicitly.
 */
#include "EditorWindows.h"

#include "ZebEditor610_USB_MsgBox.h"
#include "ZebEditor610_USB_Opning.h"
#include "ZebEditor610_USB_WP_Comment.h"

#include <memory>

namespace {

struct Windows {
    std::unique_ptr<ZebEditor610_USB_MsgBox> msgBox;
    std::unique_ptr<ZebEditor610_USB_Opning> opning;
    std::unique_ptr<ZebEditor610_USB_WP_Comment> comment;
};

Windows& windows()
{
    // Built on the first call; left to static destruction, its unique_ptrs would free the windows
    // only after the QApplication is gone.
    static Windows w;
    return w;
}

template <typename T>
T& created(std::unique_ptr<T>& slot)
{
    if (!slot)
        slot = std::make_unique<T>();
    return *slot;
}

} // namespace

ZebEditor610_USB_MsgBox& MsgBox()
{
    return created(windows().msgBox);
}

ZebEditor610_USB_Opning& Opning()
{
    return created(windows().opning);
}

ZebEditor610_USB_WP_Comment& WP_Comment()
{
    return created(windows().comment);
}

ZebEditor610_USB_MsgBox* MsgBoxIfCreated()
{
    return windows().msgBox.get();
}

ZebEditor610_USB_Opning* OpningIfCreated()
{
    return windows().opning.get();
}

ZebEditor610_USB_WP_Comment* WP_CommentIfCreated()
{
    return windows().comment.get();
}

void releaseEditorWindows()
{
    Windows& w = windows();
    // The windows are deleted in reverse order of declaration; a later accessor call creates a
    // fresh window.
    w.comment.reset();
    w.opning.reset();
    w.msgBox.reset();
}
