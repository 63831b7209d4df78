// The engine's calls into the client program: input, commands, server text,
// temporary entities, sounds, the view, and the globals the engine pushes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/client_session.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "core/msg.h"
#include "core/text.h"
#include "csprogs/csprogs.h"
#include "hud/screen.h"
#include "render/render.h"
#include "vm/upper/vm_builtins_draw.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins.h"

namespace {

// Addresses a word of whichever instance is current, with no bounds check. The entry points below
// therefore open a CsmcEntry before they touch a global, and code that runs after a program call
// checks csmc.loaded first, because an error makes another instance current.
VmWord* Global(int word) { return prvm_current->globals + word; }
// Parameters lie three words apart, so each slot can hold a vector. Parameter 3, for example,
// starts at OFS_PARM0 + 9 and a scalar uses just the first of its three words.
void SetParmFloat(int n, float v) { Global(OFS_PARM0 + 3 * n)->f = v; }
void SetParmVector(int n, const float v[3]) {
  for (int k = 0; k < 3; k++) Global(OFS_PARM0 + 3 * n + k)->f = v[k];
}
// Named globals are optional in a program. A negative offset marks one it does not have, and the
// write is then skipped.
void SetNamedFloat(int offset, float v) {
  if (offset >= 0) Global(offset)->f = v;
}
void SetNamedVector(int offset, const float v[3]) {
  if (offset < 0) return;
  for (int k = 0; k < 3; k++) Global(offset + k)->f = v[k];
}

// Sets time and self for a call of the program.
void PrepareCall() {
  Global(CSG_TIME)->f = static_cast<float>(cl.time);
  // Self is the program's own entity number for the local player, or 0 when the program has none
  // for it.
  Global(CSG_SELF)->i = CL_VM_LocalPlayerEntity();
}

// Runs a bound function; true when it ran to the end with the program still
// loaded and returned non-zero.
bool CallForResult(int32_t function, const char* missing) {
  prvm_current->ExecuteProgram(static_cast<uint32_t>(function), missing);
  // The loaded flag is tested before the return word, because after an error the globals are no
  // longer the program's and the word there is no answer.
  return csmc.loaded && Global(OFS_RETURN)->f != 0;
}

// For calls whose return value does not matter. A caller that reads globals afterwards must check
// csmc.loaded itself, as CL_VM_DrawView does.
void Run(int32_t function, const char* missing) {
  prvm_current->ExecuteProgram(static_cast<uint32_t>(function), missing);
}

// Server text setting one of the three program variables: the only lines of
// it that run are "csmc_progname NAME", "csmc_progcrc N", "csmc_progsize N".
void SetProgramVariablesFrom(const char* text) {
  while (*text) {
    // Either character ends a line, so "\r\n" yields an extra empty line, which the two-item
    // sscanf test below rejects.
    const char* end = strpbrk(text, "\n\r");
    size_t length = end ? static_cast<size_t>(end - text) : strlen(text);
    char line[512];
    // A line of 512 characters or more is skipped whole.
    if (length < sizeof(line)) {
      memcpy(line, text, length);
      line[length] = 0;
      char name[32], value[400];
      // Both a name and a value are required. The value keeps inner blanks and runs to the end of
      // the line, which is why trailing blanks are trimmed separately.
      if (sscanf(line, " %31s %399[^\n]", name, value) == 2) {
        char* v = value;
        size_t vl = strlen(v);
        while (vl && (v[vl - 1] == ' ' || v[vl - 1] == '\t')) v[--vl] = 0;
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one. After trimming, "prog.dat" in quotes becomes the bare name.
        if (vl >= 2 && v[0] == '"' && v[vl - 1] == '"') {
          v[vl - 1] = 0;
          v++;
        }
        char* numberend = nullptr;
        long number = strtol(v, &numberend, 10);
        // The whole value must be one decimal number from -1 to 2147483646, so "12x" is ignored.
        // The strict upper bound also rejects the limit that strtol returns on overflow.
        bool isnumber = numberend && numberend != v && !*numberend && number >= -1 && number < 0x7fffffffL;
        if (!strcmp(name, "csmc_progname")) {
          // The name is later used as a file path and inside a quoted command, so it is checked
          // before the variable takes it.
          if (CL_VM_ProgramNameAcceptable(v))
            Cvar_SetQuick(&csmc_progname, v);
          else
            Con_PrintFormat("Refused client program name \"%s\" from the server\n", v);
        } else if ((!strcmp(name, "csmc_progcrc") || !strcmp(name, "csmc_progsize")) && isnumber) {
          Cvar* variable = !strcmp(name, "csmc_progcrc") ? &csmc_progcrc : &csmc_progsize;
          // The read-only bit is lifted just for this one write. The saved flags go back whole, so
          // the variable keeps whatever else was set on it.
          uint32_t flags = variable->flags;
          variable->flags &= ~static_cast<uint32_t>(CVAR_READONLY);
          Cvar_SetQuick(variable, v);
          variable->flags = flags;
        }
      }
    }
    if (!end) break;
    text = end + 1;
  }
}

// A demo's download block: each line whose first word is curl runs now.
void RunDemoDownloadBlock(const char* text) {
  while (*text) {
    const char* end = strchr(text, '\n');
    size_t length = end ? static_cast<size_t>(end - text) : strlen(text);
    char line[16384];
    // Unlike the variable lines above, an overlong line is cut to 16383 characters and still
    // considered.
    size_t kept = length < sizeof(line) ? length : sizeof(line) - 1;
    memcpy(line, text, kept);
    line[kept] = 0;
    const char* first = line;
    while (*first == ' ' || *first == '\t') first++;
    // The character after the four letters must be a blank or the end, so a word such as "curly"
    // does not match.
    if (!strncmp(first, "curl", 4) && (first[4] == 0 || first[4] == ' ' || first[4] == '\t'))
      Cmd_RunLine(line, CmdSource_Server);
    if (!end) break;
    text = end + 1;
  }
  // Runs once after the last line, whatever the block contained.
  Cmd_RunLine("curl --clear_autodownload", CmdSource_Server);
}

// Gives the collected text to CSMC_Parse_Print. The buffer is emptied before the program runs, so
// a print that comes back through CL_VM_OfferPrint during the call starts a new line instead of
// repeating this one.
void HandOverPrintBuffer() {
  // The fill level of the temp strings is noted before the argument is made and restored after the
  // call, so the arguments of repeated calls do not pile up. The other string-passing calls below
  // do the same.
  int32_t tempsize = prvm_tempstrings.cursize;
  PrepareCall();
  Global(OFS_PARM0)->i = PRVM_SetTempString(csmc.print_buffer);
  csmc.print_length = 0;
  csmc.print_buffer[0] = 0;
  Run(prvm_current->funcoffsets.CSMC_Parse_Print, "MC function CSMC_Parse_Print is missing");
  PRVM_RestoreTempStrings(tempsize);
}

}  // namespace

