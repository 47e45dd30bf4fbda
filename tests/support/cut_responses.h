#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What a server sends before it closes the connection, and the body that
// this delivers: none for a response cut short.
struct ClosedResponse {
  const char* where;  // where the response is cut, or how it is complete
  std::string bytes;
  bool complete;
  std::string body;
};

// Responses cut at every place where a connection can drop before the
// response is complete, then responses that a server may end by closing the
// connection, which are complete as HTTP counts them.
inline std::vector<ClosedResponse> ClosedResponses() {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string sized = status + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
  const std::string chunked = status + "Transfer-Encoding: chunked\r\n\r\n";
  const bool cut = false;
  const bool complete = true;
  return {
      {"cut in the status line", "HTTP/1.1 20", cut, ""},
      {"cut after the status line", status, cut, ""},
      {"cut in a header line", status + "Content-Le", cut, ""},
      {"cut between two header lines", status + "Content-Type: text/plain\r\n", cut, ""},
      {"cut before the blank line of headers without a length", status + "Connection: close\r\n",
       cut, ""},
      {"cut in the headers of the response after a 100 Continue",
       "HTTP/1.1 100 Continue\r\n\r\n" + status + "Content-Le", cut, ""},
      {"cut in the headers of a redirect", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n", cut,
       ""},
      {"cut before the body", sized, cut, ""},
      {"cut inside the body", sized + "hel", cut, ""},
      {"cut inside a chunk header", chunked + "5\r\nhello\r\n1", cut, ""},
      {"cut inside a chunk", chunked + "5\r\nhel", cut, ""},
      {"cut before the last chunk", chunked + "5\r\nhello\r\n", cut, ""},
      {"a body ended by the close", status + "Connection: close\r\n\r\nhello", complete, "hello"},
      {"an empty body ended by the close", status + "Connection: close\r\n\r\n", complete, ""},
      {"a body of its announced length", sized + "hello", complete, "hello"},
      {"a complete chunked body", chunked + "5\r\nhello\r\n0\r\n\r\n", complete, "hello"},
  };
}

}  // namespace testing_support
