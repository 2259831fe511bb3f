// "http": the pages' HTTP client over libcurl. One worker thread drives
// every transfer through a curl multi handle; the page reads each response
// body chunk by chunk as it arrives.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/services.h"
#include "platform/services/service_util.h"

namespace platform::services {

namespace {

// Above this much unread body the transfer pauses until the page reads.
constexpr size_t kPauseAbove = 8 << 20;
// At most this much body per fetch_read_body answer.
constexpr size_t kMaxChunk = 1 << 20;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kMaxRedirects = 20;
// Below this many bytes a second over the low-speed time, a transfer has stalled.
constexpr long kLowSpeedBytes = 1;
using Clock = std::chrono::steady_clock;

const std::string kScopeRefusal = "url not allowed on the configured scope: ";

// Characters HTTP allows in a method or header name; a space, colon or line break is not among
// them, so a name that passes cannot split a header line.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Statuses whose response is handed over without a body; mark_head uses this to end the request as
// soon as its head is answered.
bool no_body_status(long status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

// Header bytes as the page sees them: one character per byte.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Fills in the reason when the status line carries none, as in HTTP/2. An unlisted status gives an
// empty text.
std::string canonical_reason(long status) {
  static const std::map<long, const char*> reasons = {
      {100, "Continue"}, {101, "Switching Protocols"}, {103, "Early Hints"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {422, "Unprocessable Content"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}};
  auto it = reasons.find(status);
  return it == reasons.end() ? "" : it->second;
}

bool has_location(const std::vector<std::pair<std::string, std::string>>& headers) {
  return std::any_of(headers.begin(), headers.end(),
                     [](const auto& h) { return iequals(h.first, "location") && !h.second.empty(); });
}

// curl_global_init has to run before other curl use; call_once lets every fetch call this while
// only the first does the work.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL as curl parses it, or nothing when curl cannot.
std::optional<std::string> normalise_url(const std::string& url) {
  CURLU* handle = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(handle);
  return out;
}

// Reads the request id in whatever number form the JSON holds: 7 and 7.0 both give 7, while -1,
// 7.5 and a text give nothing.
std::optional<uint64_t> rid_of(const Json& args) {
  if (!args.is_object() || !args.contains("rid")) return std::nullopt;
  const Json& rid = args["rid"];
  if (rid.is_number_unsigned()) return rid.get<uint64_t>();
  if (rid.is_number_integer() && rid.get<int64_t>() >= 0) return static_cast<uint64_t>(rid.get<int64_t>());
  if (rid.is_number_float()) {
    double d = rid.get<double>();
    // The range test comes before the cast, since converting a double outside uint64_t's range is
    // undefined. The limit is 2^53, past which a double cannot tell neighbouring integers apart.
    if (d >= 0 && d < 9007199254740992.0 && d == static_cast<double>(static_cast<uint64_t>(d))) {
      return static_cast<uint64_t>(d);
    }
  }
  return std::nullopt;
}

class Client;

// One request from fetch until its last answer. Shared ownership matters: requests_ holds it while
// the page can still name it, active_ while curl works on it, and curl's callbacks use a plain
// pointer to it. Leaving one map therefore neither frees nor stops it.
struct Request {
  Client* client = nullptr;
  uint64_t rid = 0;
  std::string window;
  std::shared_ptr<const AccessPolicy> policy;
  bool head_request = false;

  // Owned by the worker thread once sent.
  CURL* easy = nullptr;
  // curl keeps a pointer to this list, not a copy, so it must live as long as the transfer.
  curl_slist* header_list = nullptr;
  // curl writes its failure text here; when it stays empty, finished uses the generic text for the
  // result code.
  char errbuf[CURL_ERROR_SIZE] = {};

  // Covers requests that never reached release, such as one never sent; release nulls both
  // pointers, so nothing is freed twice.
  ~Request() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  // Guarded by Client::mutex_.
  enum class State { Running, Finished, Failed, Cancelled } state = State::Running;
  // Set once by send and never cleared, which is how a second fetch_send is refused.
  bool sent = false;
  // The last time the page asked about this request or was answered.
  Clock::time_point touched = Clock::now();
  bool headers_ready = false;
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool no_body = false;
  std::string buffer;
  // Set when curl is told to pause, cleared by serve_readers when it asks the worker to resume.
  bool paused = false;
  std::string error;
  InvocationPtr send_waiter;
  std::deque<InvocationPtr> read_waiters;
  // The header block being received.
  long block_status = 0;
  std::string block_reason;
  std::vector<std::pair<std::string, std::string>> block_headers;
};
using RequestPtr = std::shared_ptr<Request>;

using Answers = std::vector<std::function<void()>>;

// Requests enter through start, wait for send, and are then passed to the worker through to_add_.
// curl's callbacks fill the Request, and settle_send and serve_readers turn that state into
// answers. A multi handle may be used by one thread at a time, so other threads only queue work
// and call curl_multi_wakeup, which is allowed from outside. Answers are collected under mutex_
// and run after it is released.
class Client {
 public:
  // The worker must be joined before anything is torn down: active_ has no lock, and easy handles
  // have to leave the multi handle before either is cleaned up.
  ~Client() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& [easy, request] : active_) {
      curl_multi_remove_handle(multi_, easy);
      release(*request);
    }
    active_.clear();
    to_add_.clear();
    requests_.clear();
    if (multi_) curl_multi_cleanup(multi_);
  }

  // Queues a prepared request; returns its id.
  Result<uint64_t> start(RequestPtr request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The multi handle and its thread start with the first request, so a program that never
    // fetches has neither.
    if (!multi_) {
      multi_ = curl_multi_init();
      if (!multi_) return Error{"cannot start the HTTP client"};
      thread_ = std::thread([this] { loop(); });
    }
    request->client = this;
    request->rid = next_rid_++;
    request->touched = Clock::now();
    requests_[request->rid] = request;
    // Nothing goes out before fetch_send.
    return request->rid;
  }

  // Hands a started request to the worker. The call is parked in send_waiter and answered later by
  // settle_send, or by fail_waiters on cancel.
  void send(uint64_t rid, const std::string& window, const InvocationPtr& call) {
    Answers answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      RequestPtr r = find(rid, window);
      if (!r) {
        answers.push_back([call, rid] { call->reject("unknown request id: " + std::to_string(rid)); });
      } else if (r->sent) {
        answers.push_back([call] { call->reject("the request was already sent"); });
      } else {
        r->sent = true;
        r->send_waiter = call;
        to_add_.push_back(r);
        curl_multi_wakeup(multi_);
      }
    }
    run(answers);
  }

