// Services the builtins of all three instances share, and the builtins for
// errors, extension queries and console prints.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "vm/prvm_local.h"

// Gives the builtins their common help: warnings, parameter checks, joined string arguments,
// extension lookup, sort comparisons and the hand-over of finished URI transfers. Builtins read
// their arguments from the parameter globals of prvm_current, so an instance must be selected
// before they run. An error may deselect it, which is why the error builtins hold the instance in
// a local and compare before going on. Long texts are built in static buffers, each reused the
// next time its function runs.
const char vm_sv_extensions[] =
    "CVX_WAL_SUPPORT NF_BUTTONCHAT NF_BUTTONUSE NF_CL_LOADSKY NF_CON_ALIASPARAMETERS NF_CON_BESTWEAPON "
    "NF_CON_EXPANDCVAR NF_CON_SET NF_CON_SETA NF_CON_STARTMAP NF_CSMC_ENTITYNOCULL "
    "NF_CSMC_ENTITYTRANSPARENTSORTING_OFFSET NF_CSMC_MULTIFRAME_INTERPOLATION NF_CSMC_SPAWNPARTICLE "
    "NF_EF_ADDITIVE NF_EF_BLUE NF_EF_DOUBLESIDED NF_EF_FLAME NF_EF_FULLBRIGHT NF_EF_NODEPTHTEST NF_EF_NODRAW "
    "NF_EF_NOGUNBOB NF_EF_NOSELFSHADOW NF_EF_NOSHADOW NF_EF_RED NF_EF_RESTARTANIM_BIT NF_EF_STARDUST "
    "NF_EF_TELEPORT_BIT NF_ENT_ALPHA NF_ENT_COLORMOD NF_ENT_CUSTOMCOLORMAP NF_ENT_EXTERIORMODELTOCLIENT "
    "NF_ENT_GLOW NF_ENT_GLOWMOD NF_ENT_LOWPRECISION NF_ENT_SCALE NF_ENT_VIEWMODEL NF_GECKO_SUPPORT "
    "NF_GFX_EXTERNALTEXTURES NF_GFX_EXTERNALTEXTURES_PERMAP NF_GFX_FOG NF_GFX_MODEL_INTERPOLATION "
    "NF_GFX_MORVO3MODELTAGS NF_GFX_SKINFILES NF_GFX_SKYBOX NF_HALFLIFE_MAP NF_HALFLIFE_MAP_CVAR "
    "NF_HALFLIFE_SPRITE NF_INPUTBUTTONS NF_LIGHTSTYLE_STATICVALUE NF_LITSPRITES NF_LITSUPPORT NF_MONSTERWALK "
    "NF_MOVETYPEBOUNCEMISSILE NF_MOVETYPEFOLLOW NF_NULL_MODEL NF_MC_ASINACOSATANATAN2TAN NF_MC_AUTOCVARS "
    "NF_MC_CHANGEPITCH NF_MC_CMD NF_MC_COPYENTITY NF_MC_CRC16 NF_MC_CVAR_DEFSTRING NF_MC_CVAR_DESCRIPTION "
    "NF_MC_CVAR_STRING NF_MC_CVAR_TYPE NF_MC_EDICT_NUM NF_MC_ENTITYDATA NF_MC_ENTITYSTRING NF_MC_ETOS "
    "NF_MC_EXTRESPONSEPACKET NF_MC_FINDCHAIN NF_MC_FINDCHAINFLAGS NF_MC_FINDCHAINFLOAT NF_MC_FINDCHAIN_TOFIELD "
    "NF_MC_FINDFLAGS NF_MC_FINDFLOAT NF_MC_FS_SEARCH NF_MC_GETLIGHT NF_MC_GETSURFACE NF_MC_GETSURFACETRIANGLE "
    "NF_MC_GETSURFACEPOINTATTRIBUTE NF_MC_GETTAGINFO NF_MC_GETTAGINFO_BONEPROPERTIES NF_MC_GETTIME "
    "NF_MC_GETTIME_CDTRACK NF_MC_LOG NF_MC_MINMAXBOUND NF_MC_MULTIPLETEMPSTRINGS NF_MC_NUM_FOR_EDICT "
    "NF_MC_RANDOMVEC NF_MC_SINCOSSQRTPOW NF_MC_SPRINTF NF_MC_STRFTIME NF_MC_STRINGBUFFERS "
    "NF_MC_STRINGBUFFERS_CVARLIST NF_MC_STRINGCOLORFUNCTIONS NF_MC_STRING_CASE_FUNCTIONS NF_MC_STRREPLACE "
    "NF_MC_TOKENIZEBYSEPARATOR NF_MC_TOKENIZE_CONSOLE NF_MC_TRACEBOX NF_MC_TRACETOSS "
    "NF_MC_TRACE_MOVETYPE_HITMODEL NF_MC_TRACE_MOVETYPE_WORLDONLY NF_MC_UNLIMITEDTEMPSTRINGS NF_MC_URI_ESCAPE "
    "NF_MC_URI_GET NF_MC_VECTOANGLES_WITH_ROLL NF_MC_VECTORVECTORS NF_MC_WHICHPACK NF_MORVO2_MODEL "
    "NF_MORVO2_SPRITE NF_MORVO3_MAP NF_MORVO3_MODEL NF_REGISTERCVAR NF_SKELETONOBJECTS "
    "NF_SND_DIRECTIONLESSATTNNONE NF_SND_FAKETRACKS NF_SND_OGGVORBIS NF_SND_SETPARAMS NF_SND_STEREOWAV "
    "NF_SOLIDCORPSE NF_SPRITE32 NF_SV_BOTCLIENT NF_SV_BOUNCEFACTOR NF_SV_CLIENTCOLORS NF_SV_CLIENTNAME "
    "NF_SV_CMD NF_SV_CUSTOMIZEENTITYFORCLIENT NF_SV_DRAWONLYTOCLIENT NF_SV_DROPCLIENT NF_SV_EFFECT "
    "NF_SV_ENTITYCONTENTSTRANSITION NF_SV_MODELFLAGS_AS_EFFECTS NF_SV_MOVETYPESTEP_LANDEVENT NF_SV_NETADDRESS "
    "NF_SV_NODRAWTOCLIENT NF_SV_ONENTITYNOSPAWNFUNCTION NF_SV_ONENTITYPREPOSTSPAWNFUNCTION NF_SV_PING "
    "NF_SV_PING_PACKETLOSS NF_SV_PLAYERPHYSICS NF_SV_POINTPARTICLES NF_SV_POINTSOUND NF_SV_PRECACHEANYTIME "
    "NF_SV_PRINT NF_SV_PUNCHVECTOR NF_SV_MCSTATUS NF_SV_ROTATINGBMODEL NF_SV_SETCOLOR NF_SV_SHUTDOWN "
    "NF_SV_SLOWMO NF_SV_SPAWNFUNC_PREFIX NF_SV_WRITEPICTURE NF_SV_WRITEUNTERMINATEDSTRING NF_TE_BLOOD "
    "NF_TE_BLOODSHOWER NF_TE_CUSTOMFLASH NF_TE_EXPLOSIONRGB NF_TE_FLAMEJET NF_TE_PARTICLECUBE "
    "NF_TE_PARTICLERAIN NF_TE_PARTICLESNOW NF_TE_PLASMABURN NF_TE_QUADEFFECTS1 NF_TE_SMALLFLASH NF_TE_SPARK "
    "NF_TE_STANDARDEFFECTBUILTINS NF_TRACE_HITCONTENTSMASK_SURFACEINFO NF_VIEWZOOM EXT_BITSHIFT VRIN_FILE "
    "YSK_CSMC_SKELETONOBJECTS YSK_MC_CHECKPVS YSK_STRINGS VARNHEL_SV_PARSECLIENTCOMMAND ULV_CMD_PLAY2 "
    "ULV_RESTOREGAME LUMORA_PLAYERMODEL LMX_GFX_LETTERBOX TALVOR_CLIENTCURSOR DUSKMERE_GFX_DLIGHTS "
    "HPW_SV_STEPCONTROL JX_PAUSE";

