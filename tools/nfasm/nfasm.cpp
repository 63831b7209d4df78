// The assembler: reads the text form line by line, lays out globals, fields,
// functions and strings, resolves operands and labels, and writes the
// program file little-endian whatever the host's byte order.
#include "nfasm.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

// Works in two passes over one shared set of tables. Run first feeds the text to Line, which
// allocates global and field words, records functions and labels, and stores statements with their
// operands still as text. Once the whole source is read, Run turns the operands into 16-bit
// numbers, so code may name functions, globals and labels that appear further down, and literals
// get their words only then. Emit writes the tables after the last check. Errors travel through
// error_, which Run tests between steps, and current_ decides whether a declaration is local or
// global.
enum Type { T_VOID, T_STRING, T_FLOAT, T_VECTOR, T_ENTITY, T_FIELD, T_FUNCTION, T_POINTER };

// Must keep the order of enum Type: ParseType returns the index of the matching name as the type
// number, and that number is written into the definitions.
const char* const kTypeNames[] = {"void", "string", "float", "vector", "entity", "field", "function", "pointer"};

// The position of a name is the opcode number written to the file, so entries can't be reordered.
// ShapeOf relies on the same numbers: store_f is 31 and goto is 61.
const char* const kOpcodes[] = {
    "done",      "mul_f",     "mul_v",     "mul_fv",    "mul_vf",    "div",       "add_f",     "add_v",
    "sub_f",     "sub_v",     "eq_f",      "eq_v",      "eq_s",      "eq_e",      "eq_fnc",    "ne_f",
    "ne_v",      "ne_s",      "ne_e",      "ne_fnc",    "le",        "ge",        "lt",        "gt",
    "field_f",   "field_v",   "field_s",   "field_ent", "field_fld", "field_fnc", "address",   "store_f",
    "store_v",   "store_s",   "store_ent", "store_fld", "store_fnc", "storep_f",  "storep_v",  "storep_s",
    "storep_ent", "storep_fld", "storep_fnc", "return",  "not_f",     "not_v",     "not_s",     "not_ent",
    "not_fnc",   "if",        "ifnot",     "call0",     "call1",     "call2",     "call3",     "call4",
    "call5",     "call6",     "call7",     "call8",     "state",     "goto",      "and",       "or",
    "bitand",    "bitor",
};
// Has to equal the number of names above, because Line scans the table up to this bound.
constexpr int kNumOpcodes = 66;

// Operand shape of an opcode: which of a, b, c are written in the text, and
// which one is a branch target.
struct Shape {
  // With "ac" the second operand of not_f lands in slot c, and b stays 0. A '?' makes the operand
  // before it optional. Lower-case 't' is a target in slot a, upper-case 'T' one in slot b.
  const char* slots;  // letters of the operands in text order: a, b, c; 't' = branch target in its slot
};

Shape ShapeOf(int op) {
  if (op == 0 || op == 43) return {"a?"};
  if (op >= 31 && op <= 42) return {"ab"};
  if (op >= 44 && op <= 48) return {"ac"};
  if (op == 49 || op == 50) return {"aT"};  // target in b
  if (op >= 51 && op <= 59) return {"a"};
  if (op == 60) return {"ab"};
  if (op == 61) return {"t"};  // target in a
  return {"abc"};
}

struct Symbol {
  // Index of a 32-bit word in globals_, not a byte offset.
  int ofs;
  int type;
};

// One instruction on its way through both passes: Line fills operand with text, Run puts the
// resolved numbers into rawvalue, and Emit writes rawvalue alone. A raw statement has its numbers
// from the start.
struct Statement {
  int op;
  std::string operand[3];  // text per slot a, b, c (empty = 0)
  bool raw;
  int rawvalue[3];
  int line;
  // Index into functions_; the second pass needs it to find the labels and locals that the
  // statement can see.
  int function;
};

struct Function {
  std::string name;
  std::string file;
  // Index into statements_ for a function with a body; for a builtin the negated number, so
  // builtin 3 is stored as -3.
  int first_statement;
  int parm_start;
  // Words from parm_start on, parameters included; set when 'end' is reached.
  int locals;
  int numparms;
  unsigned char parm_size[8];
  std::unordered_map<std::string, Symbol> localsyms;
  std::unordered_map<std::string, int> labels;
};

struct Def {
  // Bit 0x8000 marks a saved definition, so a saved vector is 0x8003.
  int type;
  int ofs;
  int name;
};

