// The display server's SysV keys (semaphore 13436, segment 567) are fixed, so
// every test that creates or relies on their absence holds this lock, which
// serialises such tests across processes (also across separate test runs).
#pragma once

namespace test {

class SysvKeysLock {
public:
    SysvKeysLock();
    ~SysvKeysLock();
    SysvKeysLock(const SysvKeysLock &) = delete;
    SysvKeysLock &operator=(const SysvKeysLock &) = delete;

private:
    int fd_;
};

// Creates the server's semaphore (value 1) and 131072-byte segment; returns
// false when either exists already or cannot be made.  removeServerIpc()
// removes whatever exists under the two keys.
bool createServerIpc(int *sem_id, int *shm_id);
void removeServerIpc();

}  // namespace test
