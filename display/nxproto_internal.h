// Transport pieces shared by the client's units but not offered to callers.
#pragma once

#include "nxclient.h"

// Reads the 44-byte record of an event packet (payload pointer cleared).
// 0, or -1 after a read error; the record then holds what was read.
int nxReadEventRecord(NxEvent *ev);
// For a kind-23 event read from the socket: reads its payload.
void nxReadEventBuffer(NxEvent *ev);
// The body of an event packet: the record, then the payload of kind 19 or 23.
// 0, or -1 when the record was not read whole: it then has kind 0 and no
// payload, and nothing more is read.
int nxReadEventPacket(NxEvent *ev);
// Releases the frame memory, sends the close request, closes the socket and
// destroys the lock: the body of nxCloseConnection, also used before a fatal exit.
void nxClosingSequence();
