#pragma once
// The handlers of an archive's or a bill's routes. An entity's handler file
// declares its route table with the builders at the end of this file, each
// naming its handler for the log:
//
//   RouteTable RLRoutes() {
//       using R = pg::RiskLevel;
//       return {"/rl", {{"/add", archive::Add<R>("AddRLHandler")}, ...}};
//   }
//
// `bindLog`, where given, is the whole log text of a body that does not bind
// (else "<handler> invalid param"). Writers set the acting user (add: createuser.id, edit and delete:
// modifyuser.id, batch: passed on); every handler answers its data-layer
// status with the record (or list) as the data layer left it. A data call is
// a member of the record (or of the posted request) or a function taking it
// first, then the error text.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "control/frame.h"
#include "control/routes.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/core/listsync.h"

namespace control::archive {

namespace detail {

template <class R>
void AsCreator(R& r, int32_t uid) {
    r.createuser.id = uid;
}
template <class R>
void AsModifier(R& r, int32_t uid) {
    r.modifyuser.id = uid;
}
template <class F>
struct OutList;
template <class L>
struct OutList<pub::ResStatus (*)(const std::string&, L&, std::string&)> {
    using type = L;
};

template <class R, auto Method>
auto Call(R& r) {
    std::string err;
    return std::invoke(Method, r, err);
}

template <auto List>
auto Query(pg::QueryParams& q, std::string& err) {
    if constexpr (std::is_invocable_v<decltype(List), const std::string&, std::string&>) {
        auto [list, st] = List(q.querystring, err);
        return std::pair{st, std::move(list)};
    } else {
        typename detail::OutList<decltype(List)>::type list;
        pub::ResStatus st = List(q.querystring, list, err);
        return std::pair{st, std::move(list)};
    }
}

}  // namespace detail

template <class R>
void Add(http::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(c, handler, detail::AsCreator<R>, detail::Call<R, &R::Add>, NoUser::EchoRecord, bindLog);
}

template <class R>
void Edit(http::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(c, handler, detail::AsModifier<R>, detail::Call<R, &R::Edit>, NoUser::EchoRecord, bindLog);
}

template <class R>
void Delete(http::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(c, handler, detail::AsModifier<R>, detail::Call<R, &R::Delete>, NoUser::EchoRecord, bindLog);
}

// Add and edit of a record whose handler logs texts of its own.
template <class R>
void Add(http::Context& c, const HandlerTexts& texts) {
    FrameAsLog<R>(c, texts, detail::AsCreator<R>, detail::Call<R, &R::Add>);
}
template <class R>
void Edit(http::Context& c, const HandlerTexts& texts) {
    FrameAsLog<R>(c, texts, detail::AsModifier<R>, detail::Call<R, &R::Edit>);
}

// Delete, confirm or cancel-confirm of a bill (`Method(user, err)`), logged
// as "<handler> invalid param" and "<handler> getCurrentUser failed".
template <class R, auto Method>
void Act(http::Context& c, std::string_view handler) {
    const std::string bind = std::string(handler) + " invalid param";
    const std::string noUser = std::string(handler) + " getCurrentUser failed";
    ActOn<R, Method>(c, {bind, noUser});
}

// A batch delete: `bindLog` is the whole text of a body that does not bind,
// `handler` names the handler in the current-user failure.
template <class R, auto Batch>
void DeleteList(http::Context& c, std::string_view bindLog, std::string_view handler) {
    std::vector<R> list;
    if (!BindJSONList(c, bindLog, list)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, handler, &list, uid)) return;
    std::string err;
    pub::ResStatus st = Batch(list, uid, err);
    ResponseSuccess(c, st, list);
}

// A check of the posted record that answers with it (name or code check).
template <class R, auto Method>
void Check(http::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    Frame<R>(
        c, handler,
        detail::Call<R, Method>, bindLog);
}

// A list that takes no body: List(err) gives (list, status).
template <auto List>
void ListAll(http::Context& c) {
    std::string err;
    auto [list, st] = List(err);
    ResponseSuccess(c, st, list);
}

// The sync: the posted record filled in place by its Method.
template <class S, auto Method>
void Sync(http::Context& c, std::string_view handler) {
    Frame<S>(c, handler, detail::Call<S, Method>);
}