class Assembler {
 public:
  Assembler(const std::string& sourcename, const NfAsmOptions& options) : sourcename_(sourcename), options_(options) {
    // Takes offset 0, so AddString returns 1 or more and 0 can mark a definition without a name.
    strings_.push_back(0);
    // Words 0 to 27 are reserved: RETURN is word 1, and PARM0 to PARM7 take three words each from
    // word 4, which ends at 4 + 8 * 3 - 1 = 27. The first declared global gets word 28.
    globals_.resize(28, 0);
    fielddefs_.push_back({T_VOID, 0, 0});
    // Function 0 is a placeholder, so a function word holding 0 refers to no declared function.
    functions_.push_back(Function{});
    functions_[0].file = "";
    // A 'done' that belongs to no function; the first body therefore starts at statement 1, and so
    // does Run's resolving loop.
    statements_.push_back(Statement{0, {}, false, {0, 0, 0}, 0, 0});
  }

  bool Run(const std::string& source, std::vector<unsigned char>* program, std::vector<unsigned char>* lno,
           std::string* error);

 private:
  bool Fail(const std::string& message) {
    // The first message wins. Run ignores what Line returns and stops on error_ instead, so a
    // failure must go through here to be noticed.
    if (error_.empty()) error_ = sourcename_ + ":" + std::to_string(line_) + ": " + message;
    return false;
  }
  int AddString(const std::string& s) {
    // Equal strings share one offset, which stays valid because the table only grows.
    auto it = stringofs_.find(s);
    if (it != stringofs_.end()) return it->second;
    int ofs = static_cast<int>(strings_.size());
    strings_.insert(strings_.end(), s.begin(), s.end());
    strings_.push_back(0);
    stringofs_[s] = ofs;
    return ofs;
  }
  // Words are handed out in sequence, zeroed and never given back. Locals come from the same
  // array, so each function has words of its own.
  int AllocGlobal(int words) {
    int ofs = static_cast<int>(globals_.size());
    globals_.resize(globals_.size() + words, 0);
    return ofs;
  }
  static int WordsOf(int type) { return type == T_VECTOR ? 3 : 1; }
  bool ParseType(const std::string& word, int* type);
  bool DeclareGlobal(const std::string& name, int type, bool saved, const std::string& init);
  bool SetInitial(int ofs, int type, const std::string& text);
  bool ParseParams(const std::string& text, Function* f);
  bool Line(const std::string& text);
  bool ResolveOperand(const Statement& s, int slot, bool target, int index, uint16_t* out);
  bool Immediate(const std::string& text, uint16_t* out);
  // Fails unless every named function has a body; kind names the program.
  template <size_t N>
  void RequireFunctions(const char* const (&names)[N], const char* kind) {
    line_ = 0;
    for (const char* name : names) {
      bool defined = false;
      for (size_t i = 1; i < functions_.size() && !defined; i++)
        defined = functions_[i].name == name && functions_[i].first_statement >= 0;
      if (!defined) Fail(std::string("a ") + kind + " program needs the function '" + name + "'");
    }
  }
  void Emit(std::vector<unsigned char>* out);

  std::string sourcename_;
  NfAsmOptions options_;
  std::string error_;
  // Line number that Fail reports. It counts from 1 while the source is read, stays 0 during the
  // client preamble and is set back to each statement's own line in the second pass.
  int line_ = 0;
  std::vector<char> strings_;
  std::map<std::string, int> stringofs_;
  std::vector<uint32_t> globals_;
  std::vector<Def> globaldefs_;
  std::vector<Def> fielddefs_;
  std::vector<Function> functions_;
  std::vector<Statement> statements_;
  std::unordered_map<std::string, Symbol> symbols_;
  // Keyed by the literal as written, so two uses of 1 share a word while 1 and 1.0 get separate
  // ones.
  std::map<std::string, int> immediates_;
  int entityfields_ = 0;
  // While negative, the header gets the counted entityfields_.
  int forcedentityfields_ = -1;
  int current_ = -1;  // function being assembled
  int currentline_ = 0;  // where it began
};

// Also removes the carriage return of CRLF sources. The casts matter because isspace is undefined
// for negative char values.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

