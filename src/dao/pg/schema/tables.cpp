/*
 * Keeps the PostgreSQL create statement of each table as a raw string literal in an unnamed
 * namespace, so the statements can be reached only through Tables(). Tables() returns a list,
 * built once, of 45 entries; each entry gives a table name, a label, a version string and the
 * statement. By version string, 28 entries carry 1.0.0, 2 carry 1.1.0 and 15 carry 1.2.0. None of
 * the statements declares a foreign key or an index. Link columns such as hid and the many _id
 * columns are plain integers, most of them defaulting to 0, a value a serial column never issues
 * because its sequence starts at 1.
 */
#include "dao/pg/schema/tables.h"

// The creation statements of every table, as schema version 1.2.0 has them.
// One column per line: the upgrade tests derive the older layouts from these
// texts line by line, so keep that shape when a table changes.
//
// Row stamps, where a table has them, always close the column list in this
// order: create_time, createuserid, [confirm_time, confirmuserid,]
// modify_time, modifyuserid, dr, ts.

namespace pg {

namespace {

// ---- service foundation and accounts ----------------------------------------

// The single system row; no key on purpose (it is read as "the first row").
constexpr const char* kSysInfo = R"SQL(create table sysinfo (
    dbid bigint,
    privatekey varchar(2048),
    publickey varchar(2048),
    starttime timestamp with time zone,
    endtime timestamp with time zone,
    dbversion varchar(16),
    isfinish boolean default false
))SQL";

// Each raw literal keeps its newlines and four-space indents exactly as typed, and the SQL
// delimiter lets the text hold quotes and parentheses without escapes. In sysrole, rolename is the
// only required text, and no unique constraint covers it, so two roles may share a name. All three
// timestamp defaults read current_timestamp, which PostgreSQL fixes at transaction start, so a row
// inserted with defaults gets equal create_time, modify_time and ts values.
constexpr const char* kSysRole = R"SQL(create table sysrole (
    id serial not null primary key,
    rolename varchar(64) not null,
    description varchar(256),
    systemflag smallint default 0,
    alluserflag smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// usercode, username and password are the only columns marked not null. mobile, email and
// description default to the empty string, so a row that omits them reads '' rather than null.
// isoperator alone defaults to 1. No unique constraint covers usercode, so the table accepts two
// rows with the same code. op_id, file_id and dept_id default to 0, so a new user points at no row
// until they are set.
constexpr const char* kSysUser = R"SQL(create table sysuser (
    id serial not null primary key,
    usercode varchar(32) not null,
    username varchar(64) not null,
    password varchar(64) not null,
    mobile varchar(32) default '',
    email varchar(64) default '',
    isoperator smallint default 1,
    op_id int default 0,
    file_id int default 0,
    dept_id int default 0,
    description varchar(256) default '',
    gender smallint default 0,
    locked smallint default 0,
    status smallint default 0,
    systemflag smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Carries only the ts stamp: no create or modify pair and no dr. Every column but id may be left
// out of an insert; user_id and type then fall back to 0, the text columns to null and ts to the
// transaction start time. usercode has the same width as sysuser.usercode, so any code stored
// there fits here too.
constexpr const char* kSysLoginFault = R"SQL(create table sysloginfault (
    id serial primary key,
    user_id int default 0,
    usercode varchar(32),
    clientip varchar(32),
    useragent varchar(256),
    type smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// The key spans autoid and id, so the table itself does not stop two rows
// with the same menu id.
constexpr const char* kSysMenu = R"SQL(create table sysmenu (
    autoid serial not null,
    id int not null,
    fatherid int,
    title varchar(64),
    path varchar(256),
    icon varchar(64),
    component varchar(128),
    selected bool default false,
    indeterminate bool default false,
    ts timestamp with time zone default current_timestamp,
    primary key (autoid, id)
))SQL";

// Has no dr column; its stamps run create_time, createuserid, modify_time, modifyuserid, ts.
// user_id and role_id have neither a default nor not null, so an insert that omits them stores
// null rather than 0. Nothing in the table stops the same user and role pair from being stored
// twice.
constexpr const char* kSysUserRole = R"SQL(create table sysuserrole (
    id serial not null primary key,
    user_id int,
    role_id int,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Uses the same stamp set as sysuserrole, without dr. selected defaults to true here but to false
