// File uploads and look-ups through the running service: objects in the
// store, rows in filelist, the record cache, and every refusal leaving
// nothing behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

#include "dao/cache/cache.h"
#include "dao/pg/core/file.h"
#include "pkg/codec/codec.h"
#include "pkg/minio/minio.h"
#include "pkg/minio/sigv4.h"
#include "setting/setting.h"
#include "support/multipart.h"
#include "support/suite.h"

namespace {

using harness::FormPart;
using harness::MultipartBody;
namespace json = boost::json;

// Must equal the session user's id: the upload records' createuserid and the raw row check below
// (its "|10000|" part) both compare against it.
constexpr int32_t kUser = 10000;  // the preset administrator

using harness::StatusKiB;

// One file of an upload form: its content and the ten field values.
struct Up {
    // Tests build these by aggregate initialisation in member order, so Up{"x", ".png"} sets
    // content and filetype and keeps filekey "0" and every later default.
    std::string content;
    std::string filetype = ".bin";
    std::string filekey = "0";
    std::string hash;  // empty: the content's own
    std::string filename = "f.bin";
    std::string isimage = "0";
    std::string latitude = "0";
    std::string longitude = "0";
    std::string model = "";
    std::string dto = "202401021304";
    std::string source = "browser";
};

// Builds parallel arrays in which index i of every field belongs to ups[i]. A test that wants a
// bad value edits one entry of the result, as RefusedFormsStoreNothing does with filehash[1].
harness::UploadFields Fields(const std::vector<Up>& ups) {
    harness::UploadFields f;
    for (const auto& u : ups) {
        f.filekey.push_back(u.filekey);
        f.filetype.push_back(u.filetype);
        f.filename.push_back(u.filename);
        f.isimage.push_back(u.isimage);
        f.filehash.push_back(u.hash.empty() ? harness::Sha256Hex(u.content) : u.hash);
        f.model.push_back(u.model);
        f.latitude.push_back(u.latitude);
        f.longitude.push_back(u.longitude);
        f.DateTimeOriginal.push_back(u.dto);
        f.source.push_back(u.source);
    }
    return f;
}

// The form of `ups`: files first, then the fields (a client appends them so).
std::vector<FormPart> Form(const std::vector<Up>& ups, const harness::UploadFields& fields, const std::string& skip = "") {
    std::vector<FormPart> parts;
    for (const auto& u : ups) parts.push_back(FormPart::File("files", u.filename, u.content));
    // A non-empty skip leaves that field out of the form; the "filekey absent" and "model absent"
    // cases rely on this.
    for (auto& p : harness::FieldParts(fields, skip)) parts.push_back(std::move(p));
    return parts;
}

using namespace fixture::names;

const auto* const kEnv = fixture::OnGround({.db = "qv_files"});

class FileApi : public ::testing::Test {
protected:
    // A session of the preset administrator.
    static inline harness::Client& client = fixture::admin;

    // A new client per call, pointed at the running service, with 300-second read and write
    // timeouts so the 256 MiB upload does not time out.
    static httplib::Client Http() {
        httplib::Client cli("127.0.0.1", svc.Port());
        cli.set_read_timeout(300, 0);
        cli.set_write_timeout(300, 0);
        return cli;
    }

    // Posts the multipart body with the admin token and keeps the raw body, so assertion messages
    // can show it even when the answer is not JSON.
    static harness::Reply Upload(const std::vector<FormPart>& parts) {
        auto cli = Http();
        auto r = harness::PostForm(cli, "/api/v1/file/receive", MultipartBody(parts), client.token);
        harness::Reply out;
        out.httpStatus = r.httpStatus;
        out.body = r.body;
        boost::system::error_code ec;
        out.json = json::parse(r.body, ec);
        // A body that fails to parse leaves json null instead of a partial value.
        if (ec) out.json = nullptr;
        return out;
    }

    // Counts every row of filelist, not just this user's, so the before and after comparisons
    // assume nothing else writes during a test.
    static int64_t Rows() { return std::stoll(Q("select count(*) from filelist")); }

