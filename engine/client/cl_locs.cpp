// Locations of the current level: the list in the level pool, the nearest
// node to a point, the ".loc" reader and writer and the locs_ commands.
// Files are read and written only through the file layer's checked names.
#include "client/cl_locs.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "render/render.h"

namespace {

// Locations form one linked list headed by cl.location_nodes, with every node in the level pool.
// Reloading passes file text through ParseFile and ParseLine to AddNode, and saving walks the list
// and writes each node in the style it would be read from. Lookup, description and removal of the
// nearest place all rest on CL_Locs_Nearest. Two line styles exist: boxes with six comma-separated
// numbers and a quoted name, and points with three numbers in eighths of a unit and a name spelled
// with macros.
constexpr size_t MAX_BOX_NAME = 16383;
constexpr size_t MAX_POINT_NAME = 16382;

// Point-style names spell these texts as macros.
struct NameMacro {
  std::string_view text;
  std::string_view macro;
};
// No text here is the start of another, and neither is any macro, so the order of the table does
// not matter. A new entry that breaks this would make the first match win.
constexpr NameMacro kNameMacros[] = {{" ", "$loc_name_separator"}, {"SSG", "$loc_name_ssg"}, {"NG", "$loc_name_ng"},
                                     {"SNG", "$loc_name_sng"},     {"GL", "$loc_name_gl"},   {"RL", "$loc_name_rl"},
                                     {"LG", "$loc_name_lg"},       {"GA", "$loc_name_ga"},   {"YA", "$loc_name_ya"},
                                     {"RA", "$loc_name_ra"},       {"MEGA", "$loc_name_mh"}};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A decimal number at the start of text ("-12.5", "3e2"), 0 when there is
// none; never hexadecimal, infinite or NaN.
float ReadDecimal(const char* text) {
  const char* p = text;
  double sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  double value = 0;
  bool digits = false;
  for (; *p >= '0' && *p <= '9'; p++, digits = true) value = value * 10 + (*p - '0');
  if (*p == '.') {
    double scale = 0.1;
    for (p++; *p >= '0' && *p <= '9'; p++, scale *= 0.1, digits = true) value += (*p - '0') * scale;
  }
  // Text such as "-" or "." has no digits and counts as 0.
  if (!digits) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    int esign = 1;
    if (*q == '+' || *q == '-') esign = *q++ == '-' ? -1 : 1;
    int exponent = 0;
    // Digits are consumed to the end but stop counting once the exponent reaches 400, so it is at
    // most 3999. That avoids integer overflow and bounds the loop below.
    for (; *q >= '0' && *q <= '9'; q++)
      if (exponent < 400) exponent = exponent * 10 + (*q - '0');
    for (; exponent > 0; exponent--) value = esign > 0 ? value * 10 : value / 10;
  }
  return static_cast<float>(sign * value);
}

// Exact comparison is enough because a point is stored with the same values in both corners. A box
// given two equal corners counts as a point too.
bool IsPoint(const LocationNode* n) {
  return n->mins[0] == n->maxs[0] && n->mins[1] == n->maxs[1] && n->mins[2] == n->maxs[2];
}

bool LevelLoaded() { return cls.state == ca_connected && cl.world_model; }

// Moves the point to the closest spot of the box on each axis, so inside the box the result is 0.
// For a box from 0 to 10 on each axis and the point 13 5 14 the sum is 9 + 0 + 16 = 25.
float DistanceSquared(const LocationNode* node, const float point[3]) {
  float sum = 0;
  for (int k = 0; k < 3; k++) {
    float nearest = point[k] < node->mins[k] ? node->mins[k] : point[k] > node->maxs[k] ? node->maxs[k] : point[k];
    float d = point[k] - nearest;
    sum += d * d;
  }
  return sum;
}

// Returns the address of the null link that ends the list. With an empty list that is the head
// itself, so AddNode needs no special case.
LocationNode** TailLink() {
  LocationNode** tail = &cl.location_nodes;
  while (*tail) tail = &(*tail)->next;
  return tail;
}