// Entries nest: a builtin can reach another entry point, as a sound placed
// at a program entity does.
void CsmcEntry::End() {
  // A second End does nothing, so an entry can be closed early, as CL_VM_DrawView does before its
  // time mark.
  if (!open_) return;
  open_ = false;
  entry_.End();
  VmInstance* client = &prvm_instances[PRVM_CLIENTPROG];
  // Past this line the client instance is current although its program has been switched off, a
  // state that must not be left behind.
  if (prvm_current != client || csmc.loaded) return;
  if (PRVM_EntryOpenFor(client))
    CL_VM_SelectScratchInstance();
  else
    PRVM_ForgetCurrent(client);
}

// The mask keeps the index within the 15-bit entity numbers that ReadOneEntity also uses for this
// table. A result of 0 means the program has no entity for the player.
int CL_VM_LocalPlayerEntity() { return csmc.entity_map[cl.player_entity & 0x7FFF]; }

// True means the program consumed the event. With no program, no handler, an error or a zero
// return, the caller keeps it.
bool CL_VM_PassInput(bool down, int key, int character) {
  if (!csmc.loaded) return false;
  CsmcEntry entry;
  bool taken = false;
  if (prvm_current->funcoffsets.CSMC_InputEvent) {
    PrepareCall();
    // The event type is 0 for a press and 1 for a release, the reverse of the bool.
    SetParmFloat(0, down ? 0 : 1);
    SetParmFloat(1, static_cast<float>(key));
    SetParmFloat(2, static_cast<float>(character));
    taken = CallForResult(prvm_current->funcoffsets.CSMC_InputEvent, "MC function CSMC_InputEvent is missing");
  }
  return taken;
}

