// The multipart form parser on bodies cut into pieces anywhere: a delimiter
// or a header block split across pieces reads as it does whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/upload.h"

namespace {

using control::MultipartParser;

// What the parser saw, as text: one line per part header, the bytes after it.
struct Seen {
    std::string text;
    // True when every Feed made returned true; an empty body makes no Feed call and stays true.
    bool ok = false;
    // Done() after the last piece: false when the closing delimiter never came.
    bool done = false;
};

// Feeds `body` in slices of `piece` bytes (the last may be shorter), writing each part header as
// [name|filename|contentType] followed by its data bytes; feeding stops at the first Feed that
// returns false.
Seen Parse(const std::string& boundary, const std::string& body, size_t piece) {
    Seen s;
    MultipartParser p(
        boundary,
        [&](const MultipartParser::PartHeader& h) {
            s.text += "[" + h.name + "|" + h.filename + "|" + h.contentType + "]";
        },
        [&](const char* data, size_t len) { s.text.append(data, len); });
    s.ok = true;
    for (size_t at = 0; at < body.size() && s.ok; at += piece)
        s.ok = p.Feed(body.data() + at, std::min(piece, body.size() - at));
    s.done = p.Done();
    return s;
}

TEST(MultipartParser, ReadsTheSameInPiecesOfAnySize) {
    // Contents that hold pieces of the delimiter, and an empty file.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--Xy-not-yet\r\n--Xy\r\n"
        "--XyZ\r\ncontent-disposition: form-data; name=\"files\"; filename=\"f.bin\"\r\nContent-Type: "
        "application/octet-stream\r\n\r\n\r\n\r\n--\r\n--XyZ\r\nContent-Disposition: form-data; name=\"files\"; "
        "filename=\"empty.txt\"\r\n\r\n\r\n--XyZ--\r\nepilogue";
    // The lookalikes --Xy-not-yet and --Xy stay in the first part's data; the second part's data
    // is CRLF CRLF -- because the CRLF before a delimiter belongs to it; a lower-case header name
    // still parses; the empty file and the epilogue add no bytes.
    const std::string want =
        "[a||]1\r\n--Xy-not-yet\r\n--Xy[files|f.bin|application/octet-stream]\r\n\r\n--[files|empty.txt|]";
    // Every slice size from 1 to the whole body, so each delimiter and header line is cut at every
    // position.
    for (size_t piece = 1; piece <= body.size(); ++piece) {
        Seen s = Parse("XyZ", body, piece);
        ASSERT_TRUE(s.ok) << "piece " << piece;
        ASSERT_TRUE(s.done) << "piece " << piece;
        ASSERT_EQ(s.text, want) << "piece " << piece;
    }
}

TEST(MultipartParser, EveryByteHandedOutLiesWhereTheBodyHasIt) {
    // A file part is read back from the body's file by offset: each piece
    // handed out must be the body's bytes at the offset the parser names.
    const std::string body =
        "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"files\"; filename=\"f.bin\"\r\n\r\n" +
        std::string(3000, 'x') + "\r\n--Xy\r\n" + std::string(5000, 'y') + "\r\n--XyZ--\r\n";
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, body.size()}) {
        size_t bytes = 0, misplaced = 0;
        // Set only after construction, because the data callback needs p's Offset and cannot name
        // p before it exists.
        MultipartParser* self = nullptr;
        MultipartParser p(
            "XyZ", [](const MultipartParser::PartHeader&) {},
            [&](const char* data, size_t len) {
                bytes += len;
                // Offset turns a pointer into the current slice into a position in the whole body;
                // those body bytes must equal the ones handed out.
                if (body.compare(static_cast<size_t>(self->Offset(data)), len, data, len) != 0) ++misplaced;
            });
        self = &p;
        for (size_t at = 0; at < body.size(); at += piece) ASSERT_TRUE(p.Feed(body.data() + at, std::min(piece, body.size() - at)));
        EXPECT_TRUE(p.Done());
        // 5 for "value", 3000 x, the 8 bytes CRLF --Xy CRLF that are not a delimiter, then 5000 y;
        // the preamble and delimiters give none.
        EXPECT_EQ(bytes, 5 + 3000 + 8 + 5000) << "piece " << piece;
        EXPECT_EQ(misplaced, 0u) << "piece " << piece;
    }
}

// Each case runs at slices of 1, 3 and 1000 bytes; a preamble before the first delimiter is
// skipped, and a part with no header lines is accepted.
TEST(MultipartParser, MalformedAndUnfinishedBodies) {
    struct Case {
        const char* what;
        std::string body;
        bool ok, done;
    } cases[] = {
        {"no closing delimiter", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", true, false},
        {"garbage after a delimiter", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--bXX", false, false},
        {"header line without colon", "--b\r\nnot a header\r\n\r\n1\r\n--b--", false, false},
        {"empty body", "", true, false},
        {"a preamble before the first part", "hello\r\n--b\r\n\r\nv\r\n--b--", true, true},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}}) {
            Seen s = Parse("b", c.body, piece);
            EXPECT_EQ(s.ok, c.ok) << c.what << " piece " << piece;
            EXPECT_EQ(s.done, c.done) << c.what << " piece " << piece;
        }
    }
}

// The boundary parameter is taken from a Content-Type value, without its quotes and ending at the
// next ';'; no boundary gives an empty string.
TEST(MultipartParser, BoundaryOfContentType) {
    EXPECT_EQ(MultipartParser::BoundaryOf("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(MultipartParser::BoundaryOf("multipart/form-data; boundary=\"a b\""), "a b");
    EXPECT_EQ(MultipartParser::BoundaryOf("multipart/form-data; boundary=abc; charset=utf-8"), "abc");
    EXPECT_EQ(MultipartParser::BoundaryOf("multipart/form-data"), "");
}

}  // namespace
