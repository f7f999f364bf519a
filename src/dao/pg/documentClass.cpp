/*
 * Reads a document class through the shared archive reader, which is given the select, the cache
 * kind and the log text.
 */
#include "dao/pg/documentClass.h"

#include "dao/pg/archive_impl.h"

namespace pg {

namespace {

struct SDCArchive {
    using Record = SimpDocClass;
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL(
        "simpdc", "documentclass", "id, classname as name, description, fatherid, status, " QV_ARCHIVE_STAMPS);
    static const pub::DocType& Kind() { return pub::DocSimpDC; }
    static constexpr struct {
        const char* reader;
    } texts{.reader = "GetSDCInfoByID db.QueryRow from database failed"};
};

}  // namespace

// Both the cache and the database paths run in archive::Read.
pub::ResStatus SimpDocClass::GetSDCInfoByID(std::string& err) { return archive::Read<SDCArchive>(*this, err); }

}  // namespace pg
