"""ZEB-U610 boards (TQ610 field-network controller) from Python.

    with zebb610usb.open(0) as board:
        board.write_word(0x200, 0x1234)
        print(hex(board.read_word(0x200)))

The module uses the installed libzebb610usb.so.2 through ctypes. The environment
variable ZEBB610USB_LIBRARY, or use_library(), names another copy by absolute path.
"""
from ._native import use_library
from . import editor, recording
from .board import (AREA_ALIASES, AREAS, REGISTERS, RETRIES, TRANSFER_AREAS, AutoTransfer, Board,
                    BoardInfo, Sample, area_name, list_boards, register_name, version)
from ._open import open
from .ports import PortGoneError, PortBusyError, PortPermissionError
from .errors import (ArgumentError, BoardGoneError, EditorClosedError, EditorError, LibraryError,
                     NoAnswerError, NoBoardError, NoEditorError, NotCalledError, PortError, TimeoutError,
                     TransferRunningError, TransferStoppedError, ZebError)
from .editor import EditorBoard, ThroughEditorWarning

__all__ = [
    "AREAS", "AREA_ALIASES", "TRANSFER_AREAS", "REGISTERS", "RETRIES", "AutoTransfer", "Board",
    "BoardInfo", "Sample", "area_name", "register_name", "list_boards", "open", "version",
    "use_library", "recording", "editor", "EditorBoard", "ThroughEditorWarning",
    "ZebError", "NoBoardError", "PortError", "ArgumentError", "NoAnswerError", "BoardGoneError",
    "TransferRunningError", "TransferStoppedError", "NotCalledError", "TimeoutError",
    "PortPermissionError", "PortBusyError", "PortGoneError", "LibraryError",
    "EditorError", "NoEditorError", "EditorClosedError",
]
__version__ = "2.0.0"
