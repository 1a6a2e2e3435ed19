// Windows: the editor runs on Linux only, so no board is ever held by one that zeb could
// go through.
#include "editor_client.h"

namespace zebcli {

std::optional<FoundEditor> find_editor(const std::string&, std::string*) { return std::nullopt; }

}  // namespace zebcli
