#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <sstream>
#include <string>

#include "pkg/security/base64.h"
#include "pkg/security/rsa.h"

namespace {

// `block` with the byte at `at` changed, whatever it was: a byte set to a
// fixed value would leave one ciphertext in 256 as it was.
std::string Corrupted(std::string block, size_t at) {
    block[at] = static_cast<char>(block[at] ^ 0x5a);
    return block;
}

// Encrypts under a PKIX public-key PEM with PKCS#1 v1.5, as a client does.
std::string ClientEncrypt(const std::string& publicPem, const std::string& plaintext) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size())),
                                                   BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                             EVP_PKEY_free);
    if (!key) return "";
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, plaintext.size()) <= 0) {
        return "";
    }
    std::string out(len, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in, plaintext.size()) <= 0) {
        return "";
    }
    out.resize(len);
    return out;
}

// The same private key re-encoded as PKCS#8 "PRIVATE KEY".
std::string ToPkcs8(const std::string& pkcs1Pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pkcs1Pem.data(), static_cast<int>(pkcs1Pem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                             EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) return "";
    char* data = nullptr;
    long len = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(len));
}

class Rsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(security::GenRsaKey(2048, priv_, pub_), "");
        ASSERT_EQ(security::GenRsaKey(2048, otherPriv_, otherPub_), "");
    }
    static security::Rsa Holder(const std::string& priv, const std::string& pub) {
        security::Rsa r;
        r.privateKey = priv;
        r.publicKey = pub;
        EXPECT_EQ(r.init(), "");
        return r;
    }
    static inline std::string priv_, pub_, otherPriv_, otherPub_;
};

TEST_F(Rsa, GeneratedPemForms) {
    EXPECT_TRUE(priv_.starts_with("-----BEGIN RSA PRIVATE KEY-----\n")) << priv_;
    EXPECT_TRUE(priv_.ends_with("-----END RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(pub_.starts_with("-----BEGIN PUBLIC KEY-----\n")) << pub_;
    EXPECT_TRUE(pub_.ends_with("-----END PUBLIC KEY-----\n"));
    // Both fit their varchar(2048) columns; base64 lines hold 64 characters.
    EXPECT_LT(priv_.size(), 2048u);
    EXPECT_LT(pub_.size(), 2048u);
    for (const std::string* pem : {&priv_, &pub_}) {
        std::istringstream lines(*pem);
        std::string line;
        while (std::getline(lines, line)) EXPECT_LE(line.size(), 64u);
    }
    EXPECT_NE(priv_, otherPriv_);
    EXPECT_EQ(Holder(priv_, pub_).BlockSize(), 256);
}

TEST_F(Rsa, DecryptsOneAndTwoBlocks) {
    security::Rsa r = Holder(priv_, pub_);
    std::string plain;

    std::string one = ClientEncrypt(pub_, "Passw0rd!");
    ASSERT_EQ(one.size(), 256u);
    ASSERT_EQ(r.DecryptBase64(security::Base64Encode(one), plain), "");
    EXPECT_EQ(plain, "Passw0rd!");

    // A plaintext longer than one block carries (256 - 11 bytes) goes as
    // consecutive blocks that decrypt to the pieces joined in order.
    std::string first(245, 'a'), second = "tail \x01\x02 bytes";
    std::string two = ClientEncrypt(pub_, first) + ClientEncrypt(pub_, second);
    ASSERT_EQ(two.size(), 512u);
    ASSERT_EQ(r.Decrypt(two, plain), "");
    EXPECT_EQ(plain, first + second);

    // The same key loaded from PKCS#8 works alike.
    security::Rsa r8 = Holder(ToPkcs8(priv_), pub_);
    ASSERT_EQ(r8.Decrypt(one, plain), "");
    EXPECT_EQ(plain, "Passw0rd!");
}

TEST_F(Rsa, RefusedCiphertexts) {
    security::Rsa r = Holder(priv_, pub_);
    std::string block = ClientEncrypt(pub_, "Passw0rd!");
    using E = security::DecryptError;
    struct Case {
        const char* name;
        std::string text;
        E kind;
    } cases[] = {
        {"empty text", "", E::kDecrypt},
        {"short last block (300 bytes)", security::Base64Encode(block + block.substr(0, 44)), E::kDecrypt},
        {"one short block", security::Base64Encode(block.substr(0, 255)), E::kDecrypt},
        {"another key's ciphertext", security::Base64Encode(ClientEncrypt(otherPub_, "Passw0rd!")), E::kDecrypt},
        {"second block of another key",
         security::Base64Encode(block + ClientEncrypt(otherPub_, "x")), E::kDecrypt},
        {"corrupted block", security::Base64Encode(Corrupted(block, 100)), E::kDecrypt},
        {"password in clear text", "Passw0rd!", E::kBase64},
        {"URL-safe alphabet", "ab-_", E::kBase64},
    };
    for (const auto& c : cases) {
        std::string plain = "unchanged";
        E kind = E::kNone;
        EXPECT_NE(r.DecryptBase64(c.text, plain, &kind), "") << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(plain, "") << c.name;
    }
}

TEST_F(Rsa, InitFromStoredTexts) {
    // The public key is tested first: both empty reports the public key.
    EXPECT_EQ(security::InitRsa("", ""), "数据库中没有publickey");
    EXPECT_EQ(security::InitRsa("", priv_), "数据库中没有publickey");
    EXPECT_EQ(security::InitRsa(pub_, ""), "privatekey");
    EXPECT_NE(security::InitRsa(pub_, "not a pem"), "");
    EXPECT_NE(security::InitRsa("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", priv_), "");
    // A public key that is not the private key's would make every password unreadable.
    EXPECT_NE(security::InitRsa(otherPub_, priv_), "");
    // A private key given where the public key belongs does not parse as PKIX.
    EXPECT_NE(security::InitRsa(priv_, priv_), "");

    ASSERT_EQ(security::InitRsa(pub_, priv_), "");
    EXPECT_EQ(security::QvRsa.publicKey, pub_);
    std::string plain;
    ASSERT_EQ(security::QvRsa.DecryptBase64(security::Base64Encode(ClientEncrypt(pub_, "abc")), plain), "");
    EXPECT_EQ(plain, "abc");
}

}  // namespace
