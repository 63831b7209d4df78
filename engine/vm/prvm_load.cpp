// Loading a version-6 program file into the current instance: every check
// of its layout and byte code, the conversion of its little-endian records,
// the engine fields appended to its field definitions, required names and
// the binding of "autocvar_" globals to console variables.
//
// The file is outside input (a client-side program comes from a server):
// every section is checked against the file's end before anything is read
// from it, and every record is read through the byte-order helpers into
// arrays of our own.
#include <cmath>
#include <cstdio>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs.h"
#include "vm/prvm_local.h"

// Turns a program image into the tables an instance runs from. Both public entry points lead to
// LoadProgs, which gathers the bytes, decodes the header, checks the sections and then fills the
// statement, function, definition and global arrays. The helpers work on prvm_current and read the
// counts in its decoded header, so they may run only after the header and the arrays they inspect
// are filled. A failed step reports through the instance's Error operation and returns, and loaded
// is set only once the checks and the cvar binding have succeeded. Engine field binding, InitVM
// and edict allocation follow, because they need the final field count.
enum : int { PROG_STATEMENT_SIZE = 8, PROG_DEF_SIZE = 8, PROG_FUNCTION_SIZE = 36 };

// The globals the calling convention writes (null, return and parameter
// slots) always exist in memory, even for a file that declares fewer.
enum : int { PRVM_RESERVED_GLOBALS = 28 };
// Largest field area (bytes) a program may need at its edict limit.
constexpr int64_t PRVM_FIELD_AREA_MAX = int64_t{256} << 20;

// The sum is done in 64 bits, so a huge count cannot wrap round to a small end. Ten 8-byte records
// at offset 100 end at 180 and fit a 180-byte file exactly. An empty section passes at any offset
// up to the file size.
static bool PRVM_SectionInFile(int32_t offset, int32_t count, int32_t recordsize, int64_t filesize) {
  return offset >= 0 && count >= 0 &&
         static_cast<int64_t>(offset) + static_cast<int64_t>(count) * recordsize <= filesize;
}

// Tests the whole operand, not just its first word: with 100 globals a vector at 97 passes and one
// at 98 fails. The bound is the count the file declares, not the possibly larger array that
// LoadProgs allocates.
static bool PRVM_IsGlobal(uint32_t operand, int words = 1) {
  return static_cast<int64_t>(operand) + words <= prvm_current->progs.numglobals;
}

// A branch operand is a signed distance from the branch itself, though statements store it
// unsigned. At statement 10, operand 0xFFFD is -3 and leads to 7. A target equal to the statement
// count is already out of range.
static bool PRVM_BranchInRange(int i, uint16_t operand) {
  int64_t target = static_cast<int64_t>(i) + static_cast<int16_t>(operand);
  return target >= 0 && target < prvm_current->progs.numstatements;
}

// Words of each operand an opcode reads or writes as a vector.
static void PRVM_VectorOperands(int op, int* a, int* b, int* c) {
  *a = *b = *c = 1;
  // Operands start at one word and only the vector ones are widened. OP_MUL_FV, for instance,
  // takes a float and a vector and yields a vector, giving widths 1, 3 and 3, while a vector
  // comparison yields a single word. A missing case here would let a vector operand run up to two
  // words past the globals.
  switch (op) {
    case OP_MUL_V: case OP_EQ_V: case OP_NE_V: case OP_STORE_V: *a = *b = 3; break;
    case OP_MUL_FV: *b = *c = 3; break;
    case OP_MUL_VF: *a = *c = 3; break;
    case OP_ADD_V: case OP_SUB_V: *a = *b = *c = 3; break;
    // For OP_STOREP_V only the source is three words wide; b is one global holding the destination
    // address. Returns count as three words because the return slot can carry a vector.
    case OP_NOT_V: case OP_STOREP_V: case OP_DONE: case OP_RETURN: *a = 3; break;
    case OP_FIELD_V: *c = 3; break;
    default: break;
  }
}

