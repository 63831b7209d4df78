// The ProTracker module player on ahi.device: loads an "M.K." module into
// the one module record, plays it from AHI's player hook 50 times a second
// and signals the allocating task when the order list ends. Module files
// are outside input: sample numbers, finetunes, the song length, the
// pattern count and the loops are kept inside the record's tables.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/app/ostrel_audio.h"
#include "ostrel/ostrel_settings.h"

// The record that startAHIEngine fills and stopAHIEngine empties. The player hook reaches it
// through the audio control's userdata, so its patterns and samples must stay in place while audio
// is allocated.
ModModule mod_module;
// Ticks counted within the current row. Starting at 6, the first Tick raises it to 7, which is not
// below the default speed of 6, so the first row plays at once.
uint8_t modTick = 6;
// Nonzero from startAHIEngine until stopAHIEngine has finished; the main loops test it on closing
// to decide whether there is a player to stop.
int32_t ahi_engine;
int32_t ahi_audiodebug;
AhiInterface* IAHI;

const int16_t mod_periods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

namespace {
// Half a wave: it climbs to 255 at index 16 and falls again, and Wave masks positions to these 32
// entries.
constexpr uint8_t mod_sine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                  255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
constexpr uint32_t MOD_PLAYER_FREQ = 0x320000;  // 50 Hz, 16.16
constexpr float MOD_CLOCK = 7093789.0f;

// Switches copied from the options by startAHIEngine, read by AllocAudio.
int32_t mod_envyht, mod_ahirequest;
ostrel::MsgPort* mod_port;
ostrel::IORequest* mod_request;
OstrelLibrary* mod_device;
// Null while no audio is allocated; the sending functions and FreeAudio test it together with IAHI
// and then do nothing.
AhiAudioCtrl* mod_audio;
uint32_t mod_mixfreq;
// AHI is given the address of this hook, so it has to outlive the allocated audio and cannot be a
// local of AllocAudio.
AhiHook mod_hook;
// The cells of the row played last: the tick steps run on them, whichever
// pattern and row the song has moved to since.
const ModNote* mod_last_row;

void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Debug(const char* format, ...) {
  if (!ahi_audiodebug) return;
  // Longer messages are cut to fit. The finished text is printed through "%s", so a percent sign
  // in a module's path is not taken for a format.
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Ostrel_Print("%s", text);
}

// A failure line on the standard error (its own line whether or not the
// message ends in a newline).
void Complain(const char* message) {
  // The test on n keeps an empty message from being read in front of its first character.
  size_t n = strlen(message);
  fprintf(stderr, "%s%s", message, n && message[n - 1] == '\n' ? "" : "\n");
}

// Ends the program with status 1, so callers need no cleanup or error return after it. The
// operation line is optional and names the step that failed.
[[noreturn]] void Fail(const char* message, const char* operation) {
  Complain(message);
  if (operation) Complain(operation);
  fflush(stdout);
  exit(1);
}

uint8_t ReadByte(FILE* file) {
  if (!file) Fail("ReadByte() failed", nullptr);
  int c = fgetc(file);
  if (c == EOF) {
    if (ferror(file)) Fail("fread() failed", "ReadByte() failed");
    Ostrel_Print("ReadByte: fread() end-of-file properly reached\n");
    // The end of the file is no failure here: the caller gets 0, so missing header or pattern
    // bytes read as zeros. Missing sample data is caught by the fread check in LoadMOD.
    return 0;
  }
  return static_cast<uint8_t>(c);
}

uint16_t ReadWord(FILE* file) {
  // Words are stored high byte first. The first read has its own statement because C++ does not
  // fix the order in which the operands of | are evaluated. Bytes 0x01 0x2C give 300.
  uint16_t high = ReadByte(file);
  return static_cast<uint16_t>(high << 8 | ReadByte(file));
}

// Consumes four bytes at the current position. LoadMOD calls it once after a seek, before anything
// is parsed, and once in sequence, where it also moves the file on to the pattern data.
void CheckSignature(FILE* file) {
  char signature[4];
  for (char& c : signature) c = static_cast<char>(ReadByte(file));
  if (memcmp(signature, "M.K.", 4) != 0)
    Fail("Not a valid ProTracker [M.K.] mod with 31 samples and 4 channels", "LoadMOD() failed");
}

void SendVolume(int ch, int volume) {
  if (!IAHI || !mod_audio) return;
  // Channels 0 and 3 go to one end of the stereo range, the others to the opposite end. A volume
  // of 64 becomes 64 * 1024 = 0x10000, which is full volume in 16.16.
  int32_t pan = ch == 0 || ch == 3 ? 0x10000 : 0;
  IAHI->AHI_SetVol(static_cast<uint16_t>(ch), volume * 1024, pan, mod_audio, AHISF_IMM);
}

// Periods of 0 and below give no frequency (and no division by zero).
void SendFrequency(int ch, int period) {
  if (!IAHI || !mod_audio || period <= 0) return;
  // Period 428 gives 7093789 / 856, cut to 8287 Hz. The smallest period in the table, 108, gives
  // 32841, so table notes fit the 16 bits kept below.
  auto freq = static_cast<uint32_t>(MOD_CLOCK / (2.0f * static_cast<float>(period)));
  IAHI->AHI_SetFreq(static_cast<uint16_t>(ch), freq & 0xFFFF, mod_audio, AHISF_IMM);
}

// Starts the channel's current sample at its offset. An offset at or past the end starts nothing,
// which also covers empty samples: those were never loaded into AHI.
void StartSample(const ModModule* m, int ch) {
  const ModChannel& c = m->channel[ch];
  const ModSample& s = m->samples[c.sample];
  if (!IAHI || !mod_audio || c.offset >= s.length) return;
  auto channel = static_cast<uint16_t>(ch);
  IAHI->AHI_SetSound(channel, c.sample, c.offset, static_cast<int32_t>(s.length - c.offset), mod_audio, AHISF_IMM);
  // The first call takes effect at once; this one is queued for the end of the sample, so that a
  // sample without a loop falls silent instead of repeating.
  IAHI->AHI_SetSound(channel, AHI_NOSOUND, 0, 0, mod_audio, AHISF_NONE);
  // A loop length of 2 bytes or less means no loop. A real loop replaces the queued silence and
  // repeats from loopstart.
  if (s.looplength > 2)
    IAHI->AHI_SetSound(channel, c.sample, s.loopstart, static_cast<int32_t>(s.looplength), mod_audio, AHISF_NONE);
}

int Clamp64(int volume) { return volume < 0 ? 0 : volume > 64 ? 64 : volume; }

// A sample's volume as a channel takes it (the header byte may exceed 64).
uint8_t SampleVolume(const ModModule* m, int sample) {
  return static_cast<uint8_t>(m->samples[sample].volume > 64 ? 64 : m->samples[sample].volume);
}

// Returns 0 to 255 for a position: shape 1 is a ramp up to 31 * 8 = 248, shape 2 a constant 255,
// and shapes 0 and 3 use the sine table.
int Wave(uint8_t shape, uint8_t position) {
  switch (shape & 3) {
    case 1:
      return (position & 31) * 8;
    case 2:
      return 255;
    default:
      return mod_sine[position & 31];
  }
}

// Positions run from -32 to 31 in their 8 bits.
uint8_t Advance(uint8_t position, uint8_t speed) {
  // Speeds come from a 4-bit value, so the sum cannot pass 127 and turn negative by itself.
  // Position 30 with speed 4 gives 34, which wraps to -30.
  auto next = static_cast<uint8_t>(position + speed);
  if (static_cast<int8_t>(next) > 31) next = static_cast<uint8_t>(next - 64);
  return next;
}

void VolumeSlide(ModChannel* c, int ch, int x, int y) {
  // Worked out in an int, so that a slide below 0 reaches Clamp64 as a negative number instead of
  // wrapping in the 8-bit field.
  int volume = c->volume;
  if (x) volume += x;
  if (y) volume -= y;
  c->volume = static_cast<uint8_t>(Clamp64(volume));
  SendVolume(ch, c->volume);
}

// Moves the period towards the target by the stored speed and stops exactly on it: from 428 to 404
// with speed 10 the steps are 418, 408, 404.
void TonePortamento(ModChannel* c, int ch) {
  if (c->period < c->portatarget) {
    c->period =
        static_cast<int16_t>(c->period + c->portaspeed > c->portatarget ? c->portatarget : c->period + c->portaspeed);
  } else if (c->period > c->portatarget) {
    c->period =
        static_cast<int16_t>(c->period - c->portaspeed < c->portatarget ? c->portatarget : c->period - c->portaspeed);
  }
  SendFrequency(ch, c->period);
}

void Vibrato(ModChannel* c, int ch) {
  int v = Wave(c->waveform & 3, c->vibratopos);
  // The offset is only sent, never stored in the channel, so the vibrato always swings from the
  // unchanged period. A wave value of 255 with depth 4 gives 1020 >> 5 = 31, cut to 28.
  int offset = ((v * c->vibratodepth) >> 5) & ~3;
  SendFrequency(ch, c->period + offset);
  c->vibratopos = Advance(c->vibratopos, c->vibratospeed);
}

// Runs one tick; returns true while the module still plays.
bool Tick(ModModule* m) {
  modTick = static_cast<uint8_t>(modTick + 1);
  m->currentpattern = m->order[m->position];
  // At speed 6 the counter runs through 1 to 5 as effect ticks and the sixth call plays the next
  // row and sets it back to 0, so a row lasts 6 / 50 = 0.12 seconds.
  if (modTick < m->speed) {
    // LoadMOD clears mod_last_row but does not reset modTick, so ticks can arrive before a
    // module's first row has been played.
    if (mod_last_row) UpdateEffect(m, mod_last_row, modTick);
  } else {
    // A pattern delay of 2 holds the song for two more row lengths. The effect ticks go on
    // meanwhile, on the row played last.
    if (m->patterndelay) {
      m->patterndelay--;
    } else {
      const ModNote* row = m->pattern[m->currentpattern] + m->row * m->channels;
      mod_last_row = row;
      UpdateNote(m, row);
      // This step follows UpdateNote, so effects that jump set the row to one less than their
      // target: -1 leads to row 0.
      m->row++;
    }
    modTick = 0;
    if (m->row > 63) {
      m->position++;
      if (m->position < m->songlength) {
        m->currentpattern = m->order[m->position];
        m->row = 0;
      } else {
        // The order list has run out. Both callers check this flag before the next tick, so the
        // false result, and the signal sent for it, comes once.
        m->playing = 0;
      }
    }
  }
  return m->playing != 0;
}
}  // namespace

