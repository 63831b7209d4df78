// Size buffers with their overflow policy, the hex dump, and the writers
// and readers of every wire encoding (little-endian unless named big).
// Readers parse the received message at msg_read's position and never read past
// its current size.
#include "core/msg.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/hooks.h"
#include "core/sys.h"

// One position shared by all readers. badread stays set from the first failed read until
// Msg_StartReading.
MsgReadState msg_read;

enum : int { MSG_STRING_SIZE = 16384, HEXDUMP_FLUSH = 512 };

// Throws away what the buffer held and restarts it with the new data at the front. The overflowed
// flag is how the owner learns that earlier contents are gone.
unsigned char* SZ_GetSpaceOverflow(SizeBuffer* buffer, int length) {
  if (!buffer->allowoverflow) Sys_RaiseError("SZ_GetSpace: overflow without allowoverflow set");
  // Remembered so that, should Sys_RaiseError return, the function still ends with null instead of
  // handing out space that is not there.
  bool toolarge = length < 0 || length > buffer->maxsize;
  if (length < 0)
    Sys_RaiseError("SZ_GetSpace: %i is a negative length", length);
  else if (toolarge)
    Sys_RaiseError("SZ_GetSpace: %i is > full buffer size", length);
  buffer->overflowed = 1;
  Con_PrintText("SZ_GetSpace: overflow\n");
  buffer->cursize = 0;
  // Space for more than the whole buffer does not exist: reserve nothing.
  if (toolarge) return nullptr;
  buffer->cursize = length;
  return buffer->data;
}

void SZ_Append(SizeBuffer* buffer, const void* data, int length) {
  // A null result means no space was reserved, so nothing is copied.
  if (unsigned char* space = SZ_GetSpace(buffer, length)) memcpy(space, data, static_cast<size_t>(length));
}

void SZ_Reset(SizeBuffer* buffer) { buffer->cursize = 0; }

void SZ_HexDump(const SizeBuffer* buffer) { Bytes_HexDump(buffer->data, buffer->cursize); }

void Bytes_HexDump(const unsigned char* data, int length) {
  static const char hex[] = "0123456789ABCDEF";
  // A row takes at most 75 characters: 5 for the offset, 32 digits, 4 gaps, 1 space, 32 for
  // sixteen doubled carets and the newline. Flushing at 512 therefore leaves at most 511 + 75 =
  // 586 in the buffer.
  char text[1024];
  size_t used = 0;
  auto put = [&](char c) { text[used++] = c; };
  for (int row = 0; row < length; row += 16) {
    // Four digits show the low 16 bits of the row's offset.
    put(hex[(row >> 12) & 15]);
    put(hex[(row >> 8) & 15]);
    put(hex[(row >> 4) & 15]);
    put(hex[row & 15]);
    put(':');
    for (int i = 0; i < 16; i++) {
      if (row + i < length) {
        put(hex[data[row + i] >> 4]);
        put(hex[data[row + i] & 15]);
      } else {
        // Blanks stand in for missing bytes so that the text column of a short last row lines up.
        put(' ');
        put(' ');
      }
      if ((i & 3) == 3) put(' ');
    }
    put(' ');
    for (int i = 0; i < 16; i++) {
      if (row + i >= length) {
        put(' ');
        continue;
      }
      unsigned char c = data[row + i];
      if (c < 32) {
        put('.');
      } else if (c == '^') {
        put('^');
        put('^');
      } else {
        put(static_cast<char>(c));
      }
    }
    put('\n');
    // One row is under 100 bytes, so the buffer never fills past this.
    if (used >= HEXDUMP_FLUSH) {
      text[used] = '\0';
      Con_PrintText(text);
      used = 0;
    }
  }
  // Prints the rows left since the last flush.
  text[used] = '\0';
  Con_PrintText(text);
}

// ---- writers ----

