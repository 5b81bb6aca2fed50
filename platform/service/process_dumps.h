// Keeps the process's memory, and the secrets in it, out of crash dumps.
#pragma once

// From now on no dump of the process is written when it crashes, and other processes of its
// user cannot read its memory.
void ForbidProcessDumps();
