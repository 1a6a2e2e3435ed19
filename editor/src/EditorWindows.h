// The editor's top-level helper windows, each created on its first use and afterwards
// only hidden and shown again, and the child windows that other windows reach.
#pragma once

#include <QPointer>

class ZebEditor610_USB_MsgBox;
class ZebEditor610_USB_Opning;
class ZebEditor610_USB_WP_Comment;
class ZebEditor610_USB_Hint_ORG;
class ZebEditor610_USB_BASE;
class ZebEditor610_USB_MEM128_ORG;
class ZebEditor610_USB_MEMC17_ORG;
class ZebEditor610_USB_REG_ORG;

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

// The main window, set when it is created: the register window reports SSR, BCR and its
// cursor row to it.
inline QPointer<ZebEditor610_USB_BASE> MainForm;

// The child windows, set by the main window as it creates them.
inline QPointer<ZebEditor610_USB_Hint_ORG> Hint_ORG;
inline QPointer<ZebEditor610_USB_MEM128_ORG> Control_Area;
inline QPointer<ZebEditor610_USB_MEM128_ORG> Do_Area;
inline QPointer<ZebEditor610_USB_MEM128_ORG> Di_Area;
inline QPointer<ZebEditor610_USB_MEM128_ORG> DRC_Area;
inline QPointer<ZebEditor610_USB_MEMC17_ORG> C1C7_Area;
inline QPointer<ZebEditor610_USB_REG_ORG> REG_Window;
