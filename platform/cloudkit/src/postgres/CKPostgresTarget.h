#pragma once
// The server a store connects to: a libpq connection URI (postgresql://USER:PASSWORD@HOST:PORT/)
// whose user is the account. The password, when the URI carries one, is a secret: nothing we
// write (an error, a log line) shows it; redacted() stands in for the URI wherever one is named.
// Without a password in the URI libpq takes it from the password file (PGPASSFILE, ~/.pgpass).

#include <optional>
#include <string>

class CKPostgresTarget {
 public:
  // Throws CKPostgresFailure (invalidArguments) for anything but a postgresql:// or
  // postgres:// URI that libpq accepts; the message never repeats the URI's secrets.
  static CKPostgresTarget parse(const std::string& url);

  // The URI as given, for libpq only.
  const std::string& url() const { return url_; }
  // The URI with its password (in the user part or as a parameter) replaced by "***".
  const std::string& redacted() const { return redacted_; }
  // The account the URI names; none when it names no user (libpq then takes the login name).
  const std::optional<std::string>& user() const { return user_; }
  // `text` with every occurrence of the URI and of its password replaced by redacted forms.
  std::string scrub(std::string text) const;
  // When the URI names several servers (a primary and its standbys, which libpq tries in
  // turn), them as a URI authority, HOST:PORT,HOST:PORT...; none for one server.
  std::optional<std::string> serverList() const;

 private:
  std::string url_;
  std::string redacted_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::string hosts_;
  std::string ports_;
};

// The name of the server database that holds a container's records: "gameshell_", the
// identifier in lower-case letters, digits and underscores, and a digest of the identifier so
// that two identifiers that read alike never share a database. At most 63 bytes.
std::string CKContainerDatabaseName(const std::string& containerIdentifier);