// Splits at top-level commas (commas inside quotes stay).
std::vector<std::string> SplitOperands(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (quote) {
      cur += c;
      // The escaped character is copied together with its backslash, so \" doesn't end the quote;
      // Unquote decodes the pair later.
      if (c == '\\' && i + 1 < s.size()) cur += s[++i];
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
      cur += c;
    } else if (c == ',') {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Blank text gives no operands, but a trailing comma gives an empty one: "a," yields two
  // entries, and both count when the number of operands is checked.
  if (!Trim(cur).empty() || !out.empty()) out.push_back(Trim(cur));
  return out;
}

// Removes a comment (# or ;) outside quotes.
std::string StripComment(const std::string& s) {
  char quote = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (quote) {
      // Without this skip an escaped quote would end the string, and a later # or ; inside it
      // would cut the line.
      if (c == '\\') i++;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' || c == ';') {
      return s.substr(0, i);
    }
  }
  return s;
}

bool Unquote(const std::string& text, std::string* out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  out->clear();
  for (size_t i = 1; i + 1 < text.size(); i++) {
    char c = text[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    // A backslash right before the last quote has escaped it, so the literal has no end.
    if (++i + 1 > text.size() - 1) return false;
    char e = text[i];
    switch (e) {
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case 'r': *out += '\r'; break;
      case 'a': *out += '\a'; break;
      case 'b': *out += '\b'; break;
      case 'x': {
        // Two hex digits follow the x: \x41 gives the byte 65.
        std::string hex = text.substr(i + 1, 2);
        *out += static_cast<char>(strtol(hex.c_str(), nullptr, 16));
        i += 2;
        break;
      }
      default: *out += e; break;
    }
  }
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end;
  *value = strtod(text.c_str(), &end);
  // The whole text has to be consumed, so 12abc is refused; strtod also takes forms such as 0x10.
  return *end == 0;
}

// Copies the bit pattern instead of converting the value, since global words are raw 32-bit data:
// 1.0 becomes 0x3f800000.
uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

bool Assembler::ParseType(const std::string& word, int* type) {
  for (int i = 0; i < 8; i++) {
    if (word == kTypeNames[i]) {
      *type = i;
      return true;
    }
  }
  return Fail("unknown type '" + word + "'");
}

// The caller has already allocated the words, three for a vector. A leading % bypasses the type
// and sets a single raw word: %5 stores the integer 5, while a float 5 stores 0x40a00000.
bool Assembler::SetInitial(int ofs, int type, const std::string& text) {
  std::string s;
  double v;
  if (text.size() > 1 && text[0] == '%') {
    globals_[ofs] = static_cast<uint32_t>(strtoul(text.c_str() + 1, nullptr, 0));
  } else if (type == T_STRING) {
    if (!Unquote(text, &s)) return Fail("string value expected: " + text);
    globals_[ofs] = static_cast<uint32_t>(AddString(s));
  } else if (type == T_VECTOR) {
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return Fail("vector value expected: " + text);
    const char* p = text.c_str() + 1;
    for (int i = 0; i < 3; i++) {
      // strtod steps from number to number. For '1 2' the third call meets the closing quote,
      // doesn't move and gives 0.
      char* end;
      globals_[ofs + i] = FloatBits(static_cast<float>(strtod(p, &end)));
      p = end;
    }
  } else if (ParseNumber(text, &v)) {
    globals_[ofs] = FloatBits(static_cast<float>(v));
  } else {
    return Fail("bad value: " + text);
  }
  return true;
}

bool Assembler::DeclareGlobal(const std::string& name, int type, bool saved, const std::string& init) {
  // Inside a function the name goes into that function's own table, so two functions may use the
  // same local name and a local may hide a global.
  auto& table = current_ >= 0 ? functions_[current_].localsyms : symbols_;
  if (table.count(name)) return Fail("'" + name + "' declared twice");
  int ofs = AllocGlobal(WordsOf(type));
  table[name] = {ofs, type};
  globaldefs_.push_back({type | (saved ? 0x8000 : 0), ofs, AddString(name)});
  if (type == T_VECTOR) {
    // The component definitions overlay the vector's words, so nothing more is allocated. Their
    // names go only into the definitions, not into the table where operands are looked up.
    for (int i = 0; i < 3; i++) {
      std::string component = name + "_" + static_cast<char>('x' + i);
      globaldefs_.push_back({T_FLOAT, ofs + i, AddString(component)});
    }
  }
  if (!init.empty()) return SetInitial(ofs, type, init);
  return true;
}

// For a builtin current_ is -1 and only the sizes are recorded; for a function current_ is already
// set, and each parameter also becomes a local. With parm_start 29, (vector org, float dist) gives
// sizes 3 and 1 and puts org at 29 and dist at 32.
bool Assembler::ParseParams(const std::string& text, Function* f) {
  f->numparms = 0;
  std::string inner = Trim(text);
  if (inner.empty()) return true;
  for (const std::string& p : SplitOperands(inner)) {
    size_t space = p.find_first_of(" \t");
    if (space == std::string::npos) return Fail("parameter needs a type and a name: " + p);
    int type;
    if (!ParseType(Trim(p.substr(0, space)), &type)) return false;
    if (f->numparms >= 8) return Fail("more than 8 parameters");
    f->parm_size[f->numparms++] = static_cast<unsigned char>(WordsOf(type));
    if (current_ >= 0 && !DeclareGlobal(Trim(p.substr(space)), type, false, "")) return false;
  }
  return true;
}

bool Assembler::Line(const std::string& raw) {
  std::string text = Trim(StripComment(raw));
  if (text.empty()) return true;
  size_t space = text.find_first_of(" \t");
  std::string word = text.substr(0, space);
  std::string rest = space == std::string::npos ? "" : Trim(text.substr(space));
  // Only the keyword is lowered; names in text and rest keep their case and are compared exactly.
  for (char& c : word) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));

  bool saved = false;
  if (word == "saved") {
    saved = true;
    space = rest.find_first_of(" \t");
    word = rest.substr(0, space);
    rest = space == std::string::npos ? "" : Trim(rest.substr(space));
  }

  if (word == "global" || word == "local" || word == "field") {
    // Refusing globals inside a function also keeps foreign words out of the contiguous range that
    // its parameters and locals occupy.
    if ((word == "local") != (current_ >= 0) && word != "field")
      return Fail(word == "local" ? "'local' outside a function" : "'global' inside a function");
    if (word == "field" && current_ >= 0) return Fail("'field' inside a function");
    space = rest.find_first_of(" \t");
    if (space == std::string::npos) return Fail(word + " needs a type and a name");
    int type;
    if (!ParseType(rest.substr(0, space), &type)) return false;
    std::string decl = Trim(rest.substr(space));
    std::string init;
    size_t eq = decl.find('=');
    if (eq != std::string::npos) {
      init = Trim(decl.substr(eq + 1));
      decl = Trim(decl.substr(0, eq));
    }
    if (word != "field") return DeclareGlobal(decl, type, saved, init);
    // Field offsets count words within an entity, apart from the globals: after a float at 0 a
    // vector takes 1 to 3, and the next field starts at 4.
    int ofs = entityfields_;
    entityfields_ += WordsOf(type);
    fielddefs_.push_back({type | (saved ? 0x8000 : 0), ofs, AddString(decl)});
    if (type == T_VECTOR)
      for (int i = 0; i < 3; i++)
        fielddefs_.push_back({T_FLOAT, ofs + i, AddString(decl + "_" + static_cast<char>('x' + i))});
    // A field is also a global whose word holds the field's offset, which lets statements name it
    // as an operand. current_ is -1 here, so the entry lands in symbols_, where the next line
    // looks for it.
    if (!DeclareGlobal(decl, T_FIELD, false, "")) return false;
    globals_[symbols_[decl].ofs] = static_cast<uint32_t>(ofs);
    if (type == T_VECTOR)
      for (int i = 0; i < 3; i++) {
        std::string c = decl + "_" + static_cast<char>('x' + i);
        if (!DeclareGlobal(c, T_FIELD, false, "")) return false;
        globals_[symbols_[c].ofs] = static_cast<uint32_t>(ofs + i);
      }
    return true;
  }
  if (word == "entityfields") {
    double v;
    if (!ParseNumber(rest, &v)) return Fail("entityfields needs a number");
    // Replaces only the count in the header; the fields keep the offsets they were given.
    forcedentityfields_ = static_cast<int>(v);
    return true;
  }
  if (word == "builtin" || word == "function") {
    if (current_ >= 0) return Fail("'" + word + "' inside a function");
    Function f{};
    std::string head = rest, params;
    size_t open = rest.find('(');
    if (open != std::string::npos) {
      size_t close = rest.find(')', open);
      if (close == std::string::npos) return Fail("missing ')'");
      params = rest.substr(open + 1, close - open - 1);
      // Takes the parameter list out so that the name and what follows it split as one:
      // "fix(entity e) 3" becomes "fix 3".
      head = Trim(rest.substr(0, open)) + " " + Trim(rest.substr(close + 1));
    }
    std::vector<std::string> words;
    for (size_t i = 0; i < head.size();) {
      while (i < head.size() && isspace(static_cast<unsigned char>(head[i]))) i++;
      size_t j = i;
      if (i < head.size() && head[i] == '"') {
        // A quoted word stays whole, so a file name may contain spaces.
        j = head.find('"', i + 1);
        j = j == std::string::npos ? head.size() : j + 1;
      } else {
        while (j < head.size() && !isspace(static_cast<unsigned char>(head[j]))) j++;
      }
      if (j > i) words.push_back(head.substr(i, j - i));
      i = j;
    }
    if (words.empty()) return Fail(word + " needs a name");
    f.name = words[0];
    f.file = sourcename_;
    int index = static_cast<int>(functions_.size());
    if (symbols_.count(f.name)) return Fail("'" + f.name + "' declared twice");
    if (word == "builtin") {
      double n;
      if (words.size() < 2 || !ParseNumber(words[1], &n)) return Fail("builtin needs a number");
      f.first_statement = -static_cast<int>(n);
      if (!ParseParams(params, &f)) return false;
    } else {
      for (size_t i = 1; i + 1 < words.size(); i++)
        if (words[i] == "file" && !Unquote(words[i + 1], &f.file)) return Fail("file needs a quoted name");
      // The body begins at the next statement to be stored.
      f.first_statement = static_cast<int>(statements_.size());
    }
    functions_.push_back(f);
    if (!DeclareGlobal(f.name, T_FUNCTION, false, "")) return false;
    // The function's global holds its index in functions_, which is how a call operand that names
    // the function finds it.
    globals_[symbols_[f.name].ofs] = static_cast<uint32_t>(index);
    if (word == "function") {
      // Set only now, because the function's own name had to go into symbols_; declarations from
      // here to 'end' are local.
      current_ = index;
      currentline_ = line_;
      // Read after the word for the name was allocated, so the first parameter gets exactly this
      // offset.
      functions_[index].parm_start = static_cast<int>(globals_.size());
      // The pointer into functions_ stays valid, since declaring parameters adds globals and
      // strings but no functions.
      if (!ParseParams(params, &functions_[index])) return false;
    }
    return true;
  }
  if (word == "end") {
    if (current_ < 0) return Fail("'end' outside a function");
    Function& f = functions_[current_];
    // Literals used in the body aren't included, because their words are allocated after the last
    // line has been read.
    f.locals = static_cast<int>(globals_.size()) - f.parm_start;
    current_ = -1;
    return true;
  }
  if (current_ < 0) return Fail("statement outside a function: " + text);
  if (word.size() > 1 && word.back() == ':' && rest.empty()) {
    // Cut from text because word has been lowered. A label stands for the next statement stored,
    // so several labels may share one.
    std::string label = text.substr(0, text.size() - 1);
    if (functions_[current_].labels.count(label)) return Fail("label '" + label + "' defined twice");
    functions_[current_].labels[label] = static_cast<int>(statements_.size());
    return true;
  }
  Statement s{};
  s.line = line_;
  s.function = current_;
  if (word == "raw") {
    std::vector<std::string> parts = SplitOperands(rest);
    if (parts.size() != 4) return Fail("raw needs opcode, a, b, c");
    double v;
    if (!ParseNumber(parts[0], &v)) return Fail("raw opcode must be a number");
    s.op = static_cast<int>(v);
    // The numbers are taken as given, with no check against the opcode table or its shapes, and
    // Run skips the statement when it resolves operands.
    s.raw = true;
    for (int i = 0; i < 3; i++) {
      if (!ParseNumber(parts[i + 1], &v)) return Fail("raw operands must be numbers");
      s.rawvalue[i] = static_cast<int>(v);
    }
    statements_.push_back(s);
    return true;
  }
  s.op = -1;
  for (int i = 0; i < kNumOpcodes; i++)
    if (word == kOpcodes[i]) s.op = i;
  if (s.op < 0) return Fail("unknown opcode '" + word + "'");
  std::vector<std::string> parts = SplitOperands(rest);
  const char* slots = ShapeOf(s.op).slots;
  size_t required = 0, allowed = strlen(slots);
  for (const char* p = slots; *p; p++)
    if (*p != '?') required++;
  // strlen counts the '?' as well; "a?" really allows no operand or one.
  if (slots[1] == '?') allowed = 1;
  if (parts.size() < (slots[1] == '?' ? 0 : required) || parts.size() > allowed)
    return Fail("wrong number of operands for " + word);
  for (size_t i = 0; i < parts.size(); i++) {
    char slot = slots[i];
    int index = slot == 't' || slot == 'a' ? 0 : slot == 'T' || slot == 'b' ? 1 : 2;
    // Slots that the shape doesn't mention keep an empty text, which resolves to 0.
    s.operand[index] = parts[i];
  }
  statements_.push_back(s);
  return true;
}

