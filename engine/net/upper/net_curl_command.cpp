// The download settings, the `curl` console command, the pending commands
// of downloads started for this map, and the server's required-file list
// with the automatic download script it stuffs into a joining client.
// Nothing here calls libcurl: the queue itself is net_curl.cpp.
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/filematch.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_curl_local.h"
#include "net/upper/net_upper.h"

// The sv_ settings are read while the server builds its list and script; cl_curl_enabled is tested
// at each `curl` command, so a change counts from the next one.
Cvar cl_curl_enabled = {0, "cl_curl_enabled", "1", "whether client's download support is enabled"};
Cvar cl_curl_maxdownloads = {0, "cl_curl_maxdownloads", "1",
                             "maximum number of concurrent HTTP/FTP downloads"};
Cvar cl_curl_maxspeed = {0, "cl_curl_maxspeed", "300", "maximum download speed (KiB/s)"};
Cvar sv_curl_defaulturl = {0, "sv_curl_defaulturl", "", "default autodownload source URL"};
Cvar sv_curl_serverpackages = {0, "sv_curl_serverpackages", "",
                               "list of required files for the clients, separated by spaces"};
Cvar sv_curl_maxspeed = {
    0, "sv_curl_maxspeed", "0",
    "maximum download speed for clients downloading from sv_curl_defaulturl (KiB/s)"};

// One set of counters and commands for all downloads of this map. A nonzero added count is what
// marks it as in use.
CurlPendingState curl_pending;

// ---- pending commands ----

static void Curl_ClearPending() {
  // Curl_FinishAutodownload sets keep around its own disconnect, so a reset arriving in that span
  // leaves the counters and the reconnect command alone.
  if (curl_pending.keep) return;
  // The marks go together with the counters, so a download queued for the old map is not still
  // marked as one of the next map's.
  Curl_ClearForThisMapMarks();
  curl_pending.success_command[0] = 0;
  curl_pending.failure_command[0] = 0;
  curl_pending.added = curl_pending.succeeded = curl_pending.failed = 0;
}

// Picks the command by outcome. With 3 added, the success command waits for 3 successes and no
// failure, while a single failure runs the failure command at once. A failure with no failure
// command set runs nothing and leaves the state as it is.
void Curl_RunCompletionCommand() {
  if (!curl_pending.added) return;
  const char* command = nullptr;
  if (!curl_pending.failed && curl_pending.succeeded >= curl_pending.added && curl_pending.success_command[0]) {
    command = curl_pending.success_command;
    Con_PrintFormat("cURL downloads occurred, executing %s\n", command);
  } else if (curl_pending.failed && curl_pending.failure_command[0]) {
    command = curl_pending.failure_command;
    Con_PrintFormat("cURL downloads FAILED, executing %s\n", command);
  }
  if (!command) return;
  // The newlines keep the command apart from whatever text stands before or after it in the
  // command buffer. The copy is made before the clearing below, which blanks the array that
  // command points into.
  std::string text = std::string("\n").append(command).append("\n");
  Cbuf_AddText(text.c_str());
  // With added back at zero, the next call returns at its first line, so the command runs once.
  Curl_ClearPending();
}

void Curl_ResetPending() { Curl_ClearPending(); }

bool Curl_PendingForConnection() { return curl_pending.added != 0; }

// Both outcomes get the same command, so a failed download does not leave the client waiting: it
// goes on into the game either way.
void Curl_RequireBeginDownloads() {
  Text_Snprintf(curl_pending.success_command, sizeof(curl_pending.success_command), "cl_begindownloads");
  Text_Snprintf(curl_pending.failure_command, sizeof(curl_pending.failure_command), "cl_begindownloads");
}

// Needs room for at least one byte, as the text is emptied first. It stays empty after a failure,
// because the success command it would announce is then not going to run.
void Curl_PendingText(char* extra, size_t size) {
  extra[0] = 0;
  if (!curl_pending.success_command[0] || curl_pending.failed || !curl_pending.added) return;
  const char* command = curl_pending.success_command;
  // The prefix is 8 characters with its space, so "connect host" shows as "(will join host when
  // done)".
  if (!strncmp(command, "connect ", 8))
    Text_Snprintf(extra, size, "(will join %s when done)", command + 8);
  else if (!strcmp(command, "cl_begindownloads"))
    Text_Snprintf(extra, size, "(will enter the game when done)");
  else
    Text_Snprintf(extra, size, "(will do '%s' when done)", command);
}

// ---- the command ----

static void Curl_FinishAutodownload() {
  // Run by the last line of the server's script. If the lines before it queued nothing, every file
  // was present and there is nothing to wait for.
  if (!curl_pending.added || !cls.connection) return;
  if (!cl.loadbegun) {
    Curl_RequireBeginDownloads();
    return;
  }
  // Loading went on without the packs: join again once they are here.
  char address[128];
  // The address is copied out before CL_DropConnection, since it is read from the connection being
  // dropped.
  KTNET_AddressToString(&cls.connection->peeraddress, address, sizeof(address), 1);
  Text_Snprintf(curl_pending.success_command, sizeof(curl_pending.success_command), "connect %s", address);
  curl_pending.keep = true;
  CL_DropConnection();
  curl_pending.keep = false;
  // The downloads may have ended already, in which case this reconnects right away. Otherwise the
  // stored command waits for a later call.
  Curl_RunCompletionCommand();
}

