// Reads the map description: one item per line, words separated by blanks,
// double quotes around words with blanks, '#' starting a comment. Checks
// every number and name so that the later stages only see sound input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nfmap_local.h"

namespace nfmap {
namespace {

constexpr int kCoordinateLimit = 16000;  // keeps hull shifts and margins inside int16 boxes

// Cursor over the words of one line. The reading methods consume words from next onwards and
// return false once Fail has written the message, so callers can chain them with || and return at
// once. The name and the error string belong to the caller and must outlive the reader.
struct Reader {
  const std::string& name;
  int line;
  std::string* error;
  std::vector<std::string> words;
  size_t next;

  // The format may hold one %s, filled from a. Words from the description go in through a and not
  // as the format, so a percent sign in them stays harmless. Messages longer than the buffer are
  // cut. The result is false in each case, which lets callers write "return Fail(...)".
  bool Fail(const char* format, const std::string& a = "") {
    char text[256];
    snprintf(text, sizeof(text), format, a.c_str());
    *error = name + ":" + std::to_string(line) + ": " + text;
    return false;
  }
  bool AtEnd() const { return next >= words.size(); }
  bool Word(std::string* out, const char* what) {
    if (AtEnd()) return Fail("missing %s", what);
    *out = words[next++];
    return true;
  }
  // Both limits are inclusive. On failure *out keeps its old value, though the word has been
  // consumed. A number too long for strtol comes back as the largest or smallest long and is
  // normally caught by the range test.
  bool Integer(int* out, const char* what, int lo = -kCoordinateLimit, int hi = kCoordinateLimit) {
    std::string word;
    if (!Word(&word, what)) return false;
    char* end = nullptr;
    long value = strtol(word.c_str(), &end, 10);
    // A quoted empty word would otherwise read as 0, and *end catches leftovers such as the x in
    // "12x".
    if (word.empty() || *end) return Fail("expected a whole number for %s", what);
    if (value < lo || value > hi) return Fail("%s out of range", what);
    *out = static_cast<int>(value);
    return true;
  }
  bool Number(float* out, const char* what, float lo = -kCoordinateLimit, float hi = kCoordinateLimit) {
    std::string word;
    if (!Word(&word, what)) return false;
    char* end = nullptr;
    double value = strtod(word.c_str(), &end);
    // The range test is written as a negation so that NaN, for which both comparisons are false,
    // is refused too.
    if (word.empty() || *end || !(value >= lo && value <= hi)) return Fail("bad number for %s", what);
    *out = static_cast<float>(value);
    return true;
  }
  bool BoxOf(Box* box) {
    for (int i = 0; i < 3; i++)
      if (!Integer(&box->lo[i], "box corner")) return false;
    for (int i = 0; i < 3; i++)
      if (!Integer(&box->hi[i], "box corner")) return false;
    // Volume is required on each axis because the grid code turns a box into a half-open range of
    // cells, and the range of a flat box would be empty.
    for (int i = 0; i < 3; i++)
      if (box->lo[i] >= box->hi[i]) return Fail("box has no volume (second corner must be above the first)");
    return true;
  }
};

// Splits one line into words. A quote ends a plain word and starts a new one, so abc"d e" gives
// abc and d e; there are no escapes inside quotes. A '#' starts a comment only where a word could
// begin, so a#b stays one word.
bool Tokenize(const std::string& text, std::vector<std::string>* words, std::string* problem) {
  words->clear();
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // The carriage return counts as a blank so that files with CR LF line ends read the same.
    if (c == ' ' || c == '\t' || c == '\r') {
      i++;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) {
        *problem = "unterminated quoted word";
        return false;
      }
      // Pushed even when empty, so "" can serve as an empty entity value.
      words->push_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '"') i++;
      words->push_back(text.substr(start, i - start));
    }
  }
  return true;
}

// Texture names end up in file paths the engine opens: letters, digits and
// a few marks only, at most 15 characters so the 16-byte field keeps a NUL.
bool GoodTextureName(const std::string& name) {
  if (name.empty() || name.size() > 15) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr("_*+-{~", c)) return false;
  return true;
}

