// The move message: each frame's movement command, the queue of recent
// commands prediction replays, and the one unreliable packet per beat that
// carries the commands, the entity-frame and download acknowledgements and
// the connection's reliable data to the server.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/msg.h"
#include "host/host.h"

// CL_SendMove runs the whole path: it fills cl.current_move from buttons, view angles and clock,
// copies it to slot 0 of cl.recent_moves, and decides whether a packet is due. If so, it writes
// the message in the form the protocol needs, sends it, and shifts the history so that slot 1
// holds the last command sent. The next command takes its duration and its button comparison from
// that slot. A call that returns before sending leaves button presses and the impulse pending for
// a later one. CL_NoteFrameReceived fills the ring of entity frames that the same packets
// acknowledge.
Cvar cl_netfps = {CVAR_SAVE, "cl_netfps", "72", "how many input packets to send to server each second"};
Cvar cl_netrepeatinput = {CVAR_SAVE, "cl_netrepeatinput", "1",
                          "how many packets in a row can be lost without movement issues when using cl_movement "
                          "(technically how many input messages to repeat in each packet that have not yet been "
                          "acknowledged by the server), only affects NF6 and NF7 protocol"};
Cvar cl_netimmediatebuttons = {CVAR_SAVE, "cl_netimmediatebuttons", "1",
                               "sends extra packets whenever your buttons change or an impulse is used (basically "
                               "makes input packets go out at the rate of your key presses)"};
Cvar cl_movement = {CVAR_SAVE, "cl_movement", "0", "enables clientside prediction of your player movement"};
Cvar cl_movement_nettimeout = {CVAR_SAVE, "cl_movement_nettimeout", "0.3",
                               "stops predicting moves when server is lagging badly (avoids major performance "
                               "problems), timeout in seconds"};
Cvar cl_nodelta = {0, "cl_nodelta", "0", "disables delta compression of non-player entities in MW network protocol"};

static Cvar* Move_Variables[] = {&cl_netfps, &cl_netrepeatinput, &cl_netimmediatebuttons,
                                 &cl_movement, &cl_movement_nettimeout, &cl_nodelta};

enum : int { clc_delta = 5, MOVE_MESSAGE_SIZE = 1024 };  // clc_delta: the MW protocol only

void CL_InitMove() {
  // Names that are already registered are skipped, so a repeated call does not register them
  // again.
  for (Cvar* v : Move_Variables)
    if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
}

// The acknowledgement lines of developer_networkentities 10 and above.
static bool Move_DebugAcks() { return Cvar_ValueOf("developer_networkentities") > 9; }

static int Move_Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// A cursor coordinate in -1..1 (anything else, NaN too, is pinned to an edge).
static int Move_CursorShort(float value) {
  // The negated test is also true for NaN, which therefore ends up as -1 and is sent as -32767. An
  // ordinary 0.5 gives 16383.
  if (!(value >= -1)) value = -1;
  if (!(value <= 1)) value = 1;
  return static_cast<int>(value * 32767.0f);
}

// Truncated toward zero into 16 bits; values past the range are pinned.
static int Move_Short(float value) {
  // Checked before the cast, because converting a float outside the range of int is undefined. NaN
  // fails the first test and gives -32768; 400.7 gives 400 and -400.7 gives -400.
  if (!(value > -32768)) return -32768;
  if (!(value < 32767)) return 32767;
  return static_cast<int>(value);
}

void CL_NoteFrameReceived(int frame) {
  if (Move_DebugAcks()) Con_PrintFormat("recv: svc_entities %i\n", frame);
  // Stores the frame together with the current move's sequence, which lets Move_WriteFrameAcks
  // tell how long to repeat it. The position then points at the oldest entry, the next to be
  // overwritten.
  cl.frame_acks[cl.frame_ack_position] = {frame, cl.current_move.sequence};
  cl.frame_ack_position = (cl.frame_ack_position + 1) % CL_FRAME_ACKS;
}

