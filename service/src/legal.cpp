// GET /api/v1/legal/{type}: the version of the user agreement ("terms") or of
// the privacy policy ("privacy") that the console put in force. Public.
#include "legal.hpp"

namespace qs {

void register_legal_routes(Router& r) {
  r.get(R"(/api/v1/legal/([^/]+))", Access::Public, [](Ctx& ctx) -> json {
    const std::string type = ctx.req.matches.size() > 1 ? std::string(ctx.req.matches[1]) : std::string();
    if (type != "terms" && type != "privacy") fail(404, "文档不存在");
    json doc;
    ctx.app.db->read([&](Conn& c) {
      auto st = c.prepare(
          "SELECT type, version, content, created_at FROM legal_documents "
          "WHERE type = ? AND is_active = 1 ORDER BY created_at DESC, rowid DESC LIMIT 1");
      st.bind(type);
      if (!st.step()) fail(404, "暂未发布该文档");
      doc = json{{"type", st.text(0)}, {"version", st.text(1)}, {"content", st.text(2)}, {"createdAt", st.text(3)}};
    });
    return doc;
  });
}

}  // namespace qs
