// Demos: recording the server messages the client receives into a ".dem"
// file, playing such a file back through the parser at the pace of its
// server times, timedemo statistics with the benchmark log, the demo loop and
// the cut that puts the client program at the front of a recording.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/sys.h"
#include "fs/fs.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

// A demo here is one text line holding the CD track, then records of a 16-byte header
// (little-endian length, three view angles as floats) and the message bytes; a length with its top
// bit set marks a record that playback steps over. Recording runs from Demo_BeginRecording through
// the message writers to CL_Demo_StopRecording. Playback opens a file, lets CL_Demo_PlayFile
// consume the track line, then feeds records to the parser from CL_Demo_ReadNext until
// CL_Demo_EndPlayback closes it. Both use cls.demo_stream, so the flags demo_recording and
// playing_demo tell whose stream it is.
enum : int { DEMO_RECORD_HEADER = 16, DEMO_SKIP_BIT = static_cast<int>(0x80000000u) };

// Appends ".dem" when the last path component has no extension.
static void Demo_DefaultExtension(char* name, size_t size) {
  // The dot is searched for after the last slash, so "old.d/run" becomes "old.d/run.dem" while
  // "old/run.v1" stays as it is.
  const char* slash = strrchr(name, '/');
  const char* dot = strrchr(slash ? slash : name, '.');
  if (dot) return;
  size_t length = strlen(name);
  snprintf(name + length, size - length, ".dem");
}

// The file layer's path check, with a message naming the refused demo.
static bool Demo_NameIsSafe(const char* name) {
  // FS_ClassifyPath gives zero for an acceptable path, hence the negation.
  if (!FS_ClassifyPath(name, false)) return true;
  Con_PrintFormat("Invalid demo name \"%s\": it must be a relative path without \"..\", \":\", \"\\\" or \"//\".\n",
                  name);
  return false;
}

// Stores the client's own view angles at the time of writing next to the message, since playback
// has no player input to take them from. The stream must be open; the callers see to that.
static void Demo_WriteRecord(const unsigned char* data, int length) {
  unsigned char header[DEMO_RECORD_HEADER];
  Bytes_StoreLittleLong(header, static_cast<uint32_t>(length));
  for (int i = 0; i < 3; i++) {
    float angle = cl.view_angles[i];
    uint32_t bits;
    // The float's bits are copied into an integer so that they can be stored in a fixed byte
    // order, which Bytes_LittleFloat undoes on playback.
    memcpy(&bits, &angle, sizeof(bits));
    Bytes_StoreLittleLong(header + 4 + 4 * i, bits);
  }
  FS_WriteBytes(cls.demo_stream, header, sizeof(header));
  FS_WriteBytes(cls.demo_stream, data, length);
}

// Messages that arrive during a pause are dropped from the file, not kept for later.
void CL_Demo_WriteMessageFrom(const SizeBuffer* message) {
  if (cls.demo_pause || !cls.demo_recording || !cls.demo_stream) return;
  Demo_WriteRecord(message->data, message->cursize);
}

void CL_Demo_WriteMessage() { CL_Demo_WriteMessageFrom(&net_message); }

// Opens the file and writes its track line; false (reported) when it cannot.
static bool Demo_BeginRecording(const char* name, int track) {
  // The kept name opens the file again when a client program is cut in: a
  // name cut short there would write another file.
  size_t length = strlen(name);
  // Equality is refused too, because the terminating zero needs the last byte; the copy of length
  // + 1 bytes below relies on this.
  if (length >= sizeof(cls.demo_name)) {
    Con_PrintFormat("ERROR: the demo name is longer than %i characters.\n",
                    static_cast<int>(sizeof(cls.demo_name)) - 1);
    return false;
  }
  VFile* file = FS_OpenRealFile(name, "wb", false);
  if (!file) {
    Con_PrintText("ERROR: couldn't open.\n");
    return false;
  }
  cls.demo_stream = file;
  memcpy(cls.demo_name, name, length + 1);
  // Kept beyond this first line because CL_Demo_CutForVM has to write the same track line again.
  cls.forced_cd_track = track;
  FS_PrintFormat(file, "%i\n", track);
  cls.demo_recording = true;
  cls.demo_last_program_size = -1;
  cls.demo_last_program_crc = -1;
  return true;
}

