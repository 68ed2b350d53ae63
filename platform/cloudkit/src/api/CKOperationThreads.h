#pragma once
// Every database operation runs on a thread of its own: a held, throttled or stalled
// operation then waits without taking a worker from the shared dispatch pool. A thread whose
// operation ended takes the next one, so a request's operations in a row start one thread.
// At exit, the threads are asked to stop waiting and are joined.

#include <dispatch/block.h>

#include <stop_token>

void CKStartOperationThread(Block<void(std::stop_token)> body);
