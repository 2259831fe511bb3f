// The "http" service against a local server.
#include <atomic>
#include <thread>

#include "platform/services.h"
#include "platform/services/service_util.h"
#include "support.h"
#include "test_server.h"

namespace {

using platform::Json;
using platform::services::base64_decode;
using platform::services::base64_encode;
using testsupport::Call;

// A one-way latch the server waits on; the guard keeps a broken client from
// stalling the server forever.
class Gate {
 public:
  // Stays open once opened, so a handler that arrives later passes straight through; notify_all
  // releases those already waiting.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Needed when one gate serves several rounds. Call it before the request that is to open the
  // gate, or that opening may be wiped out.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  // True once the gate is open, false if 20 seconds pass first. The condition is checked before
  // sleeping, so an open() that came earlier is not missed.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Byte i is i * 7 + i / 251, cut to 8 bits. The first term alone would repeat every 256 bytes and
// hide a lost or doubled block of that size; the second shifts it, so that byte 0 is 0 but byte
// 256 is (1792 + 1) & 0xFF = 1.
std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// 24 MiB, twelve times the unread budget of 2 MiB that one test sets.
constexpr size_t kBigBody = 24u << 20;

class HttpServiceTest : public ::testing::Test {
 protected:
  using Connection = testsupport::TestServer::Connection;
  using Request = testsupport::TestServer::Request;

