// What the network transport asks of the subsystems above it: the client's
// side of its connection to an MW server (the pass clock it reads from the
// core's table of the host). The upper
// floor fills the table in the host's start-up (NetConn_FillNetAsksUpper,
// net/upper); until then the defaults answer as a program without a host or
// a client must. The transport includes no header of a later subsystem:
// everything it needs from them comes through here.
#pragma once

struct NetConnection;

// The client's side of its connection to a server, as the transport sees it.
struct NetClientSide {
  NetConnection* connection;  // null for none
  int mw_port;                // the key an MW server knows the client by, whatever its port
  int* mw_incoming_sequence;  // where an MW packet of that connection leaves its sequence
};

struct NetAsksUpper {
  NetClientSide (*client_side)();
  bool (*mw_in_use)();  // the client's or the server's protocol is MW (net_stats)
};

extern NetAsksUpper net_asks_upper;
