/*
 * zebb610usb-ports: the ZEB-U610 boards attached, and why one does not open.
 *
 * A companion of zebb610usb. It opens no board: handles stay zebb610usb's. It lists
 * the boards in the order zebb610usb numbers them (entry k is board index k), finds
 * the board a user names by index, USB serial number or path, and looks at a port
 * that failed to open to say why: permission, held by a process, gone, not answering.
 *
 * Every function leaves a code and a text that ZebPortGetLastError() and
 * ZebPortGetLastErrorText() return. Unlike zebb610usb's, they are kept per thread.
 * Every function is safe to call from several threads at once. A listing that finds
 * the system's device list unavailable prints "No HDEVINFO available for USB" on
 * standard output, as zebb610usb's does.
 */
#ifndef ZEBB610USB_PORTS_H
#define ZEBB610USB_PORTS_H

#include <stdint.h>

#include "zebb610usb.h" /* ZEB_API, ZEB_CALL */

#ifdef __cplusplus
extern "C" {
#endif

/* Last-error codes of this library. */
#define ZEB_PORT_OK 0
#define ZEB_PORT_ERR_NO_LIST 1  /* the system's device list is unavailable */
#define ZEB_PORT_ERR_NO_MATCH 2 /* no attached board matches (the text names the attached ones) */
#define ZEB_PORT_ERR_ARGUMENT 4 /* a null pointer, an empty selector, a buffer too small */
#define ZEB_PORT_ERR_INTERNAL 5 /* out of memory or another internal failure */
#define ZEB_PORT_ERR_UNSUPPORTED 6 /* not on this system (Windows: the editor serves no socket) */

#define ZEB_PORT_TEXT_BYTES 256
#define ZEB_PORT_NAME_BYTES 64

/* What an entry's `node` is. */
#define ZEB_PORT_KIND_DEVICE 0 /* a device node: /dev/ttyACM0, \\.\COM5 */
#define ZEB_PORT_KIND_URL 1    /* a board on another PC, listed in ZEB_BOARDS: its URL,
                                  rfc2217://HOST:PORT or tcp://HOST:PORT */

/* One attached board. All texts are terminated; empty when unknown. */
typedef struct ZebPortBoard {
    int32_t index; /* zebb610usb's board index */
    int32_t kind;  /* ZEB_PORT_KIND_* */
    char node[ZEB_PORT_TEXT_BYTES];        /* what is opened: the device node */
    char stable_path[ZEB_PORT_TEXT_BYTES]; /* a name that survives renumbering: Linux the
                                              /dev/serial/by-id/ link, Windows the device
                                              instance identifier */
    char serial[ZEB_PORT_NAME_BYTES];      /* the USB serial number */
    char driver[ZEB_PORT_NAME_BYTES];      /* cdc_acm (Linux), usbser (Windows) */
    char location[ZEB_PORT_NAME_BYTES];    /* where on USB: Linux the USB device's name
                                              (bus-port, e.g. 1-1) */
    char identity[ZEB_PORT_TEXT_BYTES];    /* differs once the board was unplugged and came
                                              back (Linux); Windows: the instance identifier */
    char name[ZEB_PORT_TEXT_BYTES];        /* Windows: the friendly name, "USB Serial Device (COM5)" */
} ZebPortBoard;

/* A USB device with the board's vendor and product identifiers that has no port, so
 * no board index: no driver bound, or (Windows) the wrong driver, class or name. */
typedef struct ZebPortDevice {
    char id[ZEB_PORT_TEXT_BYTES];         /* Linux: its sysfs path; Windows: the instance identifier */
    char driver[ZEB_PORT_NAME_BYTES];     /* Windows: the driver's service; "" when none */
    char device_class[ZEB_PORT_NAME_BYTES]; /* Windows: the setup class, e.g. Ports */
    char name[ZEB_PORT_TEXT_BYTES];       /* Windows: the friendly name */
} ZebPortDevice;

/* Outcomes of a port check and the reasons an open failed. */
#define ZEB_PORT_USABLE 0            /* opened (and, on Linux, locked) */
#define ZEB_PORT_GONE 1              /* the device is not there: unplugged */
#define ZEB_PORT_PERMISSION_DENIED 2 /* the system refused the open */
#define ZEB_PORT_BUSY 3              /* another process holds the port */
#define ZEB_PORT_FAILED 4            /* another error: see `error` */
#define ZEB_PORT_NOT_ANSWERING 5     /* the port is there, the board confirms nothing */

#define ZEB_PORT_MAX_HOLDERS 16
#define ZEB_PORT_MAX_ACL_USERS 8

typedef struct ZebPortHolder {
    int32_t pid;
    char name[ZEB_PORT_NAME_BYTES]; /* the process's command name */
} ZebPortHolder;

/* What a port check found. The access fields are Linux's (Windows: `exists` only). */
typedef struct ZebPortCheck {
    int32_t state;                       /* ZEB_PORT_USABLE ... ZEB_PORT_FAILED */
    char error[ZEB_PORT_TEXT_BYTES];     /* the system's words when the open failed */
    int32_t exists;                      /* the device node is there */
    char owner[ZEB_PORT_NAME_BYTES];     /* names (numbers when unknown) */
    char group[ZEB_PORT_NAME_BYTES];
    uint32_t mode;                       /* permission bits */
    int32_t acl_user_count;              /* users the port's ACL names (udev's uaccess) */
    char acl_users[ZEB_PORT_MAX_ACL_USERS][ZEB_PORT_NAME_BYTES];
    int32_t user_in_group;               /* this process has the port's group */
    int32_t account_in_group;            /* the account has it (it may need a new login) */
    int32_t holder_count;                /* other processes with the port open */
    ZebPortHolder holders[ZEB_PORT_MAX_HOLDERS];
    int32_t holders_complete;            /* 0: processes of other users could not be looked at,
                                            or there were more than ZEB_PORT_MAX_HOLDERS */
    int32_t held_here;                   /* this process has the port open */
} ZebPortCheck;

/* The attached boards into boards[0 .. capacity-1] (boards may be null when capacity
 * is 0). Returns how many are attached, which may exceed capacity, or -1 when the
 * device list is unavailable. */
ZEB_API int32_t ZEB_CALL ZebPortList(ZebPortBoard* boards, int32_t capacity);

/* The USB devices with the board's identifiers that have no port, as ZebPortList
 * counts: how many there are, or -1. */
ZEB_API int32_t ZEB_CALL ZebPortListUnported(ZebPortDevice* devices, int32_t capacity);

/* The board `selector` names: an index ("0"), a device path (Linux: starting with '/',
 * a link to the node counts; Windows: COMn or \\.\COMn) or a USB serial number.
 * Returns 1 and fills *board; 0 when no attached board matches (the text says which
 * are attached; an index above 255 gives ZEB_PORT_ERR_ARGUMENT); -1 on failure. */
ZEB_API int32_t ZEB_CALL ZebPortFind(const char* selector, ZebPortBoard* board);

/* 1 when `selector` is a device path rather than a serial number or index, else 0. */
ZEB_API int32_t ZEB_CALL ZebPortNamesPath(const char* selector);

/* Opens `node` for a moment as zebb610usb does (Linux: non-blocking with an exclusive
 * lock; Windows: without sharing), closes it again, and looks at its permissions and
 * holders. Returns 1 and fills *check, or -1. */
ZEB_API int32_t ZEB_CALL ZebPortCheckNode(const char* node, ZebPortCheck* check);

/* Whether the handle this process just opened for board `index` holds `node`: a board
 * plugged in or out between a listing and the open shifts the indices. Linux: one of
 * this process's descriptors is that device (1 as well where /proc cannot be read).
 * Windows, best effort: the listing still puts `node` at `index`. Returns 1 or 0. */
ZEB_API int32_t ZEB_CALL ZebPortOpenedIs(int32_t index, const char* node);

/* Why board `index` at `node` failed, in words, with what to do: zebb610usb's
 * `library_error` after the failed call (2: the port failed to open, from a port check
 * made now; 6: not answering, or unplugged when `node` is no longer listed). Writes
 * the terminated text into text[0 .. size-1] and returns the reason (ZEB_PORT_*), or
 * -1 (the text does not fit, or another failure). */
ZEB_API int32_t ZEB_CALL ZebPortExplain(int32_t index, const char* node, int32_t library_error, char* text,
                                        int32_t size);

/* The same words for a check already made (`check` from ZebPortCheckNode). */
ZEB_API int32_t ZEB_CALL ZebPortDescribe(int32_t index, const char* node, const ZebPortCheck* check, char* text,
                                         int32_t size);

/* The path of the local socket the running editor serves for board `serial` (its USB
 * serial number; null or "" for a board without one), as zeb and the editor compute it:
 * $XDG_RUNTIME_DIR/zeb610/editor-<serial>.sock, else ${TMPDIR:-/tmp}/zeb610-<uid>/...
 * Writes the terminated path into path[0 .. size-1] and returns its length, or -1 (the
 * path does not fit: ZEB_PORT_ERR_ARGUMENT; Windows: ZEB_PORT_ERR_UNSUPPORTED). It only
 * computes the path: whether an editor serves it, and whether its folder is the user's
 * own, is the caller's to find out. */
ZEB_API int32_t ZEB_CALL ZebPortEditorSocket(const char* serial, char* path, int32_t size);

/* The calling thread's last code (ZEB_PORT_OK after a success). */
ZEB_API int32_t ZEB_CALL ZebPortGetLastError(void);

/* The calling thread's last error in words into text[0 .. size-1], terminated and cut
 * to fit; "" after a success. Returns the full length of the words. */
ZEB_API int32_t ZEB_CALL ZebPortGetLastErrorText(char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZEBB610USB_PORTS_H */
