#pragma once
// The one JSON codec of the service. Records are plain structs declared with
// BOOST_DESCRIBE_STRUCT whose member names are exactly their JSON keys.
//
// Encoding writes every member under its exact name, in declaration order.
// Decoding matches keys without regard to case (an exact match wins), ignores
// unknown keys, leaves a member unchanged when its key is missing or null, and
// fails on a value of the wrong JSON type (a string into a number, 1.5 into an
// integer, a number out of the member's range).
//
// Member types:
//   bool, integers of any width, double/float, std::string,
//   described structs (nested objects),
//   std::vector<X>                 -> always an array ([] when empty),
//   std::optional<X>               -> null when empty (so std::optional<std::vector<X>>
//                                     is the list that can be written as null),
//   std::map<std::string, X>       -> object,
//   boost::json::value             -> any value, taken and written as is,
//   codec::Timestamp               -> RFC 3339 text,
//   codec::Int64Text               -> a number as JSON text, read from text or number,
//   codec::Shared<X>               -> the record X, one copy for every row that holds it.
#include <boost/describe.hpp>
#include <cmath>
#include <concepts>
#include <functional>
#include <boost/json.hpp>
#include <boost/mp11.hpp>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/codec/timestamp.h"

namespace codec {

// Writes a value as compact JSON text. Unlike boost::json::serialize, numbers
// with a fraction are written in their shortest plain form (1.5, not 1.5E0).
std::string Serialize(const boost::json::value& v);

// ASCII case-insensitive equality, as used to match keys and column names.
bool EqualFold(std::string_view a, std::string_view b);

template <class T>
std::string Encode(const T& v);

// A JSON text in parts: `text` with long shared texts (the linked records a
// large list embeds thousands of times) standing outside it. Each piece goes
// in at byte `at` of `text`, in order; `keep` holds what its view points
// into. A reply is sent from the parts, so those texts are never copied into
// a reply-sized buffer first.
struct SplicedText {
    struct Piece {
        size_t at = 0;
        std::string_view text;
        std::shared_ptr<const void> keep;
    };
    // The buffer a text in parts is written out through by WriteTo; a
    // text up to this size is sent joined.
    static constexpr size_t kChunk = size_t{1} << 20;

    std::string text;
    std::vector<Piece> pieces;

    size_t Size() const;
    // The whole text in one string.
    std::string Join() const;
    // Calls write(part) with the text between the pieces and the pieces
    // themselves, in order, from where they lie (valid while this lives);
    // stops at the first write that answers false and answers false then.
    bool WriteParts(const std::function<bool(std::string_view)>& write) const;
    // Calls write(part) with the whole text in order, in parts of about
    // `chunk` bytes gathered in a buffer of that size; stops at the first
    // write that answers false and answers false then.
    bool WriteTo(const std::function<bool(std::string_view)>& write, size_t chunk = kChunk) const;
};

// While a Splicer is alive on a thread, Append to its own text leaves the
// long shared texts out of it and notes them as pieces instead. Appends to
// any other string on the thread (a cache entry written meanwhile) are left
// whole. Splicers nest; the innermost one applies.
class Splicer {
public:
    // Texts shorter than this are copied: a piece costs more than the copy.
    static constexpr size_t kMinPiece = 512;

    explicit Splicer(std::string& text);
    ~Splicer();
    Splicer(const Splicer&) = delete;
    Splicer& operator=(const Splicer&) = delete;

    // The text with its pieces; the splicer is empty afterwards.
    SplicedText Take();

    // Notes `text` as a piece of `out` when the active splicer writes `out`
    // and the text is long enough; false when the caller must copy it.
    static bool Splice(const std::string& out, std::string_view text, std::shared_ptr<const void> keep);

private:
    std::string* text_;
    Splicer* outer_;
    std::vector<SplicedText::Piece> pieces_;
};

// A linked record (a row's scene item, a template's item) that the rows of a
// list share instead of copying: the rows that name one record hold one
// filled copy of it, and its JSON text when the filler wrote it once for
// all of them. Writes read `id` only; a read or a decode fills the record.
template <class R>
class Shared {
public:
    using Record = R;
    int32_t id = 0;

