#pragma once
// Schema upgrades: a database made by an earlier release (schema 1.0.0 or
// 1.1.0) is brought to the schema this program requires, one version at a
// time, at every start after the system information is loaded.
#include <string>
#include <string_view>

namespace pg {

// Reads the schema version of the system row and runs the steps from it to
// the current version, each in one transaction. isFinish is false (with no
// error) when the version is not one this program knows, a newer one above
// all: start-up must end and nothing is changed. "" or the error (already
// logged); a step that fails leaves the database at its old version.
std::string UpgradeDb(bool& isFinish);

// A schema version "major.minor.patch" read as three numbers, so that
// "1.10.0" is never taken for an older version than "1.2.0" the way a text
// comparison would. Each part is decimal digits without a leading zero (a
// bare "0" excepted); false for any other text.
struct SchemaVersion {
    long major = 0, minor = 0, patch = 0;
    friend bool operator==(const SchemaVersion&, const SchemaVersion&) = default;
};
bool ParseSchemaVersion(std::string_view text, SchemaVersion& out);

}  // namespace pg
