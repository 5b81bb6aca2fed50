// Calls on the sockets the SOAP runtime hands out (its SOAP_SOCKET numbers), beside what the
// runtime does with them itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Prepares the process for sockets: a write on a connection whose peer has closed fails with an
// error instead of ending the process.
void StartSockets();
// The socket option that lets a new listener bind a port an old one's connections still hold
// (for the runtime's bind_flags).
int ReuseAddressOption();
// Whether an error of an accept passes by itself (a connection aborted in the backlog, a signal, a
// shortage of descriptors, buffers or memory, a refusal by the firewall, a network error of the
// new connection), so that the listener goes on accepting.
bool AcceptErrorMayPass(int error);

// Ends sending and receiving: a call blocked on the socket returns at once.
void ShutdownSocket(int socket);
// Ends sending: the peer reads an end of the stream once what was sent is through.
void ShutdownSocketSend(int socket);
int CloseSocket(int socket);
// Makes every later call on the socket return at once rather than wait.
void SetSocketNonBlocking(int socket);
// Whether bytes (or the peer's end) can be received within timeout; a signal does not end the
// wait early.
bool WaitSocketReadable(int socket, std::chrono::milliseconds timeout);
// Receives and drops up to most bytes that have come (at most 16 KiB a call); dropped receives
// how many. False when the peer has ended the stream or the connection failed.
bool DropReceivedBytes(int socket, uint64_t most, uint64_t& dropped);