// Keys and values go into the entity text between double quotes.
bool GoodEntityText(const std::string& text) {
  for (char c : text)
    if (c == '"' || c == '\n' || c == '{' || c == '}') return false;
  return true;
}

// The match is exact in case, although ParseLine refuses two textures whose names differ only in
// case. Returns -1 for an unknown name.
int FindTexture(const Description& d, const std::string& name) {
  for (size_t i = 0; i < d.textures.size(); i++)
    if (d.textures[i].name == name) return static_cast<int>(i);
  return -1;
}

// Stores an index into d.textures, which stays valid because textures are only ever appended while
// parsing. Lines are handled in order, so the texture has to be declared above its first use.
bool TextureWord(Reader& r, const Description& d, int* out) {
  std::string name;
  if (!r.Word(&name, "texture name")) return false;
  *out = FindTexture(d, name);
  if (*out < 0) return r.Fail("unknown texture \"%s\" (declare it with a texture line first)", name);
  return true;
}

// Takes the rest of the line as pairs and appends them behind the keys already there. An odd word
// count fails on the missing value; an empty value is accepted, an empty key is not. Repeated keys
// are kept as they come.
bool KeyPairs(Reader& r, KeyValues* keys) {
  while (!r.AtEnd()) {
    std::string key, value;
    r.Word(&key, "key");
    if (!r.Word(&value, "value")) return false;
    if (key.empty() || !GoodEntityText(key) || !GoodEntityText(value))
      return r.Fail("entity key or value with a quote, brace or line break");
    keys->emplace_back(key, value);
  }
  return true;
}

std::string OriginText(const float o[3]) {
  char text[96];
  snprintf(text, sizeof(text), "%g %g %g", o[0], o[1], o[2]);
  return text;
}

// The keywords may come in any order and may be left out; a slot that is not named keeps what the
// caller put there, and a repeated keyword overrides the earlier one.
bool ParseRoomTextures(Reader& r, const Description& d, Room* room) {
  while (!r.AtEnd()) {
    std::string which;
    r.Word(&which, "keyword");
    int* slot = which == "wall"      ? &room->wall
                : which == "floor"   ? &room->floor
                : which == "ceiling" ? &room->ceiling
                                     : nullptr;
    if (!slot) return r.Fail("expected wall, floor or ceiling, found \"%s\"", which);
    if (!TextureWord(r, d, slot)) return false;
  }
  return true;
}

