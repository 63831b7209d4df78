// Text as UTF-8 or as the games' 8-bit character set, as utf8_enable selects
// at each call: counting, indexing, decoding, encoding and padding. In byte
// mode every byte is a character; in UTF-8 mode malformed bytes are skipped.
// The 8-bit character b corresponds to the code point U+E000 + b (bytes 0x20
// to 0x7F stay themselves).
#pragma once
#include <cstddef>
#include <cstdint>

struct Cvar;
extern Cvar utf8_enable;

// Registers utf8_enable; called once during host start-up.
void Utf8_Init();

size_t Utf8_Length(const char* text);
// Whole characters within the first bytes bytes.
size_t Utf8_LengthInBytes(const char* text, size_t bytes);
// Bytes spanned by the first chars characters, skipped bytes included.
size_t Utf8_BytesForChars(const char* text, size_t chars);
// Byte offset of character index (from 0) and its byte length; -1 when the
// text ends first.
int Utf8_ByteOffsetOfChar(const char* text, size_t index, size_t* length);
// Number of characters that start before byte position; remainder is how far
// position lies inside the last of them (0 at a character boundary); -1 when
// the text cannot be read up to position.
int Utf8_CharIndexOfByte(const char* text, size_t position, size_t* remainder);
// Start of the character that holds byte position - 1 (0 for position 0).
size_t Utf8_PrevCharStart(const char* text, size_t position);
// Always UTF-8. The code point of the next character and the position after
// it; 0 when there is none, with next where the search stopped.
uint32_t Utf8_DecodeChar(const char* text, const char** next);
// As Utf8_DecodeChar, looking at most budget bytes ahead for a start.
uint32_t Utf8_DecodeCharN(const char* text, const char** next, size_t budget);
// Encodes with a terminator; returns the bytes of the character, 0 for code
// point 0, a zero size or (UTF-8) a value above 0x10FFFF, -1 when it does not
// fit.
int Utf8_EncodeChar(uint32_t codepoint, char* buffer, size_t size);
// Encodes into a buffer that the next call overwrites; null when nothing is
// encoded.
const char* Utf8_EncodeCharStatic(uint32_t codepoint, size_t* length);
// At most size - 1 characters and a 0 terminator; returns the count stored.
size_t Utf8_ToUcs4(uint32_t* out, const char* text, size_t size);
// Encodes a 0-terminated code point array into at most size bytes with the
// terminator (always written when size > 0); returns the bytes written
// before the terminator.
size_t Utf8_FromUcs4(char* out, const uint32_t* in, size_t size);
// Printable characters up to the terminator or limit bytes (0 = no limit);
// valid is false when the text ends in an unfinished colour code.
size_t Utf8_LengthWithoutColors(const char* text, size_t limit, bool* valid);
// Formats text padded to minwidth and cut to maxwidth characters (a negative
// maxwidth cuts nothing); always terminated. Returns out.
char* Utf8_PadString(char* out, size_t outsize, const char* text, bool leftalign, int minwidth, int maxwidth);
