#pragma once
// The handlers of an archive's or a bill's routes, each one call:
//
//   void AddRLHandler(route::Context& c) { archive::Add<pg::RiskLevel>(c, "AddRLHandler"); }
//   void ConfirmWOHandler(route::Context& c) { archive::Act<pg::WorkOrder, &pg::WorkOrder::Confirm>(c, "ConfirmWOHandler"); }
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

namespace detail {

template <class R>
void AsCreator(R& r, int32_t uid) {
    r.createuser.id = uid;
}
template <class R>
void AsModifier(R& r, int32_t uid) {
    r.modifyuser.id = uid;
}
template <class R, auto Method>
pub::ResStatus Call(R& r) {
    std::string err;
    return (r.*Method)(err);
}

}  // namespace detail

template <class R>
void Add(route::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(c, handler, detail::AsCreator<R>, detail::Call<R, &R::Add>, NoUser::EchoRecord, bindLog);
}

template <class R>
void Edit(route::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(c, handler, detail::AsModifier<R>, detail::Call<R, &R::Edit>, NoUser::EchoRecord, bindLog);
}

template <class R>
void Delete(route::Context& c, std::string_view handler, std::string_view bindLog = {}) {
    FrameAs<R>(c, handler, detail::AsModifier<R>, detail::Call<R, &R::Delete>, NoUser::EchoRecord, bindLog);
}

// Add and edit of a record whose handler logs texts of its own.
template <class R>
void Add(route::Context& c, const HandlerTexts& texts) {
    FrameAsLog<R>(c, texts, detail::AsCreator<R>, detail::Call<R, &R::Add>);
}
template <class R>
void Edit(route::Context& c, const HandlerTexts& texts) {
    FrameAsLog<R>(c, texts, detail::AsModifier<R>, detail::Call<R, &R::Edit>);
}

// Delete, confirm or cancel-confirm of a bill (`Method(user, err)`), logged
// as "<handler> invalid param" and "<handler> getCurrentUser failed".
template <class R, auto Method>
void Act(route::Context& c, std::string_view handler) {
    const std::string bind = std::string(handler) + " invalid param";
    const std::string noUser = std::string(handler) + " getCurrentUser failed";
    ActOn<R, Method>(c, {bind, noUser});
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