// Rounds half away from zero and keeps the low 32 bits of the integer
// (two's complement). fmod is exact, so even huge values keep their true
// low bits and no conversion overflows; infinities and NaN store 0.
static uint32_t RoundToWire(double value) {
  if (!std::isfinite(value)) return 0;
  // 2.5 becomes 3 and -2.5 becomes -3.
  double rounded = std::trunc(value >= 0 ? value + 0.5 : value - 0.5);
  double low = std::fmod(rounded, 4294967296.0);
  // fmod keeps the sign of its argument, so -3 is moved up to 4294967293, the bit pattern of -3 in
  // 32 bits.
  if (low < 0) low += 4294967296.0;
  return static_cast<uint32_t>(low);
}

void Msg_PutString(SizeBuffer* sb, const char* s) {
  // Null and empty strings look the same on the wire: a single zero byte.
  if (!s || !*s) {
    Msg_PutByte(sb, 0);
    return;
  }
  // The extra byte is the terminator, which Msg_GetString stops at.
  SZ_Append(sb, s, static_cast<int>(strlen(s)) + 1);
}

// Sends no terminator, so the end of the text has to be marked by other means.
void Msg_PutRawString(SizeBuffer* sb, const char* s) {
  if (s && *s) SZ_Append(sb, s, static_cast<int>(strlen(s)));
}

// Steps of one eighth: 100.3 * 8 rounds to 802, which reads back as 100.25.
void Msg_PutCoord13(SizeBuffer* sb, float f) { Msg_PutShort(sb, static_cast<int>(RoundToWire(f * 8.0))); }
void Msg_PutCoord16(SizeBuffer* sb, float f) { Msg_PutShort(sb, static_cast<int>(RoundToWire(f))); }
void Msg_PutCoord32(SizeBuffer* sb, float f) { Msg_PutFloat(sb, f); }

void Msg_PutAngle8(SizeBuffer* sb, float f) {
  // The factor is 256 / 360, so 90 degrees becomes 64. 270 becomes 192, which Msg_GetAngle8 reads
  // as a signed -64 and returns as -90, the same direction.
  Msg_PutByte(sb, static_cast<int>(RoundToWire(f * 0.7111111111111111)));
}

void Msg_PutAngle16(SizeBuffer* sb, float f) {
  // The factor is 65536 / 360, so 90 degrees becomes 16384.
  Msg_PutShort(sb, static_cast<int>(RoundToWire(f * 182.04444444444445)));
}

void Msg_PutAngle32(SizeBuffer* sb, float f) { Msg_PutFloat(sb, f); }

enum CoordForm { COORD_13, COORD_16, COORD_32 };

// The range tests depend on the order of the ProtocolVersion values, so a protocol inserted
// between two others takes on their encoding. Anything outside both ranges uses floats. Writers
// and readers share this choice and so stay in step.
static CoordForm CoordFormOf(ProtocolVersion protocol) {
  if (protocol >= PROTOCOL_MORVONF && protocol <= PROTOCOL_ULVENNAALT3) return COORD_13;
  if (protocol >= PROTOCOL_NF4 && protocol <= PROTOCOL_NF2) return COORD_16;
  return COORD_32;
}

// Every protocol from NF4 to ULVENNAALT3 sends angles as one byte.
static bool UsesAngle8(ProtocolVersion protocol) {
  return protocol >= PROTOCOL_NF4 && protocol <= PROTOCOL_ULVENNAALT3;
}

void Msg_PutCoord(SizeBuffer* sb, float f, ProtocolVersion protocol) {
  switch (CoordFormOf(protocol)) {
    case COORD_13: Msg_PutCoord13(sb, f); break;
    case COORD_16: Msg_PutCoord16(sb, f); break;
    case COORD_32: Msg_PutCoord32(sb, f); break;
  }
}

void Msg_PutVector(SizeBuffer* sb, const float* v, ProtocolVersion protocol) {
  for (int i = 0; i < 3; i++) Msg_PutCoord(sb, v[i], protocol);
}

// Protocols without byte angles get 16 bits here; the 32-bit form is used only by calling it
// directly.
void Msg_PutAngle(SizeBuffer* sb, float f, ProtocolVersion protocol) {
  if (UsesAngle8(protocol))
    Msg_PutAngle8(sb, f);
  else
    Msg_PutAngle16(sb, f);
}

// ---- readers ----

