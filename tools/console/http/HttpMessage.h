#pragma once
// A request as the console's routes see it, and the answer they give, free of the HTTP
// library: the routes are tested on these values alone, without a socket.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/CKFileDescriptor.h"

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  // Decoded query arguments and form fields; the first of a repeated name counts.
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> form;
  // Header values, by lower-case name; none when the header was not sent.
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> cookies;

  std::optional<std::string> header(const std::string& lowerCaseName) const;
  // The query argument or form field, or "" when it was not given.
  std::string queryValue(const std::string& name) const;
  std::string formValue(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `body`, or, when `file` is open, the first `fileSize` bytes of that file.
  std::string body;
  CKFileDescriptor file;
  std::uint64_t fileSize = 0;

  static HttpResponse html(int status, std::string page);
  static HttpResponse text(int status, std::string message);
  // 303 See Other: the browser asks for `location` with GET.
  static HttpResponse redirect(const std::string& location);

  void addHeader(std::string name, std::string value);
  // The first header of that name (compared without regard to case), or none.
  std::optional<std::string> header(const std::string& name) const;
};