// The literals are joined into one string, so each but the last must end in a space; without it
// two names would merge into a word that VM_HasExtension matches for neither.
const char vm_m_extensions[] =
    "CVX_WAL_SUPPORT NF_CINEMATIC_NFV NF_FONT_VARIABLEWIDTH NF_GECKO_SUPPORT NF_MENU_EXTRESPONSEPACKET "
    "NF_MC_ASINACOSATANATAN2TAN NF_MC_AUTOCVARS NF_MC_CMD NF_MC_CRC16 NF_MC_CVAR_TYPE NF_MC_CVAR_DESCRIPTION "
    "NF_MC_FINDCHAIN_TOFIELD NF_MC_LOG NF_MC_RENDER_SCENE NF_MC_SPRINTF NF_MC_STRFTIME NF_MC_STRINGBUFFERS "
    "NF_MC_STRINGBUFFERS_CVARLIST NF_MC_STRINGCOLORFUNCTIONS NF_MC_STRING_CASE_FUNCTIONS NF_MC_STRREPLACE "
    "NF_MC_TOKENIZEBYSEPARATOR NF_MC_TOKENIZE_CONSOLE NF_MC_UNLIMITEDTEMPSTRINGS NF_MC_URI_ESCAPE NF_MC_URI_GET "
    "NF_MC_WHICHPACK YSK_STRINGS";

