// zeb --trace FILE: hands FILE to the library as ZEB_TRACE, before its first call.
#pragma once

namespace zebcli {

void set_trace_file(const char* path);

}  // namespace zebcli