void CL_WriteMoveCommand(SizeBuffer* buffer, const MoveCommand* move, ProtocolVersion protocol) {
  // Time, angles and movement are laid out alike in all these protocols; only the width of an
  // angle differs, so the writer for it is passed in.
  auto common = [&](void (*angle)(SizeBuffer*, float)) {
    Msg_PutFloat(buffer, static_cast<float>(move->time));
    for (int i = 0; i < 3; i++) angle(buffer, move->angles[i]);
    Msg_PutCoord16(buffer, move->move_forward);
    Msg_PutCoord16(buffer, move->move_side);
    Msg_PutCoord16(buffer, move->move_up);
  };
  switch (protocol) {
    case PROTOCOL_NF7:
    case PROTOCOL_NF6:
      Msg_PutByte(buffer, clc_move);
      // Only NF7 carries a sequence here, and 0 stands for a command that is not predicted.
      if (protocol == PROTOCOL_NF7) Msg_PutLong(buffer, move->predicted ? move->sequence : 0);
      common(Msg_PutAngle16);
      // A long is needed here because Move_ButtonBits uses bits up to 18.
      Msg_PutLong(buffer, move->buttons);
      Msg_PutByte(buffer, move->impulse);
      Msg_PutShort(buffer, Move_CursorShort(move->cursor_screen[0]));
      Msg_PutShort(buffer, Move_CursorShort(move->cursor_screen[1]));
      for (int i = 0; i < 3; i++) Msg_PutFloat(buffer, move->cursor_start[i]);
      for (int i = 0; i < 3; i++) Msg_PutFloat(buffer, move->cursor_impact[i]);
      Msg_PutShort(buffer, move->cursor_entity);
      return;
    case PROTOCOL_NF5:
    case PROTOCOL_NF4:
    case PROTOCOL_NF1:
    case PROTOCOL_NF3:
    case PROTOCOL_NF2:
    case PROTOCOL_MORVONF:
    case PROTOCOL_RAVURORIZUZU:
    case PROTOCOL_MORVO:
    case PROTOCOL_ULVENNAALT:
    case PROTOCOL_ULVENNAALT2:
    case PROTOCOL_ULVENNAALT3:
      Msg_PutByte(buffer, clc_move);
      if (protocol == PROTOCOL_NF3 || protocol == PROTOCOL_NF2)
        common(Msg_PutAngle32);
      else if (protocol == PROTOCOL_NF5 || protocol == PROTOCOL_NF4 || protocol == PROTOCOL_NF1)
        common(Msg_PutAngle16);
      else
        common(Msg_PutAngle8);
      Msg_PutByte(buffer, move->buttons);
      Msg_PutByte(buffer, move->impulse);
      return;
    case PROTOCOL_MW:  // written by CL_SendMove with its deltas
    case PROTOCOL_UNKNOWN:
      return;
  }
}

// Writes a byte of change bits, then only the fields that differ from base, then the milliseconds,
// which are always sent. If just the buttons changed, that is 0x20, the buttons and the time:
// three bytes. The fields follow in this fixed order, not in bit order, since 0x80 for the second
// angle comes between 0x01 and 0x02.
void CL_MW_WriteMoveDelta(SizeBuffer* buffer, const MoveCommand* base, const MoveCommand* move) {
  int bits = 0;
  if (move->angles[0] != base->angles[0]) bits |= 0x01;
  if (move->angles[1] != base->angles[1]) bits |= 0x80;
  if (move->angles[2] != base->angles[2]) bits |= 0x02;
  if (move->move_forward != base->move_forward) bits |= 0x04;
  if (move->move_side != base->move_side) bits |= 0x08;
  if (move->move_up != base->move_up) bits |= 0x10;
  if (move->buttons != base->buttons) bits |= 0x20;
  if (move->impulse != base->impulse) bits |= 0x40;
  Msg_PutByte(buffer, bits);
  if (bits & 0x01) Msg_PutAngle16(buffer, move->angles[0]);
  if (bits & 0x80) Msg_PutAngle16(buffer, move->angles[1]);
  if (bits & 0x02) Msg_PutAngle16(buffer, move->angles[2]);
  if (bits & 0x04) Msg_PutShort(buffer, Move_Short(move->move_forward));
  if (bits & 0x08) Msg_PutShort(buffer, Move_Short(move->move_side));
  if (bits & 0x10) Msg_PutShort(buffer, Move_Short(move->move_up));
  if (bits & 0x20) Msg_PutByte(buffer, move->buttons);
  if (bits & 0x40) Msg_PutByte(buffer, move->impulse);
  Msg_PutByte(buffer, move->msec);
}

