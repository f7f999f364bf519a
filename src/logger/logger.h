#pragma once
// The process-wide structured logger: JSON lines in a size-rotated file and,
// in debug mode, a readable copy on stdout.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace setting { struct LogConfig; }

namespace logger {

enum class Level { Debug = 0, Info, Warn, Error, DPanic, Panic, Fatal };

// A named field of a log entry.
struct Field {
    enum class Kind { Str, Int, Bool, Dur, Raw, Skip };
    std::string key;
    Kind kind = Kind::Skip;
    std::string s;    // Str: text; Raw: already encoded JSON
    int64_t i = 0;    // Int
    double d = 0;     // Dur: seconds
};

Field Str(std::string key, std::string_view value);
Field Int(std::string key, int64_t value);
Field Bool(std::string key, bool value);
Field Dur(std::string key, std::chrono::nanoseconds value);
// A value already encoded as JSON text (object, array, number...).
Field Json(std::string key, std::string encoded);
// The conventional `error` field; an empty error text adds no field.
Field Err(std::string_view error);

using Fields = std::initializer_list<Field>;
using Loc = std::source_location;

void Debug(std::string_view msg, Fields fields = {}, const Loc& loc = Loc::current());
void Info(std::string_view msg, Fields fields = {}, const Loc& loc = Loc::current());
void Warn(std::string_view msg, Fields fields = {}, const Loc& loc = Loc::current());
void Error(std::string_view msg, Fields fields = {}, const Loc& loc = Loc::current());
void Log(Level level, std::string_view msg, const std::vector<Field>& fields, const Loc& loc = Loc::current());

// Builds the process-wide logger from the log section and the run mode.
// Returns "" on success, else the error text; nothing is installed on error.
std::string Init(const setting::LogConfig& cfg, const std::string& mode);

// Writes out anything buffered.
void Flush();

// Stops the background clean-up and closes the file (end of process, tests).
void Shutdown();

// Parses a level name (any case; empty = info). Returns false when unknown.
bool ParseLevel(std::string_view name, Level& out);

}  // namespace logger
