/*
 * Checks the pub code and status tables: known values map to their own texts, unknown ones map to
 * one fallback text per table, and the table sizes and a few constants hold their expected values.
 */
#include <gtest/gtest.h>

#include "pub/code.h"

namespace {

TEST(Code, Texts) {
    struct Case {
        int64_t value;
        bool isCode;
        const char* text;
    } cases[] = {
        {pub::CodeSuccess, true, "success"},
        {pub::CodeInvalidParm, true, "请求参数错误"},
        {pub::CodeLoginOther, true, "登录凭据无效,用户已经在其他终端登录"},  // ASCII comma
        {42, true, "服务繁忙"},
        {7, true, "服务繁忙"},
        {pub::StatusOK, false, "success"},
        {pub::StatusOtherEdit, false, "其他用户正在修改数据"},
        {pub::StatusFileGetUrlFailed, false, "获取文件url失败"},
        {pub::StatusLIDDeptUsed, false, "被劳保用品发放单发放部门引用"},
        {pub::StatusResCodeError, false, "响应错误"},
        {pub::StatusVoucherCancelConfirmSelf, false, "只有确认人才能取消确认"},
        {pub::StatusNoRight, false, "没有操作权限"},
        {99999, false, "不明原因错误"},
        {12345, false, "不明原因错误"},
    };
    for (const auto& c : cases) {
        // Codes and statuses are looked up in separate tables; unknown codes such as 42 and 7
        // share one fallback text, and unknown statuses share another.
        const std::string& got = c.isCode ? pub::CodeText(c.value) : pub::StatusText(c.value);
        EXPECT_EQ(got, c.text) << c.value;
    }
}

TEST(Code, TableSizes) {
    EXPECT_EQ(pub::CodeCount(), 10u);
    EXPECT_EQ(pub::StatusCount(), 147u + 1u);  // the service's own 90911 included
    EXPECT_EQ(pub::StatusNoRight, 90911);
    EXPECT_EQ(pub::ErrorUserNotLogin, "用户未登录");
    // Every known status has a text of its own, never the fallback.
    int fallbacks = 0;
    // Scans every value from 0 to 99999. Only the 148 table entries, StatusErrorUnknow among them,
    // may escape the count, so each entry must lie in that range and none but StatusErrorUnknow
    // may carry the fallback text.
    for (int64_t s = 0; s <= 99999; ++s)
        if (pub::StatusText(s) == pub::StatusText(pub::StatusErrorUnknow) && s != pub::StatusErrorUnknow) ++fallbacks;
    EXPECT_EQ(fallbacks, 100000 - 148);
}

}  // namespace
