// Many clients at once: password hashing, connections, request heads and the
// write-ahead log stay within bounds, and the service keeps answering.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "service_harness.hpp"

using namespace svc;

namespace {

constexpr long kMemoryBoundKib = 200 * 1024;

class ResourceLimitsTest : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service.port()};

  // An e-mail account with the password "secret1".
  Account account_with_password(const std::string& email) {
    Account a = email_login(api, email);
    advance_clock(api, 61);
    api.post("/api/v1/auth/email/send-code", {{"email", email}});
    Resp set = api.post("/api/v1/auth/password/set",
                        {{"email", email}, {"code", latest_code(api, email)}, {"password", "secret1"}});
    EXPECT_EQ(set.status, 200) << set.raw;
    return a;
  }

  // Sends `count` requests at the same moment, each on its own connection; statuses
  // and messages of the answers, counted.
  std::map<std::pair<int, std::string>, int> burst(int count, const std::string& path,
                                                  const std::function<json(int)>& body,
                                                  const std::string& token = "") {
    std::vector<std::thread> threads;
    std::vector<Resp> answers(static_cast<size_t>(count));
    std::atomic<int> ready{0};
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        Api own(service.port());
        const json b = body(i);
        ++ready;
        while (ready.load() < count) std::this_thread::yield();
        answers[static_cast<size_t>(i)] = own.post(path, b, token);
      });
    }
    for (auto& t : threads) t.join();
    std::map<std::pair<int, std::string>, int> tally;
    for (const auto& a : answers)
      ++tally[{a.status, a.body.is_object() ? a.body.value("message", "") : a.raw}];
    return tally;
  }

  int64_t wal_bytes() const {
    struct stat st {};
    if (::stat((service.data_dir() + "/quillet-service.db-wal").c_str(), &st) != 0) return 0;
    return st.st_size;
  }
};

std::string describe(const std::map<std::pair<int, std::string>, int>& tally) {
  std::string out;
  for (const auto& [k, n] : tally) out += std::to_string(k.first) + " " + k.second + " x" + std::to_string(n) + "\n";
  return out;
}

// Of a burst of 64 wrong passwords, at most the limit (10) was checked and answered as
// wrong; the rest were turned away.
void expect_at_most_ten_verified(const std::map<std::pair<int, std::string>, int>& tally,
                                 const std::string& wrong_message) {
  int verified = 0, refused = 0;
  for (const auto& [k, n] : tally) {
    if (k.first == 400 && k.second == wrong_message) verified += n;
    else if (k.first == 429) refused += n;
  }
  EXPECT_LE(verified, 10) << describe(tally);
  EXPECT_EQ(verified + refused, 64) << describe(tally);
}

}  // namespace