  // Sets up the routes, starts the server, and only then allows its origin, because the port is
  // not known earlier. The handlers run alongside the test, which steers them through the gates.
  void SetUp() override {
    // The test decides when each further chunk leaves. If a gate gives up, the handler returns
    // without the final chunk, so the answer does not pass for a complete one.
    server_.route("/gated", [this](const Request&, Connection& c) {
      c.begin_chunked(200, {{"Content-Type", "text/event-stream"}});
      c.chunk("first");
      if (!first_read_.wait()) return;
      c.chunk("second");
      if (!second_read_.wait()) return;
      c.chunk("third");
      c.end_chunks();
    });
    // Runs until a chunk can no longer be written, that is, until the client has gone. Opening
    // endless_closed_ is how the tests learn that the transfer really ended.
    server_.route("/endless", [this](const Request&, Connection& c) {
      c.begin_chunked(200, {{"Content-Type", "text/event-stream"}});
      while (c.chunk("tick\n")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      endless_closed_.open();
    });
    server_.route("/slow-head", [this](const Request&, Connection& c) {
      // The result is ignored: the answer goes out when the gate opens or after 20 seconds.
      slow_head_.wait();
      c.respond(200, "OK", {}, "late");
    });
    server_.route("/early-hints", [](const Request&, Connection& c) {
      // Written by hand, since an interim answer has to go ahead of the real one on the same
      // connection.
      c.write("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n");
      c.respond(200, "OK", {{"X-Final", "yes"}}, "after hints");
    });
    server_.route("/status", [](const Request& req, Connection& c) {
      // Takes the number after the equals sign: "/status?code=204" gives 204. A path without a
      // number would make stoi throw.
      int status = std::stoi(req.path.substr(req.path.find('=') + 1));
      c.respond(status, "Whatever", {}, "status body");
    });
    // One header name comes twice and one value holds a byte above 0x7F that is not UTF-8, for the
    // test of the reported head. Status 201 tells this answer from a plain 200.
    server_.route("/headers", [](const Request&, Connection& c) {
      c.respond(201, "Created", {{"X-Multi", "one"}, {"X-Multi", "two"}, {"X-Latin", "caf\xe9"},
                                 {"Content-Type", "text/plain"}}, "hello");
    });
    server_.route("/redirect-in", [](const Request&, Connection& c) { c.respond(302, "Found", {{"Location", "/headers"}}, ""); });
    // The same server under another host name: outside the allowed origin, yet a redirect wrongly
    // followed would still arrive here and raise the hit count.
    server_.route("/redirect-out", [this](const Request&, Connection& c) {
      c.respond(302, "Found", {{"Location", "http://localhost:" + std::to_string(server_.port()) + "/headers"}}, "");
    });
    server_.route("/big", [](const Request&, Connection& c) { c.respond(200, "OK", {}, pattern_bytes(kBigBody)); });
    // Two Location headers: curl follows the first one.
    server_.route("/double-out", [this](const Request&, Connection& c) {
      c.respond(302, "Found", {{"Location", "http://localhost:" + std::to_string(server_.port()) + "/headers"},
                               {"Location", "/headers"}}, "");
    });
    server_.route("/double-in", [this](const Request&, Connection& c) {
      c.respond(302, "Found", {{"Location", "/headers"},
                               {"Location", "http://localhost:" + std::to_string(server_.port()) + "/headers"}}, "");
    });
    // Half an answer, then nothing until the test ends.
    server_.route("/stall", [this](const Request&, Connection& c) {
      // Promises 100 bytes and sends 10, so the client must keep waiting for the rest.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nfirst part");
      slow_head_.wait();
    });
    // Sends back what arrived, so that a test can compare it with what the page asked for. The
    // body goes as base64 because its bytes need not be valid text in JSON.
    server_.route("/echo", [this](const Request& req, Connection& c) {
      {
        // The handler adds to the list while the test may be reading it through seen().
        std::lock_guard<std::mutex> lock(seen_mutex_);
        seen_.push_back(req.method);
      }
      Json headers = Json::array();
      for (const auto& [name, value] : req.headers) headers.push_back(Json::array({name, value}));
      c.respond(200, "OK", {{"Content-Type", "application/json"}},
                Json{{"method", req.method}, {"headers", headers}, {"body", base64_encode(req.body)}}.dump());
    });
    port_ = server_.start();
    ASSERT_GT(port_, 0);
    app_.mutable_context().access_policy = std::make_shared<testsupport::OriginPolicy>(origin());
  }

  void TearDown() override {
    // Let every parked handler finish before the server stops.
    first_read_.open();
    second_read_.open();
    slow_head_.open();
    // Goes before the server stops, since the /endless handler leaves its loop only when its
    // client is gone.
    http_.reset();
    server_.stop();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Hands the operation to the service and returns without waiting, so a test can look at a call
  // that is still open or have several under way. It expects the service to know the operation.
  std::shared_ptr<Call> call(const std::string& op, Json args, const std::string& window = "main") {
    auto c = Call::make("plugin:http|" + op, std::move(args), window);
    EXPECT_TRUE(http_->handle(app_, op, c)) << op;
    return c;
  }

  // Calls and waits; the answer must be a resolution.
  Json ok(const std::string& op, Json args, const std::string& window = "main") {
    auto c = call(op, std::move(args), window);
    EXPECT_TRUE(c->wait()) << op << " was never answered";
    EXPECT_FALSE(c->rejected()) << op << ": " << c->rejected().value_or("");
    // After a failure this is a null value: the failure is recorded and the test carries on.
    return c->resolved().value_or(Json());
  }

  // The counterpart of ok: the call must be rejected, and its error text is returned. If it
  // resolved instead, the failure is recorded and the text is empty.
  std::string refused(const std::string& op, Json args, const std::string& window = "main") {
    auto c = call(op, std::move(args), window);
    EXPECT_TRUE(c->wait()) << op << " was never answered";
    EXPECT_FALSE(c->resolved()) << op << " resolved with " << c->resolved().value_or(Json()).dump();
    return c->rejected().value_or("");
  }

  // Creates a request and returns its id, with nothing sent until fetch_send. Data is base64 text,
  // or null for no body. An answer that is no unsigned number records a failure and gives 0.
  uint64_t fetch(const std::string& path, const std::string& method = "GET", Json headers = Json::array(),
                 Json data = nullptr, const std::string& window = "main") {
    Json rid = ok("fetch", {{"clientConfig", {{"method", method}, {"url", origin() + path}, {"headers", headers},
                                              {"data", data}}}},
                  window);
    EXPECT_TRUE(rid.is_number_unsigned()) << rid.dump();
    return rid.is_number_unsigned() ? rid.get<uint64_t>() : 0;
  }

  // One read: the decoded bytes, and whether they were the last.
  std::pair<std::string, bool> read(uint64_t rid) {
    Json chunk = ok("fetch_read_body", {{"rid", rid}});
    // The fallback "!" is not base64, so an answer without data fails the check below instead of
    // passing for an empty chunk.
    auto bytes = base64_decode(chunk.value("data", std::string("!")));
    EXPECT_TRUE(bytes.has_value()) << chunk.dump();
    return {bytes.value_or(""), chunk.value("done", false)};
  }

  std::string read_all(uint64_t rid) {
    std::string body;
    for (;;) {
      auto [data, done] = read(rid);
      // A failed read reports done as false, so without this check the loop would never end. It
      // looks at the whole test: an earlier failed expectation also cuts the body short after one
      // read.
      if (::testing::Test::HasFailure()) return body;
      body += data;
      if (done) return body;
    }
  }

  // An origin with nothing listening on it, made the scope.
  std::string closed_origin() {
    // Starting and stopping a server yields a port that was free a moment ago. The scope moves
    // there too, so that a failure comes from the connection and not from the policy; from then on
    // server_ is out of scope.
    testsupport::TestServer probe;
    int closed_port = probe.start();
    probe.stop();
    std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);
    app_.mutable_context().access_policy = std::make_shared<testsupport::OriginPolicy>(closed);
    return closed;
  }

  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    return seen_;
  }

