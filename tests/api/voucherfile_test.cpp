// The shared reader and writer of the six attachment tables, against the
// database of a running service: rows bound to the bill being written, the
// change stamp guard, and the fills of files and persons.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "dao/pg/core/file.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/voucherFile.h"
#include "support/suite.h"

namespace {

using namespace fixture::names;

// Ids of two file records created once at setup. Every attachment in these tests points at one of
// them.
int32_t fileA = 0, fileB = 0;

// Environment on database qv_vfiles, whose extra step adds the two file records before the tests
// run.
const auto* const kEnv = fixture::OnGround({.db = "qv_vfiles", .more = [] {
    for (int32_t* id : {&fileA, &fileB}) {
        pg::File f;
        // Each record gets a 64-character hash of one repeated letter, a for fileA and b for
        // fileB, which the reads compare later.
        f.filehash = std::string(64, id == &fileA ? 'a' : 'b');
        // The address of each id variable gives the two records distinct stored names.
        f.miniofilename = std::to_string(reinterpret_cast<uintptr_t>(id)) + ".txt";
        f.filetype = ".txt";
        f.originfilename = "attached.txt";
        f.uploadtime = codec::Timestamp::Now();
        f.createuserid = kAdmin;
        // Add reports success with an empty string and sets fileid, which is copied out to the id
        // variable.
        ASSERT_EQ(f.Add(), "");
        *id = f.fileid;
    }
}});

class VoucherFiles : public ::testing::Test {
protected:
    // Builds an attachment that names only a file. Its id, stamp and owners keep their default
    // values.
    static pg::VoucherFile Attach(int32_t fileid) {
        pg::VoucherFile vf;
        vf.file.fileid = fileid;
        return vf;
    }

    // Runs a write in one transaction, committed only when it succeeds.
    template <class Fn>
    static pub::ResStatus Write(Fn&& fn, std::string& err) {
        auto c = pg::Acquire(err);
        // Without a connection, the internal-error status is returned with err as Acquire left it.
        if (!c) return pub::StatusInternalError;
        pqxx::work tx(*c);
        pub::ResStatus s = fn(tx);
        // A pqxx::work that is never committed rolls back when destroyed, so a failed write leaves
        // nothing behind.
        if (s == pub::StatusOK) tx.commit();
        return s;
    }

    static pub::ResStatus Save(pg::FileTable t, int32_t bill, int32_t row, std::vector<pg::VoucherFile>& files,
                               std::string& err) {
        // Every save acts as kAdmin. A row of 0 saves header files; a non-zero row, such as 77,
        // saves that row's files.
        return Write([&](pqxx::work& tx) { return pg::SaveVoucherFiles(tx, t, bill, row, files, kAdmin, err); }, err);
    }

    static std::vector<pg::VoucherFile> Read(pg::FileTable t, pg::FilesOf of, int32_t id) {
        std::vector<pg::VoucherFile> out;
        std::string err;
        // A failed read fails the test but still returns whatever was filled.
        EXPECT_EQ(pg::GetVoucherFiles(t, of, id, out, err), pub::StatusOK) << err;
        return out;
    }

};

TEST_F(VoucherFiles, EveryTableStoresAndReadsItsAttachments) {
    using T = pg::FileTable;
    for (T t : {T::ExecuteDoc, T::DisposeDoc, T::LpaIssueDoc, T::TrainRecord, T::TrainCourse, T::Document}) {
        SCOPED_TRACE(pg::FileTableName(t));
        std::vector<pg::VoucherFile> files = {Attach(fileA)};
        // Whatever owner the client names, the attachment is the written bill's.
        files[0].billhid = 999;
        files[0].billbid = 998;
        std::string err;
        // Saves on bill 501, row 0.
        ASSERT_EQ(Save(t, 501, 0, files, err), pub::StatusOK) << err;
        ASSERT_GT(files[0].id, 0);

        // A disposal doc keeps its own id in billbid; the others in billhid.
        const bool byBid = t == T::DisposeDoc;
        // concat puts the four columns in one string, for example 501/0/fileA/kAdmin for most
        // tables and 0/501/fileA/kAdmin for a disposal doc.
        EXPECT_EQ(Q("select concat(billhid, '/', billbid, '/', fileid, '/', createuserid) from " +
                      std::string(pg::FileTableName(t)) + " where id = " + std::to_string(files[0].id)),
                  (byBid ? "0/501/" : "501/0/") + std::to_string(fileA) + "/" + std::to_string(kAdmin));

        auto got = Read(t, byBid ? pg::FilesOf::Row : pg::FilesOf::HeaderOnly, 501);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, files[0].id);
        EXPECT_EQ(got[0].file.filehash, std::string(64, 'a'));
        EXPECT_NE(got[0].file.fileurl, "");
        EXPECT_EQ(got[0].createuser.id, kAdmin);
        EXPECT_NE(got[0].createuser.code, "");
        // A new attachment has no modifier, so modifyuser id is 0.
        EXPECT_EQ(got[0].modifyuser.id, 0);
        EXPECT_FALSE(got[0].ts.IsZero());
    }
}

