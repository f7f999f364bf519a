/*
 * Holds the RSA key pair used to read passwords that clients encrypt with PKCS#1 v1.5 padding
 * under the served public key. InitRsa builds a temporary Rsa from PEM text. Its init parses the
 * private key (PKCS#1 or PKCS#8) and the PKIX public key and checks that they match, and only on
 * success does InitRsa replace the global QvRsa. DecryptBase64 decodes the text, and Decrypt cuts
 * the ciphertext into key-size blocks, decrypts each with its own context and joins the results.
 * GenRsaKey writes a new pair as PKCS#1 private and PKIX public PEM. Every step reports errors as
 * text, with "" meaning success.
 */
#include "pkg/security/rsa.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "logger/logger.h"
#include "pkg/security/base64.h"

namespace security {

// This process-wide instance is replaced by InitRsa only after a full successful init.
Rsa QvRsa;

namespace {

using PkeyPtr = std::shared_ptr<EVP_PKEY>;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// The shared_ptr frees the key with EVP_PKEY_free once its last owner goes away, so copies of an
// Rsa share one key.
PkeyPtr Wrap(EVP_PKEY* k) { return PkeyPtr(k, EVP_PKEY_free); }

// The oldest queued OpenSSL error as text (and the queue emptied), or the fallback.
std::string OpensslError(const char* fallback) {
    unsigned long code = ERR_get_error();
    // Clearing drops the rest of the queue, so a later call does not report errors left over from
    // this one.
    ERR_clear_error();
    if (code == 0) return fallback;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return std::string(fallback) + ": " + buf;
}

// The first PEM block of text: its label, its headers and its DER bytes.
struct PemBlock {
    std::string name;
    std::string header;
    std::vector<unsigned char> der;
};

bool ReadPem(const std::string& text, PemBlock& out) {
    // The BIO reads the string's memory in place, so it must not outlive text.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return false;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
        ERR_clear_error();
        return false;
    }
    out.name = name;
    out.header = header;
    out.der.assign(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return true;
}

std::string ParsePrivateKey(const std::string& pem, PkeyPtr& out) {
    PemBlock block;
    if (!ReadPem(pem, block)) return "private key is not PEM text";
    // Encrypted PEM carries Proc-Type/DEK-Info headers; the stored key never does.
    if (!block.header.empty()) return "private key PEM is encrypted";
    const unsigned char* p = block.der.data();
    long len = static_cast<long>(block.der.size());
    EVP_PKEY* key = nullptr;
    // The "RSA PRIVATE KEY" label means PKCS#1. Any other label is tried as unencrypted PKCS#8.
    if (block.name == "RSA PRIVATE KEY") {
        key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len);
        if (key == nullptr) return OpensslError("PKCS#1 private key does not parse");
    } else {
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
        if (info == nullptr) return OpensslError("PKCS#8 private key does not parse");
        key = EVP_PKCS82PKEY(info);
        PKCS8_PRIV_KEY_INFO_free(info);
        if (key == nullptr) return OpensslError("PKCS#8 private key does not parse");
    }
    // The key is wrapped before the type check, so a non-RSA key is still owned and freed. init
    // then resets it on error.
    out = Wrap(key);
    if (!EVP_PKEY_is_a(key, "RSA")) return "private key is not an RSA key";
    return "";
}

std::string ParsePublicKey(const std::string& pem, PkeyPtr& out) {
    PemBlock block;
    if (!ReadPem(pem, block)) return "public key is not PEM text";
    const unsigned char* p = block.der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(block.der.size()));
    if (key == nullptr) return OpensslError("PKIX public key does not parse");
    out = Wrap(key);
    if (!EVP_PKEY_is_a(key, "RSA")) return "public key is not an RSA key";
    return "";
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(len));
}

}  // namespace

std::string Rsa::init() {
    // Both keys are cleared first, so after a failed init no key from an earlier init remains. If
    // both texts are empty, init succeeds with no keys.
    rsaPrivateKey_.reset();
    rsaPublicKey_.reset();
    if (!privateKey.empty()) {
        if (std::string err = ParsePrivateKey(privateKey, rsaPrivateKey_); !err.empty()) {
            rsaPrivateKey_.reset();
            return err;
        }
    }
    if (!publicKey.empty()) {
        if (std::string err = ParsePublicKey(publicKey, rsaPublicKey_); !err.empty()) {
            rsaPublicKey_.reset();
            return err;
        }
    }
    // Clients encrypt under the public key that is served: it must belong to
    // the private key, or no password could ever be read.
    if (rsaPrivateKey_ && rsaPublicKey_ && EVP_PKEY_eq(rsaPrivateKey_.get(), rsaPublicKey_.get()) != 1) {
        // Empties the error queue after the failed comparison, so no error from it reaches a later
        // OpensslError.
        ERR_clear_error();
        rsaPrivateKey_.reset();
        rsaPublicKey_.reset();
        return "public key does not belong to the private key";
    }
    logger::Info("RSA init success...");
    return "";
}

int Rsa::BlockSize() const {
    // Either key gives the modulus size. For example, a 2048-bit key gives 256-byte blocks.
    const auto& key = rsaPublicKey_ ? rsaPublicKey_ : rsaPrivateKey_;
    if (!key) return 0;
    return EVP_PKEY_get_bits(key.get()) / 8;
}

