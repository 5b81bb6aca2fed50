// The close of a connection whose client may still be sending the request that was answered. A
// close with unread bytes would reset the connection and take the answer with it: our side ends
// first (TLS close_notify, then a shutdown for writing), and what the client still sends is read
// and dropped until it closes too, or the time is up.
#pragma once

struct soap;

// Runs before the runtime closes the connection; leaves the socket to it, without TLS.
void LingerBeforeClose(struct soap* connection, int seconds);
