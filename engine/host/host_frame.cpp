// The host's main loop: each pass measures real time, polls every input
// source and either sleeps until the next frame is due or runs one frame of
// server steps and one client frame. Also the server's load statistics, the
// timing report and the system console's input.
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "csprogs/csb_scene.h"
#include "host/host.h"
#include "hud/screen.h"
#include "csprogs/csprogs.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"

// Keeps two timers of owed time, one for the client and one for the server, and runs work only
// when a timer rises above zero. Host_RunPass adds the time since the last pass to both, polls
// input, and then either sleeps or calls Host_ServerFrame and Host_ClientFrame, which subtract the
// time they use. Host_StartLoop must set the clock and the timers before the first pass. Load
// figures gather in svs along the way and are published by Host_UpdateLoadStatistics. An abort
// during a pass jumps back to the top of Host_RunPass and gives up the rest of that pass.
double host_realtime;
double host_starttime;

static double host_clienttimer;    // time owed to the client; positive = a frame is due
static double host_servertimer;    // the same for the server
static double host_speeds_stamp3;  // after the sound update of the last client frame
// Looked up once by Host_StartLoop. It may be null, so it is tested before use.
static Cvar* host_noclock;         // sys_usenoclockbutbenchmark
static const Matrix4 host_identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

void Host_RunConsoleInput() {
  // Each line ends its own command: two lines read in separate polls must
  // not run together as one.
  while (const char* line = Sys_ReadConsoleInput()) {
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
  }
}

const char* Host_TimingReport() {
  return Text_Format("%.1f%% CPU, %.2f%% lost, offset avg %.1fms, max %.1fms, sdev %.1fms",
                     svs.perf_cpuload * 100, svs.perf_lost * 100, svs.perf_offset_avg * 1000,
                     svs.perf_offset_max * 1000, svs.perf_offset_sdev * 1000);
}

static void Host_ClearLoadAccumulators() {
  svs.perf_acc_realtime = 0;
  svs.perf_acc_sleeptime = 0;
  svs.perf_acc_lost = 0;
  svs.perf_acc_offset = 0;
  svs.perf_acc_offset_squared = 0;
  svs.perf_acc_offset_max = 0;
  svs.perf_acc_offset_samples = 0;
}

// Every 5 seconds while someone plays, the accumulators become the results.
static void Host_UpdateLoadStatistics() {
  // Only a player who has begun and has a connection counts, so a server with nothing but bots
  // keeps its accumulators cleared.
  bool playing = false;
  for (int i = 0; i < svs.maxclients && svs.clients && !playing; i++)
    playing = svs.clients[i].begun && svs.clients[i].netconnection;
  if (!playing) {
    Host_ClearLoadAccumulators();
    return;
  }
  if (svs.perf_acc_realtime <= 5) return;
  // Whatever was not slept counts as load: 4 seconds asleep out of 5.2 gives about 0.23.
  svs.perf_cpuload = 1 - svs.perf_acc_sleeptime / svs.perf_acc_realtime;
  svs.perf_lost = svs.perf_acc_lost / svs.perf_acc_realtime;
  // Without samples the division is skipped and the earlier offset results stay in place.
  if (svs.perf_acc_offset_samples > 0) {
    float samples = static_cast<float>(svs.perf_acc_offset_samples);
    svs.perf_offset_max = svs.perf_acc_offset_max;
    svs.perf_offset_avg = svs.perf_acc_offset / samples;
    // The mean of the squares less the square of the mean: offsets of 1 and 3 ms have mean 2 and
    // mean square 5, so the deviation is 1 ms.
    svs.perf_offset_sdev =
        sqrtf(svs.perf_acc_offset_squared / samples - svs.perf_offset_avg * svs.perf_offset_avg);
  }
  if (svs.perf_lost > 0 && developer_extra.integer)
    Con_DevPrintFormat("Server can't keep up: %s\n", Host_TimingReport());
  Host_ClearLoadAccumulators();
}

static bool Host_KeyboardTaken() { return cl.consoleactive || cl.menuactive; }

