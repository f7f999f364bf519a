/*
 * Receives multipart uploads, checks every part against ten parallel text fields, then streams
 * each part from the request's temporary file into the object store and inserts a File record for
 * it. It also looks up stored files by content hash, either one record or a JSON array of them.
 * The upload runs in two passes: the first validates all parts and builds their records, and the
 * second stores the parts and inserts the records in order. Every refusal is logged and answered
 * with the invalid-parameter code, except a missing current user and a failed look-up, which are
 * answered as internal errors.
 */
#include "control/file.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/frame.h"
#include "control/response.h"
#include "control/upload.h"
#include "dao/pg/core/file.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/minio/minio.h"
#include "pkg/mysf/mysf.h"
#include "pub/code.h"

namespace control {

namespace {

// The `size` column is a 32-bit integer.
constexpr int64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

// Decimal integer with an optional sign; anything else gives 0.
int64_t ParseIntOrZero(const std::string& s) {
    std::string_view v = s;
    // from_chars accepts a '-' but not a '+', so a single leading '+' is stripped here. "+12"
    // gives 12, while "+", "+-3" and "++1" all give 0.
    if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
        if (v.empty() || v.front() == '-') return 0;
    }
    int64_t out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // Trailing text, an empty string and an overflow all fail here. For example, "12ab" and
    // "99999999999999999999" both give 0.
    if (ec != std::errc() || p != v.data() + v.size()) return 0;
    return out;
}

// A finite decimal number; anything else (also NaN and infinities, which the
// columns and JSON cannot carry) gives 0.
double ParseFloatOrZero(const std::string& s) {
    // strtod would skip leading whitespace, so that case is refused first. Together with the end
    // check, both " 1.5" and "1.5 " give 0.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return 0;
    char* end = nullptr;
    // errno is cleared so that ERANGE reflects only this call. An overflowing "1e999" and an
    // underflowing "1e-999" both give 0.
    errno = 0;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(d)) return 0;
    return d;
}

// A type text that can end an object name: a dot and 1-15 letters or digits.
bool IsPlainExtension(const std::string& t) {
    // ".jpg" and ".JPG1" pass. "jpg", ".", ".tar.gz" and a dot followed by 16 characters fail. The
    // text becomes the suffix of the stored object's name.
    if (t.size() < 2 || t.size() > 16 || t.front() != '.') return false;
    for (size_t i = 1; i < t.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(t[i]);
        if (!std::isalnum(ch)) return false;
    }
    return true;
}

std::string Lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// A form field name paired with its two log texts: one for when the field is absent and one for
// when its value count differs from the number of parts.
struct FieldCheck {
    const char* name;
    const char* absent;
    const char* count;
};

// The ten parallel fields, in the order they are checked.
constexpr FieldCheck kFields[] = {
    {"filekey", "UpLoadFilesHandler  c.GetPostFormArray(filekey) not ok", "UpLoadFilesHandler filekey number not enough"},
    {"filetype", "UpLoadFilesHandler c.GetPostFormArray(filetype) not ok", "UpLoadFilesHandler filetype number not enough"},
    {"filename", "UpLoadFilesHandler c.GetPostFormArray(filename) not ok", "UpLoadFilesHandler filetype filename not enough"},
    {"isimage", "UpLoadFilesHandler c.GetPostFormArray(isimage) not ok", "UpLoadFilesHandler isimage number not enough"},
    {"filehash", "UpLoadFilesHandler c.GetPostFormArray(filehash) not ok", "UpLoadFilesHandler filehash number not enough"},
    {"model", "UpLoadFilesHandler c.GetPostFormArray(model) not ok", "UpLoadFilesHandler model number not enough"},
    {"latitude", "UpLoadFilesHandler c.GetPostFormArray(latitude) not ok", "UpLoadFilesHandler latitude number not enough"},
    {"longitude", "UpLoadFilesHandler c.GetPostFormArray(longitude) not ok", "UpLoadFilesHandler longitude number not enough"},
    {"DateTimeOriginal", "UpLoadFilesHandler c.GetPostFormArray(DateTimeOriginal) not ok",
     "UpLoadFilesHandler dateTimeOriginal number not enough"},
    {"source", "UpLoadFilesHandler c.GetPostFormArray(source) not ok", "UpLoadFilesHandler source number not enough"},
};

