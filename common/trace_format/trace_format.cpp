/*
 * Writes and reads pcapng traces of board traffic: a file header with one Interface Description
 * Block of link type kLinkTypeUpperPdu, then one Enhanced Packet Block per record. Each packet
 * holds exported-PDU tags naming kDissectorName, a 16-byte PDU header and a frame, call, result or
 * marker body. read_trace walks blocks back into Records, following each section's byte order;
 * decode_frame splits a frame into its fields; match_answers pairs requests with answers per
 * handle; describe renders a record and its match as one line.
 */
#include <zebcommon/trace_format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

namespace zebtrace {

namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kTagEnd = 0;
constexpr uint16_t kTagDissectorName = 12;
// The fixed PDU head: version, kind, direction, flags, board, port length and the 8-byte handle,
// 16 bytes in all.
constexpr size_t kPduHeader = 16;
// Tag 12 with "zeb610" padded to 8 bytes, then the end tag.
constexpr size_t kTagBytes = 4 + 8 + 4;

// pcapng block fields are little-endian, matching the byte-order magic append_file_header writes;
// the exported-PDU tags and the PDU itself are big-endian.
void put_le16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}
void put_be16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}
void put_be64(std::vector<uint8_t>& out, uint64_t v) {
    put_be32(out, static_cast<uint32_t>(v >> 32));
    put_be32(out, static_cast<uint32_t>(v));
}
void put_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Pads packet data to a four-byte boundary, as pcapng requires of block contents.
void pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// The port length goes in a 16-bit field, so longer port names are cut to 65535 bytes both in that
// field and in the bytes copied.
size_t port_bytes(std::string_view port) { return std::min<size_t>(port.size(), 0xFFFF); }

// An Enhanced Packet Block whose packet is the tags, the PDU header and `body_bytes`
// more bytes that `body` appends.
template <class Body>
void append_packet(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Kind kind, Direction direction,
                   uint8_t flags, size_t body_bytes, Body body) {
    const size_t port = port_bytes(origin.port);
    const size_t packet = kTagBytes + kPduHeader + port + body_bytes;
    // packet is the captured length, rounded up to four for the block; port "COM3" with a 3-byte
    // body gives 16 + 16 + 4 + 3 = 39, padded 40, block 28 + 40 + 4 = 72.
    const size_t padded = (packet + 3) & ~size_t{3};
    const auto block = static_cast<uint32_t>(28 + padded + 4);
    const size_t start = out.size();
    out.reserve(start + block);
    put_le32(out, kEnhancedPacket);
    put_le32(out, block);
    put_le32(out, 0);  // interface
    // Timestamp high word then low word, in nanoseconds because the interface declares if_tsresol
    // 9.
    put_le32(out, static_cast<uint32_t>(ns >> 32));
    put_le32(out, static_cast<uint32_t>(ns));
    put_le32(out, static_cast<uint32_t>(packet));
    put_le32(out, static_cast<uint32_t>(packet));
    put_be16(out, kTagDissectorName);
    put_be16(out, 8);
    for (size_t i = 0; i < 8; ++i) out.push_back(i < kDissectorName.size() ? static_cast<uint8_t>(kDissectorName[i]) : 0);
    put_be16(out, kTagEnd);
    put_be16(out, 0);
    // The PDU head, at the offsets parse_pdu reads: version, kind, direction, flags at 0 to 3,
    // board at 4, port length at 6, handle at 8.
    out.push_back(kVersion);
    out.push_back(static_cast<uint8_t>(kind));
    out.push_back(static_cast<uint8_t>(direction));
    out.push_back(flags);
    put_be16(out, origin.board);
    put_be16(out, static_cast<uint32_t>(port));
    put_be64(out, origin.handle);
    out.insert(out.end(), origin.port.begin(), origin.port.begin() + static_cast<std::ptrdiff_t>(port));
    // body must append exactly body_bytes bytes, or the lengths written above no longer match the
    // data.
    body(out);
    pad4(out);
    // read_trace checks this trailing copy of the block length against the leading one.
    put_le32(out, block);
    (void)start;
}

// Little- or big-endian reads of a pcapng section.
struct Reader {
    // big follows the byte-order magic of the current section header; u32 combines two u16 reads
    // in that order.
    std::span<const uint8_t> bytes;
    bool big = false;
    uint16_t u16(size_t at) const {
        return big ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1])
                   : static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    uint32_t u32(size_t at) const {
        return big ? uint32_t{u16(at)} << 16 | u16(at + 2) : uint32_t{u16(at + 2)} << 16 | u16(at);
    }
};

uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t be32(std::span<const uint8_t> b, size_t at) { return uint32_t{be16(b, at)} << 16 | be16(b, at + 2); }
uint64_t be64(std::span<const uint8_t> b, size_t at) { return uint64_t{be32(b, at)} << 32 | be32(b, at + 4); }

struct Interface {
    uint32_t link_type = 0;
    uint8_t resolution = 6;  // if_tsresol: 10^-6 s unless told
};

uint64_t to_ns(uint64_t ticks, uint8_t resolution) {
    if (resolution == 9) return ticks;
    long double per_second = 1;
    if (resolution & 0x80) {
        for (int i = 0; i < (resolution & 0x7F); ++i) per_second *= 2;
    } else {
        for (int i = 0; i < resolution; ++i) per_second *= 10;
    }
    const long double ns = static_cast<long double>(ticks) * 1e9L / per_second;
    return ns >= 1.8e19L ? UINT64_MAX : static_cast<uint64_t>(ns);
}

// The if_tsresol option of an Interface Description Block's options.
uint8_t resolution_of(const Reader& r, size_t at, size_t end) {
    // Options are code, length, then a value padded to four bytes; the walk stops at code 0 or an
    // option running past the block and then falls back to microseconds.
    while (at + 4 <= end) {
        const uint16_t code = r.u16(at);
        const uint16_t length = r.u16(at + 2);
        if (code == 0) break;
        if (at + 4 + length > end) break;
        if (code == 9 && length >= 1) return r.bytes[at + 4];
        at += 4 + ((length + 3u) & ~3u);
    }
    return 6;
}

// The zeb610 PDU inside an exported-PDU packet, if it is one.
std::optional<std::span<const uint8_t>> zeb610_pdu(std::span<const uint8_t> packet) {
    // Walks the big-endian tag list up to the end tag; the packet is ours only if a dissector-name
    // tag, read up to its first NUL, equals kDissectorName, and the PDU is everything after the
    // end tag.
    size_t at = 0;
    bool ours = false;
    for (;;) {
        if (at + 4 > packet.size()) return std::nullopt;
        const uint16_t tag = be16(packet, at);
        const uint16_t length = be16(packet, at + 2);
        at += 4;
        if (tag == kTagEnd) break;
        // Comparing with the remaining size, not at + length, keeps a large length from
        // overflowing the check.
        if (length > packet.size() - at) return std::nullopt;
        if (tag == kTagDissectorName) {
            std::string_view name(reinterpret_cast<const char*>(packet.data() + at), length);
            name = name.substr(0, name.find('\0'));
            ours = name == kDissectorName;
        }
        at += length;
    }
    if (!ours) return std::nullopt;
    return packet.subspan(at);
}

}  // namespace

// The index is the function code of Call and Result bodies; 0 and codes past 16 give an empty
// view, which describe replaces by the number.
std::string_view function_name(uint8_t function) {
    static constexpr std::array<std::string_view, 17> names{
        "",           "ZebGetVersion",     "ZebGetLastError",  "ZebCountDevice", "ZebOpenHandle", "ZebCloseHandle",
        "ZebBoardID", "ZebSearchBoard",    "ZebReadWord",      "ZebWriteWord",   "ZebReadData",   "ZebWriteData",
        "ZebStartAutoTrans", "ZebStopAutoTrans", "ZebReadCTL", "ZebReadDI",      "ZebReadDRC"};
    return function < names.size() ? names[function] : std::string_view();
}

// Unknown command bytes give an empty view, which describe_frame shows as hex.
std::string_view command_name(uint8_t command) {
    switch (command) {
        case 0x01: return "read word";
        case 0x11: return "write word";
        case 0x21: return "read block";
        case 0x22: return "write block";
        case 0xA0: return "snapshot";
        case 0xB0: return "start transfer";
        case 0xC0: return "stop transfer";
        default: return "";
    }
}

// Section Header Block of 28 bytes, version 1.0 with unknown 64-bit section length, then a 32-byte
// Interface Description Block whose only option is if_tsresol 9, making interface 0 the one every
// packet names and its timestamps nanoseconds.
void append_file_header(std::vector<uint8_t>& out) {
    put_le32(out, kSectionHeader);
    put_le32(out, 28);
    put_le32(out, kByteOrderMagic);
    put_le16(out, 1);
    put_le16(out, 0);
    put_le32(out, 0xFFFFFFFF);  // section length not known
    put_le32(out, 0xFFFFFFFF);
    put_le32(out, 28);
    // Interface: link type, reserved, snap length, if_tsresol = 9, end of options.
    put_le32(out, kInterfaceDescription);
    put_le32(out, 32);
    put_le16(out, kLinkTypeUpperPdu);
    put_le16(out, 0);
    put_le32(out, 0);
    put_le16(out, 9);
    put_le16(out, 1);
    put_le32(out, 9);
    put_le32(out, 0);
    put_le32(out, 32);
}

