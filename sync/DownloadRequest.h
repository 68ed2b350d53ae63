#pragma once
// The steps of one download request, from decoded arguments to its completion message.

#include "sync/AtomicFileReplacement.h"
#include "sync/RequestParameters.h"

// Runs the request's local steps on the calling thread and returns once the "SaveGame"
// lookup has been started, or once the request has ended before it. The files are copied
// straight from the store; tests pass a `writer` that they are written through instead, one
// that runs out of space part way.
void startDownloadRequest(RequestParameters parameters, FileBytesWriter writer = {});