// Expands one line into nx by ny equal rooms on a common floor, with a doorway to the next column
// and the next row, and a light with its entity in each room. Everything is appended to the same
// lists that the single items use, so later stages see no difference.
bool ParseGrid(Reader& r, Description* d) {
  int origin[3], nx, ny, size, height, gap;
  for (int i = 0; i < 3; i++)
    if (!r.Integer(&origin[i], "grid origin")) return false;
  if (!r.Integer(&nx, "column count", 1, 64) || !r.Integer(&ny, "row count", 1, 64) ||
      !r.Integer(&size, "room size", 64, 4096) || !r.Integer(&height, "room height", 64, 4096) ||
      !r.Integer(&gap, "wall thickness", 8, 1024))
    return false;
  Room style{{}, 0, 0, 0};
  if (!ParseRoomTextures(r, *d, &style)) return false;
  int step = size + gap;
  // Counts one wall thickness after the last room as well, so the test is slightly stricter than
  // the rooms need. The low side was already checked when the origin was read.
  if (origin[0] + nx * step > kCoordinateLimit || origin[1] + ny * step > kCoordinateLimit ||
      origin[2] + height > kCoordinateLimit)
    return r.Fail("grid reaches past the coordinate limit");
  // Half the room but at most 128 units: a room of 64 gets an opening of 32, a room of 512 one of
  // 128.
  int width = size / 2 < 128 ? size / 2 : 128;
  int door = height < 128 ? height : 128;
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      int x = origin[0] + i * step, y = origin[1] + j * step, z = origin[2];
      Room room = style;
      room.box = {{x, y, z}, {x + size, y + size, z + height}};
      d->rooms.push_back(room);
      int cx = x + size / 2, cy = y + size / 2;
      if (i + 1 < nx) {
        // The opening is itself a small room that fills the wall exactly, touching both
        // neighbours. With origin 0, size 512 and gap 16 it spans x 512 to 528 and y 192 to 320,
        // and the next room starts at 528.
        room.box = {{x + size, cy - width / 2, z}, {x + step, cy + width / 2, z + door}};
        d->rooms.push_back(room);
      }
      if (j + 1 < ny) {
        room.box = {{cx - width / 2, y + size, z}, {cx + width / 2, y + step, z + door}};
        d->rooms.push_back(room);
      }
      // Hangs 32 units below the ceiling, which is inside the room since the height is at least
      // 64. The room size doubles as the light's level.
      Light light{{static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(z + height - 32)},
                  static_cast<float>(size),
                  0,
                  {1, 1, 1}};
      d->lights.push_back(light);
      // The light record drives the light samples; this entity only carries the same light into
      // the entity text.
      Entity e;
      e.keys = {{"classname", "light"}, {"origin", OriginText(light.origin)}, {"light", std::to_string(size)}};
      d->entities.push_back(e);
    }
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// "+<frame><name>" textures animate; the engine wants frames 0-9 (and
// alternate frames a-j) with no gaps, or it reports the chain.
bool CheckAnimations(const Description& d, const std::string& sourcename, std::string* error) {
  // Runs after the last line has been read, so the frames of a chain may be declared in any order.
  for (const Texture& t : d.textures) {
    std::string name = Lower(t.name);
    if (name[0] != '+') continue;
    // A name too short to hold a frame and a base name gets frame 0, which fails the test below.
    char frame = name.size() >= 3 ? name[1] : 0;
    bool regular = frame >= '0' && frame <= '9', alternate = frame >= 'a' && frame <= 'j';
    if (!regular && !alternate) {
      *error = sourcename + ": animated texture \"" + t.name + "\" needs a frame 0-9 or a-j and a name after it";
      return false;
    }
    char first = regular ? '0' : 'a';
    // Only the frames below this one are looked for; checking each texture this way covers the
    // whole chain. "+3fire" asks for +0fire, +1fire and +2fire, while "+bfire" asks for +afire.
    for (char f = first; f < frame; f++) {
      bool found = false;
      for (const Texture& other : d.textures) found |= Lower(other.name) == std::string("+") + f + name.substr(2);
      if (!found) {
        *error = sourcename + ": animated texture \"" + t.name + "\" misses frame " + f;
        return false;
      }
    }
  }
  return true;
}

