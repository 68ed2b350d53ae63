#pragma once

#include <Foundation/NSObject.h>

#include <memory>
#include <vector>

class UIKeyCommand;

class UIResponder : public NSObject {
 public:
  // The keys this responder answers while it is in front (the top-most controller shown);
  // none by default.
  virtual std::vector<std::shared_ptr<UIKeyCommand>> keyCommands() const;
};