  testsupport::TestServer server_;
  std::mutex seen_mutex_;
  std::vector<std::string> seen_;  // methods that reached /echo
  int port_ = 0;
  // The first three are opened by the test and waited on by the server; endless_closed_ works the
  // other way round.
  Gate first_read_, second_read_, slow_head_, endless_closed_;
  testsupport::TestApp app_;
  platform::ServicePtr http_ = platform::services::http();
};

TEST_F(HttpServiceTest, StreamsTheBodyChunkByChunkAsItArrives) {
  uint64_t rid = fetch("/gated");
  Json head = ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(head["rid"], rid);
  EXPECT_EQ(head["url"], origin() + "/gated");

  // The server holds back the rest until this chunk was read.
  auto first = read(rid);
  EXPECT_EQ(first, std::make_pair(std::string("first"), false));
  first_read_.open();
  auto second = read(rid);
  EXPECT_EQ(second, std::make_pair(std::string("second"), false));
  second_read_.open();
  // read_all, because the end may come together with "third" or in a read of its own.
  EXPECT_EQ(read_all(rid), "third");
  // Read to the end: the request is released.
  EXPECT_EQ(refused("fetch_read_body", {{"rid", rid}}), "unknown request id: " + std::to_string(rid));
}

TEST_F(HttpServiceTest, ReadWaitsForTheNextChunk) {
  uint64_t rid = fetch("/gated");
  ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(read(rid).first, "first");
  // "first" has been taken and the server is held at its gate, so this read has nothing to return
  // until the gate opens.
  auto pending = call("fetch_read_body", {{"rid", rid}});
  EXPECT_FALSE(pending->answered());
  first_read_.open();
  ASSERT_TRUE(pending->wait());
  ASSERT_TRUE(pending->resolved());
  EXPECT_EQ(base64_decode((*pending->resolved())["data"].get<std::string>()), "second");
}

TEST_F(HttpServiceTest, RefusesUrlsOutsideTheScopeBeforeSending) {
  // The first three each change one part of the allowed origin: host name, port or scheme. The
  // test demands the same error for all, malformed ones included.
  for (const std::string& url : {"http://localhost:" + std::to_string(port_) + "/echo",
                                 "http://127.0.0.1:" + std::to_string(port_ + 1) + "/echo",
                                 "https://127.0.0.1:" + std::to_string(port_) + "/echo", std::string("file:///etc/passwd"),
                                 // in scope by its text, but not a URL curl accepts
                                 origin() + "/a b", origin() + "/\r\nX-Injected: 1"}) {
    EXPECT_EQ(refused("fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", Json::array()}}}}),
              "url not allowed on the configured scope: " + url);
  }
  EXPECT_EQ(server_.hits(), 0);
}