  // A read may come before the head has arrived; it queues and is served in order. serve_readers
  // may erase the request from the map, so the local pointer keeps it alive meanwhile.
  void read_body(uint64_t rid, const std::string& window, const InvocationPtr& call) {
    Answers answers;
    bool wake = false;
    CURLM* multi = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      multi = multi_;
      RequestPtr r = find(rid, window);
      if (!r) {
        answers.push_back([call, rid] { call->reject("unknown request id: " + std::to_string(rid)); });
      } else if (!r->sent) {
        answers.push_back([call] { call->reject("the request was not sent"); });
      } else {
        r->read_waiters.push_back(call);
        wake = serve_readers(*r, answers);
      }
    }
    if (wake) curl_multi_wakeup(multi);
    run(answers);
  }

  // Stops the transfer and forgets the request; an unknown id is not an error.
  void cancel(uint64_t rid, const std::string& window, const InvocationPtr& call) {
    Answers answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (RequestPtr r = find(rid, window)) drop(r, answers);
    }
    wake();
    // Pushed last, so calls still waiting on the request are rejected before the cancel itself
    // resolves.
    answers.push_back([call] { call->resolve(nullptr); });
    run(answers);
  }

  // Cancels every request of a window whose page has gone.
  void cancel_window(const std::string& window) {
    Answers answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Collected first because drop erases from requests_, which would invalidate the iterator of
      // the loop.
      std::vector<RequestPtr> owned;
      for (const auto& [rid, r] : requests_)
        if (r->window == window) owned.push_back(r);
      for (const auto& r : owned) drop(r, answers);
    }
    wake();
    run(answers);
  }

  void set_unread_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    unread_timeout_ = timeout;
  }

  void set_unread_budget(size_t budget) {
    std::lock_guard<std::mutex> lock(mutex_);
    unread_budget_ = budget;
  }

  size_t unread_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffered();
  }

  // --- worker thread: curl callbacks

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    // curl runs its callbacks on the worker thread while mutex_ is free, so they may lock it.
    // Returning fewer bytes than were given makes curl fail the transfer.
    auto* r = static_cast<Request*>(user);
    return r->client->header_line(*r, std::string_view(data, size * count));
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    return r->client->body_data(*r, std::string_view(data, size * count));
  }

  // Called before curl looks up a host and again before it sends a request
  // (the first one and each redirect it follows): the address curl is about
  // to ask must be in scope.
  static int on_resolver_start(void*, void*, void* user) {
    return in_scope(*static_cast<Request*>(user)) ? 0 : 1;
  }
  // A reused connection needs no lookup, so this second check is the one that still sees the URL.
  static int on_prerequest(void* user, char*, char*, int, int) {
    return in_scope(*static_cast<Request*>(user)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }

 private:
  // Holds mutex_.
  size_t buffered() const {
    size_t total = 0;
    for (const auto& [rid, r] : requests_) total += r->buffer.size();
    return total;
  }

  // Must run without mutex_ held: an answer that called back into the client would deadlock on
  // this non-recursive mutex. Depending on the path, this is the caller's thread or the worker's.
  static void run(Answers& answers) {
    for (auto& answer : answers) answer();
  }

  void wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (multi_) curl_multi_wakeup(multi_);
  }

  // A page call about a request: it is in use.
  RequestPtr find(uint64_t rid, const std::string& window) {
    auto it = requests_.find(rid);
    // A request belongs to the window that made it.
    if (it == requests_.end() || it->second->window != window) return nullptr;
    it->second->touched = Clock::now();
    return it->second;
  }

  // Stops a request's transfer, fails its waiters and forgets it. Holds mutex_.
  void drop(const RequestPtr& r, Answers& answers) {
    bool running = r->state == Request::State::Running;
    // Set before the worker acts, so header and body callbacks that still fire return 0 and a
    // queued add is released unused.
    r->state = Request::State::Cancelled;
    fail_waiters(*r, "the request was cancelled", answers);
    requests_.erase(r->rid);
    // Only a transfer that was sent and is still running may sit in the multi handle; others have
    // nothing to remove there.
    if (running && r->sent) to_remove_.push_back(r);
  }

  // Requests the page stopped asking about while nothing of theirs waits:
  // a response it dropped unread, or a request it never sent. Holds mutex_.
  void drop_abandoned(Answers& answers) {
    const auto now = Clock::now();
    std::vector<RequestPtr> abandoned;
    for (const auto& [rid, r] : requests_) {
      // An outstanding call keeps a request alive however long it takes; otherwise touched
      // decides. With a one minute timeout, a body last read 60 seconds ago is dropped at the next
      // check.
      if (!r->send_waiter && r->read_waiters.empty() && now - r->touched >= unread_timeout_) abandoned.push_back(r);
    }
    for (const auto& r : abandoned) drop(r, answers);
  }

  static Json head_of(const Request& r) {
    Json headers = Json::array();
    for (const auto& [name, value] : r.headers) headers.push_back(Json::array({name, value}));
    return Json{{"status", r.status}, {"statusText", r.status_text}, {"url", r.url}, {"headers", headers},
                {"rid", r.rid}};
  }

  static void fail_waiters(Request& r, const std::string& message, Answers& answers) {
    if (r.send_waiter) {
      answers.push_back([call = r.send_waiter, message] { call->reject(message); });
      r.send_waiter.reset();
    }
    for (auto& call : r.read_waiters) answers.push_back([call, message] { call->reject(message); });
    r.read_waiters.clear();
  }

  // Answers a waiting fetch_send once the response head is known or the
  // transfer failed before it. Callers hold a reference to `r`.
  void settle_send(Request& r, Answers& answers) {
    if (!r.send_waiter) return;
    // The idle time starts with this answer, so a slow server does not use up the page's time to
    // begin reading.
    r.touched = Clock::now();
    if (r.headers_ready) {
      answers.push_back([call = r.send_waiter, head = head_of(r)] { call->resolve(head); });
      r.send_waiter.reset();
      if (r.no_body) {
        // Nothing is read from a bodiless response: release it now.
        for (auto& call : r.read_waiters) answers.push_back([call] { call->resolve(Json{{"data", ""}, {"done", true}}); });
        r.read_waiters.clear();
        // active_ still holds the request, so curl can finish it after the page has lost its id.
        requests_.erase(r.rid);
      }
    } else if (r.state == Request::State::Failed) {
      // A read sent along with the send fails with it.
      fail_waiters(r, r.error, answers);
      requests_.erase(r.rid);
    }
  }

  // Answers waiting fetch_read_body calls from the buffer. Returns whether
  // the worker must be woken to resume a paused transfer.
  bool serve_readers(Request& r, Answers& answers) {
    if (!r.read_waiters.empty()) r.touched = Clock::now();  // idle from the last answer on
    while (!r.read_waiters.empty()) {
      InvocationPtr call = r.read_waiters.front();
      bool over = r.no_body || r.state == Request::State::Finished;
      // Buffered bytes go out before the end or an error is reported, so data received before a
      // failure still reaches a page that keeps reading.
      if (!r.no_body && !r.buffer.empty()) {
        size_t n = std::min(r.buffer.size(), kMaxChunk);
        std::string chunk = r.buffer.substr(0, n);
        r.buffer.erase(0, n);
        // A finished 2.5 MiB body read three times goes out as 1 MiB, 1 MiB and 0.5 MiB, with done
        // true on the third.
        bool done = over && r.buffer.empty();
        answers.push_back([call, data = base64_encode(chunk), done] { call->resolve(Json{{"data", data}, {"done", done}}); });
      } else if (over) {
        answers.push_back([call] { call->resolve(Json{{"data", ""}, {"done", true}}); });
      } else if (r.state == Request::State::Failed) {
        // The request is forgotten once its error has been told. With no read waiting, the error
        // stays stored for the next one.
        for (auto& waiting : r.read_waiters) answers.push_back([waiting, message = r.error] { waiting->reject(message); });
        r.read_waiters.clear();
        requests_.erase(r.rid);
        return false;
      } else {
        break;
      }
      r.read_waiters.pop_front();
      // The id is retired with the last byte, so a read after done is rejected as unknown, while
      // reads already queued get an empty final chunk.
      if ((r.no_body || r.state == Request::State::Finished) && r.buffer.empty() && !r.send_waiter) {
        // Everything was handed over.
        for (auto& later : r.read_waiters) answers.push_back([later] { later->resolve(Json{{"data", ""}, {"done", true}}); });
        r.read_waiters.clear();
        requests_.erase(r.rid);
        return false;
      }
    }
    // Resuming below 4 MiB rather than just under the 8 MiB pause mark avoids stopping and
    // starting on every read. A transfer paused for the shared budget resumes the same way once
    // someone reads it.
    if (r.paused && r.buffer.size() < kPauseAbove / 2 && r.state == Request::State::Running) {
      r.paused = false;
      for (const auto& q : to_unpause_) {
        if (q.get() == &r) return true;
      }
      auto it = requests_.find(r.rid);
      if (it != requests_.end()) to_unpause_.push_back(it->second);
      return true;
    }
    return false;
  }

  // Runs inside a curl callback and locks mutex_ itself, so the caller must not hold it. A missing
  // URL or policy counts as out of scope.
  static bool in_scope(Request& r) {
    char* url = nullptr;
    curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &url);
    if (url && r.policy && r.policy->url_in_scope(url)) return true;
    std::lock_guard<std::mutex> lock(r.client->mutex_);
    // finished keeps an error already set, so the page reads this refusal instead of curl's text
    // for an aborted callback.
    r.error = kScopeRefusal + (url ? url : "");
    return false;
  }

  // Turns the collected block into the response head. Needs mutex_ and a reference held elsewhere,
  // as settle_send may erase the request from requests_.
  void mark_head(Request& r, Answers& answers) {
    r.headers_ready = true;
    r.status = r.block_status;
    r.status_text = latin1_to_utf8(r.block_reason);
    if (r.status_text.empty()) r.status_text = canonical_reason(r.status);
    r.headers = std::move(r.block_headers);
    r.block_headers.clear();
    char* url = nullptr;
    if (curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) r.url = url;
    if (r.status == 0) {
      long code = 0;
      curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &code);
      r.status = code;
      if (r.status_text.empty()) r.status_text = canonical_reason(code);
    }
    r.no_body = no_body_status(r.status) || r.head_request;
    settle_send(r, answers);
  }

  // Fed one line at a time by curl, for each header block in turn: interim answers, redirects,
  // then the final head. A status line starts a fresh block and a blank line closes it.
  size_t header_line(Request& r, std::string_view line) {
    Answers answers;
    size_t result = line.size();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r.state != Request::State::Running) return 0;
      if (r.headers_ready) return result;  // trailers
      if (line.substr(0, 5) == "HTTP/") {
        // Status line: "HTTP/1.1 200 OK", "HTTP/2 200".
        r.block_headers.clear();
        r.block_reason.clear();
        r.block_status = 0;
        std::string text = trim(line);
        size_t sp = text.find(' ');
        if (sp != std::string::npos) {
          // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 enclose 404 and the reason is the
          // rest; "HTTP/2 200" has no second space and leaves it empty.
          size_t sp2 = text.find(' ', sp + 1);
          std::string code = text.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
          // std::stol throws on text that is no number or is out of range, and an exception must
          // not pass through curl's C code.
          try {
            r.block_status = std::stol(code);
          } catch (...) {
            r.block_status = 0;
          }
          if (sp2 != std::string::npos) r.block_reason = trim(std::string_view(text).substr(sp2 + 1));
        }
      } else if (trim(line).empty()) {
        long status = r.block_status;
        if (status >= 100 && status < 200 && status != 101) {
          // Interim answer; the real one follows.
        } else if (status >= 300 && status < 400 && status != 304 && has_location(r.block_headers)) {
          // A redirect curl follows; the scope check sees its target when
          // curl is about to connect to it (in_scope below).
        } else {
          mark_head(r, answers);
          // mark_head has already queued the answer, so the page gets the 101 head even though
          // returning 0 makes curl fail the transfer.
          if (r.status == 101) result = 0;  // the connection now speaks another protocol
        }
      } else if ((line[0] == ' ' || line[0] == '\t') && !r.block_headers.empty()) {
        // Obsolete line folding.
        r.block_headers.back().second += " " + trim(line);
      } else {
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          std::string name = latin1_to_utf8(trim(line.substr(0, colon)));
          std::string raw_value = trim(line.substr(colon + 1));
          r.block_headers.emplace_back(name, latin1_to_utf8(raw_value));
        }
      }
    }
    run(answers);
    return result;
  }

  size_t body_data(Request& r, std::string_view data) {
    Answers answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r.state != Request::State::Running) return 0;
      if (!r.headers_ready) mark_head(r, answers);
      if (!r.no_body) {
        // A body nobody waits for waits itself once the unread bodies
        // together fill the budget; one being read goes straight through.
        if (r.buffer.size() >= kPauseAbove ||
            (r.read_waiters.empty() && buffered() + data.size() > unread_budget_)) {
          r.paused = true;
          // mark_head may just have queued the head, and mutex_ is held here, so the worker loop
          // delivers it after this pass.
          run_unlocked_later(answers);
          return CURL_WRITEFUNC_PAUSE;  // curl hands the same data again on resume
        }
        // The size test comes before the append, so a buffer just under 8 MiB may pass that mark
        // by one delivery.
        r.buffer.append(data);
        // A waiting read is answered once this pass of the transfers is over:
        // an answer that ends within it then reaches the page whole, in one
        // chunk marked done.
        if (!r.read_waiters.empty()) fed_.insert(r.rid);
      }
    }
    run(answers);
    return data.size();
  }

  // Answers collected before a pause are still due.
  void run_unlocked_later(Answers& answers) { deferred_.insert(deferred_.end(), answers.begin(), answers.end()); }

  // Leaves active_ and the multi handle first, as an easy handle must be detached before release
  // frees it. The local r keeps the request alive if the answers erase it from requests_.
  void finished(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    RequestPtr r = it->second;
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    Answers answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r->state == Request::State::Running) {
        if (code == CURLE_OK) {
          r->state = Request::State::Finished;
          if (!r->headers_ready) mark_head(*r, answers);
          serve_readers(*r, answers);
        } else {
          r->state = Request::State::Failed;
          if (r->error.empty()) r->error = r->errbuf[0] ? r->errbuf : curl_easy_strerror(code);
          settle_send(*r, answers);
          // Without a head, settle_send has already rejected everything; with one, the failure
          // belongs to the reads.
          if (r->headers_ready) serve_readers(*r, answers);
        }
      }
    }
    release(*r);
    run(answers);
  }

  static void release(Request& r) {
    if (r.easy) curl_easy_cleanup(r.easy);
    r.easy = nullptr;
    if (r.header_list) curl_slist_free_all(r.header_list);
    r.header_list = nullptr;
  }

  // One pass: take the queued work, apply it, let curl run, settle finished transfers, answer
  // reads, then sleep. mutex_ is dropped around the transfer calls because curl's callbacks lock
  // it.
  void loop() {
    for (;;) {
      std::vector<RequestPtr> adds, removes, unpauses;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        adds.swap(to_add_);
        removes.swap(to_remove_);
        unpauses.swap(to_unpause_);
      }
      for (auto& r : adds) {
        bool cancelled = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          cancelled = r->state != Request::State::Running;
        }
        if (cancelled) {
          release(*r);
        } else if (curl_multi_add_handle(multi_, r->easy) == CURLM_OK) {
          active_[r->easy] = r;
        } else {
          Answers answers;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            r->state = Request::State::Failed;
            r->error = "cannot start the request";
            settle_send(*r, answers);
          }
          release(*r);
          run(answers);
        }
      }
      for (auto& r : removes) {
        auto it = active_.find(r->easy);
        // The handle is null or absent if the transfer ended first or was released above as
        // cancelled.
        if (it == active_.end()) continue;
        active_.erase(it);
        curl_multi_remove_handle(multi_, r->easy);
        release(*r);
      }
      for (auto& r : unpauses) {
        // Can call on_write at once with the held data, which is another reason not to hold mutex_
        // here.
        if (active_.count(r->easy)) curl_easy_pause(r->easy, CURLPAUSE_CONT);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        // Handle and code are passed by value because the message does not survive removing its
        // handle, which finished does.
        if (msg->msg == CURLMSG_DONE) finished(msg->easy_handle, msg->data.result);
      }
      Answers deferred;
      int wait_ms = 1000;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reads of transfers that ended in this pass were already answered in finished; this
        // serves the ones still running.
        for (uint64_t rid : fed_) {
          auto it = requests_.find(rid);
          if (it != requests_.end()) serve_readers(*it->second, deferred_);
        }
        fed_.clear();
        deferred.swap(deferred_);
        drop_abandoned(deferred);
        // Work queued by the steps above has nobody to wake the worker for it, so the poll must
        // not sleep.
        if (!to_remove_.empty() || !to_unpause_.empty()) wait_ms = 0;
        // Looks for abandoned requests about four times per timeout, sleeping at most a second:
        // 60000 ms / 4 is cut to 1000, while 400 ms gives 100.
        wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(unread_timeout_.count() / 4, 0, wait_ms));
      }
      run(deferred);
      // A wakeup sent before the poll begins makes it return at once, so work queued since the
      // swap is not delayed.
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  std::mutex mutex_;
  bool stop_ = false;
  std::chrono::milliseconds unread_timeout_{std::chrono::minutes(1)};
  size_t unread_budget_ = 64u << 20;
  // Only counts up, so a late call cannot hit a newer request by an old id.
  uint64_t next_rid_ = 1;
  std::map<uint64_t, RequestPtr> requests_;
  std::vector<RequestPtr> to_add_, to_remove_, to_unpause_;
  Answers deferred_;
  std::set<uint64_t> fed_;  // requests given body data in this pass
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::map<CURL*, RequestPtr> active_;  // worker thread only
};

