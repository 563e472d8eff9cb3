#pragma once
// The savegame channel's file requests over POSIX, and the errno-to-code
// table. systemFileRequests() here is open(2) with O_NOCTTY, O_CLOEXEC and,
// while opening, O_NONBLOCK (a FIFO or a device never holds the open up);
// fstat(2); pread(2)/pwrite(2), each retried only when a signal came before
// any byte moved; ftruncate(2); close(2).
#include "savegame/file_requests.hpp"
