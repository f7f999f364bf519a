#pragma once
// The rights check of administrative routes: the caller passes only when one
// of his roles holds the menu right of the route's screen. It stands after
// the session check on the route:
//
//   g.Post("/add", control::AddUserHandler, Guard::Session, {route::NeedRight<pg::User>({9020})});
//
// A refusal answers code 1000 with status 90911 and the request echoed as
// the handler would have bound it (T; a JSON value echoes the body as sent),
// passwords left out.
#include <boost/json.hpp>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/codec/codec.h"
#include "route/engine.h"

namespace route {

// Menu entries of the administrative screens.
inline constexpr int32_t kMenuDepartment = 1010;
inline constexpr int32_t kMenuOperatingPost = 1011;
inline constexpr int32_t kMenuRole = 9010;
inline constexpr int32_t kMenuUser = 9020;
inline constexpr int32_t kMenuPermission = 9030;
inline constexpr int32_t kMenuOnlineUser = 9040;
inline constexpr int32_t kMenuLandingPage = 9130;

namespace detail {

// The echo of a refused request: the body bound into T (null when it does
// not bind), every "password" emptied.
using Echo = boost::json::value (*)(std::string_view body);

boost::json::value ScrubPasswords(boost::json::value v);

template <class T>
boost::json::value EchoAs(std::string_view body) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    if (ec) return nullptr;
    if constexpr (std::is_same_v<T, boost::json::value>) {
        return ScrubPasswords(std::move(v));
    } else {
        T rec{};
        if (!codec::FromValue(v, rec).empty()) return nullptr;
        return ScrubPasswords(codec::ToValue(rec));
    }
}

Check MakeRightCheck(std::vector<int32_t> menus, Echo echo);

}  // namespace detail

// A check that lets the caller on when one of his roles holds any of `menus`.
template <class T = boost::json::value>
Check NeedRight(std::initializer_list<int32_t> menus) {
    return detail::MakeRightCheck(std::vector<int32_t>(menus), &detail::EchoAs<T>);
}

}  // namespace route