// True means that a program was loaded when the call began. It stays true if CSMC_UpdateView fails
// on the way.
bool CL_VM_DrawView() {
  if (!csmc.loaded) return false;
  R_TimeMark("pre-UpdateView");
  CsmcEntry entry;
  PrepareCall();
  double frametime = cl.time - cl.previous_time;
  // A clock that steps back, say from 10.5 to 10.2, gives the program a frame time of 0 rather
  // than -0.3.
  Global(CSG_FRAMETIME)->f = static_cast<float>(frametime > 0 ? frametime : 0);
  Global(CSG_SERVERCOMMANDFRAME)->f = static_cast<float>(cls.server_move_sequence);
  Global(CSG_CLIENTCOMMANDFRAME)->f = static_cast<float>(cl.current_move.sequence);
  // The angles go both to the program's globals and to csmc, the engine's own record of the view.
  for (int k = 0; k < 3; k++) {
    Global(CSG_INPUT_ANGLES + k)->f = cl.view_angles[k];
    csmc.view_angles[k] = cl.view_angles[k];
  }
  Global(CSG_INPUT_BUTTONS)->f = static_cast<float>(cl.current_move.buttons);
  Global(CSG_INPUT_MOVEVALUES)->f = cl.current_move.move_forward;
  Global(CSG_INPUT_MOVEVALUES + 1)->f = cl.current_move.move_side;
  Global(CSG_INPUT_MOVEVALUES + 2)->f = cl.current_move.move_up;
  float origin[3] = {0, 0, 0};
  // Without a valid view entity the origin stays at zero instead of being read from outside the
  // entity array.
  if (cl.entities && cl.view_entity >= 0 && cl.view_entity < cl.entity_capacity)
    Matrix4_OriginFromMatrix(&cl.entities[cl.view_entity].render.matrix, origin);
  for (int k = 0; k < 3; k++) {
    csmc.view_origin[k] = origin[k];
    Global(CSG_PMOVE_ORG + k)->f = origin[k];
    Global(CSG_PMOVE_VEL + k)->f = cl.velocity[k];
  }
  SetNamedVector(prvm_current->globaloffsets.view_angles, cl.view_angles);
  Global(CSG_MAXCLIENTS)->f = static_cast<float>(cl.maxclients);
  // The scene starts empty each frame. The program fills it during CSMC_UpdateView, for instance
  // through VM_CL_R_AddEntities, so clearing it any later would lose those entities.
  r_view.scene.entity_count = 0;
  r_view.scene.light_count = 0;
  SetParmFloat(0, static_cast<float>(vid_conwidth.integer));
  SetParmFloat(1, static_cast<float>(vid_conheight.integer));
  VM_Draw2DBegin();
  Run(prvm_current->funcoffsets.CSMC_UpdateView, "MC function CSMC_UpdateView is missing");
  // The damage globals are cleared once the program has had a frame to see them, so one hit
  // reported by CL_VM_SetDamageGlobals is not seen again in the next frame.
  if (csmc.loaded) {
    const float zero[3] = {0, 0, 0};
    SetNamedFloat(prvm_current->globaloffsets.dmg_take, 0);
    SetNamedFloat(prvm_current->globaloffsets.dmg_save, 0);
    SetNamedVector(prvm_current->globaloffsets.dmg_origin, zero);
  }
  entry.End();
  R_TimeMark("UpdateView");
  return true;
}

// Offers a console line to the program. False covers a missing program or handler, an error and a
// zero return alike.
bool CL_VM_OfferCommand(const char* line) {
  if (!csmc.loaded) return false;
  CsmcEntry entry;
  bool taken = false;
  if (prvm_current->funcoffsets.CSMC_ConsoleCommand) {
    int32_t tempsize = prvm_tempstrings.cursize;
    PrepareCall();
    Global(OFS_PARM0)->i = PRVM_SetTempString(line);
    taken = CallForResult(prvm_current->funcoffsets.CSMC_ConsoleCommand, "MC function CSMC_ConsoleCommand is missing");
    PRVM_RestoreTempStrings(tempsize);
  }
  return taken;
}

