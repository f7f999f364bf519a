/*
 * Each log call goes through Emit, which copies the installed sink pointer under g_sinkMu and then
 * works without the lock. Emit builds a JSON line for the rotating file, or for stderr when no
 * sink is installed, and, when the sink's console flag is set, a tab-separated line for stdout.
 * Init builds a new sink and swaps it in, and Shutdown takes it out and closes its file. Because
 * the sink is held by shared_ptr, an Emit already running keeps the sink it copied while Init or
 * Shutdown replaces it.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "logger/rotate.h"
#include "setting/setting.h"

namespace logger {

namespace {

const char* LevelName(Level l) {
    switch (l) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
        case Level::DPanic: return "DPANIC";
        case Level::Panic: return "PANIC";
        case Level::Fatal: return "FATAL";
    }
    // Reached only for a value outside the listed enumerators.
    return "INFO";
}

// fileLevel gates only the file; the console copy gets every level, since Emit checks no level for
// it. consoleMu keeps the stdout lines of different threads from mixing.
struct Sink {
    Level fileLevel = Level::Info;
    bool console = false;
    std::unique_ptr<RotatingFile> file;
    std::mutex consoleMu;
};

// Before Init (and in unit tests) warnings and errors still reach stderr.
std::shared_ptr<Sink> g_sink;
// Guards only the copy and swap of g_sink, not the use of the sink afterwards.
std::mutex g_sinkMu;

std::shared_ptr<Sink> CurrentSink() {
    std::lock_guard<std::mutex> lk(g_sinkMu);
    return g_sink;
}

std::string ShortCaller(const Loc& loc) {
    std::string_view f = loc.file_name();
    auto last = f.rfind('/');
    if (last != std::string_view::npos && last > 0) {
        auto prev = f.rfind('/', last - 1);
        if (prev != std::string_view::npos) f = f.substr(prev + 1);
    }
    std::string out(f);
    out += ':';
    out += std::to_string(loc.line());
    return out;
}

// Picks the unit by magnitude, with %g giving up to six significant digits: 0.0025 s is 2.5e6 ns,
// which is at least 1e6 and below 1e9, so the result is "2.5ms".
std::string DurationText(double seconds) {
    char buf[64];
    double ns = seconds * 1e9;
    if (ns < 1e3) std::snprintf(buf, sizeof buf, "%gns", ns);
    else if (ns < 1e6) std::snprintf(buf, sizeof buf, "%gµs", ns / 1e3);
    else if (ns < 1e9) std::snprintf(buf, sizeof buf, "%gms", ns / 1e6);
    else std::snprintf(buf, sizeof buf, "%gs", seconds);
    return buf;
}

void AppendNumber(std::string& out, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    out += buf;
}

// Each field is written as ,"key":value, so any output begins with a comma. The file line relies
// on this to follow "M", and the console line drops it. An empty Raw becomes null so the line
// stays valid JSON. A duration is a bare number of seconds in the file and quoted readable text on
// the console.
void AppendFields(std::string& out, const Field* begin, const Field* end, bool console) {
    for (auto f = begin; f != end; ++f) {
        if (f->kind == Field::Kind::Skip) continue;
        out += ",\"";
        AppendEscaped(out, f->key);
        out += "\":";
        switch (f->kind) {
            case Field::Kind::Str:
                out += '"';
                AppendEscaped(out, f->s);
                out += '"';
                break;
            case Field::Kind::Int: out += std::to_string(f->i); break;
            case Field::Kind::Bool: out += f->i ? "true" : "false"; break;
            case Field::Kind::Dur:
                if (console) {
                    out += '"';
                    out += DurationText(f->d);
                    out += '"';
                } else {
                    AppendNumber(out, f->d);
                }
                break;
            case Field::Kind::Raw: out += f->s.empty() ? "null" : f->s; break;
            case Field::Kind::Skip: break;
        }
    }
}

void Emit(Level level, std::string_view msg, const Field* begin, const Field* end, const Loc& loc) {
    auto sink = CurrentSink();
    // With no sink, only Warn and above reach stderr, and nothing reaches the console.
    bool toFile = sink && sink->file && level >= sink->fileLevel;
    bool toConsole = sink && sink->console;
    bool toStderr = !sink && level >= Level::Warn;
    if (!toFile && !toConsole && !toStderr) return;

    auto now = std::chrono::system_clock::now();
    std::string ts = FormatLocalTime(now);
    std::string caller = ShortCaller(loc);

    if (toFile || toStderr) {
        std::string line;
        line.reserve(128 + msg.size());
        line += "{\"L\":\"";
        line += LevelName(level);
        line += "\",\"time\":\"";
        line += ts;
        line += "\",\"C\":\"";
        AppendEscaped(line, caller);
        line += "\",\"M\":\"";
        AppendEscaped(line, msg);
        line += '"';
        AppendFields(line, begin, end, false);
        line += "}\n";
        if (toFile) {
            // kClosed means Shutdown closed the file after this call had copied the sink.
            std::string err = sink->file->Write(line);
            // A line that met the logger shut down goes where the lines after
            // the shutdown go.
            if (err == RotatingFile::kClosed) toStderr = level >= Level::Warn;
            else if (!err.empty()) std::fprintf(stderr, "log write failed: %s\n", err.c_str());
        }
        if (toStderr) std::fwrite(line.data(), 1, line.size(), stderr);
    }
    // The console form is time, level, caller and message, tab-separated, then the fields as a
    // brace-wrapped object. The message is not escaped here.
    if (toConsole) {
        std::string line;
        line += ts;
        line += '\t';
        line += LevelName(level);
        line += '\t';
        line += caller;
        line += '\t';
        line += msg;
        std::string fields;
        AppendFields(fields, begin, end, true);
        if (!fields.empty()) {
            line += "\t{";
            // Copies from index 1 onward.
            line.append(fields, 1);  // drop the leading comma
            line += '}';
        }
        line += '\n';
        // The lock covers only the write and flush, so formatting runs in parallel.
        std::lock_guard<std::mutex> lk(sink->consoleMu);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace

Field Str(std::string key, std::string_view value) {
    Field f;
    f.key = std::move(key);
    f.kind = Field::Kind::Str;
    f.s = value;
    return f;
}
Field Int(std::string key, int64_t value) {
    Field f;
    f.key = std::move(key);
    f.kind = Field::Kind::Int;
    f.i = value;
    return f;
}
Field Bool(std::string key, bool value) {
    Field f;
    f.key = std::move(key);
    f.kind = Field::Kind::Bool;
    f.i = value ? 1 : 0;
    return f;
}
Field Dur(std::string key, std::chrono::nanoseconds value) {
    Field f;
    f.key = std::move(key);
    f.kind = Field::Kind::Dur;
    f.d = static_cast<double>(value.count()) / 1e9;
    return f;
}
Field Json(std::string key, std::string encoded) {
    Field f;
    f.key = std::move(key);
    f.kind = Field::Kind::Raw;
    f.s = std::move(encoded);
    return f;
}
Field Err(std::string_view error) {
    // A default Field has kind Skip, which AppendFields passes over.
    if (error.empty()) return Field{};
    return Str("error", error);
}

void Debug(std::string_view msg, Fields fields, const Loc& loc) { Emit(Level::Debug, msg, fields.begin(), fields.end(), loc); }
void Info(std::string_view msg, Fields fields, const Loc& loc) { Emit(Level::Info, msg, fields.begin(), fields.end(), loc); }
void Warn(std::string_view msg, Fields fields, const Loc& loc) { Emit(Level::Warn, msg, fields.begin(), fields.end(), loc); }
void Error(std::string_view msg, Fields fields, const Loc& loc) { Emit(Level::Error, msg, fields.begin(), fields.end(), loc); }
void Log(Level level, std::string_view msg, const std::vector<Field>& fields, const Loc& loc) {
    Emit(level, msg, fields.data(), fields.data() + fields.size(), loc);
}

// Lowercases first, so "WARN" and "Warn" both match. out is left untouched when the name is
// unknown.
bool ParseLevel(std::string_view name, Level& out) {
    std::string l(name);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    if (l.empty() || l == "info") out = Level::Info;
    else if (l == "debug") out = Level::Debug;
    else if (l == "warn") out = Level::Warn;
    else if (l == "error") out = Level::Error;
    else if (l == "dpanic") out = Level::DPanic;
    else if (l == "panic") out = Level::Panic;
    else if (l == "fatal") out = Level::Fatal;
    else return false;
    return true;
}

// The level and the filename are checked before anything is installed. MaxSize counts MiB, and a
// value of zero or less means 100: a MaxSize of 5 gives 5 × 1024 × 1024 = 5,242,880 bytes. The
// file itself is opened by its first Write. The console copy is on only when mode is exactly
// "debug".
std::string Init(const setting::LogConfig& cfg, const std::string& mode) {
    auto sink = std::make_shared<Sink>();
    if (!ParseLevel(cfg.Level, sink->fileLevel)) return "unrecognized level: \"" + cfg.Level + "\"";
    if (cfg.Filename.empty()) return "log filename is empty";
    RotatingFile::Options opt;
    opt.path = cfg.Filename;
    opt.maxBytes = (cfg.MaxSize > 0 ? cfg.MaxSize : 100) * 1024LL * 1024LL;
    opt.maxBackups = cfg.MaxBackups;
    opt.maxAgeDays = cfg.MaxAge;
    sink->file = std::make_unique<RotatingFile>(opt);
    sink->console = (mode == "debug");
    std::shared_ptr<Sink> old;
    {
        std::lock_guard<std::mutex> lk(g_sinkMu);
        // The replaced sink is moved into a local. When its last holder drops it, the RotatingFile
        // destructor closes its file and joins its cleanup thread.
        old = std::move(g_sink);
        g_sink = std::move(sink);
    }
    return "";
}

// Sync waits for writes in progress, since it takes the file's exclusive lock.
void Flush() {
    auto sink = CurrentSink();
    if (sink && sink->file) sink->file->Sync();
    std::fflush(stdout);
}

// Afterwards Emit finds no sink, so Warn and above go to stderr. A call that copied the sink
// before this point gets kClosed from the file and falls back the same way.
void Shutdown() {
    std::shared_ptr<Sink> old;
    {
        std::lock_guard<std::mutex> lk(g_sinkMu);
        old = std::move(g_sink);
    }
    if (old && old->file) old->file->Close();
}

}  // namespace logger