// Checks each statement's operands and branch targets and replaces unknown opcodes with a single
// out-of-range marker. It changes the converted array in place, so it must run after conversion
// and before anything executes.
static bool PRVM_CheckStatements(const char* filename) {
  VmInstance* prog = prvm_current;
  (void)filename;
  int count = prog->progs.numstatements;
  if (count <= 0) {
    prog->Error("PRVM_LoadProgs: empty program in %s", prog->name);
    return false;
  }
  for (int i = 0; i < count; i++) {
    ProgsStatement* st = &prog->statements[i];
    int wa, wb, wc;
    PRVM_VectorOperands(st->op, &wa, &wb, &wc);
    switch (st->op) {
      // Only operand a is a global index that matters to these: the returned value, or the
      // function to call.
      case OP_DONE: case OP_RETURN:
      case OP_CALL0: case OP_CALL1: case OP_CALL2: case OP_CALL3: case OP_CALL4:
      case OP_CALL5: case OP_CALL6: case OP_CALL7: case OP_CALL8:
        if (!PRVM_IsGlobal(st->a, wa)) {
          prog->Error("PRVM_LoadProgs: out of bounds global index (statement %d) in %s", i, prog->name);
          return false;
        }
        break;
      // For the pointer stores this covers the global that holds the address; the address itself
      // is not known until run time.
      case OP_STORE_F: case OP_STORE_V: case OP_STORE_S: case OP_STORE_ENT: case OP_STORE_FLD: case OP_STORE_FNC:
      case OP_STOREP_F: case OP_STOREP_V: case OP_STOREP_S: case OP_STOREP_ENT: case OP_STOREP_FLD:
      case OP_STOREP_FNC: case OP_STATE:
        if (!PRVM_IsGlobal(st->a, wa) || !PRVM_IsGlobal(st->b, wb)) {
          prog->Error("PRVM_LoadProgs: out of bounds global index (statement %d) in %s", i, prog->name);
          return false;
        }
        break;
      // The unary operations have no second input, so b is left unchecked.
      case OP_NOT_F: case OP_NOT_V: case OP_NOT_S: case OP_NOT_ENT: case OP_NOT_FNC:
        if (!PRVM_IsGlobal(st->a, wa) || !PRVM_IsGlobal(st->c, wc)) {
          prog->Error("PRVM_LoadProgs: out of bounds global index (statement %d) in %s", i, prog->name);
          return false;
        }
        break;
      // Operand a is the tested global, while b is a distance and must not be judged as a global
      // index.
      case OP_IF: case OP_IFNOT:
        if (!PRVM_IsGlobal(st->a) || !PRVM_BranchInRange(i, st->b)) {
          prog->Error("PRVM_LoadProgs: out of bounds IF/IFNOT (statement %d) in %s", i, prog->name);
          return false;
        }
        break;
      case OP_GOTO:
        if (!PRVM_BranchInRange(i, st->a)) {
          prog->Error("PRVM_LoadProgs: out of bounds GOTO (statement %d) in %s", i, prog->name);
          return false;
        }
        break;
      default:
        // An unknown opcode does not fail the load. Its operands have no known meaning, so this
        // path leaves the switch before the operand check below.
        if (st->op >= PRVM_NUM_OPCODES) {
          if (developer.integer)
            Con_DevPrintFormat("PRVM_LoadProgs: unknown opcode %d at statement %d in %s\n", st->op, i, prog->name);
          // The interpreter dispatches on 0..66 without a bound check.
          if (!prog->statement_rawops)
            prog->statement_rawops = static_cast<uint16_t*>(PRVM_ALLOC((count + 1) * sizeof(uint16_t)));
          // The original opcode must be saved before the next line overwrites it. The side array
          // is created at the first unknown opcode and has a slot for each statement, so it is
          // indexed by statement number; it is not allocated here for a program without unknown
          // opcodes.
          prog->statement_rawops[i] = st->op;
          prog->statements[i].op = PRVM_NUM_OPCODES;
          break;
        }
        if (!PRVM_IsGlobal(st->a, wa) || !PRVM_IsGlobal(st->b, wb) || !PRVM_IsGlobal(st->c, wc)) {
          prog->Error("PRVM_LoadProgs: out of bounds global index (statement %d)", i);
          return false;
        }
        break;
    }
  }
  // The last statement must leave unconditionally. A final IF could fall through to the statement
  // after the end, so it is refused, as is an unknown opcode, which has been replaced by the
  // marker by now.
  int last = prog->statements[count - 1].op;
  if (last != OP_DONE && last != OP_RETURN && last != OP_GOTO) {
    prog->Error("PRVM_LoadProgs: program may fall off the edge (does not end with RETURN, GOTO or DONE) in %s",
                prog->name);
    return false;
  }
  return true;
}

