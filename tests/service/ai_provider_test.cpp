// The assistant with a language model set as the default provider: a fake
// OpenAI-compatible server started here answers, and the rules answer when the
// model is missing, disabled, failing or silent.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_harness.hpp"

using namespace svc;

namespace {

// Runs the assistant's endpoints against a model server that lives in the test process. A test
// registers that server as a provider through the admin API, chooses its behaviour with mode(),
// asks questions as an ordinary user, and checks both the answers and the requests the model
// recorded. Handlers run on the server's own threads, so the mode is atomic and the request list
// has a mutex. Titles and step counts tell the model's answers from those of the rules.
class FakeModel {
 public:
  enum class Mode { Stream, Prose, Fail, Silent };

  FakeModel() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the mode is looked at, so failing and silent calls are counted too. With
        // exceptions turned off, a malformed body becomes a discarded value instead of throwing in
        // the handler.
        requests_.push_back({req.get_header_value("Authorization"), json::parse(req.body, nullptr, false)});
      }
      const json body = json::parse(req.body, nullptr, false);
      switch (mode_.load()) {
        case Mode::Fail:
          res.status = 500;
          res.set_content(R"({"error":{"message":"boom"}})", "application/json");
          return;
        case Mode::Silent:
          // Four seconds outlasts the one second of --ai-timeout, so this reply comes too late to
          // be used.
          std::this_thread::sleep_for(std::chrono::seconds(4));
          res.set_content("{}", "application/json");
          return;
        case Mode::Stream:
        case Mode::Prose:
          break;
      }
      // Prose changes the streamed reply alone; a plain call gets the subtasks in both remaining
      // modes.
      if (body.value("stream", false)) {
        std::string sse;
        // The JSON is cut inside the title, so neither piece parses alone and the service has to
        // join the deltas before it looks for a task.
        const std::vector<std::string> pieces =
            mode_ == Mode::Prose ? std::vector<std::string>{"我不太明白", "你的意思。"}
                                 : std::vector<std::string>{"好的：\n```json\n{\"title\": \"模型",
                                                            "的标题\", \"importance\": \"low\"}\n```\n"};
        // One event per piece, with the text at choices[0].delta.content. dump() escapes the
        // newlines inside the piece, which would otherwise break the data line apart.
        for (const std::string& piece : pieces)
          sse += "data: " + json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
        sse += "data: [DONE]\n\n";
        res.set_content(sse, "text/event-stream");
        return;
      }
      const json answer{{"subtasks", {{{"title", "第一步"}, {"duration", 15}}, {{"title", "第二步"}, {"importance", "weird"}}}}};
      res.set_content(json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "```json\n" + answer.dump() + "\n```"}}}}}}}.dump(),
                      "application/json");
    });
    // Bound before the thread starts, so port_ is set by the time url() is first called. The
    // system picks a free port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeModel() {
    // stop() makes listen_after_bind() return; join() would wait forever without it.
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  void mode(Mode m) { mode_ = m; }
  struct Request {
    std::string authorization;
    json body;
  };
  // Returns a copy taken under the lock, so the caller can walk it while handlers go on adding.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::Stream};
  std::mutex mu_;
  std::vector<Request> requests_;
};

const std::string kKey = "sk-provider-test-secret-42";

class AiProviderTest : public ::testing::Test {
 protected:
  // Declared first, so it is running before the service starts and is destroyed after it.
  FakeModel model;
  ServiceProcess service{{{"--admin-emails", "admin@example.com", "--ai-timeout", "1"}, true, ""}};
  Api api{service.port()};
  Account admin = email_login(api, "admin@example.com");
  Account me = email_login(api, "someone@example.com");

  std::string add_provider(const std::string& kind) {
    Resp r = api.post("/api/v1/admin/ai/providers",
                      {{"name", "测试模型"}, {"provider", kind}, {"baseUrl", model.url()}, {"apiKey", kKey},
                       {"model", "fake-model"}, {"temperature", 0.3}},
                      admin.access);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.data()["id"];
  }