    // The filled record, or an empty one before a fill.
    const R& get() const { return entry_ ? entry_->record : Empty(); }
    const R* operator->() const { return &get(); }
    bool filled() const { return entry_ != nullptr; }

    // Fills the record through one of its readers ("&SceneItem::GetInfoByID"):
    // the reader gets a record with this id and its answer is returned. The
    // record is kept whatever the answer, as a member filled in place would be.
    template <auto Reader, class... Args>
    auto Read(Args&&... args) {
        auto e = std::make_shared<Entry>();
        e->record.id = id;
        auto answer = (e->record.*Reader)(std::forward<Args>(args)...);
        entry_ = std::move(e);
        return answer;
    }
    // Holds a record and takes its id. With `write`, its JSON text is written
    // now, once for every copy of this link.
    void Hold(R record, bool write = true) {
        auto e = std::make_shared<Entry>();
        id = record.id;
        e->record = std::move(record);
        if (write) e->text = Encode(e->record);
        entry_ = std::move(e);
    }

    // The text the record was written as, while it stands for this id.
    const std::string* Text() const {
        return entry_ && !entry_->text.empty() && entry_->record.id == id ? &entry_->text : nullptr;
    }
    // What keeps Text() alive.
    std::shared_ptr<const void> Keep() const { return entry_; }

private:
    struct Entry {
        R record;
        std::string text;
    };
    static const R& Empty() {
        static const R empty{};
        return empty;
    }
    std::shared_ptr<const Entry> entry_;
};

namespace detail {

template <class T> struct IsShared : std::false_type {};
template <class R> struct IsShared<Shared<R>> : std::true_type {};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class V, class C, class A> struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
inline constexpr bool IsDescribed = boost::describe::has_describe_members<T>::value;

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class> inline constexpr bool kUnsupported = false;

// Where and why a decode failed; the path is built on the way out.
struct Err {
    std::string path;
    std::string msg;
    void Prefix(std::string_view name);  // member name
    void PrefixIndex(size_t i);          // list index
    std::string Text() const;
};

const char* KindName(boost::json::kind k);
bool TypeErr(Err& err, const char* want, const boost::json::value& v);

template <class T>
bool decode(const boost::json::value& v, T& out, Err& err);

template <class T>
bool decodeInt(const boost::json::value& v, T& out, Err& err) {
    if (v.is_int64()) {
        const int64_t n = v.get_int64();
        if (!std::in_range<T>(n)) {
            err.msg = "number " + std::to_string(n) + " out of range";
            return false;
        }
        out = static_cast<T>(n);
        return true;
    }
    if (v.is_uint64()) {
        const uint64_t n = v.get_uint64();
        if (!std::in_range<T>(n)) {
            err.msg = "number " + std::to_string(n) + " out of range";
            return false;
        }
        out = static_cast<T>(n);
        return true;
    }
    if (v.is_double()) {
        err.msg = "expected an integer, got a number with a fraction or exponent";
        return false;
    }
    return TypeErr(err, "integer", v);
}

template <class T>
bool decodeStruct(const boost::json::value& v, T& out, Err& err) {
    const auto* obj = v.if_object();
    if (!obj) return TypeErr(err, "object", v);
    // A key spelled exactly as the member wins over keys that differ only in
    // case, whatever their order in the object.
    constexpr size_t kCount = boost::mp11::mp_size<Members<T>>::value;
    bool exactSeen[kCount + 1] = {};
    size_t next = 0;  // the member after the last one matched exactly
    for (const auto& kv : *obj) {
        const std::string_view key = kv.key();
        // Text this process wrote names the members in their order: try the
        // next one by itself before comparing the key with every member.
        if constexpr (kCount > 0) {
            if (next < kCount) {
                bool ok = true;
                const bool hit = boost::mp11::mp_with_index<kCount>(next, [&](auto I) {
                    using D = boost::mp11::mp_at_c<Members<T>, I>;
                    if (key != D::name) return false;
                    exactSeen[I] = true;
                    ok = decode(kv.value(), out.*D::pointer, err);
                    if (!ok) err.Prefix(D::name);
                    return true;
                });
                if (!ok) return false;
                if (hit) {
                    ++next;
                    continue;
                }
            }
        }
        bool exact = false;
        boost::mp11::mp_for_each<Members<T>>([&](auto D) { exact = exact || key == D.name; });
        bool done = false;
        bool ok = true;
        size_t idx = 0;
        boost::mp11::mp_for_each<Members<T>>([&](auto D) {
            const size_t i = idx++;
            if (done) return;
            if (exact ? key != D.name : !EqualFold(key, D.name)) return;
            done = true;
            if (!exact && exactSeen[i]) return;
            if (exact) {
                exactSeen[i] = true;
                next = i + 1;
            }
            ok = decode(kv.value(), out.*D.pointer, err);
            if (!ok) err.Prefix(D.name);
        });
        if (!ok) return false;
    }
    return true;
}

template <class T>
bool decode(const boost::json::value& v, T& out, Err& err) {
    if constexpr (std::is_same_v<T, boost::json::value>) {
        out = v;
        return true;
    } else {
        if (v.is_null()) return true;  // null leaves the member as it is
        if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_bool()) return TypeErr(err, "boolean", v);
            out = v.get_bool();
            return true;
        } else if constexpr (std::is_integral_v<T>) {
            return decodeInt(v, out, err);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!v.is_number()) return TypeErr(err, "number", v);
            out = static_cast<T>(v.to_number<double>());
            return true;
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) return TypeErr(err, "string", v);
            out.assign(v.get_string().data(), v.get_string().size());
            return true;
        } else if constexpr (std::is_same_v<T, Timestamp>) {
            if (!v.is_string()) return TypeErr(err, "time text", v);
            err.msg = Timestamp::Parse(std::string_view(v.get_string()), out);
            return err.msg.empty();
        } else if constexpr (std::is_same_v<T, Int64Text>) {
            if (v.is_string()) {
                if (!ParseInt64Text(std::string_view(v.get_string()), out.value)) {
                    err.msg = "invalid integer text";
                    return false;
                }
                return true;
            }
            return decodeInt(v, out.value, err);
        } else if constexpr (IsOptional<T>::value) {
            typename T::value_type tmp{};
            if (!decode(v, tmp, err)) return false;
            out = std::move(tmp);
            return true;
        } else if constexpr (IsVector<T>::value) {
            const auto* arr = v.if_array();
            if (!arr) return TypeErr(err, "array", v);
            T tmp;
            tmp.reserve(arr->size());
            for (size_t i = 0; i < arr->size(); ++i) {
                typename T::value_type elem{};
                if (!decode((*arr)[i], elem, err)) {
                    err.PrefixIndex(i);
                    return false;
                }
                tmp.push_back(std::move(elem));
            }
            out = std::move(tmp);
            return true;
        } else if constexpr (IsStringMap<T>::value) {
            const auto* obj = v.if_object();
            if (!obj) return TypeErr(err, "object", v);
            T tmp;
            for (const auto& kv : *obj) {
                typename T::mapped_type elem{};
                if (!decode(kv.value(), elem, err)) {
                    err.Prefix(kv.key());
                    return false;
                }
                tmp.insert_or_assign(std::string(kv.key()), std::move(elem));
            }
            out = std::move(tmp);
            return true;
        } else if constexpr (IsDescribed<T>) {
            return decodeStruct(v, out, err);
        } else if constexpr (IsShared<T>::value) {
            auto tmp = out.get();
            if (!out.filled()) tmp.id = out.id;
            if (!decode(v, tmp, err)) return false;
            out.Hold(std::move(tmp), false);
            return true;
        } else {
            static_assert(kUnsupported<T>, "codec: member type not supported");
            return false;
        }
    }
}

}  // namespace detail

