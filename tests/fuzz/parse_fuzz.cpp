// The tokenizers over script, shader, program and console text (the files
// and command lines of mods and servers), the line splitter, and the
// colour-code helpers and word wrap that meet player names and chat.
#include <cstdlib>
#include <cstring>
#include "core/text.h"
#include "fuzz_support.h"

// One unit of width per byte; a probe (available < 0) measures whole words.
static float ByteWidth(void*, const char* word, size_t* length, float available) {
  if (!word) return 0;
  if (available >= 0 && *length > static_cast<size_t>(available)) *length = static_cast<size_t>(available);
  return static_cast<float>(*length);
}

static int CountLine(void* context, const char* line, size_t length, float, bool) {
  const char* text = static_cast<const char*>(context);
  if (line < text || length > strlen(text) || line + length > text + strlen(text)) abort();
  return 1;
}

// Reads every token; each call must move forward or end the text.
static void TokenizeAll(int kind, bool newlines, const char* start) {
  const char* text = start;
  size_t limit = strlen(start) + 2;
  for (size_t n = 0; text; n++) {
    if (n > limit) abort();
    const char* before = text;
    int got = 0;
    switch (kind) {
      case 0: got = Parse_TokenSimple(&text, newlines, false); break;
      case 1: got = Parse_TokenSimple(&text, newlines, true); break;
      case 2: got = Parse_TokenScript(&text, newlines); break;
      case 3: got = Parse_TokenVM(&text, newlines); break;
      default: got = Parse_TokenConsole(&text); break;
    }
    if (strlen(Parse_TokenBuffer) >= PARSE_TOKEN_SIZE) abort();
    if (!got) break;
    if (text && text <= before) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartCore();
  FuzzInput in{data, size};
  uint8_t options = in.Byte();
  size_t outsize = in.Byte();
  std::string text = in.Rest();
  const char* start = text.c_str();

  TokenizeAll(options % 5, options & 8, start);

  // The line splitter, line after line, into a small output.
  const char* p = start;
  char* tokens[16];
  char output[64];
  for (size_t n = 0; *p; n++) {
    if (n > text.size()) abort();
    const char* before = p;
    int count = Parse_TokenizeLine(&p, tokens, 16, output, outsize % sizeof(output), (options & 16) ? "//" : nullptr);
    if (count < 0) break;
    for (int i = 0; i < count; i++)
      if (tokens[i] < output || tokens[i] >= output + sizeof(output)) abort();
    if (p == before) break;
  }

  bool valid = false;
  Text_LengthWithoutColors(start, options & 32 ? text.size() : 0, &valid);
  char stripped[128];
  Text_StripColorCodes(start, options & 32 ? text.size() : 0, stripped, outsize % sizeof(stripped), options & 64);
  if (outsize % sizeof(stripped) && strlen(stripped) >= outsize % sizeof(stripped)) abort();

  Text_WordWrap(start, strlen(start), static_cast<float>(options & 7), static_cast<float>(outsize % 40),
                ByteWidth, nullptr, CountLine, const_cast<char*>(start));
  return 0;
}