// Bits 0..8 and 11..18 from the action buttons, then the cursor edges,
// chat and the pointer cursor.
static int Move_ButtonBits() {
  // Bit 1 or bit 2 counts as held. CL_SendMove clears bit 2 only after sending, so a button with
  // that bit set is still reported in the next packet after bit 1 is gone.
  auto held = [](const ButtonState& b) { return (b.state & 3) != 0; };
  int bits = 0;
  if (held(in_attack)) bits |= 1;
  if (held(in_jump)) bits |= 2;
  for (int i = 0; i < 6; i++)  // button3 .. button8
    if (held(in_buttons[i])) bits |= 4 << i;
  if (held(in_use)) bits |= 256;
  for (int i = 6; i < 14; i++)  // button9 .. button16
    if (held(in_buttons[i])) bits |= 2048 << (i - 6);
  const float* cursor = cl.current_move.cursor_screen;
  // The edges share the bits of button4 to button7, so a cursor at the left edge looks like
  // button4 being held.
  if (cursor[0] <= -1) bits |= 8;
  if (cursor[0] >= 1) bits |= 16;
  if (cursor[1] <= -1) bits |= 32;
  if (cursor[1] >= 1) bits |= 64;
  if (key_dest != key_game || key_consoleactive) bits |= 512;
  if (cl_talvorcursor.value > 0) bits |= 1024;
  return bits;
}

static void Move_FillCommand(NetConnection* connection) {
  MoveCommand* move = &cl.current_move;
  move->sequence = static_cast<int>(connection->outgoing_unreliable_sequence);
  move->time = cl.time;
  move->buttons = Move_ButtonBits();
  for (int i = 0; i < 3; i++) move->angles[i] = cl.view_angles[i];
  move->impulse = in_impulse;
  // Whole milliseconds since the last command sent; compared as doubles so
  // that no wild clock value is converted out of range.
  double msec = floor(move->time * 1000) - floor(cl.recent_moves[1].time * 1000);
  // A clock that ran backwards gives a negative difference and is treated as no time passed.
  if (!(msec >= 0)) {  // NaN too
    move->msec = 0;
    move->frametime = 0;
  } else if (msec > 250) {
    // A gap above 250 ms is counted as only 100 ms, while 250 itself is sent unchanged. Every
    // result fits the byte that the MW message uses.
    move->msec = 100;
    move->frametime = 0.1;
  } else {
    move->msec = static_cast<int>(msec);
    move->frametime = move->msec * 0.001;
  }
  move->predicted = cl_movement.integer != 0;
  // The first commands of a connection carry no input. This has to precede the two lines below,
  // which derive jump and crouch from the cleared buttons.
  if (move->sequence <= 2) {
    move->buttons = move->impulse = 0;
    move->move_forward = move->move_side = move->move_up = 0;
  }
  move->jump = (move->buttons & 2) != 0;
  move->crouch = (cls.protocol == PROTOCOL_NF7 || cls.protocol == PROTOCOL_NF6) && (move->buttons & 16);
}

static double Move_PacketInterval() {
  double interval;
  if (cl_netfps.value < 1)
    interval = 1;
  else if (cl_netfps.value >= 1000)
    interval = 0.001;
  else
    interval = 1.0 / cl_netfps.value;
  // The interval is never longer than one server tick: with cl_netfps at 10 and ticks of 0.05 at
  // timescale 1, 0.05 replaces 0.1.
  if (cl.movevars_timescale && cl.movevars_ticrate)
    interval = fmin(interval, static_cast<double>(cl.movevars_ticrate) / cl.movevars_timescale);
  return interval;
}

