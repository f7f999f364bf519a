/*
 * Holds the table of the twelve input data types, built once before main by an immediately invoked
 * lambda, and looks a type up by id. An id not in the table gets a shared empty entry. It also
 * builds the six value-reference use-check rows for a picker type. Each row counts live records
 * whose stored text value equals the checked record's id, so a picked class or document cannot be
 * deleted while a value still names it.
 */
#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

// The lambda fills a local map and returns it, so the table is complete before any reader sees it.
// emplace keeps the first entry if an id were listed twice.
const std::map<int32_t, QvDataType> QvDataTypeList = [] {
    std::map<int32_t, QvDataType> m;
    for (QvDataType t : {
             QvDataType{301, "QvTextInput", "文本", "string", "", "输入"},
             QvDataType{302, "QvNumberInput", "数字", "number", "", "输入"},
             QvDataType{306, "QvDateInput", "日期", "string", "", "输入或选择"},
             QvDataType{307, "QvDateTimeInput", "日期时间", "string", "", "输入或选择"},
             QvDataType{401, "QvSelectGender", "性别", "int16", "", "选择"},
             QvDataType{404, "QvSelectYesOrNo", "是否", "int16", "", "选择"},
             QvDataType{510, "QvPersonSelect", "人员", "Person", "person", "选择"},
             QvDataType{520, "QvDeptSelect", "部门", "SimpDept", "department", "选择"},
             QvDataType{525, "QvSICSelect", "现场档案类别", "SceneItemClass", "sceneitemclass", "选择"},
             QvDataType{530, "QvUDCSelect", "自定义档案类别", "UserDefineClass", "userdefineclass", "选择"},
             QvDataType{540, "QvEICSelect", "执行项目类别", "ExectiveItemClass", "exectiveitemclass", "选择"},
             QvDataType{550, "QvUDDSelect", "自定义档案", "UserDefineDoc", "userdefinedoc", "选择"},
         })
        m.emplace(t.id, std::move(t));
    return m;
}();

// This returns a reference, so the fallback for an unknown id is a function-local static and not a
// temporary. For example, DataTypeOf(999) yields the entry with id 0 and empty texts. A caller
// that needs the id has to set it back itself.
const QvDataType& DataTypeOf(int32_t id) {
    static const QvDataType empty;
    auto it = QvDataTypeList.find(id);
    return it == QvDataTypeList.end() ? empty : it->second;
}

// items is a subquery of the ids of live items of the given type. The template-row and
// execute-doc-row counts reuse it, while item counts those items directly. labels is read by
// position: labels[0] goes with StatusEIDDefaultUsed, labels[5] with StatusEDErrorUsed.
std::vector<QvDocCheckUsed> ValueRefRows(int32_t type, const ValueRefLabels& labels) {
    // The type is one of our own constants, never client text.
    const std::string items = "select id from exectiveitem where resulttypeid=" + std::to_string(type) + " and dr=0";
    const std::string item = "select count(id) from exectiveitem where dr=0 and resulttypeid=" + std::to_string(type);
    const std::string tpl = "select count(id) from exectivetemplate_b where dr=0 and eid_id in (" + items + ")";
    const std::string doc = "select count(id) from executedoc_b where dr=0 and eid_id in (" + items + ")";
    // Values are stored as text, so $1 is cast before comparing. A check for record 42 matches the
    // stored text '42'. The first row reads "... and defaultvalue=cast($1 as varchar)".
    const char* text = "=cast($1 as varchar)";
    return {
        {labels[0], item + " and defaultvalue" + text, pub::StatusEIDDefaultUsed},
        {labels[1], item + " and errorvalue" + text, pub::StatusEIDErrorUsed},
        {labels[2], tpl + " and defaultvalue" + text, pub::StatusEITDefaultUsed},
        {labels[3], tpl + " and errorvalue" + text, pub::StatusEITErrorUsed},
        {labels[4], doc + " and exectivevalue" + text, pub::StatusEDValueUsed},
        {labels[5], doc + " and errorvalue" + text, pub::StatusEDErrorUsed},
    };
}

}  // namespace pg

// The codec and row reader of the records of dataType.h.
template struct codec::Record<pg::QvDataType>;
// These explicit instantiations match the extern declarations in the header, so other units link
// against them without compiling them.
template struct pg::RowReader<pg::QvDataType>;
