// Hostile connections: slow, silent and non-reading clients hold nothing a normal
// request needs, packed bodies are refused unread, heads are bounded exactly, only the
// service's own host names are taken, and kept-alive requests under load are all answered.
// Latencies are printed, not asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "service_harness.hpp"

using namespace svc;

namespace {

// Puts a live service under awkward connections and heavy load, and checks that it keeps answering
// correctly within a memory bound of 200 MiB, given here in KiB. Tasks are set up through the
// ordinary client; requests that need exact bytes, or connections left hanging, go through raw
// sockets, with head() building the text. Load tests count their results in atomics, join their
// threads and only then read the totals. Peak memory covers the whole life of the process, so
// set-up requests count towards it too.
constexpr long kMemoryBoundKib = 200 * 1024;
using Clock = std::chrono::steady_clock;

// Each test has a process of its own, so the memory peak of one cannot spoil the check in another.
// The service must be declared before the client, which needs its port.
class TransportTest : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service.port()};

  // Returns a complete head, closing blank line included. Each line in extra must end with its own
  // CR LF, and an empty token leaves out the Authorization line.
  std::string head(const std::string& method, const std::string& path, const std::string& token,
                   const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\n" + host_line(service.port()) +
           (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + extra + "\r\n";
  }

  // Twenty normal requests, each on a new connection with a generous time-out; all must
  // be answered. Prints the median and the slowest.
  void expect_normal_requests_answered(const Account& a, const std::string& while_what) {
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
      // A new client each time means a new connection, so the measured time includes being
      // accepted while the other sockets are held.
      httplib::Client fresh("127.0.0.1", service.port());
      fresh.set_connection_timeout(20, 0);
      fresh.set_read_timeout(20, 0);
      const auto start = Clock::now();
      auto r = fresh.Get("/api/v1/users/me", Api::headers(a.access));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // In a helper this assertion only leaves the helper. The calling test goes on, so it still
      // stops and joins its thread.
      ASSERT_TRUE(r) << while_what << ": no answer";
      EXPECT_EQ(r->status, 200) << while_what;
    }
    std::sort(ms.begin(), ms.end());
    // With 20 sorted times, index 10 is the upper of the two middle values.
    std::printf("[ latency  ] %s: median %.1f ms, slowest %.1f ms\n", while_what.c_str(), ms[10],
                ms.back());
  }
};