void append_frame(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Direction direction, uint8_t flags,
                  std::span<const uint8_t> bytes) {
    append_packet(out, ns, origin, Kind::Frame, direction, flags, bytes.size(),
                  [&](std::vector<uint8_t>& o) { put_bytes(o, bytes); });
}

void append_call(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Function function,
                 std::span<const int64_t> arguments) {
    // The count is one byte, so at most 255 arguments are kept; each follows a 4-byte head of
    // function, count and two reserved bytes as a big-endian 64-bit value.
    const size_t count = std::min<size_t>(arguments.size(), 255);
    append_packet(out, ns, origin, Kind::Call, Direction::None, 0, 4 + 8 * count, [&](std::vector<uint8_t>& o) {
        o.push_back(static_cast<uint8_t>(function));
        o.push_back(static_cast<uint8_t>(count));
        put_be16(o, 0);
        for (size_t i = 0; i < count; ++i) put_be64(o, static_cast<uint64_t>(arguments[i]));
    });
}

void append_result(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Function function, int64_t result,
                   int32_t last_error, std::span<const uint8_t> output) {
    // Result body: function, a zero byte, two reserved bytes, the result at 4, last_error at 12,
    // then the output bytes from 16, as parse_pdu reads them.
    append_packet(out, ns, origin, Kind::Result, Direction::None, 0, 16 + output.size(), [&](std::vector<uint8_t>& o) {
        o.push_back(static_cast<uint8_t>(function));
        o.push_back(0);
        put_be16(o, 0);
        put_be64(o, static_cast<uint64_t>(result));
        put_be32(o, static_cast<uint32_t>(last_error));
        put_bytes(o, output);
    });
}

void append_marker(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Marker marker, std::string_view text) {
    append_packet(out, ns, origin, Kind::Marker, Direction::None, 0, 1 + text.size(), [&](std::vector<uint8_t>& o) {
        o.push_back(static_cast<uint8_t>(marker));
        o.insert(o.end(), text.begin(), text.end());
    });
}

// Repeats append_packet's size arithmetic for a marker without building it: port 4 and text 10
// give packet 47, padded 48, block 80.
size_t marker_block_bytes(size_t port, size_t text) {
    const size_t packet = kTagBytes + kPduHeader + std::min<size_t>(port, 0xFFFF) + 1 + text;
    return 28 + ((packet + 3) & ~size_t{3}) + 4;
}

// Refuses another version, a kind outside 1 to 4, a direction above 2 and any body too short for
// its kind; a frame body is kept whole, its framing unchecked.
std::optional<Record> parse_pdu(std::span<const uint8_t> pdu, uint64_t ns) {
    if (pdu.size() < kPduHeader || pdu[0] != kVersion) return std::nullopt;
    Record r;
    r.ns = ns;
    const uint8_t kind = pdu[1];
    if (kind < 1 || kind > 4 || pdu[2] > 2) return std::nullopt;
    r.kind = static_cast<Kind>(kind);
    r.direction = static_cast<Direction>(pdu[2]);
    r.flags = pdu[3];
    r.board = be16(pdu, 4);
    const uint16_t port = be16(pdu, 6);
    r.handle = be64(pdu, 8);
    // Checked against the space after the head, so a port length running past the PDU is refused.
    if (port > pdu.size() - kPduHeader) return std::nullopt;
    r.port.assign(reinterpret_cast<const char*>(pdu.data() + kPduHeader), port);
    const auto body = pdu.subspan(kPduHeader + port);
    switch (r.kind) {
        case Kind::Frame:
            r.bytes.assign(body.begin(), body.end());
            break;
        case Kind::Call: {
            if (body.size() < 4) return std::nullopt;
            r.function = body[0];
            const size_t count = body[1];
            // count comes from the file, so all 8 * count argument bytes must be present before
            // any is read.
            if (body.size() < 4 + 8 * count) return std::nullopt;
            for (size_t i = 0; i < count; ++i) r.arguments.push_back(static_cast<int64_t>(be64(body, 4 + 8 * i)));
            break;
        }
        case Kind::Result:
            if (body.size() < 16) return std::nullopt;
            r.function = body[0];
            r.result = static_cast<int64_t>(be64(body, 4));
            r.last_error = static_cast<int32_t>(be32(body, 12));
            r.bytes.assign(body.begin() + 16, body.end());
            break;
        case Kind::Marker:
            if (body.empty()) return std::nullopt;
            r.marker = body[0];
            r.bytes.assign(body.begin() + 1, body.end());
            break;
    }
    return r;
}