    // Names of the objects in the service's bucket.
    static std::vector<std::string> Objects() {
        const auto& e = harness::Env();
        minio::sigv4::Credentials cred{e.s3AccessKey, e.s3SecretKey, minio::Region(), "s3"};
        std::string path = "/" + minio::DefaultBucket();
        // A presigned GET on the bucket with list-type=2, signed now and valid for 60 seconds, so
        // no signed headers are needed on the request.
        std::string q = minio::sigv4::PresignQuery(cred, "GET", e.s3Endpoint, path, {{"list-type", "2"}},
                                                   minio::sigv4::AmzDate(std::chrono::system_clock::now()), 60);
        httplib::Client cli("http://" + e.s3Endpoint);
        auto r = cli.Get((path + "?" + q).c_str());
        // EXPECT rather than ASSERT, because this helper returns a value; with no answer it
        // returns an empty list.
        EXPECT_TRUE(r && r->status == 200);
        std::vector<std::string> out;
        if (!r) return out;
        // Each <Key> element of the listing XML is one object name.
        std::regex key("<Key>([^<]*)</Key>");
        for (std::sregex_iterator it(r->body.begin(), r->body.end(), key), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    }

    static std::string Download(const std::string& url) {
        std::smatch m;
        // Splits the returned URL into scheme plus host and the path, because the httplib client
        // takes the host separately from the path.
        EXPECT_TRUE(std::regex_match(url, m, std::regex(R"((https?://[^/]+)(/.*))"))) << url;
        httplib::Client cli(m[1].str());
        cli.set_read_timeout(300, 0);
        auto r = cli.Get(m[2].str().c_str());
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? r->body : "";
    }
};

// Two files in one form come back in form order, with ascending ids and distinct object names.
TEST_F(FileApi, UploadStoresObjectsAndRowsInOrder) {
    // 200000 generated bytes with filetype ".jpg" and filekey "7".
    Up pic{harness::GenContent(11, 200000), ".jpg", "7"};
    pic.filename = "photo.jpg";
    pic.isimage = "1";
    pic.latitude = "31.5";
    // A non-numeric longitude is stored as 0, as checked below; "north", "yes" and "abc" on the
    // empty file likewise become 0.
    pic.longitude = "east";
    pic.model = "Cam X";
    // A hash in capitals names the same content.
    pic.hash = harness::Sha256Hex(pic.content);
    // The stored filehash is compared below with the lowercase digest, so an uppercase hash must
    // be accepted and stored in lowercase.
    for (auto& ch : pic.hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Zero-byte content: its size is 0, its hash is the SHA-256 of "", and its download is empty.
    Up empty{"", ".txt", "abc"};
    empty.filename = "empty.txt";
    empty.latitude = "north";
    empty.longitude = "121.25";
    empty.isimage = "yes";
    empty.source = "mobile";

    const int64_t rowsBefore = Rows();
    const size_t objectsBefore = Objects().size();
    auto r = Upload(Form({pic, empty}, Fields({pic, empty})));
    ASSERT_EQ(r.code(), 1000) << r.body;
    ASSERT_EQ(r.status(), 0);
    const auto& list = r.data().as_array();
    ASSERT_EQ(list.size(), 2u);

    pg::File got[2];
    // FromValue returns an empty string on success.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(codec::FromValue(list[i], got[i]), "");
    EXPECT_GT(got[0].fileid, 0);
    EXPECT_GT(got[1].fileid, got[0].fileid);
    EXPECT_NE(got[0].miniofilename, got[1].miniofilename);
    // The object name is digits followed by the extension sent in filetype.
    EXPECT_TRUE(std::regex_match(got[0].miniofilename, std::regex(R"(\d+\.jpg)"))) << got[0].miniofilename;
    EXPECT_TRUE(std::regex_match(got[1].miniofilename, std::regex(R"(\d+\.txt)"))) << got[1].miniofilename;
    EXPECT_EQ(got[0].filehash, harness::Sha256Hex(pic.content));
    EXPECT_EQ(got[1].filehash, harness::Sha256Hex(""));
    EXPECT_EQ(got[0].filekey, 7);
    EXPECT_EQ(got[1].filekey, 0);
    EXPECT_EQ(got[0].isimage, 1);
    EXPECT_EQ(got[1].isimage, 0);
    EXPECT_EQ(got[0].latitude, 31.5);
    EXPECT_EQ(got[0].longitude, 0);
    EXPECT_EQ(got[1].latitude, 0);
    EXPECT_EQ(got[1].longitude, 121.25);
    EXPECT_EQ(got[0].size, 200000);
    EXPECT_EQ(got[1].size, 0);
    EXPECT_EQ(got[0].model, "Cam X");
    EXPECT_EQ(got[0].originfilename, "photo.jpg");
    EXPECT_EQ(got[1].source, "mobile");
    EXPECT_EQ(got[0].datetimeoriginal, "202401021304");
    EXPECT_EQ(got[0].createuserid, kUser);
    EXPECT_FALSE(got[0].uploadtime.IsZero());
    // The row's stamp is not read back on upload.
    EXPECT_EQ(list[0].at("ts"), "0001-01-01T00:00:00Z");

    EXPECT_EQ(Rows(), rowsBefore + 2);
    EXPECT_EQ(Objects().size(), objectsBefore + 2);
    // Reads the row straight from the database, so the check does not depend on the reply: 31.5
    // and 0 for the coordinates, 10000 for kUser, browser as the default source.
    EXPECT_EQ(Q("select concat_ws('|', filehash, miniofilename, filekey, isimage, latitude, "
                                           "longitude, size, createuserid, source) from filelist where id = " +
                                               std::to_string(got[0].fileid)),
              got[0].filehash + "|" + got[0].miniofilename + "|7|1|31.5|0|200000|10000|browser");

    EXPECT_EQ(Download(got[0].fileurl), pic.content);
    EXPECT_EQ(Download(got[1].fileurl), "");
}

// Every malformed form must answer 1001, log its reason exactly once, and leave rows, bucket
// objects and spool files as they were.
TEST_F(FileApi, RefusedFormsStoreNothing) {
    Up a{"first file"}, b{"second file", ".png"};
    auto fields = Fields({a, b});
    // Each copy differs from the valid fields in exactly one way, so each case isolates one check.
    auto shortSource = fields;
    shortSource.source.pop_back();
    auto shortName = fields;
    shortName.filename.pop_back();
    auto wrongHash = fields;
    wrongHash.filehash[1] = harness::Sha256Hex("something else");
    auto hugeKey = fields;
    // 4294967296 is 2^32.
    hugeKey.filekey[1] = "4294967296";
    auto traversal = fields;
    traversal.filetype[1] = "/../../x";

    struct Case {
        const char* what;
        std::vector<FormPart> form;
        std::string log;
    } cases[] = {
        {"no file parts", harness::FieldParts(fields), "UpLoadFilesHandler no files"},
        {"filekey absent", Form({a, b}, fields, "filekey"), "UpLoadFilesHandler  c.GetPostFormArray(filekey) not ok"},
        {"model absent", Form({a, b}, fields, "model"), "UpLoadFilesHandler c.GetPostFormArray(model) not ok"},
        {"a source short", Form({a, b}, shortSource), "UpLoadFilesHandler source number not enough"},
        {"a filename short", Form({a, b}, shortName), "UpLoadFilesHandler filetype filename not enough"},
        {"second hash wrong", Form({a, b}, wrongHash), "UpLoadFilesHandler filehash does not match the content"},
        {"filetype with a path", Form({a, b}, traversal), "UpLoadFilesHandler filetype is not a plain extension"},
        {"filekey beyond its column", Form({a, b}, hugeKey), "UpLoadFilesHandler number out of range"},
    };
    const int64_t rows = Rows();
    const size_t objects = Objects().size();
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Comparing the count before and after the call proves exactly one matching line per
        // refusal. Messages are matched verbatim, including the doubled space in the filekey
        // message.
        const int before = Logged(tc.log);
        auto r = Upload(tc.form);
        EXPECT_EQ(r.code(), 1001) << r.body;
        EXPECT_EQ(Logged(tc.log), before + 1);
    }
    // Only the first file's type changes, so the second file stays valid and any refusal comes
    // from the filetype.
    for (const char* type : {"", "jpg", ".tar.gz", ".jp g", ".abcdefghijklmnop", ".x?y"}) {
        SCOPED_TRACE(type);
        auto f = fields;
        f.filetype[0] = type;
        EXPECT_EQ(Upload(Form({a, b}, f)).code(), 1001);
    }
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Objects().size(), objects);
    // No temporary spool file may stay open after the refused uploads.
    EXPECT_EQ(harness::OpenSpoolFiles(), 0);

