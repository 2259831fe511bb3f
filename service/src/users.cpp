/*
 * Loads and creates rows of the users table, serves the current-user endpoints and keeps avatar
 * pictures on disk. An upload only stores a file and notes it per user in g_unset_uploads; a later
 * PATCH puts its address on the account, after which avatar_changed drops the note and deletes the
 * replaced picture. The users table decides which files are in use, and g_uploads_mu guards the
 * map together with the deletions. sweep_uploads clears what is left over; the map lives in
 * memory, so after a restart files are judged by table, name and age alone.
 */
#include "users.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <algorithm>
#include <unistd.h>

#include "crypto.hpp"
#include "validate.hpp"

namespace qs {

namespace {

constexpr size_t kMaxAvatarBytes = 5 * 1024 * 1024;
// The upload route accepts 64 KiB more than the picture, room for the multipart framing. The sum,
// 5,242,880 + 65,536 = 5,308,416 bytes, must fit the general upload limit, or the build stops
// here.
static_assert(kMaxAvatarBytes + 64 * 1024 <= kMaxUploadBody);

// Columns are read by position, so this order and the SELECT in load_user must change together.
// The password hash is only tested for NULL and never leaves the statement.
UserRow read_user(Stmt& st) {
  UserRow u;
  u.id = st.text(0);
  u.role = st.text(1);
  u.device_id = st.opt_text(2);
  u.nickname = st.opt_text(3);
  u.avatar = st.opt_text(4);
  u.email = st.opt_text(5);
  u.has_password = !st.is_null(6);
  u.created_at = st.text(7);
  return u;
}

// Avatar texts the page can show: an emoji or short word, a data URL of an
// image, an http(s) address, or a file of ours under /uploads/.
std::optional<std::string> avatar_of(const json& v) {
  // Null and blank text both come back as nullopt, which the PATCH handler writes as NULL to clear
  // the avatar.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) fail(400, "头像必须是文本");
  const std::string a = trim(v.get_ref<const std::string&>());
  if (a.empty()) return std::nullopt;
  static const std::regex kUpload(R"(^/uploads/[0-9a-f]{32}\.(jpg|png)$)");
  if (a.rfind("data:image/", 0) == 0) {
    if (a.size() > 512 * 1024) fail(400, "头像图片过大");
    return a;
  }
  if (a.rfind("http://", 0) == 0 || a.rfind("https://", 0) == 0) {
    if (a.size() > 2048) fail(400, "头像地址过长");
    return a;
  }
  if (std::regex_match(a, kUpload)) return a;
  // The ban on slashes keeps a malformed /uploads/ path from passing as a short word. The limit
  // counts code points, not visible signs: a family emoji of three people joined by two joiners
  // uses 5 of the 16.
  if (a.find('/') == std::string::npos && utf8_length(a) <= 16) return a;
  fail(400, "头像格式不正确");
}

enum class ImageKind { None, Jpeg, Png };

// Judges the picture by its leading bytes, not by the file name or type the client sent. The
// result picks the extension, and the extension later picks the content type when the file is
// served.
ImageKind sniff(const std::string& data) {
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xff &&
      static_cast<unsigned char>(data[1]) == 0xd8 && static_cast<unsigned char>(data[2]) == 0xff)
    return ImageKind::Jpeg;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) return ImageKind::Png;
  return ImageKind::None;
}

// Writes under a ".part" name and renames at the end, so the final name never shows a half-written
// picture. O_EXCL makes the open fail if that temporary file already exists.
void write_file(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".part";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  size_t off = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp);
    }
    off += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot store " + path);
  }
}

// Avatar pictures on disk. A user keeps the picture set on the account and at most one
// upload not set yet (an earlier one goes when another comes); an upload never set goes
// after an hour; all of them together stay within the configured room.
constexpr int64_t kUnsetUploadLifetimeMs = 60 * 60 * 1000;
const std::regex kUploadName(R"(^[0-9a-f]{32}\.(jpg|png)$)");

// Guards g_unset_uploads and keeps the check for use and the unlink together. store_upload,
// avatar_changed and sweep_uploads take it; drop_unset_upload expects it held and must not lock it
// again, as std::mutex is not recursive.
std::mutex g_uploads_mu;
std::map<std::string, std::string> g_unset_uploads;  // user id -> file name

