// Points the network and process stand-ins at a test copy of /proc.
#pragma once

// A null path restores /proc. Not while another thread reads the tables.
void SetProcRootForTests(const char* path);