// in sysmenu. indeterminate has no default, so an insert that omits it stores null where sysmenu
// would store false. menu_id is a plain int with no link to the two-column key of sysmenu.
constexpr const char* kSysRoleMenu = R"SQL(create table sysrolemenu (
    id serial not null primary key,
    role_id int,
    menu_id int,
    selected bool default true,
    indeterminate bool,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Stamps stop at create_time, createuserid and ts: no modify pair and no dr. size is a four-byte
// int, so an insert with a value above 2147483647 fails. longitude and latitude are numeric with
// no declared precision, so every digit given is kept. datetimeoriginal defaults to '' in a
// 12-character column, and source defaults to the literal 'browser' within 20 characters.
constexpr const char* kFileList = R"SQL(create table filelist (
    id serial not null primary key,
    filehash varchar(64),
    miniofilename varchar(256),
    originfilename varchar(256),
    filekey int default 0,
    filetype varchar(64),
    isimage smallint default 0,
    model varchar(128),
    longitude numeric,
    latitude numeric,
    size int,
    fileurl varchar(256),
    datetimeoriginal varchar(12) default '',
    uploaddate timestamp with time zone,
    source varchar(20) default 'browser',
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// fatherid and leader default to 0, so a department inserted without them points at no row. status
// and dr also start at 0. deptcode and deptname are nullable, and neither is unique.
constexpr const char* kDepartment = R"SQL(create table department (
    id serial not null primary key,
    deptcode varchar(64),
    deptname varchar(128),
    fatherid int default 0,
    leader int default 0,
    description varchar(256),
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Its entry in Tables() carries 1.2.0, not the 1.0.0 of the tables around it, so a table's
// position in this file does not show which version string it has. Its key omits not null, which a
// serial primary key implies anyway.
constexpr const char* kOperatingPost = R"SQL(create table operatingpost (
    id serial primary key,
    name varchar(128),
    description varchar(256),
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// ---- archives and templates -------------------------------------------------

constexpr const char* kSceneItemClass = R"SQL(create table sceneitemclass (
    id serial not null primary key,
    classname varchar(128),
    description varchar(256),
    fatherid int default 0,
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// udf1 to udf10 are ints defaulting to 0, as are class_id, subdept_id, respdept_id and
// respperson_id. finishdate is text of at most 16 characters rather than a date type, so the
// database checks only its length; finishflag is a separate smallint. code and name are 64
// characters wide, and no constraint makes code unique.
constexpr const char* kSceneItem = R"SQL(create table sceneitem (
    id serial not null primary key,
    code varchar(64),
    name varchar(64),
    description varchar(256),
    class_id int default 0,
    subdept_id int default 0,
    respdept_id int default 0,
    respperson_id int default 0,
    status smallint default 0,
    finishflag smallint default 0,
    finishdate varchar(16),
    longitude numeric,
    latitude numeric,
    udf1 int default 0,
    udf2 int default 0,
    udf3 int default 0,
    udf4 int default 0,
    udf5 int default 0,
    udf6 int default 0,
    udf7 int default 0,
    udf8 int default 0,
    udf9 int default 0,
    udf10 int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// The ten ids are fixed (one per custom field of scene items): no sequence.
constexpr const char* kSceneItemOption = R"SQL(create table sceneitemoption (
    id int primary key,
    code varchar(64),
    name varchar(64),
    displayname varchar(64),
    udc_id int default 0,
    defaultvalue_id int default 0,
    enable smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// islevel is a smallint flag defaulting to 0. Unlike sceneitemclass, exectiveitemclass and
