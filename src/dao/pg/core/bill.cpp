/*
 * Holds the rule table every bill action is tested against, and the wrappers that run a bill's
 * writes through WriteSteps in one transaction. WriteNumberedBill draws the bill's number before
 * the writes, and after any failure it calls CancelSerialNo (unless the commit's outcome is
 * unknown) and clears the number.
 */
#include "dao/pg/core/bill.h"

#include <exception>
#include <pqxx/pqxx>

#include "dao/pg/core/checks.h"
#include "dao/pg/core/serialno.h"

namespace pg {

// The order of tests decides the answer. A confirmed bill deleted by someone other than its
// creator answers StatusVoucherNoFree, not StatusVoucherOnlyCreateEdit.
pub::ResStatus BillRule(BillAction action, const BillState& state, int32_t user) {
    switch (action) {
        case BillAction::Edit:
            if (state.creator != user) return pub::StatusVoucherOnlyCreateEdit;
            break;
        case BillAction::Delete:
            if (state.status != 0) return pub::StatusVoucherNoFree;
            if (state.creator != user) return pub::StatusVoucherOnlyCreateEdit;
            break;
        case BillAction::Confirm:
            if (state.status != 0) return pub::StatusVoucherNoFree;
            break;
        case BillAction::CancelConfirm:
            // A free bill answers StatusVoucherNoConfirm even for its last confirmer, before the
            // confirmer test.
            if (state.status != 1) return pub::StatusVoucherNoConfirm;
            if (state.confirmer != user) return pub::StatusVoucherCancelConfirmSelf;
            break;
    }
    return pub::StatusOK;
}

pub::ResStatus WriteBill(const char* beginText, const char* commitText, const BillWrites& writes, std::string& err) {
    return WriteSteps(beginText, commitText, writes, err);
}

pub::ResStatus WriteNumberedBill(std::string_view type, std::string_view date, std::string& number,
                                 const char* beginText, const char* commitText, const BillWrites& writes,
                                 std::string& err) {
    pub::ResStatus drawn = pub::StatusInternalError;
    // err takes the draw's text. When the draw fails, its status is returned and nothing is
    // written or cancelled.
    if (err = GetLatestSerialNo(type, date, number, drawn); drawn != pub::StatusOK) return drawn;
    bool inDoubt = false;
    pub::ResStatus st = WriteSteps(beginText, commitText, writes, err, &inDoubt);
    if (st != pub::StatusOK) {
        // A number that a stored bill may carry is never drawn again: it is
        // left as a gap when the commit's outcome is unknown.
        if (!inDoubt) CancelSerialNo(date, type, number);
        // Cleared on every failure, so the caller never sees a number that no stored bill carries.
        number.clear();
    }
    return st;
}

}  // namespace pg
