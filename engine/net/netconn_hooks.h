// What the network transport asks of the subsystems above it: the host's
// clock and the client's side of its connection to an MW server. The upper
// floor fills the table in the host's start-up (NetConn_FillNetAsksUpper,
// net/upper); until then the defaults answer as a program without a host or
// a client must. The transport includes no header of a later subsystem:
// everything it needs from them comes through here.
#pragma once

struct NetConnection;

struct NetAsksUpper {
  double (*now)();                           // clock time of the current host pass
  NetConnection* (*client_connection)();     // the client's connection to its server; null for none
  int (*client_mw_port)();                   // the key an MW server knows the client by, whatever its port
  void (*client_mw_sequence)(int sequence);  // an MW packet of the client's connection came in
  bool (*mw_in_use)();                       // the client's or the server's protocol is MW (net_stats)
};

extern NetAsksUpper net_asks_upper;
