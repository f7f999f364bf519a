// Precompiled for route/, app/ and ui/: Boost.JSON, which the route checks
// that echo a request and the handlers' headers are written in. The engine's
// own headers (Boost.Beast and Asio) are left out: the engine (net/) alone includes
// them, and every other file of these folders would pay for loading them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json.hpp>
