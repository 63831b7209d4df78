// What the file system asks of the subsystems above it when the search path
// or the game directories change. The host fills the table in its start-up
// (Host_FillFsAsksHost); until then the defaults answer as a
// program without those subsystems must: nothing runs, nothing is loaded.
// The file system includes no header of a later subsystem: everything it
// needs from them comes through here.
#pragma once

struct FsAsksHost {
  void (*search_path_rebuilt)();  // what was loaded from the old search path goes (the WAD files)
  bool (*game_running)();         // a connection that is no demo, or a running server: gamedir refuses
  void (*drop_connection)();      // before gamedir changes the directories
  void (*save_config)();          // before the game directories change
  // After they changed: the new directories' configuration is run and what
  // was loaded from the old ones (sounds, the renderer's data) goes.
  void (*game_dirs_changed)();
};

extern FsAsksHost fs_asks_host;