// Appends at *tail, the list's end, and returns the new end; a file load keeps
// that end instead of walking the whole list for every line.
LocationNode** AddNode(LocationNode** tail, const float a[3], const float b[3], std::string_view name) {
  if (!cls.level_pool) return tail;
  // Node, characters and terminator share one block, so freeing the node frees the name as well.
  auto* node = static_cast<LocationNode*>(MEM_ALLOC(cls.level_pool, sizeof(LocationNode) + name.size() + 1));
  if (!node) return tail;
  node->next = nullptr;
  node->name = reinterpret_cast<char*>(node + 1);
  if (!name.empty()) memcpy(node->name, name.data(), name.size());
  node->name[name.size()] = 0;
  for (int k = 0; k < 3; k++) {
    // The corners are sorted per axis, so a caller may pass any two opposite ones: 5 0 0 and 1 2 3
    // become mins 1 0 0 and maxs 5 2 3. DistanceSquared relies on this order.
    node->mins[k] = a[k] < b[k] ? a[k] : b[k];
    node->maxs[k] = a[k] < b[k] ? b[k] : a[k];
  }
  *tail = node;
  return &node->next;
}

// A point name as read from a file: macros back to their texts.
std::string ExpandNameMacros(std::string_view rest) {
  std::string name;
  for (size_t i = 0; i < rest.size() && name.size() < MAX_POINT_NAME; i++) {
    bool replaced = false;
    if (rest[i] == '$') {
      for (const NameMacro& m : kNameMacros) {
        if (rest.substr(i, m.macro.size()) != m.macro) continue;
        name += m.text;
        // One less than the macro's length, since the loop's own i++ steps over the last
        // character.
        i += m.macro.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) name += rest[i];
  }
  if (name.size() > MAX_POINT_NAME) name.resize(MAX_POINT_NAME);
  return name;
}

// A point name as written to a file: texts to their macros.
std::string SpellNameMacros(std::string_view text) {
  // Scans from the left and replaces matches inside words too; ExpandNameMacros undoes both. "RL
  // room" becomes "$loc_name_rl$loc_name_separatorroom". The size limit applies to the spelled
  // text, which can be much longer than the name.
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < MAX_POINT_NAME; i++) {
    bool replaced = false;
    for (const NameMacro& m : kNameMacros) {
      if (text.substr(i, m.text.size()) != m.text) continue;
      out += m.macro;
      i += m.text.size() - 1;
      replaced = true;
      break;
    }
    if (!replaced) out += text[i];
  }
  if (out.size() > MAX_POINT_NAME) out.resize(MAX_POINT_NAME);
  return out;
}

// One trimmed, non-empty line of a location file; returns the list's end.
LocationNode** ParseLine(LocationNode** tail, const std::string& line) {
  if (line.size() >= 2 && line[0] == '/' && line[1] == '/') return tail;
  float numbers[6];
  // Three numbers are expected until a comma follows one of them, which raises the limit to six.
  // Thus "80 160 24 RL" stops after 24 and leaves "RL" as the name.
  int count = 0, limit = 3;
  const char* p = line.c_str();
  while (*p && count < limit) {
    numbers[count++] = ReadDecimal(p);
    while (*p && !IsBlank(*p) && *p != ',') p++;
    if (*p == ',') {
      limit = 6;
      p++;
    }
    while (*p && IsBlank(*p)) p++;
  }
  std::string_view rest(p);
  if (count == 6) {
    // A box line without a quoted name is ignored, as is a line with too few numbers.
    if (rest.empty() || rest[0] != '"') return tail;
    // The closing quote is the line's last character; a line ending at the
    // opening quote has none and an empty name.
    std::string_view name = rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : std::string_view();
    if (name.size() > MAX_BOX_NAME) name = name.substr(0, MAX_BOX_NAME);
    return AddNode(tail, numbers, numbers + 3, name);
  }
  if (count == 3) {
    float point[3];
    // Files hold points in eighths of a unit, so 80 160 24 becomes 10 20 3. CL_Locs_Save_f
    // multiplies by 8 to match.
    for (int k = 0; k < 3; k++) point[k] = numbers[k] * 0.125f;
    return AddNode(tail, point, point, ExpandNameMacros(rest));
  }
  return tail;
}

