// The volatile registry record of the loaded IMVs (LoadedIMVs under the product key): one empty
// subkey per loaded IMV, named like it, which the configurator lists.
//
// Each subkey belongs to the IMV object whose load created it. An object of an earlier load
// that is released late (a connection still held it) therefore leaves the subkey of the IMV's
// new instance alone.
#pragma once

#include "foundation/ovq_windows_registry_key.h"

// Creates the record key (volatile, full access) into record and deletes every subkey it held;
// the subkeys of earlier loads lose their owners. The store's result: not ERROR_SUCCESS when the
// key cannot be created.
LONG OpenLoadedImvsRecord(ovqWindowsRegistryKey& record);
// The subkeys lose their owners, so that unloading their IMVs leaves the record to be rebuilt
// whole by the next load.
void DisownLoadedImvRecords();
// Creates the subkey for the IMV object owner, which now owns it; failures are ignored.
void AddLoadedImvRecord(ovqWindowsRegistryKey& record, const char* imvName, const void* owner);
// Deletes the IMV's subkey when owner still owns it; failures are ignored.
void RemoveLoadedImvRecord(const char* imvName, const void* owner);
