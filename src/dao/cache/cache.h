#pragma once
// The cache facade: record copies under "kind:id" and raw keys, each living
// two hours from its last write, in Redis or in process.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pub/doctype.h"

namespace cache {

// Every entry lives this long from its last write.
inline constexpr int kLifeSeconds = 7200;

// Chooses the back end once at start-up. "" on success, else the error text.
std::string Init(bool enabled);
void Close();

// Record copies. `exist` is 1 when found, 0 otherwise. Each returns "" or an error text.
std::string Set(const pub::DocType& docType, int32_t id, std::string_view v);
std::string Get(const pub::DocType& docType, int32_t id, int32_t& exist, std::string& v);
std::string Del(const pub::DocType& docType, int32_t id);
// The copies of many records in one go (one round trip per few hundred with
// Redis): fn(i, v) for each ids[i] in order, v the copy or null when absent;
// a failed read reports the rest absent. In process the entry stays locked
// while fn sees it, so fn must not use the cache when v is set.
using ReadFn = std::function<void(size_t i, const std::string_view* v)>;
std::string ReadMany(const pub::DocType& docType, const std::vector<int32_t>& ids, const ReadFn& fn);

// Raw keys (sessions "tavrelweb:10000", address locks "ipblack:192.0.2.7").
std::string SetOther(const std::string& key, std::string_view v);
std::string GetOther(const std::string& key, int32_t& exist, std::string& v);
std::string DelOther(const std::string& key);

}  // namespace cache
