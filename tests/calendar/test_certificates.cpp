/*
 * Makes throwaway EC P-256 keys and X.509 certificates in memory with OpenSSL and hands them out
 * as PEM text. Make builds both kinds: with no hosts it makes an authority signed by its own key,
 * and with hosts a server certificate signed by the authority's key or by its own. TestAuthority
 * holds its key and certificate for its lifetime and issues server certificates from them, while
 * SelfSigned makes one with no authority. Each OpenSSL failure throws std::runtime_error with the
 * queued OpenSSL error text.
 */
#include "test_certificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace calendar_test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

// Takes the earliest error on OpenSSL's queue for the message.
[[noreturn]] void Fail(const std::string& what) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error(what + ": " + reason);
}

// These OpenSSL calls return 1 on success, and anything else throws.
void Check(int ok, const char* what) {
    if (ok != 1) Fail(what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) Fail("EVP_EC_gen");
    return key;
}

std::string SubjectAltNames(const std::vector<std::string>& hosts) {
    std::string names;
    for (const std::string& host : hosts) {
        in_addr address{};
        const bool ip = inet_pton(AF_INET, host.c_str(), &address) == 1;
        if (!names.empty()) names += ',';
        names.append(ip ? "IP:" : "DNS:").append(host);
    }
    return names;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context names issuer and subject so that extensions such as the authority key identifier
    // can read the issuer's certificate.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) Fail("extension " + value);
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext adds a copy, so the extension is freed here whether or not the add worked, and
    // only then is the result checked.
    X509_EXTENSION_free(extension);
    Check(added, "X509_add_ext");
}

// A certificate for `key` named `common_name`, signed by issuer_key and named after
// issuer_certificate; with no issuer it signs itself. An empty `hosts` makes an authority.
Certificate Make(const std::string& common_name, EVP_PKEY* key,
                 const std::vector<std::string>& hosts, X509* issuer_certificate,
                 EVP_PKEY* issuer_key) {
    // One counter for the whole process, so each certificate made in a run gets its own serial
    // number.
    static std::atomic<long> serial{1};
    Certificate certificate(X509_new());
    if (!certificate) Fail("X509_new");
    X509* x = certificate.get();
    // Version value 2 means X.509 v3, which the extensions below need.
    Check(X509_set_version(x, 2), "X509_set_version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(x), serial++), "serial number");
    // An hour back, so that clocks a little apart do not matter; a day ahead is plenty.
    if (X509_gmtime_adj(X509_getm_notBefore(x), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(x), 86400) == nullptr) {
        Fail("validity");
    }
    Check(X509_set_pubkey(x, key), "X509_set_pubkey");
    X509_NAME* subject = X509_get_subject_name(x);
    Check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0),
          "subject");
    // With no issuer the certificate names itself as issuer, which makes it self-signed.
    X509* issuer = issuer_certificate != nullptr ? issuer_certificate : x;
    Check(X509_set_issuer_name(x, X509_get_subject_name(issuer)), "issuer");

    AddExtension(x, issuer, NID_subject_key_identifier, "hash");
    if (hosts.empty()) {
        AddExtension(x, issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(x, issuer, NID_key_usage, "critical,digitalSignature");
        AddExtension(x, issuer, NID_ext_key_usage, "serverAuth");
        AddExtension(x, issuer, NID_subject_alt_name, SubjectAltNames(hosts));
    }
    if (issuer_certificate != nullptr) {
        // Only an issued certificate points back at its issuer, through the subject key identifier
        // that the issuer's own Make call added.
        AddExtension(x, issuer, NID_authority_key_identifier, "keyid:always");
    }
    // X509_sign returns the signature length, so success is any positive value rather than exactly
    // 1.
    if (X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) <= 0) {
        Fail("X509_sign");
    }
    return certificate;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio MemoryBio() {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio) Fail("BIO_new");
    return bio;
}

std::string Text(BIO* bio) {
    // The data pointer refers to the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string CertificatePemOf(X509* certificate) {
    const Bio bio = MemoryBio();
    Check(PEM_write_bio_X509(bio.get(), certificate), "PEM_write_bio_X509");
    return Text(bio.get());
}

TlsIdentity Identity(X509* certificate, EVP_PKEY* key) {
    const Bio bio = MemoryBio();
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "PEM_write_bio_PrivateKey");
    return {CertificatePemOf(certificate), Text(bio.get())};
}

}  // namespace

void X509Free::operator()(X509* x) const { X509_free(x); }
void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

TestAuthority::TestAuthority(const std::string& name)
    : key_(NewKey()), certificate_(Make(name, key_.get(), {}, nullptr, nullptr)) {}

std::string TestAuthority::CertificatePem() const { return CertificatePemOf(certificate_.get()); }

TlsIdentity TestAuthority::Issue(const std::vector<std::string>& hosts) const {
    const Key key = NewKey();
    // hosts must not be empty, because its first entry becomes the common name.
    const Certificate certificate =
        Make(hosts.front(), key.get(), hosts, certificate_.get(), key_.get());
    return Identity(certificate.get(), key.get());
}

TlsIdentity SelfSigned(const std::vector<std::string>& hosts) {
    const Key key = NewKey();
    // Signed with its own key, yet with hosts it is still a server certificate, not an authority.
    const Certificate certificate = Make(hosts.front(), key.get(), hosts, nullptr, nullptr);
    return Identity(certificate.get(), key.get());
}

}  // namespace calendar_test
