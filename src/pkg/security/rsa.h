#pragma once
// The server's RSA key pair, through which clients send passwords: they
// encrypt under the public key with PKCS#1 v1.5 and send base64 of the
// ciphertext.
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace security {

// Why a client's encrypted text was refused.
enum class DecryptError {
    kNone = 0,
    kBase64,   // not standard padded base64
    kDecrypt,  // empty, a block of the wrong size, another key's ciphertext, bad padding
};

class Rsa {
public:
    std::string privateKey;  // PEM: PKCS#1 "RSA PRIVATE KEY" or PKCS#8 "PRIVATE KEY" holding an RSA key
    std::string publicKey;   // PEM: PKIX "PUBLIC KEY"; served to clients unchanged

    // Parses the two PEM texts (an empty text is skipped). "" or the error.
    std::string init();

    // Decrypts a ciphertext of one or more k-byte PKCS#1 v1.5 blocks (k = the
    // modulus size in bytes) and joins the plaintexts. "" or the error.
    std::string Decrypt(std::string_view ciphertext, std::string& plaintext) const;

    // Base64-decodes a client's text, then decrypts it. "" or the error;
    // `kind` (optional) tells which step failed.
    std::string DecryptBase64(std::string_view text, std::string& plaintext, DecryptError* kind = nullptr) const;

    // Modulus size in bytes (0 before init).
    int BlockSize() const;

private:
    std::shared_ptr<evp_pkey_st> rsaPrivateKey_;
    std::shared_ptr<evp_pkey_st> rsaPublicKey_;
};

// The process-wide holder, set once by InitRsa at start-up and only read after.
extern Rsa QvRsa;

// Generates an RSA key pair of `bits` bits (two primes, exponent 65537):
// the private key as PKCS#1 PEM, the public key as PKIX PEM, base64 lines of
// 64 characters. "" or the error.
std::string GenRsaKey(int bits, std::string& privatePem, std::string& publicPem);

// Builds QvRsa from the stored PEM texts. "" or the error; the public key is
// checked first.
std::string InitRsa(const std::string& publicPem, const std::string& privatePem);

}  // namespace security