AhiAudioCtrl* ModAudio() { return mod_audio; }

// Any failure ends the program. The record is reset without freeing anything, so an earlier module
// has to go through FreeMemoryEGL first. Playback does not start here: playing stays 0 until
// AllocAudio sets it.
void LoadMOD(const char* path, ModModule* m) {
  if (!m) Fail("LoadMOD() failed", nullptr);
  *m = ModModule{};
  mod_last_row = nullptr;
  Debug("Loading now Amiga ProTracker MOD file ...\n");
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) Fail("fopen() failed", "LoadMOD() failed");
  if (fseek(f, 0, SEEK_END) != 0) Fail("fseek() failed", "LoadMOD() failed");
  long size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) Fail("fseek() failed", "LoadMOD() failed");
  m->filesize = static_cast<uint32_t>(size);
  if (fseek(f, MOD_SIGNATURE_AT, SEEK_SET) != 0) Fail("fseek() failed", "LoadMOD() failed");
  CheckSignature(f);
  m->channels = MOD_CHANNELS;
  if (fseek(f, 0, SEEK_SET) != 0) Fail("fseek() failed", "LoadMOD() failed");

  for (char& c : m->title) c = static_cast<char>(ReadByte(f));
  for (ModSample& s : m->samples) {
    for (char& c : s.name) c = static_cast<char>(ReadByte(f));
    s.length = ReadWord(f) * 2u;
    s.finetune = ReadByte(f);
    s.volume = ReadByte(f);
    s.loopstart = ReadWord(f) * 2u;
    s.looplength = ReadWord(f) * 2u;
    // A loop reaching outside the sample is cut to it.
    if (s.loopstart > s.length) s.loopstart = s.length;
    // The start must be cut first, or this unsigned subtraction could wrap. A sample of 1000 bytes
    // with a loop at 900 of length 200 keeps a loop of 100.
    if (s.looplength > s.length - s.loopstart) s.looplength = s.length - s.loopstart;
  }
  uint8_t songlength = ReadByte(f);
  m->songlength = songlength > MOD_ORDERS ? MOD_ORDERS : songlength;
  // This header byte is not used, but has to be read to stay in step with the file.
  ReadByte(f);
  // The file does not store its pattern count, so it comes from the highest entry of the whole
  // order table, including entries past the song length. It also keeps every order entry a valid
  // index into the pattern array.
  int highest = 0;
  for (uint8_t& entry : m->order) {
    entry = ReadByte(f);
    if (entry > highest) highest = entry;
  }
  m->patterns = static_cast<uint16_t>(highest + 1);
  CheckSignature(f);

  m->pattern = static_cast<ModNote**>(calloc(m->patterns, sizeof(ModNote*)));
  if (!m->pattern) Fail("calloc() failed", "LoadMOD() failed");
  for (int p = 0; p < m->patterns; p++) {
    // One flat block for each pattern, row after row; Tick finds a row at row * channels.
    m->pattern[p] = static_cast<ModNote*>(calloc(MOD_ROWS * m->channels, sizeof(ModNote)));
    if (!m->pattern[p]) Fail("calloc() failed", "LoadMOD() failed");
    for (int cell = 0; cell < MOD_ROWS * m->channels; cell++) {
      uint8_t b[4];
      for (uint8_t& byte : b) byte = ReadByte(f);
      ModNote& n = m->pattern[p][cell];
      // The sample number is split over two bytes. Bytes 0x11 0xAC 0x2C 0x40 give sample 0x10 + 2
      // = 18, period 256 + 172 = 428, effect 12 and parameter 64. Numbers above the sample table
      // become 0, which means no sample.
      int sample = (b[0] & 0xF0) + (b[2] >> 4);
      n.sample = static_cast<uint8_t>(sample <= MOD_SAMPLES ? sample : 0);
      n.period = static_cast<uint16_t>((b[0] & 0x0F) * 256 + b[1]);
      n.effect = b[2] & 0x0F;
      n.parameter = b[3];
      // Only periods found in the finetune 0 line count as notes; 428 becomes note 12. A cell with
      // another period keeps known at 0 and starts no sample.
      for (int i = 0; i < 36; i++)
        if (mod_periods[0][i] == n.period) {
          n.known = 1;
          n.note = static_cast<uint8_t>(i);
          break;
        }
    }
  }
  // The sample data follows the patterns in sample order. Empty samples keep a null pointer and
  // are skipped again when sounds are loaded and unloaded.
  for (ModSample& s : m->samples) {
    if (!s.length) continue;
    s.data = static_cast<int8_t*>(calloc(s.length, 1));
    if (!s.data) Fail("calloc() failed", "LoadMOD() failed");
    if (fread(s.data, 1, s.length, f) != s.length) Fail("fread() failed", "LoadMOD() failed");
  }
  long at = ftell(f);
  // Everything has been read by now, so any bytes left over mean that the file does not match its
  // header.
  if (at != size) {
    fprintf(stderr, "File size: <%7u>, read bytes <%7u>\n", m->filesize, static_cast<unsigned>(at));
    Fail("End-of-file expected but not found", "LoadMOD() failed");
  }
  Debug("End-of-file properly reached\n");
  fclose(f);
  m->speed = 6;
  m->position = 0;
  m->row = 0;
  m->playing = 0;
  Debug("LoadMOD() ................................................... [ OK ]\n");
}