// documentclass, this table has no fatherid column. Its key omits not null, which serial implies.
constexpr const char* kUserDefineClass = R"SQL(create table userdefineclass (
    id serial primary key,
    classname varchar(128),
    description varchar(256),
    islevel smallint default 0,
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// class_id and fatherid both default to 0, an id no serial row holds, so a row inserted without
// them points at no class and no other row. doccode and docname are 128 characters wide and
// nullable.
constexpr const char* kUserDefineDoc = R"SQL(create table userdefinedoc (
    id serial primary key,
    class_id int default 0,
    doccode varchar(128),
    docname varchar(128),
    description varchar(256),
    fatherid int default 0,
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Has the same column list as sceneitemclass and documentclass, down to the widths; only the table
// name differs. Each text is separate, so a change to one leaves the others as they are.
constexpr const char* kExectiveItemClass = R"SQL(create table exectiveitemclass (
    id serial not null primary key,
    classname varchar(128),
    description varchar(256),
    fatherid int default 0,
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// defaultvalue, errorvalue and their disp companions are 1024 characters each, and description is
// 2048. exectivetemplate_b repeats these columns at the same widths, and so does executedoc_b,
// which holds the 2048-wide text as eiddescription; a value copied between these tables therefore
// fits. ischeckerror, isrequirefile and isonsitephoto are smallint flags starting at 0.
constexpr const char* kExectiveItem = R"SQL(create table exectiveitem (
    id serial not null primary key,
    itemcode varchar(128),
    itemname varchar(128),
    class_id int default 0,
    description varchar(2048),
    status smallint default 0,
    resulttypeid int default 0,
    udc_id int default 0,
    defaultvalue varchar(1024),
    defaultvaluedisp varchar(1024),
    ischeckerror smallint default 0,
    errorvalue varchar(1024),
    errorvaluedisp varchar(1024),
    isrequirefile smallint default 0,
    isonsitephoto smallint default 0,
    risklevel_id int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// allowaddrow and allowdelrow default to 0. executedoc_h carries the same pair, while
// exectivetemplate_b and executedoc_b carry only allowdelrow, per row. templatecode is nullable
// and not unique.
constexpr const char* kExectiveTemplateH = R"SQL(create table exectivetemplate_h (
    id serial not null primary key,
    templatecode varchar(128),
    templatename varchar(128),
    description varchar(2048),
    status smallint default 0,
    allowaddrow smallint default 0,
    allowdelrow smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// hid, rownumber and eid_id default to 0, so a row stored without them belongs to no header.
// Nothing makes the pair of hid and rownumber unique, so two rows may share a row number under one
// header.
constexpr const char* kExectiveTemplateB = R"SQL(create table exectivetemplate_b (
    id serial not null primary key,
    hid int default 0,
    rownumber int default 0,
    eid_id int default 0,
    allowdelrow smallint default 0,
    description varchar(2048),
    defaultvalue varchar(1024),
    defaultvaluedisp varchar(1024),
    ischeckerror smallint default 0,
    errorvalue varchar(1024),
    errorvaluedisp varchar(1024),
    isrequirefile smallint default 0,
    isonsitephoto smallint default 0,
    risklevel_id int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Has no stamps at all. datestring must be given and holds at most 8 characters; vouchertype holds
// at most 4, and serialno starts at 0. Only id is a key, so the table itself allows several rows
// with the same datestring and vouchertype.
constexpr const char* kSerialNo = R"SQL(create table serialno (
    id serial not null primary key,
    datestring varchar(8) not null,
    vouchertype varchar(4) not null,
    serialno int default 0
))SQL";

// ---- site management --------------------------------------------------------

constexpr const char* kWorkOrderH = R"SQL(create table workorder_h (
    id serial not null primary key,
    billnumber varchar(20),
    billdate varchar(10),
    dept_id int default 0,
    description varchar(256),
    status smallint default 0,
    workdate varchar(10),
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Carries the full stamp set, including the confirm pair, like workorder_h. starttime and endtime
// are varchar(20) text rather than timestamps, so sorting or comparing them in SQL follows string
// rules; for example, '9' sorts after '10'. evnumber defaults to '', while description has no
// default and reads null when omitted.
constexpr const char* kWorkOrderB = R"SQL(create table workorder_b (
    id serial not null primary key,
    hid int default 0,
    rownumber int default 0,
    si_id int default 0,
    ep_id int default 0,
    description varchar(256),
    eit_id int default 0,
    evnumber varchar(20) default '',
    starttime varchar(20),
    endtime varchar(20),
    status smallint default 0,
    ev_id int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// The source group (sourcetype, sourcebillnumber, source_hid, sourcerownumber, source_bid) appears