TEST_F(HttpServiceTest, RefusesARedirectOutOfScope) {
  uint64_t rid = fetch("/redirect-out");
  EXPECT_EQ(refused("fetch_send", {{"rid", rid}}),
            "url not allowed on the configured scope: http://localhost:" + std::to_string(port_) + "/headers");
  EXPECT_EQ(server_.hits(), 1);  // the target was never asked
}

TEST_F(HttpServiceTest, FollowsARedirectInScopeAndReportsTheResponseHead) {
  uint64_t rid = fetch("/redirect-in");
  Json head = ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["statusText"], "Created");
  // The address after the redirect, not the one the page asked for.
  EXPECT_EQ(head["url"], origin() + "/headers");
  // A list of pairs and not a map, which would keep just one of the two X-Multi values.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& pair : head["headers"]) headers.emplace_back(pair[0], pair[1]);
  auto has = [&](const std::string& name, const std::string& value) {
    return std::find(headers.begin(), headers.end(), std::make_pair(name, value)) != headers.end();
  };
  EXPECT_TRUE(has("X-Multi", "one"));
  EXPECT_TRUE(has("X-Multi", "two"));
  EXPECT_TRUE(has("X-Latin", "caf\u00e9"));  // one character per byte
  EXPECT_TRUE(has("Content-Type", "text/plain"));
  EXPECT_EQ(read_all(rid), "hello");
}

TEST_F(HttpServiceTest, InterimAnswersAreSkipped) {
  uint64_t rid = fetch("/early-hints");
  Json head = ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 200);
  bool has_final = false, has_hint = false;
  for (const auto& pair : head["headers"]) {
    has_final = has_final || pair[0] == "X-Final";
    // Link came with the 103 answer, so finding it here would mean that the two heads were mixed.
    has_hint = has_hint || pair[0] == "Link";
  }
  EXPECT_TRUE(has_final);
  EXPECT_FALSE(has_hint);
  EXPECT_EQ(read_all(rid), "after hints");
}

TEST_F(HttpServiceTest, SendsMethodHeadersAndBodyUnchanged) {
  // The length is given because the text starts with a NUL, where a plain C string would end.
  std::string body("\x00\x01binary\xff\r\n", 11);
  // Data is what the page passes in, body the bytes the server must receive.
  struct Case {
    std::string method;
    Json headers;
    Json data;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST", Json::array({{"Content-Type", "application/json"}, {"X-Token", "abc"}}), base64_encode("{\"a\":1}"),
       "{\"a\":1}"},
      {"PUT", Json::array({{"X-Empty", ""}}), base64_encode(body), body},
      {"PATCH", Json::array(), base64_encode(""), ""},
      {"DELETE", Json::array({{"Authorization", "Bearer t"}}), nullptr, ""},
      {"GET", Json::array({{"Accept", "text/event-stream"}}), nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    uint64_t rid = fetch("/echo", c.method, c.headers, c.data);
    ok("fetch_send", {{"rid", rid}});
    Json echo = Json::parse(read_all(rid));
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(base64_decode(echo["body"].get<std::string>()), c.body);
    std::map<std::string, std::string> got;
    for (const auto& pair : echo["headers"]) got[pair[0].get<std::string>()] = pair[1].get<std::string>();
    for (const auto& pair : c.headers) EXPECT_EQ(got[pair[0].get<std::string>()], pair[1].get<std::string>()) << pair[0];
    bool sent_type = std::any_of(c.headers.begin(), c.headers.end(), [](const Json& p) { return p[0] == "Content-Type"; });
    // No form type or 100-continue wait added on the page's behalf.
    if (!sent_type) {
      EXPECT_EQ(got.count("Content-Type"), 0u);
    }
    EXPECT_EQ(got.count("Expect"), 0u);
    // Empty data is not the same as null: the PATCH case passes "", which still counts as a body
    // and must announce a Content-Length of 0.
    if (!c.data.is_null()) {
      EXPECT_EQ(got["Content-Length"], std::to_string(c.body.size()));
    }
  }
}