// May only run once the audio is freed, because the player hook reads the patterns and AHI plays
// from the sample data. The pointers are cleared, so a second call does no harm.
void FreeMemoryEGL(ModModule* m) {
  if (!m) Fail("FreeMemoryEGL() failed", nullptr);
  if (m->pattern) {
    for (int p = 0; p < m->patterns; p++) free(m->pattern[p]);
    free(m->pattern);
    m->pattern = nullptr;
  }
  for (ModSample& s : m->samples) {
    free(s.data);
    s.data = nullptr;
  }
  mod_last_row = nullptr;
  Debug("FreeMemoryEGL() ................................................ [ OK ]\n");
}

// Prints whether or not audio debugging is on. The precisions of 20 and 22 limit how much of the
// title and names is read, so they need no terminating zero.
void PrintDebug(const ModModule* m) {
  if (!m) Fail("PrintDebug() failed", nullptr);
  const char* equals = "=========================================================";
  Ostrel_Print("%s\n", equals);
  Ostrel_Print("File size: <%7u>\n", m->filesize);
  Ostrel_Print("Name: <%-*.*s>\n", 20, 20, m->title);
  Ostrel_Print("Number of channels: <%1u>\n", m->channels);
  Ostrel_Print("Sample N. | Sample name | Sample length | Fine tune | Volume | Loop start | Loop length\n");
  Ostrel_Print("%s\n", std::string(87, '-').c_str());
  for (int i = 0; i < MOD_SAMPLES; i++) {
    const ModSample& s = m->samples[i];
    Ostrel_Print("<%.2u> | <%-*.*s> | <%6u> | <%2u> | <%2u> | <%6u> | <%6u>\n", static_cast<unsigned>(i + 1), 22, 22,
                 s.name, s.length, s.finetune, s.volume, s.loopstart, s.looplength);
  }
  Ostrel_Print("Song length: <%3u>\n", m->songlength);
  Ostrel_Print("Number of patterns: <%3u>\n", m->patterns);
  for (int i = 0; i < MOD_ORDERS; i++) Ostrel_Print("Order[ <%3u> ]: <%3u>\n", static_cast<unsigned>(i), m->order[i]);
  Ostrel_Print("%s\n", equals);
  Ostrel_Print("PrintDebug() ................................................ [ OK ]\n");
}