// A function's locals (and the parameters copied into them) must lie inside
// the globals, with at most 8 parameters of 1 or 3 words each.
static bool PRVM_FunctionFits(const VmFunction* f) {
  if (f->first_statement < 0) return true;  // builtin: nothing is pushed
  // The parameter count is bounded here because the loop below indexes parm_size with it.
  if (f->parm_start < 0 || f->locals < 0 || f->numparms > PRVM_MAX_PARMS) return false;
  int64_t parmwords = 0;
  for (int i = 0; i < f->numparms; i++) {
    // PRVM_CopyParameters copies three words for every size other than 1, so any other size would
    // make this sum differ from what a call really writes.
    if (f->parm_size[i] != 1 && f->parm_size[i] != 3) return false;
    parmwords += f->parm_size[i];
  }
  // A call saves the declared locals but writes all the parameter words from the same start, so
  // the larger of the two decides. With parm_start 40, two locals and parameters of 3 and 1 words,
  // the end is 44, not 42.
  int64_t end = static_cast<int64_t>(f->parm_start) + (f->locals > parmwords ? f->locals : parmwords);
  return end <= prvm_current->progs.numglobals;
}

// Writes a global's initial value as the text of a new cvar. The caller passes only float, vector
// and string types, so the default case is the string.
static void PRVM_FormatAutocvarDefault(char* out, size_t size, int type, const VmWord* g) {
  switch (type) {
    case ev_float:
      // Whole numbers print without exponent or fraction, so 800 becomes "800". The magnitude test
      // comes first because casting a larger float to int is undefined; NaN fails it and takes the
      // other branch. Nine significant digits are enough to read the same float back.
      if (std::fabs(g->f) < 2147483648.0f && g->f == std::trunc(g->f))
        snprintf(out, size, "%i", static_cast<int>(g->f));
      else
        snprintf(out, size, "%.9g", g->f);
      break;
    case ev_vector:
      // Blank-separated numbers are the form PRVM_ParseVectorText reads.
      snprintf(out, size, "%.9g %.9g %.9g", g[0].f, g[1].f, g[2].f);
      break;
    default:
      snprintf(out, size, "%s", PRVM_GetString(g->i));
      break;
  }
}