std::string upload_url(const std::string& name) { return "/uploads/" + name; }

// Names of the pictures some user has as avatar.
std::set<std::string> avatars_in_use(App& app) {
  std::set<std::string> names;
  app.db->read([&](Conn& c) {
    // The prefix "/uploads/" has 9 characters, so substr(9) leaves the bare file name that
    // sweep_uploads compares with the folder.
    auto st = c.prepare("SELECT avatar FROM users WHERE avatar LIKE '/uploads/%'");
    while (st.step()) names.insert(st.text(0).substr(9));
  });
  return names;
}

bool avatar_in_use(App& app, const std::string& name) {
  return app.db->read([&](Conn& c) {
    auto st = c.prepare("SELECT 1 FROM users WHERE avatar = ?");
    st.bind(upload_url(name));
    return st.step();
  });
}

struct UploadFile {
  std::string name;
  uint64_t bytes;
  int64_t modified_ms;
};

std::vector<UploadFile> upload_files(const std::string& dir) {
  std::vector<UploadFile> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened counts as empty: store_upload then sees 0 bytes used and the
  // sweep finds nothing to remove.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    // The test for a regular file also skips "." and "..", and a file that vanished since readdir
    // is passed over.
    if (::stat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({e->d_name, static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000});
  }
  ::closedir(d);
  return out;
}

// Removes the user's upload not set as avatar, unless someone has it as avatar.
void drop_unset_upload(App& app, const std::string& user_id) {
  auto it = g_unset_uploads.find(user_id);
  if (it == g_unset_uploads.end()) return;
  // Copied because the erase below destroys the string in the map.
  const std::string name = it->second;
  g_unset_uploads.erase(it);
  // Someone else may have this picture, since PATCH accepts any address of the right form, whoever
  // uploaded it.
  if (!avatar_in_use(app, name)) ::unlink((app.uploads_dir() + "/" + name).c_str());
}

std::string store_upload(App& app, const std::string& user_id, const std::string& data,
                         const char* ext) {
  // Held from measuring to recording, so two uploads at once cannot both count on the same free
  // room.
  std::lock_guard<std::mutex> lock(g_uploads_mu);
  // Dropped before the folder is measured, so the bytes of the replaced upload no longer count
  // against the new one.
  drop_unset_upload(app, user_id);
  uint64_t used = 0;
  for (const auto& f : upload_files(app.uploads_dir())) used += f.bytes;
  if (used + data.size() > app.settings.uploads_max_bytes)
    fail(507, "头像存储空间已满，请稍后再试");
  // The name must come out as 32 lower-case hex digits plus the extension; kUploadName, avatar_of
  // and the serving route match nothing else.
  const std::string name = crypto::random_hex(16) + ext;
  write_file(app.uploads_dir() + "/" + name, data);
  // Noted only after the write succeeded; a write that throws leaves no entry behind.
  g_unset_uploads[user_id] = name;
  return name;
}

// After a user's avatar changed: the old picture goes when no one has it any more.
void avatar_changed(App& app, const std::string& user_id, const std::optional<std::string>& before,
                    const std::optional<std::string>& after) {
  std::lock_guard<std::mutex> lock(g_uploads_mu);
  auto it = g_unset_uploads.find(user_id);
  // Once set, the picture is no longer waiting, and the users table alone keeps it from the sweep.
  if (it != g_unset_uploads.end() && after == upload_url(it->second)) g_unset_uploads.erase(it);
  // Nothing to delete if there was no avatar, if it stayed the same, or if it was an emoji, a data
  // URL or an outside address.
  if (!before || before == after || before->rfind("/uploads/", 0) != 0) return;
  const std::string name = before->substr(9);
  // The stored text becomes a path for unlink, so it must match the strict name pattern first;
  // something like "../x" stops here. The table already holds the new avatar, so a hit means
  // another user still has the old picture.
  if (std::regex_match(name, kUploadName) && !avatar_in_use(app, name))
    ::unlink((app.uploads_dir() + "/" + name).c_str());
}

}  // namespace