// Builds up port, request, device and interface in that order, each needing the one before.
// AllocAudio must not run until IAHI is set.
void OpenSoundDevice() {
  mod_port = ostrel::Exec_CreatePort();
  if (!mod_port) Fail("CreateMsgPort() failed", "OpenSoundDevice() failed");
  mod_request = ostrel::Exec_CreateIORequest(mod_port);
  if (!mod_request) Fail("CreateIORequest() failed", "OpenSoundDevice() failed");
  if (ostrel::Exec_OpenDevice("ahi.device", AHI_NO_UNIT, mod_request) != 0) {
    fprintf(stderr, "Unable to open %s version 4.x\n", "ahi.device");
    Fail("OpenDevice() failed", "OpenSoundDevice() failed");
  }
  mod_device = mod_request->device;
  IAHI = static_cast<AhiInterface*>(Exec_GetInterface(mod_device, "main", 1));
  if (!IAHI) Fail("Unable to obtain AHI's main interface\n", nullptr);
  Debug("OpenSoundDevice() ........................................... [ OK ]\n");
}

// Audio has to be freed before this call: once IAHI is null, FreeAudio returns without doing
// anything.
void CloseSoundDevice() {
  ostrel::Exec_CloseDevice(mod_request);
  ostrel::Exec_DeleteIORequest(mod_request);
  ostrel::Exec_DeletePort(mod_port);
  Exec_DropInterface(IAHI);
  mod_request = nullptr;
  mod_port = nullptr;
  mod_device = nullptr;
  IAHI = nullptr;
  Debug("CloseSoundDevice() .......................................... [ OK ]\n");
}

