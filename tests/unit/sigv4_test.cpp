// The signer against the published AWS Signature Version 4 examples for S3
// (bucket "examplebucket", 2013-05-24). The local object store accepts any
// signature, so these are what proves the signatures right.
#include <gtest/gtest.h>

#include <chrono>

#include "pkg/minio/sigv4.h"

namespace {

using namespace minio::sigv4;

const Credentials kCred{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"};
const char* kDate = "20130524T000000Z";
const char* kHost = "examplebucket.s3.amazonaws.com";

TEST(SigV4, GetObjectHeaderForm) {
    Request req;
    req.method = "GET";
    req.path = "/test.txt";
    req.payloadHash = std::string(kEmptySha256);
    req.headers = {{"Host", kHost},
                   {"Range", "bytes=0-9"},
                   {"x-amz-content-sha256", std::string(kEmptySha256)},
                   {"x-amz-date", kDate}};

    std::string signedHeaders;
    EXPECT_EQ(CanonicalRequest(req, signedHeaders),
              "GET\n/test.txt\n\n"
              "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
              "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "x-amz-date:20130524T000000Z\n\n"
              "host;range;x-amz-content-sha256;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(signedHeaders, "host;range;x-amz-content-sha256;x-amz-date");

    std::string canonical = CanonicalRequest(req, signedHeaders);
    EXPECT_EQ(StringToSign(kDate, kCred, canonical),
              "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
              "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
    EXPECT_EQ(Signature(kCred, req, kDate), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_EQ(AuthorizationHeader(kCred, req, kDate),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, PresignedGetQueryForm) {
    EXPECT_EQ(PresignQuery(kCred, "GET", kHost, "/test.txt", {}, kDate, 86400),
              "X-Amz-Algorithm=AWS4-HMAC-SHA256"
              "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
              "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
              "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

// The other published examples of the same set: they exercise a query
// parameter without value, a signed body hash and sorting of x-amz headers.
TEST(SigV4, MorePublishedExamples) {
    Request put;
    put.method = "PUT";
    put.path = "/test$file.text";
    put.payloadHash = Sha256Hex("Welcome to Amazon S3.");
    put.headers = {{"Host", kHost},
                   {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                   {"x-amz-date", kDate},
                   {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                   {"x-amz-content-sha256", put.payloadHash}};
    EXPECT_EQ(put.payloadHash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    EXPECT_EQ(Signature(kCred, put, kDate), "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");

    Request lifecycle;
    lifecycle.method = "GET";
    lifecycle.path = "/";
    lifecycle.query = {{"lifecycle", ""}};
    lifecycle.payloadHash = std::string(kEmptySha256);
    lifecycle.headers = {{"Host", kHost}, {"x-amz-date", kDate}, {"x-amz-content-sha256", lifecycle.payloadHash}};
    EXPECT_EQ(Signature(kCred, lifecycle, kDate), "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");

    Request list;
    list.method = "GET";
    list.path = "/";
    list.query = {{"prefix", "J"}, {"max-keys", "2"}};
    list.payloadHash = std::string(kEmptySha256);
    list.headers = {{"Host", kHost}, {"x-amz-date", kDate}, {"x-amz-content-sha256", list.payloadHash}};
    EXPECT_EQ(Signature(kCred, list, kDate), "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SigV4, EncodingAndDate) {
    struct Case {
        const char* in;
        bool slash;
        const char* out;
    } cases[] = {
        {"AZaz09-_.~", false, "AZaz09-_.~"},
        {"/a b/c+d", false, "/a%20b/c%2Bd"},
        {"/a b/c+d", true, "%2Fa%20b%2Fc%2Bd"},
        {"x=y&z%", true, "x%3Dy%26z%25"},
        {"\xe6\x96\x87", false, "%E6%96%87"},
    };
    for (const auto& c : cases) EXPECT_EQ(UriEncode(c.in, c.slash), c.out) << c.in;

    // Query names sort after encoding; values are encoded too.
    EXPECT_EQ(CanonicalQuery({{"b", "2 3"}, {"a", ""}, {"X-Amz-Date", "1"}}), "X-Amz-Date=1&a=&b=2%203");

    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1369353600));
    EXPECT_EQ(AmzDate(t), "20130524T000000Z");
}

TEST(SigV4, IncrementalHashMatchesOneShot) {
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    Sha256 h;
    for (size_t off = 0; off < data.size(); off += 4096) h.Update(data.data() + off, std::min<size_t>(4096, data.size() - off));
    EXPECT_EQ(h.FinalHex(), Sha256Hex(data));
    Sha256 empty;
    EXPECT_EQ(empty.FinalHex(), kEmptySha256);
}

}  // namespace