// The server part of a frame: the steps owed to the server timer.
static void Host_ServerFrame(bool localsingleplayer) {
  if (!sv.active || host_servertimer <= 0) {
    R_TimeMark("serverphysics");
    R_TimeMark("servernetwork");
    // An idle dedicated server still keeps the server's pace instead of
    // spinning through frames with nothing to do.
    if (!sv.active && Sys_IsDedicated() && sys_ticrate.value > 0) host_servertimer -= sys_ticrate.value;
    return;
  }
  double step;
  int maxsteps = 1;
  double timelimit = 0;
  if (sys_ticrate.value <= 0) {
    // With no fixed tick the whole debt is taken as one step, subject to the cap on gamestep
    // below.
    step = host_servertimer;
  } else if (localsingleplayer && !sv_fixedframeratesingleplayer.integer) {
    // The step follows the client's frame, so with a tick of 0.05 and 0.016 owed to the client the
    // server steps by 0.016. The lower bound of 0.01 keeps very fast clients from forcing tiny
    // steps.
    step = host_clienttimer < 0.01 ? 0.01 : fmin(sys_ticrate.value, host_clienttimer);
    maxsteps = 10;
    timelimit = host_realtime + 0.1;
  } else {
    step = sys_ticrate.value;
    // A host with a connected local client may catch up with several steps, bounded by ten steps
    // and 0.1 seconds of real time. Otherwise one step is run per pass.
    if (cls.state == ca_connected) {
      maxsteps = 10;
      timelimit = host_realtime + 0.1;
    }
  }
  // Under slow motion the cap grows so that the scaled game time still stops at 0.1: with slowmo
  // 0.5 the cap is 0.2, and half of that is 0.1.
  double gamestep = fmin(step, (slowmo.value > 0 && slowmo.value < 1) ? 0.1 / slowmo.value : 0.1);

  if (gamestep > 0) {
    // How late the frame starts: the debt when the pass took its time, plus the time spent in the
    // pass since then.
    float offset = static_cast<float>(Sys_DoubleTime() - host_realtime + host_servertimer);
    svs.perf_acc_offset += offset;
    svs.perf_acc_offset_squared += offset * offset;
    if (svs.perf_acc_offset_max < offset) svs.perf_acc_offset_max = offset;
    svs.perf_acc_offset_samples++;
  }

  sv.frametime = slowmo.value * gamestep;
  if (host_framerate.value) sv.frametime = host_framerate.value;
  // Comes last so that a pause wins over both slowmo and host_framerate.
  if (sv.paused || (localsingleplayer && Host_KeyboardTaken())) sv.frametime = 0;

  SvProgramEntry entry;
  int steps = 0;
  while (host_servertimer > 0) {
    // The debt is paid even when sv.frametime is 0, so time spent paused does not pile up and run
    // off in a burst afterwards.
    host_servertimer -= gamestep;
    if (sv.frametime) SV_Physics();
    steps++;
    if (maxsteps > 1 && Sys_DoubleTime() >= timelimit) break;
    if (steps >= maxsteps) break;
  }
  R_TimeMark("serverphysics");
  // Sent once after all the steps, so clients receive the final state of the frame and not each
  // step in between.
  SV_SendClientMessages();
  if (sv.paused && sv.pausedstart > 0 && sv.pausedstart < host_realtime)
    SV_RunPausedTic(host_realtime - sv.pausedstart);
  entry.End();
  NetConn_ScheduleHeartbeat(0);
  R_TimeMark("servernetwork");
}

