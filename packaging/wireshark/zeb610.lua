-- zeb610: Wireshark dissector for ZEB-U610 traces (ZEB_TRACE files of zebb610usb).
-- The library writes pcapng of link type 252 whose packets name this dissector, so
-- Wireshark calls it without any setting. Record layout: docs/trace-format.md.

local zeb610 = Proto("zeb610", "ZEB-U610 trace")

local kinds = { [1] = "frame", [2] = "call", [3] = "result", [4] = "marker" }
local directions = { [0] = "none", [1] = "host to board", [2] = "board to host" }
local commands = {
    [0x01] = "read word", [0x11] = "write word", [0x21] = "read block", [0x22] = "write block",
    [0xA0] = "snapshot", [0xB0] = "start transfer", [0xC0] = "stop transfer",
}
local functions = {
    [1] = "ZebGetVersion", [2] = "ZebGetLastError", [3] = "ZebCountDevice", [4] = "ZebOpenHandle",
    [5] = "ZebCloseHandle", [6] = "ZebBoardID", [7] = "ZebSearchBoard", [8] = "ZebReadWord",
    [9] = "ZebWriteWord", [10] = "ZebReadData", [11] = "ZebWriteData", [12] = "ZebStartAutoTrans",
    [13] = "ZebStopAutoTrans", [14] = "ZebReadCTL", [15] = "ZebReadDI", [16] = "ZebReadDRC",
}
local markers = { [1] = "process", [2] = "trace limit reached" }

local f = zeb610.fields
f.version = ProtoField.uint8("zeb610.version", "Version")
f.kind = ProtoField.uint8("zeb610.kind", "Kind", base.DEC, kinds)
f.dir = ProtoField.uint8("zeb610.dir", "Direction", base.DEC, directions)
f.flags = ProtoField.uint8("zeb610.flags", "Flags", base.HEX)
f.resync = ProtoField.bool("zeb610.resync", "Resync", 8, nil, 0x01)
f.junk = ProtoField.bool("zeb610.junk", "Junk", 8, nil, 0x02)
f.board = ProtoField.uint16("zeb610.board", "Board index")
f.port = ProtoField.string("zeb610.port", "Port")
f.handle = ProtoField.uint64("zeb610.handle", "Handle", base.HEX)
f.cmd = ProtoField.uint8("zeb610.cmd", "Command", base.HEX, commands)
f.length = ProtoField.uint16("zeb610.length", "Length")
f.addr = ProtoField.uint16("zeb610.addr", "Address", base.HEX)
f.count = ProtoField.uint16("zeb610.count", "Byte count")
f.status = ProtoField.uint8("zeb610.status", "Status", base.HEX)
f.value = ProtoField.uint16("zeb610.value", "Value", base.HEX)
f.data = ProtoField.bytes("zeb610.data", "Data")
f.call = ProtoField.uint8("zeb610.call", "Function", base.DEC, functions)
f.arg = ProtoField.int64("zeb610.arg", "Argument")
f.result = ProtoField.int64("zeb610.result", "Result")
f.error = ProtoField.int32("zeb610.error", "Last error")
f.output = ProtoField.bytes("zeb610.output", "Output")
f.marker = ProtoField.uint8("zeb610.marker", "Marker", base.DEC, markers)
f.text = ProtoField.string("zeb610.text", "Text")
f.response_in = ProtoField.framenum("zeb610.response_in", "Answer in", base.NONE, frametype.RESPONSE)
f.request_in = ProtoField.framenum("zeb610.request_in", "Request in", base.NONE, frametype.REQUEST)
f.time = ProtoField.relative_time("zeb610.time", "Response time")

local e_late = ProtoExpert.new("zeb610.late", "Answer came after its call had given up", expert.group.SEQUENCE, expert.severity.WARN)
local e_none = ProtoExpert.new("zeb610.none", "Request got no answer", expert.group.SEQUENCE, expert.severity.WARN)
local e_resync = ProtoExpert.new("zeb610.resync.expert", "Resync: brings the link back in step", expert.group.SEQUENCE, expert.severity.NOTE)
local e_junk = ProtoExpert.new("zeb610.junk.expert", "Bytes that were not part of a frame", expert.group.MALFORMED, expert.severity.WARN)
local e_short = ProtoExpert.new("zeb610.short", "Record too short", expert.group.MALFORMED, expert.severity.ERROR)
zeb610.experts = { e_late, e_none, e_resync, e_junk, e_short }

