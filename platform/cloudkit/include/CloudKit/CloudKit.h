#pragma once
// The cloud database stand-in: containers, their private databases, records and assets.
// Every completion handler runs exactly once, later, on a framework queue (never inside the
// call that started it, never on the main queue).

#include <CloudKit/CKAssetStaging.h>
#include <CloudKit/CKContainer.h>
#include <CloudKit/CKDatabase.h>
#include <CloudKit/CKError.h>
#include <CloudKit/CKQuery.h>
#include <CloudKit/CKRecord.h>
