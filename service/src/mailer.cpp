/*
 * Delivers a verification code in one of two ways: without a relay URL it appends a JSON line to
 * the outbox file, otherwise it sends a mail through libcurl. Both ways share the subject and body
 * text and report failure by throwing. newest_outbox_entry reads the outbox file back, so the keys
 * written by append_outbox must match those it looks up.
 */
#include "mailer.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include <curl/curl.h>
#include <sodium.h>

#include "crypto.hpp"
#include "util.hpp"

namespace qs {

namespace {

// Held for the whole append and the whole scan, so a reader in this process does not meet a
// half-written line.
std::mutex g_outbox_mu;

const char* kSubject = "岚笺 Quillet 验证码";

std::string mail_body(const std::string& code) {
  return "您的验证码是 " + code + "，10 分钟内有效。\n如非本人操作，请忽略此邮件。\n";
}

// The length from libsodium counts the closing NUL: 3 bytes need a buffer of 5 and yield 4
// characters. The resize cuts that NUL off, which would otherwise end up inside the mail.
std::string b64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// "Name <addr@host>" or "addr@host" -> "<addr@host>".
std::string envelope_address(const std::string& from) {
  // With '<' at index 5 and '>' at 9, five characters are kept, brackets included. If a bracket is
  // missing or they stand in the wrong order, the whole trimmed text is wrapped.
  const size_t a = from.find('<'), b = from.find('>');
  if (a != std::string::npos && b != std::string::npos && b > a) return from.substr(a, b - a + 1);
  return "<" + trim(from) + ">";
}

void append_outbox(const App& app, const std::string& to, const std::string& code) {
  json line{{"to", to},
            {"subject", kSubject},
            {"body", mail_body(code)},
            {"code", code},
            {"sentAt", format_iso(app.clock.now_ms())}};
  // The newline ends the entry; the reader parses the file line by line.
  const std::string text = dump(line) + "\n";
  std::lock_guard<std::mutex> lock(g_outbox_mu);
  // O_APPEND puts each write at the end of the file. Mode 0600 takes effect only when the file is
  // created here.
  const int fd = ::open(app.outbox_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(std::string("outbox: ") + std::strerror(errno));
  const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // This catches a failed write (-1) as well as a partial one. The descriptor is closed by then,
  // so throwing does not leak it.
  if (n != static_cast<ssize_t>(text.size())) throw std::runtime_error("outbox: short write");
}

struct Payload {
  std::string data;
  size_t pos = 0;
};

// libcurl calls this until it returns 0. With 100 bytes left and room for 64 it hands over 64,
// then 36, then 0; pos never passes the end, so the subtraction cannot wrap.
size_t read_payload(char* buf, size_t size, size_t nmemb, void* user) {
  auto* p = static_cast<Payload*>(user);
  const size_t n = std::min(size * nmemb, p->data.size() - p->pos);
  std::memcpy(buf, p->data.data() + p->pos, n);
  p->pos += n;
  return n;
}

void send_smtp(const App& app, const std::string& to, const std::string& code) {
  char date[64];
  const time_t t = static_cast<time_t>(app.clock.now_ms() / 1000);
  struct tm tmv {};
  gmtime_r(&t, &tmv);
  // %a and %b follow the process locale; the Date header needs the English names that the default
  // C locale gives.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tmv);
  const std::string from = app.settings.smtp_from;
  Payload p;
  // Headers are ASCII, so the Chinese subject travels as a base64 encoded word. The empty line
  // after the last header starts the body.
  p.data = std::string("Date: ") + date + "\r\n" + "To: <" + to + ">\r\n" + "From: " + from +
           "\r\n" + "Subject: =?UTF-8?B?" + b64(kSubject) + "?=\r\n" + "Message-ID: <" +
           crypto::random_hex(12) + "@quillet-service>\r\n" + "MIME-Version: 1.0\r\n" +
           "Content-Type: text/plain; charset=UTF-8\r\n" +
           "Content-Transfer-Encoding: base64\r\n\r\n" + b64(mail_body(code)) + "\r\n";

  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("smtp: no curl handle");
  // libcurl keeps only a pointer to this list, so it is freed after the transfer; string options
  // such as the URL are copied.
  struct curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
  const std::string mail_from = envelope_address(from);
  curl_easy_setopt(curl, CURLOPT_URL, app.settings.smtp_url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_payload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &p);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  // Limits the whole transfer to 20 seconds, during which the calling thread is blocked.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with many
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  // The relay address may hold credentials, so it is never part of the message.
  if (rc != CURLE_OK) throw std::runtime_error(std::string("smtp: ") + curl_easy_strerror(rc));
}

}  // namespace

void deliver_code(App& app, const std::string& email, const std::string& code) {
  if (app.settings.smtp_url.empty()) append_outbox(app, email, code);
  else send_smtp(app, email, code);
}

// Entries are appended, so the last match in the file is the newest and each match replaces the
// one before. A file that cannot be opened gives no entry.
std::optional<OutboxEntry> newest_outbox_entry(const App& app, const std::string& email) {
  std::lock_guard<std::mutex> lock(g_outbox_mu);
  std::ifstream in(app.outbox_path());
  if (!in) return std::nullopt;
  std::optional<OutboxEntry> found;
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off a broken line parses to a discarded value, which is not an object
    // and is skipped.
    json j = json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("to") || !j.contains("code")) continue;
    const std::string to = j["to"].get<std::string>();
    if (!email.empty() && to != email) continue;
    found = OutboxEntry{to, j["code"].get<std::string>(), j.value("sentAt", "")};
  }
  return found;
}

}  // namespace qs
