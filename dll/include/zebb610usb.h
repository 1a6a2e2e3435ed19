/*
 * zebb610usb: access to ZEB-U610 boards (TQ610 chip) over their USB serial port.
 *
 * Every function reports its outcome in its result and leaves a code that
 * ZebGetLastError() returns (one value for the whole process):
 *   0 success, 1 no board at that index, 2 the port failed to open or set up,
 *   4 bad argument, 6 the board did not confirm the request (or no snapshot yet),
 *   7 automatic transfer already running, 8 automatic transfer not running,
 *   99 nothing has set a code since the library was loaded.
 *
 * Calls on one handle from several threads take turns; calls on different handles run
 * at once. The last error is one value for the whole process.
 */
#ifndef ZEBB610USB_H
#define ZEBB610USB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the exports come from the library's module-definition file. The
 * 32-bit Windows build uses the __stdcall convention, as Windows programs of this
 * kind expect; everywhere else the platform's C convention applies. */
#if defined(_WIN32)
#define ZEB_API
#if !defined(_WIN64)
#define ZEB_CALL __stdcall
#endif
#elif defined(__GNUC__)
#define ZEB_API __attribute__((visibility("default")))
#else
#define ZEB_API
#endif
#ifndef ZEB_CALL
#define ZEB_CALL
#endif

/* An open board: an opaque pointer-sized value. 0 and -1 never denote a board. */
typedef intptr_t ZebHandle;

#define ZEB_INVALID_HANDLE ((ZebHandle)-1)

/* Last-error codes. */
#define ZEB_OK 0
#define ZEB_ERR_NO_BOARD 1
#define ZEB_ERR_OPEN 2
#define ZEB_ERR_ARGUMENT 4
#define ZEB_ERR_NO_ANSWER 6
#define ZEB_ERR_AUTO_RUNNING 7
#define ZEB_ERR_AUTO_STOPPED 8
#define ZEB_ERR_NOT_CALLED 99

/* Sizes of the chip's address space as the library accepts it. */
#define ZEB_LAST_WORD_ADDRESS 0xF02u
#define ZEB_BLOCK_LIMIT 0x800u
#define ZEB_AREA_BYTES 128

/* Library version, 0x0200. */
ZEB_API int32_t ZEB_CALL ZebGetVersion(void);
ZEB_API int32_t ZEB_CALL ZebGetLastError(void);

/* Number of attached boards, or -1 when there are 5 or more. Opens nothing. */
ZEB_API int32_t ZEB_CALL ZebCountDevice(void);

/* Opens board `index` (0 = first). Returns the handle, or -1 (last error 1 or 2). */
ZEB_API ZebHandle ZEB_CALL ZebOpenHandle(int32_t index);

/* Stops a running automatic transfer, ends the receive thread and frees the handle.
 * Returns 1, or 0 for a rejected handle. When the transfer cannot be stopped it
 * returns 1 with last error 6 and the handle stays open. */
ZEB_API int32_t ZEB_CALL ZebCloseHandle(ZebHandle handle);

/* Board number 0 to 3 (low two bits of the word at 0xF02), or 0xFFFF on failure. */
ZEB_API uint16_t ZEB_CALL ZebBoardID(ZebHandle handle);

/* Counts the boards into *count (-1 as 0xFF for 5 or more) and, when `numbers`
 * is given, stores each board's number in numbers[i] (0xFF: none, 0x80: port failed).
 * Always returns 0. */
ZEB_API int32_t ZEB_CALL ZebSearchBoard(uint8_t *count, uint8_t numbers[4]);

/* Single words at even byte addresses 0 to 0xF02. Return 1 on success, 0 on failure. */
ZEB_API int32_t ZEB_CALL ZebReadWord(ZebHandle handle, uint32_t address, uint16_t *value);
ZEB_API int32_t ZEB_CALL ZebWriteWord(ZebHandle handle, uint32_t address, uint16_t value);

/* Blocks of `word_count` words at an even address; address + 2 * word_count <= 0x800.
 * Block data travels unchanged (host byte order). Return 1 on success, 0 on failure. */
ZEB_API int32_t ZEB_CALL ZebReadData(ZebHandle handle, uint16_t address, uint16_t word_count, uint16_t *data);
ZEB_API int32_t ZEB_CALL ZebWriteData(ZebHandle handle, uint16_t address, uint16_t word_count, const uint16_t *data);

/* Automatic transfer: the board sends snapshots of its CTL, DI and DRC areas on
 * its own. `period` 8 to 800 is passed to the board as it is. */
ZEB_API int32_t ZEB_CALL ZebStartAutoTrans(ZebHandle handle, uint16_t period);
ZEB_API int32_t ZEB_CALL ZebStopAutoTrans(ZebHandle handle);

/* Copy 128 bytes of the latest complete snapshot. No traffic to the board. */
ZEB_API int32_t ZEB_CALL ZebReadCTL(ZebHandle handle, uint8_t *buffer);
ZEB_API int32_t ZEB_CALL ZebReadDI(ZebHandle handle, uint8_t *buffer);
ZEB_API int32_t ZEB_CALL ZebReadDRC(ZebHandle handle, uint8_t *buffer);

#ifdef __cplusplus
}
#endif

#endif /* ZEBB610USB_H */
