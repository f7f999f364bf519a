/*
 * Serves the web client build that is compiled into the program, and answers requests that match
 * no route. The constructor indexes the embedded table once into a map of files and a map of
 * folders, all keyed under the root "build". ServeBuild first asks Exists whether the path names
 * something in the build, then hands the request to ServeFS. ServeFS redirects index.html and
 * folder paths, sends a folder's index.html or an HTML listing of it, and sends files with a type
 * from ContentType. ServeEntryPage answers every other path with the build's /index.html through
 * the fallback file system. Both handlers share the one staticFileSystem that newStaticFileSystem
 * makes on its first call.
 */
#include "ui/ui.h"

#include <algorithm>
#include <set>

#include "http/context.h"
#include "ui/embedded.h"

namespace ui {

namespace {

// Every key in files_ and dirs_ starts with this root. The embedded path "/static/js/main.js" is
// stored as "build/static/js/main.js", and the root folder is stored as "build" alone.
constexpr std::string_view kRoot = "build";

// A name inside the embedded folder: slash-separated, no empty, "." or ".."
// elements, no leading or trailing slash.
bool ValidName(std::string_view name) {
    if (name.empty()) return false;
    size_t start = 0;
    // Takes one element per pass. For "a/b" the first pass takes "a" (from 0 up to the slash at
    // 1), and the second takes "b" up to npos and returns true. "a//b" yields an empty middle
    // element and "a/" an empty last one, so both return false.
    while (true) {
        auto slash = name.find('/', start);
        std::string_view elem = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (elem.empty() || elem == "." || elem == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Escapes the characters that could open markup or end the href attribute, so an entry name in the
// listing is shown as text.
std::string HtmlEscape(std::string_view s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += ch;
        }
    }
    return out;
}

// Percent-encodes a name for an href. Letters, digits, '/' and the listed punctuation are kept;
// every other byte, each byte of UTF-8 included, becomes %XX in upper-case hex. A space becomes
// "%20", and byte 0xE4 becomes "%E4" (high nibble 14, low nibble 4).
std::string UrlEscapePath(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/' || ch == '$' ||
            ch == '+' || ch == ',' || ch == ';' || ch == '=' || ch == '@' || ch == ':' || ch == '!' || ch == '*' ||
            ch == '(' || ch == ')') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

// Looks at the first 512 bytes only. Any control byte other than newline, carriage return, tab or
// form feed marks the data as binary, and empty data counts as text.
bool LooksLikeText(std::string_view data) {
    for (unsigned char ch : data.substr(0, 512))
        if (ch < 0x20 && ch != '\n' && ch != '\r' && ch != '\t' && ch != '\f') return false;
    return true;
}

const std::string kHtml = "text/html; charset=utf-8";

// Appends the raw query so that it survives the 301 redirect: "/a/index.html?x=1" is sent on to
// "/a/?x=1".
void Redirect(http::Context& c, std::string location) {
    auto q = c.RawQuery();
    if (!q.empty()) {
        location += '?';
        location += q;
    }
    c.SetHeader("Location", location);
    c.WriteStatus(301);
}

// The static file server over one file system: redirects, folder index or
// listing, content types; byte ranges are applied by Context::WriteFile.
void ServeFS(http::Context& c, const FileSystem& fs) {
    const std::string& path = c.Path();
    constexpr std::string_view kIndex = "/index.html";
    // A path ending in "/index.html" is sent to its folder, keeping the slash. For
    // "/static/index.html" (18 characters) the cut keeps 18 - 11 + 1 = 8 characters, giving
    // "/static/". This runs before Open, so the file is never looked up.
    if (path.size() >= kIndex.size() && path.compare(path.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
        Redirect(c, path.substr(0, path.size() - kIndex.size() + 1));
        return;
    }
    File f;
    if (!fs.Open(path, f)) {
        c.Write(404, "text/plain; charset=utf-8", "404 page not found\n");
        return;
    }
    // A folder is only served at a path that ends in a slash. "/static" goes to "/static/" so that
    // the relative links in the listing or index resolve inside the folder.
    if (f.dir) {
        if (path.empty() || path.back() != '/') {
            Redirect(c, path + "/");
            return;
        }
        if (f.hasIndex) {
            File index;
            // The index is sent through WriteFile, which applies byte ranges. If it cannot be
            // opened as a file, the listing below is built instead.
            if (fs.Open(path + "index.html", index) && !index.dir) {
                c.SetHeader("Accept-Ranges", "bytes");
                c.WriteFile(kHtml, std::string(index.data));
                return;
            }
        }
        // Builds one link per entry, in the sorted order the constructor left them. Folder entries
        // keep their trailing slash, so their links lead straight to the slashed folder path.
        std::string body = "<pre>\n";
        for (const auto& e : f.entries) body += "<a href=\"" + UrlEscapePath(e) + "\">" + HtmlEscape(e) + "</a>\n";
        body += "</pre>\n";
        c.Write(200, kHtml, std::move(body));
        return;
    }
    // Open drops trailing slashes, so "/main.js/" would open the file. Instead of serving it, the
    // request is redirected to the path without the slash.
    if (!path.empty() && path.back() == '/') {
        // A file asked for as a folder.
        auto base = path.substr(0, path.size() - 1);
        Redirect(c, base);
        return;
    }
    c.SetHeader("Accept-Ranges", "bytes");
    c.WriteFile(ContentType(path, f.data), std::string(f.data));
}

}  // namespace

// Fills both maps from the embedded table, stopping at the entry whose path is null. The root
// folder is registered first, so it exists even when the table is empty.
staticFileSystem::staticFileSystem() {
    dirs_[std::string(kRoot)];
    for (const EmbeddedFile* e = kEmbeddedFiles; e->path; ++e) {
        std::string name = std::string(kRoot) + e->path;  // paths start with "/"
        files_[name] = e->data;
        // Register every parent folder and the entry in it.
        std::string child = name;
        bool isDir = false;
        // Climbs from the file to the root. For "build/static/js/main.js" it adds "main.js" to
        // "build/static/js", then "js/" to "build/static", then "static/" to "build", and stops at
        // "build", which has no slash. The find keeps an entry listed only once when many files
        // share a folder.
        while (true) {
            auto slash = child.rfind('/');
            if (slash == std::string::npos) break;
            std::string parent = child.substr(0, slash);
            std::string entry = child.substr(slash + 1) + (isDir ? "/" : "");
            auto& entries = dirs_[parent];
            if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
            child = parent;
            isDir = true;
        }
    }
    // Each folder's entries are sorted once here, so listings come out in byte order.
    for (auto& [_, entries] : dirs_) std::sort(entries.begin(), entries.end());
}

bool staticFileSystem::Open(std::string_view path, File& out) const {
    // "/x/" and "/x" name the same entry; "/" is the folder itself.
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string name(kRoot);
    // A non-empty path must start with a slash and have valid elements after it, so "x", "/a/../b"
    // and "/a//b" are refused. The bare "/" becomes empty above and opens "build" itself.
    if (!path.empty()) {
        if (path.front() != '/' || !ValidName(path.substr(1))) return false;
        name += path;
    }
    // out is reset before the lookup, so a reused File keeps no entries or flags from an earlier
    // open.
    out = File{};
    if (auto f = files_.find(name); f != files_.end()) {
        out.data = f->second;
        return true;
    }
    if (auto d = dirs_.find(name); d != dirs_.end()) {
        out.dir = true;
        out.entries = d->second;
        out.hasIndex = files_.count(name + "/index.html") > 0;
        return true;
    }
    return false;
}

bool staticFileSystem::Exists(std::string_view prefix, std::string_view path) const {
    // Only the prefix "/" is mounted; a path outside a longer prefix is not ours.
    if (prefix.size() > 1) {
        // Only a path that begins with a longer prefix is considered, and the prefix is cut off
        // but its final slash is kept. With "/app/" or "/app", the path "/app/x" becomes "/x". The
        // prefix "/" leaves the path as it is.
        if (path.substr(0, prefix.size()) != prefix) return false;
        path.remove_prefix(prefix.size() - (prefix.back() == '/' ? 1 : 0));
    }
    if (path.empty() || path.front() != '/') return false;
    std::string name = std::string(kRoot) + std::string(path);
    // A trailing slash asks for a folder: "/static/" is checked as "build/static" against dirs_
    // only. "/" leaves rel empty and finds the root.
    if (name.back() == '/') {
        name.pop_back();
        std::string_view rel = std::string_view(name).substr(kRoot.size());
        if (!rel.empty() && !ValidName(rel.substr(1))) return false;
        return dirs_.count(name) > 0;
    }
    // Without a trailing slash, the name after "build/" must be valid and may be a file or a
    // folder; ServeFS then redirects a folder to its slashed path. Paths such as
    // "/a/../index.html" make ServeBuild return false.
    if (!ValidName(std::string_view(name).substr(kRoot.size() + 1))) return false;
    return files_.count(name) > 0 || dirs_.count(name) > 0;
}

// Ignores the path: every request opens the build's /index.html from the shared static file
// system.
bool fallbackFileSystem::Open(std::string_view, File& out) const { return fs_.Open("/index.html", out); }

const staticFileSystem& newStaticFileSystem() {
    // Built on the first call and shared by both handlers. C++ runs this initialisation once, even
    // with concurrent callers.
    static const staticFileSystem fs;
    return fs;
}

std::string ContentType(std::string_view name, std::string_view data) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {".html", kHtml},
        {".htm", kHtml},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".apk", "application/vnd.android.package-archive"},
    };
    // The extension runs from the last dot, and counts only when that dot comes after the last
    // slash. "/a.b/c" has none, and "/x/app.JS" gives ".js" after lower-casing.
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (auto it = types.find(ext); it != types.end()) return it->second;
    }
    return LooksLikeText(data) ? "text/plain; charset=utf-8" : "application/octet-stream";
}

// Writes nothing and returns false when the build has no such path, so the caller can try the
// entry page next.
bool ServeBuild(http::Context& c) {
    const staticFileSystem& build = newStaticFileSystem();
    if (!build.Exists("/", c.Path())) return false;
    ServeFS(c, build);
    return true;
}

void ServeEntryPage(http::Context& c) {
    // The fallback wraps the shared build. A 404 is sent only when the build has no /index.html.
    // The page is written with Write, so it gets status 200 for any path and no range handling.
    static const fallbackFileSystem fallback(newStaticFileSystem());
    File index;
    if (!fallback.Open(c.Path(), index)) {
        c.Write(404, "text/plain; charset=utf-8", "404 page not found\n");
        return;
    }
    c.Write(200, kHtml, std::string(index.data));
}

}  // namespace ui
