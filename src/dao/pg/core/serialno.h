#pragma once
// Bill serial numbers: one counter per bill kind and bill date, drawn and
// given back atomically per pair.
#include <cstdint>
#include <string>
#include <string_view>

#include "pub/code.h"

namespace pg {

// Draws the next number of the pair: the kind's code, the date as passed and
// the counter zero-padded to at least four digits ("WO202401310001").
// On success serialNo is set, status is 0 and "" comes back; on failure
// status is 90902 and the error (already logged) comes back.
std::string GetLatestSerialNo(std::string_view voucherType, std::string_view voucherDate, std::string& serialNo,
                              pub::ResStatus& status);

// Gives a drawn number back, only while it is still the latest drawn of its
// pair; otherwise the number is left as a gap and never issued again.
// Failures are logged and otherwise ignored.
void CancelSerialNo(std::string_view voucherDate, std::string_view voucherType, std::string_view serialNo);

// Makes sure serialno holds one row per pair under a unique index (merging
// duplicate rows of an older database first, keeping the highest counter).
// Run by Init at every start; cheap once the index exists.
std::string EnsureSerialNoIndex();

}  // namespace pg
