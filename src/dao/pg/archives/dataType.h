#pragma once
// The input data types of executive items: how a result is entered and
// stored. Values of the six picker types (510 to 550) hold the picked
// record's id as decimal text, so each picked archive's use check carries
// six value-reference rows for its type.
#include <array>
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"

namespace pg {

struct QvDataType {
    int32_t id = 0;
    std::string code;       // the client's input component
    std::string name;
    std::string dataType;   // "string", "number", "int16" or the record a picker yields
    std::string frontdb;    // the client's local store a picker reads; empty for typed input
    std::string inputMode;  // "输入", "输入或选择" or "选择"
};
BOOST_DESCRIBE_STRUCT(QvDataType, (), (id, code, name, dataType, frontdb, inputMode))

// The twelve types by id: built before main, read-only afterwards.
extern const std::map<int32_t, QvDataType> QvDataTypeList;

// The type filed under id, or an empty entry (id 0, empty texts).
const QvDataType& DataTypeOf(int32_t id);

// Picker types.
inline constexpr int32_t kTypePerson = 510;
inline constexpr int32_t kTypeDept = 520;
inline constexpr int32_t kTypeSIC = 525;
inline constexpr int32_t kTypeUDC = 530;
inline constexpr int32_t kTypeEIC = 540;
inline constexpr int32_t kTypeUDD = 550;

// The descriptions of the six value-reference rows, in their order: item
// default and error value, template-row default and error value,
// execute-doc-row value and error value.
using ValueRefLabels = std::array<const char*, 6>;
inline constexpr ValueRefLabels kValueRefLabels = {"被执行项目默认值引用", "被执行项目错误值引用",
                                                   "被执行模板默认值引用", "被执行模板错误值引用",
                                                   "被执行单执行值引用",   "被执行单错误值引用"};

// The six rows for picker type `type` (statuses 80002, 80003, 80004, 80005,
// 80012, 80013). Only live items of the type count, and only live rows
// naming them; the id is compared as the text stored.
std::vector<QvDocCheckUsed> ValueRefRows(int32_t type, const ValueRefLabels& labels = kValueRefLabels);

}  // namespace pg

// The codec and row reader of these records, compiled once in dataType.cpp.
extern template struct codec::Record<pg::QvDataType>;
extern template struct pg::RowReader<pg::QvDataType>;