static void Host_ClientFrame(bool localsingleplayer) {
  float cap = vid_activewindow ? cl_maxfps.value : cl_maxidlefps.value;
  // A cap below 1 means no limit, and a time demo also runs on every pass that gets this far.
  if (Sys_IsDedicated() || !(host_clienttimer > 0 || cls.timedemo || cap < 1)) return;
  R_TimeMark("---");

  double frametime;
  double realframetime;
  if (cls.capturevideo.active) {
    double captureframe = 1.0 / cls.capturevideo.rendered_rate;
    if (cls.capturevideo.realtime) {
      frametime = realframetime = fmax(captureframe, host_clienttimer);
    } else {
      // Game time moves by exactly one captured frame however long it took to make, so the
      // recording plays evenly. The timer is still charged for the real time.
      frametime = captureframe;
      realframetime = fmax(captureframe, host_clienttimer);
    }
  } else if (vid_activewindow && cl_maxfps.value >= 1 && !cls.timedemo) {
    // Charging at least one full frame leaves the timer negative, and that remainder is the wait
    // for the next frame. At 50 frames per second with 0.003 owed, 0.02 is charged and the timer
    // falls to -0.017.
    frametime = realframetime = fmax(1.0 / cl_maxfps.value, host_clienttimer);
    if (cl_maxfps_alwayssleep.value > 0)
      Sys_SleepMicroseconds(static_cast<int32_t>(fmin(cl_maxfps_alwayssleep.value * 1000, 100000)));
  } else if (!vid_activewindow && cl_maxidlefps.value >= 1 && !cls.timedemo) {
    frametime = realframetime = fmax(1.0 / cl_maxidlefps.value, host_clienttimer);
  } else {
    frametime = realframetime = host_clienttimer;
  }

  frametime *= cl.movevars_timescale;
  if (cls.playing_demo) {
    frametime *= slowmo.value;
    if (cls.demo_pause) frametime = 0;
  }
  if (host_framerate.value) frametime = host_framerate.value;
  if (cl.paused || (localsingleplayer && Host_KeyboardTaken())) frametime = 0;
  // Overrides the scaling and the pause above, so a time demo is charged exactly the time that has
  // passed.
  if (cls.timedemo) frametime = realframetime = host_clienttimer;

  cl.previous_time = cl.time;
  cl.time += frametime;
  cl.real_frame_time = realframetime;
  // Uses the unscaled time: slow motion or a pause must not change how often frames come due.
  host_clienttimer -= realframetime;

  double stamp1 = host_speeds.integer ? Sys_DoubleTime() : 0;
  R_TimeMark("pre-input");
  CL_InputMove();
  R_TimeMark("input");
  NetConn_RunClient();
  CL_Demo_ReadNext();
  R_TimeMark("clientnetwork");
  CL_SendMove();
  R_TimeMark("sendmove");
  CL_AdvanceWorld();
  R_TimeMark("lerpworld");
  CL_AdvanceVideos();
  CL_Gecko_RefreshTextures();
  R_TimeMark("client");
  SCR_RefreshScreen();
  R_TimeMark("render");
  double stamp2 = host_speeds.integer ? Sys_DoubleTime() : 0;

  // The flags are cleared as they are used, so a frame that draws no view and sets no listener
  // falls through to the identity matrix instead of reusing an old position.
  if (csmc_listener_set) {
    // The client program hears from its own listener for this one update.
    csmc_listener_set = false;
    r_view.rendered = false;
    S_FrameUpdate(&csmc_listener_matrix);
  } else if (r_view.rendered) {
    r_view.rendered = false;
    S_FrameUpdate(&r_view.view.matrix);
  } else {
    S_FrameUpdate(&host_identity);
  }
  CDAudio_FrameUpdate();
  R_TimeMark("audio");
  cl.mousemotion[0] = cl.mousemotion[1] = 0;

  if (host_speeds.integer) {
    // Measured from the end of the last frame's sound update, so it covers everything between two
    // client frames, including any sleep.
    int server = static_cast<int>((stamp1 - host_speeds_stamp3) * 1000000);
    int gfx = static_cast<int>((stamp2 - stamp1) * 1000000);
    host_speeds_stamp3 = Sys_DoubleTime();
    int sound = static_cast<int>((host_speeds_stamp3 - stamp2) * 1000000);
    Con_PrintFormat("%6ius total %6ius server %6ius gfx %6ius snd\n", server + gfx + sound, server, gfx, sound);
  }
}

void Host_StartLoop() {
  host_noclock = Cvar_Lookup("sys_usenoclockbutbenchmark");
  host_realtime = host_starttime = Sys_DoubleTime();
  host_clienttimer = host_servertimer = 0;
}

