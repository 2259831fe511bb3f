/*
 * Holds the database schema as an ordered list of SQL scripts and runs those a database has not
 * had yet. SQLite's user_version stores how many scripts have been applied, which makes it the
 * index of the next one as well. migrate reads that number, refuses one above the length of the
 * list, and runs the remaining scripts in order, raising the number after each. The scripts create
 * tables without IF NOT EXISTS, so running one twice fails; the number must therefore stay in step
 * with the tables. In the schema, columns ending in _ms are integers and those ending in _at are
 * text.
 */
#include "migrations.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace qs {

namespace {

// Each entry moves the schema one version forward; never edit a shipped entry.
const std::vector<const char*> kMigrations = {
    // 1: the first schema.
    R"SQL(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  device_id TEXT,
  nickname TEXT,
  avatar TEXT,
  email TEXT UNIQUE,
  password_hash TEXT,
  wechat_openid TEXT UNIQUE,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT,
  device_name TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  last_used_ms INTEGER NOT NULL,
  revoked_at TEXT
);
CREATE INDEX sessions_user ON sessions(user_id, revoked_at);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  expires_ms INTEGER NOT NULL
);
CREATE INDEX access_tokens_session ON access_tokens(session_id);
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  expires_ms INTEGER NOT NULL,
  rotated_ms INTEGER,
  next_pair TEXT
);
CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE email_codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  sent_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  failed_tries INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE wechat_codes (
  code_hash TEXT PRIMARY KEY,
  openid TEXT NOT NULL,
  nickname TEXT NOT NULL,
  expires_ms INTEGER NOT NULL,
  used_ms INTEGER
);
CREATE TABLE user_activity (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  PRIMARY KEY (user_id, day)
) WITHOUT ROWID;
CREATE TABLE task_lists (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  color TEXT NOT NULL,
  sort_order REAL NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX task_lists_user ON task_lists(user_id, sort_order);
CREATE TABLE tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  description TEXT,
  start_date TEXT,
  due_date TEXT,
  duration INTEGER,
  all_day INTEGER NOT NULL,
  importance TEXT NOT NULL,
  task_state TEXT NOT NULL,
  recurrence_rule TEXT,
  recurrence_end TEXT,
  recurrence_count INTEGER,
  countdown_type TEXT,
  countdown_enabled INTEGER NOT NULL,
  checklist TEXT,
  progress INTEGER NOT NULL,
  is_pinned INTEGER NOT NULL,
  tags TEXT NOT NULL,
  sort_order REAL NOT NULL,
  parent_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
  list_id TEXT REFERENCES task_lists(id) ON DELETE SET NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  completed_at TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  ai_generated INTEGER NOT NULL,
  ai_metadata TEXT,
  source TEXT
);
CREATE INDEX tasks_user_order ON tasks(user_id, deleted_at, sort_order, created_at);
CREATE INDEX tasks_parent ON tasks(parent_id);
CREATE INDEX tasks_list ON tasks(list_id);
CREATE TABLE task_instances (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  scheduled_date TEXT NOT NULL,
  completed_at TEXT,
  skipped INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (task_id, scheduled_date)
);
CREATE TABLE reminders (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  type TEXT NOT NULL,
  offset_minutes INTEGER NOT NULL,
  channel TEXT NOT NULL,
  is_active INTEGER NOT NULL,
  triggered_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX reminders_task ON reminders(task_id);
CREATE INDEX reminders_pending ON reminders(is_active, triggered_at);
CREATE TABLE task_dependencies (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  depends_on_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  UNIQUE (task_id, depends_on_id)
);
CREATE INDEX task_dependencies_target ON task_dependencies(depends_on_id);
CREATE TABLE pomodoros (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  duration INTEGER NOT NULL,
  started_at TEXT NOT NULL,
  completed_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX pomodoros_user ON pomodoros(user_id, created_at);
CREATE TABLE notifications (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  is_read INTEGER NOT NULL DEFAULT 0,
  task_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX notifications_user ON notifications(user_id, created_at);
CREATE TABLE notification_prefs (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  push_enabled INTEGER NOT NULL,
  quiet_start INTEGER,
  quiet_end INTEGER
);
CREATE TABLE push_subscriptions (
  endpoint TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  p256dh TEXT NOT NULL,
  auth TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE ai_preferences (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  chronotype TEXT NOT NULL,
  energy_slots TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE legal_documents (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL,
  content TEXT NOT NULL,
  version TEXT NOT NULL,
  is_active INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE providers (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  provider TEXT NOT NULL,
  base_url TEXT NOT NULL,
  api_key_sealed TEXT NOT NULL,
  api_key_mask TEXT NOT NULL,
  model TEXT NOT NULL,
  temperature REAL,
  max_tokens INTEGER,
  is_default INTEGER NOT NULL,
  is_active INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX providers_kind ON providers(kind, created_at);
CREATE TABLE service_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)SQL",
    // 2: the first answers of creates sent with an Idempotency-Key header.
    R"SQL(
CREATE TABLE request_keys (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  route TEXT NOT NULL,
  answer TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  PRIMARY KEY (user_id, key)
);
CREATE INDEX request_keys_age ON request_keys(user_id, created_ms);
)SQL",
};

int current_version(Conn& c) {
  auto st = c.prepare_once("PRAGMA user_version");
  st.step();
  return static_cast<int>(st.i64(0));
}

}  // namespace

// Taken from the length of the list, so appending a script is all it takes to raise the version:
// two entries make version 2. The list is built during static initialization, so an initializer in
// another source file must not call this, as it could run before the list exists.
int schema_version() { return static_cast<int>(kMigrations.size()); }

// On a database that is already up to date the loop does not run and nothing changes, so this can
// be called at each start. An error in a script leaves through db.write as an exception, and the
// scripts after it are not run.
void migrate(Db& db) {
  db.write([&](Conn& c) {
    const int have = current_version(c);
    // This must come before the loop. With a stored version of 3 and two scripts the loop would
    // simply end at once, and the program would go on working with tables it does not know.
    if (have > schema_version())
      throw std::runtime_error("the database was written by a newer quillet-service (schema " +
                               std::to_string(have) + ", this build knows " +
                               std::to_string(schema_version()) + ")");
    // v is the version the database has and also the index of the script that leads to v + 1. A
    // database at version 1 skips index 0, runs index 1 and ends at 2; an empty one runs both.
    // Inserting, removing or reordering entries would shift this match for existing databases, so
    // new scripts belong at the end.
    for (int v = have; v < schema_version(); ++v) {
      // A script holds several statements, and a prepared SQLite statement covers only the first
      // of a text, so it is run whole through exec. Order matters, as a later script may build on
      // earlier tables: the second one refers to users from the first.
      c.exec(kMigrations[static_cast<size_t>(v)]);
      c.exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
    }
  });
}

}  // namespace qs