// in disposedoc in the same order and at the same widths. si_id, ep_id and eit_id also appear in
// workorder_b, and all of them default to 0. sourcetype has no default, so it reads null when
// omitted.
constexpr const char* kExecuteDocH = R"SQL(create table executedoc_h (
    id serial primary key,
    billnumber varchar(20),
    billdate varchar(10),
    dept_id int default 0,
    description varchar(256),
    status smallint default 0,
    sourcetype varchar(8),
    sourcebillnumber varchar(20),
    source_hid int default 0,
    sourcerownumber int default 0,
    source_bid int default 0,
    starttime varchar(20),
    endtime varchar(20),
    si_id int default 0,
    ep_id int default 0,
    eit_id int default 0,
    allowaddrow smallint default 0,
    allowdelrow smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Holds two descriptions: description at 256 characters and eiddescription at 2048, the width of
// exectiveitem.description. exectivevalue and its disp column are 1024 wide, the same as
// defaultvalue. handlestarttime, handleendtime and ddnumber default to '' rather than null. Every
// flag column is a smallint defaulting to 0.
constexpr const char* kExecuteDocB = R"SQL(create table executedoc_b (
    id serial primary key,
    hid int default 0,
    rownumber int default 0,
    eid_id int default 0,
    allowdelrow smallint default 0,
    exectivevalue varchar(1024),
    exectivevaluedisp varchar(1024),
    description varchar(256),
    eiddescription varchar(2048),
    ischeckerror smallint default 0,
    errorvalue varchar(1024),
    errorvaluedisp varchar(1024),
    isrequirefile smallint default 0,
    isonsitephoto smallint default 0,
    iserr smallint default 0,
    isrectify smallint default 0,
    ishandle smallint default 0,
    hp_id int default 0,
    handlestarttime varchar(20) default '',
    handleendtime varchar(20) default '',
    status smallint default 0,
    isfromeit smallint default 0,
    isfinish smallint default 0,
    dd_id int default 0,
    ddnumber varchar(20) default '',
    risklevel_id int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Link rows whose three integers besides the key all default to 0. disposedoc_file, document_file,
// traincourse_file, trainrecord_file and lpaissuedoc_file have the same columns. No constraint
// stops the same fileid from being linked twice under one billbid.
constexpr const char* kExecuteDocFile = R"SQL(create table executedoc_file (
    id serial primary key,
    billbid int default 0,
    billhid int default 0,
    fileid int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// readtime, sendtime and content default to '', so a row inserted without them reads '' there, not
// null; isread starts at 0. An insert whose content is longer than 512 characters fails in
// PostgreSQL rather than being cut short. billnumber and rownumber are stored as plain values
// beside bid and hid.
constexpr const char* kExecuteDocComment = R"SQL(create table executedoc_comment (
    id serial primary key,
    bid int default 0,
    hid int default 0,
    billnumber varchar(20),
    rownumber int default 0,
    sendto_id int default 0,
    isread smallint default 0,
    readtime varchar(20) default '',
    content varchar(512) default '',
    sendtime varchar(20) default '',
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// A review is written once and never changed: no modify stamps.
constexpr const char* kExecuteDocReview = R"SQL(create table executedoc_review (
    id serial primary key,
    hid int default 0,
    billnumber varchar(20),
    starttime varchar(17),
    endtime varchar(17),
    consumeseconds int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// A single table with no _b companion. Its source group matches executedoc_h column for column,
// and eid_id, exectivevalue and exectivevaluedisp match the widths in executedoc_b. si_id, ep_id,
// dept_id, dp_id, risklevel_id and isfinish all default to 0.
constexpr const char* kDisposeDoc = R"SQL(create table disposedoc (
    id serial primary key,
    billnumber varchar(20),
    billdate varchar(10),
    si_id int default 0,
    eid_id int default 0,
    exectivevalue varchar(1024),
    exectivevaluedisp varchar(1024),
    ep_id int default 0,
    dept_id int default 0,
    dp_id int default 0,
    isfinish smallint default 0,
    starttime varchar(20),
    endtime varchar(20),
    eddescription varchar(256),
    description varchar(256),
    status smallint default 0,
    sourcetype varchar(8),
    sourcebillnumber varchar(20),
    source_hid int default 0,
    sourcerownumber int default 0,
    source_bid int default 0,
    risklevel_id int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Column list identical to executedoc_file, with the key declared the same way; each text is
