#include "support/legacy_schema.h"

#include <stdexcept>

namespace legacy {

namespace {

// Start of the line that defines column `column` in a creation statement
// (one column per line, indented), or npos.
size_t FindColumnLine(const std::string& sql, const std::string& column) {
    for (size_t pos = 0; pos < sql.size();) {
        size_t end = sql.find('\n', pos);
        if (end == std::string::npos) end = sql.size();
        size_t first = sql.find_first_not_of(' ', pos);
        if (first < end && sql.compare(first, column.size() + 1, column + " ") == 0) return pos;
        pos = end + 1;
    }
    return std::string::npos;
}

// The statements are the source of truth; when one no longer has the column
// that a later release added, the derivation must fail loudly rather than
// quietly hand the upgrade tests a wrong old schema.
[[noreturn]] void Missing(const std::string& table, const std::string& column) {
    throw std::logic_error("legacy schema: no column " + column + " in the creation statement of " + table);
}

void DropColumn(pg::Table& t, const std::string& column) {
    std::string& sql = t.CreateSQL;
    size_t start = FindColumnLine(sql, column);
    if (start == std::string::npos) Missing(t.TableName, column);
    size_t end = sql.find('\n', start);
    bool hadComma = end != std::string::npos && end > start && sql[end - 1] == ',';
    sql.erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
    if (!hadComma && start >= 2 && sql[start - 2] == ',') sql.erase(start - 2, 1);  // it was the last column
}

void Retype(pg::Table& t, const std::string& column, const std::string& fromType, const std::string& toType) {
    std::string& sql = t.CreateSQL;
    size_t start = FindColumnLine(sql, column);
    if (start == std::string::npos) Missing(t.TableName, column);
    size_t at = sql.find(column + " " + fromType, start);
    size_t end = sql.find('\n', start);
    if (at == std::string::npos || (end != std::string::npos && at > end))
        throw std::logic_error("legacy schema: " + t.TableName + "." + column + " is not " + fromType);
    sql.replace(at + column.size() + 1, fromType.size(), toType);
}

}  // namespace

std::vector<pg::Table> Tables(const std::string& version) {
    if (version != "1.0.0" && version != "1.1.0") throw std::invalid_argument("legacy schema: unknown version " + version);
    std::vector<pg::Table> out;
    for (const auto& entry : pg::Tables()) {
        if (entry.Version > version) continue;  // "1.0.0" < "1.1.0" < "1.2.0" as texts
        pg::Table t = entry;
        const std::string& n = t.TableName;
        // Columns that the upgrade to 1.2.0 adds.
        if (n == "sysuser") {
            DropColumn(t, "isoperator");
            DropColumn(t, "op_id");
        }
        // What the upgrade to 1.1.0 widens and adds.
        if (version == "1.0.0") {
            if (n == "exectiveitem" || n == "exectivetemplate_h" || n == "exectivetemplate_b")
                Retype(t, "description", "varchar(2048)", kOldDescriptionType);
            if (n == "executedoc_b") Retype(t, "eiddescription", "varchar(2048)", kOldDescriptionType);
            if (n == "exectiveitem" || n == "exectivetemplate_b" || n == "executedoc_b" || n == "disposedoc")
                DropColumn(t, "risklevel_id");
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::string SchemaSQL(const std::string& version) {
    std::string out;
    for (const auto& t : Tables(version)) out += t.CreateSQL + ";\n";
    return out;
}

}  // namespace legacy
