// Certificates for the HTTPS download tests, made when the tests run and never kept: a
// certificate authority with the server certificates it issues, and server certificates that
// sign themselves. Keys are EC P-256, quick to make.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace calendar_test {

// A server certificate and its private key, as PEM text.
struct TlsIdentity {
    std::string certificate_pem;
    std::string key_pem;
};

struct X509Free {
    void operator()(X509* x) const;
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const;
};

class TestAuthority {
public:
    explicit TestAuthority(const std::string& name);

    // The authority's own certificate: what a client trusts to accept what it issues.
    std::string CertificatePem() const;
    // A server certificate for `hosts`, each an IPv4 address or a DNS name.
    TlsIdentity Issue(const std::vector<std::string>& hosts) const;

private:
    std::unique_ptr<EVP_PKEY, KeyFree> key_;
    std::unique_ptr<X509, X509Free> certificate_;
};

// A server certificate for `hosts` signed by its own key: no authority vouches for it.
TlsIdentity SelfSigned(const std::vector<std::string>& hosts);

}  // namespace calendar_test
