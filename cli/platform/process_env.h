// The library reads its settings from the process environment: what zeb sets there
// before the library's first call.
#pragma once

#include <string>

namespace zebcli {

// Makes `url` the process's only board (ZEB_LOCAL_BOARDS=0, ZEB_BOARDS=url), so the
// library's board 0 is that board and no board plugged in meanwhile can shift it.
void use_only_board_url(const std::string& url);

// zeb --trace FILE: hands FILE to the library as ZEB_TRACE.
void set_trace_file(const char* path);

}  // namespace zebcli
