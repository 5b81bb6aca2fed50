// A TCP connection to a loopback port whose reads and writes give up after a bounded time.
#pragma once

// The connected socket, or -1; from the source address (any of 127.0.0.0/8) when one is given.
int connectToLoopback(int port, int timeoutSeconds, const char* sourceAddress = nullptr);
