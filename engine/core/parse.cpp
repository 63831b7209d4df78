// The tokenizers (script/config, shader script, program, console line),
// all reading into the one shared token buffer, and the line splitter.
#include <cstring>
#include "core/text.h"

// Turns text into tokens. The Parse_Token functions each pass their own TokenRules to ReadToken,
// which skips blanks and comments, then writes one quoted string, punctuation mark or word into
// Parse_TokenBuffer and moves the caller's pointer past it. That buffer is shared, so a token must
// be used or copied before the next call. Parse_TokenizeLine stands apart: it splits a whole line
// into storage supplied by the caller and leaves the shared buffer alone.
char Parse_TokenBuffer[PARSE_TOKEN_SIZE];

enum EscapeStyle { ESCAPES_NONE, ESCAPES_FULL, ESCAPES_CONSOLE };

// What distinguishes one tokenizer from another.
struct TokenRules {
  bool newlinetokens;   // may yield "\n" tokens at all
  bool blockcomments;   // /* ... */
  bool apostrophes;     // ' quotes as well as "
  EscapeStyle escapes;  // backslashes inside quotes
  bool punctuation;     // { } ( ) [ ] : ; , are tokens of their own
};

// strchr also finds the terminating zero, so without the test of c the end of the text would count
// as punctuation.
static bool IsPunctuation(char c) { return c && strchr("{}()[]:;,", c) != nullptr; }
static bool IsSpaceOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends to the token buffer; characters past its capacity are dropped.
struct TokenWriter {
  size_t length = 0;
  void Put(char c) {
    // The last byte is kept for the zero that Finish writes. An over-long token is cut, but its
    // input is still consumed and the call still returns 1.
    if (length < PARSE_TOKEN_SIZE - 1) Parse_TokenBuffer[length++] = c;
  }
  int Finish(const char** text, const char* next) {
    Parse_TokenBuffer[length] = '\0';
    *text = next;
    return 1;
  }
};

// A null *text marks the text as used up, so a further call returns 0 at once. An empty quoted
// string also leaves an empty buffer, but returns 1.
static int EndOfText(const char** text) {
  Parse_TokenBuffer[0] = '\0';
  *text = nullptr;
  return 0;
}

static int ReadToken(const char** text, bool returnnewlines, const TokenRules& rules) {
  Parse_TokenBuffer[0] = '\0';
  if (!*text) return 0;
  const char* data = *text;
  TokenWriter token;
  returnnewlines = returnnewlines && rules.newlinetokens;

  for (;;) {
    while (*data == ' ' || *data == '\t' || *data == '\n' || *data == '\r') {
      if (returnnewlines && (*data == '\n' || *data == '\r')) {
        data += (data[0] == '\r' && data[1] == '\n') ? 2 : 1;
        token.Put('\n');
        return token.Finish(text, data);
      }
      data++;
    }
    if (!*data) return EndOfText(text);
    if (data[0] == '/' && data[1] == '/') {
      // The line end stays, so it can still give a newline token.
      while (*data && *data != '\n' && *data != '\r') data++;
      continue;
    }
    if (rules.blockcomments && data[0] == '/' && data[1] == '*') {
      const char* close = strstr(data + 2, "*/");
      if (!close) return EndOfText(text);
      data = close + 2;
      continue;
    }
    break;
  }

  char c = *data;
  if (c == '"' || (rules.apostrophes && c == '\'')) {
    char quote = c;
    data++;
    // Line ends inside quotes are kept as they are. A string that is never closed runs to the end
    // of the text and is still returned as a token.
    while (*data && *data != quote) {
      if (*data == '\\' && rules.escapes == ESCAPES_FULL) {
        data++;
        if (!*data) break;
        token.Put(*data == 'n' ? '\n' : *data == 't' ? '\t' : *data);
        data++;
      } else if (*data == '\\' && rules.escapes == ESCAPES_CONSOLE && (data[1] == '"' || data[1] == '\\')) {
        // Only an escaped quote or backslash is reduced here; in c:\new the backslash stays.
        token.Put(data[1]);
        data += 2;
      } else {
        token.Put(*data++);
      }
    }
    if (*data == quote) data++;
    return token.Finish(text, data);
  }

  if (rules.punctuation && IsPunctuation(c)) {
    token.Put(c);
    return token.Finish(text, data + 1);
  }

  while (*data && !IsSpaceOrLineEnd(*data) && !(rules.punctuation && IsPunctuation(*data))) token.Put(*data++);
  // A word ends only at a blank, a line end or enabled punctuation, so a//b is one token.
  return token.Finish(text, data);
}

int Parse_TokenSimple(const char** text, bool returnnewlines, bool parsebackslash) {
  const TokenRules rules = {true, true, false, parsebackslash ? ESCAPES_FULL : ESCAPES_NONE, false};
  return ReadToken(text, returnnewlines, rules);
}

int Parse_TokenScript(const char** text, bool returnnewlines) {
  static constexpr TokenRules rules = {true, true, true, ESCAPES_FULL, true};
  return ReadToken(text, returnnewlines, rules);
}

int Parse_TokenVM(const char** text, bool returnnewlines) {
  static constexpr TokenRules rules = {true, true, true, ESCAPES_FULL, true};
  return ReadToken(text, returnnewlines, rules);
}

int Parse_TokenConsole(const char** text) {
  static constexpr TokenRules rules = {false, false, false, ESCAPES_CONSOLE, false};
  return ReadToken(text, false, rules);
}

// Moves p past one line end (LF, CR or CR LF) if it stands on one.
static const char* SkipLineEnd(const char* p) {
  if (*p == '\r') return p[1] == '\n' ? p + 2 : p + 1;
  if (*p == '\n') return p + 1;
  return p;
}

// Words are packed into output, each with its zero, and tokens point into it: a "b c" fills 6
// bytes, with tokens at offsets 0 and 2. Too many words or too little room gives -1 and leaves
// *text unmoved. A blank line and the end of the text both give 0, so a caller has to look at
// **text to tell them apart.
int Parse_TokenizeLine(const char** text, char** tokens, int maxtokens, char* output, size_t outputsize,
                       const char* commentprefix) {
  const char* p = *text;
  size_t prefixlength = commentprefix ? strlen(commentprefix) : 0;
  size_t used = 0;
  int count = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    if (*p == '\n' || *p == '\r') {
      p = SkipLineEnd(p);
      break;
    }
    // Tested only where a word could start, so a prefix in the middle of a word is ordinary text.
    if (prefixlength && strncmp(p, commentprefix, prefixlength) == 0) {
      while (*p && *p != '\n' && *p != '\r') p++;
      continue;
    }
    if (count >= maxtokens) return -1;
    char* word = output + used;
    auto put = [&](char c) {
      if (used >= outputsize) return false;
      output[used++] = c;
      return true;
    };
    bool fit = true;
    if (*p == '"') {
      p++;
      while (fit && *p && *p != '"') fit = put(*p++);
      if (*p == '"') p++;
    } else {
      while (fit && *p && !IsSpaceOrLineEnd(*p)) fit = put(*p++);
    }
    if (!fit || !put('\0')) return -1;
    tokens[count++] = word;
  }
  *text = p;
  return count;
}
