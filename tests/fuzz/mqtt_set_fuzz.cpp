// zeb mqtt's set requests, as any client on the broker may publish them. parse_set
// must not throw, and gives either a request or a reason, never both. A request is one
// the command may carry out: an even address up to the last word, a non-empty text id,
// and it reads back the same when written out again. The answer to either is JSON that
// names the request's id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mqtt_logic.h"
#include "numbers.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zebcli;
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const mqtt::ParsedSet parsed = mqtt::parse_set(payload);
    if (parsed.request.has_value() == !parsed.error.empty()) fail();
    if (!parsed.id.is_null() && (!parsed.id.is_string() || parsed.id.get_ref<const std::string&>().empty())) fail();

    std::string answer;
    if (const auto& request = parsed.request) {
        if (request->address > kLastWordAddress || request->address % 2 != 0) fail();
        if (request->id != parsed.id || !request->id.is_string()) fail();
        const Json again{{"id", request->id}, {"address", request->address}, {"value", request->value}};
        const mqtt::ParsedSet reread = mqtt::parse_set(again.dump());
        if (!reread.request || reread.request->id != request->id || reread.request->address != request->address ||
            reread.request->value != request->value)
            fail();
        answer = mqtt::set_result(request->id);
    } else {
        answer = mqtt::set_result(parsed.id, "usage", parsed.error);
    }
    const Json sent = Json::parse(answer, nullptr, false);
    if (sent.is_discarded() || sent["id"] != parsed.id || sent["ok"] != parsed.request.has_value()) fail();
    return 0;
}