// Allocates the audio, loads the samples and starts playback; the device must be open and the
// module loaded. Any failure, or a cancelled requester, ends the program.
void AllocAudio(ModModule* m) {
  if (!m || !IAHI) Fail("AllocAudio() failed", nullptr);
  AhiAudioRequester* requester = nullptr;
  if (mod_ahirequest) {
    Debug("AHI audio Requester ACTIVATED................................ [ OK ]\n");
    const OstrelTagItem request_tags[] = {
        {0x800000CA, 0},
        {0x800000F0, 50},
        {0x800000F1, 400},
        {0x800000F3, 400},
        {0x800000DE, reinterpret_cast<uintptr_t>("Please select AHI audio driver and mixing rate")},
        {0x80000104, 1},
        {0, 0}};
    requester = IAHI->AHI_AllocAudioRequestA(request_tags);
    if (!requester) Fail("AHI_AllocAudioRequest() failed", "AllocAudio() failed");
    const OstrelTagItem filter[] = {{0x8000007D, 1}, {0, 0}};
    const OstrelTagItem ask[] = {{0x8000010E, reinterpret_cast<uintptr_t>(filter)}, {0, 0}};
    if (!IAHI->AHI_AudioRequestA(requester, ask)) {
      // Anything other than the two error codes tested here is reported as a cancelled request.
      int32_t error = Dos_IoErr();
      Complain(error == 103   ? "AHI ran out of memory!"
               : error == 232 ? "No available modes!"
                              : "User selected [ Cancel ]");
      Complain("AHI_AudioRequest() failed");
      Complain("AllocAudio() failed");
      IAHI->AHI_FreeAudioRequest(requester);
      CloseSoundDevice();
      FreeMemoryEGL(m);
      fflush(stdout);
      exit(1);
    }
  } else {
    Debug("AHI audio Requester DISABLED................................. [ OK ]\n");
  }
  mod_hook.entry = modPlayerHook;
  // The allocating task is kept in the hook because the hook does not run as that task and could
  // not find it for itself when the song ends.
  mod_hook.data = Exec_FindTask();
  uint32_t audioid = requester ? requester->audioid : AHI_DEFAULT_ID;
  // The requester's mixing rate is taken only while mod_envyht is off; otherwise, and without a
  // requester, it is 44100.
  uint32_t mixfreq = requester && !mod_envyht ? requester->mixfreq : 44100;
  const OstrelTagItem tags[] = {{AHIA_AudioID, audioid},
                                {AHIA_MixFreq, mixfreq},
                                {AHIA_Channels, m->channels},
                                {AHIA_Sounds, MOD_SAMPLES},
                                {AHIA_PlayerFunc, reinterpret_cast<uintptr_t>(&mod_hook)},
                                {AHIA_PlayerFreq, MOD_PLAYER_FREQ},
                                {AHIA_MinPlayerFreq, MOD_PLAYER_FREQ},
                                {AHIA_MaxPlayerFreq, MOD_PLAYER_FREQ},
                                {0, 0}};
  mod_audio = IAHI->AHI_AllocAudioA(tags);
  // The requester can go only now, after its mode and rate have been used for the tags.
  if (requester) IAHI->AHI_FreeAudioRequest(requester);
  if (!mod_audio) Fail("AHI_AllocAudio() failed", "AllocAudio() failed");
  // Has to be set before playback starts, as the hook finds the module through it.
  mod_audio->userdata = m;
  const OstrelTagItem query[] = {{AHIC_MixFreq_Query, reinterpret_cast<uintptr_t>(&mod_mixfreq)}, {0, 0}};
  if (IAHI->AHI_ControlAudioA(mod_audio, query) != AHIE_OK) Fail("AHI_ControlAudio() failed", "AllocAudio() failed");
  for (int i = 0; i < MOD_SAMPLES; i++) {
    ModSample& s = m->samples[i];
    if (!s.length) continue;
    // AHI counts in sample frames, not bytes. The sound number given below is the sample's index,
    // the same number StartSample passes later.
    AhiSampleInfo info = {AHIST_M8S, s.data, s.length / IAHI->AHI_SampleFrameSize(AHIST_M8S)};
    if (IAHI->AHI_LoadSound(static_cast<uint16_t>(i), AHIST_SAMPLE, &info, mod_audio) != AHIE_OK)
      Fail("AHI_LoadSound() failed", "AllocAudio() failed");
  }
  const OstrelTagItem play[] = {{AHIC_Play, 1}, {0, 0}};
  if (IAHI->AHI_ControlAudioA(mod_audio, play) != AHIE_OK) Fail("AHI_ControlAudio() failed", "AllocAudio() failed");
  // Set last: the hook may already be called, but it returns without a tick until this flag is up.
  m->playing = 1;
  Debug("AllocAudio() ................................................ [ OK ]\n");
}

