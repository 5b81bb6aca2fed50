// The server's log of the installation's key file, which it reads but never creates: one line
// when the file cannot be used (its path and the reason), when the reason changes, when it can be
// used again, and when it holds other keys than before; a warning with its mode when other users
// may read it. A look that finds what the last one found logs nothing.
#pragma once

// Looks at the key file, once a write in progress has ended, and logs what changed since the last
// look.
void ReportKvqKeyFile();