bool CL_VM_OfferTempEntity() {
  if (!csmc.loaded) return false;
  CsmcEntry entry;
  bool taken = false;
  if (prvm_current->funcoffsets.CSMC_Parse_TempEntity) {
    // The program may read from the message before it decides, so the read position is kept.
    MsgReadState start = msg_read;
    PrepareCall();
    taken = CallForResult(prvm_current->funcoffsets.CSMC_Parse_TempEntity,
                          "MC function CSMC_Parse_TempEntity is missing");
    // A declined entity is rewound, so the caller can parse the same bytes from the start. The
    // bad-read mark goes too, since reading too far may have been the program's doing.
    if (!taken) {
      msg_read.readcount = start.readcount;
      msg_read.badread = 0;
    }
  }
  return taken;
}

// Tries the destinations in a fixed order: program variables, a demo's download block, the
// program's handler, then the command buffer. Text that begins with "csmc" stops at the first,
// even if none of its lines sets anything.
void CL_VM_OfferStuffText(const char* text, CmdSource source) {
  if (!strncmp(text, "csmc", 4)) {
    SetProgramVariablesFrom(text);
    return;
  }
  // The prefix is 55 characters long, so all of it has to match. Outside demo playback such text
  // is treated like any other.
  if (cls.playing_demo && !strncmp(text, "curl --clear_autodownload\ncurl --pak --forthismap --as ", 55)) {
    RunDemoDownloadBlock(text);
    return;
  }
  // The handler is looked up in the client slot directly, because no entry is open yet and
  // prvm_current may be another instance.
  if (csmc.loaded && prvm_instances[PRVM_CLIENTPROG].funcoffsets.CSMC_Parse_StuffCmd) {
    CsmcEntry entry;
    int32_t tempsize = prvm_tempstrings.cursize;
    PrepareCall();
    Global(OFS_PARM0)->i = PRVM_SetTempString(text);
    Run(prvm_current->funcoffsets.CSMC_Parse_StuffCmd, "MC function CSMC_Parse_StuffCmd is missing");
    PRVM_RestoreTempStrings(tempsize);
    return;
  }
  Cbuf_AddTextFrom(text, source);
}

// Collects pieces until one ends a line, so the program gets whole lines: "Hello " followed by
// "world\n" makes one call with "Hello world\n". Without a handler each piece goes straight to the
// console.
void CL_VM_OfferPrint(const char* text) {
  if (!csmc.loaded || !prvm_instances[PRVM_CLIENTPROG].funcoffsets.CSMC_Parse_Print) {
    Con_PrintText(text);
    return;
  }
  const size_t length = strlen(text);
  // An empty text has no last character, and the index below would fall before its start.
  if (!length) return;
  CsmcEntry entry;
  // One byte of the buffer is kept for the terminating zero.
  const int room = CSMC_PRINT_BUFFER_SIZE - 1 - csmc.print_length;
  const char last = text[length - 1];
  if (last == '\n' || last == '\r') {
    // What does not fit behind the text already collected is dropped, and the line is handed over
    // at once.
    size_t kept = length < static_cast<size_t>(room) ? length : static_cast<size_t>(room);
    memcpy(csmc.print_buffer + csmc.print_length, text, kept);
    csmc.print_length += static_cast<int>(kept);
    csmc.print_buffer[csmc.print_length] = 0;
    HandOverPrintBuffer();
  } else if (static_cast<size_t>(csmc.print_length) + length <= CSMC_PRINT_BUFFER_SIZE - 1) {
    memcpy(csmc.print_buffer + csmc.print_length, text, length);
    csmc.print_length += static_cast<int>(length);
    csmc.print_buffer[csmc.print_length] = 0;
  } else {
    // The piece does not fit, so the unfinished line collected so far goes out first.
    HandOverPrintBuffer();
    // The new partial line starts the emptied buffer.
    if (csmc.loaded) {
      // A single piece longer than the whole buffer is cut to its size.
      size_t kept = length < CSMC_PRINT_BUFFER_SIZE - 1 ? length : CSMC_PRINT_BUFFER_SIZE - 1;
      memcpy(csmc.print_buffer, text, kept);
      csmc.print_length = static_cast<int>(kept);
      csmc.print_buffer[kept] = 0;
    }
  }
}

