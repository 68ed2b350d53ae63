#pragma once

#include <Foundation/NSObject.h>

#include <string>

// "<ClassName>" of the object's dynamic class, as log lines about controllers name them.
std::string UIKitDescribe(const NSObject& object);