TEST_F(HttpServiceTest, BodilessAnswersCarryNoBody) {
  for (int status : {204, 205, 304}) {
    SCOPED_TRACE(status);
    uint64_t rid = fetch("/status?code=" + std::to_string(status));
    Json head = ok("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], status);
    // Released with the head: there is nothing to read.
    EXPECT_EQ(refused("fetch_read_body", {{"rid", rid}}), "unknown request id: " + std::to_string(rid));
  }
  // The same route answers a GET with "hello"; for HEAD the status must come through without it.
  uint64_t rid = fetch("/headers", "HEAD");
  EXPECT_EQ(ok("fetch_send", {{"rid", rid}})["status"], 201);
}

// An HTTP error is still an answer: the send resolves, and only transport or scope failures reject
// it.
TEST_F(HttpServiceTest, ErrorStatusesStillDeliverTheirBody) {
  uint64_t rid = fetch("/status?code=404");
  Json head = ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 404);
  EXPECT_EQ(head["statusText"], "Whatever");  // the server's own reason phrase
  EXPECT_EQ(read_all(rid), "status body");
}

TEST_F(HttpServiceTest, CancelStopsTheTransfer) {
  // Either operation must end a running transfer and release its id.
  for (const std::string op : {"fetch_cancel", "fetch_cancel_body"}) {
    SCOPED_TRACE(op);
    // The first round leaves the gate open. Without this the second round's wait would return at
    // once and prove nothing.
    endless_closed_.reset();
    uint64_t rid = fetch("/endless");
    ok("fetch_send", {{"rid", rid}});
    EXPECT_NE(read(rid).first.find("tick"), std::string::npos);
    EXPECT_EQ(ok(op, {{"rid", rid}}), Json());
    EXPECT_EQ(refused("fetch_read_body", {{"rid", rid}}), "unknown request id: " + std::to_string(rid));
    // The server sees the connection go.
    EXPECT_TRUE(endless_closed_.wait());
  }
}

TEST_F(HttpServiceTest, CancelRejectsAWaitingSend) {
  uint64_t rid = fetch("/slow-head");
  // The server holds back its head, so this call is still open when the cancel comes. Cancelling
  // must answer it as well, or the page would wait forever.
  auto send = call("fetch_send", {{"rid", rid}});
  EXPECT_FALSE(send->answered());
  ok("fetch_cancel", {{"rid", rid}});
  ASSERT_TRUE(send->wait());
  EXPECT_EQ(send->rejected(), "the request was cancelled");
  // Cancelling again, or an id never given, is not an error.
  ok("fetch_cancel", {{"rid", rid}});
  ok("fetch_cancel_body", {{"rid", 999999}});
}

TEST_F(HttpServiceTest, LargeBodyArrivesWholeWhenReadSlowly) {
  uint64_t rid = fetch("/big");
  ok("fetch_send", {{"rid", rid}});
  // Let the transfer run ahead of the reader so that it has to pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string body = read_all(rid);
  EXPECT_EQ(body.size(), kBigBody);
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both 24 MiB strings on a mismatch.
  EXPECT_TRUE(body == pattern_bytes(kBigBody));
}

TEST_F(HttpServiceTest, TransportFailureRejectsSendWithCurlsText) {
  std::string closed = closed_origin();
  Json rid = ok("fetch", {{"clientConfig", {{"method", "GET"}, {"url", closed + "/x"}, {"headers", Json::array()}}}});
  std::string error = refused("fetch_send", {{"rid", rid}});
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  // Without its first letter the word matches in either case, "Connect" or "connect".
  EXPECT_NE(error.find("onnect"), std::string::npos) << error;
}

