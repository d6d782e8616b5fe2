// The HTTPS client against a scripted loopback server, so the wire format itself is checked.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helpers/scripted_server.hpp"
#include "support/http_client.hpp"

namespace mirelo::support {
namespace {

using namespace std::chrono_literals;
using http_test::closed_port;
using http_test::reply;
using http_test::Reply;
using http_test::ScriptedServer;

// Every client sends this token as a default header, and each failure test checks that the error
// text never contains it, so an error message that echoes request headers would be caught.
constexpr std::string_view kToken = "tok-SECRET-1234";

// Every client built here carries the same user agent and default headers; wait and total stay
// unset and cancel stays an empty function unless a test passes them. A creation failure is
// reported through EXPECT_TRUE together with the error's display text.
HttpClient make_client(std::optional<std::chrono::milliseconds> wait = std::nullopt,
                       std::optional<std::chrono::milliseconds> total = std::nullopt,
                       std::function<bool()> cancel = {}) {
  HttpClientOptions options;
  options.user_agent = "mirelo/test";
  options.default_headers = {{"Theme-Authorization", std::string(kToken)}, {"Accept", "application/json"}};
  options.wait_timeout = wait;
  options.total_timeout = total;
  options.cancel = std::move(cancel);
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client) << client.error().display();
  return std::move(*client);
}

HttpRequest request_to(std::string url, std::string method = "GET") {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

// Cuts at the blank line but keeps its first CRLF (find + 2), so the last header line still ends
// in "\r\n" and searches for "\r\nName: value\r\n" match every header, the last one included.
std::string head_of(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 2);
}

// The two scripted replies are served in order, and connections() equal to 1 shows the second
// request went over the connection opened by the first. The DELETE has no body, so it must carry
// no Content-Length header at all.
TEST(SupportHttpClient, SendsDefaultHeadersAndReusesOneConnection) {
  ScriptedServer server({{reply(200, "OK", "first")}, {reply(200, "OK", "second")}});
  HttpClient client = make_client();
  auto first = client.send(request_to(server.url("/api/tree")));
  auto second = client.send(request_to(server.url("/api/files/a.css"), "DELETE"));
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "first");
  EXPECT_EQ(first->declared_length, 5u);
  EXPECT_EQ(second->body, "second");
  EXPECT_EQ(server.connections(), 1);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string head = head_of(requests[0]);
  EXPECT_TRUE(head.starts_with("GET /api/tree HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nTheme-Authorization: tok-SECRET-1234\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: mirelo/test\r\n"), std::string::npos) << head;
  EXPECT_TRUE(requests[1].starts_with("DELETE /api/files/a.css HTTP/1.1\r\n")) << requests[1];
  EXPECT_EQ(requests[1].find("Content-Length"), std::string::npos) << requests[1];
}