static void Move_WriteMW(SizeBuffer* buffer, NetConnection* connection) {
  Msg_PutByte(buffer, clc_move);
  // Remembers where the checksum belongs and reserves its byte. It can be computed only once the
  // loss figure and the three commands behind it are written; the delta request and download
  // acknowledgements come later and are not covered.
  int checksum_at = buffer->cursize;
  Msg_PutByte(buffer, 0);
  int lost = 0;
  for (const NetPacketLogEntry& entry : connection->incoming_packetcounters)
    if (entry.unreliablebytes == -1) lost++;
  Msg_PutByte(buffer, lost * 100 / NET_PACKETLOG);
  static const MoveCommand zero = {};
  // The oldest command is coded against zeros and each later one against its predecessor, so the
  // packet can be decoded on its own and repeats the two commands before the current one.
  CL_MW_WriteMoveDelta(buffer, &zero, &cl.recent_moves[2]);
  CL_MW_WriteMoveDelta(buffer, &cl.recent_moves[2], &cl.recent_moves[1]);
  CL_MW_WriteMoveDelta(buffer, &cl.recent_moves[1], &cl.current_move);
  if (!buffer->overflowed)
    buffer->data[checksum_at] = Crc16_SequenceByte(buffer->data + checksum_at + 1,
                                                   static_cast<size_t>(buffer->cursize - checksum_at - 1),
                                                   static_cast<int>(connection->outgoing_unreliable_sequence));

  int sequence = static_cast<int>(connection->outgoing_unreliable_sequence);
  // As unsigned, a negative difference becomes huge, so a frame ahead of the sequence is dropped
  // like one too old. At sequence 100, frame 90 is kept and frame 30, 70 behind, is reset to 0.
  if (static_cast<unsigned>(sequence - cl.mw_valid_sequence) > 62) cl.mw_valid_sequence = 0;
  if (cl.mw_valid_sequence && !cl_nodelta.integer && cls.state == ca_connected && !cls.demo_recording) {
    cl.mw_delta_sequence[sequence & 63] = cl.mw_valid_sequence;
    Msg_PutByte(buffer, clc_delta);
    Msg_PutByte(buffer, cl.mw_valid_sequence & 255);
  } else {
    // Marks this packet's slot in the 64-entry ring as having asked for no delta, replacing what
    // an earlier packet left there.
    cl.mw_delta_sequence[sequence & 63] = -1;
  }
}

static void Move_WriteMovement(SizeBuffer* buffer) {
  if (cls.signon_stage != SIGNON_DONE) return;
  if (cls.protocol == PROTOCOL_NF7 || cls.protocol == PROTOCOL_NF6) {
    // Without prediction one command is enough. With it, cl_netrepeatinput at 1 gives two commands
    // and the limit is three, written oldest first.
    int count = cl.current_move.predicted ? Move_Clamp(cl_netrepeatinput.integer, 0, 2) + 1 : 1;
    for (int i = count - 1; i >= 0; i--) {
      const MoveCommand* move = &cl.recent_moves[i];
      if (move->sequence && move->sequence < cls.server_move_sequence) continue;
      CL_WriteMoveCommand(buffer, move, cls.protocol);
    }
    return;
  }
  CL_WriteMoveCommand(buffer, &cl.current_move, cls.protocol);
}

static void Move_WriteFrameAcks(SizeBuffer* buffer) {
  // At sequence 50 with one repeat the threshold is 48, so a frame noted at move 48, 49 or 50 is
  // sent. The minimum of 1 keeps out slots whose move sequence is 0.
  int threshold = cl.current_move.sequence - (Move_Clamp(cl_netrepeatinput.integer, 0, 2) + 1);
  if (threshold < 1) threshold = 1;
  for (int i = 0; i < CL_FRAME_ACKS; i++) {
    // Starting at the write position visits the oldest entry first, so frames are acknowledged in
    // the order they came.
    const FrameAck& ack = cl.frame_acks[(cl.frame_ack_position + i) % CL_FRAME_ACKS];
    if (ack.move_sequence < threshold) continue;
    if (Move_DebugAcks()) Con_PrintFormat("send clc_ackframe %i\n", ack.frame);
    Msg_PutByte(buffer, clc_ackframe);
    Msg_PutLong(buffer, ack.frame);
  }
}