void ParseFile(const char* text, size_t size) {
  size_t pos = 0;
  LocationNode** tail = TailLink();
  while (pos < size) {
    size_t end = pos;
    while (end < size && text[end] != '\r' && text[end] != '\n') end++;
    size_t next = end + 1;
    if (end + 1 < size && text[end] == '\r' && text[end + 1] == '\n') next++;
    size_t first = pos, last = end;
    while (first < last && IsBlank(text[first])) first++;
    while (last > first && IsBlank(text[last - 1])) last--;
    // The copy gives ParseLine a terminated string; the file text itself is bounded here only by
    // size.
    if (last > first) tail = ParseLine(tail, std::string(text + first, last - first));
    pos = next;
  }
}

// The world model's file name without directory or extension.
std::string WorldBaseName() {
  std::string base = FS_BaseNameOf(cl.world_model->name);
  // Cuts at the last dot only, so "a.b.bsp" keeps "a.b".
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  return base;
}

void Locs_Add_f() {
  int argc = Cmd_ArgCount();
  // The count includes the command: 5 is one point and a name, 8 is two corners and a name. A name
  // with spaces has to be quoted to stay one argument.
  if (argc != 5 && argc != 8) {
    Con_PrintFormat("usage: %s x y z[ x y z] name\n", Cmd_ArgAt(0));
    return;
  }
  float a[3], b[3];
  for (int k = 0; k < 3; k++) a[k] = ReadDecimal(Cmd_ArgAt(1 + k));
  if (argc == 5) {
    CL_Locs_AddNode(a, a, Cmd_ArgAt(4));
    return;
  }
  for (int k = 0; k < 3; k++) b[k] = ReadDecimal(Cmd_ArgAt(4 + k));
  CL_Locs_AddNode(a, b, Cmd_ArgAt(7));
}

void Locs_RemoveNearest_f() {
  LocationNode* node = CL_Locs_Nearest(r_view.view.origin);
  if (!node) {
    Con_PrintText("no loc point or box found for your location\n");
    return;
  }
  CL_Locs_FreeNode(node);
}

void Locs_Clear_f() { CL_Locs_Clear(); }

}  // namespace

void CL_Locs_AddNode(const float a[3], const float b[3], const char* name) {
  AddNode(TailLink(), a, b, name ? name : "");
}

LocationNode* CL_Locs_Nearest(const float point[3]) {
  LocationNode* best = nullptr;
  float bestdist = 0;
  for (LocationNode* node = cl.location_nodes; node; node = node->next) {
    float dist = DistanceSquared(node, point);
    // With equal distances the node added first wins.
    if (!best || dist < bestdist) {
      best = node;
      bestdist = dist;
    }
    // Under one unit the search ends, so among overlapping boxes holding the point the earliest in
    // the list is chosen, not the smallest.
    if (dist < 1) break;
  }
  return best;
}

void CL_Locs_Describe(char* buffer, size_t size, const float* point) {
  if (!size) return;
  if (const LocationNode* node = CL_Locs_Nearest(point))
    Text_Snprintf(buffer, size, "%s", node->name);
  else
    Text_Snprintf(buffer, size, "LOC=%.0f:%.0f:%.0f", point[0], point[1], point[2]);
}

void CL_Locs_FreeNode(LocationNode* node) {
  // Walks the links rather than the nodes, so removing the head works like removing any other
  // node. A pointer not in the list is reported and not freed.
  for (LocationNode** link = &cl.location_nodes; *link; link = &(*link)->next) {
    if (*link != node) continue;
    *link = node->next;
    MEM_FREE(node);
    return;
  }
  Con_PrintFormat("CL_Locs_FreeNode: no such node! (%p)\n", static_cast<void*>(node));
}

