// The use check of users: every place where a live record names a user.
// Values picked with the person picker (input type 510) hold the user's id
// as text: those six rows come from the picker's builder.
#include <pqxx/pqxx>

#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/usecheck.h"

namespace pg {

// Builds the user use check once and returns that same instance on every call. Each row holds a
// label, a count query whose $1 is the user id, and the status that row reports. The literal has
// 63 rows, and every query counts only live records (dr = 0). The gaps in the trailing numbers, 56
// to 59 and 63 to 64, are where the six picker rows go, so after the inserts the numbering runs 1
// to 69 without a break.
const UseCheck& UserUseCheck() {
    // A function-local static is set up once, even when several threads make the first call at the
    // same time; later calls skip both the literal and the ValueRefRows lookup.
    static const UseCheck check = [] {
    UseCheck c{"user", "User.CheckIsUsed ", {
        {"被指令单创建人引用", "select count(id) from workorder_h where dr = 0 and createuserid =$1", pub::StatusWOCreateUsed},  // 1
        {"被指令单修改人引用", "select count(id) from workorder_h where dr = 0 and modifyuserid =$1", pub::StatusWOModifyUsed},  // 2
        {"被指令单确认人引用", "select count(id) from workorder_h where dr = 0 and confirmuserid =$1", pub::StatusWOConfirmUsed},  // 3
        {"被执行单创建人引用", "select count(id) from executedoc_h where dr = 0 and createuserid =$1", pub::StatusEDCreateUsed},  // 4
        {"被执行单修改人引用", "select count(id) from executedoc_h where dr = 0 and modifyuserid =$1", pub::StatusEDModifyUsed},  // 5
        {"被执行单确认人引用", "select count(id) from executedoc_h where dr = 0 and confirmuserid =$1", pub::StatusEDConfirmUsed},  // 6
        {"被问题处理单创建人引用", "select count(id) from disposedoc where dr = 0 and createuserid =$1", pub::StatusDDCreateUsed},  // 7
        {"被问题处理单修改人引用", "select count(id) from disposedoc where dr = 0 and modifyuserid =$1", pub::StatusDDModifyUsed},  // 8
        {"被问题处理单确认人引用", "select count(id) from disposedoc where dr = 0 and confirmuserid =$1", pub::StatusDDConfirmUsed},  // 9
        {"被文档类别创建人引用", "select count(id) from documentclass where dr = 0 and createuserid =$1", pub::StatusDCCreateUsed},  // 10
        {"被文档类别修改人引用", "select count(id) from documentclass where dr = 0 and modifyuserid =$1", pub::StatusDCModifyUsed},  // 11
        {"被文档创建人引用", "select count(id) from document where dr = 0 and createuserid =$1", pub::StatusDocumentCreateUsed},  // 12
        {"被文档修改人引用", "select count(id) from document where dr = 0 and modifyuserid =$1", pub::StatusDocumentModifyUsed},  // 13
        {"被培训课程创建人引用", "select count(id) from traincourse where dr = 0 and createuserid =$1", pub::StatusTCCreateUsed},  // 14
        {"被培训课程修改人引用", "select count(id) from traincourse where dr = 0 and modifyuserid =$1", pub::StatusTCModifyUsed},  // 15
        {"被培训记录主讲人引用", "select count(id) from trainrecord_h where dr = 0 and lecturer_id =$1", pub::StatusTRLecturerUsed},  // 16
        {"被培训记录学员引用", "select count(id) from trainrecord_b where dr = 0 and student_id =$1", pub::StatusTRStudentUsed},  // 17
        {"被培训记录创建人引用", "select count(id) from trainrecord_h where dr = 0 and createuserid =$1", pub::StatusTRCreateUsed},  // 18
        {"被培训记录修改人引用", "select count(id) from trainrecord_h where dr = 0 and modifyuserid =$1", pub::StatusTRModifyUsed},  // 19
        {"被培训记录确认人引用", "select count(id) from trainrecord_h where dr = 0 and confirmuserid =$1", pub::StatusTRConfirmUsed},  // 20
        {"被岗位定额创建人引用", "select count(id) from lpaquota_h where dr = 0 and createuserid =$1", pub::StatusOPQuotaCreateUsed},  // 21
        {"被岗位定额修改人引用", "select count(id) from lpaquota_h where dr = 0 and modifyuserid =$1", pub::StatusOPQuotaModifyUsed},  // 22
        {"被岗位定额确认人引用", "select count(id) from lpaquota_h where dr = 0 and confirmuserid =$1", pub::StatusOPQuotaConfirmUsed},  // 23
        {"被劳保用品发放单领用人引用", "select count(id) from lpaissuedoc_b where dr = 0 and recipient_id =$1", pub::StatusLIDRecipientUsed},  // 24
        {"被劳保用品发放单确认人引用", "select count(id) from lpaissuedoc_h where dr = 0 and confirmuserid =$1", pub::StatusLIDConfirmUsed},  // 25
        {"被劳保用品发放单修改人引用", "select count(id) from lpaissuedoc_h where dr = 0 and modifyuserid =$1", pub::StatusLIDModifyUsed},  // 26
        {"被劳保用品发放单创建人引用", "select count(id) from lpaissuedoc_h where dr = 0 and createuserid =$1", pub::StatusLIDCreateUsed},  // 27
        {"被岗位档案创建人引用", "select count(id) from operatingpost where dr = 0 and createuserid =$1", pub::StatusOPCreateUsed},  // 28
        {"被岗位档案修改人引用", "select count(id) from operatingpost where dr = 0 and modifyuserid =$1", pub::StatusOPModifyUsed},  // 29
        {"被现场档案类别创建人引用", "select count(id) from sceneitemclass where dr = 0 and createuserid =$1", pub::StatusSICCreateUsed},  // 30
        {"被现场档案类别修改人引用", "select count(id) from sceneitemclass where dr = 0 and modifyuserid =$1", pub::StatusSICModifyUsed},  // 31
        {"被现场档案创建人引用", "select count(id) from sceneitem where dr = 0 and createuserid =$1", pub::StatusSICreateUsed},  // 32
        {"被现场档案修改人引用", "select count(id) from sceneitem where dr = 0 and modifyuserid =$1", pub::StatusSIModifyUsed},  // 33
        {"被自定义档案类别创建人引用", "select count(id) from userdefineclass where dr = 0 and createuserid =$1", pub::StatusUDCCreateUsed},  // 34
        {"被自定义档案类别修改人引用", "select count(id) from userdefineclass where dr = 0 and modifyuserid =$1", pub::StatusUDCModifyUsed},  // 35
        {"被自定义档案创建人引用", "select count(id) from userdefinedoc where dr = 0 and createuserid =$1", pub::StatusUDDCreateUsed},  // 36
        {"被自定义档案修改人引用", "select count(id) from userdefinedoc where dr = 0 and modifyuserid =$1", pub::StatusUDDModifyUsed},  // 37
        {"被执行项目类别创建人引用", "select count(id) from exectiveitemclass where dr = 0 and createuserid =$1", pub::StatusEICCreateUsed},  // 38
        {"被执行项目类别修改人引用", "select count(id) from exectiveitemclass where dr = 0 and modifyuserid =$1", pub::StatusEICModifyUsed},  // 39
        {"被执行项目创建人引用", "select count(id) from exectiveitem where dr = 0 and createuserid =$1", pub::StatusEIDCreateUsed},  // 40
        {"被执行项目修改人引用", "select count(id) from exectiveitem where dr = 0 and modifyuserid =$1", pub::StatusEIDModifyUsed},  // 41
        {"被风险等级创建人引用", "select count(id) from risklevel where dr = 0 and createuserid =$1", pub::StatusRLCreateUsed},  // 42
        {"被风险等级修改人引用", "select count(id) from risklevel where dr = 0 and modifyuserid =$1", pub::StatusRLModifyUsed},  // 43
        {"被劳保用品创建人引用", "select count(id) from laborprotection where dr = 0 and createuserid =$1", pub::StatusLPCreateUsed},  // 44
        {"被劳保用品修改人引用", "select count(id) from laborprotection where dr = 0 and modifyuserid =$1", pub::StatusLPModifyUsed},  // 45
        {"被执行模板创建人引用", "select count(id) from exectivetemplate_h where dr = 0 and createuserid =$1", pub::StatusEITCreateUsed},  // 46
        {"被执行模板修改人引用", "select count(id) from exectivetemplate_h where dr = 0 and modifyuserid =$1", pub::StatusEITModifyUsed},  // 47
        {"被角色档案创建人引用", "select count(id) from sysrole where dr = 0 and createuserid =$1", pub::StatusRoleCreateUsed},  // 48
        {"被角色档案修改人引用", "select count(id) from sysrole where dr = 0 and modifyuserid =$1", pub::StatusRoleModifyUsed},  // 49
        {"被用户档案创建人引用", "select count(id) from sysuser where dr = 0 and createuserid =$1", pub::StatusUserCreateUsed},  // 50
        {"被用户档案修改人引用", "select count(id) from sysuser where dr = 0 and modifyuserid =$1", pub::StatusUserModifyUsed},  // 51
        {"被部门档案负责人引用", "select count(id) from department where dr = 0 and leader =$1", pub::StatusDeptLeaderUsed},  // 52
        {"被部门档案创建人引用", "select count(id) from department where dr = 0 and createuserid =$1", pub::StatusDeptCreateUsed},  // 53
        {"被部门档案修改人引用", "select count(id) from department where dr = 0 and modifyuserid =$1", pub::StatusDeptModifyUsed},  // 54
        {"被现场档案负责人引用", "select count(id) from sceneitem where dr = 0 and respperson_id =$1", pub::StatusSIRespUsed},  // 55
        {"被指令单表体执行人引用", "select count(id) from workorder_b where dr = 0 and ep_id =$1", pub::StatusWOEpUsed},  // 60
        {"被执行单表头执行人引用", "select count(id) from executedoc_h where dr = 0 and ep_id =$1", pub::StatusEDEpUsed},  // 61
        {"被执行单表体处理人引用", "select count(id) from executedoc_b where dr = 0 and hp_id =$1", pub::StatusEDDpUsed},  // 62
        {"被问题处理单执行人引用", "select count(id) from disposedoc where dr = 0 and ep_id =$1", pub::StatusDDEpUsed},  // 65
        {"被问题处理单处理人引用", "select count(id) from disposedoc where dr = 0 and dp_id =$1", pub::StatusDDDpUsed},  // 66
        {"被执行单批注接收人引用", "select count(id) from executedoc_comment where dr = 0 and sendto_id =$1", pub::StatusEDSendToUsed},  // 67
        {"被执行单批注人引用", "select count(id) from executedoc_comment where dr = 0 and createuserid =$1", pub::StatusEDCommentUsed},  // 68
        {"被执行单审阅人引用", "select count(id) from executedoc_review where dr = 0 and createuserid =$1", pub::StatusEDReviewUsed},  // 69
    }};
    // The six value rows of the person picker: the first four follow row 55,
    // the last two row 62.
    auto values = ValueRefRows(kTypePerson, {"执行项目默认值引用", "执行项目错误值引用", "执行模板默认值引用",
                                             "执行模板错误值引用", "被执行单执行值引用", "被执行单错误值引用"});
    // values must hold six rows in label order, since begin() + 4 and end() split it four and two.
    // This insert runs first because it sits at the higher index. In the 63-row literal, index 55
    // holds row 60 and index 58 holds row 65, so the last two picker rows land after row 62. Done
    // in the other order, the four earlier inserts would shift index 58 onto the fourth picker
    // row, and the two rows would land among the first four.
    c.rows.insert(c.rows.begin() + 58, values.begin() + 4, values.end());
    // Index 55 is still just after row 55, because the earlier insert lay beyond it; the first
    // four picker rows land between row 55 and row 60.
    c.rows.insert(c.rows.begin() + 55, values.begin(), values.begin() + 4);
    // c now holds 69 rows; the lambda's result becomes the static, so this splicing runs only on
    // the first call.
    return c;
    }();
    return check;
}

// Runs the check on the caller's connection, so it can see the state of work already open on that
// connection.
pub::ResStatus CheckUserUsed(pqxx::connection_base& conn, int32_t id, std::string& err) {
    return RunUseCheck(conn, UserUseCheck(), id, err);
}

// Same check without a connection from the caller.
pub::ResStatus CheckUserUsed(int32_t id, std::string& err) { return RunUseCheck(UserUseCheck(), id, err); }

}  // namespace pg