// Without a handler the engine shows the message itself.
void CL_VM_OfferCenterPrint(const char* text) {
  if (!csmc.loaded || !prvm_instances[PRVM_CLIENTPROG].funcoffsets.CSMC_Parse_CenterPrint) {
    SCR_SetCenterMessage(text);
    return;
  }
  CsmcEntry entry;
  int32_t tempsize = prvm_tempstrings.cursize;
  PrepareCall();
  Global(OFS_PARM0)->i = PRVM_SetTempString(text);
  Run(prvm_current->funcoffsets.CSMC_Parse_CenterPrint, "MC function CSMC_Parse_CenterPrint is missing");
  PRVM_RestoreTempStrings(tempsize);
}

// True means the program has dealt with the sound.
bool CL_VM_OfferSound(int entity, int channel, int sound, float volume, float attenuation, const float origin[3]) {
  if (!csmc.loaded || !prvm_instances[PRVM_CLIENTPROG].funcoffsets.CSMC_Event_Sound) return false;
  CsmcEntry entry;
  int32_t tempsize = prvm_tempstrings.cursize;
  PrepareCall();
  SetParmFloat(0, static_cast<float>(entity));
  SetParmFloat(1, static_cast<float>(channel));
  // A number outside the table gives an empty name instead of a read past its end.
  const char* name = sound >= 0 && sound < MAX_SOUNDS ? cl.sound_names[sound] : "";
  Global(OFS_PARM2)->i = PRVM_SetTempString(name);
  SetParmFloat(3, volume);
  SetParmFloat(4, attenuation);
  SetParmVector(5, origin);
  bool taken = CallForResult(prvm_current->funcoffsets.CSMC_Event_Sound, "MC function CSMC_Event_Sound is missing");
  PRVM_RestoreTempStrings(tempsize);
  return taken;
}

// Runs no program code. The entry is needed just to make the client instance current while its
// global is written, as in the other setters below.
void CL_VM_SetIntermission(int mode) {
  if (!csmc.loaded) return;
  CsmcEntry entry;
  SetNamedFloat(prvm_current->globaloffsets.intermission, static_cast<float>(mode));
}

void CL_VM_SetShowScores(int value) {
  if (!csmc.loaded) return;
  CsmcEntry entry;
  SetNamedFloat(prvm_current->globaloffsets.sb_showscores, static_cast<float>(value));
}

void CL_VM_SetDamageGlobals(int taken, int saved, const float origin[3]) {
  if (!csmc.loaded) return;
  CsmcEntry entry;
  SetNamedFloat(prvm_current->globaloffsets.dmg_take, static_cast<float>(taken));
  SetNamedFloat(prvm_current->globaloffsets.dmg_save, static_cast<float>(saved));
  SetNamedVector(prvm_current->globaloffsets.dmg_origin, origin);
}

void CL_VM_SetServerTimes(double newest, double previous) {
  if (!csmc.loaded) return;
  CsmcEntry entry;
  SetNamedFloat(prvm_current->globaloffsets.servertime, static_cast<float>(newest));
  SetNamedFloat(prvm_current->globaloffsets.serverprevtime, static_cast<float>(previous));
  // The difference is taken in double. At 100000.05 and 100000.00 seconds, floats step by about
  // 0.0078, and subtracting them would give 0.046875 instead of 0.05.
  SetNamedFloat(prvm_current->globaloffsets.serverdeltatime, static_cast<float>(newest - previous));
}

void CL_VM_ResetTraceGlobals() {
  if (!csmc.loaded) return;
  CsmcEntry entry;
  VM_ZeroTraceGlobals();
  SetNamedFloat(prvm_current->globaloffsets.trace_networkentity, 0);
}