void CL_Demo_StopRecording() {
  if (!cls.demo_recording) {
    Con_PrintText("Not recording a demo.\n");
    return;
  }
  // A recording stopped during a pause gets no closing record. Its playback then ends when the
  // read of the next length comes up short.
  if (!cls.demo_pause) {
    const unsigned char disconnect = 2;  // svc_disconnect
    Demo_WriteRecord(&disconnect, 1);
  }
  if (cls.demo_stream) FS_CloseFile(cls.demo_stream);
  cls.demo_stream = nullptr;
  cls.demo_recording = false;
  Con_PrintText("Completed demo\n");
}

static void CL_Record_f() {
  const int argc = Cmd_ArgCount();
  if (argc < 2 || argc > 4) {
    Con_PrintText("record <demoname> [<map> [cd track]]\n");
    return;
  }
  const char* given = Cmd_ArgAt(1);
  if (strstr(given, "..")) {
    Con_PrintText("Relative pathnames are not allowed.\n");
    return;
  }
  // A bare name is accepted only before connecting, so that the file holds the sign-on messages
  // playback has to start with. When a map is given, the present connection is dropped instead.
  if (argc == 2 && cls.state == ca_connected) {
    Con_PrintText("Can not record - already connected to server\nClient demo recording must be started before "
                  "connecting\n");
    return;
  }
  char name[1024 + 4];
  // At most 1023 characters are kept, which leaves exactly enough of the 1028 bytes for ".dem" and
  // the terminating zero.
  snprintf(name, 1024, "%s", given);
  Demo_DefaultExtension(name, sizeof(name));
  // Checked before disconnecting, so a refused name leaves the current game untouched.
  if (!Demo_NameIsSafe(name)) return;
  if (argc > 2 && cls.state == ca_connected) CL_Disconnect();
  int track = -1;
  if (argc == 4) {
    track = atoi(Cmd_ArgAt(3));
    Con_PrintFormat("Forcing CD track to %i\n", track);
  }
  if (argc > 2) {
    char line[1100];
    snprintf(line, sizeof(line), "map %s", Cmd_ArgAt(2));
    // With the rights of the line that asked: a stuffed record gets no more.
    Cmd_RunLine(line, Cbuf_InsertionSource(CmdSource_Console));
  }
  Con_PrintFormat("recording to %s.\n", name);
  Demo_BeginRecording(name, track);
}

void CL_Demo_AutoRecord() {
  if (!Cvar_ValueOf("cl_autodemo") || !cls.connection || cls.protocol == PROTOCOL_MW) return;
  // The old recording has to be closed first, as Demo_BeginRecording overwrites the stream
  // pointer.
  if (cls.demo_recording) CL_Demo_StopRecording();
  char stamp[512];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is
  // emptied; the name then starts with the underscore.
  if (!strftime(stamp, sizeof(stamp), Cvar_StringOf("cl_autodemo_nameformat"), &local)) stamp[0] = 0;
  // The world model's file name without its directory and extension.
  const char* world = CL_WorldModelName();
  const char* slash = strrchr(world, '/');
  char map[128];
  // A world of "maps/start.bsp" gives "start" after this line and the next.
  snprintf(map, sizeof(map), "%s", slash ? slash + 1 : world);
  if (char* dot = strrchr(map, '.')) *dot = 0;
  char name[1024];
  snprintf(name, sizeof(name), "%s_%s.dem", stamp, map);
  // The stamp's format is a user setting, so its result goes through the same check as a typed
  // name.
  if (!Demo_NameIsSafe(name)) return;
  Con_PrintFormat("Auto-recording to %s.\n", name);
  Demo_BeginRecording(name, -1);
}

static void CL_Stop_f() { CL_Demo_StopRecording(); }

