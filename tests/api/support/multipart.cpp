/*
 * Builds multipart/form-data bodies whose file contents can be generated from a seed rather than
 * stored, and posts them through httplib as a sized stream. GenBytes yields the same byte at the
 * same position whatever slice is asked for. That lets Provide write any window of a large
 * generated file, GenSha256 hash it in pieces, and GenContent or Text rebuild it whole for small
 * cases.
 */
#include "support/multipart.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace harness {

namespace {

// Mixes every bit of x through add, xor-shift and multiply steps; GenBytes uses it once to turn
// the seed into a key and once per 8-byte block.
uint64_t SplitMix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Owns a SHA-256 context for its whole lifetime; Hex finalizes it, so each Digest yields one hash.
struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    void Update(const void* d, size_t n) { EVP_DigestUpdate(ctx, d, n); }
    std::string Hex() {
        unsigned char md[32];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        static const char* digits = "0123456789abcdef";
        std::string out;
        // Two lowercase hex digits per digest byte, high nibble first: byte 0xa5 gives a5, and 32
        // bytes give 64 characters.
        for (unsigned i = 0; i < len; ++i) {
            out += digits[md[i] >> 4];
            out += digits[md[i] & 15];
        }
        return out;
    }
};

}  // namespace

void GenBytes(uint64_t seed, int64_t offset, char* out, size_t n) {
    const uint64_t key = SplitMix(seed);
    size_t i = 0;
    // Each 8-byte block depends only on key and its index pos/8, so a slice matches the same span
    // of the whole content. For offset 5 and n 10 it copies bytes 5-7 of block 0, then bytes 0-6
    // of block 1.
    while (i < n) {
        int64_t pos = offset + static_cast<int64_t>(i);
        uint64_t block = SplitMix(key ^ static_cast<uint64_t>(pos / 8));
        int in = static_cast<int>(pos % 8);
        size_t take = std::min<size_t>(8 - in, n - i);
        std::memcpy(out + i, reinterpret_cast<const char*>(&block) + in, take);
        i += take;
    }
}

std::string GenContent(uint64_t seed, int64_t size) {
    std::string s(static_cast<size_t>(size), '\0');
    GenBytes(seed, 0, s.data(), s.size());
    return s;
}

std::string GenSha256(uint64_t seed, int64_t size) {
    Digest d;
    std::vector<char> buf(1 << 20);
    // Hashes in 1 MiB pieces, so any size needs only the one buffer; a size of 0 or less hashes
    // nothing.
    for (int64_t off = 0; off < size;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(size - off, static_cast<int64_t>(buf.size())));
        GenBytes(seed, off, buf.data(), n);
        d.Update(buf.data(), n);
        off += static_cast<int64_t>(n);
    }
    return d.Hex();
}

std::string Sha256Hex(const std::string& data) {
    Digest d;
    d.Update(data.data(), data.size());
    return d.Hex();
}

MultipartBody::MultipartBody(const std::vector<FormPart>& parts) {
    const std::string boundary = "----qvTestBoundary7MA4YWxkTrZu0gW";
    contentType_ = "multipart/form-data; boundary=" + boundary;
    // Each segment starts where the body so far ends, so starts ascend and Provide can
    // binary-search them. A 100-byte head followed by a 1000-byte generated file gives starts 0,
    // 100 and 1100.
    auto add = [this](Segment s) {
        s.start = length_;
        length_ += s.Size();
        segs_.push_back(std::move(s));
    };
    for (const auto& p : parts) {
        std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.filename.empty()) head += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
        head += "\r\n\r\n";
        // A generated file takes three segments so its bytes are never stored; a text field or
        // small file is one stored segment.
        if (p.genSize >= 0) {
            add({0, head});
            add({0, "", p.genSize, p.seed});
            add({0, "\r\n"});
        } else {
            add({0, head + p.value + "\r\n"});
        }
    }
    add({0, "--" + boundary + "--\r\n"});
}

bool MultipartBody::Provide(size_t offset, size_t length, httplib::DataSink& sink) const {
    const int64_t off = static_cast<int64_t>(offset);
    // The segment holding offset is the last one whose start is not past it.
    auto it = std::upper_bound(segs_.begin(), segs_.end(), off,
                               [](int64_t o, const Segment& s) { return o < s.start; });
    if (it == segs_.begin()) return false;
    const Segment& s = *(it - 1);
    int64_t in = off - s.start;
    // At most 256 KiB and never past this segment's end; httplib asks again from the offset after
    // the written bytes until the whole body has gone out.
    size_t n = static_cast<size_t>(std::min<int64_t>({s.Size() - in, static_cast<int64_t>(length), 256 << 10}));
    if (s.genSize >= 0) {
        // n never exceeds 256 KiB, so this per-thread buffer always fits the slice.
        thread_local std::vector<char> buf(256 << 10);
        GenBytes(s.seed, in, buf.data(), n);
        return sink.write(buf.data(), n);
    }
    return sink.write(s.text.data() + in, n);
}

std::string MultipartBody::Text() const {
    std::string out;
    for (const auto& s : segs_) out += s.genSize >= 0 ? GenContent(s.seed, s.genSize) : s.text;
    return out;
}

PostResult PostForm(httplib::Client& cli, const std::string& path, const MultipartBody& body, const std::string& token,
                    const std::string& clientType) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (!clientType.empty()) h.emplace("XClientType", clientType);
    auto res = cli.Post(
        path.c_str(), h, static_cast<size_t>(body.Length()),
        [&body](size_t offset, size_t length, httplib::DataSink& sink) { return body.Provide(offset, length, sink); },
        body.ContentType().c_str());
    PostResult out;
    if (!res) return out;
    out.httpStatus = res->status;
    out.body = res->body;
    return out;
}

std::vector<FormPart> FieldParts(const UploadFields& f, const std::string& skip) {
    const std::pair<const char*, const std::vector<std::string>*> fields[] = {
        {"filekey", &f.filekey},   {"filetype", &f.filetype},     {"filename", &f.filename},
        {"isimage", &f.isimage},   {"filehash", &f.filehash},     {"model", &f.model},
        {"latitude", &f.latitude}, {"longitude", &f.longitude},   {"DateTimeOriginal", &f.DateTimeOriginal},
        {"source", &f.source},
    };
    std::vector<FormPart> out;
    // Fields go out in this fixed order; a field with several values gives one part per value
    // under the same name.
    for (const auto& [name, values] : fields) {
        if (skip == name) continue;
        for (const auto& v : *values) out.push_back(FormPart::Text(name, v));
    }
    return out;
}

std::vector<FormPart> ReceiveParts(const std::string& content) {
    UploadFields f;
    f.filekey = {"0"};
    f.filetype = {".bin"};
    f.filename = {"f.bin"};
    f.isimage = {"0"};
    f.filehash = {Sha256Hex(content)};
    f.model = {""};
    f.latitude = {"0"};
    f.longitude = {"0"};
    f.DateTimeOriginal = {"202401021304"};
    f.source = {"browser"};
    // The file part comes first, and filehash is the SHA-256 of exactly the content sent.
    std::vector<FormPart> parts = {FormPart::File("files", "f.bin", content)};
    for (auto& p : FieldParts(f)) parts.push_back(std::move(p));
    return parts;
}

}  // namespace harness