TEST_F(VoucherFiles, HeaderAndRowFilesAndTheChangeStamp) {
    const auto t = pg::FileTable::TrainRecord;
    std::string err;
    std::vector<pg::VoucherFile> head = {Attach(fileA)}, row = {Attach(fileB)}, other = {Attach(fileA)};
    // Bill 601 gets one header file and one file on row 77; bill 602 gets one header file.
    ASSERT_EQ(Save(t, 601, 0, head, err), pub::StatusOK) << err;
    ASSERT_EQ(Save(t, 601, 77, row, err), pub::StatusOK) << err;
    ASSERT_EQ(Save(t, 602, 0, other, err), pub::StatusOK) << err;

    EXPECT_EQ(Read(t, pg::FilesOf::HeaderOnly, 601).size(), 1u);
    // HeaderOnly finds only 601's header file. Header also includes its row-77 file, giving 2.
    EXPECT_EQ(Read(t, pg::FilesOf::Header, 601).size(), 2u);
    auto rowFiles = Read(t, pg::FilesOf::Row, 77);
    ASSERT_EQ(rowFiles.size(), 1u);
    EXPECT_EQ(rowFiles[0].file.fileid, fileB);

    auto stored = Read(t, pg::FilesOf::HeaderOnly, 601)[0];
    auto otherStored = Read(t, pg::FilesOf::HeaderOnly, 602)[0];

    // Each case is saved against bill 601's header and must be refused; the wrapper then rolls the
    // write back.
    struct Case {
        const char* what;
        int32_t bill;
        pg::VoucherFile vf;
        pub::ResStatus want;
    } cases[] = {
        {"a stale stamp", 601, [&] { auto v = stored; v.ts = codec::Timestamp::Now(); v.dr = 1; return v; }(), 10001},
        {"another bill's attachment", 601, [&] { auto v = otherStored; v.dr = 1; return v; }(), 10001},
        {"a row file through the header", 601, [&] { auto v = rowFiles[0]; v.dr = 1; return v; }(), 10001},
        {"a file that is not stored", 601, Attach(2000000000), pub::StatusFileNotExist},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::vector<pg::VoucherFile> list = {tc.vf};
        EXPECT_EQ(Save(t, tc.bill, 0, list, err), tc.want);
    }
    // Nothing of the refused writes took.
    EXPECT_EQ(Read(t, pg::FilesOf::Header, 601).size(), 2u);
    EXPECT_EQ(Read(t, pg::FilesOf::Header, 602).size(), 1u);

    // The stamp the client read removes it; the file record stays.
    std::vector<pg::VoucherFile> remove = {stored};
    remove[0].dr = 1;
    // Removal with the read stamp marks the row dr=1 and records kAdmin as modifier. The row
    // stays, and so does the filelist record.
    ASSERT_EQ(Save(t, 601, 0, remove, err), pub::StatusOK) << err;
    EXPECT_TRUE(Read(t, pg::FilesOf::HeaderOnly, 601).empty());
    EXPECT_EQ(Q("select concat(dr, '/', modifyuserid) from trainrecord_file where id = " + std::to_string(stored.id)),
              "1/" + std::to_string(kAdmin));
    EXPECT_EQ(Q("select count(*) from filelist where id = " + std::to_string(fileA)), "1");
}

TEST_F(VoucherFiles, DeletingABillRemovesOnlyItsOwn) {
    const auto t = pg::FileTable::DisposeDoc;
    std::string err;
    std::vector<pg::VoucherFile> mine = {Attach(fileA)}, theirs = {Attach(fileB)};
    ASSERT_EQ(Save(t, 701, 0, mine, err), pub::StatusOK) << err;
    ASSERT_EQ(Save(t, 702, 0, theirs, err), pub::StatusOK) << err;
    auto mineRead = Read(t, pg::FilesOf::Row, 701);
    auto theirsRead = Read(t, pg::FilesOf::Row, 702);

    // Deletes through the same commit-on-success wrapper, always acting as kAdmin.
    auto del = [&](int32_t bill, const std::vector<pg::VoucherFile>& files) {
        return Write([&](pqxx::work& tx) { return pg::DeleteVoucherFiles(tx, t, bill, files, kAdmin, err); }, err);
    };
    // Bill 701 naming 702's attachment is refused with StatusOtherEdit, and 702 keeps its file.
    EXPECT_EQ(del(701, theirsRead), pub::StatusOtherEdit);
    EXPECT_EQ(Read(t, pg::FilesOf::Row, 702).size(), 1u);
    EXPECT_EQ(del(701, mineRead), pub::StatusOK) << err;
    EXPECT_TRUE(Read(t, pg::FilesOf::Row, 701).empty());
}

TEST_F(VoucherFiles, AFillThatFailsEndsTheRead) {
    // Two rows are written directly for bill 801: one to fileA, and one to a file id never
    // created.
    Q("insert into document_file (billhid, fileid, createuserid) values (801, " + std::to_string(fileA) +
        ", 10000), (801, 2000000001, 10000)");
    std::vector<pg::VoucherFile> out;
    std::string err;
    EXPECT_EQ(pg::GetVoucherFiles(pg::FileTable::Document, pg::FilesOf::Header, 801, out, err),
              pub::StatusFileNotExist);
    EXPECT_NE(err, "");
    // The read stops at the failing fill, so at most one attachment is in out.
    EXPECT_LE(out.size(), 1u);
}

}  // namespace