// Links each eligible global to the cvar named after its prefix. An existing cvar overrides the
// global's value; a missing one is created from it. This must follow the conversion of the
// globals, which would otherwise overwrite the values set here.
static bool PRVM_BindAutocvars() {
  VmInstance* prog = prvm_current;
  int n = PRVM_CurrentProgNumber();
  // A string default longer than this is cut to fit by snprintf.
  static char text[16384];
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    ProgsDef* def = &prog->globaldefs[i];
    const char* name = PRVM_GetString(def->name);
    size_t len = strlen(name);
    if (!len || strncmp(name, "autocvar_", 9)) continue;
    // Names ending in _x, _y or _z are taken as the components of a vector global, which is bound
    // as a whole under its own name. A separate float with such an ending is therefore not bound
    // either.
    if (len >= 2 && name[len - 2] == '_' && (name[len - 1] == 'x' || name[len - 1] == 'y' || name[len - 1] == 'z'))
      continue;
    // This comes before def->ofs is used to form a pointer into the globals.
    if (!PRVM_GlobalDefFits(def)) continue;
    // The save flag shares the type field and has to be masked off before comparing with the ev_
    // values.
    int type = def->type & ~DEF_SAVEGLOBAL;
    VmWord* g = prog->globals + def->ofs;
    Cvar* variable = Cvar_Lookup(name + 9);
    // A private cvar is never copied into the program; the global keeps the value from the file
    // and loading goes on.
    if (variable && (variable->flags & CVAR_PRIVATE)) {
      Con_PrintFormat("PRVM_LoadProgs: private cvar for autocvar global %s in %s\n", name, prog->name);
      continue;
    }
    bool typeok = type == ev_float || type == ev_vector || type == ev_string;
    if (!variable) Con_PrintFormat("PRVM_LoadProgs: no cvar for autocvar global %s in %s, creating...\n", name, prog->name);
    if (!typeok) {
      Con_PrintFormat("PRVM_LoadProgs: invalid type of autocvar global %s in %s\n", name, prog->name);
      continue;
    }
    if (!variable) {
      PRVM_FormatAutocvarDefault(text, sizeof(text), type, g);
      variable = Cvar_Get(name + 9, text, 0, nullptr);
      if (!variable) {
        prog->Error("PRVM_LoadProgs: could not create cvar for autocvar global %s in %s", name, prog->name);
        return false;
      }
      // Float and vector globals already hold the value the cvar was made from. A string global is
      // switched to a string number for the cvar's own text, and that number is noted in the
      // cvar's slot for this program.
      if (type == ev_string) {
        g->i = PRVM_SetEngineString(variable->string);
        variable->globaldefindex_stringno[n] = g->i;
      }
    } else {
      switch (type) {
        case ev_float:
          g->f = variable->value;
          break;
        case ev_vector:
          PRVM_ParseVectorText(variable->string, g);
          break;
        default:
          g->i = PRVM_SetEngineString(variable->string);
          variable->globaldefindex_stringno[n] = g->i;
          break;
      }
    }
    // The definition index means something only for this particular program, so the program's id
    // is stored beside it.
    variable->globaldefindex_progid[n] = static_cast<int32_t>(prog->id);
    variable->globaldefindex[n] = i;
  }
  return true;
}

// The program's bytes, kept in its pool: from the file, or a copy of bytes
// the caller has already read and checked.
static unsigned char* ProgramBytes(VmInstance* prog, const char* filename, const unsigned char* given,
                                   int64_t givensize, int64_t* filesize) {
  // Without given bytes the file system supplies them, allocated in the program's pool.
  if (!given) return FS_LoadFile(filename, prog->progs_mempool, false, filesize);
  *filesize = givensize;
  if (givensize <= 0 || givensize > INT32_MAX) return nullptr;
  // The copy is needed because the string table is later used in place, so the bytes must outlive
  // the caller's buffer.
  unsigned char* data = static_cast<unsigned char*>(MEM_ALLOC(prog->progs_mempool, static_cast<size_t>(givensize)));
  if (data) memcpy(data, given, static_cast<size_t>(givensize));
  return data;
}

