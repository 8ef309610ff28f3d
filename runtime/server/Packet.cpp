/*
 * Fills packet headers and turns headers and doubles into wire bytes and back. The builders share
 * one helper that resets the struct first, so a reused header carries nothing over. The coders
 * shift single bytes instead of copying structs, which keeps the wire form free of the host's byte
 * order and padding. Decoding checks neither version nor length; Session does that once the header
 * is complete.
 */
#include "runtime/server/Packet.h"

#include <cstring>

namespace {

void makeHeader(PacketHeader* header, uint8_t type, uint32_t length) {
    *header = PacketHeader();
    header->version = PROTOCOL_VERSION;
    header->type = type;
    header->length = length;
}

}  // namespace

void makeHelloScsHeader(PacketHeader* header) {
    makeHeader(header, HELLO_SCS, 0);
}

void makeHelloSdsHeader(PacketHeader* header, uint32_t length) {
    makeHeader(header, HELLO_SDS, length);
}

void makeCmdHeader(PacketHeader* header, uint32_t length) {
    makeHeader(header, CMD, length);
}

void makeCmdReplyHeader(PacketHeader* header, uint32_t length) {
    makeHeader(header, CMD_REPLY, length);
}

void makeCmdErrorHeader(PacketHeader* header, uint32_t length) {
    makeHeader(header, CMD_ERROR, length);
}

void makeOutputDataHeader(PacketHeader* header, uint8_t sequence, int state, uint32_t length) {
    makeHeader(header, SDS_OUTPUT_DATA, length);
    header->sequence = sequence;
    // Just the low 8 bits travel: a state of 258 arrives as 2.
    header->state = static_cast<uint8_t>(state & 0xFF);
}

const char* packetTypeName(int type) {
    switch (type & 0xFF) {
        case HELLO_SCS: return "HELLO_SCS";
        case HELLO_SDS: return "HELLO_SDS";
        case CMD: return "CMD";
        case CMD_REPLY: return "CMD_REPLY";
        case CMD_ERROR: return "CMD_ERROR";
        case SDS_OUTPUT_DATA: return "SDS_OUTPUT_DATA";
        case SDS_OUPUT_DATA_END: return "SDS_OUPUT_DATA_END";
        case SDS_INPUT_DATA: return "SDS_INPUT_DATA";
        default: return "UNKNOWN";
    }
}

void encodePacketHeader(const PacketHeader& header, unsigned char bytes[PACKET_HEADER_SIZE]) {
    bytes[0] = header.version;
    bytes[1] = header.type;
    bytes[2] = header.sequence;
    bytes[3] = header.state;
    // Lowest byte first: a length of 300 (0x12C) becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<unsigned char>((header.length >> (8 * i)) & 0xFF);
}

PacketHeader decodePacketHeader(const unsigned char bytes[PACKET_HEADER_SIZE]) {
    PacketHeader header;
    header.version = bytes[0];
    header.type = bytes[1];
    header.sequence = bytes[2];
    header.state = bytes[3];
    header.length = 0;
    // The cast comes before the shift because a byte would otherwise promote to int, and 0x80
    // shifted by 24 does not fit a signed 32-bit int.
    for (int i = 0; i < 4; ++i) header.length |= static_cast<uint32_t>(bytes[4 + i]) << (8 * i);
    return header;
}

void encodeDouble(double value, unsigned char bytes[8]) {
    uint64_t bits;
    // memcpy reads the bit pattern without breaking the aliasing rules. 1.0 is 0x3FF0000000000000,
    // so bytes[7] is 3F, bytes[6] is F0 and the rest are 0.
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
}

double decodeDouble(const unsigned char bytes[8]) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