static void Move_WriteDownloadAcks(SizeBuffer* buffer) {
  for (DownloadAck& ack : cls.download_acks) {
    // Entries are used from the front, so the first one with neither start nor size ends the list.
    // Each is cleared once written and goes out only once.
    if (!ack.start && !ack.size) break;
    Msg_PutByte(buffer, clc_ackdownload);
    Msg_PutLong(buffer, ack.start);
    Msg_PutShort(buffer, ack.size);
    ack = {};
  }
}

void CL_SendMove() {
  NetConnection* connection = cls.connection;
  if (!connection) return;
  Move_FillCommand(connection);
  MoveCommand* move = &cl.current_move;

  double now = host_realtime;
  // Once the server has been silent for the timeout, commands no longer enter the history, and the
  // shift at the end is skipped as well.
  bool queued = now - cl.last_received_message < cl_movement_nettimeout.value;
  if (queued) cl.recent_moves[0] = *move;
  if (now >= cl.last_packet_time + 0.005) cl.movement_replay = true;
  double interval = Move_PacketInterval();

  // No zero-length commands once in the game.
  if (move->msec == 0 && cl.time > cl.previous_time && (cls.protocol == PROTOCOL_MW || cls.signon_stage == SIGNON_DONE))
    return;
  // An impulse, or a button state that differs from the last command sent, goes out without
  // waiting for the next beat.
  bool important = move->impulse || (cl_netimmediatebuttons.integer && move->buttons != cl.recent_moves[1].buttons);
  if (!important) {
    if (now < cl.last_packet_time + interval) return;
    if (!NetConn_CanSend(connection)) return;
  } else {
    NetConn_CanSend(connection);  // advances the outgoing log; an important command goes anyway
  }
  // Rounded down to a multiple of the interval so that a late frame does not delay later packets.
  // With an interval of 0.05, a packet at 10.07 is noted as 10.05 and the next is due at 10.10,
  // not 10.12.
  cl.last_packet_time = interval > 0 ? floor(now / interval) * interval : now;

  unsigned char data[MOVE_MESSAGE_SIZE];
  SizeBuffer buffer = {0, 0, data, sizeof(data), 0};
  CL_UpdateCursor();
  if (cls.protocol == PROTOCOL_MW) {
    Move_WriteMW(&buffer, connection);
  } else {
    Move_WriteMovement(&buffer);
    // Entity-frame acknowledgements travel only with a movement command, so none are sent before
    // sign-on is done.
    if (buffer.cursize) Move_WriteFrameAcks(&buffer);
  }
  Move_WriteDownloadAcks(&buffer);

  // Reliable data waiting on the connection is reason enough to send, even if the move message is
  // empty.
  if (buffer.cursize || connection->message.cursize) {
    // Allows for 20 packets a second of this size plus 40 bytes each: a 100-byte message gives
    // 2800. The larger of this and _cl_rate is used.
    int rate = 20 * (buffer.cursize + 40);
    int floor_rate = Cvar_IntegerValueOf("_cl_rate");
    NetConn_SendUnreliableMessage(connection, &buffer, cls.protocol, rate > floor_rate ? rate : floor_rate, false);
  }
  if (queued) {
    // The ranges overlap, hence memmove. Slot 0 still holds a copy of the sent command, and its
    // duration is zeroed so that the copy adds no time.
    memmove(&cl.recent_moves[1], &cl.recent_moves[0], sizeof(MoveCommand) * (CL_RECENT_MOVES - 1));
    cl.recent_moves[0].msec = 0;
    cl.recent_moves[0].frametime = 0;
  }
  // Only bit 2 is dropped; bit 1 stays, so a button still held is reported again next time.
  in_attack.state &= ~2;
  in_jump.state &= ~2;
  in_use.state &= ~2;
  for (ButtonState& b : in_buttons) b.state &= ~2;
  in_impulse = 0;

  // Checked last, because dropping the connection may leave the local pointer unusable.
  if (connection->message.overflowed) {
    Con_PrintText("CL_SendMove: lost server connection\n");
    CL_DropConnection();
    Host_ShutdownServer();
  }
}
