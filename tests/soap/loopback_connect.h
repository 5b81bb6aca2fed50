// A TCP connection to a loopback port whose reads and writes give up after a bounded time.
#pragma once

// The connected socket, or -1.
int connectToLoopback(int port, int timeoutSeconds);
