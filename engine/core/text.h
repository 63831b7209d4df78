// Tokenizers, line splitting, word wrap, bounded formatting, case
// conversion and colour-code measuring and stripping.
#pragma once
#include <cstdarg>
#include <cstddef>
#include "core/sys.h"

enum : int { PARSE_TOKEN_SIZE = 16384 };
extern char Parse_TokenBuffer[PARSE_TOKEN_SIZE];

int Parse_TokenSimple(const char** text, bool returnnewlines, bool parsebackslash);
int Parse_TokenScript(const char** text, bool returnnewlines);
int Parse_TokenVM(const char** text, bool returnnewlines);
int Parse_TokenConsole(const char** text);
int Parse_TokenizeLine(const char** text, char** tokens, int maxtokens, char* output, size_t outputsize,
                       const char* commentprefix);

// Width function: (context, word, length in/out, available width) -> width.
// Called with word null and length 0 to reset; available is -1 for probes.
using WordWidthFunc = float (*)(void* context, const char* word, size_t* length, float available);
// Line function: (context, line start, length, used width, is continuation) -> count.
using WordLineFunc = int (*)(void* context, const char* line, size_t length, float width, bool continuation);
int Text_WordWrap(const char* text, size_t length, float continuationwidth, float maxwidth, WordWidthFunc widthfunc,
                  void* widthcontext, WordLineFunc linefunc, void* linecontext);

const char* Text_Format(const char* format, ...) NF_PRINTF(1, 2);
int Text_Snprintf(char* buffer, size_t size, const char* format, ...) NF_PRINTF(3, 4);
int Text_VSnprintf(char* buffer, size_t size, const char* format, va_list args);
void Text_ToLower(const char* in, char* out, size_t size);
void Text_ToUpper(const char* in, char* out, size_t size);
int Text_SamePrefix(const char* a, const char* b);
size_t Text_LengthWithoutColors(const char* text, size_t size, bool* valid);
int Text_StripColorCodes(const char* in, size_t insize, char* out, size_t outsize, bool escapecarets);
void Math_NearestFraction(double value, int* numerator, int* denominator, int largest);