// separate, so a change to one does not reach the other.
constexpr const char* kDisposeDocFile = R"SQL(create table disposedoc_file (
    id serial primary key,
    billbid int default 0,
    billhid int default 0,
    fileid int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// ---- added in 1.1.0 -----------------------------------------------------------

// Holds exactly one row and has no key.
constexpr const char* kLandingPage = R"SQL(create table if not exists landingpage (
    sysnamedisp varchar(64),
    introtext varchar(256),
    file_id int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Like landingpage, this uses create table if not exists. Running it on a database that already
// has risklevel only raises a notice in PostgreSQL and leaves the existing table as is, whereas
// every other statement here fails on an existing table. color is free text of up to 128
// characters.
constexpr const char* kRiskLevel = R"SQL(create table if not exists risklevel (
    id serial primary key,
    name varchar(128),
    description varchar(512),
    color varchar(128),
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// ---- document library ---------------------------------------------------------

constexpr const char* kDocumentClass = R"SQL(create table documentclass (
    id serial not null primary key,
    classname varchar(128),
    description varchar(256),
    fatherid int default 0,
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// uploaddate and releasedate default to to_char(current_timestamp, 'YYYYMMDD'): eight digits for
// year, month and day at transaction start, in the session time zone. For a transaction started on
// the fifth of March, the value ends in 0305. The columns are 20 wide, so longer text is accepted
// too. name, edition, author, tags and description default to '', and dc_id defaults to 0.
constexpr const char* kDocument = R"SQL(create table document (
    id serial not null primary key,
    dc_id int default 0,
    name varchar(256) default '',
    edition varchar(256) default '',
    author varchar(256) default '',
    uploaddate varchar(20) default to_char(current_timestamp, 'YYYYMMDD'),
    releasedate varchar(20) default to_char(current_timestamp, 'YYYYMMDD'),
    tags varchar(1024) default '',
    description varchar(2048) default '',
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Same link integers as executedoc_file. It declares not null on its serial key, which changes
// nothing because serial already implies it.
constexpr const char* kDocumentFile = R"SQL(create table document_file (
    id serial not null primary key,
    billbid int default 0,
    billhid int default 0,
    fileid int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// ---- training -------------------------------------------------------------------

constexpr const char* kTrainCourse = R"SQL(create table traincourse (
    id serial not null primary key,
    code varchar(256) default '',
    name varchar(256) default '',
    classhour numeric default 0,
    isexamine smallint default 1,
    description varchar(2048) default '',
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Same columns as document_file, line for line apart from the table name.
constexpr const char* kTrainCourseFile = R"SQL(create table traincourse_file (
    id serial not null primary key,
    billbid int default 0,
    billhid int default 0,
    fileid int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// classhour is unconstrained numeric, as in traincourse, so fractional hours such as 1.5 keep
// their digits. isexamine defaults to 0 here but to 1 in traincourse. tc_id and lecturer_id
// default to 0. traindate, starttime and endtime are 20-character text.
constexpr const char* kTrainRecordH = R"SQL(create table trainrecord_h (
    id serial not null primary key,
    billnumber varchar(20),
    billdate varchar(10),
    dept_id int default 0,
    description varchar(256),
    lecturer_id int default 0,
    traindate varchar(20),
    tc_id int default 0,
    starttime varchar(20),
    endtime varchar(20),
    classhour numeric default 0,
    isexamine smallint default 0,
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// student_id is an integer stored beside opname and deptname, two plain text columns of up to 128
// characters that no constraint ties to other tables. examineres is a smallint and examinescore a
// numeric, and both start at 0.
constexpr const char* kTrainRecordB = R"SQL(create table trainrecord_b (
    id serial not null primary key,
    hid int default 0,
    rownumber int default 0,
    student_id int default 0,
    opname varchar(128) default '',
    deptname varchar(128) default '',
    starttime varchar(20),
    endtime varchar(20),
    classhour numeric default 0,
    description varchar(256),
    examineres smallint default 0,
    examinescore numeric default 0,
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Same link columns as the other _file tables, with its key declared not null like document_file.
constexpr const char* kTrainRecordFile = R"SQL(create table trainrecord_file (
    id serial not null primary key,
    billbid int default 0,
    billhid int default 0,
    fileid int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// ---- labour-protection supplies -------------------------------------------------

