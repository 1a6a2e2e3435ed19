/*
 * Sets ZEB_TRACE to the given path with setenv, replacing any earlier value.
 */
#include <cstdlib>

#include "trace_env.h"

namespace zebcli {

void set_trace_file(const char* path) { ::setenv("ZEB_TRACE", path, 1); }

}  // namespace zebcli
