// "autostart": start at login through an XDG autostart entry.
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/services.h"
#include "platform/services/service_util.h"

namespace platform::services {

namespace {

// Written by enable and read back by is_enabled, so both must use the same group.
constexpr const char* kGroup = "Desktop Entry";

// Characters that force an Exec argument into double quotes.
bool is_reserved(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~':
    case '|': case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
      return true;
    default:
      return false;
  }
}

// Writes one argument in the form an Exec value needs. An empty argument becomes a pair of quotes,
// since it would otherwise vanish between the separating spaces; "My App" gains quotes, and a
// plain word passes unchanged.
std::string quote_exec_arg(const std::string& arg) {
  bool needs_quotes = arg.empty();
  for (char c : arg) needs_quotes = needs_quotes || is_reserved(c);
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : arg) {
    // A percent sign starts a field code in Exec, so it is doubled whether or not the argument is
    // quoted: 50% becomes 50%%.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

Result<std::filesystem::path> program_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"cannot find the program's path: " + ec.message()};
  // A program replaced on disk while it runs reads "<path> (deleted)".
  std::string text = exe.string();
  const std::string deleted = " (deleted)";
  if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
    // Cutting the marker leaves the path where the replacement program now stands, so the entry
    // starts that one at the next login.
    text.resize(text.size() - deleted.size());
  }
  return std::filesystem::path(text);
}

class AutostartService final : public Service {
 public:
  explicit AutostartService(std::vector<std::string> args) : args_(std::move(args)) {}

  std::string name() const override { return "autostart"; }

  bool handle(App& app, const std::string& operation, const InvocationPtr& call) override {
    // Tested before anything can answer the call, because returning false leaves the answering to
    // the caller.
    if (operation != "enable" && operation != "disable" && operation != "is_enabled") return false;
    auto path = autostart_entry_path(app.context().identifier);
    if (!path) {
      call->reject(path.error().message);
      return true;
    }
    if (operation == "enable") {
      auto status = enable(app, path.value());
      status ? call->resolve(nullptr) : call->reject(status.error().message);
    } else if (operation == "disable") {
      std::error_code ec;
      // A missing file is no error to remove, so disabling twice still resolves.
      std::filesystem::remove(path.value(), ec);
      ec ? call->reject("cannot remove " + path.value().string() + ": " + ec.message()) : call->resolve(nullptr);
    } else {
      call->resolve(is_enabled(path.value()));
    }
    return true;
  }

 private:
  // Builds the whole entry in memory, then writes it over any earlier one. The program path and
  // the Exec value are settled before the key file is allocated, so those early returns have
  // nothing to free.
  Status enable(App& app, const std::filesystem::path& path) {
    auto exe = program_path();
    if (!exe) return exe.error();
    std::vector<std::string> argv{exe.value().string()};
    argv.insert(argv.end(), args_.begin(), args_.end());
    auto exec = desktop_exec_value(argv);
    if (!exec) return exec.error();

    const Context& context = app.context();
    std::string name = context.product_name.empty() ? context.identifier : context.product_name;
    GKeyFile* file = g_key_file_new();
    g_key_file_set_string(file, kGroup, "Type", "Application");
    g_key_file_set_string(file, kGroup, "Version", "1.0");
    g_key_file_set_string(file, kGroup, "Name", name.c_str());
    if (!context.description.empty()) g_key_file_set_string(file, kGroup, "Comment", context.description.c_str());
    // The key file adds its own escaping on top of the Exec quoting: the argument $5 arrives here
    // as "\$5" and is stored as "\\$5". Escaping for both layers in quote_exec_arg would double
    // it.
    g_key_file_set_string(file, kGroup, "Exec", exec.value().c_str());
    g_key_file_set_boolean(file, kGroup, "Terminal", FALSE);
    g_key_file_set_boolean(file, kGroup, "StartupNotify", FALSE);
    g_key_file_set_boolean(file, kGroup, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    // The text is a separate allocation, so the key file can go at once, but each path below must
    // free the text.
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      g_free(data);
      return Error{"cannot create " + path.parent_path().string() + ": " + ec.message()};
    }
    GError* error = nullptr;
    // GLib writes a temporary file and renames it into place, so a failed write does not leave a
    // half-written entry.
    gboolean written = g_file_set_contents(path.c_str(), data, static_cast<gssize>(length), &error);
    g_free(data);
    if (!written) {
      std::string message = "cannot write " + path.string() + ": " + error->message;
      g_error_free(error);
      return Error{message};
    }
    return Ok();
  }

  // Present and not switched off by the desktop's session settings.
  static bool is_enabled(const std::filesystem::path& path) {
    GKeyFile* file = g_key_file_new();
    // A file that is missing or cannot be parsed counts as disabled, not as an error.
    bool enabled = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
                   g_key_file_has_group(file, kGroup);
    // An absent Hidden key reads as FALSE, which leaves the entry enabled.
    if (enabled && g_key_file_get_boolean(file, kGroup, "Hidden", nullptr)) enabled = false;
    // Absence must be told apart from false here: without this key the entry counts as on, and so
    // it does when the value is not a boolean.
    if (enabled && g_key_file_has_key(file, kGroup, "X-GNOME-Autostart-enabled", nullptr)) {
      GError* error = nullptr;
      gboolean on = g_key_file_get_boolean(file, kGroup, "X-GNOME-Autostart-enabled", &error);
      if (error) {
        g_error_free(error);
      } else if (!on) {
        enabled = false;
      }
    }
    g_key_file_free(file);
    return enabled;
  }

  std::vector<std::string> args_;
};

}  // namespace

Result<std::string> desktop_exec_value(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return Error{"no program to start"};
  std::string exec;
  for (const auto& arg : argv) {
    // The value is later handed to GLib as a C string, which would end at the NUL and silently
    // lose the remaining arguments.
    if (arg.find('\0') != std::string::npos) return Error{"a launch argument holds a NUL character"};
    if (!exec.empty()) exec += ' ';
    exec += quote_exec_arg(arg);
  }
  return exec;
}

Result<std::filesystem::path> autostart_entry_path(const std::string& identifier) {
  // The identifier becomes a file name: a slash would lead into another folder, and a leading dot
  // would make the file hidden.
  if (identifier.empty() || identifier.front() == '.' || identifier.find('/') != std::string::npos) {
    return Error{"invalid application identifier for the autostart entry: " + identifier};
  }
  std::filesystem::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value is ignored in favour of .config in the home folder.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // The password database serves when HOME is unset or empty. The record belongs to the C
      // library, so its folder is copied into a path just below.
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return Error{"cannot find the home folder for the autostart entry"};
    config = std::filesystem::path(home) / ".config";
  }
  return config / "autostart" / (identifier + ".desktop");
}

ServicePtr autostart(std::vector<std::string> args) { return std::make_shared<AutostartService>(std::move(args)); }

}  // namespace platform::services