constexpr const char* kLaborProtection = R"SQL(create table laborprotection (
    id serial not null primary key,
    code varchar(256) default '',
    name varchar(256) default '',
    model varchar(256) default '',
    unit varchar(256) default 'pcs',
    description varchar(2048) default '',
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// Unlike the other _h tables, it has no billnumber or dept_id but an op_id instead. period is 20
// characters wide and defaults to ''. Its key omits not null, which serial implies.
constexpr const char* kLpaQuotaH = R"SQL(create table lpaquota_h (
    id serial primary key,
    billdate varchar(10),
    op_id int default 0,
    period varchar(20) default '',
    description varchar(2048) default '',
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// quantity is unconstrained numeric defaulting to 0, so fractional quantities such as 0.5 are kept
// exactly. hid and lp_id default to 0, and no constraint makes hid with rownumber unique.
constexpr const char* kLpaQuotaB = R"SQL(create table lpaquota_b (
    id serial primary key,
    hid int default 0,
    rownumber int default 0,
    lp_id int default 0,
    quantity numeric default 0,
    description varchar(2048) default '',
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// period here is only 10 characters, half the width of lpaquota_h.period, so a value of 11 to 20
// characters that fits there is rejected here. sourcetype defaults to a fixed literal, whereas
// sourcetype in executedoc_h and disposedoc has no default and reads null. startdate and enddate
// are 20-character text.
constexpr const char* kLpaIssueDocH = R"SQL(create table lpaissuedoc_h (
    id serial not null primary key,
    billnumber varchar(20),
    billdate varchar(10),
    dept_id int default 0,
    description varchar(256) default '',
    period varchar(10) default '',
    startdate varchar(20),
    enddate varchar(20),
    sourcetype varchar(8) default 'UA',
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// recipient_id sits beside opname and deptname text columns, as in trainrecord_b. description has
// no default and reads null when omitted, while opname and deptname read ''.
constexpr const char* kLpaIssueDocB = R"SQL(create table lpaissuedoc_b (
    id serial not null primary key,
    hid int default 0,
    rownumber int default 0,
    recipient_id int default 0,
    opname varchar(128) default '',
    deptname varchar(128) default '',
    lp_id int default 0,
    quantity numeric default 0,
    description varchar(256),
    status smallint default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    confirm_time timestamp with time zone default current_timestamp,
    confirmuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

// The last of the six link tables with identical columns; its text differs from executedoc_file
// only in the table name and the not null on the key.
constexpr const char* kLpaIssueDocFile = R"SQL(create table lpaissuedoc_file (
    id serial not null primary key,
    billbid int default 0,
    billhid int default 0,
    fileid int default 0,
    create_time timestamp with time zone default current_timestamp,
    createuserid int default 0,
    modify_time timestamp with time zone default current_timestamp,
    modifyuserid int default 0,
    dr smallint default 0,
    ts timestamp with time zone default current_timestamp
))SQL";

}  // namespace