void sweep_uploads(App& app) {
  std::lock_guard<std::mutex> lock(g_uploads_mu);
  const std::set<std::string> in_use = avatars_in_use(app);
  std::set<std::string> unset;
  for (const auto& [user, name] : g_unset_uploads) unset.insert(name);
  const int64_t now = app.clock.now_ms();
  for (const auto& f : upload_files(app.uploads_dir())) {
    if (in_use.count(f.name)) continue;
    // Pieces of writes that never finished, and uploads never set after their hour.
    const bool stale = now - f.modified_ms >= kUnsetUploadLifetimeMs;
    // An unused file of 3,600,000 ms or more goes whatever its name. One whose name is not a
    // picture name, such as a ".part", goes after 60,000 ms: at two minutes old it is removed,
    // while an unused ".jpg" of that age stays. store_upload holds the same lock while writing, so
    // a ".part" seen here is not being written by it.
    if (stale || (!unset.count(f.name) && !std::regex_match(f.name, kUploadName) &&
                  now - f.modified_ms >= 60 * 1000))
      ::unlink((app.uploads_dir() + "/" + f.name).c_str());
  }
  // Forgets entries whose file is gone, so the map does not keep them for good. erase returns the
  // next entry, hence no increment in the loop head.
  for (auto it = g_unset_uploads.begin(); it != g_unset_uploads.end();)
    it = ::access((app.uploads_dir() + "/" + it->second).c_str(), F_OK) != 0 ? g_unset_uploads.erase(it)
                                                                             : std::next(it);
}

std::optional<UserRow> load_user(Conn& c, const std::string& id) {
  auto st = c.prepare(
      "SELECT id, role, device_id, nickname, avatar, email, password_hash, created_at "
      "FROM users WHERE id = ?");
  st.bind(id);
  if (!st.step()) return std::nullopt;
  return read_user(st);
}