// The JSON value of a record (or of any supported type).
template <class T>
boost::json::value ToValue(const T& v) {
    using namespace detail;
    if constexpr (std::is_same_v<T, boost::json::value>) {
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        return boost::json::value(v);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>)
            return boost::json::value(static_cast<int64_t>(v));
        else
            return boost::json::value(static_cast<uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        return boost::json::value(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return boost::json::value(boost::json::string_view(v.data(), v.size()));
    } else if constexpr (std::is_same_v<T, Timestamp>) {
        return boost::json::value(v.Text());
    } else if constexpr (std::is_same_v<T, Int64Text>) {
        return boost::json::value(std::to_string(v.value));
    } else if constexpr (IsOptional<T>::value) {
        if (!v) return nullptr;
        return ToValue(*v);
    } else if constexpr (IsVector<T>::value) {
        boost::json::array arr;
        arr.reserve(v.size());
        for (const auto& e : v) arr.push_back(ToValue(e));
        return arr;
    } else if constexpr (IsStringMap<T>::value) {
        boost::json::object obj;
        obj.reserve(v.size());
        for (const auto& [k, e] : v) obj.emplace(k, ToValue(e));
        return obj;
    } else if constexpr (IsDescribed<T>) {
        boost::json::object obj;
        obj.reserve(boost::mp11::mp_size<Members<T>>::value);
        boost::mp11::mp_for_each<Members<T>>([&](auto D) { obj.emplace(D.name, ToValue(v.*D.pointer)); });
        return obj;
    } else if constexpr (IsShared<T>::value) {
        if (v.filled()) return ToValue(v.get());
        typename T::Record empty{};
        empty.id = v.id;
        return ToValue(empty);
    } else {
        static_assert(kUnsupported<T>, "codec: member type not supported");
        return nullptr;
    }
}

namespace detail {

// The pieces Serialize writes with, for the direct writer below.
void WriteString(std::string& out, std::string_view s);
void WriteDouble(std::string& out, double d);
void WriteInt(std::string& out, int64_t v);
void WriteUInt(std::string& out, uint64_t v);
void WriteValue(std::string& out, const boost::json::value& v);

}  // namespace detail

template <class T>
void Append(std::string& out, const T& v);

namespace detail {
// Whether two values write the same JSON text, member by member; false
// where that cannot be told cheaply (a shared link that was filled).
template <class T>
bool SameText(const T& a, const T& b);

// A described record as a JSON object, member by member.
template <class T>
void AppendMembers(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        if (!first) out += ',';
        first = false;
        // A member's quoted name and colon, written once per type.
        using Desc = decltype(D);
        static const std::string key = [] {
            std::string k;
            WriteString(k, Desc::name);
            k += ':';
            return k;
        }();
        out += key;
        Append(out, v.*D.pointer);
    });
    out += '}';
}
}  // namespace detail

