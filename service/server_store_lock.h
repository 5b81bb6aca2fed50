// One server per registry store: an exclusive lock on the file beside the store
// ("registry.db.server-lock"), taken before any piece starts and held until the stop has ended.
#pragma once

// Takes the lock (kept when this process holds it already for the same store): true. False when
// another server holds it or the file cannot be used; the reason has then been written on the
// console and given to the service's status.
bool LockStoreForThisServer();
void UnlockStoreForThisServer();