// The track number of the first line: an optional '-' and the digits up to
// the first other character; the rest of the line is passed over. The value
// saturates, so no line can overflow it.
static int Demo_ReadTrackLine(VFile* file) {
  int64_t value = 0;
  bool negative = false, digits = true, first = true;
  for (int c; (c = FS_GetChar(file)) != EOF && c != '\n'; first = false) {
    // Reading goes on to the newline even after the number has ended, because the first record
    // starts right behind it.
    if (!digits) continue;
    if (first && c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      // The value is below INT_MAX before the multiplication, so the product stays near 21 billion
      // at most and fits 64 bits. "-1" gives -1, "12x7" gives 12 and an empty line gives 0.
      if (value < INT_MAX) value = value * 10 + (c - '0');
      if (value > INT_MAX) value = INT_MAX;
    } else {
      digits = false;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

static bool Demo_StartPlayback(const char* given) {
  // The current game ends before the name is checked or the file opened, so a failed attempt also
  // leaves the client disconnected.
  CL_Disconnect();
  if (sv.active) Host_ShutdownServer();
  NetConn_RefreshPorts();
  char name[128 + 4];
  snprintf(name, 128, "%s", given);
  Demo_DefaultExtension(name, sizeof(name));
  if (!Demo_NameIsSafe(name)) {
    // Turns the demo loop off, so that a bad entry is not followed by further attempts.
    cls.demo_number = -1;
    return false;
  }
  cls.protocol = PROTOCOL_MORVO;
  Con_PrintFormat("Playing demo %s.\n", name);
  VFile* file = FS_OpenVirtualFile(name, false);
  if (!file) {
    Con_PrintText("ERROR: couldn't open.\n");
    cls.demo_number = -1;
    return false;
  }
  CL_Demo_PlayFile(file, name);
  return true;
}

// Takes over the open file, which CL_Demo_EndPlayback closes later. No other demo may be holding
// the stream at this point.
void CL_Demo_PlayFile(VFile* file, const char* name) {
  cls.demo_stream = file;
  snprintf(cls.demo_name, sizeof(cls.demo_name), "%s", name);
  cls.protocol = PROTOCOL_MORVO;
  cls.playing_demo = true;
  cls.state = ca_connected;
  // Besides yielding the track, this moves the file to the first record, where CL_Demo_ReadNext
  // expects it.
  cls.forced_cd_track = Demo_ReadTrackLine(file);
}

static void CL_PlayDemo_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("play <demoname> : plays a demo\n");
    return;
  }
  Demo_StartPlayback(Cmd_ArgAt(1));
}

static void CL_TimeDemo_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("timedemo <demoname> : gets demo speeds\n");
    return;
  }
  srand(0);  // the same effects every run
  // A demo that did not open leaves no timedemo flag behind.
  if (!Demo_StartPlayback(Cmd_ArgAt(1))) return;
  key_dest = key_game;
  key_consoleactive = 0;
  cls.timedemo = true;
  cls.timedemo_frames = -2;  // the first two frames include the loading
  // No figure of an earlier run survives into a demo too short to time.
  cls.timedemo_min_fps = cls.timedemo_max_fps = cls.timedemo_fps_sum = 0;
  cls.timedemo_windows = 0;
  // The demo loop must not go on to another demo once the timing run is over.
  cls.demo_number = -1;
}

// The same flag stops CL_Demo_ReadNext and the message writer, so the command serves playback and
// recording alike.
static void CL_PauseDemo_f() {
  cls.demo_pause = !cls.demo_pause;
  Con_PrintText(cls.demo_pause ? "Demo paused\n" : "Demo unpaused\n");
}

// Windows are one second of demo time long, but their rate is taken from the real clock: 60 frames
// drawn in 0.2 real seconds count as 300 fps.
static void Demo_CountTimedFrame() {
  const double now = Sys_DoubleTime();
  cls.timedemo_frames++;
  cls.timedemo_window_frames++;
  // Starting from -2, the second counted frame reaches zero and starts the clock. Whatever the
  // frame before it added is cleared here.
  if (cls.timedemo_frames == 0) {
    cls.timedemo_start = now;
    cls.timedemo_window_end = cl.time + 1;
    cls.timedemo_window_start = now;
    cls.timedemo_window_frames = 0;
    cls.timedemo_min_fps = cls.timedemo_max_fps = cls.timedemo_fps_sum = 0;
    cls.timedemo_windows = 0;
    return;
  }
  if (cl.time < cls.timedemo_window_end) return;
  const double elapsed = now - cls.timedemo_window_start;
  const double fps = elapsed > 0 ? cls.timedemo_window_frames / elapsed : 0;
  // The first window sets both bounds; a minimum left at zero could never rise.
  if (cls.timedemo_windows == 0) {
    cls.timedemo_min_fps = cls.timedemo_max_fps = fps;
  } else {
    if (fps < cls.timedemo_min_fps) cls.timedemo_min_fps = fps;
    if (fps > cls.timedemo_max_fps) cls.timedemo_max_fps = fps;
  }
  cls.timedemo_window_start = now;
  cls.timedemo_fps_sum += fps;
  cls.timedemo_windows++;
  cls.timedemo_window_frames = 0;
  // The end moves by exactly one second, not from the current time, so late frames do not shift
  // the windows. With ends at 11 and 12, a frame at 11.03 closes the first and the next end is
  // still 12.
  cls.timedemo_window_end += 1;
}

