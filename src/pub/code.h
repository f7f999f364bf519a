/*
 * Defines the numeric result codes and business statuses that replies carry, as constants of two
 * 64-bit integer aliases, and declares lookups that turn either into its text. A code says whether
 * the request was accepted; a status says how the operation ended. The text lookups are declared
 * to fall back rather than fail: an unknown code reads as CodeServerBusy's text, an unknown status
 * as StatusErrorUnknow's. The two counts report the sizes of the tables behind those lookups.
 */
#pragma once
// Result codes and statuses with their texts: the vocabulary every reply
// carries in `code`/`msg` and `status`/`statusMsg`.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pub {

// Whether the request itself was accepted (bound, authenticated, processed).
using ResCode = int64_t;
// How the business operation ended.
using ResStatus = int64_t;

// ResCode and ResStatus are the same type, so the compiler lets a status be passed to CodeText or
// a code to StatusText. What keeps the two apart is their values: codes lie in 1000–1105 and
// statuses at 0 or from 10001 up, so no value is both. Keep new values inside those ranges. The
// numbers reach clients in every reply, so changing an existing one changes what clients receive.
inline constexpr ResCode CodeSuccess = 1000;
inline constexpr ResCode CodeInvalidParm = 1001;
// This is also the text CodeText gives for any code it does not know. A code added here without a
// text therefore reaches clients with the busy text.
inline constexpr ResCode CodeServerBusy = 1098;
inline constexpr ResCode CodeInternalError = 1099;
// The 1100–1105 run groups the codes whose names concern tokens, login and the client. It stays
// apart from the 1000–1099 run of general codes.
inline constexpr ResCode CodeInvalidToken = 1100;
inline constexpr ResCode CodeNeedLogin = 1101;
inline constexpr ResCode CodeClientUnknown = 1102;
inline constexpr ResCode CodeClientEmpty = 1103;
inline constexpr ResCode CodeTokenDestroy = 1104;
inline constexpr ResCode CodeLoginOther = 1105;

