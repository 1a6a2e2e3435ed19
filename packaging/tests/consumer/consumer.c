/* A program as a user would write it against the installed library: count the boards,
 * open the first, write a word and read it back. Exit status 0 only if all of it worked. */
#include <stdio.h>
#include <zebb610usb.h>

int main(void) {
    if (ZebGetVersion() != 0x0200 || ZebCountDevice() != 1) {
        fprintf(stderr, "consumer: version %x, %d boards\n", (unsigned)ZebGetVersion(), (int)ZebCountDevice());
        return 1;
    }
    ZebHandle board = ZebOpenHandle(0);
    if (board == ZEB_INVALID_HANDLE) {
        fprintf(stderr, "consumer: open failed, error %d\n", (int)ZebGetLastError());
        return 1;
    }
    uint16_t value = 0;
    int ok = ZebWriteWord(board, 0x200, 0xBEEF) && ZebReadWord(board, 0x200, &value) && value == 0xBEEF;
    ZebCloseHandle(board);
    printf("consumer: word 200h = %04X\n", (unsigned)value);
    return ok ? 0 : 1;
}
