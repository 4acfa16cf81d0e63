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
}
p.experts = { e.size, e.short, e.range, e.unknown, e.reserved }

-- One image byte with its eight points.
local function add_image_byte(tree, field, tvb, at, address, label)
    local item = tree:add(field, tvb(at, 1))
    item:append_text(string.format(" (%s byte %d, board %d)", label, address, address))
    for b = 0, 7 do item:add(f["point" .. b], tvb(at, 1)) end
end

-- Fixed-width fields of one layout word: its byte count and how to add it.
local fixed = {
    r16 = 2, z16 = 16, switch = 1, first = 1, count = 1, addr = 1, bit = 1, value = 1,
    timeout = 1, boards = 1,
}

local function dissect_payload(tvb, tree, pinfo, layout, size)
    local at, values = 4, {}
    for word in layout:gmatch("%S+") do
        local width = fixed[word]
        if width then
            if at + width > size then
                tree:add_proto_expert_info(e.short, string.format(
                    "Payload shorter than the command reads (%s at offset %d)", word, at))
                return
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
                add_image_byte(tree, f[word], tvb, at + k, first + k, word:upper())
            end
            at = at + count
        elseif word == "versions" then
            for k = 0, (values.boards or 0) - 1 do
                if at + 4 > size then
                    tree:add_proto_expert_info(e.short, "Fewer board versions than boards")
                    return
                end
                tree:add(f.version, tvb(at, 4)):append_text(string.format(" (board %d)", k))
                at = at + 4
            end
        end
    end
    -- What the board refuses: requests reaching outside the images.
    local code, first, count = tvb(0, 2):le_uint(), values.first, values.count
    if (code == 0x10 or code == 0x12 or code == 0x22) and first + count > IMAGE_SIZE
        or code == 0x20 and count > IMAGE_SIZE
        or code == 0x24 and (values.addr >= IMAGE_SIZE or values.bit > 7) then
        tree:add_proto_expert_info(e.range)
    end
    if at < size then tree:add(f.surplus, tvb(at, size - at)) end
end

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
    tree:add_le(f.code, tvb(0, 2))
    local length_item = tree:add_le(f.length, tvb(2, 2))
    tree:add(f.kind, m and m[3] or "unknown")
    local info = m and m[1] or string.format("Unknown 0x%04X", code)
    if length + 4 ~= size then
        length_item:add_proto_expert_info(e.size, string.format(
            "Size Mismatch: header says %d bytes, datagram has %d", length + 4, size))
        info = info .. " [size mismatch]"
    elseif not m then
        tree:add_proto_expert_info(e.unknown)
    else
        dissect_payload(tvb, tree, pinfo, m[2], size)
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
