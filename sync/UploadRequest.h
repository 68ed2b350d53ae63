#pragma once
// The steps of one upload request, from decoded arguments to its completion message.

#include "sync/RequestParameters.h"

// Runs the request's local steps on the calling thread and returns once the cloud lookup has
// been started, or once the request has ended before it.
// `conflictChoice`: what it does when the cloud's pair is another device's that this one has
// not seen.
void startUploadRequest(RequestParameters parameters, ConflictChoice conflictChoice = {});
