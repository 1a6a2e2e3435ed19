// The editor's top-level helper windows, each created on its first use and afterwards
// only hidden and shown again.
#pragma once

class ZebEditor610_USB_MsgBox;
class ZebEditor610_USB_Opning;
class ZebEditor610_USB_WP_Comment;

// Created on first use.
ZebEditor610_USB_MsgBox& MsgBox();
ZebEditor610_USB_Opning& Opning();
ZebEditor610_USB_WP_Comment& WP_Comment();

// Null until first use (asking does not create the window).
ZebEditor610_USB_MsgBox* MsgBoxIfCreated();
ZebEditor610_USB_Opning* OpningIfCreated();
ZebEditor610_USB_WP_Comment* WP_CommentIfCreated();

// Deletes the windows created on first use; they must go before the QApplication.
void releaseEditorWindows();
