-- Dissector of the RN4410 digital-I/O board protocol (UDP), for Wireshark's
-- and tshark's Lua 5.2.
--
-- Every datagram is a 4-byte header (16-bit little-endian command code and
-- payload length) and a payload of unsigned bytes. Requests come from the
-- host (even codes), the board answers each with the code + 1, sends the
-- FirstConnection greeting (0x0001) and, unasked, ReadDIReply with one byte
-- as the DI report. Registered on UDP ports 6988 (board) and 6989 (host) and
-- as a heuristic for other ports: a datagram whose header carries a known
-- code and its exact size. Malformed datagrams (size against the header, a
-- payload shorter than its command reads, addresses beyond the sixteen
-- image bytes) get expert info.
--
-- Requests and replies are paired as Wireshark's own request/response
-- dissectors pair them: on the first pass over the capture (pinfo.visited
-- false) each well-formed request waits in a queue keyed by the host's and
-- the board's addresses, its code and the fields its reply echoes; a reply
-- takes the oldest request of its queue, as a board that answers in order
-- does, and a request repeated byte for byte is a retry that ends the wait
-- of the one before. The board answers from another
-- port than its device port, to the host's configured port rather than the
-- sender's, so the UDP ports are no part of the key. What the first pass
-- found is kept per frame and shown on every later pass: the reply's frame
-- on a request needs a second pass (tshark -2; Wireshark always makes one).
-- A ReadDIReply that answers no ReadDI is a DI report when it carries one
-- byte; each report's byte is compared with the previous report of that
-- byte, bit by bit.
--
-- Load it for one run with  tshark -X lua_script:rn4410.lua -r FILE.pcap
-- or put it in the personal Lua plugins folder (tshark -G folders).

local p = Proto("rn4410", "RN4410 board protocol")

local IMAGE_SIZE = 16

-- The messages: name, payload layout, who sends it.
local messages = {
    [0x0001] = { "FirstConnection", "", "board greeting" },
    [0x0002] = { "KeepConnection", "", "request" },
    [0x0003] = { "KeepConnectionReply", "r16", "reply" },
    [0x0004] = { "EventNotify", "switch", "request" },
    [0x0005] = { "EventNotifyReply", "r16", "reply" },
    [0x0010] = { "ReadDI", "first count", "request" },
    [0x0011] = { "ReadDIReply", "r16 first count di", "reply or DI report" },
    [0x0012] = { "ReadDO", "first count", "request" },
    [0x0013] = { "ReadDOReply", "r16 first count do", "reply" },
    [0x0020] = { "ClearDO", "first count", "request" },
    [0x0021] = { "ClearDOReply", "r16 first count", "reply" },
    [0x0022] = { "WriteDO", "first count do", "request" },
    [0x0023] = { "WriteDOReply", "r16 first count", "reply" },
    [0x0024] = { "WriteDOBit", "addr bit value", "request" },
    [0x0025] = { "WriteDOBitReply", "r16 addr bit", "reply" },
    [0x0030] = { "SetTimeout", "timeout", "request" },
    [0x0031] = { "TimeoutReply", "r16", "reply" },
    [0x00A0] = { "VersionInfo", "", "request" },
    [0x00A1] = { "VersionInfoReply", "r16 z16 boards versions", "reply" },
}

local names = {}
for code, m in pairs(messages) do names[code] = m[1] end

