#pragma once
// The handlers of an archive's routes, each one call:
//
//   void AddRLHandler(route::Context& c) { archive::Add<pg::RiskLevel>(c, "AddRLHandler"); }
//
// `bindLog`, where given, is the whole log text of a body that does not bind
// (else "<handler> invalid param"). Writers set the acting user (add: createuser.id, edit and delete:
// modifyuser.id, batch: passed on); every handler answers its data-layer
// status with the record (or list) as the data layer left it.
#include <string>
#include <string_view>
#include <vector>

#include "control/frame.h"

namespace control::archive {

template <class R>
void Add(route::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(
        c, handler, [](R& r, int32_t uid) { r.createuser.id = uid; },
        [](R& r) {
            std::string err;
            return r.Add(err);
        },
        NoUser::EchoRecord, bindLog);
}

template <class R>
void Edit(route::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(
        c, handler, [](R& r, int32_t uid) { r.modifyuser.id = uid; },
        [](R& r) {
            std::string err;
            return r.Edit(err);
        },
        NoUser::EchoRecord, bindLog);
}

template <class R>
void Delete(route::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(
        c, handler, [](R& r, int32_t uid) { r.modifyuser.id = uid; },
        [](R& r) {
            std::string err;
            return r.Delete(err);
        },
        NoUser::EchoRecord, bindLog);
}

// A batch delete: `bindLog` is the whole text of a body that does not bind,
// `handler` names the handler in the current-user failure.
template <class R, auto Batch>
void DeleteList(route::Context& c, std::string_view bindLog, std::string_view handler) {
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
void Check(route::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    Frame<R>(
        c, handler,
        [](R& r) {
            std::string err;
            return (r.*Method)(err);
        },
        bindLog);
}

// A list that takes no body: List(err) gives (list, status).
template <auto List>
void ListAll(route::Context& c) {
    std::string err;
    auto [list, st] = List(err);
    ResponseSuccess(c, st, list);
}

// The sync: the posted record filled in place by its Method.
template <class S, auto Method>
void Sync(route::Context& c, std::string_view handler) {
    Frame<S>(c, handler, [](S& s) {
        std::string err;
        return (s.*Method)(err);
    });
}

}  // namespace control::archive