void FreeAudio(ModModule* m) {
  if (!m) Fail("FreeAudio() failed", nullptr);
  // Nothing was allocated: nothing to stop.
  if (!IAHI || !mod_audio) return;
  // Playback stops before the sounds are unloaded, and the sounds go before the audio control they
  // belong to.
  const OstrelTagItem stop[] = {{AHIC_Play, 0}, {0, 0}};
  if (IAHI->AHI_ControlAudioA(mod_audio, stop) != AHIE_OK) Fail("AHI_ControlAudio() failed", "FreeAudio() failed");
  for (int i = 0; i < MOD_SAMPLES; i++)
    if (m->samples[i].length) IAHI->AHI_UnloadSound(static_cast<uint16_t>(i), mod_audio);
  IAHI->AHI_FreeAudio(mod_audio);
  mod_audio = nullptr;
  Debug("FreeAudio() ................................................. [ OK ]\n");
}

void startAHIEngine(const char* path) {
  // The switches come first because Debug depends on ahi_audiodebug. Only the exact value 1 turns
  // an option on.
  mod_envyht = options.envyht == 1;
  ahi_audiodebug = options.audiodebug == 1;
  mod_ahirequest = options.ahirequest == 1;
  Debug("*********Starting AHI Internal Engine for OSTREL --DEBUG--*********\n");
  ahi_engine = 1;
  LoadMOD(path, &mod_module);
  Debug("OSTREL AHI engine loading a sound MODULE named : ==> %s <==\n", path);
  OpenSoundDevice();
  // Clears an end signal left from an earlier module. It must happen before AllocAudio, after
  // which the hook can send a new one.
  Exec_SetSignal(0, MOD_END_SIGNAL);
  AllocAudio(&mod_module);
}

void stopAHIEngine() {
  // With the flag down the hook returns without touching the module while the audio is taken
  // apart. Then audio, device and memory go in the order that their dependence on each other
  // demands.
  mod_module.playing = 0;
  FreeAudio(&mod_module);
  Debug("MOD finished to play......................................... [ OK ]\n");
  CloseSoundDevice();
  FreeMemoryEGL(&mod_module);
  ahi_engine = 0;
  Debug("*********END AHI Internal Engine for OSTREL --DEBUG--*********\n");
}

// Runs a tick from the calling task and signals that task at the end. It shares the tick counter
// and the song position with the hook, so using both would advance the song twice as fast.
void PlayMOD(ModModule* m) {
  if (!m) Fail("PlayMOD() failed", nullptr);
  if (!m->playing || !m->pattern) return;
  if (!Tick(m)) Exec_Signal(Exec_FindTask(), MOD_END_SIGNAL);
}