// Appends the compact JSON text of a value to out: the same text as
// Serialize(ToValue(v)), written straight from the record without building
// a JSON tree first (large lists are answered without a second copy).
template <class T>
void Append(std::string& out, const T& v) {
    using namespace detail;
    if constexpr (std::is_same_v<T, boost::json::value>) {
        WriteValue(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>)
            WriteInt(out, static_cast<int64_t>(v));
        else
            WriteUInt(out, static_cast<uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        WriteDouble(out, static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        WriteString(out, v);
    } else if constexpr (std::is_same_v<T, Timestamp>) {
        WriteString(out, v.Text());
    } else if constexpr (std::is_same_v<T, Int64Text>) {
        WriteString(out, std::to_string(v.value));
    } else if constexpr (IsOptional<T>::value) {
        if (!v) out += "null";
        else Append(out, *v);
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            const size_t before = out.size();
            Append(out, e);
            // A long list of records of one shape: the first one's length,
            // with an eighth to spare, sizes the text once instead of letting
            // it double its way through many megabytes of fresh copies.
            if (first && v.size() >= 64) {
                const size_t each = out.size() - before + 1;
                out.reserve(out.size() + each * (v.size() - 1) + each * (v.size() - 1) / 8);
            }
            first = false;
        }
        out += ']';
    } else if constexpr (IsStringMap<T>::value) {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out += ',';
            first = false;
            WriteString(out, k);
            out += ':';
            Append(out, e);
        }
        out += '}';
    } else if constexpr (IsDescribed<T>) {
        // A record that carries its own text (read from the record cache and
        // written by this process, see EncodedText) is copied as it stands:
        // large lists embed the same few people thousands of times.
        if constexpr (requires { { v.EncodedText() } -> std::convertible_to<const std::string*>; }) {
            if (const std::string* text = v.EncodedText()) {
                if constexpr (requires { v.EncodedTextOwner(); }) {
                    if (Splicer::Splice(out, *text, v.EncodedTextOwner())) return;
                }
                out += *text;
                return;
            }
            // A record never filled (a bill's confirmer before the confirm,
            // the modifier of a record never edited) writes one same text.
            static const T blank{};
            if (detail::SameText(v, blank)) {
                static const std::string blankText = [] {
                    std::string t;
                    AppendMembers(t, blank);
                    return t;
                }();
                if (!Splicer::Splice(out, blankText, nullptr)) out += blankText;
                return;
            }
        }
        AppendMembers(out, v);
    } else if constexpr (IsShared<T>::value) {
        if (const std::string* text = v.Text()) {
            if (!Splicer::Splice(out, *text, v.Keep())) out += *text;
        } else if (v.filled() && v.get().id == v.id) {
            Append(out, v.get());
        } else {
            typename T::Record empty{};
            empty.id = v.id;
            Append(out, empty);
        }
    } else {
        static_assert(kUnsupported<T>, "codec: member type not supported");
    }
}

