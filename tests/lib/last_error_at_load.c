/* Built as C: the public header works from C, and a fresh process sees last
 * error 99 until a function sets it. */
#include <stdio.h>

#include "zebb610usb.h"

int main(void) {
    if (ZebGetLastError() != ZEB_ERR_NOT_CALLED) {
        printf("last error at load is %d, expected 99\n", (int)ZebGetLastError());
        return 1;
    }
    if (ZebGetVersion() != 0x0200 || ZebGetLastError() != ZEB_OK) {
        printf("version call did not report 0x200 with last error 0\n");
        return 1;
    }
    return 0;
}