// Each section header resets byte order and the interface list, so packets index interfaces of
// their own section. A malformed block stops the walk with an error but keeps the records read so
// far; packets of other link types or dissectors, or with bad PDUs, are counted and not returned.
ReadOutcome read_trace(std::span<const uint8_t> file) {
    ReadOutcome outcome;
    std::vector<Interface> interfaces;
    Reader r{file, false};
    bool in_section = false;
    size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 12) {
            outcome.error = "the file ends inside a block";
            return outcome;
        }
        const auto block = file.subspan(at);
        // The section header type reads the same in either byte order, so it is found before the
        // order is known.
        const uint32_t raw_type = Reader{block, false}.u32(0);
        if (raw_type == kSectionHeader) {
            if (block.size() < 28) {
                outcome.error = "the file ends inside a section header";
                return outcome;
            }
            const uint32_t magic = Reader{block, false}.u32(8);
            if (magic == kByteOrderMagic) {
                r.big = false;
            } else if (magic == 0x4D3C2B1A) {
                r.big = true;
            } else {
                outcome.error = "not a pcapng file";
                return outcome;
            }
            interfaces.clear();
            in_section = true;
        } else if (!in_section) {
            outcome.error = "not a pcapng file";
            return outcome;
        }
        Reader b{block, r.big};
        const uint32_t type = b.u32(0);
        const uint32_t length = b.u32(4);
        // A well-formed length running past the file means it was cut short; any other bad length,
        // or a trailing copy that differs, is damage.
        if (length >= 12 && length % 4 == 0 && length > block.size()) {
            outcome.error = "the file ends inside a block (cut short, or its writer was stopped)";
            return outcome;
        }
        if (length < 12 || length % 4 != 0 || b.u32(length - 4) != length) {
            outcome.error = "a block's length is damaged at byte " + std::to_string(at);
            return outcome;
        }
        if (type == kInterfaceDescription) {
            if (length < 20) {
                outcome.error = "an interface block is too short";
                return outcome;
            }
            // Link type at 8; options run from 16 to just before the trailing length.
            interfaces.push_back({b.u16(8), resolution_of(b, 16, length - 4)});
        } else if (type == kEnhancedPacket) {
            if (length < 32) {
                outcome.error = "a packet block is too short";
                return outcome;
            }
            const uint32_t interface = b.u32(8);
            const uint64_t ticks = uint64_t{b.u32(12)} << 32 | b.u32(16);
            const uint32_t captured = b.u32(20);
            // Packet data starts at 28, and 32 is that header plus the trailing length, so the
            // captured bytes must fit between them.
            if (captured > length - 32) {
                outcome.error = "a packet runs past its block";
                return outcome;
            }
            if (interface >= interfaces.size()) {
                outcome.error = "a packet names an interface the file does not describe";
                return outcome;
            }
            ++outcome.packets;
            if (interfaces[interface].link_type == kLinkTypeUpperPdu) {
                if (const auto pdu = zeb610_pdu(block.subspan(28, captured))) {
                    if (auto record = parse_pdu(*pdu, to_ns(ticks, interfaces[interface].resolution)))
                        outcome.records.push_back(std::move(*record));
                }
            }
        }
        at += length;
    }
    return outcome;
}