uint32_t modPlayerHook(AhiHook* hook, AhiAudioCtrl* audio, void*) {
  if (!hook || !audio) return 0;
  auto* m = static_cast<ModModule*>(audio->userdata);
  if (!m || !m->playing || !m->pattern) return 0;
  if (!Tick(m)) Exec_Signal(static_cast<OstrelTask*>(hook->data), MOD_END_SIGNAL);
  return 0;
}

// Plays a new row: for each channel it takes over sample, note and effect, then sends volume and
// frequency and starts the sample. Effects that work over time only store their settings here, and
// UpdateEffect applies them on the following ticks.
void UpdateNote(ModModule* m, const ModNote* row) {
  if (!m || !row) Fail("UpdateNote() failed", nullptr);
  bool moved = false;
  for (int ch = 0; ch < m->channels; ch++) {
    const ModNote& n = row[ch];
    ModChannel& c = m->channel[ch];
    c.offset = 0;
    int x = n.parameter >> 4, y = n.parameter & 15;
    // Effect 14 with x = 13 is a delayed note: volume, frequency and start are held back until
    // UpdateEffect reaches tick y.
    bool delay = n.effect == 14 && x == 13;
    if (n.sample) {
      // Cells number samples from 1, with 0 meaning that the channel keeps its sample; the tables
      // count from 0.
      c.sample = static_cast<uint8_t>(n.sample - 1);
      if (!delay) c.volume = SampleVolume(m, c.sample);
    }
    ModSample& s = m->samples[c.sample];
    if (n.known) {
      // Each half of waveform holds one shape, vibrato low and tremolo high. Values of 4 and above
      // in a half keep the wave running across notes instead of restarting it.
      if ((c.waveform & 0x0F) <= 3) c.vibratopos = 0;
      if (c.waveform <= 63) c.tremolopos = 0;
      // Effects 3 and 5 slide to the new note, so the old period must survive as the starting
      // point. The mask keeps any finetune byte from the file inside the 16 table lines.
      if (n.effect != 3 && n.effect != 5) c.period = mod_periods[s.finetune & 15][n.note];
    }
    if (n.effect || n.parameter) {
      switch (n.effect) {
        case 3:
          // A zero parameter keeps the earlier speed; the vibrato and tremolo settings below
          // follow the same rule for each half of the parameter.
          if (n.parameter) c.portaspeed = n.parameter;
          if (n.known) c.portatarget = static_cast<int16_t>(n.period);
          break;
        case 4:
          if (x) c.vibratospeed = static_cast<uint8_t>(x);
          if (y) c.vibratodepth = static_cast<uint8_t>(y);
          break;
        case 5:
          if (n.known) c.portatarget = static_cast<int16_t>(n.period);
          break;
        case 7:
          if (x) c.tremolospeed = static_cast<uint8_t>(x);
          if (y) c.tremolodepth = static_cast<uint8_t>(y);
          break;
        case 8:
          c.panning = n.parameter;
          break;
        case 9:
          // The offset counts in steps of 256 bytes, so 2 skips 512. One past the end is cut to
          // the length, and StartSample then starts nothing.
          if (n.parameter) c.offset = n.parameter * 256u > s.length ? s.length : n.parameter * 256u;
          break;
        case 11:
          // A jump outside the song goes back to its first position.
          m->position = n.parameter < m->songlength ? n.parameter : 0;
          m->row = -1;
          moved = true;
          break;
        case 12:
          c.volume = static_cast<uint8_t>(n.parameter > 64 ? 64 : n.parameter);
          break;
        case 13: {
          // The parameter holds two decimal digits: 0x32 means row 32, stored as 31 because Tick
          // adds one. Targets above 63 lead to row 0.
          int target = 10 * x + y;
          m->row = static_cast<int16_t>(target == 0 || target > 63 ? -1 : target - 1);
          // Only the first move in a row changes the position, so a jump in an earlier channel
          // keeps its position and takes just the row from here. After the last position the song
          // starts again rather than ending.
          if (!moved) {
            m->position = static_cast<uint8_t>(m->position + 1 >= m->songlength ? 0 : m->position + 1);
            moved = true;
          }
          break;
        }
        case 14:
          switch (x) {
            case 1:
              c.period = static_cast<int16_t>(c.period - y);
              break;
            case 2:
              c.period = static_cast<int16_t>(c.period + y);
              break;
            case 4:
              c.waveform = static_cast<uint8_t>((c.waveform & 0xF0) | y);
              break;
            case 5:
              // Stored in the sample itself, so it holds for later notes on every channel. The
              // period for this row has been looked up already.
              s.finetune = static_cast<uint8_t>(y);
              break;
            case 6:
              // y = 0 marks the loop's first row. Another y repeats from there that many times:
              // with 2 the count is set to 2, then falls to 1 and 0, so the section is heard three
              // times.
              if (y == 0) {
                c.looprow = static_cast<uint8_t>(m->row);
              } else if (c.loopcount == 0) {
                c.loopcount = static_cast<uint8_t>(y);
                m->row = static_cast<int16_t>(c.looprow - 1);
              } else if (--c.loopcount != 0) {
                m->row = static_cast<int16_t>(c.looprow - 1);
              }
              break;
            case 7:
              c.waveform = static_cast<uint8_t>((c.waveform & 0x0F) | y << 4);
              break;
            case 8:
              c.panning = static_cast<uint16_t>(y);
              break;
            case 10:
              c.volume = static_cast<uint8_t>(Clamp64(c.volume + y));
              break;
            case 11:
              c.volume = static_cast<uint8_t>(Clamp64(c.volume - y));
              break;
            case 14:
              m->patterndelay = static_cast<uint8_t>(y);
              break;
            default:
              break;
          }
          break;
        case 15:
          // Only values up to 31 set the ticks for each row; the player's rate of 50 ticks a
          // second stays fixed.
          if (n.parameter <= 31) m->speed = n.parameter;
          break;
        default:
          break;
      }
    }
    if (delay) continue;
    // On a tremolo row the channel keeps the volume last sent, until the next effect tick sends a
    // new one.
    if (n.effect != 7) SendVolume(ch, c.volume);
    if (c.period > 0) SendFrequency(ch, c.period);
    if (n.known && n.effect != 3 && n.effect != 5) StartSample(m, ch);
  }
}