std::optional<std::string> user_id_by_email(Conn& c, const std::string& email) {
  auto st = c.prepare("SELECT id FROM users WHERE email = ?");
  st.bind(email);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

std::string effective_role(const App& app, const std::string& stored_role,
                           const std::optional<std::string>& email) {
  // Tested first, so a guest stays a guest even with a listed address. Administrator rank is
  // worked out on each call and not stored, so it follows the list; entries there must be lower
  // case to match.
  if (stored_role == "GUEST") return "GUEST";
  if (email && app.settings.admin_emails.count(to_lower(*email))) return "ADMIN";
  return "USER";
}

// Missing values are written as JSON null, so the keys are the same for each user. The role is the
// effective one, not the stored one.
json user_json(const App& app, const UserRow& u) {
  json j;
  j["id"] = u.id;
  j["role"] = effective_role(app, u.role, u.email);
  j["deviceId"] = u.device_id ? json(*u.device_id) : json(nullptr);
  j["nickname"] = u.nickname ? json(*u.nickname) : json(nullptr);
  j["avatar"] = u.avatar ? json(*u.avatar) : json(nullptr);
  j["email"] = u.email ? json(*u.email) : json(nullptr);
  j["hasPassword"] = u.has_password;
  j["createdAt"] = u.created_at;
  return j;
}

std::string create_user(Conn& c, const std::string& role, const std::optional<std::string>& device_id,
                        const std::optional<std::string>& email,
                        const std::optional<std::string>& nickname,
                        const std::optional<std::string>& wechat_openid, const std::string& now) {
  // The new row has no avatar and no password hash, so has_password reads false until a hash is
  // stored. The time passed in fills both created_at and updated_at.
  const std::string id = new_uuid();
  c.prepare(
       "INSERT INTO users (id, role, device_id, nickname, avatar, email, password_hash, "
       "wechat_openid, created_at, updated_at) VALUES (?, ?, ?, ?, NULL, ?, NULL, ?, ?, ?)")
      .bind(id, role, device_id, nickname, email, wechat_openid, now, now)
      .run();
  return id;
}

void register_user_routes(Router& r, HttpServer& svr, App& app) {
  r.get(R"(/api/v1/users/me)", Access::User, [](Ctx& ctx) -> json {
    auto u = ctx.app.db->read([&](Conn& c) { return load_user(c, ctx.user().user_id); });
    if (!u) fail(404, "用户不存在");
    return user_json(ctx.app, *u);
  });

  r.patch(R"(/api/v1/users/me)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"nickname", "avatar"});
    // The outer optional tells whether the field was sent, the inner one whether it holds text.
    // {"nickname": null} gives a set outer with an empty inner and writes NULL; {} leaves the
    // column alone.
    std::optional<std::optional<std::string>> nickname, avatar;
    if (auto* v = member(b, "nickname")) {
      // A plain nullopt would empty the outer optional and make null look like a field not sent.
      if (v->is_null()) nickname = std::optional<std::string>();
      else nickname = text_of(*v, "昵称", 1, 20);
    }
    if (auto* v = member(b, "avatar")) avatar = avatar_of(*v);
    std::optional<std::string> before;
    auto u = ctx.app.db->write([&](Conn& c) {
      // Must be read before the updates, since avatar_changed needs the old picture to decide what
      // to delete.
      if (auto was = load_user(c, ctx.user().user_id)) before = was->avatar;
      if (nickname)
        c.prepare("UPDATE users SET nickname = ?, updated_at = ? WHERE id = ?")
            .bind(*nickname, ctx.now_iso(), ctx.user().user_id)
            .run();
      if (avatar)
        c.prepare("UPDATE users SET avatar = ?, updated_at = ? WHERE id = ?")
            .bind(*avatar, ctx.now_iso(), ctx.user().user_id)
            .run();
      return load_user(c, ctx.user().user_id);
    });
    if (!u) fail(404, "用户不存在");
    // Runs only after the write has returned, because avatar_in_use looks for the old address in
    // the table.
    if (avatar) avatar_changed(ctx.app, ctx.user().user_id, before, u->avatar);
    return user_json(ctx.app, *u);
  });

  r.upload(
      R"(/api/v1/users/me/avatar)", Access::User,
      [](Ctx& ctx) -> json {
        if (!ctx.req.is_multipart_form_data()) fail(400, "请以表单方式上传头像图片");
        if (!ctx.req.has_file("avatar")) fail(400, "缺少头像图片");
        const auto file = ctx.req.get_file_value("avatar");
        if (file.content.empty()) fail(400, "头像图片为空");
        if (file.content.size() > kMaxAvatarBytes) fail(413, "图片大小不能超过 5MB");
        const ImageKind kind = sniff(file.content);
        if (kind == ImageKind::None) fail(415, "只支持 JPEG 或 PNG 图片");
        // The account is not touched here; the picture becomes the avatar when the client sends
        // the returned address by PATCH.
        const std::string name = store_upload(ctx.app, ctx.user().user_id, file.content,
                                              kind == ImageKind::Jpeg ? ".jpg" : ".png");
        return json{{"avatarUrl", upload_url(name)}};
      },
      kMaxAvatarBytes + 64 * 1024);

  // Uploaded pictures, outside /api/v1; the name pattern keeps paths inside the folder.
  svr.Get(R"(/uploads/([0-9a-f]{32})\.(jpg|png))",
          [&app](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1].str() + "." + req.matches[2].str();
            std::ifstream in(app.uploads_dir() + "/" + name, std::ios::binary);
            if (!in) {
              write_envelope(res, 404, "文件不存在", nullptr);
              return;
            }
            in.seekg(0, std::ios::end);
            // tellg gives -1 on failure, which max turns into an empty buffer.
            std::string data(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
            in.seekg(0);
            in.read(data.data(), static_cast<std::streamsize>(data.size()));
            // Keeps only the bytes really read, in case the file gave fewer than its measured
            // size.
            data.resize(static_cast<size_t>(in.gcount()));
            // Caching for a year (365 * 86,400 seconds) works because a new upload gets a new
            // random name instead of replacing the bytes under an old one.
            res.set_header("Cache-Control", "public, max-age=31536000, immutable");
            res.set_header("X-Content-Type-Options", "nosniff");
            set_body(res, std::move(data), req.matches[2].str() == "png" ? "image/png" : "image/jpeg");
          },
          AnswerSize::Large);
}

}  // namespace qs