  // Returns the content of the data lines joined together. The status is not looked at: a reply
  // without data lines gives an empty string.
  std::string stream_text(const std::string& input) {
    httplib::Headers h = Api::headers(me.access);
    h.emplace("Accept", "text/event-stream");
    auto r = api.client().Post("/api/v1/ai/parse/stream", h, json{{"userInput", input}}.dump(), "application/json");
    EXPECT_TRUE(r);
    std::string out;
    if (!r) return out;
    size_t pos = 0;
    while (pos < r->body.size()) {
      size_t end = r->body.find('\n', pos);
      if (end == std::string::npos) end = r->body.size();
      const std::string line = r->body.substr(pos, end - pos);
      pos = end + 1;
      // rfind at position 0 tests the start of the line only. [DONE] is left out because it is not
      // JSON.
      if (line.rfind("data: ", 0) == 0 && line != "data: [DONE]") out += json::parse(line.substr(6))["content"].get<std::string>();
    }
    return out;
  }
};

}  // namespace

TEST_F(AiProviderTest, TheDefaultModelAnswersAndItsKeyStaysInside) {
  add_provider("openai");
  const std::string streamed = stream_text("明天写周报");
  EXPECT_NE(streamed.find("\"title\": \"模型的标题\""), std::string::npos) << streamed;

  Resp b = api.post("/api/v1/ai/chat", {{"message", "帮我拆解“写周报”"}}, me.access);
  ASSERT_EQ(b.status, 200) << b.raw;
  const json& br = b.data()["data"]["result"];
  // The model's answer holds no parent, so this title has to come from the quoted words in the
  // message.
  EXPECT_EQ(br["parentTask"]["title"], "写周报");
  ASSERT_EQ(br["subtasks"].size(), 2u);
  EXPECT_EQ(br["subtasks"][0], json({{"title", "第一步"}, {"duration", 15}}));
  EXPECT_EQ(br["subtasks"][1], json({{"title", "第二步"}})) << "an unknown importance is left out";

  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.authorization, "Bearer " + kKey);
    EXPECT_EQ(r.body["model"], "fake-model");
    EXPECT_EQ(r.body["temperature"], 0.3);
    EXPECT_EQ(r.body["messages"][0]["role"], "system");
  }
  EXPECT_EQ(requests[0].body["stream"], true);
  EXPECT_EQ(requests[0].body["messages"].back()["content"], "明天写周报");

  // The schedule stays with the rules, which keep fixed times.
  EXPECT_EQ(api.post("/api/v1/ai/chat", {{"message", "帮我安排一下今天"}}, me.access).data()["data"]["intent"], "schedule");
  EXPECT_EQ(model.requests().size(), 2u);

  for (const Resp& r : {api.get("/api/v1/admin/ai/providers", admin.access), b})
    EXPECT_EQ(r.raw.find(kKey), std::string::npos);
}

TEST_F(AiProviderTest, TheRulesAnswerWhenTheModelFailsIsSilentOrIsNotInUse) {
  const std::string id = add_provider("deepseek");
  auto rules_title = [&](const std::string& input) {
    Resp r = api.post("/api/v1/ai/chat", {{"message", input}}, me.access);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.data()["data"]["result"]["parentTask"].value("title", std::string());
  };
  // Five steps mean the rules answered; the fake model would give two.
  auto rules_steps = [&] {
    Resp r = api.post("/api/v1/ai/chat", {{"message", "帮我拆解“写周报”"}}, me.access);
    return r.data()["data"]["result"]["subtasks"].size();
  };

  model.mode(FakeModel::Mode::Prose);
  const std::string prose = stream_text("明天下午三点开会");
  EXPECT_EQ(prose.rfind("我不太明白你的意思。", 0), 0u) << prose;
  EXPECT_NE(prose.find("\"title\": \"开会\""), std::string::npos) << "an answer without a task is followed by the rules' one";

  model.mode(FakeModel::Mode::Fail);
  EXPECT_EQ(rules_steps(), 5u);
  EXPECT_NE(stream_text("明天下午三点开会").find("\"title\": \"开会\""), std::string::npos);

  model.mode(FakeModel::Mode::Silent);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rules_steps(), 5u);
  EXPECT_NE(stream_text("明天下午三点开会").find("\"title\": \"开会\""), std::string::npos);
  std::printf("answers with a silent model took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count()));

  // Back to a working model: if it were asked now, two steps would come back, so the five below
  // show that the disabled provider was passed over.
  model.mode(FakeModel::Mode::Stream);
  const size_t asked = model.requests().size();
  ASSERT_EQ(api.put("/api/v1/admin/ai/providers/" + id, {{"isActive", false}}, admin.access).status, 200);
  EXPECT_EQ(rules_title("帮我拆解“写周报”"), "写周报");
  EXPECT_EQ(rules_steps(), 5u);
  EXPECT_EQ(model.requests().size(), asked) << "a disabled provider is not asked";
}
