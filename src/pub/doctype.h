#pragma once
#include <string>

namespace pub {

// Record kind: the prefix of a record copy's cache key ("file:17").
using DocType = std::string;

inline const DocType DocPerson = "person";
inline const DocType DocSimpDept = "simpdept";
inline const DocType DocOP = "op";
inline const DocType DocFile = "file";
inline const DocType DocRL = "rl";
inline const DocType DocSI = "si";
inline const DocType DocSimpSIC = "simpsic";
inline const DocType DocUDC = "udc";
inline const DocType DocUDD = "udd";
inline const DocType DocSimpEIC = "simpeic";
inline const DocType DocEID = "eid";
inline const DocType DocLP = "lp";
inline const DocType DocTC = "tc";
inline const DocType DocSimpDC = "simpdc";
inline const DocType DocDocument = "document";
inline const DocType DocIPBlack = "ipblack";  // prefix of client-address lock keys

}  // namespace pub