// Allocates a constant on the first use of a literal and returns the same words afterwards,
// whichever function asks. ResolveOperand has ruled out empty text, so text[0] can be read.
bool Assembler::Immediate(const std::string& text, uint16_t* out) {
  auto it = immediates_.find(text);
  if (it != immediates_.end()) {
    *out = static_cast<uint16_t>(it->second);
    return true;
  }
  int ofs;
  std::string s;
  if (text[0] == '"') {
    if (!Unquote(text, &s)) return Fail("bad string literal " + text);
    ofs = AllocGlobal(1);
    globals_[ofs] = static_cast<uint32_t>(AddString(s));
    globaldefs_.push_back({T_STRING, ofs, 0});
  } else if (text[0] == '\'') {
    ofs = AllocGlobal(3);
    if (!SetInitial(ofs, T_VECTOR, text)) return false;
  } else {
    ofs = AllocGlobal(1);
    if (!SetInitial(ofs, T_FLOAT, text)) return false;
  }
  // An operand is 16 bits wide. A vector that starts at 65534 passes here and is caught by Run's
  // check of the total.
  if (ofs > 65535) return Fail("too many globals");
  immediates_[text] = ofs;
  *out = static_cast<uint16_t>(ofs);
  return true;
}

// Tries the forms in a fixed order: branch target, @offset, RETURN, PARM0 to PARM7, local, global,
// literal. Reserved words therefore win over declared names, and names win over anything strtod
// would accept as a number.
bool Assembler::ResolveOperand(const Statement& s, int slot, bool target, int index, uint16_t* out) {
  const std::string& text = s.operand[slot];
  *out = 0;
  if (text.empty()) return true;
  if (target) {
    const Function& f = functions_[s.function];
    auto it = f.labels.find(text);
    double v;
    int distance;
    // Branches are relative to the branching statement: from statement 10 a label at 7 gives -3,
    // stored as 0xFFFD. A number in place of a label is the distance itself.
    if (it != f.labels.end()) distance = it->second - index;
    else if (ParseNumber(text, &v)) distance = static_cast<int>(v);
    else return Fail("unknown label '" + text + "'");
    *out = static_cast<uint16_t>(static_cast<int16_t>(distance));
    return true;
  }
  if (text[0] == '@') {
    *out = static_cast<uint16_t>(strtoul(text.c_str() + 1, nullptr, 0));
    return true;
  }
  if (text == "RETURN") {
    *out = 1;
    return true;
  }
  // Each parameter slot is three words wide, enough for a vector: PARM2 is 4 + 3 * 2 = 10.
  if (text.size() == 5 && !text.compare(0, 4, "PARM") && text[4] >= '0' && text[4] <= '7') {
    *out = static_cast<uint16_t>(4 + 3 * (text[4] - '0'));
    return true;
  }
  const Function& f = functions_[s.function];
  // The offsets found here are narrowed without a check, because Run refuses the program before
  // writing it if the globals exceed 65536 words.
  auto local = f.localsyms.find(text);
  if (local != f.localsyms.end()) {
    *out = static_cast<uint16_t>(local->second.ofs);
    return true;
  }
  auto global = symbols_.find(text);
  if (global != symbols_.end()) {
    *out = static_cast<uint16_t>(global->second.ofs);
    return true;
  }
  double v;
  if (text[0] == '"' || text[0] == '\'' || (text[0] == '%' && text.size() > 1) || ParseNumber(text, &v))
    return Immediate(text, out);
  return Fail("unknown name '" + text + "'");
}

