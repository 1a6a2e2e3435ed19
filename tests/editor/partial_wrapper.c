/* A wrapper library with only two of the functions the editor needs: the editor must
 * report the first missing one instead of calling through an empty pointer. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t ZebGetVersion(void)
{
    return 0x0105;
}

__attribute__((visibility("default"))) int32_t ZebCountDevice(void)
{
    return 1;
}
