/*
 * Encodes and decodes base64 in the standard alphabet, with padding, and the URL-safe alphabet,
 * without it. Both decoders share DecodeDigits, which looks up each character in a 256-entry
 * reverse table built at compile time. Base64Decode first strips CR and LF and checks length and
 * padding, then passes only the bare digits on.
 */
#include "pkg/security/base64.h"

#include <array>
#include <cstdint>

namespace security {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<int8_t, 256>;

constexpr Table MakeTable(const char* alphabet) {
    Table t{};
    // -1 marks every byte outside the alphabet, so DecodeDigits fails on it.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr Table kStdTable = MakeTable(kStd);
constexpr Table kURLTable = MakeTable(kURL);

std::string Encode(std::string_view data, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each full group of 3 bytes becomes a 24-bit value, written as four 6-bit characters.
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = data.size() - i;
    // For example, a 1-byte tail such as "M" gives 2 characters, plus "==" when padded. A 2-byte
    // tail gives 3 characters, plus "=".
    if (rest == 1) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Decodes groups of alphabet characters (no padding, no other characters).
bool DecodeDigits(std::string_view s, const Table& table, std::string& out) {
    // A remainder of one digit carries only 6 bits, which is less than one byte.
    if (s.size() % 4 == 1) return false;
    out.clear();
    out.reserve(s.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : s) {
        int8_t v = table[c];
        if (v < 0) return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // A byte is emitted whenever 8 or more bits have gathered. Three digits (18 bits) give two
        // bytes, and the 2 leftover bits are dropped at the end.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}

}  // namespace

std::string Base64Encode(std::string_view data) { return Encode(data, kStd, true); }
std::string Base64URLEncode(std::string_view data) { return Encode(data, kURL, false); }

bool Base64Decode(std::string_view text, std::string& out) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') s += c;
    }
    // The length is checked only after line breaks are removed, so wrapped input of whole groups
    // passes.
    if (s.size() % 4 != 0) return false;
    size_t padding = 0;
    while (padding < 2 && padding < s.size() && s[s.size() - 1 - padding] == '=') ++padding;
    std::string_view digits(s.data(), s.size() - padding);
    // One or two '=' only complete the last group of four.
    if (padding > 0 && digits.size() % 4 == 0) return false;
    return DecodeDigits(digits, kStdTable, out);
}

// Unlike Base64Decode, this neither strips line breaks nor accepts '='.
bool Base64URLDecode(std::string_view text, std::string& out) { return DecodeDigits(text, kURLTable, out); }

}  // namespace security
