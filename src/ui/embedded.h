#pragma once
#include <string_view>

namespace ui {

// One file of the embedded web client build.
struct EmbeddedFile {
    const char* path;       // "/index.html", "/static/js/main.js"; nullptr ends the table
    std::string_view data;  // the file's bytes
};

// Generated at build time from the web client build; ends with an entry whose path is nullptr.
extern const EmbeddedFile kEmbeddedFiles[];

}  // namespace ui