// A frame is 0x02, command, big-endian payload length, payload, 0x03, so length + 5 bytes in all;
// anything else comes back with complete false.
Frame decode_frame(std::span<const uint8_t> bytes, Direction direction) {
    Frame f;
    if (bytes.size() < 5 || bytes[0] != 0x02) return f;
    f.command = bytes[1];
    f.length = be16(bytes, 2);
    if (bytes.size() != size_t{f.length} + 5 || bytes.back() != 0x03) return f;
    f.complete = true;
    const auto payload = bytes.subspan(4, f.length);
    // Requests carry operands: an address for word reads, address and value for word writes,
    // address and count for block transfers, plus data for block writes, and a value for 0xB0.
    if (direction == Direction::ToBoard) {
        switch (f.command) {
            case 0x01:
                if (payload.size() >= 2) f.address = be16(payload, 0);
                break;
            case 0x11:
                if (payload.size() >= 4) f.address = be16(payload, 0), f.value = be16(payload, 2);
                break;
            case 0x21:
            case 0x22:
                if (payload.size() >= 4) f.address = be16(payload, 0), f.count = be16(payload, 2);
                if (f.command == 0x22 && payload.size() > 4) f.data = payload.subspan(4);
                break;
            case 0xB0:
                if (payload.size() >= 2) f.value = be16(payload, 0);
                break;
            default:
                break;
        }
        return f;
    }
    // A 0xA0 answer has no status byte: its whole payload is data.
    if (f.command == 0xA0) {
        f.count = f.length;
        f.data = payload;
        return f;
    }
    if (payload.empty()) return f;
    // Other answers start with a status byte; a word read's value counts only when exactly two
    // bytes follow, and a block read's count is the number of data bytes returned.
    f.status = payload[0];
    const auto data = payload.subspan(1);
    if (f.command == 0x01 && data.size() == 2) f.value = be16(data, 0);
    if (f.command == 0x21) {
        f.count = static_cast<uint16_t>(data.size());
        f.data = data;
    }
    return f;
}

// Keeps a queue of open requests per handle and pairs each complete answer with the oldest open
// request of the same command. Requests skipped by a match, open at a successful CloseHandle, or
// open at the end are marked unanswered; each Result advances a per-handle count of ended calls,
// which tells whether an answer came after its call returned.
std::vector<Match> match_answers(const std::vector<Record>& records) {
    std::vector<Match> matches(records.size());
    struct Open {
        size_t record;
        uint64_t calls_ended;  // results of the handle seen when the request went out
    };
    struct Handle {
        std::deque<Open> open;  // requests awaiting an answer, oldest first
        uint64_t calls_ended = 0;
    };
    std::map<uint64_t, Handle> handles;
    const auto give_up = [&](std::deque<Open>& queue) {
        for (const Open& o : queue) matches[o.record].unanswered = true;
        queue.clear();
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.kind == Kind::Result) {
            Handle& h = handles[r.handle];
            ++h.calls_ended;
            // Only a CloseHandle returning 1 with no error drops the handle's open requests; a
            // failed close leaves them waiting.
            if (r.function == static_cast<uint8_t>(Function::CloseHandle) && r.result == 1 && r.last_error == 0)
                give_up(h.open);
            continue;
        }
        // Junk bytes and damaged frames take no part in matching.
        if (r.kind != Kind::Frame || (r.flags & kFlagJunk) != 0) continue;
        const Frame f = decode_frame(r.bytes, r.direction);
        if (!f.complete) continue;
        Handle& h = handles[r.handle];
        if (r.direction == Direction::ToBoard) {
            h.open.push_back({i, h.calls_ended});
            continue;
        }
        if (r.direction != Direction::ToHost || f.command == 0xA0) continue;
        const bool carried_out = f.status == 1;
        const auto it = std::find_if(h.open.begin(), h.open.end(), [&](const Open& o) {
            const Frame request = decode_frame(records[o.record].bytes, Direction::ToBoard);
            if (request.command != f.command) return false;
            // A successful block read must also agree on the byte count; a failed one matches any
            // block read request.
            return f.command != 0x21 || !carried_out || request.count == f.count;
        });
        if (it == h.open.end()) continue;  // an answer nobody here asked for
        const Open request = *it;
        // Older requests passed over are taken as lost: with A, B, C open, an answer matching B
        // marks A unanswered and leaves C open.
        for (auto skipped = h.open.begin(); skipped != it; ++skipped) matches[skipped->record].unanswered = true;
        h.open.erase(h.open.begin(), it + 1);
        matches[request.record].answer = i;
        matches[i].request = request.record;
        const uint64_t sent = records[request.record].ns;
        // Zero when the answer's timestamp is not later than the request's.
        matches[i].response_ns = r.ns > sent ? r.ns - sent : 0;
        // Late: its call had returned without it. (An answer the call still took counts
        // as in time, however long the trace shows: the host may have been slow to read it.)
        matches[i].late = h.calls_ended != request.calls_ended;
    }
    for (auto& [handle, h] : handles) give_up(h.open);
    return matches;
}