// StatusOK is the only status below 10001. Any nonzero status therefore marks an operation that
// did not end well, whatever the code says.
inline constexpr ResStatus StatusOK = 0;
// From 10001 to 12200 the statuses fall into blocks of one hundred, and most blocks gather names
// with one prefix, for example 10200–10203 Role or 10400–10405 Dept. Within a block the values
// count up from the block's base; the first block starts at 10001 because 10000 is not used.
inline constexpr ResStatus StatusOtherEdit = 10001;
inline constexpr ResStatus StatusDataDeleted = 10002;
inline constexpr ResStatus StatusUserNotExist = 10100;
inline constexpr ResStatus StatusInvalidPassword = 10101;
inline constexpr ResStatus StatusPasswordDisaccord = 10102;
inline constexpr ResStatus StatusUserDisabled = 10103;
inline constexpr ResStatus StatusUserLocked = 10104;
inline constexpr ResStatus StatusRoleNameExist = 10200;
inline constexpr ResStatus StatusRoleUserExist = 10201;
inline constexpr ResStatus StatusRoleAuthExist = 10202;
inline constexpr ResStatus StatusRoleQuoted = 10203;
inline constexpr ResStatus StatusUserIDExist = 10300;
inline constexpr ResStatus StatusUserNameExist = 10301;
inline constexpr ResStatus StatusUserMobileExist = 10302;
inline constexpr ResStatus StatusUserEmailExist = 10303;
inline constexpr ResStatus StatusProfileOnlySelf = 10304;
inline constexpr ResStatus StatusDeptCodeExist = 10400;
inline constexpr ResStatus StatusDeptFatherSelf = 10401;
inline constexpr ResStatus StatusDeptFatherCircle = 10402;
inline constexpr ResStatus StatusDeptLowLevelExist = 10403;
inline constexpr ResStatus StatusDeptPersonUsed = 10404;
inline constexpr ResStatus StatusDeptNotExist = 10405;
inline constexpr ResStatus StatusSICNameExist = 10500;
inline constexpr ResStatus StatusSICFatherSelf = 10501;
inline constexpr ResStatus StatusSICFatherCircle = 10502;
inline constexpr ResStatus StatusSICLowLevelExist = 10503;
inline constexpr ResStatus StatusSICodeExist = 10600;
inline constexpr ResStatus StatusUDCNameExist = 10700;
inline constexpr ResStatus StatusUDDCodeExist = 10800;
inline constexpr ResStatus StatusEICNameExist = 10900;
inline constexpr ResStatus StatusEICFatherSelf = 10901;
inline constexpr ResStatus StatusEICFatherCircle = 10902;
inline constexpr ResStatus StatusEICLowLevelExist = 10903;
inline constexpr ResStatus StatusEIDCodeExist = 11000;
inline constexpr ResStatus StatusEIDChangeResultType = 11001;
inline constexpr ResStatus StatusEITCodeExist = 11100;
inline constexpr ResStatus StatusFileOpenFailed = 11200;
inline constexpr ResStatus StatusFileUploadFailed = 11201;
inline constexpr ResStatus StatusFileGetUrlFailed = 11202;
inline constexpr ResStatus StatusFileNotExist = 11203;
inline constexpr ResStatus StatusWOOtherEdit = 11300;
inline constexpr ResStatus StatusEDBodyNoConfirm = 11400;
inline constexpr ResStatus StatusErrorDisposeCompleted = 11401;
inline constexpr ResStatus StatusMsgOnlyReadSelf = 11500;
inline constexpr ResStatus StatusRLNameExist = 11600;
inline constexpr ResStatus StatusDCNameExist = 11700;
inline constexpr ResStatus StatusDCLowLevelExist = 11701;
inline constexpr ResStatus StatusDCFatherSelf = 11702;
inline constexpr ResStatus StatusDocumentNoFile = 11800;
inline constexpr ResStatus StatusOPNameExist = 11900;
inline constexpr ResStatus StatusTCNameExist = 12000;
inline constexpr ResStatus StatusLPCodeExist = 12100;
inline constexpr ResStatus StatusOPQuotaExist = 12200;
// The 80000 run is consecutive from 80000 to 80081, and every name ends in Used. Unlike the blocks
// above, it is not ordered by prefix, so the next value added here is 80082 rather than one placed
// beside its kind.
inline constexpr ResStatus StatusUDDUsed = 80000;
inline constexpr ResStatus StatusEIDUsed = 80001;
inline constexpr ResStatus StatusEIDDefaultUsed = 80002;
inline constexpr ResStatus StatusEIDErrorUsed = 80003;
inline constexpr ResStatus StatusEITDefaultUsed = 80004;
inline constexpr ResStatus StatusEITErrorUsed = 80005;
inline constexpr ResStatus StatusEITUsed = 80006;
inline constexpr ResStatus StatusUserUsed = 80007;
inline constexpr ResStatus StatusDeptLeaderUsed = 80008;
inline constexpr ResStatus StatusSIUsed = 80009;
inline constexpr ResStatus StatusWOUsed = 80010;
inline constexpr ResStatus StatusEDUsed = 80011;
inline constexpr ResStatus StatusEDValueUsed = 80012;
inline constexpr ResStatus StatusEDErrorUsed = 80013;
inline constexpr ResStatus StatusDDUsed = 80014;
inline constexpr ResStatus StatusSIRespUsed = 80015;
inline constexpr ResStatus StatusWOEpUsed = 80016;
inline constexpr ResStatus StatusEDEpUsed = 80017;
inline constexpr ResStatus StatusEDDpUsed = 80018;
inline constexpr ResStatus StatusEDCommentUsed = 80019;
inline constexpr ResStatus StatusEDSendToUsed = 80020;
inline constexpr ResStatus StatusEDReviewUsed = 80021;
inline constexpr ResStatus StatusDDEpUsed = 80022;
inline constexpr ResStatus StatusDDDpUsed = 80023;
inline constexpr ResStatus StatusSIOUsed = 80024;
inline constexpr ResStatus StatusDocumentUsed = 80025;
inline constexpr ResStatus StatusTRUsed = 80026;
inline constexpr ResStatus StatusWOCreateUsed = 80027;
inline constexpr ResStatus StatusWOModifyUsed = 80028;
inline constexpr ResStatus StatusWOConfirmUsed = 80029;
inline constexpr ResStatus StatusEDCreateUsed = 80030;
inline constexpr ResStatus StatusEDModifyUsed = 80031;
inline constexpr ResStatus StatusEDConfirmUsed = 80032;
inline constexpr ResStatus StatusDDCreateUsed = 80033;
inline constexpr ResStatus StatusDDModifyUsed = 80034;
inline constexpr ResStatus StatusDDConfirmUsed = 80035;
inline constexpr ResStatus StatusDCCreateUsed = 80036;
inline constexpr ResStatus StatusDCModifyUsed = 80037;
inline constexpr ResStatus StatusDocumentCreateUsed = 80038;
inline constexpr ResStatus StatusDocumentModifyUsed = 80039;
inline constexpr ResStatus StatusTCCreateUsed = 80040;
inline constexpr ResStatus StatusTCModifyUsed = 80041;
inline constexpr ResStatus StatusTRLecturerUsed = 80042;
inline constexpr ResStatus StatusTRStudentUsed = 80043;
inline constexpr ResStatus StatusTRCreateUsed = 80044;
inline constexpr ResStatus StatusTRModifyUsed = 80045;
inline constexpr ResStatus StatusTRConfirmUsed = 80046;
inline constexpr ResStatus StatusOPQuotaCreateUsed = 80047;
inline constexpr ResStatus StatusOPQuotaModifyUsed = 80048;
inline constexpr ResStatus StatusOPQuotaConfirmUsed = 80049;
inline constexpr ResStatus StatusLIDCreateUsed = 80050;
inline constexpr ResStatus StatusLIDModifyUsed = 80051;
inline constexpr ResStatus StatusLIDConfirmUsed = 80052;
inline constexpr ResStatus StatusLIDRecipientUsed = 80053;
inline constexpr ResStatus StatusDeptCreateUsed = 80054;
inline constexpr ResStatus StatusDeptModifyUsed = 80055;
inline constexpr ResStatus StatusOPCreateUsed = 80056;
inline constexpr ResStatus StatusOPModifyUsed = 80057;
inline constexpr ResStatus StatusSICCreateUsed = 80058;
inline constexpr ResStatus StatusSICModifyUsed = 80059;
inline constexpr ResStatus StatusSICreateUsed = 80060;
inline constexpr ResStatus StatusSIModifyUsed = 80061;
inline constexpr ResStatus StatusUDCCreateUsed = 80062;
inline constexpr ResStatus StatusUDCModifyUsed = 80063;
inline constexpr ResStatus StatusUDDCreateUsed = 80064;
inline constexpr ResStatus StatusUDDModifyUsed = 80065;
inline constexpr ResStatus StatusEICCreateUsed = 80066;
inline constexpr ResStatus StatusEICModifyUsed = 80067;
inline constexpr ResStatus StatusEIDCreateUsed = 80068;
inline constexpr ResStatus StatusEIDModifyUsed = 80069;
inline constexpr ResStatus StatusRLCreateUsed = 80070;
inline constexpr ResStatus StatusRLModifyUsed = 80071;
inline constexpr ResStatus StatusLPCreateUsed = 80072;
inline constexpr ResStatus StatusLPModifyUsed = 80073;
inline constexpr ResStatus StatusEITCreateUsed = 80074;
inline constexpr ResStatus StatusEITModifyUsed = 80075;
inline constexpr ResStatus StatusUserCreateUsed = 80076;
inline constexpr ResStatus StatusUserModifyUsed = 80077;
inline constexpr ResStatus StatusRoleCreateUsed = 80078;
inline constexpr ResStatus StatusRoleModifyUsed = 80079;
inline constexpr ResStatus StatusTRDeptUsed = 80080;
inline constexpr ResStatus StatusLIDDeptUsed = 80081;
// The 90900–90911 block holds the general statuses. StatusErrorUnknow is also what StatusText
// answers for a status it does not know, so a status without a text reads to clients as this one.
inline constexpr ResStatus StatusErrorUnknow = 90900;
inline constexpr ResStatus StatusResCodeError = 90901;
inline constexpr ResStatus StatusInternalError = 90902;
inline constexpr ResStatus StatusResReject = 90903;
inline constexpr ResStatus StatusResNoData = 90904;
inline constexpr ResStatus StatusOverRecord = 90905;
inline constexpr ResStatus StatusVoucherNoBody = 90906;
inline constexpr ResStatus StatusVoucherNoFree = 90907;
inline constexpr ResStatus StatusVoucherOnlyCreateEdit = 90908;
inline constexpr ResStatus StatusVoucherNoConfirm = 90909;
inline constexpr ResStatus StatusVoucherCancelConfirmSelf = 90910;
inline constexpr ResStatus StatusNoRight = 90911;

// Text of a code; an unknown code gives the text of CodeServerBusy.
const std::string& CodeText(ResCode code);
// Text of a status; an unknown status gives the text of StatusErrorUnknow.
const std::string& StatusText(ResStatus status);

// Number of known codes and statuses (the tables' sizes).
std::size_t CodeCount();
// Ten codes and 148 statuses are declared above. Comparing CodeCount and StatusCount with those
// numbers shows whether every constant has a text in its table; one without a text is answered
// with the fallback text rather than an error.
std::size_t StatusCount();

// Returned by the current-user reader when the request carries no user.
inline const std::string ErrorUserNotLogin = "用户未登录";

}  // namespace pub
