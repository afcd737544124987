// Scope guard for the client's recursive lock, for request functions.
// Only for code that cannot longjmp out of the scope (no Lua calls inside).
#pragma once

#include "nxclient.h"

struct NxClientLock {
    NxClientLock() { pthread_mutex_lock(&nx_client.lock); }
    ~NxClientLock() { pthread_mutex_unlock(&nx_client.lock); }
    NxClientLock(const NxClientLock &) = delete;
    NxClientLock &operator=(const NxClientLock &) = delete;
};
