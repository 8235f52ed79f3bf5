#pragma once
// A database of its own on the server of tests/support/with_postgres, for one test.

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace vintrel::testing {

// Makes a new database on the server at `url` (its database part "/catalog") and answers the
// address of the new one; empty when the server refuses.
inline std::string FreshDatabase(const std::string& url) {
  static std::atomic<int> made{0};
  const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++made);
  PGconn* admin = PQconnectdb(url.c_str());
  std::string address;
  if (PQstatus(admin) == CONNECTION_OK) {
    PGresult* result = PQexec(admin, ("CREATE DATABASE " + name).c_str());
    if (PQresultStatus(result) == PGRES_COMMAND_OK) {
      address = url;
      const std::size_t at = address.find("/catalog");
      if (at != std::string::npos) address.replace(at, 8, "/" + name);
    }
    PQclear(result);
  }
  PQfinish(admin);
  return address;
}

}  // namespace vintrel::testing
