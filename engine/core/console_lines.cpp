// The console's line ring: lines of text with their masks and times in one
// circular text buffer; adding a line drops the oldest lines until it fits.
#include <cstring>
#include "core/console.h"
#include "core/hooks.h"
#include "core/mem.h"

// Texts lie back to back in one circular buffer, each followed by a NUL, and a second circular
// array of records points at them. ConLines_AddLine asks ConLines_FindRoom for a contiguous gap
// and deletes from the front until there is one. Line numbers given to the search and read
// functions count from the oldest stored line, so dropping that line shifts the rest down by one.
// If either allocation fails the ring stays zeroed, and adding to it does nothing.
void ConLines_Init(ConLines* ring, int textsize, int slots, MemPool* pool) {
  memset(ring, 0, sizeof(*ring));
  if (textsize < 1 || slots < 1) return;
  ring->text = static_cast<char*>(MEM_ALLOC(pool, static_cast<size_t>(textsize)));
  ring->lines = static_cast<ConLine*>(MEM_ALLOC(pool, static_cast<size_t>(slots) * sizeof(ConLine)));
  if (!ring->text || !ring->lines) {
    MEM_FREE(ring->text);
    MEM_FREE(ring->lines);
    memset(ring, 0, sizeof(*ring));
    return;
  }
  ring->active = 1;
  ring->textsize = textsize;
  ring->maxlines = slots;
}

void ConLines_Free(ConLines* ring) {
  ring->active = 0;
  MEM_FREE(ring->text);
  MEM_FREE(ring->lines);
  ring->text = nullptr;
  ring->lines = nullptr;
  ring->lines_count = 0;
}

// Only the count is reset. The text bytes and lines_first stay, which is harmless because an empty
// ring places its next text at offset 0.
void ConLines_Clear(ConLines* ring) { ring->lines_count = 0; }

void ConLines_DeleteFirst(ConLines* ring) {
  if (ring->lines_count <= 0) return;
  ring->lines_count--;
  ring->lines_first = (ring->lines_first + 1) % ring->maxlines;
}

void ConLines_DeleteLast(ConLines* ring) {
  // The newest line's record is found from lines_first plus the count, so lowering the count is
  // enough to drop it.
  if (ring->lines_count > 0) ring->lines_count--;
}

void ConLines_FixTimes(ConLines* ring) {
  if (ring->lines_count <= 0) return;
  double diff = core_asks_client.time() - ConLines_At(ring, ring->lines_count - 1).addtime;
  // A negative difference means the clock now reads earlier than the newest line's time. All times
  // then move back together, keeping their spacing: lines at 40 and 50 with the clock at 10 become
  // 0 and 10.
  if (diff >= 0) return;
  for (int i = 0; i < ring->lines_count; i++) ConLines_At(ring, i).addtime += diff;
}

// Where a text of `need` bytes can go without touching stored lines, or -1.
static int ConLines_FindRoom(const ConLines* ring, int need) {
  if (ring->lines_count == 0) return 0;
  // The records can run out before the text space does, and then a line must go however short the
  // new text is.
  if (ring->lines_count >= ring->maxlines) return -1;
  ConLines* r = const_cast<ConLines*>(ring);
  const ConLine& oldest = ConLines_At(r, 0);
  const ConLine& newest = ConLines_At(r, ring->lines_count - 1);
  int oldest_start = static_cast<int>(oldest.start - ring->text);
  int newest_end = static_cast<int>(newest.start - ring->text) + newest.len + 1;
  // Here the stored text is one unbroken run, with free space after it and before it. A text is
  // never split, so the two gaps are tried separately and not added up.
  if (oldest_start < newest_end) {
    if (ring->textsize - newest_end >= need) return newest_end;
    // Otherwise the text has wrapped and the only gap lies between the newest end and the oldest
    // start. Equal offsets mean the buffer is full.
    if (oldest_start >= need) return 0;
  } else if (oldest_start - newest_end >= need) {
    return newest_end;
  }
  return -1;
}

void ConLines_AddLine(ConLines* ring, const char* text, int length, int mask) {
  if (!ring->text || ring->textsize < 1 || length < 0) return;
  ConLines_FixTimes(ring);
  // An overlong text keeps its tail. With its NUL it then fills at most textsize bytes, so the
  // loop below must succeed once the ring is empty.
  if (length >= ring->textsize) {
    text += length - (ring->textsize - 1);
    length = ring->textsize - 1;
  }
  int start;
  while ((start = ConLines_FindRoom(ring, length + 1)) < 0) ConLines_DeleteFirst(ring);
  char* place = ring->text + start;
  // memmove permits overlap, so the source may itself lie in the ring's text buffer.
  memmove(place, text, static_cast<size_t>(length));
  place[length] = 0;
  ConLine& line = ring->lines[(ring->lines_first + ring->lines_count) % ring->maxlines];
  line.start = place;
  line.len = length;
  line.mask = mask;
  line.addtime = core_asks_client.time();
  line.height = -1;
  ring->lines_count++;
}

void ConLines_AddIfActive(ConLines* ring, const char* text, int length, int mask) {
  if (ring->active) ConLines_AddLine(ring, text, length, mask);
}

// All required bits must be set and no excluded bit may be. With required 6 and excluded 8, mask 7
// matches, while 4 and 14 do not.
static bool ConLines_MaskMatches(int mask, int required, int excluded) {
  return (mask & required) == required && !(mask & excluded);
}

int ConLines_FindPrev(const ConLines* ring, int required, int excluded, int start) {
  ConLines* r = const_cast<ConLines*>(ring);
  // The search begins just before start, so passing back a result continues to older lines. -1 or
  // a value past the end begins at the newest line.
  if (start == -1 || start > ring->lines_count) start = ring->lines_count;
  for (int i = start - 1; i >= 0; i--)
    if (ConLines_MaskMatches(ConLines_At(r, i).mask, required, excluded)) return i;
  return -1;
}

int ConLines_FindNext(const ConLines* ring, int required, int excluded, int start) {
  ConLines* r = const_cast<ConLines*>(ring);
  // The search begins just after start, so -1 includes the oldest line.
  if (start < -1) start = -1;
  for (int i = start + 1; i < ring->lines_count; i++)
    if (ConLines_MaskMatches(ConLines_At(r, i).mask, required, excluded)) return i;
  return -1;
}

const char* ConLines_GetLine(const ConLines* ring, int n) {
  // The copy is shared by all calls, so a result lasts only until the next one. Longer lines are
  // cut to 16383 characters, and a bad index gives an empty string.
  static char copy[16384];
  copy[0] = 0;
  if (n < 0 || n >= ring->lines_count) return copy;
  const ConLine& line = ConLines_At(const_cast<ConLines*>(ring), n);
  int length = line.len < static_cast<int>(sizeof(copy)) - 1 ? line.len : static_cast<int>(sizeof(copy)) - 1;
  memcpy(copy, line.start, static_cast<size_t>(length));
  copy[length] = 0;
  return copy;
}