static void LoadProgs(const char* filename, const unsigned char* given, int64_t givensize, int numrequiredfunc,
                      const char* const* requiredfunc, int numrequiredfields, const VmEngineField* requiredfields,
                      int numrequiredglobals, const char* const* requiredglobals) {
  VmInstance* prog = prvm_current;
  if (prog->loaded) {
    prog->Error("PRVM_LoadProgs: there is already a %s program loaded!", prog->name);
    return;
  }
  int64_t filesize = 0;
  unsigned char* data = ProgramBytes(prog, filename, given, givensize, &filesize);
  // The lower bound lets the header loop read without further tests; the upper one makes the size
  // fit the 32-bit filesize field.
  if (!data || filesize < PROG_HEADER_SIZE || filesize > INT32_MAX) {
    prog->Error("PRVM_LoadProgs: couldn't load %s for %s", filename, prog->name);
    return;
  }
  if (developer.integer)
    Con_DevPrintFormat("%s programs occupy %iK.\n", prog->name, static_cast<int>(filesize / 1024));
  prog->filedata = data;
  prog->filesize = static_cast<int32_t>(filesize);
  prog->filecrc = Crc16_Block(data, static_cast<size_t>(filesize));

  ProgsHeader* h = &prog->progs;
  // The header is filled as a run of 32-bit words starting at version, so the fields of
  // ProgsHeader must stay in file order with no gaps or wider members.
  int32_t* words = &h->version;
  for (int i = 0; i < PROG_HEADER_SIZE / 4; i++) words[i] = Bytes_LittleLong(data + 4 * i);

  if (h->version != PROG_VERSION) {
    prog->Error("%s: %s has wrong version number (%i should be %i)", prog->name, filename, h->version, PROG_VERSION);
    return;
  }
  // This is the checksum stored in the header, not filecrc computed above. Either of the engine's
  // two accepted values will do, though the message names only the first.
  if (h->crc != prog->headercrc && h->crc != prog->headercrc2) {
    prog->Error("%s: %s system vars have been modified (CRC of progs.dat systemvars %i != engine %i), progdefs is "
                "out of date",
                prog->name, filename, h->crc, prog->headercrc);
    return;
  }
  // Unlike the sections below, the string table may not end exactly at the file's end. In a
  // 1000-byte file with strings at 600, a size of 399 passes and 400 is refused.
  if (h->ofs_strings < 0 || h->numstrings < 0 ||
      static_cast<int64_t>(h->ofs_strings) + h->numstrings >= filesize) {
    prog->Error("%s: %s strings go past end of file", prog->name, filename);
    return;
  }
  struct Section {
    const char* what;
    int32_t offset, count, size;
  } sections[] = {
      {"statements", h->ofs_statements, h->numstatements, PROG_STATEMENT_SIZE},
      {"global definitions", h->ofs_globaldefs, h->numglobaldefs, PROG_DEF_SIZE},
      {"field definitions", h->ofs_fielddefs, h->numfielddefs, PROG_DEF_SIZE},
      {"functions", h->ofs_functions, h->numfunctions, PROG_FUNCTION_SIZE},
      {"globals", h->ofs_globals, h->numglobals, 4},
  };
  // Once this loop has passed, the conversion loops below can index their records without testing
  // the file size again.
  for (const Section& s : sections) {
    if (!PRVM_SectionInFile(s.offset, s.count, s.size, filesize)) {
      prog->Error("%s: %s %s go past end of file", prog->name, filename, s.what);
      return;
    }
  }
  // Field offsets are 16-bit: a larger field area (engine fields included)
  // cannot be described and would only serve to exhaust memory.
  int64_t enginewords = 0;
  for (int i = 0; i < numrequiredfields; i++) enginewords += requiredfields[i].type == ev_vector ? 3 : 1;
  if (h->entityfields < 0 || h->entityfields + enginewords > 65536) {
    prog->Error("%s: %s has a bad entity field count (%i)", prog->name, filename, h->entityfields);
    return;
  }
  // The field area grows with the edicts up to the limit (entity text alone
  // can take it there), so its size at the limit must be affordable and its
  // word count must fit the 32-bit field addresses.
  int64_t limit = prog->limit_edicts > prog->reserved_edicts + 1 ? prog->limit_edicts : prog->reserved_edicts + 1;
  // The word count is at most 65536 here, which keeps the product well inside 64 bits. With
  // four-byte words, 2048 words at 32768 edicts come to exactly 256 MB and still pass; one more
  // word is refused.
  if ((h->entityfields + enginewords) * limit * static_cast<int64_t>(sizeof(VmWord)) > PRVM_FIELD_AREA_MAX) {
    prog->Error("%s: %s has too many entity fields (%i) for %i edicts", prog->name, filename,
                static_cast<int>(h->entityfields + enginewords), static_cast<int>(limit));
    return;
  }

  // The strings are not copied: this points into filedata, which must stay allocated as long as
  // the program is in use.
  prog->strings = reinterpret_cast<char*>(data + h->ofs_strings);
  prog->stringssize = h->numstrings;
  // The known-string table is emptied before the first PRVM_SetEngineString call below, which
  // names the engine fields.
  prog->maxknownstrings = prog->numknownstrings = prog->firstfreeknownstring = 0;
  prog->knownstrings = nullptr;
  prog->knownstrings_freeable = nullptr;
  prog->knownstrings_origin = nullptr;
  Mem_ExpandableArray_Setup(&prog->stringbuffersarray, PRVM_StringPool(), sizeof(VmStringBuffer), 64);

  prog->globaldefs = static_cast<ProgsDef*>(PRVM_ALLOC((h->numglobaldefs + 1) * sizeof(ProgsDef)));
  // Room for the engine's fields is reserved now, since they are written straight after the file's
  // own definitions further down.
  prog->fielddefs =
      static_cast<ProgsDef*>(PRVM_ALLOC((h->numfielddefs + (numrequiredfields > 0 ? numrequiredfields : 0) + 1) *
                                        sizeof(ProgsDef)));
  prog->statement_profile = static_cast<double*>(PRVM_ALLOC((h->numstatements + 1) * sizeof(double)));
  // Only the allocation is raised to the reserved size; numglobals keeps the file's count. A file
  // with 10 globals gets 28 words, yet a statement naming global 15 is still refused.
  int globalwords = h->numglobals > PRVM_RESERVED_GLOBALS ? h->numglobals : PRVM_RESERVED_GLOBALS;
  prog->globals = static_cast<VmWord*>(PRVM_ALLOC(globalwords * sizeof(VmWord)));

  prog->statements = static_cast<ProgsStatement*>(PRVM_ALLOC((h->numstatements + 1) * sizeof(ProgsStatement)));
  for (int i = 0; i < h->numstatements; i++) {
    const unsigned char* p = data + h->ofs_statements + PROG_STATEMENT_SIZE * i;
    ProgsStatement* st = &prog->statements[i];
    st->op = static_cast<uint16_t>(Bytes_LittleShort(p));
    st->a = static_cast<uint16_t>(Bytes_LittleShort(p + 2));
    st->b = static_cast<uint16_t>(Bytes_LittleShort(p + 4));
    st->c = static_cast<uint16_t>(Bytes_LittleShort(p + 6));
  }

  prog->functions = static_cast<VmFunction*>(PRVM_ALLOC((h->numfunctions + 1) * sizeof(VmFunction)));
  for (int i = 0; i < h->numfunctions; i++) {
    const unsigned char* p = data + h->ofs_functions + PROG_FUNCTION_SIZE * i;
    VmFunction* f = &prog->functions[i];
    // A negative first statement marks a builtin, so -7 means builtin 7. The word at offset 12 of
    // the record is not read, and the parameter sizes are single bytes that need no byte-order
    // conversion.
    f->first_statement = Bytes_LittleLong(p);
    f->parm_start = Bytes_LittleLong(p + 4);
    f->locals = Bytes_LittleLong(p + 8);
    f->name = Bytes_LittleLong(p + 16);
    f->file = Bytes_LittleLong(p + 20);
    f->numparms = Bytes_LittleLong(p + 24);
    memcpy(f->parm_size, p + 28, PRVM_MAX_PARMS);
    // A builtin is named by the negated number, which INT32_MIN has none of.
    if (f->first_statement >= h->numstatements || f->first_statement == INT32_MIN) {
      prog->Error("PRVM_LoadProgs: out of bounds function statement (function %d) in %s", i, prog->name);
      return;
    }
    // The limits are checked at load because PRVM_Enter and PRVM_Leave copy locals and parameters
    // without comparing them with the globals' size.
    if (!PRVM_FunctionFits(f)) {
      prog->Error("PRVM_LoadProgs: out of bounds function locals or parameters (function %d) in %s", i,
                  prog->name);
      return;
    }
  }

  for (int i = 0; i < h->numglobaldefs; i++) {
    const unsigned char* p = data + h->ofs_globaldefs + PROG_DEF_SIZE * i;
    ProgsDef* def = &prog->globaldefs[i];
    def->type = static_cast<uint16_t>(Bytes_LittleShort(p));
    def->ofs = static_cast<uint16_t>(Bytes_LittleShort(p + 2));
    def->name = Bytes_LittleLong(p + 4);
  }
  for (int i = 0; i < h->numfielddefs; i++) {
    const unsigned char* p = data + h->ofs_fielddefs + PROG_DEF_SIZE * i;
    ProgsDef* def = &prog->fielddefs[i];
    def->type = static_cast<uint16_t>(Bytes_LittleShort(p));
    def->ofs = static_cast<uint16_t>(Bytes_LittleShort(p + 2));
    def->name = Bytes_LittleLong(p + 4);
    if (def->type & DEF_SAVEGLOBAL) {
      prog->Error("PRVM_LoadProgs: prog->fielddefs[i].type & DEF_SAVEGLOBAL in %s", prog->name);
      return;
    }
  }

  for (int i = 0; i < numrequiredfields; i++) {
    // Each engine field goes to the current end of the field area, which then grows by its width.
    // Starting from 105 words, a float gets 105, a vector 106 and the next field 109. The earlier
    // limit of 65536 words keeps every offset within 16 bits.
    ProgsDef* def = &prog->fielddefs[h->numfielddefs++];
    def->type = static_cast<uint16_t>(requiredfields[i].type);
    def->ofs = static_cast<uint16_t>(h->entityfields);
    def->name = PRVM_SetEngineString(requiredfields[i].name);
    h->entityfields += requiredfields[i].type == ev_vector ? 3 : 1;
  }
  // Taken after the engine fields were added, so that PRVM_FieldOk accepts their offsets too.
  prog->entityfields = h->entityfields;

  // The lookups by name need the functions, definitions and strings already in place. Only
  // presence is required; a function's parameters or a global's type are not compared.
  for (int i = 0; i < numrequiredfunc; i++) {
    if (!PRVM_ED_FunctionByName(requiredfunc[i])) {
      prog->Error("%s: %s not found in %s", prog->name, requiredfunc[i], filename);
      return;
    }
  }
  for (int i = 0; i < numrequiredglobals; i++) {
    if (!PRVM_ED_GlobalByName(requiredglobals[i])) {
      prog->Error("%s: %s not found in %s", prog->name, requiredglobals[i], filename);
      return;
    }
  }

  // Copies the count the file declares, not the reserved words beyond it.
  for (int i = 0; i < h->numglobals; i++) prog->globals[i].i = Bytes_LittleLong(data + h->ofs_globals + 4 * i);

  if (!PRVM_CheckStatements(filename)) return;

  PRVM_LoadLineNumbers(filename);
  PRVM_ResetCounters();
  // This runs before the cvars are bound, so a cvar created from a string global takes the text as
  // it stands after this call.
  if (prvm_language.string && prvm_language.string[0]) PRVM_ApplyTranslations(filename);
  if (!PRVM_BindAutocvars()) return;

  // From here on a second load into this instance is refused by the test at the top of LoadProgs.
  prog->loaded = 1;
  prog->flags = 0;
  PRVM_BindEngineFields();
  if (prog->InitVM) prog->InitVM();
  // Edicts come last because the size of their field area depends on the final entityfields.
  PRVM_AllocateEdicts();
}

void PRVM_LoadProgs(const char* filename, int numrequiredfunc, const char* const* requiredfunc,
                    int numrequiredfields, const VmEngineField* requiredfields, int numrequiredglobals,
                    const char* const* requiredglobals) {
  LoadProgs(filename, nullptr, 0, numrequiredfunc, requiredfunc, numrequiredfields, requiredfields,
            numrequiredglobals, requiredglobals);
}

// The caller keeps ownership of data, since the loader works on its own copy. The filename is not
// opened for the program's bytes here, but it still appears in messages and is passed to the
// line-number and translation steps.
void PRVM_LoadProgsFromMemory(const char* filename, const unsigned char* data, int64_t size, int numrequiredfunc,
                              const char* const* requiredfunc, int numrequiredfields,
                              const VmEngineField* requiredfields, int numrequiredglobals,
                              const char* const* requiredglobals) {
  LoadProgs(filename, data, size, numrequiredfunc, requiredfunc, numrequiredfields, requiredfields,
            numrequiredglobals, requiredglobals);
}
