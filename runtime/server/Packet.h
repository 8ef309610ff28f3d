// The packets between the server and its front ends: an 8-byte header
// (version, type, two small fields, a little-endian 32-bit payload length)
// followed by the payload.
#pragma once

#include <cstddef>
#include <cstdint>

enum PacketType : uint8_t {
    HELLO_SCS = 1,
    HELLO_SDS = 2,
    CMD = 3,
    CMD_REPLY = 4,
    CMD_ERROR = 5,
    SDS_OUTPUT_DATA = 6,
    SDS_OUPUT_DATA_END = 7,  // defined, never sent
    SDS_INPUT_DATA = 8
};

constexpr uint8_t PROTOCOL_VERSION = 1;
constexpr size_t PACKET_HEADER_SIZE = 8;
// Longest payload a front end may send; a longer one ends its session.
constexpr uint32_t MAX_PAYLOAD_LENGTH = 50000000;

struct PacketHeader {
    uint8_t version = 0;
    uint8_t type = 0;
    // SDS_OUTPUT_DATA: the sequence number of the subscription the values
    // follow; 0 in every other packet the server builds.
    uint8_t sequence = 0;
    // SDS_OUTPUT_DATA: the simulation state when the packet was built.
    uint8_t state = 0;
    uint32_t length = 0;
};

// Header builders: every field they do not name is 0, the version is 1.
void makeHelloScsHeader(PacketHeader* header);
void makeHelloSdsHeader(PacketHeader* header, uint32_t length);
void makeCmdHeader(PacketHeader* header, uint32_t length);
void makeCmdReplyHeader(PacketHeader* header, uint32_t length);
void makeCmdErrorHeader(PacketHeader* header, uint32_t length);
void makeOutputDataHeader(PacketHeader* header, uint8_t sequence, int state, uint32_t length);

// "HELLO_SCS" ... "SDS_INPUT_DATA" for the types 1 to 8 (only the low 8 bits
// count), "UNKNOWN" otherwise.
const char* packetTypeName(int type);

// The wire form of a header and back.
void encodePacketHeader(const PacketHeader& header, unsigned char bytes[PACKET_HEADER_SIZE]);
PacketHeader decodePacketHeader(const unsigned char bytes[PACKET_HEADER_SIZE]);

// Doubles travel as IEEE 754 binary64 in little-endian byte order.
void encodeDouble(double value, unsigned char bytes[8]);
double decodeDouble(const unsigned char bytes[8]);