    // Not a form at all.
    const int before = Logged("UpLoadFilesHandler invalid param");
    // A JSON body instead of multipart is refused before any field is read.
    EXPECT_EQ(client.Post("/api/v1/file/receive", std::string(R"({"files":[]})")).code(), 1001);
    EXPECT_EQ(Logged("UpLoadFilesHandler invalid param"), before + 1);
}

TEST_F(FileApi, LookUpByHash) {
    Up u{"content looked up by its hash", ".pdf", "3"};
    auto first = Upload(Form({u}, Fields({u})));
    ASSERT_EQ(first.code(), 1000) << first.body;
    // The same content again is stored again, and found by its hash.
    auto second = Upload(Form({u}, Fields({u})));
    ASSERT_EQ(second.code(), 1000) << second.body;
    const int64_t ids[] = {first.data().at(0).at("fileid").to_number<int64_t>(),
                           second.data().at(0).at("fileid").to_number<int64_t>()};
    const std::string hash = harness::Sha256Hex(u.content);

    auto r = client.Post("/api/v1/file/getfilebyhash",
                         json::value{{"filehash", hash}, {"filekey", 42}, {"originfilename", "sent name"}});
    ASSERT_EQ(r.code(), 1000) << r.body;
    EXPECT_EQ(r.status(), 0);
    const auto& f = r.data().as_object();
    const int64_t id = f.at("fileid").to_number<int64_t>();
    EXPECT_TRUE(id == ids[0] || id == ids[1]) << id;
    EXPECT_EQ(f.at("filekey").to_number<int64_t>(), 42);  // the caller's own
    EXPECT_EQ(f.at("originfilename"), "f.bin");           // the stored one
    EXPECT_EQ(Download(std::string(f.at("fileurl").as_string())), u.content);

    auto miss = client.Post("/api/v1/file/getfilebyhash",
                            json::value{{"filehash", std::string(64, 'a')}, {"originfilename", "kept"}, {"fileurl", "x"}});
    ASSERT_EQ(miss.code(), 1000);
    EXPECT_EQ(miss.status(), 0);
    EXPECT_EQ(miss.data().at("fileid"), 0);
    EXPECT_EQ(miss.data().at("fileurl"), "");
    EXPECT_EQ(miss.data().at("originfilename"), "kept");

    // An empty array gives null data, not an empty array.
    auto none = client.Post("/api/v1/file/getfilesbyhash", std::string("[]"));
    EXPECT_EQ(none.code(), 1000);
    EXPECT_TRUE(none.data().is_null()) << none.body;

    // Results follow request order; the miss keeps its own filekey with fileid 0.
    auto many = client.Post("/api/v1/file/getfilesbyhash",
                            json::array{json::object{{"filehash", std::string(64, 'b')}, {"filekey", 1}},
                                        json::object{{"filehash", hash}, {"filekey", 2}}});
    ASSERT_EQ(many.code(), 1000) << many.body;
    const auto& arr = many.data().as_array();
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0].at("fileid"), 0);
    EXPECT_EQ(arr[0].at("filekey"), 1);
    EXPECT_GT(arr[1].at("fileid").to_number<int64_t>(), 0);
    EXPECT_EQ(arr[1].at("filekey"), 2);

    // Each endpoint refuses the other's shape: an array for the single lookup, an object for the
    // batch.
    EXPECT_EQ(client.Post("/api/v1/file/getfilebyhash", std::string("[1]")).code(), 1001);
    EXPECT_EQ(client.Post("/api/v1/file/getfilesbyhash", std::string(R"({"filehash":"x"})")).code(), 1001);
}

