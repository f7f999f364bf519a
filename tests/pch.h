// Precompiled for the tests: GoogleTest and Boost.JSON. A test that talks to
// PostgreSQL or over HTTP includes libpqxx or the HTTP library itself.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>
