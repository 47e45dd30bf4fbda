#pragma once

// Why a test of the shared tables skips in the Windows build: what Windows,
// or Wine that runs the tests, cannot show. One text per reason, so that
// every test skipping for it says the same.

namespace testing_support {

// HTTP/2 is offered over TLS through ALPN, which curl's Schannel backend
// turns off under Wine; the tests' HTTP/2 server, nginx, is a Linux program.
inline constexpr const char* kNoHttp2UnderWine =
    "HTTP/2 over TLS: curl's Schannel turns ALPN off under Wine, and the tests' HTTP/2 server "
    "(nginx) is a Linux program";

// The loopback servers speak TLS through OpenSSL, which the Windows build
// has not; the Windows build's TLS is tested against a server outside the
// test program (HttpClientTlsTest).
inline constexpr const char* kNoLoopbackTls =
    "the loopback servers have no TLS in the Windows build (no OpenSSL); HttpClientTlsTest "
    "tests TLS against a server outside the test program";

}  // namespace testing_support