TEST_F(FileApi, ReadByIDThroughTheCache) {
    Up u{"cached record", ".doc"};
    auto up = Upload(Form({u}, Fields({u})));
    ASSERT_EQ(up.code(), 1000) << up.body;
    const int32_t id = static_cast<int32_t>(up.data().at(0).at("fileid").to_number<int64_t>());

    int32_t exist = 0;
    std::string copy;
    // Just after upload nothing is cached for this id.
    ASSERT_EQ(cache::Get(pub::DocFile, id, exist, copy), "");
    EXPECT_EQ(exist, 0);

    pg::File f;
    f.fileid = id;
    std::string err;
    // The read fills the record and leaves an encoded copy in the cache, as the next check shows.
    ASSERT_EQ(f.GetFileInfoByID(err), 0) << err;
    EXPECT_EQ(f.filehash, harness::Sha256Hex(u.content));
    EXPECT_FALSE(f.ts.IsZero());  // the row's own stamp
    EXPECT_EQ(Download(f.fileurl), u.content);

    ASSERT_EQ(cache::Get(pub::DocFile, id, exist, copy), "");
    ASSERT_EQ(exist, 1);
    EXPECT_EQ(copy, codec::Encode(f));

    // A second read within the copy's life gives the same URL.
    pg::File again;
    again.fileid = id;
    ASSERT_EQ(again.GetFileInfoByID(err), 0);
    EXPECT_EQ(again.fileurl, f.fileurl);

    // An id far beyond the uploaded ones. The fields preset here must be cleared by the failed
    // read, so the check below shows it resets the record.
    pg::File missing;
    missing.fileid = 2000000000;
    missing.createuserid = 5;
    missing.fileurl = "stale";
    EXPECT_EQ(missing.GetFileInfoByID(err), pub::StatusFileNotExist);
    EXPECT_NE(err, "");
    EXPECT_EQ(missing.createuserid, 0);
    EXPECT_EQ(missing.fileurl, "");
}

