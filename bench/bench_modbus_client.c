// The C clients of bench_modbus (see bench_modbus_client.h).
#include "bench_modbus_client.h"

#include <errno.h>
#include <modbus.h>
#include <string.h>
#include <time.h>

// Uses the monotonic clock, so a change to the system time cannot stretch or shrink a timed slice.
static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Talks to unit 1; if creating or connecting the context fails, it is freed and NULL comes back,
// so callers test only for NULL.
void* bench_modbus_connect(int port) {
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    if (client == NULL) return NULL;
    modbus_set_slave(client, 1);
    // A read that goes unanswered fails after a second instead of libmodbus's 0.5 s
    // default: the emulated board answers in well under that, a loaded machine may not.
    modbus_set_response_timeout(client, 1, 0);
    if (modbus_connect(client) != 0) {
        modbus_free(client);
        return NULL;
    }
    return client;
}

void bench_modbus_close(void* client) {
    if (client == NULL) return;
    modbus_close((modbus_t*)client);
    modbus_free((modbus_t*)client);
}

static int same(const uint16_t* a, const uint16_t* b, uint16_t words) {
    return memcmp(a, b, (size_t)words * sizeof *a) == 0;
}

BenchSlice bench_modbus_reads(void* client, uint16_t address, uint16_t words, const uint16_t* expected,
                              double seconds) {
    // The do-while makes at least one call even for a zero-second slice; the loop ends on the
    // first call that finishes past `seconds`.
    BenchSlice s = {0, 0, 0, 0, 0};
    uint16_t registers[125];
    const double start = now_seconds();
    do {
        // Maps the byte address to a register: 0x100 becomes register 0x80. A short count or
        // libmodbus's -1 both count as failed.
        const int got = modbus_read_registers((modbus_t*)client, address / 2, words, registers);
        if (got != words)
            ++s.failed;
        else if (!same(registers, expected, words))
            ++s.wrong;
        ++s.calls;
        s.seconds = now_seconds() - start;
    } while (s.seconds < seconds);
    return s;
}

BenchSlice bench_direct_reads(ZebHandle board, uint16_t address, uint16_t words, const uint16_t* expected,
                              double seconds) {
    BenchSlice s = {0, 0, 0, 0, 0};
    uint16_t data[125];
    const double start = now_seconds();
    do {
        // Picks ZebReadWord when one word is asked for, otherwise ZebReadData; 1 is success for
        // either.
        const int ok = words == 1 ? ZebReadWord(board, address, data) == 1 : ZebReadData(board, address, words, data) == 1;
        if (!ok) {
            ++s.failed;
            s.last_error = ZebGetLastError();
        }
        else if (!same(data, expected, words))
            ++s.wrong;
        ++s.calls;
        s.seconds = now_seconds() - start;
    } while (s.seconds < seconds);
    return s;
}

long bench_modbus_poll(void* client, uint16_t words, int period_ms, int count) {
    uint16_t registers[125];
    long failed = 0;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < count; ++i) {
        if (modbus_read_registers((modbus_t*)client, 0, words, registers) != words) ++failed;
        // Deadlines are absolute, so a read's own time does not pile up as drift. At 100 ms,
        // 950000000 ns becomes 1050000000, then one second and 50000000 ns.
        next.tv_nsec += (long)period_ms * 1000000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        // A signal restarts the sleep toward the same deadline; an overdue deadline returns at
        // once.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
    }
    return failed;
}