// The page sends its first read along with the send, before the head is back.
TEST_F(HttpServiceTest, AReadSentWithTheSendIsAnsweredOnceTheBodyIsThere) {
  struct Case {
    std::string path;
    std::string data;
    bool done;
  } cases[] = {
      {"/headers", "hello", true},       // a short answer comes whole, marked done
      {"/status?code=204", "", true},    // nothing to read
      {"/gated", "first", false},        // a stream gives what has come so far
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    uint64_t rid = fetch(c.path);
    auto send = call("fetch_send", {{"rid", rid}});
    // No wait in between: the read may come before the head is known and must then be held, not
    // refused. What makes it valid is the send before it; without one, a read is rejected as not
    // sent.
    auto read = call("fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(send->wait() && read->wait());
    ASSERT_TRUE(send->resolved()) << send->rejected().value_or("");
    ASSERT_TRUE(read->resolved()) << read->rejected().value_or("");
    EXPECT_EQ(base64_decode((*read->resolved())["data"].get<std::string>()), c.data);
    EXPECT_EQ((*read->resolved())["done"], c.done);
    // An answer marked done releases the request. The /gated stream is not done, so its id remains
    // in use.
    if (c.done) EXPECT_EQ(refused("fetch_read_body", {{"rid", rid}}), "unknown request id: " + std::to_string(rid));
  }
}

TEST_F(HttpServiceTest, AReadSentWithAFailingSendFailsWithIt) {
  std::string closed = closed_origin();
  Json rid = ok("fetch", {{"clientConfig", {{"method", "GET"}, {"url", closed + "/x"}, {"headers", Json::array()}}}});
  auto send = call("fetch_send", {{"rid", rid}});
  auto read = call("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(send->wait() && read->wait());
  ASSERT_TRUE(send->rejected() && read->rejected());
  // Both calls fail for one reason, so the waiting read gets the send's own text.
  EXPECT_EQ(*read->rejected(), *send->rejected());
}

TEST_F(HttpServiceTest, ARequestBelongsToTheWindowThatMadeIt) {
  uint64_t rid = fetch("/headers");
  // Another window gets the same error as for an id that does not exist, so it cannot tell that
  // the request is there.
  EXPECT_EQ(refused("fetch_send", {{"rid", rid}}, "sticky-1"), "unknown request id: " + std::to_string(rid));
  ok("fetch_cancel", {{"rid", rid}}, "sticky-1");  // no effect on another window's request
  EXPECT_EQ(ok("fetch_send", {{"rid", rid}})["status"], 201);
  // The body has not been read yet, so the id is still known and the error is about the second
  // send.
  EXPECT_EQ(refused("fetch_send", {{"rid", rid}}), "the request was already sent");
}

TEST_F(HttpServiceTest, MalformedArgumentsAreRefusedAndNothingIsSent) {
  const std::string url = origin() + "/echo";
  // error_part is the piece of the message that must name the faulty argument.
  struct Case {
    std::string op;
    Json args;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"fetch", Json::object(), "`clientConfig`"},
      {"fetch", {{"clientConfig", "GET"}}, "`clientConfig`"},
      {"fetch", {{"clientConfig", {{"method", "GE T"}, {"url", url}}}}, "`method`"},
      {"fetch", {{"clientConfig", {{"method", "GET"}}}}, "`url`"},
      {"fetch", {{"clientConfig", {{"url", url}, {"headers", Json::array({Json::array({"a b", "x"})})}}}}, "bad header name"},
      {"fetch", {{"clientConfig", {{"url", url}, {"headers", Json{{"X-A", "b"}}}}}}, "`headers`"},
      {"fetch", {{"clientConfig", {{"url", url}, {"headers", Json::array({Json::array({"X-A", 1})})}}}}, "`headers`"},
      {"fetch", {{"clientConfig", {{"url", url}, {"headers", Json::array({Json::array({"X-A", "b", "c"})})}}}}, "`headers`"},
      {"fetch", {{"clientConfig", {{"url", url}, {"headers", Json::array({Json::array({"X-A", "a\r\nX-Injected: 1"})})}}}}, "bad value"},
      {"fetch", {{"clientConfig", {{"url", url}, {"data", "not base64!"}}}}, "`data`"},
      {"fetch", {{"clientConfig", {{"url", url}, {"data", Json::array({1, 2})}}}}, "`data`"},
      {"fetch_send", Json::object(), "`rid`"},
      {"fetch_send", {{"rid", -1}}, "`rid`"},
      {"fetch_read_body", {{"rid", "1"}}, "`rid`"},
      {"fetch_cancel", {{"rid", 1.5}}, "`rid`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args.dump());
    std::string error = refused(c.op, c.args);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  EXPECT_EQ(server_.hits(), 0);
  // Goes past the call helper, which expects handle to return true; false means that the service
  // does not know the operation.
  auto unknown = Call::make("plugin:http|fetch_everything", Json::object());
  EXPECT_FALSE(http_->handle(app_, "fetch_everything", unknown));
}

TEST_F(HttpServiceTest, ARedirectIsCheckedOnTheAddressCurlFollows) {
  // The first of two Location headers is the one followed: out of scope.
  uint64_t rid = fetch("/double-out");
  EXPECT_EQ(refused("fetch_send", {{"rid", rid}}),
            "url not allowed on the configured scope: http://localhost:" + std::to_string(port_) + "/headers");
  EXPECT_EQ(server_.hits(), 1);
  // In scope first: followed, whatever comes after it.
  rid = fetch("/double-in");
  Json head = ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["url"], origin() + "/headers");
  EXPECT_EQ(read_all(rid), "hello");
}

TEST_F(HttpServiceTest, NothingGoesOutBeforeFetchSend) {
  // The methods differ, DELETE here and PUT below, so the list kept by /echo tells which request
  // went out.
  uint64_t dropped = fetch("/echo", "DELETE");
  EXPECT_EQ(refused("fetch_read_body", {{"rid", dropped}}), "the request was not sent");
  // Given time, a transfer started by fetch would reach the server now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ok("fetch_cancel", {{"rid", dropped}});
  EXPECT_EQ(refused("fetch_send", {{"rid", dropped}}), "unknown request id: " + std::to_string(dropped));

  uint64_t sent = fetch("/echo", "PUT", Json::array(), base64_encode("x"));
  ok("fetch_send", {{"rid", sent}});
  read_all(sent);
  EXPECT_EQ(seen(), std::vector<std::string>{"PUT"});
}

TEST_F(HttpServiceTest, ARequestThePageStopsAskingAboutIsCancelledAndFreed) {
  // Replaces the service with one that drops a request after a second without interest. It must
  // come before the first fetch, as ids belong to the service that gave them.
  http_ = platform::services::http({.unread_timeout = std::chrono::seconds(1)});
  // A response read in part, then dropped.
  uint64_t rid = fetch("/endless");
  ok("fetch_send", {{"rid", rid}});
  EXPECT_NE(read(rid).first.find("tick"), std::string::npos);
  EXPECT_TRUE(endless_closed_.wait()) << "the transfer went on";
  EXPECT_EQ(refused("fetch_read_body", {{"rid", rid}}), "unknown request id: " + std::to_string(rid));
  // A request never sent.
  uint64_t unsent = fetch("/echo");
  // 2.5 seconds against a limit of one leaves room for a check that runs late.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(refused("fetch_send", {{"rid", unsent}}), "unknown request id: " + std::to_string(unsent));
  // A reader that waits is not idle, however long the server takes.
  uint64_t slow = fetch("/slow-head");
  auto send = call("fetch_send", {{"rid", slow}});
  // The same pause as above, but now a send is waiting, and that must keep the request alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(send->answered());
  slow_head_.open();
  ASSERT_TRUE(send->wait());
  EXPECT_TRUE(send->resolved());
  EXPECT_EQ(read_all(slow), "late");
}

TEST_F(HttpServiceTest, UnreadBodiesTogetherStayWithinTheBudgetAndArriveWhole) {
  // 2 MiB shared by four bodies of 24 MiB each, so nearly all of the data has to wait at the
  // server.
  constexpr size_t kBudget = 2u << 20;
  http_ = platform::services::http({.unread_budget = kBudget});
  std::vector<uint64_t> rids;
  for (int i = 0; i < 4; ++i) {
    rids.push_back(fetch("/big"));
    ok("fetch_send", {{"rid", rids.back()}});
  }
  // The bodies come in until the budget is full; then the transfers wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Half the budget is enough to go on, since the transfers may pause before it is exactly full.
  // The deadline keeps a transfer that never starts from hanging the test.
  while (platform::services::http_unread_bytes(http_) < kBudget / 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(platform::services::http_unread_bytes(http_), kBudget / 2);
  // Nobody reads during this half second, so a transfer that failed to pause would push the count
  // past the budget.
  for (int i = 0; i < 50; ++i) {
    ASSERT_LE(platform::services::http_unread_bytes(http_), kBudget);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A reader gets its whole body, the waiting ones included.
  const std::string expected = pattern_bytes(kBigBody);
  // The bodies are read one after another while the rest still hold their share of the budget. The
  // one being read must get on regardless, or this loop would hang.
  for (uint64_t rid : rids) EXPECT_TRUE(read_all(rid) == expected) << "request " << rid;
  // Each read has to give its bytes back; anything left over would shrink the budget for later
  // requests.
  EXPECT_EQ(platform::services::http_unread_bytes(http_), 0u);
}

TEST_F(HttpServiceTest, RequestsGoWithThePageThatMadeThem) {
  uint64_t mine = fetch("/endless", "GET", Json::array(), nullptr, "sticky-1");
  ok("fetch_send", {{"rid", mine}}, "sticky-1");
  uint64_t other = fetch("/headers");
  auto pending_read = call("fetch_read_body", {{"rid", mine}}, "sticky-1");
  // Must end the transfers of this window alone and release their ids, with no cancel from the
  // page.
  http_->page_closed(app_, "sticky-1");
  EXPECT_TRUE(endless_closed_.wait());
  EXPECT_EQ(refused("fetch_read_body", {{"rid", mine}}, "sticky-1"), "unknown request id: " + std::to_string(mine));
  // Only that it was answered matters: a "tick" may have come before the page closed, so the read
  // can have resolved or been rejected.
  ASSERT_TRUE(pending_read->wait());
  // The other window's request is untouched.
  EXPECT_EQ(ok("fetch_send", {{"rid", other}})["status"], 201);
  EXPECT_EQ(read_all(other), "hello");
}

TEST_F(HttpServiceTest, ATransferThatStallsMidAnswerEnds) {
  http_ = platform::services::http({.low_speed_time = std::chrono::seconds(1)});
  uint64_t rid = fetch("/stall");
  EXPECT_EQ(ok("fetch_send", {{"rid", rid}})["status"], 200);
  std::string body;
  // How many reads it takes is left open. Data is gathered until the low speed limit of one second
  // rejects a read; done must not appear, since 90 of the promised 100 bytes are missing.
  for (;;) {
    auto c = call("fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(c->wait());
    if (c->rejected()) {
      EXPECT_NE(c->rejected()->find("too slow"), std::string::npos) << *c->rejected();
      break;
    }
    body += base64_decode((*c->resolved())["data"].get<std::string>()).value_or("");
    ASSERT_FALSE((*c->resolved())["done"].get<bool>()) << "a stalled answer ended as complete";
  }
  EXPECT_EQ(body, "first part");
}

// The held key test in desktop_test.cpp starts its helper with the filter Base64.*, so this
// suite's name matters: if no test matched, gtest would set up no environments and the helper
// would never answer.
TEST(Base64, RoundTripsAndRejectsMalformedText) {
  // Lengths 0 to 3 cover each kind of padding; the others add NUL, high bytes and a longer run.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\0\xff\x10", 3), pattern_bytes(1000)}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // In turn: a length that is no multiple of four, a foreign character, data after the padding,
  // too much padding, padding in front, and a space inside.
  for (const char* bad : {"Zm9", "Zm9v!", "Zg=a", "Z===", "=Zm9", "Zm 9v"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
