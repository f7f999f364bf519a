#pragma once
// The document library: documents filed under a document class, each with
// one or more attached files. Only a document's creator may change or delete
// it. Documents are read through the record cache "document:<id>" (class,
// creator, modifier and live files filled), paged by class, and found through
// the filtered document query report.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/library/documentClass.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct Document {
    int32_t id = 0;
    SimpDocClass dc;  // writes read only its id
    std::string name;
    std::string edition;
    std::string author;
    std::string uploaddate;  // the database's date of the add; never written by a client
    std::string releasedate;
    std::string tags;
    std::string description;
    std::vector<VoucherFile> files;  // on writes: id 0 attaches file.fileid; dr 1 removes
    codec::Timestamp createdate;
    Person createuser;  // on writes only the id counts, set from the session
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Fills the document whose id is set (deleted ones too) through the
    // record cache: 0, 90902 when no row has the id or its class cannot be
    // read, or a fill's status.
    pub::ResStatus GetDetailByID(std::string& err);
    // Inserts it with every posted file attached (creator = createuser.id)
    // and sets id: 0, 11800 without files, 90903 for a class that is not
    // stored, 11203 for a file that is not stored, 90902.
    pub::ResStatus Add(std::string& err);
    // The creator's edit (modifier = modifyuser.id) under the change stamps
    // of the document and of each posted attachment: 0, 10001, 11800 when no
    // posted file stays live, 90903, 11203, 90902.
    pub::ResStatus Edit(std::string& err);
    // The creator's delete, with the posted attachments: 0, 10001, 90902.
    pub::ResStatus Delete(int32_t userID, std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(Document, (),
                      (id, dc, name, edition, author, uploaddate, releasedate, tags, description, files, createdate,
                       createuser, modifydate, modifyuser, ts, dr))

// The live attachments of document `id`, filled, in the order they were
// attached ([] when none): 0, 90902 or a fill's status.
pub::ResStatus GetDocumentFiles(int32_t id, std::vector<VoucherFile>& files, std::string& err);

// Deletes every document of the list with its posted attachments in one
// transaction, or none: 0, 10001 (another creator or a stale stamp), 90902.
pub::ResStatus DeleteDocuments(const std::vector<Document>& docs, int32_t userID, std::string& err);

// A page of the live documents filed directly under one class, oldest first.
struct DCPagingParams {
    SimpDocClass dc;  // only its id is read
    int32_t count = 0;
    int32_t page = 0;  // counted from 0; set to the page served
    int32_t perpage = 0;
    std::vector<Document> docs;

    // 0; 90903 for a page size below 1; 90904 when the class has no live
    // document; 90902 or a document read's status (with the documents read).
    pub::ResStatus Get(std::string& err);
};
BOOST_DESCRIBE_STRUCT(DCPagingParams, (), (dc, count, page, perpage, docs))

// One line of the document query report.
struct QueryDocument {
    int32_t docid = 0;
    std::string docname;
    int32_t dcid = 0;
    std::string dcname;  // "" when the class row is missing
    std::string edition;
    std::string author;
    std::string uploaddate;
    std::string releasedate;
    std::string description;
    std::vector<VoucherFile> files;
    int32_t createuserid = 0;
    std::string createusercode;  // "" when the user row is missing
    std::string createusername;
};
BOOST_DESCRIBE_STRUCT(QueryDocument, (),
                      (docid, docname, dcid, dcname, edition, author, uploaddate, releasedate, description, files,
                       createuserid, createusercode, createusername))

// The live documents under the client's filter condition (no stated order),
// each with its live files. The list is empty (null) unless rows were read:
// 90903 refused condition, 90904 none, 90905 more than postgresql.max_record,
// 90902; a failing file read ends it with the lines before.
std::pair<std::optional<std::vector<QueryDocument>>, pub::ResStatus> GetQueryDocumentReport(
    std::string_view querystring, std::string& err);

}  // namespace pg

// The codec and row reader of these records, compiled once in document.cpp.
extern template struct codec::Record<pg::Document>;
extern template struct codec::Record<pg::DCPagingParams>;
extern template struct codec::Record<pg::QueryDocument>;
extern template struct pg::RowReader<pg::Document>;
extern template struct pg::RowReader<pg::QueryDocument>;