std::string Rsa::Decrypt(std::string_view ciphertext, std::string& plaintext) const {
    plaintext.clear();
    if (!rsaPrivateKey_) return "rsa: no private key";
    if (ciphertext.empty()) return "rsa: decryption error: empty ciphertext";
    const size_t k = static_cast<size_t>(BlockSize());
    if (k == 0) return "rsa: no key size";

    std::string out;
    // For example, with a 2048-bit key, 512 bytes decrypt as two blocks at 0 and 256. A 300-byte
    // input fails on its 44-byte second block.
    for (size_t pos = 0; pos < ciphertext.size(); pos += k) {
        std::string_view block = ciphertext.substr(pos, k);
        // A PKCS#1 v1.5 ciphertext is exactly k bytes; a short piece is refused
        // outright rather than decrypted into noise.
        if (block.size() != k) return "rsa: decryption error: block of " + std::to_string(block.size()) + " bytes";

        // A fresh context is set up for every block, with PKCS#1 v1.5 padding.
        CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, rsaPrivateKey_.get(), nullptr));
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
            return OpensslError("rsa: decryption set-up failed");
        }
        // Newer OpenSSL releases answer bad padding with random bytes instead
        // of an error; a password check needs the error. Older releases do not
        // know the parameter and ignore it.
        unsigned int implicitRejection = 0;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection), OSSL_PARAM_END};
        EVP_PKEY_CTX_set_params(ctx.get(), params);
        ERR_clear_error();

        const auto* in = reinterpret_cast<const unsigned char*>(block.data());
        size_t outLen = 0;
        // The first call, with a null output, only reports the largest possible length. The second
        // call writes the data and sets outLen to the real length, hence the resize.
        if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, in, block.size()) <= 0) {
            return OpensslError("rsa: decryption error");
        }
        std::string piece(outLen, '\0');
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(piece.data()), &outLen, in, block.size()) <=
            0) {
            return OpensslError("rsa: decryption error");
        }
        piece.resize(outLen);
        out += piece;
    }
    // plaintext is set only after every block succeeds. On an error it stays empty from the clear
    // at the start.
    plaintext = std::move(out);
    return "";
}

std::string Rsa::DecryptBase64(std::string_view text, std::string& plaintext, DecryptError* kind) const {
    // kind tells a base64 failure apart from a decryption failure. It stays kNone on success.
    if (kind != nullptr) *kind = DecryptError::kNone;
    plaintext.clear();
    std::string ciphertext;
    if (!Base64Decode(text, ciphertext)) {
        if (kind != nullptr) *kind = DecryptError::kBase64;
        return "illegal base64 data";
    }
    std::string err = Decrypt(ciphertext, plaintext);
    if (!err.empty() && kind != nullptr) *kind = DecryptError::kDecrypt;
    return err;
}

std::string GenRsaKey(int bits, std::string& privatePem, std::string& publicPem) {
    privatePem.clear();
    publicPem.clear();
    PkeyPtr key;
    std::string err;
    // Non-positive sizes skip generation and take the error path.
    EVP_PKEY* raw = bits > 0 ? EVP_RSA_gen(static_cast<unsigned int>(bits)) : nullptr;
    if (raw == nullptr) err = OpensslError("rsa: key generation failed");
    key = Wrap(raw);
    BioPtr priv(BIO_new(BIO_s_mem()));
    if (err.empty()) {
        // "type-specific" is the key's own structure: PKCS#1 for RSA.
        OSSL_ENCODER_CTX* enc =
            OSSL_ENCODER_CTX_new_for_pkey(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
        // A context with no encoders means nothing can write this key as type-specific PEM, so
        // that counts as a failure too.
        if (enc == nullptr || OSSL_ENCODER_CTX_get_num_encoders(enc) == 0 || !priv ||
            OSSL_ENCODER_to_bio(enc, priv.get()) != 1) {
            err = OpensslError("rsa: PKCS#1 encoding failed");
        }
        OSSL_ENCODER_CTX_free(enc);
    }
    if (!err.empty()) {
        logger::Error("GenRsaKey PrivateKey failed", {logger::Err(err)});
        return err;
    }
    // The PEM text is copied out of the memory BIO before the BIO is freed at the end of the
    // function.
    privatePem = BioText(priv.get());

    BioPtr pub(BIO_new(BIO_s_mem()));
    // PEM_write_bio_PUBKEY writes the SubjectPublicKeyInfo form, which ParsePublicKey reads back
    // with d2i_PUBKEY.
    if (!pub || PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
        err = OpensslError("rsa: PKIX encoding failed");
        logger::Error("GenRsaKey PublicKey failed", {logger::Err(err)});
        return err;
    }
    publicPem = BioText(pub.get());
    return "";
}

std::string InitRsa(const std::string& publicPem, const std::string& privatePem) {
    // Here both PEM texts are required, whereas Rsa::init accepts either one empty.
    if (publicPem.empty()) {
        logger::Error("从sysinfo表中获取publickey出错");
        return "数据库中没有publickey";
    }
    if (privatePem.empty()) {
        logger::Error("从sysinfo表中获取privatekey出错");
        return "privatekey";
    }
    Rsa holder;
    holder.publicKey = publicPem;
    holder.privateKey = privatePem;
    if (std::string err = holder.init(); !err.empty()) {
        logger::Error("RSA init failed", {logger::Err(err)});
        return err;
    }
    // The global is replaced only after init succeeds, so a failed call leaves the previous keys
    // in use.
    QvRsa = std::move(holder);
    return "";
}

}  // namespace security
