#pragma once
// The process-wide client of the S3-compatible object store that holds every
// uploaded file. Set up once at start (Init); afterwards uploads and URL
// signing run concurrently from request tasks.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace minio {

// Region in which a missing bucket is created.
inline constexpr const char* Location = "cn-north-1";
// Lifetime of every download URL handed to clients.
inline constexpr std::chrono::hours kUrlLifetime{24};
// Content type of every stored object, whatever the file is.
inline constexpr const char* kContentType = "application/octet-stream";

// How long a call to the store may wait: for its connection (the TLS
// handshake included), with nothing sent or received, and in all. A call
// past any of them fails, and its error says the store timed out. The whole
// call's bound is what holds a store that answers, but a byte at a time.
struct Deadlines {
    std::chrono::seconds connect{5};
    std::chrono::seconds stall{10};
    std::chrono::seconds call{60};
};

// Makes the client for `endpoint` ("host:port", HTTPS when `secure`), makes
// sure that `defaultBucket` exists (creating it in Location when missing) and
// reads the bucket's region, with which every later request and URL is
// signed. With `secure` and `selfSigned`, the store's certificate is verified
// against the system's roots plus the certificate(s) in `trustedCert`. Every
// call to the store, these first ones too, keeps `deadlines`. Returns "" or
// the error (already logged). Calling it again replaces the client (tests).
std::string Init(const std::string& endpoint, const std::string& accessKeyID, const std::string& secretAccessKey,
                 bool secure, bool selfSigned, const std::string& defaultBucket,
                 const std::string& trustedCert = "", Deadlines deadlines = {});

// Stores `objectSize` bytes read from `content` as `objectName` in the bucket
// (content type application/octet-stream), streaming them: the content is
// never held in memory as a whole. An object of the same name is replaced.
// Over plain HTTP the body's SHA-256 is signed: pass it as `contentSha256`
// (hex) when known, else it is computed in a first pass over `content`, which
// must then be seekable. Over HTTPS the body is sent unsigned. Content that
// ends before `objectSize` bytes fails the upload. The call's whole
// deadline runs from `since` when given: when the caller began to wait for
// the store (an upload queued behind uploads the store holds is held by the
// store too). Returns "" or the error (logged).
std::string UploadFile(const std::string& objectName, std::istream& content, int64_t objectSize,
                       const std::string& contentSha256 = "",
                       std::chrono::steady_clock::time_point since = {});

// Presigned GET URL of `fileName` valid for `expirs` (1 second to 7 days).
// Does not check that the object exists. Returns "" or the error (logged);
// `fileurl` is empty on error.
std::string GetFileUrl(const std::string& fileName, std::chrono::seconds expirs, std::string& fileurl);

// Reads a whole object into `body` (small objects: tests, checks).
std::string GetObject(const std::string& objectName, std::string& body);

// Removes an object; removing one that is not there succeeds.
std::string RemoveObject(const std::string& objectName);

// Whether `bucket` exists on the store of the current client.
std::string BucketExists(const std::string& bucket, bool& exists);

// Region named by a bucket-location reply; no constraint means us-east-1.
std::string RegionFromLocation(const std::string& body);

// The bucket and region recorded by the last successful Init.
std::string DefaultBucket();
std::string Region();

}  // namespace minio
