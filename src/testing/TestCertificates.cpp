/*
 * Builds a two-level certificate chain with OpenSSL and writes it as PEM files. generate makes the
 * CA first, because its certificate and key are needed to issue and sign the server certificate,
 * then stores the files and the hash of the server's public key. OpenSSL objects sit in owning
 * pointers, so a failed check, which throws, still frees them, and the half-filled result takes
 * its folder with it.
 */
#include "testing/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace ondrel::testing {

namespace {

// Makes a unique_ptr deleter from an OpenSSL free function, without storing a function pointer in
// each handle.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Test certificate generation failed: ") + what);
}

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context names issuer and subject because some values are computed from them: "hash" from
  // the subject's public key, "keyid" from the issuer's key identifier. The public key must
  // therefore be set before extensions are added.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, "extension");
  check(X509_add_ext(cert, extension.get(), -1) == 1, "add extension");
}

// With a null issuer the certificate names itself as issuer, and the caller passes its own key as
// issuerKey. Otherwise issuerKey must belong to the issuer, or the chain will not verify.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                        bool isCA) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the serial is positive without an extra leading zero byte: a first
  // byte of 0x9c becomes 0x1c.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Starting an hour back tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Ondrel Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // For a self-signed certificate this copies its own subject, so the name entries have to be
  // added first.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (isCA) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name,
                 "DNS:localhost,DNS:*.ondrel.test,IP:127.0.0.1,IP:::1");
    // This finds its value in the CA's subject key identifier, which the other branch adds.
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers the fields and extensions above. X509_sign
  // returns the signature's length, hence the test for more than zero.
  check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "sign");
  return cert;
}

// The callback must return exactly 1 for success, as the PEM writers do.
void writeFile(const std::filesystem::path& path, const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, Deleter<BIO_free_all>> bio(BIO_new_file(path.c_str(), "wb"));
  check(bio != nullptr, "open file");
  check(write(bio.get()) == 1, "write file");
}

}  // namespace

std::unique_ptr<TestCertificates> TestCertificates::generate() {
  auto result = std::make_unique<TestCertificates>(Private{});
  KeyPtr caKey = makeKey();
  CertPtr ca = makeCertificate(caKey.get(), "Ondrel Test CA", nullptr, caKey.get(), true);
  KeyPtr serverKey = makeKey();
  CertPtr server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), false);

  result->caFile_ = result->directory_.file("ca.pem");
  result->serverCertFile_ = result->directory_.file("server.pem");
  result->serverKeyFile_ = result->directory_.file("server-key.pem");
  writeFile(result->caFile_, [&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  // The server certificate comes first and its issuer second, the order in which a TLS server
  // presents its chain.
  writeFile(result->serverCertFile_, [&](BIO* bio) {
    return PEM_write_bio_X509(bio, server.get()) == 1 && PEM_write_bio_X509(bio, ca.get()) == 1 ? 1
                                                                                                : 0;
  });
  // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
  writeFile(result->serverKeyFile_, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });

  // A null pointer makes OpenSSL allocate the buffer, which is why it is freed below.
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(serverKey.get(), &der);
  check(length > 0, "public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(length), digest);
  OPENSSL_free(der);
  // The length is passed explicitly because the raw digest may contain zero bytes.
  result->serverSpkiSha256_.assign(reinterpret_cast<char*>(digest), sizeof digest);
  return result;
}

const TestCertificates& TestCertificates::shared() {
  // Initialization of a local static is thread-safe, and if generate throws, the next call tries
  // again. The folder is removed when statics are destroyed at normal exit.
  static const std::unique_ptr<TestCertificates> instance = generate();
  return *instance;
}

}  // namespace ondrel::testing
