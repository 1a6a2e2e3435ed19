/* Prints the number of attached boards ("5+" for five or more). */
#include <stdio.h>

#include "zebb610usb.h"

int main(void) {
    int32_t boards = ZebCountDevice();
    if (boards < 0)
        printf("5+\n");
    else
        printf("%d\n", (int)boards);
    return 0;
}