// Logs msg with err and answers with the invalid-parameter code. Callers return right after it.
void Refuse(http::Context& c, std::string_view msg, std::string_view err = "") {
    logger::Error(msg, {logger::Err(err)});
    ResponseError(c, pub::CodeInvalidParm);
}

}  // namespace

void UpLoadFilesHandler(http::Context& c) {
    UploadForm form;
    // ReadUploadForm fills both the file parts and the text values. A non-empty error refuses the
    // request before the user is read.
    if (std::string err = ReadUploadForm(c, form); !err.empty()) {
        Refuse(c, "UpLoadFilesHandler invalid param", err);
        return;
    }
    // A missing user is answered as an internal error, not as an invalid parameter.
    auto [uid, uerr] = GetCurrentUser(c);
    if (!uerr.empty()) {
        logger::Error("ReceiveFileHandler getCurrentUser failed", {logger::Err(uerr)});
        ResponseError(c, pub::CodeInternalError);
        return;
    }
    auto fit = form.files.find("files");
    // Only parts under the "files" key count. A missing key or an empty list is refused.
    if (fit == form.files.end() || fit->second.empty()) {
        Refuse(c, "UpLoadFilesHandler no files");
        return;
    }
    const std::vector<FormFile>& parts = fit->second;
    const size_t n = parts.size();

    // Each field must be present with exactly one value per part, so index i in every array
    // belongs to part i. For example, 3 parts with 2 filename values are refused with that field's
    // count text.
    for (const auto& f : kFields) {
        auto v = form.values.find(f.name);
        if (v == form.values.end()) {
            Refuse(c, f.absent);
            return;
        }
        if (v->second.size() != n) {
            Refuse(c, f.count);
            return;
        }
    }
    // These lookups find keys that the loop above proved present, so operator[] inserts nothing.
    const auto& filekey = form.values["filekey"];
    const auto& filetype = form.values["filetype"];
    const auto& filename = form.values["filename"];
    const auto& isimage = form.values["isimage"];
    const auto& filehash = form.values["filehash"];
    const auto& model = form.values["model"];
    const auto& latitude = form.values["latitude"];
    const auto& longitude = form.values["longitude"];
    const auto& dateTimeOriginal = form.values["DateTimeOriginal"];
    const auto& source = form.values["source"];

    // Every part is checked before the first is stored, so a refused request
    // leaves nothing behind.
    std::vector<pg::File> records(n);
    for (size_t i = 0; i < n; ++i) {
        // The log prefix for a part, such as "file 2: ".
        const std::string idx = "file " + std::to_string(i) + ": ";
        if (!IsPlainExtension(filetype[i])) {
            Refuse(c, "UpLoadFilesHandler filetype is not a plain extension", idx + "filetype \"" + filetype[i] + "\"");
            return;
        }
        // The size must fit the 32-bit column, so it may be at most 2147483647 bytes.
        if (parts[i].size > kMaxFileSize) {
            Refuse(c, "UpLoadFilesHandler file too large",
                   idx + std::to_string(parts[i].size) + " bytes; at most " + std::to_string(kMaxFileSize));
            return;
        }
        // The hash names the content for every later client: it must be the
        // content's own.
        if (Lower(filehash[i]) != parts[i].sha256) {
            // Only the client's text is lowercased before it is compared with the computed hash.
            Refuse(c, "UpLoadFilesHandler filehash does not match the content",
                   idx + "filehash \"" + filehash[i] + "\", content " + parts[i].sha256);
            return;
        }
        pg::File& f = records[i];
        // A number the columns cannot hold would fail the insert after the
        // object is stored.
        const int64_t key = ParseIntOrZero(filekey[i]);
        const int64_t image = ParseIntOrZero(isimage[i]);
        // A text that does not parse becomes 0 and passes this check. isimage is range-checked as
        // a 16-bit value but stored in a 32-bit field.
        if (!std::in_range<int32_t>(key) || !std::in_range<int16_t>(image)) {
            Refuse(c, "UpLoadFilesHandler number out of range",
                   idx + "filekey " + filekey[i] + ", isimage " + isimage[i]);
            return;
        }
        f.filekey = static_cast<int32_t>(key);
        f.isimage = static_cast<int32_t>(image);
        f.filetype = filetype[i];
        f.originfilename = filename[i];
        // The computed hash is stored, which equals the client's text up to case.
        f.filehash = parts[i].sha256;
        f.model = model[i];
        // Coordinates that do not parse, or are not finite, are stored as 0 without refusing the
        // request.
        f.latitude = ParseFloatOrZero(latitude[i]);
        f.longitude = ParseFloatOrZero(longitude[i]);
        f.datetimeoriginal = dateTimeOriginal[i];
        f.source = source[i];
        f.size = parts[i].size;
        f.createuserid = uid;
    }

    std::vector<pg::File> stored;
    stored.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        pg::File& f = records[i];
        // Each file gets its own timestamp, taken when it is stored rather than when it was
        // checked.
        f.uploadtime = codec::Timestamp::Now();
        // The object name is a fresh id followed by the checked extension. If NextID returns 42
        // and the filetype is ".png", the name is "42.png".
        f.miniofilename = std::to_string(mysf::NextID()) + f.filetype;
        // A return from anywhere in this loop leaves the objects and records of earlier iterations
        // in place.
        if (form.fd < 0) {
            Refuse(c, "File Open failed", "temporary file is not open");
            return;
        }
        // The stream is given the temporary file, the part's offset and its size.
        SliceStream content(form.fd, parts[i].offset, parts[i].size);
        // The first file's call counts the upload's wait for a worker: an
        // upload queued behind those a slow store holds is held by it too.
        const auto since = i == 0 ? c.Req().handed : std::chrono::steady_clock::time_point{};
        // The size and the verified hash go with the content. Files after the first pass a default
        // time_point as since.
        if (std::string err = minio::UploadFile(f.miniofilename, content, f.size, parts[i].sha256, since);
            !err.empty()) {
            Refuse(c, "File Upload failed", err);
            return;
        }
        // The record is inserted only after its object is stored.
        if (std::string err = f.Add(); !err.empty()) {
            Refuse(c, "file.Add failed", err);
            return;
        }
        stored.push_back(std::move(f));
    }
    // The reply lists the stored records in upload order.
    ResponseSuccess(c, pub::StatusOK, stored);
}