// Handles one line that has at least one word. The branches up to "ambient" work without a
// texture, and the ones after the check for declared textures need one. Each branch consumes its
// own words and leaves what remains to the end-of-line test at the bottom.
bool ParseLine(Reader& r, Description* d, bool* seen_geometry) {
  std::string item = r.words[r.next++];
  if (item == "version") {
    // The patch branch tests the version while lines are still being read, so it must be settled
    // before such items appear.
    if (*seen_geometry || !d->textures.empty()) return r.Fail("version must come first");
    if (!r.Integer(&d->version, "version", 29, 47)) return false;
    if (d->version != 29 && d->version != 30 && d->version != 46 && d->version != 47)
      return r.Fail("version must be 29, 30, 46 or 47");
  } else if (item == "texture") {
    Texture t{};
    if (!r.Word(&t.name, "texture name")) return false;
    if (!GoodTextureName(t.name)) return r.Fail("texture name \"%s\": 1 to 15 letters, digits or _*+-{~", t.name);
    // Compared without case, unlike the lookup in FindTexture.
    for (const Texture& other : d->textures)
      if (Lower(other.name) == Lower(t.name)) return r.Fail("texture \"%s\" declared twice", t.name);
    if (!r.Integer(&t.width, "width", 16, 1024) || !r.Integer(&t.height, "height", 16, 1024)) return false;
    if (t.width % 16 || t.height % 16) return r.Fail("texture sizes must be multiples of 16");
    // Checker colours when the line names none; a single index replaces the first and leaves the
    // second at 8.
    t.colors[0] = 15;
    t.colors[1] = 8;
    if (!r.AtEnd() && r.words[r.next] == "flat") {
      // One palette index all over: pictures of the map can be predicted exactly.
      r.next++;
      if (!r.Integer(&t.colors[0], "palette index", 0, 255)) return false;
      t.colors[1] = t.colors[0];
    } else {
      for (int i = 0; i < 2 && !r.AtEnd(); i++)
        if (!r.Integer(&t.colors[i], "palette index", 0, 255)) return false;
    }
    d->textures.push_back(t);
  } else if (item == "wad") {
    std::string value;
    if (!r.Word(&value, "wad file list")) return false;
    if (!GoodEntityText(value)) return r.Fail("wad list with a quote, brace or line break");
    d->worldspawn.emplace_back("wad", value);
  } else if (item == "worldspawn") {
    if (!KeyPairs(r, &d->worldspawn)) return false;
  } else if (item == "ambient") {
    if (!r.Number(&d->ambient, "ambient light", 0, 255)) return false;
  } else if (d->textures.empty()) {
    // The items below may fall back on texture 0, so at least one texture has to exist by now. An
    // unknown item before the first texture gets this message as well.
    return r.Fail("declare a texture before \"%s\"", item);
  } else if (item == "room") {
    Room room{{}, 0, 0, 0};
    if (!r.BoxOf(&room.box) || !ParseRoomTextures(r, *d, &room)) return false;
    d->rooms.push_back(room);
    *seen_geometry = true;
  } else if (item == "grid") {
    if (!ParseGrid(r, d)) return false;
    *seen_geometry = true;
  } else if (item == "box") {
    Solid s{{}, 0};
    if (!r.BoxOf(&s.box)) return false;
    if (!r.AtEnd() && !TextureWord(r, *d, &s.texture)) return false;
    d->solids.push_back(s);
    *seen_geometry = true;
  } else if (item == "water" || item == "slime" || item == "lava") {
    // The -1 never survives: TextureWord either replaces it or fails the line.
    Liquid l{{}, -1, item == "water" ? kWater : item == "slime" ? kSlime : kLava};
    if (!r.BoxOf(&l.box) || !TextureWord(r, *d, &l.texture)) return false;
    // IsSpecial recognises liquids by this mark and thereby keeps light samples off their faces.
    if (d->textures[l.texture].name[0] != '*') return r.Fail("liquid textures are named with a leading *");
    d->liquids.push_back(l);
    *seen_geometry = true;
  } else if (item == "light") {
    Light light{{0, 0, 0}, 300, 0, {1, 1, 1}};
    for (int i = 0; i < 3; i++)
      if (!r.Number(&light.origin[i], "light origin")) return false;
    while (!r.AtEnd()) {
      std::string key;
      r.Word(&key, "keyword");
      if (key == "level") {
        if (!r.Number(&light.level, "light level", 1, 10000)) return false;
      } else if (key == "style") {
        // Stops at 254 because 255 marks an unused slot in Face::styles.
        if (!r.Integer(&light.style, "light style", 0, 254)) return false;
      } else if (key == "color") {
        for (int i = 0; i < 3; i++)
          if (!r.Number(&light.color[i], "light colour", 0, 1)) return false;
      } else {
        return r.Fail("expected level, style or color, found \"%s\"", key);
      }
    }
    d->lights.push_back(light);
    Entity e;
    e.keys = {{"classname", "light"}, {"origin", OriginText(light.origin)}};
    char text[64];
    snprintf(text, sizeof(text), "%g", light.level);
    e.keys.emplace_back("light", text);
    // Style and colour are written only when they differ from the defaults, style 0 and white.
    if (light.style) e.keys.emplace_back("style", std::to_string(light.style));
    if (light.color[0] != 1 || light.color[1] != 1 || light.color[2] != 1) {
      snprintf(text, sizeof(text), "%g %g %g", light.color[0], light.color[1], light.color[2]);
      e.keys.emplace_back("_color", text);
    }
    d->entities.push_back(e);
  } else if (item == "door" || item == "platform") {
    Entity e;
    e.brush = true;
    if (!r.BoxOf(&e.box) || !TextureWord(r, *d, &e.texture)) return false;
    // The model key must stay second: ParseDescription fills it in through keys[1] once all the
    // entities are known. Keys from the line are appended behind it.
    e.keys = {{"classname", item == "door" ? "func_door" : "func_plat"}, {"model", ""}};
    if (!KeyPairs(r, &e.keys)) return false;
    d->entities.push_back(e);
  } else if (item == "patch") {
    if (d->version < 46) return r.Fail("patches need version 46 or 47");
    Patch p{};
    if (!TextureWord(r, *d, &p.texture) || !r.Integer(&p.width, "patch width", 3, 31) ||
        !r.Integer(&p.height, "patch height", 3, 31))
      return false;
    if (!(p.width & 1) || !(p.height & 1)) return r.Fail("patch width and height must be odd");
    // All the coordinates stand on this one line: a 3 by 3 patch needs 27 numbers.
    for (int i = 0; i < p.width * p.height * 3; i++) {
      float v;
      if (!r.Number(&v, "control point")) return false;
      p.points.push_back(v);
    }
    d->patches.push_back(p);
    *seen_geometry = true;
  } else if (item == "entity") {
    Entity e;
    std::string classname;
    float origin[3];
    if (!r.Word(&classname, "class name")) return false;
    for (int i = 0; i < 3; i++)
      if (!r.Number(&origin[i], "origin")) return false;
    if (!GoodEntityText(classname)) return r.Fail("class name with a quote, brace or line break");
    e.keys = {{"classname", classname}, {"origin", OriginText(origin)}};
    if (!KeyPairs(r, &e.keys)) return false;
    d->entities.push_back(e);
  } else {
    return r.Fail("unknown item \"%s\"", item);
  }
  // Catches surplus words for the items that take a fixed number of them, such as a second texture
  // after a box.
  if (!r.AtEnd()) return r.Fail("unexpected \"%s\" at the end of the line", r.words[r.next]);
  return true;
}

}  // namespace