local f = {
    code = ProtoField.uint16("rn4410.code", "Command code", base.HEX, names),
    length = ProtoField.uint16("rn4410.length", "Payload length", base.DEC),
    kind = ProtoField.string("rn4410.kind", "Kind"),
    reserved = ProtoField.uint16("rn4410.reserved", "Reserved", base.HEX),
    zeros = ProtoField.bytes("rn4410.zeros", "Reserved zeros"),
    switch = ProtoField.uint8("rn4410.switch", "DI reports", base.DEC,
                              { [0] = "off" }),
    first = ProtoField.uint8("rn4410.first", "First byte address", base.DEC),
    count = ProtoField.uint8("rn4410.count", "Byte count", base.DEC),
    addr = ProtoField.uint8("rn4410.addr", "Byte address", base.DEC),
    bit = ProtoField.uint8("rn4410.bit", "Bit number", base.DEC),
    value = ProtoField.uint8("rn4410.value", "Bit value", base.DEC, { [0] = "clear" }),
    timeout = ProtoField.uint8("rn4410.timeout", "Timeout", base.DEC),
    boards = ProtoField.uint8("rn4410.boards", "Boards", base.DEC),
    version = ProtoField.bytes("rn4410.version", "Board version"),
    di = ProtoField.uint8("rn4410.di", "DI byte", base.HEX),
    ["do"] = ProtoField.uint8("rn4410.do", "DO byte", base.HEX),
    data = ProtoField.bytes("rn4410.data", "Bytes"),
    surplus = ProtoField.bytes("rn4410.surplus", "Surplus (ignored)"),
    response_in = ProtoField.framenum("rn4410.response_in", "Response in", base.NONE,
                                      frametype.RESPONSE),
    response_to = ProtoField.framenum("rn4410.response_to", "Response to", base.NONE,
                                      frametype.REQUEST),
    time = ProtoField.relative_time("rn4410.time", "Time since request"),
    changed = ProtoField.uint8("rn4410.changed", "Changed bits", base.HEX),
    previous = ProtoField.framenum("rn4410.previous", "Previous report of this byte",
                                   base.NONE),
    change = ProtoField.string("rn4410.change", "Change"),
}
for b = 0, 7 do
    f["point" .. b] = ProtoField.bool("rn4410.point" .. b, "Point " .. b, 8, nil,
                                      bit32.lshift(1, b))
