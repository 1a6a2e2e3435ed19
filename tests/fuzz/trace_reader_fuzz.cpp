// Feeds arbitrary files to the trace reader that zeb trace and the replay use, then
// matches answers to requests and describes every record, as zeb trace does. None of
// it may read out of bounds, loop or throw.
#include <cstddef>
#include <cstdint>
#include <span>

#include <zebcommon/trace_format.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zebtrace::ReadOutcome trace = zebtrace::read_trace(std::span(data, size));
    const auto matches = zebtrace::match_answers(trace.records);
    if (matches.size() != trace.records.size()) __builtin_trap();
    for (size_t i = 0; i < trace.records.size(); ++i) {
        const auto& m = matches[i];
        if ((m.request && *m.request >= i) || (m.answer && *m.answer <= i)) __builtin_trap();
        (void)zebtrace::describe(trace.records[i], m);
    }
    // A lone PDU, as the dissector would get it.
    (void)zebtrace::parse_pdu(std::span(data, size), 0);
    return 0;
}
