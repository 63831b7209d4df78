// Byte-order readers and writers for a stated order, whatever the
// processor's own, and CRC-16/CCITT.
#pragma once
#include <cstddef>
#include <cstdint>

int32_t Bytes_BigLong(const unsigned char* p);
int16_t Bytes_BigShort(const unsigned char* p);
float Bytes_BigFloat(const unsigned char* p);
int32_t Bytes_LittleLong(const unsigned char* p);
int16_t Bytes_LittleShort(const unsigned char* p);
float Bytes_LittleFloat(const unsigned char* p);
void Bytes_StoreBigLong(unsigned char* p, uint32_t value);
void Bytes_StoreBigShort(unsigned char* p, uint32_t value);
void Bytes_StoreLittleLong(unsigned char* p, uint32_t value);
void Bytes_StoreLittleShort(unsigned char* p, uint32_t value);

uint16_t Crc16_Block(const unsigned char* data, size_t length);
// The CRC of a block that follows one whose CRC is crc: a file's CRC read
// in pieces, starting from Crc16_Block of the first piece.
uint16_t Crc16_Continue(uint16_t crc, const unsigned char* data, size_t length);
uint16_t Crc16_BlockNoCase(const unsigned char* data, size_t length);
unsigned char Crc16_SequenceByte(const unsigned char* data, size_t length, int sequence);