namespace {

// Fixed-width uppercase hex keeping only the low digits: hex(0x1234, 3) gives "234".
std::string hex(uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// Junk shows its first 16 bytes in hex, a damaged frame its size, and a complete frame the command
// name with the fields decode_frame found.
std::string describe_frame(const Record& r) {
    const bool out = r.direction == Direction::ToBoard;
    std::string text = out ? "> " : "< ";
    if (r.flags & kFlagJunk) {
        text += std::to_string(r.bytes.size()) + " bytes outside frames:";
        for (size_t i = 0; i < r.bytes.size() && i < 16; ++i) text += " " + hex(r.bytes[i], 2);
        if (r.bytes.size() > 16) text += " ...";
        return text;
    }
    const Frame f = decode_frame(r.bytes, r.direction);
    if (!f.complete) return text + "damaged frame of " + std::to_string(r.bytes.size()) + " bytes";
    const std::string_view name = command_name(f.command);
    text += name.empty() ? "command " + hex(f.command, 2) : std::string(name);
    if (out) {
        if (f.address) text += " " + hex(*f.address, 3);
        if (f.command == 0x11 && f.value) text += " = " + hex(*f.value, 4);
        if (f.command == 0xB0 && f.value) text += ", period " + std::to_string(*f.value);
        if (f.count) text += ", " + std::to_string(*f.count) + " bytes";
        return text;
    }
    if (f.command == 0xA0) return text + ", " + std::to_string(f.length) + " bytes";
    if (!f.status) return text + ", no status byte";
    text += *f.status == 1 ? " done" : " status " + hex(*f.status, 2);
    if (f.value) text += " " + hex(*f.value, 4);
    if (f.command == 0x21 && f.count) text += ", " + std::to_string(*f.count) + " bytes";
    return text;
}

}  // namespace

// Calls render as name(arguments), results as name = value with the last error, markers with their
// kind and text; then the response time when the record answers a request, and the flag and match
// tags.
std::string describe(const Record& r, const Match& m) {
    std::string text;
    switch (r.kind) {
        case Kind::Frame:
            text = describe_frame(r);
            break;
        case Kind::Call: {
            const std::string_view name = function_name(r.function);
            text = (name.empty() ? "function " + std::to_string(r.function) : std::string(name)) + "(";
            for (size_t i = 0; i < r.arguments.size(); ++i) {
                const int64_t a = r.arguments[i];
                // Addresses in hex, as everywhere else; the other arguments in decimal.
                const bool address = i == 0 && (r.function == 8 || r.function == 9 || r.function == 10 || r.function == 11);
                // Even an address argument stays decimal when it falls outside 0 to 0xFFFF.
                text += (i ? ", " : "") + (address && a >= 0 && a <= 0xFFFF ? "0x" + hex(static_cast<uint32_t>(a), 3)
                                                                            : std::to_string(a));
            }
            text += ")";
            break;
        }
        case Kind::Result: {
            const std::string_view name = function_name(r.function);
            text = (name.empty() ? "function " + std::to_string(r.function) : std::string(name)) + " = ";
            // A ZebOpenHandle result is the 64-bit handle, shown as 16 hex digits; -1 stays
            // decimal.
            text += r.function == 4 && r.result != -1 ? "0x" + hex(static_cast<uint32_t>(r.result >> 32), 8) +
                                                           hex(static_cast<uint32_t>(r.result), 8)
                                                     : std::to_string(r.result);
            text += ", error " + std::to_string(r.last_error);
            // A ZebReadWord result with two output bytes also shows the word read, big-endian.
            if (r.function == 8 && r.bytes.size() == 2) text += ", " + hex(static_cast<uint32_t>(r.bytes[0] << 8 | r.bytes[1]), 4);
            break;
        }
        case Kind::Marker:
            text = std::string(r.marker == 1 ? "process" : r.marker == 2 ? "trace limit reached" : "marker") +
                   (r.bytes.empty() ? "" : ": " + std::string(r.bytes.begin(), r.bytes.end()));
            break;
    }
    if (m.request) {
        char ms[32];
        // Milliseconds to three places: 1234567 ns prints 1.235 ms.
        std::snprintf(ms, sizeof ms, "  %.3f ms", static_cast<double>(m.response_ns) / 1e6);
        text += ms;
    }
    if (r.kind == Kind::Frame && (r.flags & kFlagResync)) text += "  [resync]";
    if (r.kind == Kind::Frame && (r.flags & kFlagJunk)) text += "  [junk]";
    if (m.late) text += "  [late]";
    if (m.unanswered) text += "  [no answer]";
    return text;
}

}  // namespace zebtrace