// How many characters the VM_BufSort comparisons look at. A comparison receives just the two
// elements, so this must be set before the sort starts.
size_t vm_bufsort_length;

enum : int { VM_TEXT_SIZE = 16384 };

// Real time at which the VM state began printing for a warning; a warning
// raised meanwhile does not print it again.
static double vm_warning_backtrace_time;

void VM_ReportWarning(const char* format, ...) {
  if (!developer.integer) return;
  static char text[VM_TEXT_SIZE];  // off the stack, like the builtins' own texts
  va_list args;
  va_start(args, format);
  Text_VSnprintf(text, sizeof(text), format, args);
  va_end(args);
  Con_DevPrintText(text);
  // A warning raised inside PRVM_ShowVMState finds the stored time equal to the present one and
  // prints its text alone, which stops the recursion. This relies on PRVM_RealTime not moving on
  // meanwhile; the reset to 0 afterwards lets the next warning show the state again.
  if (prvm_backtraceforwarnings.integer && prvm_current && vm_warning_backtrace_time != PRVM_RealTime()) {
    vm_warning_backtrace_time = PRVM_RealTime();
    PRVM_ShowVMState();
    vm_warning_backtrace_time = 0;
  }
}

// Both bounds are inclusive. When Error returns, the result is false and prvm_current may have
// been deselected, so a caller must look at it again before using the instance.
bool VM_CheckParmCount(int minimum, int maximum, const char* builtinname) {
  int count = prvm_current->argc;
  if (count >= minimum && count <= maximum) return true;
  if (minimum == maximum)
    prvm_current->Error("%s wrong parameter count %i (%i expected ) !", builtinname, count, minimum);
  else
    prvm_current->Error("%s wrong parameter count %i (%i to %i expected ) !", builtinname, count, minimum, maximum);
  return false;
}