void CL_Locs_Clear() {
  while (cl.location_nodes) CL_Locs_FreeNode(cl.location_nodes);
}

void CL_Locs_Reload_f() {
  if (!LevelLoaded()) {
    Con_PrintText("No level loaded!\n");
    return;
  }
  // The old list goes before the file is looked for, so a level without a location file ends up
  // with none.
  CL_Locs_Clear();
  char name[128];
  // Four bytes are held back for ".loc". For "maps/e1m1.bsp" the first try is "maps/e1m1.loc" and
  // the second "locs/e1m1.loc".
  FS_CopyWithoutExtension(cl.world_model->name, name, sizeof(name) - 4);
  Text_Snprintf(name + strlen(name), sizeof(name) - strlen(name), ".loc");
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(name, cls.level_pool, true, &size);
  if (!data) {
    std::string fallback = "locs/" + WorldBaseName() + ".loc";
    data = FS_LoadFile(fallback.c_str(), cls.level_pool, true, &size);
  }
  if (!data) return;
  ParseFile(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  // The text can go now because AddNode copied each name into its node.
  MEM_FREE(data);
}

void CL_Locs_Save_f() {
  if (!cl.location_nodes) {
    Con_PrintText("No loc points/boxes exist!\n");
    return;
  }
  if (!LevelLoaded()) {
    Con_PrintText("No level loaded!\n");
    return;
  }
  // Always beside the maps, whatever the world model's name holds.
  std::string path = "maps/" + WorldBaseName() + ".loc";
  bool boxes = false, points = false;
  for (const LocationNode* n = cl.location_nodes; n; n = n->next) (IsPoint(n) ? points : boxes) = true;
  VFile* file = FS_OpenReplacement(path.c_str(), false, true);
  if (!file) return;
  // The comment header is written only when a box exists; a file of points alone starts directly
  // with its first point.
  if (boxes) {
    char date[32];
    time_t now = time(nullptr);
    struct tm local;
    strftime(date, sizeof(date), "%Y-%m-%d", localtime_r(&now, &local));
    FS_PrintFormat(file, "// %s %s saved by %s\n// x,y,z,x,y,z,\"name\"\n\n", path.c_str(), date, host_versionstring);
    if (points)
      Con_PrintText("Warning: this file mixes point-style and box-style locations; other programs may not read it\n");
  }
  for (const LocationNode* n = cl.location_nodes; n; n = n->next) {
    if (!IsPoint(n)) {
      FS_PrintFormat(file, "%.1f,%.1f,%.1f,%.1f,%.1f,%.1f,\"%s\"\n", n->mins[0], n->mins[1], n->mins[2], n->maxs[0],
                     n->maxs[1], n->maxs[2], n->name);
    } else {
      // Written as whole eighths: 10.5 is saved as 84 and read back as 10.5, while anything finer
      // than an eighth is rounded.
      FS_PrintFormat(file, "%.0f %.0f %.0f %s\n", n->mins[0] * 8, n->mins[1] * 8, n->mins[2] * 8,
                     SpellNameMacros(n->name).c_str());
    }
  }
  FS_CloseFile(file);
}

void CL_Locs_RegisterCommands() {
  Cmd_AddCommand("locs_add", Locs_Add_f,
                 "add a point or box location (usage: x y z[ x y z] \"name\", if two sets of xyz are supplied it is a "
                 "box, otherwise point)");
  Cmd_AddCommand("locs_removenearest", Locs_RemoveNearest_f,
                 "remove the nearest point or box (note: you need to be very near a box to remove it)");
  Cmd_AddCommand("locs_clear", Locs_Clear_f, "remove all loc points/boxes");
  Cmd_AddCommand("locs_reload", CL_Locs_Reload_f, "reload .loc file for this map");
  Cmd_AddCommand("locs_save", CL_Locs_Save_f,
                 "save .loc file for this map containing currently defined points and boxes");
}