-- Answers matched to requests on the first pass, per handle: an answer belongs to the
-- oldest open request of its command (a carried-out block read's of its count); the
-- open requests before it got none, as did those still open when the handle closed.
-- An answer is late when its call had returned without it (a result record of the
-- handle lies between): a call that took its answer got it in time, however long the
-- trace shows, since the host may have been slow to read it.
local open_requests = {}   -- handle -> list of {number, time, cmd, count, calls}
local calls_ended = {}     -- handle -> result records seen
local request_of = {}      -- answer frame -> {number, seconds}
local answer_of = {}       -- request frame -> answer frame
local unanswered = {}      -- request frame -> true

function zeb610.init()
    open_requests, request_of, answer_of, unanswered, calls_ended = {}, {}, {}, {}, {}
end

local function give_up(queue, upto)
    for i = 1, upto do
        unanswered[queue[1].number] = true
        table.remove(queue, 1)
    end
end

local function match(pinfo, handle, dir, cmd, status, count)
    if pinfo.visited then return end
    local queue = open_requests[handle]
    if queue == nil then
        queue = {}
        open_requests[handle] = queue
    end
    if dir == 1 then
        queue[#queue + 1] = { number = pinfo.number, time = pinfo.abs_ts, cmd = cmd, count = count,
                              calls = calls_ended[handle] or 0 }
        return
    end
    if cmd == 0xA0 then return end
    for i, request in ipairs(queue) do
        if request.cmd == cmd and (cmd ~= 0x21 or status ~= 1 or request.count == count) then
            give_up(queue, i - 1)
            table.remove(queue, 1)
            request_of[pinfo.number] = { number = request.number, seconds = pinfo.abs_ts - request.time,
                                         late = (calls_ended[handle] or 0) ~= request.calls }
            answer_of[request.number] = pinfo.number
            return
        end
    end
end

local function hex(v, digits) return string.format("%0" .. digits .. "X", v) end

local function frame_tree(tvb, pinfo, tree, subtree, dir, flags, handle)
    local n = tvb:len()
    if bit.band(flags, 0x02) ~= 0 then
        subtree:add(f.data, tvb())
        subtree:add_proto_expert_info(e_junk, n .. " bytes that were not part of a frame")
        return "junk, " .. n .. " bytes"
    end
    if n < 5 then
        subtree:add_proto_expert_info(e_short)
        return "short frame"
    end
    local cmd = tvb(1, 1):uint()
    local length = tvb(2, 2):uint()
    subtree:add(f.cmd, tvb(1, 1))
    subtree:add(f.length, tvb(2, 2))
    local name = commands[cmd] or ("command " .. hex(cmd, 2))
    local info
    local count
    local status
    if dir == 1 then
        info = "> " .. name
        if (cmd == 0x01 or cmd == 0x11 or cmd == 0x21 or cmd == 0x22) and n >= 7 then
            subtree:add(f.addr, tvb(4, 2))
            info = info .. " " .. hex(tvb(4, 2):uint(), 3)
        end
        if cmd == 0x11 and n >= 9 then
            subtree:add(f.value, tvb(6, 2))
            info = info .. " = " .. hex(tvb(6, 2):uint(), 4)
        elseif (cmd == 0x21 or cmd == 0x22) and n >= 9 then
            subtree:add(f.count, tvb(6, 2))
            count = tvb(6, 2):uint()
            info = info .. ", " .. count .. " bytes"
            if cmd == 0x22 and n > 9 then subtree:add(f.data, tvb(8, n - 9)) end
        elseif cmd == 0xB0 and n >= 7 then
            subtree:add(f.value, tvb(4, 2))
            info = info .. ", period " .. tvb(4, 2):uint()
        end
    else
        info = "< " .. name
        if cmd == 0xA0 then
            subtree:add(f.count, tvb(2, 2))
            if n > 5 then subtree:add(f.data, tvb(4, n - 5)) end
        elseif n >= 6 then
            status = tvb(4, 1):uint()
            subtree:add(f.status, tvb(4, 1))
            info = info .. (status == 1 and " done" or (" status " .. hex(status, 2)))
            if cmd == 0x01 and n == 8 then
                subtree:add(f.value, tvb(5, 2))
                info = info .. " " .. hex(tvb(5, 2):uint(), 4)
            elseif cmd == 0x21 then
                count = n - 6
                subtree:add(f.count, tvb(2, 2), count)
                if count > 0 then subtree:add(f.data, tvb(5, count)) end
                info = info .. ", " .. count .. " bytes"
            end
        end
    end
    if bit.band(flags, 0x01) ~= 0 then
        subtree:add_proto_expert_info(e_resync)
        info = info .. " [resync]"
    end
    match(pinfo, handle, dir, cmd, status, count)
    local req = request_of[pinfo.number]
    if req ~= nil then
        subtree:add(f.request_in, req.number)
        local seconds = math.floor(req.seconds)
        subtree:add(f.time, NSTime.new(seconds, math.floor((req.seconds - seconds) * 1e9 + 0.5)))
        info = info .. string.format(" (%.3f ms)", req.seconds * 1000)
        if req.late then
            subtree:add_proto_expert_info(e_late, string.format("Answer came late: %.3f ms after its request, its call had given up", req.seconds * 1000))
            info = info .. " [late]"
        end
    end
    if answer_of[pinfo.number] ~= nil then subtree:add(f.response_in, answer_of[pinfo.number]) end
    if unanswered[pinfo.number] then
        subtree:add_proto_expert_info(e_none)
        info = info .. " [no answer]"
    end
    return info
end

function zeb610.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "ZEB610"
    local subtree = tree:add(zeb610, tvb())
    if tvb:len() < 16 then
        subtree:add_proto_expert_info(e_short)
        return
    end
    local kind = tvb(1, 1):uint()
    local dir = tvb(2, 1):uint()
    local flags = tvb(3, 1):uint()
    local port_len = tvb(6, 2):uint()
    subtree:add(f.version, tvb(0, 1))
    subtree:add(f.kind, tvb(1, 1))
    subtree:add(f.dir, tvb(2, 1))
    local flag_tree = subtree:add(f.flags, tvb(3, 1))
    flag_tree:add(f.resync, tvb(3, 1))
    flag_tree:add(f.junk, tvb(3, 1))
    subtree:add(f.board, tvb(4, 2))
    subtree:add(f.handle, tvb(8, 8))
    if 16 + port_len > tvb:len() then
        subtree:add_proto_expert_info(e_short)
        return
    end
    if port_len > 0 then subtree:add(f.port, tvb(16, port_len)) end
    local handle = tostring(tvb(8, 8):uint64())
    local board = tvb(4, 2):uint()
    local where = board ~= 0xFFFF and ("board " .. board .. " ") or ""
    local port = port_len > 0 and tvb(16, port_len):string() or "library"
    if kind == 1 then
        pinfo.cols.src = dir == 1 and "host" or port
        pinfo.cols.dst = dir == 1 and port or "host"
    end
    local body_at = 16 + port_len
    local body_len = tvb:len() - body_at
    local info
    if tvb(0, 1):uint() ~= 1 then
        info = "record of version " .. tvb(0, 1):uint()
    elseif kind == 1 then
        local body = body_len > 0 and tvb(body_at, body_len):tvb() or ByteArray.new(""):tvb("empty")
        info = where .. frame_tree(body, pinfo, tree, subtree, dir, flags, handle)
    elseif kind == 2 and body_len >= 4 then
        local fn = tvb(body_at, 1):uint()
        local argc = tvb(body_at + 1, 1):uint()
        subtree:add(f.call, tvb(body_at, 1))
        local args = {}
        for i = 0, argc - 1 do
            local at = body_at + 4 + 8 * i
            if at + 8 > tvb:len() then break end
            subtree:add(f.arg, tvb(at, 8))
            args[#args + 1] = tostring(tvb(at, 8):int64())
        end
        info = where .. (functions[fn] or ("function " .. fn)) .. "(" .. table.concat(args, ", ") .. ")"
    elseif kind == 3 and body_len >= 16 then
        local fn = tvb(body_at, 1):uint()
        subtree:add(f.call, tvb(body_at, 1))
        subtree:add(f.result, tvb(body_at + 4, 8))
        subtree:add(f.error, tvb(body_at + 12, 4))
        if body_len > 16 then subtree:add(f.output, tvb(body_at + 16, body_len - 16)) end
        local result = tvb(body_at + 4, 8):int64()
        local shown = fn == 4 and result ~= Int64.new(-1) and ("0x" .. result:tohex()) or tostring(result)
        info = where .. (functions[fn] or ("function " .. fn)) .. " = " .. shown ..
            ", last error " .. tvb(body_at + 12, 4):int()
        if not pinfo.visited then
            calls_ended[handle] = (calls_ended[handle] or 0) + 1
            local r = tvb(body_at + 4, 8):int64()
            if fn == 5 and r == Int64.new(1) and tvb(body_at + 12, 4):int() == 0 and open_requests[handle] ~= nil then
                give_up(open_requests[handle], #open_requests[handle])
            end
        end
    elseif kind == 4 and body_len >= 1 then
        subtree:add(f.marker, tvb(body_at, 1))
        if body_len > 1 then subtree:add(f.text, tvb(body_at + 1, body_len - 1)) end
        info = (markers[tvb(body_at, 1):uint()] or "marker") ..
            (body_len > 1 and (": " .. tvb(body_at + 1, body_len - 1):string()) or "")
    else
        subtree:add_proto_expert_info(e_short)
        info = "short record"
    end
    pinfo.cols.info = info
end
