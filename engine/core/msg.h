// Size buffers with their overflow policy, and the message writers and
// readers of every wire encoding.
#pragma once
#include <cstdint>
#include "core/bytes.h"

// Protocol versions, as the message encoders test them.
enum ProtocolVersion : int {
  PROTOCOL_UNKNOWN = 0,
  PROTOCOL_NF7 = 1,
  PROTOCOL_NF6 = 2,
  PROTOCOL_NF5 = 3,
  PROTOCOL_NF4 = 4,
  PROTOCOL_NF3 = 5,
  PROTOCOL_NF2 = 6,
  PROTOCOL_NF1 = 7,
  PROTOCOL_MORVONF = 8,
  PROTOCOL_RAVURORIZUZU = 9,
  PROTOCOL_MORVO = 10,
  PROTOCOL_MW = 11,
  PROTOCOL_ULVENNAALT = 12,
  PROTOCOL_ULVENNAALT2 = 13,
  PROTOCOL_ULVENNAALT3 = 14,
};

struct SizeBuffer {
  int allowoverflow;
  int overflowed;
  unsigned char* data;
  int maxsize;
  int cursize;
};

struct MsgReadState {
  int readcount;
  int badread;
};

extern MsgReadState msg_read;

// Null (nothing reserved, buffer emptied and marked overflowed) when length
// exceeds the whole buffer.
// The room for length more bytes; when it is not there, the overflow policy
// (SZ_GetSpaceOverflow) decides. Inline with the writers below: messages are
// written a field at a time.
unsigned char* SZ_GetSpaceOverflow(SizeBuffer* buffer, int length);
inline unsigned char* SZ_GetSpace(SizeBuffer* buffer, int length) {
  // A negative length would move the end back over written data.
  if (length >= 0 && static_cast<int64_t>(buffer->cursize) + length <= buffer->maxsize) [[likely]] {
    unsigned char* space = buffer->data + buffer->cursize;
    buffer->cursize += length;
    return space;
  }
  return SZ_GetSpaceOverflow(buffer, length);
}
void SZ_Append(SizeBuffer* buffer, const void* data, int length);
void SZ_Reset(SizeBuffer* buffer);
void SZ_HexDump(const SizeBuffer* buffer);
void Bytes_HexDump(const unsigned char* data, int length);

inline void Msg_PutChar(SizeBuffer* sb, int c) {
  if (unsigned char* p = SZ_GetSpace(sb, 1)) p[0] = static_cast<unsigned char>(c);
}
inline void Msg_PutByte(SizeBuffer* sb, int c) {
  if (unsigned char* p = SZ_GetSpace(sb, 1)) p[0] = static_cast<unsigned char>(c);
}
inline void Msg_PutShort(SizeBuffer* sb, int c) {
  if (unsigned char* p = SZ_GetSpace(sb, 2)) Bytes_StoreLittleShort(p, static_cast<uint32_t>(c));
}
inline void Msg_PutLong(SizeBuffer* sb, int c) {
  if (unsigned char* p = SZ_GetSpace(sb, 4)) Bytes_StoreLittleLong(p, static_cast<uint32_t>(c));
}
inline void Msg_PutFloat(SizeBuffer* sb, float f) {
  if (unsigned char* p = SZ_GetSpace(sb, 4)) Bytes_StoreLittleLong(p, Bytes_BitsOfFloat(f));
}
void Msg_PutString(SizeBuffer* sb, const char* s);
void Msg_PutRawString(SizeBuffer* sb, const char* s);
void Msg_PutCoord13(SizeBuffer* sb, float f);
void Msg_PutCoord16(SizeBuffer* sb, float f);
void Msg_PutCoord32(SizeBuffer* sb, float f);
void Msg_PutCoord(SizeBuffer* sb, float f, ProtocolVersion protocol);
void Msg_PutVector(SizeBuffer* sb, const float* v, ProtocolVersion protocol);
void Msg_PutAngle8(SizeBuffer* sb, float f);
void Msg_PutAngle16(SizeBuffer* sb, float f);
void Msg_PutAngle32(SizeBuffer* sb, float f);
void Msg_PutAngle(SizeBuffer* sb, float f, ProtocolVersion protocol);

// Readers work on the network's received-message buffer (core_asks_net).
void Msg_StartReading();
int Msg_GetChar();   // signed byte, -1 past the end
int Msg_GetByte();   // unsigned byte, -1 past the end
int Msg_GetShort();
int Msg_GetBigShort();
int Msg_GetLong();
int Msg_GetBigLong();
float Msg_GetFloat();
float Msg_GetBigFloat();
char* Msg_GetString();
int Msg_GetBytes(int count, unsigned char* destination);
float Msg_GetCoord13();
float Msg_GetCoord16();
float Msg_GetCoord32();
float Msg_GetCoord(ProtocolVersion protocol);
void Msg_GetVector(float* v, ProtocolVersion protocol);
float Msg_GetAngle8();
float Msg_GetAngle16();
float Msg_GetAngle32();
float Msg_GetAngle(ProtocolVersion protocol);