namespace detail {
template <class T>
bool SameText(const T& a, const T& b) {
    if constexpr (IsDescribed<T>) {
        bool same = true;
        boost::mp11::mp_for_each<Members<T>>([&](auto D) { same = same && SameText(a.*D.pointer, b.*D.pointer); });
        return same;
    } else if constexpr (IsOptional<T>::value) {
        return a.has_value() == b.has_value() && (!a || SameText(*a, *b));
    } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
        return a.empty() && b.empty();
    } else if constexpr (IsShared<T>::value) {
        return !a.filled() && !b.filled() && a.id == b.id;
    } else if constexpr (std::is_floating_point_v<T>) {
        return a == b && std::signbit(a) == std::signbit(b);
    } else if constexpr (std::is_same_v<T, Int64Text>) {
        return a.value == b.value;
    } else {
        return a == b;
    }
}
}  // namespace detail

// Compact JSON text of a record.
template <class T>
std::string Encode(const T& v) {
    std::string out;
    out.reserve(256);
    Append(out, v);
    return out;
}

// Fills out from a JSON value; returns "" or an error text naming the field
// ("rows[2].qty: number 70000 out of range").
template <class T>
std::string FromValue(const boost::json::value& v, T& out) {
    detail::Err err;
    if (detail::decode(v, out, err)) return "";
    return err.Text();
}

// Parses a request body into a record. An empty body, malformed JSON or a top
// level other than an object is a failure.
std::string ParseObject(std::string_view body, boost::json::value& out);
// The same, with the parsed tree's memory taken from sp.
std::string ParseObject(std::string_view body, boost::json::value& out, boost::json::storage_ptr sp);

template <class T>
std::string Decode(std::string_view body, T& out) {
    // The parsed tree lives only for this call: one arena, freed at once.
    unsigned char buf[4096];
    boost::json::monotonic_resource mr(buf, sizeof buf);
    boost::json::value v(&mr);
    if (auto e = ParseObject(body, v, &mr); !e.empty()) return e;
    return FromValue(v, out);
}

}  // namespace codec