bool CL_VM_GetEntitySoundOrigin(int entity, float origin[3]) {
  if (!csmc.loaded) return false;
  // Render entities made from program entities are numbered from CSMC_ENTITY_BASE up, so the base
  // is taken off again. The world, number 0, is refused, and origin stays untouched when the
  // result is false.
  const int number = entity - CSMC_ENTITY_BASE;
  CsmcEntry entry;
  bool found = false;
  if (number > 0 && number < prvm_current->num_edicts) {
    VmEdict* e = &prvm_current->edicts[number];
    if (!e->priv->free) {
      for (int k = 0; k < 3; k++) origin[k] = e->fields[CSF_ORIGIN + k].f;
      Matrix4 attached;
      // For an attached entity the position of the tag replaces its own origin.
      if (CL_VM_AttachmentMatrix(e, &attached)) Matrix4_OriginFromMatrix(&attached, origin);
      Model* model = CL_ModelForEdict(e);
      // Such a model is heard from the middle of its box: bounds of -16 and 48 on an axis add 16.
      if (model && model->centre_origin)
        for (int k = 0; k < 3; k++) origin[k] += 0.5f * model->box_mins[k] + 0.5f * model->box_maxs[k];
      found = true;
    }
  }
  return found;
}

// Lets an entity's own function move a camera. Matrix and plane are read and rewritten in place,
// originout is only written. True means the entity has such a function and it did not fail, even
// when a missing matrix or global kept it from being run.
bool CL_VM_CameraTransform(int entity, float matrix[16], float plane[4], float originout[3]) {
  if (!csmc.loaded) return false;
  CsmcEntry entry;
  VmInstance* prog = prvm_current;
  bool result = false;
  const int field = prog->fieldoffsets.camera_transform;
  VmEdict* e = entity > 0 && entity < prog->num_edicts ? &prog->edicts[entity] : nullptr;
  if (field >= 0 && e && e->fields[field].i) {
    result = true;
    const VmGlobalOffsets& g = prog->globaloffsets;
    if ((matrix || plane || originout) && matrix && g.v_forward >= 0 && g.v_right >= 0 && g.v_up >= 0 &&
        g.trace_endpos >= 0) {
      Matrix4 old;
      Matrix4_FromArrayFloat(&old, matrix);
      float forward[3], left[3], up[3], origin[3], angles[3], right[3];
      // The matrix holds a left axis but the program works with a right one, so the sign is
      // flipped on the way in and again on the way out.
      Matrix4_ToVectors(&old, forward, left, up, origin);
      Math_AnglesFromVectors(angles, forward, up, false);
      for (int k = 0; k < 3; k++) right[k] = -left[k];
      Global(CSG_TIME)->f = static_cast<float>(cl.time);
      // Self is the camera entity here, not the local player, so PrepareCall is not used.
      Global(CSG_SELF)->i = entity;
      SetParmVector(0, origin);
      SetParmVector(1, angles);
      SetNamedVector(g.v_forward, forward);
      SetNamedVector(g.v_right, right);
      SetNamedVector(g.v_up, up);
      SetNamedVector(g.trace_endpos, origin);
      Run(e->fields[field].i, "MC function e.camera_transform is missing");
      // The answer comes back in globals: the return vector is the new origin, the three direction
      // vectors are the new axes and trace_endpos becomes originout. After an error none of them
      // may be read.
      if (csmc.loaded) {
        float neworigin[3], newforward[3], newleft[3], newup[3];
        for (int k = 0; k < 3; k++) {
          neworigin[k] = Global(OFS_RETURN + k)->f;
          newforward[k] = Global(g.v_forward + k)->f;
          newleft[k] = -Global(g.v_right + k)->f;
          newup[k] = Global(g.v_up + k)->f;
          if (originout) originout[k] = Global(g.trace_endpos + k)->f;
        }
        Matrix4 inverse, updated, change;
        Matrix4_Invert_Simple(&inverse, &old);
        Matrix4_FromVectors(&updated, newforward, newleft, newup, neworigin);
        Matrix4_ToArrayFloat(&updated, matrix);
        if (plane) {
          // Undoing the old transform and then applying the new one gives the movement between
          // them, and the plane is carried along by it. A camera moved 10 units along x with the
          // same axes moves the plane by 10 as well.
          Matrix4_Concat(&change, &updated, &inverse);
          float transformed[4];
          Matrix4_TransformPositivePlane(&change, plane[0], plane[1], plane[2], plane[3], transformed);
          for (int k = 0; k < 4; k++) plane[k] = transformed[k];
        }
      } else {
        // On failure the caller's matrix, plane and origin are still as they were passed in.
        result = false;
      }
    }
  }
  return result;
}
