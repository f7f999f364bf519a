// Precompiled for the HTTP engine's layers (route/, app/, ui/): the engine's
// headers, and Boost.JSON for the route checks that echo a request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json.hpp>
#include <httplib.h>