// Appends to d, so it expects a fresh description. Parsing stops at the first error and leaves d
// partly filled. The checks that need the whole text, on rooms and animation chains, come after
// the loop.
bool ParseDescription(const std::string& source, const std::string& sourcename, Description* d, std::string* error) {
  Reader r{sourcename, 0, error, {}, 0};
  bool seen_geometry = false;
  size_t start = 0;
  // The <= lets a last line without a line break through the same path; a text that ends in one
  // just yields an extra empty line.
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    r.line++;
    std::string problem;
    if (!Tokenize(source.substr(start, end - start), &r.words, &problem)) return r.Fail("%s", problem);
    r.next = 0;
    if (!r.words.empty() && !ParseLine(r, d, &seen_geometry)) return false;
    start = end + 1;
  }
  r.line = 0;
  // BuildRenderGrid starts its bounds from rooms[0] and relies on this.
  if (d->rooms.empty()) {
    *error = sourcename + ": a map needs at least one room";
    return false;
  }
  if (!CheckAnimations(*d, sourcename, error)) return false;
  // Numbers start at 1 because model 0 is the world. BuildSpace adds the brush models in the same
  // entity order, so "*1" names the first of them; changing one order means changing the other.
  int submodel = 1;
  for (Entity& e : d->entities)
    if (e.brush) e.keys[1].second = std::string(1, '*').append(std::to_string(submodel++));
  return true;
}

}  // namespace nfmap