std::string invalid(const std::string& what) { return "invalid args `clientConfig` for command `fetch`: " + what; }

class HttpService final : public Service {
 public:
  explicit HttpService(HttpOptions options) : options_(options) {
    // The limits are set before any request exists, so the worker never starts on the defaults.
    client_.set_unread_timeout(options.unread_timeout);
    client_.set_unread_budget(options.unread_budget);
  }

  size_t unread_bytes() { return client_.unread_bytes(); }

  std::string name() const override { return "http"; }

  // Without a page nobody would read or cancel, so its transfers end now instead of at the unread
  // timeout.
  void page_closed(App&, const std::string& window_label) override { client_.cancel_window(window_label); }

  bool handle(App& app, const std::string& operation, const InvocationPtr& call) override {
    if (operation == "fetch") {
      fetch(app, call);
      return true;
    }
    if (operation != "fetch_send" && operation != "fetch_read_body" && operation != "fetch_cancel" &&
        operation != "fetch_cancel_body") {
      return false;
    }
    auto rid = rid_of(call->args());
    if (!rid) {
      call->reject("invalid args `rid` for command `" + operation + "`: expected a request id");
      return true;
    }
    if (operation == "fetch_send") {
      client_.send(*rid, call->window_label(), call);
    } else if (operation == "fetch_read_body") {
      client_.read_body(*rid, call->window_label(), call);
    } else {
      // Both cancel operations land here, since cancelling the body and cancelling the request are
      // the same drop.
      client_.cancel(*rid, call->window_label(), call);
    }
    return true;
  }