// Shifting makes the byte order independent of the host: 0x12345678 is written as 78 56 34 12.
void Put32(std::vector<unsigned char>* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Keeps the low 16 bits, so a raw operand of -3 is written as FD FF.
void Put16(std::vector<unsigned char>* out, uint32_t v) {
  out->push_back(static_cast<unsigned char>(v));
  out->push_back(static_cast<unsigned char>(v >> 8));
}
void Patch32(std::vector<unsigned char>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*out)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void Assembler::Emit(std::vector<unsigned char>* out) {
  // Reserves the 15 header words, which are patched at the end when the place of each section is
  // known. Since they are in the buffer from the start, out->size() is a file offset.
  out->assign(60, 0);
  uint32_t header[15] = {
      6, static_cast<uint32_t>(options_.menu ? NFASM_MENU_CRC : options_.client ? NFASM_CLIENT_CRC : options_.crc)};
  header[2] = static_cast<uint32_t>(out->size());
  header[3] = static_cast<uint32_t>(statements_.size());
  for (const Statement& s : statements_) {
    // Each statement takes 8 bytes, so with 10 statements the global definitions start at 60 + 80
    // = 140.
    Put16(out, static_cast<uint32_t>(s.op));
    for (int i = 0; i < 3; i++) Put16(out, static_cast<uint32_t>(s.rawvalue[i]));
  }
  header[4] = static_cast<uint32_t>(out->size());
  header[5] = static_cast<uint32_t>(globaldefs_.size());
  for (const Def& d : globaldefs_) {
    Put16(out, static_cast<uint32_t>(d.type));
    Put16(out, static_cast<uint32_t>(d.ofs));
    Put32(out, static_cast<uint32_t>(d.name));
  }
  header[6] = static_cast<uint32_t>(out->size());
  header[7] = static_cast<uint32_t>(fielddefs_.size());
  for (const Def& d : fielddefs_) {
    Put16(out, static_cast<uint32_t>(d.type));
    Put16(out, static_cast<uint32_t>(d.ofs));
    Put32(out, static_cast<uint32_t>(d.name));
  }
  header[8] = static_cast<uint32_t>(out->size());
  header[9] = static_cast<uint32_t>(functions_.size());
  for (const Function& f : functions_) {
    Put32(out, static_cast<uint32_t>(f.first_statement));
    Put32(out, static_cast<uint32_t>(f.parm_start));
    Put32(out, static_cast<uint32_t>(f.locals));
    Put32(out, 0);
    // These calls may still add strings, so the string table and its size have to be written after
    // the functions.
    Put32(out, static_cast<uint32_t>(AddString(f.name)));
    Put32(out, static_cast<uint32_t>(AddString(f.file)));
    Put32(out, static_cast<uint32_t>(f.numparms));
    for (int i = 0; i < 8; i++) out->push_back(f.parm_size[i]);
  }
  header[10] = static_cast<uint32_t>(out->size());
  header[11] = static_cast<uint32_t>(strings_.size());
  out->insert(out->end(), strings_.begin(), strings_.end());
  header[12] = static_cast<uint32_t>(out->size());
  header[13] = static_cast<uint32_t>(globals_.size());
  for (uint32_t g : globals_) Put32(out, g);
  header[14] = static_cast<uint32_t>(forcedentityfields_ >= 0 ? forcedentityfields_ : entityfields_);
  for (int i = 0; i < 15; i++) Patch32(out, 4 * i, header[i]);
}

bool Assembler::Run(const std::string& source, std::vector<unsigned char>* program, std::vector<unsigned char>* lno,
                    std::string* error) {
  if (options_.client) {
    std::string preamble = nfasm_client_preamble;
    for (size_t at = 0, next; at < preamble.size() && error_.empty(); at = next + 1) {
      next = preamble.find('\n', at);
      Line(preamble.substr(at, next - at));
    }
  }
  size_t pos = 0;
  // The <= passes the text after the last newline through Line even when it is empty; end + 1 then
  // exceeds the size and ends the loop.
  while (pos <= source.size() && error_.empty()) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    line_++;
    Line(source.substr(pos, end - pos));
    pos = end + 1;
  }
  if (error_.empty() && current_ >= 0) {
    // Points the message at the line where the open function began instead of the end of the
    // source.
    line_ = currentline_;
    Fail("function '" + functions_[current_].name + "' has no 'end'");
  }
  for (size_t i = 1; i < statements_.size() && error_.empty(); i++) {
    Statement& s = statements_[i];
    if (s.raw) continue;
    line_ = s.line;
    const char* slots = ShapeOf(s.op).slots;
    uint16_t v[3];
    for (int k = 0; k < 3 && error_.empty(); k++) {
      bool target = (k == 0 && slots[0] == 't') || (k == 1 && slots[1] == 'T');
      ResolveOperand(s, k, target, static_cast<int>(i), &v[k]);
      s.rawvalue[k] = v[k];
    }
  }
  // Definitions and operands hold word offsets in 16 bits, and 65536 words end at offset 65535.
  if (error_.empty() && globals_.size() > 65536) Fail("too many globals");
  if (options_.menu) RequireFunctions(nfasm_menu_functions, "menu");
  if (options_.client) RequireFunctions(nfasm_client_functions, "client");
  // The last check is done at this point, so a failing source leaves program and lno untouched.
  if (!error_.empty()) {
    *error = error_;
    return false;
  }
  Emit(program);
  if (lno) {
    static const unsigned char magic[4] = {'L', 'N', 'O', 'F'};
    lno->assign(magic, magic + 4);
    // After the magic come the number 1, four counts and one line number per statement, the first
    // being 0 for the reserved statement. The counts match the program's header except that the
    // field count also includes lno_extra_fields.
    Put32(lno, 1);
    Put32(lno, static_cast<uint32_t>(globaldefs_.size()));
    Put32(lno, static_cast<uint32_t>(globals_.size()));
    Put32(lno, static_cast<uint32_t>(fielddefs_.size() + options_.lno_extra_fields));
    Put32(lno, static_cast<uint32_t>(statements_.size()));
    for (const Statement& s : statements_) Put32(lno, static_cast<uint32_t>(s.line));
  }
  return true;
}

}  // namespace