TEST_F(ResourceLimitsTest, ParallelWrongPasswordsVerifyAtMostTheLimit) {
  const std::string email = "target@example.com";
  account_with_password(email);
  auto tally = burst(64, "/api/v1/auth/email/login-password", [&](int i) {
    return json{{"email", email}, {"password", "wrong-" + std::to_string(i)}, {"deviceId", "d"}};
  });
  expect_at_most_ten_verified(tally, "邮箱或密码错误");
  EXPECT_LT(service.peak_memory_kib(), kMemoryBoundKib);

  // The tries are used up, for the right password too, until the window has passed.
  const json right{{"email", email}, {"password", "secret1"}, {"deviceId", "d"}};
  EXPECT_EQ(api.post("/api/v1/auth/email/login-password", right).status, 429);
  advance_clock(api, 15 * 60 + 1);
  EXPECT_EQ(api.post("/api/v1/auth/email/login-password", right).status, 200);

  // An address without an account is checked and counted the same way.
  for (int i = 0; i < 10; ++i) {
    Resp r = api.post("/api/v1/auth/email/login-password",
                      {{"email", "nobody@example.com"}, {"password", "secret1"}, {"deviceId", "d"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.value("message", ""), "邮箱或密码错误");
  }
  EXPECT_EQ(api.post("/api/v1/auth/email/login-password",
                     {{"email", "nobody@example.com"}, {"password", "secret1"}, {"deviceId", "d"}})
                .status,
            429);
}

TEST_F(ResourceLimitsTest, ParallelPasswordChangesAreLimitedToo) {
  Account a = account_with_password("change@example.com");
  auto tally = burst(
      64, "/api/v1/auth/password/change",
      [](int i) { return json{{"oldPassword", "wrong-" + std::to_string(i)}, {"newPassword", "secret9"}}; },
      a.access);
  expect_at_most_ten_verified(tally, "旧密码错误");
  EXPECT_LT(service.peak_memory_kib(), kMemoryBoundKib);
  EXPECT_EQ(api.post("/api/v1/auth/password/change", {{"oldPassword", "secret1"}, {"newPassword", "secret9"}}, a.access).status, 429);
}

TEST_F(ResourceLimitsTest, ManyHashesAtOnceWaitTheirTurn) {
  // Every address is new, so no limit applies: each request hashes once.
  auto tally = burst(48, "/api/v1/auth/email/login-password", [](int i) {
    return json{{"email", "someone" + std::to_string(i) + "@example.com"}, {"password", "secret1"}, {"deviceId", "d"}};
  });
  // Each is answered as a wrong password, or, after waiting too long for its turn, as busy.
  for (const auto& [k, n] : tally)
    EXPECT_TRUE((k.first == 400 && k.second == "邮箱或密码错误") || k.first == 429) << describe(tally);
  EXPECT_LT(service.peak_memory_kib(), kMemoryBoundKib);
}

TEST_F(ResourceLimitsTest, ARealSignInIsAnsweredDuringAFloodOfMadeUpAddresses) {
  account_with_password("real@example.com");
  auto sign_in_ms = [&] {
    const auto start = std::chrono::steady_clock::now();
    Resp r = api.post("/api/v1/auth/email/login-password",
                      {{"email", "real@example.com"}, {"password", "secret1"}, {"deviceId", "d"}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  const double alone = sign_in_ms();
  std::atomic<bool> flooding{true};
  std::atomic<int> guesses{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 64; ++t)
    flood.emplace_back([&, t] {
      Api own(service.port());
      for (int i = 0; flooding.load(); ++i) {
        own.post("/api/v1/auth/email/login-password",
                 {{"email", "nobody" + std::to_string(t) + "-" + std::to_string(i) + "@example.com"},
                  {"password", "guess"}, {"deviceId", "d"}});
        ++guesses;
      }
    });
  // Once the flood is under way (its first round of guesses was answered), sign in.
  while (guesses.load() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) ms.push_back(sign_in_ms());
  flooding = false;
  for (auto& t : flood) t.join();
  std::sort(ms.begin(), ms.end());
  std::printf("[ latency  ] real sign-in alone %.0f ms; during 64 guessing clients median %.0f ms, "
              "slowest %.0f ms (%d guesses)\n", alone, ms[2], ms.back(), guesses.load());
}

TEST_F(ResourceLimitsTest, LargeBodiesAtOnceStayWithinMemory) {
  Account a = guest(api);
  const std::string big(1024 * 1024 - 64, 'x');
  auto tally = burst(96, "/api/v1/tasks", [&](int) { return json{{"title", big}}; }, a.access);
  ASSERT_EQ(tally.size(), 1u) << describe(tally);
  EXPECT_EQ(tally.begin()->first.first, 400);
  EXPECT_LT(service.peak_memory_kib(), kMemoryBoundKib);
}

TEST_F(ResourceLimitsTest, IdleConnectionsDoNotStarveANewClient) {
  Account a = guest(api);
  const std::string ask = "GET /api/v1/users/me HTTP/1.1\r\n" + host_line(service.port()) + "Authorization: Bearer " + a.access + "\r\n\r\n";
  // A new client's request, answered within `seconds` or not at all.
  auto status_within = [&](int seconds) {
    httplib::Client fresh("127.0.0.1", service.port());
    fresh.set_connection_timeout(seconds, 0);
    fresh.set_read_timeout(seconds, 0);
    auto r = fresh.Get("/api/v1/users/me", Api::headers(a.access));
    return r ? r->status : 0;
  };

  // Kept-alive connections that asked once and went quiet, and some that never ask.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(std::make_unique<RawConnection>(service.port()));
  // The first 64 have just been used: none is near its idle time-out.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < 64; ++i) {
      ASSERT_TRUE(idle[i]->send_all(ask));
      ASSERT_EQ(status_of(idle[i]->read_answer()), 200);
    }
  // A new client is answered well within the idle time-out (5 s) of the others.
  EXPECT_EQ(status_within(2), 200);

  // More silent connections than there are workers: the idle ones make room, and a new
  // client is answered well within the time-out (10 s) a silent one has to start.
  for (int i = 0; i < 160; ++i) idle.push_back(std::make_unique<RawConnection>(service.port()));
  EXPECT_EQ(status_within(5), 200);
}

TEST_F(ResourceLimitsTest, OversizedRequestHeadsAreRefused) {
  Account a = guest(api);
  const std::string auth = "Authorization: Bearer " + a.access + "\r\n";
  auto head_with = [&](const std::string& extra) {
    return "GET /api/v1/users/me HTTP/1.1\r\n" + host_line(service.port()) + auth + extra + "\r\n";
  };
  std::string lines_60, lines_200;
  for (int i = 0; i < 200; ++i) (i < 60 ? lines_60 : lines_200) += "X-Filler-" + std::to_string(i) + ": y\r\n";
  lines_200 = lines_60 + lines_200;
  struct Case {
    std::string what, request;
    int status;
  };
  const std::vector<Case> cases = {
      {"60 headers", head_with(lines_60), 200},
      {"200 headers", head_with(lines_200), 431},
      {"one header of 100 KB", head_with("X-Big: " + std::string(100 * 1024, 'a') + "\r\n"), 431},
      {"request line of 1 MB", "GET /" + std::string(1024 * 1024, 'a') + " HTTP/1.1\r\n" + host_line(service.port()) + "\r\n", 414},
  };
  for (const auto& c : cases) {
    RawConnection raw(service.port());
    raw.send_all(c.request);
    const std::string answer = raw.read_answer();
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    // Heads that do not fit a connection's memory are refused by the HTTP library
    // with a page of its own; the others with the envelope.
    json body = json::parse(body_of(answer), nullptr, false);
    if (c.status == 431 && body.is_object()) EXPECT_EQ(body.value("code", 0), 431) << c.what;
  }

  // Headers without end: the service stops reading them and lives on.
  {
    RawConnection raw(service.port());
    raw.send_all("GET / HTTP/1.1\r\n");
    const std::string chunk = std::string(1000, 'h') + ": v\r\n";
    for (int i = 0; i < 64 * 1024 && raw.send_all(chunk); ++i) {
    }
  }
  EXPECT_TRUE(service.alive());
  EXPECT_EQ(api.get("/api/v1/users/me", a.access).status, 200);
  EXPECT_LT(service.peak_memory_kib(), kMemoryBoundKib);
}

TEST_F(ResourceLimitsTest, WriteAheadLogStaysBounded) {
  Account a = guest(api);
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i)
    ids.push_back(new_task(api, a, {{"title", "任务 " + std::to_string(i)}, {"description", std::string(500, 'd')}})["id"]);

  // Writers patch while readers keep the log in use, as the page's windows do.
  std::atomic<bool> writing{true};
  std::atomic<int64_t> largest{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers, writers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      Api own(service.port());
      while (writing.load())
        if (own.get("/api/v1/tasks?limit=500", a.access).status != 200) ++failures;
    });
  std::thread watcher([&] {
    while (writing.load()) {
      largest = std::max<int64_t>(largest.load(), wal_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      Api own(service.port());
      for (int i = 0; i < 600; ++i) {
        const std::string& id = ids[static_cast<size_t>((w * 600 + i) % ids.size())];
        Resp r = own.patch("/api/v1/tasks/" + id, {{"progress", i % 101}, {"title", "压测 " + std::to_string(i)}}, a.access);
        if (r.status != 200) ++failures;
      }
    });
  for (auto& t : writers) t.join();
  writing = false;
  for (auto& t : readers) t.join();
  watcher.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LT(largest.load(), 64LL * 1024 * 1024) << "largest log: " << largest.load();

  // Once writes pause, the log is emptied.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (wal_bytes() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(wal_bytes(), 0);
  EXPECT_EQ(api.get("/api/v1/tasks?limit=500", a.access).data().size(), 100u);
}
