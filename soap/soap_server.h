// The SOAP server of the service: start, reconfiguration, stop and the running check of the
// HTTPS listener, for the service host and the registry watcher. The four module functions run
// one at a time under soapServerLock; none of them is called by the listener or a connection.
#pragma once

#include <cstdint>

// Prepares the TLS library and its thread locks, then starts a listener when a certificate file
// and a port are configured: 0, also when none is configured; TNC_RESULT_FATAL (10) when the
// thread locks or the listener thread cannot be set up.
uint32_t StartSoapServer();

// After a change under the product key or of the key file: keeps the current server when the
// certificate file, its password and the port are unchanged (a listener that waits to try again
// tries at once); otherwise shuts it down (waiting up to 60 s for its threads) and starts a new
// one when one is wanted. 0, or 10 when the new listener thread cannot be started; the caller
// ignores it.
uint32_t ReconfigureSoapServer();

// With soapServerLock held: stops the current server, waits up to 60 s for its listener and
// connection threads to end, then releases it whether or not they have.
void ShutdownSoapServer();

// Asks the current server to stop: its listening and connection sockets are shut down so that
// every blocked accept, TLS handshake, read or write returns. Does not wait. Always 0.
uint32_t StopSoapServer();

// True while the current server's listener or any of its connection threads has not ended
// (logged at level 10); once all have ended the server is released, the folded refusal and
// handshake counts still pending are logged, and the result is false.
bool IsSoapServerRunning();

// The TLS library's thread-lock table: 0, or non-zero when it cannot be allocated.
int SetupSslThreadLocks();
void CleanupSslThreadLocks();