void Host_RunPass() {
  // setjmp returns nonzero when an abort jumps back here. The flag marks when that jump is
  // allowed, and each return from this function clears it, because jumping into a function that
  // has already returned is undefined.
  if (setjmp(host_abortpoint)) {
    host_abortpoint_live = false;
    SCR_UnwindLoadingStack();
    return;
  }
  host_abortpoint_live = true;

  double delta = Sys_DoubleTime() - host_realtime;
  host_realtime += delta;
  svs.perf_acc_realtime += static_cast<float>(delta);
  host_clienttimer += delta;
  host_servertimer += delta;

  Host_UpdateLoadStatistics();
  // Negative values and values too small to matter both become an exact 0, which the later tests
  // treat as a distinct case.
  if (slowmo.value < 0.00001f && slowmo.value != 0) Cvar_SetFloat("slowmo", 0);
  if (host_framerate.value < 0.00001f && host_framerate.value != 0) Cvar_SetFloat("host_framerate", 0);
  if (!sv_random_seed.string[0] && !cls.playing_demo) rand();
  bool localsingleplayer = NetConn_LocalSinglePlayer();
  cl.is_local_game = localsingleplayer;

  SndSys_PollEvents();
  VID_PumpEvents();
  NetConn_RefreshPorts();
  Con_SendLogPacket();
  if (sv.active) NetConn_RunServer();
  Curl_Run();
  Host_RunConsoleInput();

  // Buffered commands run only on a pass whose frame is due; text added on a waiting pass stays in
  // the buffer until then.
  if (sv.active ? host_servertimer > 0 : host_clienttimer > 0) {
    CL_VM_ResetTraceGlobals();
    Cbuf_RunBuffer();
  }

  double wait;
  if (Sys_IsDedicated())
    wait = host_servertimer * -1000000.0;
  else if (sv.active)
    wait = fmax(host_clienttimer, host_servertimer) * -1000000.0;
  else
    wait = host_clienttimer * -1000000.0;
  if (!cls.timedemo && wait >= 1) {
    // host_maxwait is in milliseconds. Without it a single wait lasts at most one second, so input
    // is polled again even when nothing is due.
    double limit = host_maxwait.value > 0 ? host_maxwait.value * 1000.0 : 1000000.0;
    // Saturated: a wait of any length fits the sleep's 32 bits.
    int32_t sleep = Math_TruncToInt(fmax(fmin(wait, limit), 1));
    double before = Sys_DoubleTime();
    if (sv_checkforpacketsduringsleep.integer && !(host_noclock && host_noclock->integer))
      NetConn_WaitForPackets(sleep);
    else
      Sys_SleepMicroseconds(sleep);
    svs.perf_acc_sleeptime += static_cast<float>(Sys_DoubleTime() - before);
    host_abortpoint_live = false;
    return;
  }

  R_TimeMark("---");
  if (host_clienttimer > 0.1) host_clienttimer = 0.1;
  // Debt above 0.1 seconds is dropped and recorded as lost: with 0.35 owed, 0.25 is lost and 0.1
  // is run.
  if (host_servertimer > 0.1) {
    svs.perf_acc_lost += static_cast<float>(host_servertimer - 0.1);
    host_servertimer = 0.1;
  }
  Host_ServerFrame(localsingleplayer);
  Host_ClientFrame(localsingleplayer);

  if (developer_memorydebug.integer) MEM_CHECKSENTINELSGLOBAL();
  // Only a positive remainder is dropped. A negative one is the wait until the next frame and must
  // survive to the next pass.
  if (host_clienttimer > 0) host_clienttimer = 0;
  if (host_servertimer >= 0) {
    svs.perf_acc_lost += static_cast<float>(host_servertimer);
    host_servertimer = 0;
  }
  Host_FrameCount++;
  host_abortpoint_live = false;
}

void Host_Main() {
  Host_Init();
  Host_StartLoop();
  for (;;) {
    // The signal is looked at between passes, so shutdown does not start in the middle of a frame.
    // The loop itself has no exit; the program ends through Sys_ExitProgram.
    Host_RunPass();
    // A quit signal takes the path of a typed quit: players told, log flushed.
    if (Sys_QuitSignalled()) {
      Con_PrintText("Quit signal received, shutting down\n");
      Sys_ExitProgram(0);
    }
  }
}