// The builders of a route table's handlers. Defaults are the operations of
// a plain archive's record (pg::Archived). A handler name given as
// string_view is copied, so that a table may build it (the class trees'
// names); HandlerTexts hold literals.

template <class R>
Handle Add(std::string_view handler, std::string_view bindLog = {}) {
    return [h = std::string(handler), b = std::string(bindLog)](http::Context& c) { Add<R>(c, h, b); };
}
template <class R>
Handle Edit(std::string_view handler, std::string_view bindLog = {}) {
    return [h = std::string(handler), b = std::string(bindLog)](http::Context& c) { Edit<R>(c, h, b); };
}
template <class R>
Handle Delete(std::string_view handler, std::string_view bindLog = {}) {
    return [h = std::string(handler), b = std::string(bindLog)](http::Context& c) { Delete<R>(c, h, b); };
}
template <class R>
Handle Add(HandlerTexts texts) {
    return [=](http::Context& c) { Add<R>(c, texts); };
}
template <class R>
Handle Edit(HandlerTexts texts) {
    return [=](http::Context& c) { Edit<R>(c, texts); };
}
// Binds R and answers what Method(r, err) gives (a read such as a bill's detail).
template <class R, auto Method>
Handle On(std::string_view handler) {
    return [h = std::string(handler)](http::Context& c) { Frame<R>(c, h, detail::Call<R, Method>); };
}
template <class R, auto Method>
Handle On(HandlerTexts texts) {
    return [=](http::Context& c) { FrameLog<R>(c, texts, detail::Call<R, Method>); };
}
// A filtered list: List(querystring, err) gives (list, status), or
// List(querystring, list, err) fills the list and gives the status.
template <auto List>
Handle Query(std::string_view handler) {
    return On<pg::QueryParams, detail::Query<List>>(handler);
}
template <auto List>
Handle Query(HandlerTexts texts) {
    return On<pg::QueryParams, detail::Query<List>>(texts);
}
template <class R, auto Method>
Handle Act(std::string_view handler) {
    return [h = std::string(handler)](http::Context& c) { Act<R, Method>(c, h); };
}
template <class R, auto Batch = &R::DeleteMany>
Handle DeleteList(std::string_view bindLog, std::string_view handler) {
    return [h = std::string(handler), b = std::string(bindLog)](http::Context& c) {
        DeleteList<R, Batch>(c, b, h);
    };
}
template <class R, auto Method = &R::CheckUnique>
Handle Check(std::string_view handler, std::string_view bindLog = {}) {
    return [h = std::string(handler), b = std::string(bindLog)](http::Context& c) { Check<R, Method>(c, h, b); };
}
template <auto List>
Handle ListAll() {
    return [](http::Context& c) { ListAll<List>(c); };
}
template <class S, auto Method>
Handle Sync(std::string_view handler) {
    return [h = std::string(handler)](http::Context& c) { Sync<S, Method>(c, h); };
}
namespace detail {
template <class F>
struct SyncOf;
template <class S>
struct SyncOf<pub::ResStatus (*)(S&, std::string&)> {
    using type = S;
};
}  // namespace detail

// The sync of an archive whose record R has it (R::Sync(s, err)).
template <class R>
Handle Sync(std::string_view handler) {
    return Sync<typename detail::SyncOf<decltype(&R::Sync)>::type, &R::Sync>(handler);
}

// The routes of a class tree whose handlers are named after its key: with
// "SIC", AddSICHandler, GetSimpSICCacheHandler, DeleteSICsHandler ...
template <class R>
RouteTable TreeRoutes(std::string_view group, const std::string& key) {
    return {group,
            {
                {"/list", ListAll<&R::List>()},
                {"/simplist", ListAll<&R::SimpList>()},
                {"/simpcache", Sync<R>("GetSimp" + key + "CacheHandler")},
                {"/checkname", Check<R, &R::CheckNameExist>("Check" + key + "NameExistHandler")},
                {"/add", Add<R>("Add" + key + "Handler")},
                {"/edit", Edit<R>("Edit" + key + "Handler")},
                {"/delete", Delete<R>("Delete" + key + "Handler")},
                {"/deletes", DeleteList<R>("Delete" + key + "sHandler invaid parms", "Delete" + key + "sHandler")},
            }};
}

}  // namespace control::archive