void GetFileInfoByHashHandler(http::Context& c) {
    pg::File f;
    // A body that does not bind is logged as "GetFileInfoByHash invalid param" and answered by
    // BindJSON.
    if (!BindJSON(c, "GetFileInfoByHash", f)) return;
    if (std::string err = f.GetFileInfoByHash(); !err.empty()) {
        logger::Error("GetFileInfoByHash error", {logger::Err(err)});
        ResponseError(c, pub::CodeInternalError);
        return;
    }
    ResponseSuccess(c, pub::StatusOK, f);
}

void GetFilesByHashHandler(http::Context& c) {
    // The body is a JSON array, not an object.
    std::vector<pg::File> req;
    boost::system::error_code ec;
    // A JSON null body is accepted along with an array. It binds no elements, so the reply data is
    // null.
    boost::json::value body = boost::json::parse(c.Body(), ec);
    std::string err = ec ? "invalid JSON: " + ec.message() : "";
    if (err.empty() && !body.is_array() && !body.is_null()) err = "expected an array";
    // WithinRecordCap answers the request itself when the array is too long, so this only returns.
    if (err.empty() && body.is_array() &&
        !WithinRecordCap(c, "GetFilesByHashHandler invalid param", body.get_array().size()))
        return;
    if (err.empty()) err = codec::FromValue(body, req);
    if (!err.empty()) {
        Refuse(c, "GetFilesByHashHandler invalid param", err);
        return;
    }
    std::vector<pg::File> out;
    out.reserve(req.size());
    for (const auto& r : req) {
        // A copy is made so each look-up fills its own record, which starts from the request
        // element.
        pg::File f = r;
        // The look-up sets this when only the URL failed. In that case the element is still
        // returned.
        bool urlOnly = false;
        // A failed URL leaves the element without one; a failed read is no
        // answer at all, lest the client upload again what is stored.
        if (std::string err = f.GetFileInfoByHash(urlOnly); !err.empty() && !urlOnly) {
            logger::Error("GetFilesByHashHandler error", {logger::Err(err)});
            ResponseError(c, pub::CodeInternalError);
            return;
        }
        out.push_back(std::move(f));
    }
    // An empty or null request is answered with data null rather than an empty array.
    if (out.empty()) {
        ResponseSuccess(c, pub::StatusOK, nullptr);
        return;
    }
    ResponseSuccess(c, pub::StatusOK, out);
}

}  // namespace control