// The order of the lines is the layout. Globals must all precede the first field, because a field
// allocates global words too and would shift the globals after it: self gets word 28,
// input_buttons word 85, and the word holding modelindex's offset is 86.
const char nfasm_client_preamble[] =
    "global entity self\n"
    "global entity other\n"
    "global entity world\n"
    "global float time\n"
    "global float frametime\n"
    "global float player_localentnum\n"
    "global float player_localnum\n"
    "global float maxclients\n"
    "global float clientcommandframe\n"
    "global float servercommandframe\n"
    "global string mapname\n"
    "global vector v_forward\n"
    "global vector v_up\n"
    "global vector v_right\n"
    "global float trace_allsolid\n"
    "global float trace_startsolid\n"
    "global float trace_fraction\n"
    "global vector trace_endpos\n"
    "global vector trace_plane_normal\n"
    "global float trace_plane_dist\n"
    "global entity trace_ent\n"
    "global float trace_inopen\n"
    "global float trace_inwater\n"
    "global float __sys_61\n"
    "global float __sys_62\n"
    "global float __sys_63\n"
    "global float __sys_64\n"
    "global float __sys_65\n"
    "global vector pmove_org\n"
    "global vector pmove_vel\n"
    "global vector pmove_mins\n"
    "global vector pmove_maxs\n"
    "global float input_timelength\n"
    "global vector input_angles\n"
    "global vector input_movevalues\n"
    "global float input_buttons\n"
    "field float modelindex\n"
    "field vector absmin\n"
    "field vector absmax\n"
    "field float entnum\n"
    "field float drawmask\n"
    "field function predraw\n"
    "field float movetype\n"
    "field float solid\n"
    "field vector origin\n"
    "field vector oldorigin\n"
    "field vector velocity\n"
    "field vector angles\n"
    "field vector avelocity\n"
    "field string classname\n"
    "field string model\n"
    "field float frame\n"
    "field float skin\n"
    "field float effects\n"
    "field vector mins\n"
    "field vector maxs\n"
    "field vector size\n"
    "field function touch\n"
    "field function use\n"
    "field function think\n"
    "field function blocked\n"
    "field float nextthink\n"
    "field entity chain\n"
    "field string netname\n"
    "field entity enemy\n"
    "field float flags\n"
    "field float colormap\n"
    "field entity owner\n";

bool NfAsm_Assemble(const std::string& source, const std::string& sourcename, const NfAsmOptions& options,
                    std::vector<unsigned char>* program, std::vector<unsigned char>* lno, std::string* error) {
  // A new Assembler for each call, because Run doesn't reset the tables it fills.
  Assembler assembler(sourcename, options);
  return assembler.Run(source, program, lno, error);
}