// Builds the list on the first call and hands back the same object on every call after. Callers
// get a const reference, so they can read the list but not change it. The pointers in each entry
// refer to string literals with static storage, so they stay valid for the whole run.
const std::vector<Table>& Tables() {
    // C++11 and later initialise a function-local static exactly once, even when the first calls
    // come in concurrently. Each brace holds, in order, the table name spelled as in its create
    // statement, a label, a version string and the statement text. The list follows the order of
    // the constants above.
    static const std::vector<Table> tables = {
        {"sysinfo", "系统信息表", "1.0.0", kSysInfo},
        {"sysrole", "角色表", "1.0.0", kSysRole},
        {"sysuser", "用户表", "1.0.0", kSysUser},
        {"sysloginfault", "登录认证失败记录", "1.0.0", kSysLoginFault},
        {"sysmenu", "系统菜单表", "1.0.0", kSysMenu},
        {"sysuserrole", "用户角色对照表", "1.0.0", kSysUserRole},
        {"sysrolemenu", "角色权限表", "1.0.0", kSysRoleMenu},
        {"filelist", "文件记录表", "1.0.0", kFileList},
        {"department", "部门档案表", "1.0.0", kDepartment},
        {"operatingpost", "岗位档案表", "1.2.0", kOperatingPost},
        {"sceneitemclass", "现场档案类别表", "1.0.0", kSceneItemClass},
        {"sceneitem", "现场档案表", "1.0.0", kSceneItem},
        {"sceneitemoption", "现场档案选项表", "1.0.0", kSceneItemOption},
        {"userdefineclass", "自定义档案类别表", "1.0.0", kUserDefineClass},
        {"userdefinedoc", "自定义档案", "1.0.0", kUserDefineDoc},
        {"exectiveitemclass", "执行项目类别表", "1.0.0", kExectiveItemClass},
        {"exectiveitem", "执行项目表", "1.0.0", kExectiveItem},
        {"exectivetemplate_h", "执行模板档案表头表", "1.0.0", kExectiveTemplateH},
        {"exectivetemplate_b", "执行模板档案表体表", "1.0.0", kExectiveTemplateB},
        {"serialno", "单据流水号表", "1.0.0", kSerialNo},
        {"workorder_h", "指令单表头表", "1.0.0", kWorkOrderH},
        {"workorder_b", "指令单表体表", "1.0.0", kWorkOrderB},
        {"executedoc_h", "执行单表头表", "1.0.0", kExecuteDocH},
        {"executedoc_b", "执行单表体表", "1.0.0", kExecuteDocB},
        {"executedoc_file", "执行单附件表", "1.0.0", kExecuteDocFile},
        {"executedoc_comment", "执行单批注表", "1.0.0", kExecuteDocComment},
        {"executedoc_review", "执行单审阅记录表", "1.0.0", kExecuteDocReview},
        {"disposedoc", "问题处理单表", "1.0.0", kDisposeDoc},
        {"disposedoc_file", "问题处理单附件表", "1.0.0", kDisposeDocFile},
        {"landingpage", "首页内容定义表", "1.1.0", kLandingPage},
        {"risklevel", "风险等级表", "1.1.0", kRiskLevel},
        {"documentclass", "文档类别表", "1.2.0", kDocumentClass},
        {"document", "文档表", "1.2.0", kDocument},
        {"document_file", "文档文件表", "1.2.0", kDocumentFile},
        {"traincourse", "培训课程表", "1.2.0", kTrainCourse},
        {"traincourse_file", "培训课程附件表", "1.2.0", kTrainCourseFile},
        {"trainrecord_h", "培训记录表头表", "1.2.0", kTrainRecordH},
        {"trainrecord_b", "培训记录表体表", "1.2.0", kTrainRecordB},
        {"trainrecord_file", "培训记录附件表", "1.2.0", kTrainRecordFile},
        {"laborprotection", "劳保用品档案表", "1.2.0", kLaborProtection},
        {"lpaquota_h", "劳保用品定额主表", "1.2.0", kLpaQuotaH},
        {"lpaquota_b", "劳保用品定额子表", "1.2.0", kLpaQuotaB},
        {"lpaissuedoc_h", "劳保用品发放单表头表", "1.2.0", kLpaIssueDocH},
        {"lpaissuedoc_b", "劳保用品发放单表体表", "1.2.0", kLpaIssueDocB},
        {"lpaissuedoc_file", "劳保用品发放单文件表", "1.2.0", kLpaIssueDocFile},
    };
    // Returns a reference to the static vector, not a copy; it stays valid until the program
    // exits.
    return tables;
}

}  // namespace pg