void VM_RejectEmptyString(const char* text) {
  // Looks at the first character alone: " abc" is refused and "abc " passes. Nothing is returned,
  // so the caller is not told of a refusal.
  if (!text[0] || text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r')
    prvm_current->Error("%s: Bad string", PRVM_Name());
}

void VM_JoinStringParms(int first, char* out, size_t size) {
  // Without room for the terminator nothing can be written, and size - 1 below would wrap around.
  if (!size) return;
  out[0] = 0;
  size_t used = 0;
  for (int i = first; i < prvm_current->argc && i < PRVM_MAX_PARMS; i++) {
    const char* s = PRVM_G_STRING(PRVM_ParmOffset(i));
    size_t length = strlen(s);
    // Cuts the text to fit. used stays at or below size - 1, so the subtraction cannot wrap: with
    // size 8, "hello" and "world" give 5 + 5 > 7, the second is cut to 2 and the result is
    // "hellowo".
    if (used + length > size - 1) length = size - 1 - used;
    memcpy(out + used, s, length);
    used += length;
    out[used] = 0;
  }
}

static bool VM_HasExtension(const char* list, const char* name) {
  size_t length = strlen(name);
  // An empty name must be turned away here, as it would equal the empty word found after a
  // trailing space in the list.
  if (!list || !length) return false;
  for (const char* p = list; *p;) {
    while (*p == ' ') p++;
    const char* word = p;
    while (*p && *p != ' ') p++;
    // Whole words are compared, so asking for NF_MC_CVAR does not match NF_MC_CVAR_TYPE.
    if (static_cast<size_t>(p - word) == length && !memcmp(word, name, length)) return true;
  }
  return false;
}

void VM_checkextension() {
  // The client program's error hook deselects the instance.
  if (!VM_CheckParmCount(1, 1, "VM_checkextension") && !prvm_current) return;
  prvm_current->globals[OFS_RETURN].f =
      VM_HasExtension(prvm_current->extensionstring, PRVM_G_STRING(OFS_PARM0)) ? 1.0f : 0.0f;
}

static const char* VM_RunningFunctionName() {
  // No function is running when xfunction is null, so the name is replaced for the message.
  return prvm_current->xfunction ? PRVM_GetString(prvm_current->xfunction->name) : "(none)";
}

void VM_raiseerror() {
  static char text[VM_TEXT_SIZE];
  VM_JoinStringParms(0, text, sizeof(text));
  VmInstance* prog = prvm_current;
  Con_PrintFormat("======%s ERROR in %s:\n%s\n", PRVM_Name(), VM_RunningFunctionName(), text);
  // Without a self global the entity dump is skipped and the error still raised; VM_objecterror,
  // which needs an entity to release, stops instead.
  if (PRVM_GlobalOk(prog->globaloffsets.self)) {
    VmEdict* ed = PRVM_EDICT_NUM(prog->globals[prog->globaloffsets.self].i);
    // Looking up a bad entity number can raise an error that deselects the instance; ed must not
    // be used then.
    if (prvm_current != prog) return;
    PRVM_ED_PrintEdict(ed, nullptr);
  }
  prog->Error("%s: Program error in function %s:\n%s\nTip: read above for entity information\n", PRVM_Name(),
              VM_RunningFunctionName(), text);
}

void VM_objecterror() {
  static char text[VM_TEXT_SIZE];
  VM_JoinStringParms(0, text, sizeof(text));
  VmInstance* prog = prvm_current;
  Con_PrintText("======OBJECT ERROR======\n");
  if (!PRVM_GlobalOk(prog->globaloffsets.self)) {
    prog->Error("VM_objecterror: self not defined !");
    return;
  }
  VmEdict* ed = PRVM_EDICT_NUM(prog->globals[prog->globaloffsets.self].i);
  if (prvm_current != prog) return;
  // Printed before the release, while the entity still has the fields worth showing. Unlike
  // VM_raiseerror, this path then reports the error without calling Error.
  PRVM_ED_PrintEdict(ed, nullptr);
  PRVM_ED_Release(ed);
  Con_PrintFormat("%s OBJECT ERROR in %s:\n%s\nTip: read above for entity information\n", PRVM_Name(),
                  VM_RunningFunctionName(), text);
}

void VM_consoleprint() {
  static char text[VM_TEXT_SIZE];
  VM_JoinStringParms(0, text, sizeof(text));
  Con_PrintText(text);
}

// Fields the program does not define leave their blend entries untouched, so the caller must fill
// in blend beforehand, including the lerp values of entries 1 to 3 that the last line reads.
void VM_ReadFrameGroupFields(VmEdict* edict, VmFrameGroupBlend blend[4]) {
  const VmFieldOffsets& o = prvm_current->fieldoffsets;
  const int frames[4] = {o.frame, o.frame2, o.frame3, o.frame4};
  const int starts[4] = {o.frame1time, o.frame2time, o.frame3time, o.frame4time};
  // Group 0 has no weight field of its own; the -1 holds its place so that the three arrays share
  // an index.
  const int lerps[4] = {-1, o.lerpfrac, o.lerpfrac3, o.lerpfrac4};
  for (int i = 0; i < 4; i++) {
    if (PRVM_FieldOk(frames[i])) blend[i].frame = PRVM_TruncToInt(edict->fields[frames[i]].f);
    if (PRVM_FieldOk(starts[i])) blend[i].start = edict->fields[starts[i]].f;
    if (i && PRVM_FieldOk(lerps[i])) blend[i].lerp = edict->fields[lerps[i]].f;
  }
  // Group 0 gets what the others leave, so that the weights add up to 1: with 0.25, 0.25 and 0 it
  // is 0.5.
  blend[0].lerp = 1.0f - blend[1].lerp - blend[2].lerp - blend[3].lerp;
}

int VM_BufSortAscending(const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  bool xempty = !x || !x[0], yempty = !y || !y[0];
  if (xempty || yempty) return xempty - yempty;  // empty slots go last and equal each other
  // Strings that agree in the first vm_bufsort_length characters count as equal: with 3, "abc1"
  // and "abc2" may end up in either order.
  return strncmp(x, y, vm_bufsort_length);
}

int VM_BufSortDescending(const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  bool xempty = !x || !x[0], yempty = !y || !y[0];
  if (xempty || yempty) return xempty - yempty;  // empty slots go last and equal each other
  // Just this comparison is turned round. Reversing an ascending result instead would bring the
  // empty slots to the front.
  return strncmp(y, x, vm_bufsort_length);
}

// Takes over the transfer and frees it on both ways out, whether or not the callback ran.
void VM_UriGetFinished(int status, size_t length, VmUriTransfer* transfer) {
  int n = transfer->instance;
  if (!PRVM_ProgLoaded(n)) {
    MEM_FREE(transfer);
    return;
  }
  VmInstance* prog = &prvm_instances[n];
  VmEntry entry(prog);
  // The slot may hold another program by the time the transfer ends. A different start time shows
  // that, and the reply is dropped instead of reaching a program that did not ask for it.
  if (prog->starttime == transfer->starttime && prog->funcoffsets.URI_Get_Callback) {
    // Keeps one byte for the terminator, so a reply that fills the buffer loses its end.
    size_t cut = length < sizeof(transfer->buffer) - 1 ? length : sizeof(transfer->buffer) - 1;
    transfer->buffer[cut] = 0;
    // The mark is taken before the reply becomes a temp string and restored after the callback, so
    // replies do not pile up; the callback's temp strings end with it.
    int32_t saved = prvm_tempstrings.cursize;
    prog->globals[OFS_PARM0].f = transfer->id;
    prog->globals[OFS_PARM1].f = static_cast<float>(status);
    prog->globals[OFS_PARM2].i = PRVM_SetTempString(transfer->buffer);
    PRVM_Run(prog->funcoffsets.URI_Get_Callback, "MC function URI_Get_Callback is missing");
    PRVM_RestoreTempStrings(saved);
  }
  entry.End();
  MEM_FREE(transfer);
}
