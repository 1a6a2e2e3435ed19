// The C clients of bench_modbus: a Modbus TCP client on libmodbus, and a program that
// calls the library directly, as a plant's own C code would do either.
#pragma once

#include <stdint.h>

#include "zebb610usb.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calls made in one timed slice, and those that failed or read other values than
// `expected` (the first `words` words of the chip from `address` on).
typedef struct {
    long calls;
    long failed;
    long wrong;
    double seconds;
    int last_error;  // the library's code for the last failed direct call (0: none)
} BenchSlice;

// A client connected to 127.0.0.1:`port` (unit 1), or NULL.
void* bench_modbus_connect(int port);
void bench_modbus_close(void* client);

// Reads `words` holding registers from register `address / 2` on, again and again for
// `seconds`.
BenchSlice bench_modbus_reads(void* client, uint16_t address, uint16_t words, const uint16_t* expected,
                              double seconds);
// The same words through ZebReadData (a block) or ZebReadWord (words == 1).
BenchSlice bench_direct_reads(ZebHandle board, uint16_t address, uint16_t words, const uint16_t* expected,
                              double seconds);
// One read of `words` registers every `period_ms` for `count` reads: a panel's poll.
// Returns the reads that failed.
long bench_modbus_poll(void* client, uint16_t words, int period_ms, int count);

#ifdef __cplusplus
}
#endif