TEST(SupportHttpClient, MultipartBodyHasExactPartsInOrder) {
  ScriptedServer server({{reply(201, "Created", "{}")}, {reply(200, "OK", "")}});
  HttpClient client = make_client();
  // The length 9 is given explicitly so the NUL does not end the string; the part also holds a
  // CRLF, a line starting with "--" and a high byte, all of which must reach the body byte for
  // byte.
  const std::string content("a\0b\r\n--x\xff", 9);
  // POST and PATCH are both sent so the multipart encoding is shown not to depend on the method.
  for (const std::string method : {"POST", "PATCH"}) {
    HttpRequest request = request_to(server.url("/files"), method);
    // The two nullopts mean no filename and no content type, so the first part gets only a
    // Content-Disposition line.
    request.form = {{"file[path]", "assets/img/logo.png", std::nullopt, std::nullopt},
                    {"file[content]", content, "logo.png", "application/octet-stream"}};
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().display();
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t index = 0; index < 2; ++index) {
    const std::string& raw = requests[index];
    EXPECT_TRUE(raw.starts_with(index == 0 ? "POST /files HTTP/1.1\r\n" : "PATCH /files HTTP/1.1\r\n"))
        << raw;
    const std::string marker = "Content-Type: multipart/form-data; boundary=";
    const auto at = raw.find(marker);
    ASSERT_NE(at, std::string::npos) << raw;
    // The boundary is whatever follows "boundary=" up to the end of that header line, so the
    // expected body below is built from the value actually sent.
    const std::string boundary = raw.substr(at + marker.size(), raw.find("\r\n", at) - at - marker.size());
    const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
    // The whole body is compared at once, so an extra part header, a missing CRLF, a reordered
    // part or a missing closing "--" fails the test.
    EXPECT_EQ(body,
              "--" + boundary +
                  "\r\nContent-Disposition: form-data; name=\"file[path]\"\r\n\r\n"
                  "assets/img/logo.png\r\n--" +
                  boundary +
                  "\r\nContent-Disposition: form-data; name=\"file[content]\"; filename=\"logo.png\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                  content + "\r\n--" + boundary + "--\r\n");
    // The declared length must equal the body size exactly, and with no chunked encoding and no
    // Expect header the body goes out in one piece right after the head.
    EXPECT_NE(raw.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("Transfer-Encoding"), std::string::npos);
    EXPECT_EQ(raw.find("Expect:"), std::string::npos);
  }
  // Each request draws a fresh boundary.
  EXPECT_NE(requests[0].substr(requests[0].find("boundary="), 60),
            requests[1].substr(requests[1].find("boundary="), 60));
}

// One body-limit case: limit becomes body_limit, refuse_declared becomes
// refuse_declared_over_limit, and kept and over are the expected body size and body_over_limit
// flag.
struct BodyCase {
  const char* name;
  std::string raw;
  std::uint64_t limit;
  bool refuse_declared;
  std::size_t kept;
  bool over;
};

// Builds a response with no Content-Length, one chunk of size bytes and the closing zero chunk;
// the size line is hex, so 999 gives "3e7\r\n".
std::string chunked(std::size_t size) {
  std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char length[32];
  std::snprintf(length, sizeof length, "%zx\r\n", size);
  return raw + length + std::string(size, 'c') + "\r\n0\r\n\r\n";
}

// A body of exactly the limit is kept whole and not over. One byte over with a declared length is
// read fully when refusal is off (1001 kept) and dropped unread when on (0 kept). An undeclared
// 300000-byte body stops at limit + 1 = 1001 bytes, the extra byte being what marks it over. A
// zero limit with an empty body is not over.
TEST(SupportHttpClient, BodyLimitStopsOneBytePastTheLimit) {
  const std::vector<BodyCase> cases{
      {"exactly the limit", reply(200, "OK", std::string(1000, 'b')), 1000, true, 1000, false},
      {"one byte over, declared, read anyway", reply(200, "OK", std::string(1001, 'b')), 1000, false, 1001,
       true},
      {"one byte over, declared, refused unread", reply(200, "OK", std::string(1001, 'b')), 1000, true, 0,
       true},
      {"far over, undeclared", chunked(300'000), 1000, true, 1001, true},
      {"under, undeclared", chunked(999), 1000, true, 999, false},
      {"empty", reply(200, "OK", ""), 0, true, 0, false},
  };
  for (const auto& test : cases) {
    ScriptedServer server({{test.raw, 0ms, true}});
    HttpClient client = make_client();
    HttpRequest request = request_to(server.url());
    request.body_limit = test.limit;
    request.refuse_declared_over_limit = test.refuse_declared;
    auto response = client.send(request);
    ASSERT_TRUE(response) << test.name << ": " << response.error().display();
    EXPECT_EQ(response->body.size(), test.kept) << test.name;
    EXPECT_EQ(response->body_over_limit, test.over) << test.name;
  }
}

// A 404 is still a successful send with its status; skip_error_body only decides whether its body
// is dropped (empty) or returned.
TEST(SupportHttpClient, ErrorStatusBodyIsSkippedUnlessAsked) {
  for (const bool skip : {true, false}) {
    ScriptedServer server({{reply(404, "Not Found", "secret error page"), 0ms, true}});
    HttpClient client = make_client();
    HttpRequest request = request_to(server.url());
    request.skip_error_body = skip;
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, skip ? "" : "secret error page");
  }
}

// The 302 comes back as the response itself, and the server records a single request, so the
// Location target is never fetched.
TEST(SupportHttpClient, RedirectIsReturnedNotFollowed) {
  ScriptedServer server({{reply(302, "Found", "", "Location: /elsewhere\r\n")}});
  HttpClient client = make_client();
  auto response = client.send(request_to(server.url("/tree")));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

// Truncated: 100 bytes declared but only 9 sent. Total limit: the reply is delayed 1000 ms against
// a 300 ms total. Header: one line of 110000 bytes. A refused connection to closed_port() is
// checked after the loop, and every error text must leave out the token.
TEST(SupportHttpClient, TransportFailuresCarryLibcurlTextWithoutTheToken) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::optional<std::chrono::milliseconds> idle, total;
    std::string expected_start;
  };
  const std::vector<Case> cases{
      {"truncated body",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", 0ms, true}},
       {},
       {},
       "Transferred a partial file: "},
      {"total limit", {{reply(200, "OK", "late"), 1000ms}}, {}, 300ms, "Timeout was reached: "},
      // libcurl holds one header line in at most 100 KB and calls a longer one "Out of memory".
      {"header line over 100 KB",
       {{"HTTP/1.1 200 OK\r\nX-Big: " + std::string(110'000, 'h') + "\r\nContent-Length: 2\r\n\r\n[]"}},
       {},
       {},
       "Response header too large: a header line exceeds 100 KB"},
  };
  for (const auto& test : cases) {
    ScriptedServer server(test.replies);
    HttpClient client = make_client(test.idle, test.total);
    auto response = client.send(request_to(server.url()));
    ASSERT_FALSE(response) << test.name;
    const std::string text = response.error().display();
    EXPECT_TRUE(text.starts_with(test.expected_start)) << test.name << ": " << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
  HttpClient client = make_client();
  auto refused = client.send(request_to("http://127.0.0.1:" + std::to_string(closed_port()) + "/tree"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("Couldn't connect to server"))
      << refused.error().display();
  EXPECT_EQ(refused.error().display().find(kToken), std::string::npos);
}

// The wait limit covers the whole wait for the head and the body's stalls; a body limit
// covers the whole body. A server that trickles a byte at a time beats neither.
TEST(SupportHttpClient, WaitLimitsHoldAgainstServersThatTrickle) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::chrono::milliseconds> body_timeout;
    std::string expected;  // empty: the request succeeds
  };
  // The head is 39 bytes and declares a 40-byte body.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
  const std::string body(40, 'b');
  // At 50 ms between bytes, the trickled head takes about two seconds, well past the 500 ms wait
  // although no single gap reaches it. The stalled body sends 4 of its 40 bytes and then nothing.
  // The trickled body overruns a 500 ms body_timeout in total, yet succeeds without one because no
  // gap reaches the 500 ms wait.
  const std::vector<Case> cases{
      {"silent server", {""}, {}, "Timeout was reached: no response within 500 ms"},
      {"head trickled",
       {"", 0ms, false, head + body, 50ms},
       {},
       "Timeout was reached: no response within 500 ms"},
      {"body stalls", {head + "0123"}, {}, "Timeout was reached: no data for 500 ms"},
      {"body trickled past its limit",
       {head, 0ms, false, body, 50ms},
       500ms,
       "Timeout was reached: response body not complete within 500 ms"},
      // Without a body limit, a steady body may take longer than one wait.
      {"body trickled without a body limit", {head, 0ms, false, body, 50ms}, {}, ""},
  };
  for (const auto& test : cases) {
    ScriptedServer server({test.reply});
    HttpClient client = make_client(500ms);
    HttpRequest request = request_to(server.url());
    request.body_timeout = test.body_timeout;
    auto response = client.send(request);
    if (test.expected.empty()) {
      ASSERT_TRUE(response) << test.name << ": " << response.error().display();
      EXPECT_EQ(response->body, body) << test.name;
    } else {
      ASSERT_FALSE(response) << test.name;
      EXPECT_EQ(response.error().display(), test.expected) << test.name;
    }
  }
}

// The cancel callback turns true only once the server has recorded a request. No wait or total
// limit is set and the server never answers, so the cancel callback alone ends the call.
TEST(SupportHttpClient, CancelAbandonsARequestWaitingForAnAnswer) {
  ScriptedServer server({{""}});  // never answers
  // Cancelled only once the request is out, so the abandoned part is the wait itself.
  HttpClient client =
      make_client(std::nullopt, std::nullopt, [&server] { return !server.requests().empty(); });
  auto response = client.send(request_to(server.url()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().display(), "Request abandoned");
}

// A file URL fails with "Unsupported protocol", so only http and https URLs are sent.
TEST(SupportHttpClient, OnlyHttpAndHttpsAreSpoken) {
  HttpClient client = make_client();
  auto response = client.send(request_to("file:///etc/passwd"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().display().starts_with("Unsupported protocol")) << response.error().display();
}

// Known codes get their reason phrase, while 306, 419, 509 and 599 get the unknown marker even
// though they sit beside known codes, so phrases are looked up by exact code, not by range.
TEST(SupportHttpStatus, ReasonPhrases) {
  const std::vector<std::pair<long, std::string>> cases{
      {302, "302 Found"},
      {401, "401 Unauthorized"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {419, "419 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_with_reason(status), text);
}

}  // namespace
}  // namespace mirelo::support
