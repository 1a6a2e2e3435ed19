/* A short tour of the board access library: count the boards, open the first,
 * read its board number, read and write a few words and one 2048-byte block. */
#include <stdio.h>
#include <string.h>

#include "zebb610usb.h"

static int report(const char *what, int32_t ok) {
    if (ok)
        printf("  %-34s ok\n", what);
    else
        printf("  %-34s FAILED (last error %d)\n", what, (int)ZebGetLastError());
    return ok ? 0 : 1;
}

int main(void) {
    int failures = 0;
    int32_t version = ZebGetVersion();
    printf("zebb610usb version %d.%02X\n", (int)(version >> 8), (unsigned)(version & 0xFF));

    int32_t boards = ZebCountDevice();
    if (boards < 0)
        printf("boards attached: 5 or more\n");
    else
        printf("boards attached: %d\n", (int)boards);
    if (boards == 0) {
        printf("no board attached: nothing more to do\n");
        return 1;
    }

    ZebHandle board = ZebOpenHandle(0);
    if (board == ZEB_INVALID_HANDLE) {
        printf("board 0 could not be opened (last error %d)\n", (int)ZebGetLastError());
        return 1;
    }
    printf("board 0 opened\n");

    uint16_t id = ZebBoardID(board);
    if (id == 0xFFFF)
        failures += report("board number", 0);
    else
        printf("  %-34s %u\n", "board number", (unsigned)id);

    /* Keep the chip's first 2048 bytes to put them back at the end. */
    static uint16_t original[1024];
    failures += report("save 2048-byte block at 000h", ZebReadData(board, 0, 1024, original));

    /* A few single words: write a pattern into the Do area and read it back. */
    for (uint32_t address = 0x080; address < 0x088; address += 2) {
        uint16_t written = (uint16_t)(0xA500 | address);
        uint16_t read_back = 0;
        char what[64];
        snprintf(what, sizeof what, "write word %03Xh = %04X", (unsigned)address, (unsigned)written);
        failures += report(what, ZebWriteWord(board, address, written));
        snprintf(what, sizeof what, "read word %03Xh", (unsigned)address);
        if (ZebReadWord(board, address, &read_back) && read_back == written) {
            printf("  %-34s %04X\n", what, (unsigned)read_back);
        } else {
            printf("  %-34s FAILED (got %04X, last error %d)\n", what, (unsigned)read_back, (int)ZebGetLastError());
            failures++;
        }
    }

    /* One whole 2048-byte block: the saved contents with a pattern in the C1 to C7
     * memory (180h..4FFh), written and read back. Registers and the areas the
     * network updates keep their saved values. */
    static uint16_t block[1024];
    static uint16_t check[1024];
    const unsigned first = 0x180 / 2, last = 0x4FF / 2;
    memcpy(block, original, sizeof block);
    for (unsigned i = first; i <= last; ++i) block[i] = (uint16_t)(i * 3u + 0x100u);
    failures += report("write 2048-byte block at 000h", ZebWriteData(board, 0, 1024, block));
    failures += report("read 2048-byte block at 000h", ZebReadData(board, 0, 1024, check));
    if (memcmp(block + first, check + first, (last - first + 1) * sizeof block[0]) == 0) {
        printf("  %-34s identical\n", "C1..C7 read back");
    } else {
        printf("  %-34s DIFFERS\n", "C1..C7 read back");
        failures++;
    }
    failures += report("restore 2048-byte block at 000h", ZebWriteData(board, 0, 1024, original));

    ZebCloseHandle(board);
    printf("board 0 closed; %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