// Before sign-on is done, records are read without waiting. Afterwards normal playback reads on
// until the newest server time has caught up with the client: at client time 5.03 a message
// stamped 5.00 is followed by another, one stamped 5.05 ends the call.
void CL_Demo_ReadNext() {
  if (!cls.playing_demo || cls.demo_pause) return;
  for (;;) {
    if (cls.signon_stage == SIGNON_DONE) {
      if (cls.timedemo)
        Demo_CountTimedFrame();
      else if (cl.time <= cl.mtime[0])
        return;
    }
    unsigned char header[DEMO_RECORD_HEADER];
    // A short read is the normal end of the demo as well as a cut-off record; both end the
    // playback without parsing a partial message.
    if (FS_Read(cls.demo_stream, header, 4) != 4) {
      CL_Disconnect();
      return;
    }
    const int32_t length = Bytes_LittleLong(header);
    if (length & DEMO_SKIP_BIT) {
      // Only the length has been read so far, so the 12 bytes of angles are stepped over with the
      // data: 0x80000064 skips 100 + 12 = 112 bytes. The sum is made in 64 bits because the
      // largest length plus 12 would overflow an int.
      const int64_t skip = static_cast<int64_t>(length & 0x7FFFFFFF) + 12;
      if (FS_SeekFile(cls.demo_stream, skip, SEEK_CUR) != 0) {
        CL_Disconnect();
        return;
      }
      continue;
    }
    // The top bit was ruled out above, so the length cannot be negative and this one comparison
    // keeps the read inside the buffer.
    if (length > net_message.maxsize) {
      Host_RaiseError("Demo message (%i) > net_message.maxsize (%i)", length, net_message.maxsize);
      CL_Disconnect();
      return;
    }
    if (FS_Read(cls.demo_stream, header + 4, 12) != 12) {
      CL_Disconnect();
      return;
    }
    // The previous angles move to slot 1 before slot 0 is overwritten.
    memcpy(cl.server_view_angles[1], cl.server_view_angles[0], sizeof(cl.server_view_angles[0]));
    for (int i = 0; i < 3; i++) cl.server_view_angles[0][i] = Bytes_LittleFloat(header + 4 + 4 * i);
    if (FS_Read(cls.demo_stream, net_message.data, length) != length) {
      CL_Disconnect();
      return;
    }
    net_message.cursize = length;
    CL_ParseServerMessage();
    // Commands the demo stuffed before the sign-on act before the next record.
    if (cls.playing_demo && cls.signon_stage < SIGNON_DONE) Cbuf_RunBuffer();
    // Parsing may itself have ended the playback, and then the stream must not be read again. A
    // timedemo takes one message per call, whatever its server time.
    if (!cls.playing_demo || cls.timedemo) return;
  }
}

static void Demo_ReportTimedemo() {
  cls.timedemo = false;
  // A demo that ended within the two loading frames timed nothing.
  const bool timed = cls.timedemo_frames >= 0;
  const int frames = timed ? cls.timedemo_frames : 0;
  const double seconds = timed ? Sys_DoubleTime() - cls.timedemo_start : 0;
  const double fps = seconds > 0 ? frames / seconds : 0;
  // This is the mean of the window rates, not frames over seconds: two windows of 60 frames taking
  // 0.6 and 0.2 seconds rate 100 and 300, so the average is 200, while the overall figure is 150.
  // A last window that was not completed is left out.
  const double average = cls.timedemo_windows ? cls.timedemo_fps_sum / cls.timedemo_windows : 0;
  const char* layout = "%i frames %5.7f seconds %5.7f fps, one-second fps min/avg/max: %.0f %.0f %.0f (%i seconds)\n";
  Con_PrintFormat(layout, frames, seconds, fps, cls.timedemo_min_fps, average, cls.timedemo_max_fps,
                  cls.timedemo_windows);
  char date[64];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
  Con_AppendToFile("benchmark.log",
                   "date %s | enginedate %s | demo %s | commandline %s | result %i frames %5.7f seconds %5.7f fps, "
                   "one-second fps min/avg/max: %.0f %.0f %.0f (%i seconds)\n",
                   date, host_buildstamp, cls.demo_name, Cvar_StringOf("cmdline"), frames, seconds, fps,
                   cls.timedemo_min_fps, average, cls.timedemo_max_fps, cls.timedemo_windows);
  if (Args_FindParm("-benchmark")) Cbuf_AddText("quit\n");
}

