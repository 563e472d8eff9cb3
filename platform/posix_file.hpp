#pragma once
// The savegame channel's file requests over POSIX, and the errno-to-code
// table. systemFileRequests() here is open(2) with O_NOCTTY, O_CLOEXEC and,
// while opening, O_NONBLOCK (a FIFO or a device never holds the open up);
// fstat(2) and stat(2); the lock questions of fcntl(2) and a shared flock(2)
// given back at once; pread(2)/pwrite(2), each retried only when a signal came
// before any byte moved; fdatasync(2) and fsync(2); ftruncate(2); close(2).
#include "savegame/file_requests.hpp"
