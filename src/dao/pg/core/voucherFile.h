#pragma once
// Attachment rows of bills and documents: the six tables that link a bill
// header or one of its rows to stored files, with their one reader and
// writer. Removing an attachment never removes the file record or the object.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dao/pg/core/file.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pqxx {
class transaction_base;
}

namespace pg {

struct VoucherFile {
    int32_t id = 0;       // attachment row id; 0 for one the client adds
    int32_t billbid = 0;  // the bill row it belongs to; 0 for the header
    int32_t billhid = 0;  // the bill header or document
    File file;            // only its fileid is stored
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;  // 1 removes it

    bool fileRead = false;  // `file` already filled from its cached copy; not part of the record
};

BOOST_DESCRIBE_STRUCT(VoucherFile, (),
                      (id, billbid, billhid, file, createdate, createuser, modifydate, modifyuser, ts, dr))

// The attachment tables.
enum class FileTable {
    ExecuteDoc,   // executedoc_file: files of execute-doc rows
    DisposeDoc,   // disposedoc_file: files of a disposal doc, linked by billbid
    LpaIssueDoc,  // lpaissuedoc_file
    TrainRecord,  // trainrecord_file
    TrainCourse,  // traincourse_file
    Document,     // document_file
};

const char* FileTableName(FileTable t);

// Which live rows a read selects for an id.
enum class FilesOf {
    Row,         // billbid = id: the files of one bill row (or of a disposal doc)
    Header,      // billhid = id: every file of the bill
    HeaderOnly,  // billhid = id and billbid = 0: the header's own files
};

// Reads the live attachments (dr = 0) into `out` in the order they were
// attached, each with its file and the persons who attached and last changed it. The first fill that fails ends
// the read with its status and the rows completed so far; a database failure
// gives 90902, logged with `queryFailMsg` (a default names the table).
pub::ResStatus GetVoucherFiles(FileTable t, FilesOf of, int32_t id, std::vector<VoucherFile>& out, std::string& err,
                               std::string_view queryFailMsg = "");

class PersonMemo;

// The live attachments of many bills or documents at once (billhid in
// `ids`), unfilled, each owner's in the order they were attached: one query
// for a whole list. A database failure gives 90902, logged with
// `queryFailMsg` (a default names the table).
pub::ResStatus ReadVoucherFilesOf(FileTable t, const std::vector<int32_t>& ids,
                                  std::unordered_map<int32_t, std::vector<VoucherFile>>& out, std::string& err,
                                  std::string_view queryFailMsg = "");
// The same by owner kind: FilesOf::Row reads by billbid (the rows of many
// bills, or many disposal docs) and keys the map by it; FilesOf::Header as
// above (HeaderOnly is not served).
pub::ResStatus ReadVoucherFilesOf(FileTable t, FilesOf of, const std::vector<int32_t>& ids,
                                  std::unordered_map<int32_t, std::vector<VoucherFile>>& out, std::string& err,
                                  std::string_view queryFailMsg = "");

// Fills the file and the persons of each attachment of `rows` in order into
// `out` (cleared first); the first fill that fails ends it with its status
// and the attachments completed so far. `persons` reads each person once
// across the calls that share it.
pub::ResStatus FillVoucherFiles(std::vector<VoucherFile>&& rows, std::vector<VoucherFile>& out, PersonMemo& persons,
                                std::string& err);

// GetVoucherFiles as a value: the attachments (an empty list when none) and
// the status, for the per-bill attachment readers.
std::pair<std::vector<VoucherFile>, pub::ResStatus> VoucherFilesOf(FileTable t, FilesOf of, int32_t id,
                                                                   std::string& err,
                                                                   std::string_view queryFailMsg = "");

// The log texts of a caller's attachment writes (error level, with the field
// `error`); an empty text leaves the default, which names the table.
struct FileTexts {
    const char* insert = nullptr;
    const char* update = nullptr;
};

// Writes the attachments that a bill write carries, inside the bill's own
// transaction. `billID` is the bill being written and `rowID` the bill row
// that the files belong to (0 for the bill's own files; the caller vouches
// that the row is one of this bill's). Every attachment is bound to that
// owner whatever the client sent:
// - id 0: inserted for `fileID` = file.fileid (a file that is not stored gives
//   11203), with `userID` as creator; its new id is put into the record.
// - id above 0: dr set as sent (1 removes it), modifier, modify_time and ts
//   renewed, guarded by id, the owner, dr = 0 and the ts the client read; no
//   such row gives 10001.
// Database failures give 90902 (logged); the caller's transaction then must
// not commit.
pub::ResStatus SaveVoucherFiles(pqxx::transaction_base& tx, FileTable t, int32_t billID, int32_t rowID,
                                std::vector<VoucherFile>& files, int32_t userID, std::string& err,
                                FileTexts texts = {});

// On a bill delete: removes (dr = 1) each attachment that the request carries,
// guarded by its id, dr = 0, the bill's id and its ts; no such row gives 10001.
// `failText` (when set) is the log text of a failed update.
pub::ResStatus DeleteVoucherFiles(pqxx::transaction_base& tx, FileTable t, int32_t billID,
                                  const std::vector<VoucherFile>& files, int32_t userID, std::string& err,
                                  const char* failText = nullptr);

// The same for the attachments of one owner, header (rowID 0) or bill row:
// each guarded by the full owner, so a row's attachment never goes with the
// header's list and the other way round.
pub::ResStatus DeleteOwnedVoucherFiles(pqxx::transaction_base& tx, FileTable t, int32_t billID, int32_t rowID,
                                       const std::vector<VoucherFile>& files, int32_t userID, std::string& err,
                                       const char* failText = nullptr);

}  // namespace pg

// The codec and row reader of these records, compiled once in voucherFile.cpp.
extern template struct codec::Record<pg::VoucherFile>;
extern template struct pg::RowReader<pg::VoucherFile>;