// Reads the words from left to right and acts as soon as one settles the matter, so options count
// only if they stand before --for, --info, --cancel or the autodownload words.
static void Curl_ParseCommand() {
  int count = Cmd_ArgCount();
  // The last word is the address, or for --cancel the name, wherever the options stand.
  const char* url = Cmd_ArgAt(count - 1);
  const char* name = nullptr;
  bool pack = false, forthismap = false;
  double maxspeed = 0;
  for (int i = 1; i < count; i++) {
    const char* word = Cmd_ArgAt(i);
    if (!strcmp(word, "--info")) {
      Curl_PrintInfo();
      return;
    }
    if (!strcmp(word, "--cancel")) {
      // A bare --cancel is itself the last word, so there is no name and everything is aborted.
      if (i == count - 1)
        Curl_AbortAll();
      else if (!Curl_CancelByName(url))
        Con_PrintText("download not found\n");
      return;
    }
    if (!strcmp(word, "--pak")) {
      pack = true;
    } else if (!strcmp(word, "--forthismap")) {
      forthismap = true;
    } else if (!strcmp(word, "--as")) {
      // Takes the following word as its value and steps over it, so that the name is not read as
      // an option.
      if (i < count - 1) name = Cmd_ArgAt(++i);
    } else if (!strcmp(word, "--for")) {
      // All words between --for and the address are file names. In "curl --for a b url" the count
      // is 5, so words 2 and 3 are tested and word 4 is the address. The first missing file starts
      // the one download; if all are present, nothing is fetched.
      for (i++; i < count - 1; i++) {
        if (!FS_HasFile(Cmd_ArgAt(i))) {
          Curl_Begin(url, name, pack, forthismap, nullptr, 0, nullptr, nullptr, maxspeed);
          return;
        }
      }
      return;
    } else if (!strcmp(word, "--clear_autodownload")) {
      Curl_ClearPending();
      return;
    } else if (!strcmp(word, "--finish_autodownload")) {
      Curl_FinishAutodownload();
      return;
    } else if (!strncmp(word, "--maxspeed=", 11)) {
      maxspeed = atof(word + 11);
    } else if (word[0] == '-') {
      // An unknown option is reported but does not stop the command.
      Con_PrintFormat("curl: invalid option %s\n", word);
    }
  }
  Curl_Begin(url, name, pack, forthismap, nullptr, 0, nullptr, nullptr, maxspeed);
}

static void Curl_Command_f() {
  if (!cl_curl_enabled.integer) {
    Con_PrintText("curl support not enabled. Set cl_curl_enabled to 1 to enable.\n");
    return;
  }
  if (developer.integer) {
    for (int i = 0; i < Cmd_ArgCount(); i++) Con_DevPrintFormat("%s ", Cmd_ArgAt(i));
    Con_DevPrintText("\n");
  }
  if (Cmd_ArgCount() < 2) {
    Con_PrintText("usage:\ncurl --info, curl --cancel [filename], curl url\n");
    return;
  }
  Curl_ParseCommand();
}

void Curl_InitCommands() {
  for (Cvar* v : {&cl_curl_enabled, &cl_curl_maxdownloads, &cl_curl_maxspeed, &sv_curl_defaulturl,
                  &sv_curl_serverpackages, &sv_curl_maxspeed})
    Cvar_RegisterVariable(v);
  Cmd_AddCommand("curl", Curl_Command_f, "download data from an URL and add to search path");
}

// ---- required files (server side) ----

namespace {
struct RequiredFile {
  RequiredFile* next;
  char name[1024];
};
RequiredFile* curl_required_files;
}  // namespace

void Curl_FreeRequiredFiles() {
  // The head moves on before the entry is freed, so the list ends empty and can be filled again.
  while (RequiredFile* file = curl_required_files) {
    curl_required_files = file->next;
    MEM_FREE(file);
  }
}

// Adds at the front, so the list runs in reverse: "a b" in the setting is offered as b, then a.
// Names over 1023 characters are cut.
void Curl_AddRequiredFile(const char* name) {
  auto* file = static_cast<RequiredFile*>(MEM_ALLOC(Mem_ZonePool, sizeof(RequiredFile)));
  file->next = curl_required_files;
  Text_Snprintf(file->name, sizeof(file->name), "%s", name);
  curl_required_files = file;
}

// Empties the list and refills it from sv_curl_serverpackages, so entries added by other callers
// are dropped too.
void Curl_ClearRequiredFiles() {
  Curl_FreeRequiredFiles();
  const char* text = sv_curl_serverpackages.string ? sv_curl_serverpackages.string : "";
  while (Parse_TokenSimple(&text, false, false)) Curl_AddRequiredFile(Parse_TokenBuffer);
}