// Runs on the ticks between rows, with tick from 1 to speed - 1, so an action tied to a tick at or
// above the speed does not happen.
void UpdateEffect(ModModule* m, const ModNote* row, uint8_t tick) {
  if (!m || !row) Fail("UpdateEffect() failed", nullptr);
  for (int ch = 0; ch < m->channels; ch++) {
    const ModNote& n = row[ch];
    ModChannel& c = m->channel[ch];
    int x = n.parameter >> 4, y = n.parameter & 15;
    switch (n.effect) {
      case 0:
        if (n.parameter) {
          int step = tick % 3;
          SendFrequency(ch, c.period + (step == 1 ? x : step == 2 ? y : 0));
        }
        break;
      case 1:
        c.period = static_cast<int16_t>(c.period - n.parameter);
        // An upward slide is held at 113: period 115 with parameter 4 would reach 111. The
        // downward slide below is held at 856 in the same way.
        if (c.period <= 112) c.period = 113;
        SendFrequency(ch, c.period);
        break;
      case 2:
        c.period = static_cast<int16_t>(c.period + n.parameter);
        if (c.period > 856) c.period = 856;
        SendFrequency(ch, c.period);
        break;
      case 3:
        TonePortamento(&c, ch);
        break;
      case 4:
        Vibrato(&c, ch);
        break;
      // Effects 5 and 6 use their parameter for the volume slide only; the portamento or vibrato
      // runs on with the settings stored by earlier cells.
      case 5:
        TonePortamento(&c, ch);
        VolumeSlide(&c, ch, x, y);
        break;
      case 6:
        Vibrato(&c, ch);
        VolumeSlide(&c, ch, x, y);
        break;
      case 7: {
        int v = Wave(static_cast<uint8_t>((c.waveform >> 4) & 3), c.tremolopos);
        // The swing is added to the volume sent, not to the one stored. A wave value of 255 with
        // depth 4 gives 1020 >> 6 = 15, so volume 40 is sent as 55.
        SendVolume(ch, Clamp64(c.volume + ((v * c.tremolodepth) >> 6)));
        c.tremolopos = Advance(c.tremolopos, c.tremolospeed);
        break;
      }
      case 10:
        VolumeSlide(&c, ch, x, y);
        break;
      case 14:
        // Restarts the sample every y ticks, for example at ticks 3 and 6 with y = 3 and speed 9.
        // Testing y first prevents a division by zero.
        if (x == 9 && y && tick % y == 0) {
          StartSample(m, ch);
        } else if (x == 12 && tick == y) {
          c.volume = 0;
          SendVolume(ch, 0);
        } else if (x == 13 && tick == y) {
          // Makes up for what UpdateNote held back on this row, including the sample's own volume
          // if the cell named one.
          if (n.sample) c.volume = SampleVolume(m, c.sample);
          SendFrequency(ch, c.period);
          SendVolume(ch, c.volume);
          StartSample(m, ch);
        }
        break;
      default:
        break;
    }
  }
}
