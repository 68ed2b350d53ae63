#pragma once
// The player's account on a cloud server, added for the two-device demo through cloudctl and
// removed with its records afterwards. Its URL carries the account's password: it is handed to
// the devices' environment and never shown.

#include <chrono>
#include <filesystem>
#include <string>

class DemoAccount {
 public:
  // Adds a fresh account through `cloudctl --url ADMIN_URL account add NAME`. Throws
  // std::runtime_error with cloudctl's own words when it cannot.
  DemoAccount(std::filesystem::path cloudctl, std::string adminUrl);
  DemoAccount(const DemoAccount&) = delete;
  DemoAccount& operator=(const DemoAccount&) = delete;
  ~DemoAccount();

  const std::string& name() const { return name_; }
  const std::string& url() const { return url_; }

  // Removes the account and its records; empty when it went, else why not. Once only.
  std::string remove();

 private:
  std::filesystem::path cloudctl_;
  std::string adminUrl_;
  std::string name_;
  std::string url_;
  bool removed_ = false;
};