// Does nothing when no demo plays, so a recording's stream is not closed by mistake.
void CL_Demo_EndPlayback() {
  if (!cls.playing_demo) return;
  if (cls.demo_stream) FS_CloseFile(cls.demo_stream);
  cls.demo_stream = nullptr;
  cls.playing_demo = false;
  if (cls.timedemo) Demo_ReportTimedemo();
  if (Args_FindParm("-demo") || Args_FindParm("-capturedemo")) Cbuf_AddText("quit\n");
}

void CL_Demo_StartNext() {
  if (cls.demo_number == -1) return;
  // The range is tested before the entry is looked at. With two demos listed, number 2 finds an
  // empty entry and the loop starts over at 0.
  if (cls.demo_number < 0 || cls.demo_number >= MAX_DEMOS || !cls.demo_list[cls.demo_number][0]) {
    cls.demo_number = 0;
    if (!cls.demo_list[0][0]) {
      Con_PrintText("No demos listed with startdemos\n");
      cls.demo_number = -1;
      return;
    }
  }
  char line[64];
  snprintf(line, sizeof(line), "playdemo %s\n", cls.demo_list[cls.demo_number]);
  Cbuf_PrependText(line);
  // The queued command runs later, so the -1 it stores on failure comes after this step and is not
  // overwritten.
  cls.demo_number++;
}

// First half of a pair: the recording so far moves into the buffer and the file is started afresh,
// so that the caller can write the client program before CL_Demo_RestoreForVM appends the old
// records.
bool CL_Demo_CutForVM(unsigned char** buffer, int64_t* size) {
  *buffer = nullptr;
  *size = 0;
  if (!cls.demo_recording || !cls.demo_stream) return false;
  // Closed before loading so that buffered writes are in the file that gets read back.
  FS_CloseFile(cls.demo_stream);
  cls.demo_stream = nullptr;
  *buffer = FS_LoadFile(cls.demo_name, Mem_TemporaryPool, true, size);
  // Opening with "wb" empties the file; from here on the buffer is the sole copy of the earlier
  // records.
  cls.demo_stream = FS_OpenRealFile(cls.demo_name, "wb", false);
  if (!cls.demo_stream) {
    Host_RaiseError("failed to reopen the demo file");
    cls.demo_recording = false;
    if (*buffer) MEM_FREE(*buffer);
    *buffer = nullptr;
    *size = 0;
    return false;
  }
  FS_PrintFormat(cls.demo_stream, "%i\n", cls.forced_cd_track);
  return true;
}

void CL_Demo_RestoreForVM(unsigned char** buffer, int64_t* size) {
  if (!*buffer) return;
  // The old track line is left out because the cut has already written a new one. In a 1003-byte
  // buffer starting with "-1" and a newline, the body begins at 3 and 1000 bytes are written.
  const void* newline = *size > 0 ? memchr(*buffer, '\n', static_cast<size_t>(*size)) : nullptr;
  if (newline && cls.demo_stream) {
    const unsigned char* body = static_cast<const unsigned char*>(newline) + 1;
    FS_WriteBytes(cls.demo_stream, body, *size - (body - *buffer));
  }
  // The buffer is released even when nothing could be written back, and the pointer is cleared, so
  // a second call does nothing.
  MEM_FREE(*buffer);
  *buffer = nullptr;
  *size = 0;
}

void CL_Demo_RegisterCommands() {
  Cmd_AddCommand("record", CL_Record_f, "record a demo");
  Cmd_AddCommand("stop", CL_Stop_f, "stop recording or playing a demo");
  Cmd_AddCommand("playdemo", CL_PlayDemo_f, "watch a demo file");
  Cmd_AddCommand("timedemo", CL_TimeDemo_f, "play back a demo as fast as possible and save statistics to benchmark.log");
}

void CL_Demo_RegisterPauseCommand() {
  Cmd_AddCommand("pausedemo", CL_PauseDemo_f,
                 "pause demo playback (can also safely pause demo recording if using MORVO, MORVONF or RAVURORIZUZU "
                 "protocol, useful for making movies)");
}