// 256LL << 20 is 268435456 bytes (256 MiB).
TEST_F(FileApi, LargeUploadStreamsThrough) {
    const int64_t size = 256LL << 20;
    // The same 77 and size go to FormPart::Generated, so this digest matches the streamed bytes
    // without building them here.
    const std::string sha = harness::GenSha256(77, size);
    std::vector<FormPart> form = {FormPart::Generated("files", "big.bin", size, 77)};
    // The values follow the field order used in Fields: filekey, filetype, filename, isimage,
    // filehash, model, latitude, longitude, DateTimeOriginal, source.
    for (auto& p : harness::FieldParts(
             {{"0"}, {".bin"}, {"big.bin"}, {"0"}, {sha}, {""}, {"0"}, {"0"}, {"202401010000"}, {"browser"}}))
        form.push_back(std::move(p));

    // Resident size of this process before the upload, in KiB.
    const int64_t before = StatusKiB("VmRSS");
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak starts again from the current size
    }
    auto r = Upload(form);
    const int64_t peak = StatusKiB("VmHWM");
    ASSERT_EQ(r.code(), 1000) << r.body;
    // 64 * 1024 KiB is 64 MiB, a quarter of the body, so this process cannot have held the whole
    // upload in memory at once.
    EXPECT_LT(peak - before, 64 * 1024) << "peak grew by " << (peak - before) << " KiB";
    const auto& f = r.data().at(0);
    EXPECT_EQ(f.at("size").to_number<int64_t>(), size);

    // The stored object has the very bytes.
    std::smatch m;
    std::string url(f.at("fileurl").as_string());
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"((https?://[^/]+)(/.*))")));
    httplib::Client cli(m[1].str());
    cli.set_read_timeout(300, 0);
    int64_t got = 0;
    std::string body;
    // Counts the bytes as they arrive; returning true keeps the transfer going. The body is
    // gathered only after the peak has been read.
    auto res = cli.Get(m[2].str().c_str(), [&](const char* d, size_t n) {
        got += static_cast<int64_t>(n);
        body.append(d, n);
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(got, size);
    EXPECT_EQ(harness::Sha256Hex(body), sha);
}

}  // namespace
