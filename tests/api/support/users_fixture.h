#pragma once
// Users for the API tests of users, roles and rights: rows written straight
// into the test database, and logins made as a client makes them.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "harness.h"

namespace fixture {

// base64 of the password encrypted under the running service's public key,
// as a client sends it.
std::string ClientPassword(const std::string& plain);

// Logs in over HTTP; the client's token is empty when the login failed.
harness::Client LoginAs(const harness::Service& svc, const std::string& code, const std::string& password,
                        const std::string& clientType = "tavrelweb");
// The preset administrator with the configured first password.
harness::Client LoginAdmin(const harness::Service& svc);

// Inserts a live operator with this code and password (stored form) and the
// given roles; returns its id.
int32_t InsertUser(const harness::Service& svc, const std::string& code, const std::string& password,
                   std::initializer_list<int32_t> roles = {});

}  // namespace fixture
