/*
 * Replays the stored answer when a user repeats a create under the same key, and otherwise runs
 * the create and stores its answer. The key row is written after create returns, so a create that
 * throws stores no key.
 */
#include "request_keys.hpp"

namespace qs {

json create_once(Ctx& ctx, Conn& c, const std::function<json()>& create) {
  const std::string key = ctx.req.get_header_value("Idempotency-Key");
  if (key.empty()) return create();
  if (key.size() > kMaxRequestKey) fail(400, "Idempotency-Key 过长");
  for (unsigned char ch : key)
    if (ch < 0x21 || ch > 0x7e) fail(400, "Idempotency-Key 含有无效字符");
  const std::string& user = ctx.user().user_id;
  // The path carries the task id, so one key reused for another task's reminders is a 409, not a
  // replay.
  const std::string route = ctx.req.method + " " + ctx.req.path;
  {
    auto st = c.prepare("SELECT route, answer FROM request_keys WHERE user_id = ? AND key = ?");
    st.bind(user, key);
    if (st.step()) {
      if (st.text(0) != route) fail(409, "该 Idempotency-Key 已用于另一个请求");
      return json::parse(st.text(1));
    }
  }
  json answer = create();
  const int64_t now = ctx.now();
  c.prepare("INSERT INTO request_keys (user_id, key, route, answer, created_ms) VALUES (?, ?, ?, ?, ?)")
      .bind(user, key, route, answer.dump(), now)
      .run();
  c.prepare("DELETE FROM request_keys WHERE user_id = ? AND created_ms < ?")
      .bind(user, now - kRequestKeyLifeMs)
      .run();
  return answer;
}

}  // namespace qs
