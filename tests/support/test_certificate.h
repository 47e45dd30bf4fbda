#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace testing_support {

// A fresh self-signed certificate and its private key in a temporary
// directory, made with the openssl command, for a TLS server on 127.0.0.1.
class TestCertificate {
 public:
  // subject_alt_name names what the certificate is valid for, in openssl's
  // notation: "IP:127.0.0.1" matches the loopback server's URLs,
  // "DNS:localhost" does not.
  explicit TestCertificate(const std::string& subject_alt_name = "IP:127.0.0.1");

  // The certificate in PEM; a client that trusts this file trusts the server.
  const std::string& cert_path() const { return cert_path_; }
  const std::string& key_path() const { return key_path_; }

  // A TLS server presenting this certificate, for LoopbackServer.
  std::unique_ptr<httplib::Server> MakeServer() const;

 private:
  TempDir dir_;
  std::string cert_path_;
  std::string key_path_;
};

}  // namespace testing_support