end
local fields = {}
for _, field in pairs(f) do fields[#fields + 1] = field end
p.fields = fields

local e = {
    size = ProtoExpert.new("rn4410.size", "Size differs from payload length + 4",
                           expert.group.MALFORMED, expert.severity.ERROR),
    short = ProtoExpert.new("rn4410.short", "Payload shorter than the command reads",
                            expert.group.MALFORMED, expert.severity.ERROR),
    range = ProtoExpert.new("rn4410.range", "Addresses beyond the 16 image bytes",
                            expert.group.MALFORMED, expert.severity.ERROR),
    unknown = ProtoExpert.new("rn4410.unknown", "Unknown command code: not answered",
                              expert.group.UNDECODED, expert.severity.WARN),
    reserved = ProtoExpert.new("rn4410.reserved.nonzero", "Reserved field is not zero",
                               expert.group.PROTOCOL, expert.severity.WARN),
    unanswered = ProtoExpert.new("rn4410.unanswered", "Request not answered",
                                 expert.group.SEQUENCE, expert.severity.NOTE),
    unasked = ProtoExpert.new("rn4410.unasked", "Reply to no request",
                              expert.group.SEQUENCE, expert.severity.NOTE),
}
p.experts = { e.size, e.short, e.range, e.unknown, e.reserved, e.unanswered, e.unasked }

-- One image byte with its eight points.
local function add_image_byte(tree, field, tvb, at, address, label)
    local item = tree:add(field, tvb(at, 1))
    item:append_text(string.format(" (%s byte %d, board %d)", label, address, address))
    for b = 0, 7 do item:add(f["point" .. b], tvb(at, 1)) end
    return item
end

-- Fixed-width fields of one layout word: its byte count and how to add it.
local fixed = {
    r16 = 2, z16 = 16, switch = 1, first = 1, count = 1, addr = 1, bit = 1, value = 1,
    timeout = 1, boards = 1,
}

-- Adds the payload's fields; false when the payload is malformed or reaches
-- outside the images (the board answers no such request). Also returns the
-- items of the image bytes.
local function dissect_payload(tvb, tree, pinfo, layout, size)
    local at, values, bytes = 4, {}, {}
    for word in layout:gmatch("%S+") do
        local width = fixed[word]
        if width then
            if at + width > size then
                tree:add_proto_expert_info(e.short, string.format(
                    "Payload shorter than the command reads (%s at offset %d)", word, at))
                return false, bytes
            end
            if word == "r16" then
                local item = tree:add_le(f.reserved, tvb(at, 2))
                if tvb(at, 2):le_uint() ~= 0 then item:add_proto_expert_info(e.reserved) end
            elseif word == "z16" then
                tree:add(f.zeros, tvb(at, 16))
            else
                values[word] = tvb(at, 1):uint()
                tree:add(f[word], tvb(at, 1))
            end
            at = at + width
        elseif word == "di" or word == "do" then
            local first, count = values.first or 0, values.count or 0
            if layout:find("r16") and first + count > IMAGE_SIZE then
                tree:add_proto_expert_info(e.range)
            end
            if at + count > size then
                tree:add_proto_expert_info(e.short,
                    string.format("%d bytes announced, %d present", count, size - at))
                count = size - at
            end
            for k = 0, count - 1 do
                bytes[#bytes + 1] = add_image_byte(tree, f[word], tvb, at + k, first + k,
                                                   word:upper())
            end
            at = at + count
        elseif word == "versions" then
            for k = 0, (values.boards or 0) - 1 do
                if at + 4 > size then
                    tree:add_proto_expert_info(e.short, "Fewer board versions than boards")
                    return false, bytes
                end
                tree:add(f.version, tvb(at, 4)):append_text(string.format(" (board %d)", k))
                at = at + 4
            end
        end
    end
    -- What the board refuses: requests reaching outside the images.
    local code, first, count = tvb(0, 2):le_uint(), values.first, values.count
    local ok = true
    if (code == 0x10 or code == 0x12 or code == 0x22) and first + count > IMAGE_SIZE
        or code == 0x20 and count > IMAGE_SIZE
        or code == 0x24 and (values.addr >= IMAGE_SIZE or values.bit > 7) then
        tree:add_proto_expert_info(e.range)
        ok = false
    end
    if at < size then tree:add(f.surplus, tvb(at, size - at)) end
    return ok, bytes
end

-- Requests and replies ------------------------------------------------------------

-- What the first pass found, per frame number: { reply = N } on a request,
-- { request = N, time = S } on a reply, { report = true, previous = N,
-- before = BYTE } on a DI report, { unasked = true } on a reply to no request.
local found = {}
-- First pass only: the requests still waiting for a reply, oldest first, per
-- key; the last report of each DI byte, per host, board and address.
local waiting = {}
local last_report = {}

function p.init()
    found, waiting, last_report = {}, {}, {}
end

-- The requests whose replies echo two of their fields: first and count, or
-- addr and bit, payload bytes 0-1 of the request and 2-3 of the reply (after
-- its reserved word). A reply is paired only with a request it echoes.
local echoes = { [0x10] = true, [0x12] = true, [0x20] = true, [0x22] = true, [0x24] = true }

-- The queue key of a request (code), or of the reply to it, between host and board.
local function queue_key(host, board, code, tvb, at)
    local key = host .. "|" .. board .. "|" .. code
    if echoes[code] then key = key .. "|" .. tvb(at, 1):uint() .. "," .. tvb(at + 1, 1):uint() end
    return key
end

-- First pass, a well-formed request: it waits for its reply. The same
-- request again, byte for byte, while one waits is the host's retry: the one
-- that waits is left unanswered (its reply was lost, or the host gave up).
local function request_sent(tvb, pinfo, code)
    local key = queue_key(tostring(pinfo.src), tostring(pinfo.dst), code, tvb, 4)
    local queue = waiting[key]
    if not queue then
        queue = {}
        waiting[key] = queue
    end
    local bytes = tvb:bytes():tohex()
    if #queue > 0 and queue[#queue].bytes == bytes then queue[#queue] = nil end
    queue[#queue + 1] = { number = pinfo.number, time = pinfo.rel_ts, bytes = bytes }
    found[pinfo.number] = {}
end

-- First pass, a well-formed board message other than the greeting: the reply
-- to the oldest request it answers, a DI report, or a reply to no request.
local function message_received(tvb, pinfo, code)
    local host, board = tostring(pinfo.dst), tostring(pinfo.src)
    if echoes[code - 1] and tvb:len() < 8 then return end
    local queue = waiting[queue_key(host, board, code - 1, tvb, 6)]
    if queue and #queue > 0 then
        local request = table.remove(queue, 1)
        found[request.number].reply = pinfo.number
        found[pinfo.number] = { request = request.number, time = pinfo.rel_ts - request.time }
    elseif code == 0x11 and tvb(7, 1):uint() == 1 and tvb:len() == 9 then
        local key = host .. "|" .. board .. "|" .. tvb(6, 1):uint()
        local before = last_report[key]
        found[pinfo.number] = { report = true, previous = before and before.number,
                                before = before and before.value }
        last_report[key] = { number = pinfo.number, value = tvb(8, 1):uint() }
    else
        found[pinfo.number] = { unasked = true }
    end
end

-- A relative time of a number of seconds.
local function seconds(s)
    local whole = math.floor(s)
    return NSTime(whole, math.floor((s - whole) * 1e9 + 0.5))
end

-- The pairing's fields of one frame, from what the first pass found.
local function add_pairing(tree, pinfo, seen, byte_items, value)
    if seen.request then
        tree:add(f.response_to, seen.request):set_generated()
        tree:add(f.time, seconds(seen.time)):set_generated()
    elseif seen.unasked then
        tree:add_proto_expert_info(e.unasked)
    elseif seen.report then
        if seen.previous and byte_items[1] then
            local changed = bit32.bxor(seen.before, value)
            local item = byte_items[1]:add(f.changed, changed)
            item:set_generated()
            item:append_text(string.format(" (against frame %d)", seen.previous))
            item:add(f.previous, seen.previous):set_generated()
            for b = 0, 7 do
                if bit32.btest(changed, bit32.lshift(1, b)) then
                    local text = string.format("bit %d: %d → %d", b,
                                               bit32.extract(seen.before, b), bit32.extract(value, b))
                    local change = item:add(f.change, text)
                    change:set_text(text)
                    change:set_generated()
                end
            end
        end
    elseif seen.reply then
        tree:add(f.response_in, seen.reply):set_generated()
    elseif pinfo.visited then
        tree:add_proto_expert_info(e.unanswered)
    end
end

-- Dissection --------------------------------------------------------------------

function p.dissector(tvb, pinfo, root)
    local size = tvb:len()
    if size == 0 then return 0 end
    pinfo.cols.protocol = "RN4410"
    local tree = root:add(p, tvb())
    if size < 4 then
        tree:add_proto_expert_info(e.size, "Shorter than the 4-byte header")
        pinfo.cols.info = "Malformed: shorter than the header"
        return size
    end
    local code = tvb(0, 2):le_uint()
    local length = tvb(2, 2):le_uint()
    local m = messages[code]
    local whole = m and length + 4 == size
    local request = m and m[3] == "request"
    if whole and not request and code ~= 0x0001 and not pinfo.visited then
        message_received(tvb, pinfo, code)
    end
    local seen = found[pinfo.number]
    tree:add_le(f.code, tvb(0, 2))
    local length_item = tree:add_le(f.length, tvb(2, 2))
    local kind = m and m[3] or "unknown"
    if code == 0x11 and seen then kind = seen.report and "DI report" or "reply" end
    tree:add(f.kind, kind)
    local info = m and m[1] or string.format("Unknown 0x%04X", code)
    if seen and seen.report then info = info .. " (DI report)" end
    if length + 4 ~= size then
        length_item:add_proto_expert_info(e.size, string.format(
            "Size Mismatch: header says %d bytes, datagram has %d", length + 4, size))
        info = info .. " [size mismatch]"
    elseif not m then
        tree:add_proto_expert_info(e.unknown)
    else
        local ok, byte_items = dissect_payload(tvb, tree, pinfo, m[2], size)
        if request and ok and not pinfo.visited then
            request_sent(tvb, pinfo, code)
            seen = found[pinfo.number]
        end
        if seen then add_pairing(tree, pinfo, seen, byte_items, size >= 9 and tvb(8, 1):uint()) end
    end
    tree:append_text(", " .. info)
    pinfo.cols.info = info
    return size
end

local udp = DissectorTable.get("udp.port")
udp:add(6988, p)
udp:add(6989, p)

-- Other ports: a known code, a zero high byte and the exact size.
local function heuristic(tvb, pinfo, root)
    local size = tvb:len()
    if size < 4 or tvb(1, 1):uint() ~= 0 then return false end
    if not messages[tvb(0, 2):le_uint()] or tvb(2, 2):le_uint() + 4 ~= size then return false end
    p.dissector(tvb, pinfo, root)
    pinfo.conversation = p
    return true
end
p:register_heuristic("udp", heuristic)
