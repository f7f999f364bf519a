#pragma once
// Multipart form bodies for upload tests and benchmarks, sent as a stream:
// file contents can be generated on the fly, so a large upload never sits in
// the client's memory either.
#include <cstdint>
#include <string>
#include <vector>

namespace httplib {
class Client;
class DataSink;
}  // namespace httplib

namespace harness {

// Deterministic bytes of a generated file: byte i of content `seed`.
void GenBytes(uint64_t seed, int64_t offset, char* out, size_t n);
// The whole generated content (small sizes only) and its SHA-256 (any size).
std::string GenContent(uint64_t seed, int64_t size);
std::string GenSha256(uint64_t seed, int64_t size);
std::string Sha256Hex(const std::string& data);

struct FormPart {
    std::string name;
    std::string filename;  // empty: a text field
    std::string value;     // the text, or the content of a small file
    int64_t genSize = -1;  // 0 or more: a file of generated content of this size
    uint64_t seed = 0;

    static FormPart Text(std::string name, std::string value) { return {std::move(name), "", std::move(value)}; }
    static FormPart File(std::string name, std::string filename, std::string content) {
        return {std::move(name), std::move(filename), std::move(content)};
    }
    static FormPart Generated(std::string name, std::string filename, int64_t size, uint64_t seed) {
        return {std::move(name), std::move(filename), "", size, seed};
    }
};

class MultipartBody {
public:
    explicit MultipartBody(const std::vector<FormPart>& parts);
    int64_t Length() const { return length_; }
    const std::string& ContentType() const { return contentType_; }
    // Writes the bytes from `offset` on (a slice of at most `length`).
    bool Provide(size_t offset, size_t length, httplib::DataSink& sink) const;
    // The whole body (small forms only).
    std::string Text() const;

private:
    struct Segment {
        int64_t start = 0;
        std::string text;
        int64_t genSize = -1;
        uint64_t seed = 0;
        int64_t Size() const { return genSize >= 0 ? genSize : static_cast<int64_t>(text.size()); }
    };
    std::vector<Segment> segs_;
    int64_t length_ = 0;
    std::string contentType_;
};

struct PostResult {
    int httpStatus = 0;  // 0 when the request failed
    std::string body;
};

// Posts the form with the session headers of a client.
PostResult PostForm(httplib::Client& cli, const std::string& path, const MultipartBody& body,
                    const std::string& token = "", const std::string& clientType = "tavrelweb");

// The ten parallel fields of a file upload, one value per file; values not
// given take plain defaults.
struct UploadFields {
    std::vector<std::string> filekey, filetype, filename, isimage, filehash, model, latitude, longitude,
        DateTimeOriginal, source;
};
// Text parts of the fields; a field named in `skip` is left out.
std::vector<FormPart> FieldParts(const UploadFields& f, const std::string& skip = "");
// The form of one small file sent to /file/receive, with plain field values.
std::vector<FormPart> ReceiveParts(const std::string& content);

}  // namespace harness
