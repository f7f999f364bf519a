#pragma once
// The embedded web client: its build folder, the two file systems over it and
// the two answers to every request that no route matches.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace http {
class Context;
}  // namespace http

namespace ui {

// A file or folder opened in one of the file systems.
struct File {
    bool dir = false;
    std::string_view data;              // a file's bytes
    std::vector<std::string> entries;   // a folder's entries, folders with a trailing "/"
    bool hasIndex = false;              // a folder that holds index.html
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens a slash-rooted path ("/static/js/main.js", "/static"); false when absent.
    virtual bool Open(std::string_view path, File& out) const = 0;
    // Whether the handler over this file system serves the path.
    virtual bool Exists(std::string_view prefix, std::string_view path) const = 0;
};

// The build folder compiled into the program.
class staticFileSystem : public FileSystem {
public:
    staticFileSystem();
    bool Open(std::string_view path, File& out) const override;
    bool Exists(std::string_view prefix, std::string_view path) const override;
    size_t Count() const { return files_.size() + dirs_.size(); }

private:
    std::map<std::string, std::string_view, std::less<>> files_;              // "build/index.html"
    std::map<std::string, std::vector<std::string>, std::less<>> dirs_;       // "build", "build/static"
};

// Every path exists and opens the build's /index.html.
class fallbackFileSystem : public FileSystem {
public:
    explicit fallbackFileSystem(const staticFileSystem& fs) : fs_(fs) {}
    bool Open(std::string_view path, File& out) const override;
    bool Exists(std::string_view prefix, std::string_view path) const override { return true; }

private:
    const staticFileSystem& fs_;
};

// The build file system over the embedded folder (made once).
const staticFileSystem& newStaticFileSystem();

// Content type for a file name, by its extension.
std::string ContentType(std::string_view name, std::string_view data);

// Attaches the build handler and then the fallback handler for requests that
// match no route.
// The two answers to a request that matches no route, tried in this order:
// a file or folder of the build (false when the build has no such path), and
// the build's entry page for any other path, which the client routes itself.
bool ServeBuild(http::Context& c);
void ServeEntryPage(http::Context& c);

}  // namespace ui
