#include "protocol/SslUtils.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace morvex::protocol::ssl {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// One key pair for the whole suite: generation is the slow part.
class SslUtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = GenerateKeyPair(); }
  static KeyPairDer keys_;
};
KeyPairDer SslUtilsTest::keys_;

// A raw RSA private-key operation (no padding), for crafting blocks by hand.
std::string RawPrivate(const std::string& privateDer, const std::string& block) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(privateDer.data());
  PkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(privateDer.size())));
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
  EVP_PKEY_sign_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING);
  std::string out(256, '\0');
  size_t length = out.size();
  EVP_PKEY_sign(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                reinterpret_cast<const unsigned char*>(block.data()), block.size());
  EVP_PKEY_CTX_free(context);
  out.resize(length);
  return out;
}

TEST_F(SslUtilsTest, KeysHaveTheSharedFormsAndConvertBothWays) {
  ASSERT_FALSE(keys_.publicDer.empty());
  const std::string publicPem = DerToPemPublic(keys_.publicDer);
  const std::string privatePem = DerToPemPrivate(keys_.privateDer);
  EXPECT_EQ(publicPem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  EXPECT_EQ(privatePem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(PemToDerPublic(publicPem), keys_.publicDer);
  EXPECT_EQ(PemToDerPrivate(privatePem), keys_.privateDer);
  EXPECT_EQ(PublicDerOfPrivate(keys_.privateDer), keys_.publicDer);

  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(keys_.publicDer.data());
  PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(keys_.publicDer.size())));
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "e", &e), 1);
  EXPECT_EQ(BN_get_word(e), 3u);
  BN_free(e);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);

  for (const char* bad : {"", "garbage", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}) {
    EXPECT_EQ(PemToDerPublic(bad), "");
    EXPECT_EQ(PemToDerPrivate(bad), "");
  }
  EXPECT_EQ(DerToPemPublic("not der"), "");
  EXPECT_FALSE(RsaKey("not der", "").Valid());
}

TEST_F(SslUtilsTest, SignatureIsTypeOnePaddingOverTheRawDigest) {
  const RsaKey signer("", keys_.privateDer);
  const RsaKey verifier(keys_.publicDer, "");
  std::string signature;
  ASSERT_TRUE(signer.Sign("body", signature));
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(verifier.Verify(signature, "body"));
  EXPECT_FALSE(verifier.Verify(signature, "other body"));
  std::string tampered = signature;
  tampered[100] ^= 1;
  EXPECT_FALSE(verifier.Verify(tampered, "body"));
  EXPECT_FALSE(RsaKey(keys_.publicDer, "").Sign("body", signature));  // no private key, no signature

  // The block under the signature: 00 01 FF..FF 00 and the 16 digest bytes.
  std::string block(256, '\xff');
  block[0] = '\0';
  block[1] = '\x01';
  block[256 - 17] = '\0';
  block.replace(256 - 16, 16, Md5("body"));
  EXPECT_EQ(RawPrivate(keys_.privateDer, block), signature);
}

TEST_F(SslUtilsTest, ASignatureWithBytesAfterTheDigestIsRefused) {
  // A well-formed type-1 block whose payload is the digest plus garbage:
  // the shape of forged exponent-3 signatures.
  std::string block(256, '\xff');
  block[0] = '\0';
  block[1] = '\x01';
  block[10] = '\0';
  block.replace(11, 16, Md5("body"));
  block.replace(27, 229, std::string(229, '\x42'));
  const std::string forged = RawPrivate(keys_.privateDer, block);
  EXPECT_FALSE(RsaKey(keys_.publicDer, "").Verify(forged, "body"));
}

TEST_F(SslUtilsTest, KeyWrappingAndBodyCipherRoundTrip) {
  const AesCipher fresh;
  ASSERT_EQ(fresh.Key().size(), kAesKeySize);
  std::string wrapped;
  ASSERT_TRUE(RsaKey(keys_.publicDer, "").Encrypt(fresh.Key(), wrapped));
  EXPECT_EQ(wrapped.size(), 256u);
  std::string unwrapped;
  ASSERT_TRUE(RsaKey("", keys_.privateDer).Decrypt(wrapped, unwrapped));
  EXPECT_EQ(unwrapped, fresh.Key());

  for (size_t size : {0u, 1u, 15u, 16u, 1000u}) {
    const std::string plain(size, 'p');
    std::string cipher;
    ASSERT_TRUE(fresh.Encrypt(plain, cipher));
    EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16);  // PKCS#7 always pads
    std::string back;
    ASSERT_TRUE(AesCipher(unwrapped).Decrypt(cipher, back));
    EXPECT_EQ(back, plain);
  }
  // Zero IV: the same key and text give the same cipher text.
  std::string a, b, garbage;
  fresh.Encrypt("same", a);
  fresh.Encrypt("same", b);
  EXPECT_EQ(a, b);
  // A wrong key almost always breaks the padding; it never gives the text back.
  const bool decrypted = AesCipher(std::string(16, 'k')).Decrypt(a, garbage);
  EXPECT_TRUE(!decrypted || garbage != "same");
  EXPECT_FALSE(AesCipher("short").Encrypt("x", garbage));
}

TEST(TokenKey, IsTheSha1BytesToKeyOfThePassword) {
  EXPECT_EQ(Hex(DeriveTokenKey("secret")), "14e65567abdb5135d0cfd9a70b3032c1");
  EXPECT_NE(DeriveTokenKey("secret"), DeriveTokenKey("Secret"));
  EXPECT_EQ(Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace morvex::protocol::ssl