 private:
  // Checks the page's request and prepares a curl handle without any network traffic; the answer
  // is the id that fetch_send then starts. The arguments are checked before the handle is made, so
  // a refused request leaves nothing behind.
  void fetch(App& app, const InvocationPtr& call) {
    init_curl();
    const Json& args = call->args();
    if (!args.is_object() || !args.contains("clientConfig") || !args["clientConfig"].is_object()) {
      call->reject(invalid("expected an object"));
      return;
    }
    const Json& config = args["clientConfig"];
    std::string method = "GET";
    if (config.contains("method") && !config["method"].is_null()) {
      if (!config["method"].is_string() || !is_token(config["method"].get<std::string>())) {
        call->reject(invalid("`method` must be an HTTP method name"));
        return;
      }
      method = config["method"].get<std::string>();
    }
    if (!config.contains("url") || !config["url"].is_string()) {
      call->reject(invalid("`url` must be a text"));
      return;
    }
    std::string url = config["url"].get<std::string>();
    auto policy = app.context().access_policy;
    // The scope is checked on the URL exactly as curl reads it, and curl
    // gets that same text.
    std::optional<std::string> parsed = normalise_url(url);
    if (!policy || !parsed || !policy->url_in_scope(url) || !policy->url_in_scope(*parsed)) {
      call->reject(kScopeRefusal + url);
      return;
    }

    std::vector<std::string> header_lines;
    bool has_content_type = false;
    if (config.contains("headers") && !config["headers"].is_null()) {
      if (!config["headers"].is_array()) {
        call->reject(invalid("`headers` must be a list of [name, value] pairs"));
        return;
      }
      for (const auto& pair : config["headers"]) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
          call->reject(invalid("`headers` must be a list of [name, value] pairs"));
          return;
        }
        std::string name = pair[0].get<std::string>();
        std::string value = pair[1].get<std::string>();
        if (!is_token(name)) {
          call->reject(invalid("bad header name: " + name));
          return;
        }
        // The length is given because the set contains a NUL, which would end a plain literal. A
        // CR or LF would end the header line and begin another.
        if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
          call->reject(invalid("bad value for header " + name));
          return;
        }
        if (iequals(name, "content-length")) continue;  // curl sets it from the body
        if (iequals(name, "content-type")) has_content_type = true;
        value = trim(value);
        // curl drops a header written as "Name:" and sends an empty one for "Name;", so an empty
        // X-Tag becomes "X-Tag;".
        header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
      }
    }
    std::optional<std::string> body;
    if (config.contains("data") && !config["data"].is_null()) {
      if (!config["data"].is_string()) {
        call->reject(invalid("`data` must be base64 text or null"));
        return;
      }
      body = base64_decode(config["data"].get<std::string>());
      if (!body) {
        call->reject(invalid("`data` is not valid base64"));
        return;
      }
    }
    // No form type unless the page asked for one, and no 100-continue wait.
    if (!has_content_type) header_lines.push_back("Content-Type:");
    header_lines.push_back("Expect:");

    auto request = std::make_shared<Request>();
    request->window = call->window_label();
    request->policy = policy;
    request->head_request = method == "HEAD";
    CURL* easy = curl_easy_init();
    if (!easy) {
      call->reject("cannot start the request");
      return;
    }
    // The request owns the handle from here, so an early return frees it.
    request->easy = easy;
    for (const auto& line : header_lines) request->header_list = curl_slist_append(request->header_list, line.c_str());

    std::string agent = app.context().product_name.empty() ? "Quillet" : app.context().product_name;
    if (!app.context().version.empty()) agent += "/" + app.context().version;

    curl_easy_setopt(easy, CURLOPT_URL, parsed->c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are limited too, so a server cannot send curl to another scheme such as file.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
    // Signal-based timeouts do not mix with several threads, so curl is told not to use them.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // A proxy's answer to CONNECT would otherwise reach header_line and be taken for the response
    // head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->header_list);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errbuf);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Client::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Client::on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &Client::on_resolver_start);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, request.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Client::on_prerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, request.get());
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);  // a HEAD answer has no body to wait for
    } else if (body) {
      // The size goes first: COPYPOSTFIELDS copies that many bytes at once, and without it would
      // stop at the first NUL.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body->data());
      // Setting post fields makes curl send POST; this swaps only the verb, as for PUT with a
      // body.
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    auto rid = client_.start(request);
    if (!rid) {
      call->reject(rid.error().message);
      return;
    }
    call->resolve(rid.value());
  }

  HttpOptions options_;
  Client client_;
};

}  // namespace

ServicePtr http(HttpOptions options) { return std::make_shared<HttpService>(options); }

size_t http_unread_bytes(const ServicePtr& http) {
  // A null pointer or a service of another type fails the cast and counts as 0.
  auto* service = dynamic_cast<HttpService*>(http.get());
  return service ? service->unread_bytes() : 0;
}

}  // namespace platform::services