// The address of the first "curl_urls.txt" line whose pattern matches the
// pack's base name, else the default address.
static std::string Curl_FindPackURL(const char* packname) {
  std::string found;
  unsigned char* data = FS_LoadFile("curl_urls.txt", Mem_TemporaryPool, true, nullptr);
  if (data) {
    const char* p = reinterpret_cast<const char*>(data);
    // Stops at the first match, so narrow patterns must stand above broad ones. The scan relies on
    // a zero byte after the file's text.
    while (*p && found.empty()) {
      const char* end = p + strcspn(p, "\r\n");
      std::string line(p, end);
      // Advances before the checks below, whose continue would otherwise repeat the same line
      // forever. A CR LF pair gives an extra empty line, which is skipped.
      p = *end ? end + 1 : end;
      size_t patternstart = line.find_first_not_of(" \t");
      if (patternstart == std::string::npos) continue;
      size_t patternend = line.find_first_of(" \t", patternstart);
      if (patternend == std::string::npos) continue;
      size_t urlstart = line.find_first_not_of(" \t", patternend);
      if (urlstart == std::string::npos) continue;
      // Anything after the second word of a line is ignored.
      size_t urlend = line.find_first_of(" \t", urlstart);
      std::string pattern = line.substr(patternstart, patternend - patternstart);
      if (Match_PathPattern(packname, pattern.c_str(), false))
        found = line.substr(urlstart, urlend == std::string::npos ? std::string::npos : urlend - urlstart);
    }
    MEM_FREE(data);
  }
  // A "-" in the file counts as found, so it keeps the default from being used, and
  // Curl_SendRequiredFiles then skips that pack.
  if (found.empty() && sv_curl_defaulturl.string) found = sv_curl_defaulturl.string;
  return found;
}

// Words pasted into the client's command text: nothing that could end the
// command or start another.
static bool Curl_WordIsPlain(const std::string& word) {
  // Unsigned, so that bytes of 128 and up are not taken for negative values below 32.
  for (unsigned char c : word)
    if (c == ';' || c == '"' || c == ' ' || c < 32 || c == 127) return false;
  return !word.empty();
}

static std::string Curl_Quoted(const std::string& word) {
  char escaped[2048];
  // Failure gives an empty string, which cannot be mistaken for a result, since even an empty word
  // would come back as two quotes.
  if (!Cmd_EscapeArgument(escaped, sizeof(escaped), word.c_str(), "\"\\$")) return std::string();
  return std::string("\"").append(escaped).append("\"");
}

// The pack that supplies a required file: a required name that is itself a
// mounted pack's name stands for that pack.
static const char* Curl_PackHolding(const char* name) {
  for (SearchPath* sp = fs_searchpaths; sp; sp = sp->next)
    if (sp->pack && !strcasecmp(sp->pack->shortname, name)) return sp->pack->shortname;
  return FS_WhichPack(name);
}

// Builds one script: a clear line, a `curl` line for each pack that can be offered, and a finish
// line. It is sent whole or not at all.
void Curl_SendRequiredFiles() {
  enum : size_t { SCRIPT_LIMIT = 4095 };
  std::string script;
  bool any = false;
  for (RequiredFile* file = curl_required_files; file; file = file->next) {
    const char* pack = Curl_PackHolding(file->name);
    if (!pack) continue;
    std::string packname = FS_BaseNameOf(pack);
    std::string url = Curl_FindPackURL(packname.c_str());
    if (url.empty() || url == "-") continue;
    if (!Curl_WordIsPlain(packname) || !Curl_WordIsPlain(url) || !Curl_WordIsPlain(file->name)) {
      Con_PrintFormat("Not offering %s for automatic download: its name or address is not a plain word\n",
                      packname.c_str());
      continue;
    }
    std::string quotedpack = Curl_Quoted(packname), quotedfor = Curl_Quoted(file->name);
    // The pack name is joined on directly, so the configured address must already end in its slash
    // or query part.
    std::string quotedurl = Curl_Quoted(url + packname);
    if (quotedpack.empty() || quotedfor.empty() || quotedurl.empty()) continue;
    // Written once, ahead of the first download, because a later clear would wipe the counts of
    // the downloads queued before it.
    if (!any) script += "curl --clear_autodownload\n";
    any = true;
    script += "curl --pak --forthismap --as " + quotedpack;
    if (sv_curl_maxspeed.value > 0) {
      char speed[64];
      Text_Snprintf(speed, sizeof(speed), " --maxspeed=%.1f", sv_curl_maxspeed.value);
      script += speed;
    }
    // The --for part must come last, as Curl_ParseCommand takes every word after it but the final
    // one as a file name.
    script += " --for " + quotedfor + " " + quotedurl + "\n";
    // The script only grows, so once over the limit it is refused below and more packs are
    // pointless.
    if (script.size() >= SCRIPT_LIMIT) break;
  }
  if (!any) return;
  script += "curl --finish_autodownload\n";
  if (script.size() >= SCRIPT_LIMIT) {
    Con_PrintText("Could not initiate autodownload due to URL buffer overflow\n");
    return;
  }
  // Passed as an argument and not as the format, so percent signs in an address stay as they are.
  Host_StuffTextToClient("%s", script.c_str());
}
