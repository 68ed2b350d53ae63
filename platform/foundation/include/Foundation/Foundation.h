#pragma once
// Umbrella header of the Foundation stand-in.

#include <Foundation/NSBundle.h>
#include <Foundation/NSByteCountFormatter.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSError.h>
#include <Foundation/NSFileManager.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSPredicate.h>
#include <Foundation/NSProgress.h>
#include <Foundation/NSThread.h>
#include <Foundation/NSURLSession.h>
#include <dispatch/block.h>
#include <dispatch/dispatch.h>
