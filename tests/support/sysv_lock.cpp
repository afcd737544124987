/*
 * Holds an exclusive file lock for an object's lifetime, and creates or removes the semaphore and
 * shared-memory segment under the display server's fixed SysV keys.
 */
#include "sysv_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace test {

SysvKeysLock::SysvKeysLock() {
    fd_ = open("/tmp/davok-sysv-keys.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // flock blocks until any other holder releases the lock; if the open fails, no lock is taken
    // and construction still succeeds.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
}

SysvKeysLock::~SysvKeysLock() {
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        close(fd_);
    }
}

bool createServerIpc(int *sem_id, int *shm_id) {
    *sem_id = semget(13436, 1, IPC_CREAT | IPC_EXCL | 0666);
    *shm_id = shmget(567, 131072, IPC_CREAT | IPC_EXCL | 0666);
    if (*sem_id < 0 || *shm_id < 0) return false;
    union semun {
        int val;
    } arg{1};
    return semctl(*sem_id, 0, SETVAL, arg) == 0;
}

void removeServerIpc() {
    int sem = semget(13436, 1, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
    // A size of 0 finds the segment whatever size it was created with.
    int shm = shmget(567, 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
}

}  // namespace test
