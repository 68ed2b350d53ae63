/*
 * Gives routes uniform access to a request's values and builds the common kinds of answer. Lookups
 * tell a missing header from an empty one, while query and form values read as "" in both cases.
 */
#include "console/http/HttpMessage.h"

#include <strings.h>

namespace {

std::optional<std::string> lookUp(const std::map<std::string, std::string>& values,
                                  const std::string& name) {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// The map is searched by exact key, so "Host" finds nothing where "host" does.
std::optional<std::string> HttpRequest::header(const std::string& lowerCaseName) const {
  return lookUp(headers, lowerCaseName);
}

std::string HttpRequest::queryValue(const std::string& name) const {
  return lookUp(query, name).value_or("");
}

std::string HttpRequest::formValue(const std::string& name) const {
  return lookUp(form, name).value_or("");
}

HttpResponse HttpResponse::html(int status, std::string page) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(page);
  return response;
}

HttpResponse HttpResponse::text(int status, std::string message) {
  HttpResponse response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::move(message);
  // The message ends in one line break whether or not the caller gave it; an empty message becomes
  // just that.
  if (!response.body.ends_with('\n')) response.body += '\n';
  return response;
}

HttpResponse HttpResponse::redirect(const std::string& location) {
  HttpResponse response;
  response.status = 303;
  response.contentType = "text/plain; charset=utf-8";
  response.addHeader("Location", location);
  return response;
}

void HttpResponse::addHeader(std::string name, std::string value) {
  // Appends without replacing: a name added twice is sent twice, and header() returns the earlier
  // value.
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}