// The next n bytes of the message, or null (bad read, position kept).
static const unsigned char* TakeBytes(int n) {
  const SizeBuffer* message = core_asks_net.received_message();
  // All or nothing: with three bytes left, a four-byte read consumes none of them. A shorter read
  // can still succeed afterwards, though badread remains set.
  if (msg_read.readcount + n > message->cursize) {
    msg_read.badread = 1;
    return nullptr;
  }
  const unsigned char* p = message->data + msg_read.readcount;
  msg_read.readcount += n;
  return p;
}

// Needed before each new message, or reading would go on from the old position.
void Msg_StartReading() {
  msg_read.readcount = 0;
  msg_read.badread = 0;
}

int Msg_GetChar() {
  const unsigned char* p = TakeBytes(1);
  // A byte of 0xFF also reads as -1, so only msg_read.badread tells a real value from the end of
  // the message.
  return p ? static_cast<signed char>(p[0]) : -1;
}

int Msg_GetByte() {
  const unsigned char* p = TakeBytes(1);
  // Valid bytes are 0 to 255, so here -1 can only mean the end of the message.
  return p ? p[0] : -1;
}

int Msg_GetShort() {
  const unsigned char* p = TakeBytes(2);
  return p ? Bytes_LittleShort(p) : -1;
}

int Msg_GetBigShort() {
  const unsigned char* p = TakeBytes(2);
  return p ? Bytes_BigShort(p) : -1;
}

int Msg_GetLong() {
  const unsigned char* p = TakeBytes(4);
  return p ? Bytes_LittleLong(p) : -1;
}

int Msg_GetBigLong() {
  const unsigned char* p = TakeBytes(4);
  return p ? Bytes_BigLong(p) : -1;
}

float Msg_GetFloat() {
  const unsigned char* p = TakeBytes(4);
  return p ? Bytes_LittleFloat(p) : -1.0f;
}

float Msg_GetBigFloat() {
  const unsigned char* p = TakeBytes(4);
  return p ? Bytes_BigFloat(p) : -1.0f;
}

char* Msg_GetString() {
  // Shared by all calls: the next Msg_GetString overwrites the text, so copy it if it must last.
  static char string[MSG_STRING_SIZE];
  size_t length = 0;
  while (length < MSG_STRING_SIZE - 1) {
    int c = Msg_GetByte();
    if (c <= 0) break;  // NUL or end of message
    string[length++] = static_cast<char>(c);
  }
  string[length] = '\0';
  return string;
}

// Returns how many bytes were copied, which is less than count when the message ends early;
// badread is then set as well.
int Msg_GetBytes(int count, unsigned char* destination) {
  int copied = 0;
  while (copied < count) {
    int c = Msg_GetByte();
    if (c < 0) break;
    destination[copied++] = static_cast<unsigned char>(c);
  }
  return copied;
}

// A failed read comes out as -0.125 here, not -1, so check badread rather than the value.
float Msg_GetCoord13() { return Msg_GetShort() * (1.0f / 8.0f); }
float Msg_GetCoord16() { return static_cast<float>(Msg_GetShort()); }
float Msg_GetCoord32() { return Msg_GetFloat(); }

// 1.40625 is 360 / 256. The signed byte gives angles from -180 up to 178.59375.
float Msg_GetAngle8() { return static_cast<float>(Msg_GetChar() * 1.40625); }
// 0.0054931640625 is 360 / 65536, so 16384 reads back as 90.
float Msg_GetAngle16() { return static_cast<float>(Msg_GetShort() * 0.0054931640625); }
float Msg_GetAngle32() { return Msg_GetFloat(); }

float Msg_GetCoord(ProtocolVersion protocol) {
  switch (CoordFormOf(protocol)) {
    case COORD_13: return Msg_GetCoord13();
    case COORD_16: return Msg_GetCoord16();
    case COORD_32: break;
  }
  return Msg_GetCoord32();
}

void Msg_GetVector(float* v, ProtocolVersion protocol) {
  // Components are read in the order Msg_PutVector wrote them.
  for (int i = 0; i < 3; i++) v[i] = Msg_GetCoord(protocol);
}

float Msg_GetAngle(ProtocolVersion protocol) { return UsesAngle8(protocol) ? Msg_GetAngle8() : Msg_GetAngle16(); }