// Holds one kind of connection at a time, makes the normal requests meanwhile, then lets go of the
// sockets before the next kind.
TEST_F(TransportTest, NormalRequestsAreAnsweredWhileAttackersHoldTheirConnections) {
  Account a = guest(api);
  // A guest with tasks large enough that the list does not fit a socket's buffers.
  for (int i = 0; i < 60; ++i)
    new_task(api, a, {{"title", "大任务 " + std::to_string(i)}, {"description", std::string(9000, 'd')}});

  struct Attack {
    std::string what;
    int count;
    std::function<void(RawConnection&)> start;  // what each attacker sends, once
  };
  const std::vector<Attack> attacks = {
      {"128 clients trickling a body", 128,
       [&](RawConnection& c) {
         // Announces 100,000 bytes and sends one. The thread below adds a space every 200 ms, so
         // the body keeps moving but is never complete.
         c.send_all(head("POST", "/api/v1/tasks", "", "Content-Type: application/json\r\nContent-Length: 100000\r\n") + "{");
       }},
      {"128 heads announcing a body never sent", 128,
       [&](RawConnection& c) {
         c.send_all(head("POST", "/api/v1/auth/guest", "", "Content-Type: application/json\r\nContent-Length: 50\r\n"));
       }},
      {"1000 silent sockets", 1000, [](RawConnection&) {}},
      {"128 clients that do not read a large answer", 128,
       [&](RawConnection& c) {
         // The 60 descriptions of 9,000 characters make an answer of over 540,000 bytes, and the
         // client never reads it.
         c.send_all(head("GET", "/api/v1/tasks?limit=1000", a.access));
       }},
  };
  for (const auto& attack : attacks) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < attack.count; ++i) {
      held.push_back(std::make_unique<RawConnection>(service.port()));
      ASSERT_TRUE(held.back()->connected()) << attack.what;
      attack.start(*held.back());
    }
    // Trickling bodies go on while the normal requests are made.
    std::atomic<bool> trickle{attack.what.find("trickling") != std::string::npos};
    // Starts once all sockets are open, since the list must not change while the thread walks it.
    // For the other kinds the flag is already false and the thread ends at once.
    std::thread trickler([&] {
      while (trickle.load()) {
        for (auto& c : held) c->send_all(" ");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    expect_normal_requests_answered(a, attack.what);
    trickle = false;
    // The thread uses the held sockets, so it has to finish before they are destroyed at the end
    // of the round.
    trickler.join();
    EXPECT_TRUE(service.alive()) << attack.what;
    std::printf("[ memory   ] peak %ld KiB after %s\n", service.peak_memory_kib(), attack.what.c_str());
  }
  // The peak never falls, so one check at the end covers all rounds.
  EXPECT_LT(service.peak_memory_kib(), kMemoryBoundKib);
}

// Sends 160 × 25 = 4,000 requests, each client reusing its connection, and allows none to fail.
TEST_F(TransportTest, KeptAliveRequestsUnderLoadAreAllAnswered) {
  Account a = guest(api);
  const std::string id = new_task(api, a, {{"title", "共享"}})["id"];
  constexpr int kClients = 160, kEach = 25;
  std::atomic<int> answered{0}, lost{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      httplib::Client own("127.0.0.1", service.port());
      own.set_keep_alive(true);
      own.set_read_timeout(30, 0);
      for (int i = 0; i < kEach; ++i) {
        // Even turns patch the one shared task and odd turns read the list, so writes and reads
        // overlap. The remainder keeps progress between 0 and 100.
        auto r = i % 2 ? own.Get("/api/v1/tasks?limit=500", Api::headers(a.access))
                       : own.Patch("/api/v1/tasks/" + id, Api::headers(a.access),
                                   json{{"progress", (c + i) % 101}}.dump(), "application/json");
        if (r && r->status == 200) ++answered;
        else ++lost;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(answered.load(), kClients * kEach);
}

// Combines clients that never read with clients that ask without pause, to show that large answers
// do not pile up in memory.
TEST_F(TransportTest, AnswersToManyClientsAtOnceStayWithinMemory) {
  Account a = guest(api);
  // Enough large tasks that every page of the list is as large as an answer may be.
  std::string long_text;
  for (int i = 0; i < 10000; ++i) long_text += "满";
  // Forty descriptions of 30,000 bytes come to 1,200,000 bytes, more than one page holds.
  for (int i = 0; i < 40; ++i)
    new_task(api, a, {{"title", "大 " + std::to_string(i)}, {"description", long_text}});
  const std::string ask = head("GET", "/api/v1/tasks?limit=1000", a.access);

  // Clients that ask for the list on several connections each and never read.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 192; ++i) {
    silent.push_back(std::make_unique<RawConnection>(service.port()));
    // Two requests are sent back to back on each connection, so a second answer is already wanted
    // while the first stays unread.
    silent.back()->send_all(ask + ask);
  }
  // And 64 that ask for it again and again as fast as they can.
  constexpr int kClients = 64, kEach = 12;
  std::atomic<int> whole{0}, busy{0}, other{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      httplib::Client own("127.0.0.1", service.port());
      own.set_keep_alive(true);
      own.set_read_timeout(60, 0);
      for (int i = 0; i < kEach; ++i) {
        auto r = own.Get("/api/v1/tasks?limit=1000", Api::headers(a.access));
        // A full page has more than 1,000,000 bytes. A 503 with Retry-After is an acceptable
        // answer under load; a cut answer, another status or no answer counts as other.
        if (r && r->status == 200 && r->body.size() > 1000 * 1000) ++whole;
        else if (r && r->status == 503 && r->has_header("Retry-After")) ++busy;
        else ++other;
      }
    });
  for (auto& t : clients) t.join();
  const long peak = service.peak_memory_kib();
  std::printf("[ memory   ] peak %ld KiB: %d answers whole, %d asked to retry, 192 connections not reading\n",
              peak, whole.load(), busy.load());
  EXPECT_EQ(other.load(), 0);
  // Turning clients away must stay the exception: more than 384 of the 768 requests have to get
  // the full page.
  EXPECT_GT(whole.load(), kClients * kEach / 2);
  EXPECT_LT(peak, kMemoryBoundKib);
  EXPECT_TRUE(service.alive());
}

TEST_F(TransportTest, PackedBodiesAreRefusedUnread) {
  Account a = guest(api);
  // Whatever the bytes unpack to, they are never unpacked.
  const std::string packed(512 * 1024, '\x1f');
  struct Case {
    std::string path, encoding;
  };
  // The rows cover a JSON route, the avatar upload and the guest sign-in, and the upper-case name
  // shows that letter case makes no difference.
  for (const Case& c : std::vector<Case>{{"/api/v1/tasks", "gzip"},
                                         {"/api/v1/tasks", "deflate"},
                                         {"/api/v1/tasks", "br"},
                                         {"/api/v1/users/me/avatar", "gzip"},
                                         {"/api/v1/auth/guest", "GZIP"}}) {
    // A connection for each case, so that bytes left from one body cannot be read as the start of
    // the next request.
    RawConnection raw(service.port());
    raw.send_all(head("POST", c.path, a.access,
                      "Content-Type: application/json\r\nContent-Encoding: " + c.encoding +
                          "\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n") +
                 packed);
    const std::string answer = raw.read_answer(20000);
    EXPECT_EQ(status_of(answer), 415) << c.path << " " << c.encoding;
    // The status is repeated in the body as code; the default of 0 makes a missing one fail.
    EXPECT_EQ(json::parse(body_of(answer), nullptr, false).value("code", 0), 415);
  }
  // Identity is the body as sent.
  httplib::Headers identity = Api::headers(a.access);
  identity.emplace("Content-Encoding", "identity");
  auto posted = api.client().Post("/api/v1/tasks", identity, R"({"title":"原样"})", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200) << posted->body;
  EXPECT_LT(service.peak_memory_kib(), kMemoryBoundKib);
}

TEST_F(TransportTest, RequestHeadsAreCappedAtExactly32KiB) {
  Account a = guest(api);
  const std::string base = head("GET", "/api/v1/users/me", a.access);
  // A filler header that brings the whole head to `total` bytes.
  auto head_of = [&](size_t total) {
    const std::string name = "X-Filler: ";
    // The final text is the base, the name, the filler and one more line end of two bytes. The
    // total must be larger than those fixed parts, or the unsigned subtraction wraps round.
    const size_t fill = total - base.size() - name.size() - 2;
    // Cuts the blank line off the base, adds the filler header, and closes the head again.
    return base.substr(0, base.size() - 2) + name + std::string(fill, 'f') + "\r\n\r\n";
  };
  // The pair around the limit matters most: 32,768 bytes pass and 32,769 are refused.
  for (const auto& [total, status] : std::vector<std::pair<size_t, int>>{
           {16 * 1024, 200}, {32 * 1024, 200}, {32 * 1024 + 1, 431}, {40 * 1024, 431}, {47 * 1024, 431}}) {
    const std::string request = head_of(total);
    ASSERT_EQ(request.size(), total);
    RawConnection raw(service.port());
    raw.send_all(request);
    EXPECT_EQ(status_of(raw.read_answer()), status) << total << " bytes";
  }
}

TEST_F(TransportTest, OnlyTheServiceOwnHostNamesAreTaken) {
  Account a = guest(api);
  const std::string port = std::to_string(service.port());
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {"127.0.0.1:" + port, 200},
           {"localhost:" + port, 200},
           {"LocalHost:" + port, 200},
           {"[::1]:" + port, 200},
           {"evil.example.com:" + port, 421},
           {"127.0.0.1.nip.io:" + port, 421},
           {"localhost", 421},
           {"127.0.0.1:1", 421},
           {"", 421}}) {
    RawConnection raw(service.port());
    // Written out by hand because head() would put in the correct Host line.
    raw.send_all("GET /api/v1/users/me HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " +
                 a.access + "\r\n\r\n");
    const std::string answer = raw.read_answer();
    EXPECT_EQ(status_of(answer), status) << "Host: " << host;
    if (status == 421) EXPECT_EQ(json::parse(body_of(answer), nullptr, false).value("code", 0), 421);
  }
}

TEST_F(TransportTest, OversizedBodiesSentWholeStillGetTheirAnswer) {
  Account a = guest(api);
  // A body over its route's limit, sent whole before the answer is read, still gets 413.
  RawConnection raw(service.port());
  const std::string body(2 * 1024 * 1024, 'x');
  raw.send_all(head("POST", "/api/v1/tasks", a.access,
                    "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
               body);
  EXPECT_EQ(status_of(raw.read_answer(20000)), 413);
  // Chunked bodies are held to the same limit.
  RawConnection chunked(service.port());
  std::string request = head("POST", "/api/v1/tasks", a.access,
                             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n");
  // Each chunk is hexadecimal 10000, 65,536 bytes, so 40 of them make 2.5 MiB without any length
  // announced beforehand.
  for (int i = 0; i < 40; ++i) request += "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  chunked.send_all(request + "0\r\n\r\n");
  EXPECT_EQ(status_of(chunked.read_answer(20000)), 413);
  // An ordinary request afterwards shows that the service still works.
  EXPECT_EQ(api.get("/api/v1/users/me", a.access).status, 200);
}

}  // namespace
