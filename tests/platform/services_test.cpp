// The "shell", "deep-link", "autostart" and "notification" services.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/services.h"
#include "platform/services/service_util.h"
#include "support.h"

// POSIX leaves this declaration to the program. MockDaemon passes it to posix_spawn, so the mock
// inherits the bus address and XDG folders that the test environment set.
extern char** environ;

namespace {

using testsupport::spin_until;

using platform::Json;
using testsupport::Call;
namespace services = platform::services;

// A file that does not exist yet reads as an empty string, which lets tests poll a log before its
// writer has created it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- shell

TEST(ShellService, OpensOnlyAddressesOfTheDefaultPattern) {
  struct Case {
    std::string address;
    bool allowed;
  };
  // The pattern covers the whole address, from its first character to its last: a leading space
  // and a trailing newline both refuse it. The scheme is case-sensitive, and the plus sign of an
  // international phone number is not accepted.
  const std::vector<Case> cases = {
      {"https://example.com", true},
      {"http://127.0.0.1:8787/x", true},
      {"https://ab", true},
      {"mailto:someone@example.com", true},
      {"tel:10086", true},
      {"https://\u4f8b\u5b50.\u6d4b\u8bd5", true},  // a Unicode word character after the scheme
      {"https://_x", true},
      {"https://a", false},  // a word character, then at least one more
      {"https://", false},
      {"https://-x.com", false},
      {"https://a\n", false},
      {"tel:+8610086", false},
      {"mailto:", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(services::shell_address_allowed(c.address), c.allowed) << c.address;
}

// Bad arguments and unknown commands fail in different ways: handle returns true and rejects the
// call for the former, and returns false for the latter.
TEST(ShellService, RefusesWithTheAddressAndThePattern) {
  testsupport::TestApp app;
  auto shell = services::shell();
  EXPECT_EQ(shell->name(), "shell");
  auto call = Call::make("plugin:shell|open", {{"path", "file:///etc/passwd"}});
  ASSERT_TRUE(shell->handle(app, "open", call));
  EXPECT_EQ(call->rejected(),
            std::string("address not allowed: file:///etc/passwd does not match ") + services::kShellOpenPattern);

  // The path is missing in the first round and is a number in the second; both must end in a
  // rejection, not in an exception from the JSON access.
  for (const Json& args : {Json::object(), Json{{"path", 5}}}) {
    auto bad = Call::make("plugin:shell|open", args);
    ASSERT_TRUE(shell->handle(app, "open", bad));
    EXPECT_TRUE(bad->rejected()) << args.dump();
  }
  // The address alone would pass, so the rejection here comes from "with". The next test sends a
  // null "with", which counts as none given.
  auto with = Call::make("plugin:shell|open", {{"path", "https://example.com"}, {"with", "firefox"}});
  ASSERT_TRUE(shell->handle(app, "open", with));
  EXPECT_TRUE(with->rejected());
  EXPECT_FALSE(shell->handle(app, "execute", Call::make("plugin:shell|execute", Json::object())));
}

// The space, the ampersand and the quotes would split or change the address if it went through a
// shell. The fake browser stores just its first argument, so an address that was split would come
// out short.
TEST(ShellService, HandsTheAddressToTheDefaultHandlerAsOneArgument) {
  testsupport::TestApp app;
  auto shell = services::shell();
  for (const std::string address : {"https://example.com/a b?q=1&r='x'", "mailto:someone@example.com"}) {
    // Without this, the file left by the previous round would satisfy the existence check below
    // before the handler has run.
    std::filesystem::remove(testsupport::opened_address_file());
    auto call = Call::make("plugin:shell|open", {{"path", address}, {"with", nullptr}});
    ASSERT_TRUE(shell->handle(app, "open", call));
    ASSERT_TRUE(spin_until([&] { return call->answered(); }));
    ASSERT_FALSE(call->rejected()) << *call->rejected();
    // The handler is a separate process, so the call can be answered before the file exists. Both
    // are waited for in turn.
    ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(testsupport::opened_address_file()); }));
    std::string opened = read_file(testsupport::opened_address_file());
    // GIO may hand a web address on in its escaped form.
    if (address.rfind("https:", 0) == 0) {
      EXPECT_TRUE(opened == address || opened == "https://example.com/a%20b?q=1&r='x'") << opened;
    } else {
      EXPECT_EQ(opened, address);
    }
  }
}

TEST(ShellService, LinkScriptSendsBlankTargetWebLinksToOpen) {
  // The script is not run here. The test looks for the pieces it depends on: the command it sends,
  // the link target it looks for and the page event it waits for.
  std::string script = services::shell()->page_script();
  EXPECT_NE(script.find("plugin:shell|open"), std::string::npos);
  EXPECT_NE(script.find("'_blank'"), std::string::npos);
  EXPECT_NE(script.find("DOMContentLoaded"), std::string::npos);
}

// --- deep-link

TEST(DeepLinkService, CurrentLinksAreTheLaunchArgumentsOfTheScheme) {
  struct Case {
    std::vector<std::string> args;
    Json expected;
  };
  // A link needs the exact scheme followed by "://", in any letter case, and is returned as it was
  // spelled. With no match the answer is null, not an empty array. In the fourth case two of four
  // arguments remain, in their original order.
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{"--hidden"}, nullptr},
      {{"com.quillet.app://auth?code=1&state="}, Json::array({"com.quillet.app://auth?code=1&state="})},
      {{"--hidden", "com.quillet.app://a", "https://x.y", "COM.QUILLET.APP://b"},
       Json::array({"com.quillet.app://a", "COM.QUILLET.APP://b"})},
      {{"com.quillet.app:/a", "com.quillet.appx://b", "xcom.quillet.app://c", "com.quillet.app"}, nullptr},
  };
  testsupport::TestApp app;
  auto deep_link = services::deep_link();
  EXPECT_EQ(deep_link->name(), "deep-link");
  for (const auto& c : cases) {
    app.set_launch_args(c.args);
    auto call = Call::make("plugin:deep-link|get_current", Json::object());
    ASSERT_TRUE(deep_link->handle(app, "get_current", call));
    // The answer must be there as soon as handle returns, because nothing runs the main loop in
    // between.
    ASSERT_TRUE(call->resolved()) << call->rejected().value_or("");
    EXPECT_EQ(*call->resolved(), c.expected);
  }
  EXPECT_FALSE(deep_link->handle(app, "register", Call::make("plugin:deep-link|register", Json::object())));
}

TEST(DeepLinkService, ConfigurationMustHaveTheSchemeListShape) {
  testsupport::TestApp app;
  auto deep_link = services::deep_link();
  EXPECT_TRUE(deep_link->init(app, nullptr));
  EXPECT_TRUE(deep_link->init(app, {{"desktop", {{"schemes", {"com.quillet.app"}}}}}));
  // Each value is wrong at a different depth: the root, "desktop", "schemes", the type of a list
  // element, and an element that is an empty string. A null configuration, tried above, is
  // accepted.
  for (const Json& bad : {Json::array(), Json{{"desktop", "x"}}, Json{{"desktop", {{"schemes", "com.quillet.app"}}}},
                          Json{{"desktop", {{"schemes", {1}}}}}, Json{{"desktop", {{"schemes", {""}}}}}}) {
    EXPECT_FALSE(deep_link->init(app, bad)) << bad.dump();
  }
  auto schemes = services::deep_link_schemes({{"desktop", {{"schemes", {"a", "b"}}}}});
  ASSERT_TRUE(schemes);
  EXPECT_EQ(schemes.value(), (std::vector<std::string>{"a", "b"}));
}

// --- autostart

std::vector<std::string> parse_exec(const std::string& exec_value) {
  // Written and read back through a key file, as desktops read the entry.
  GKeyFile* file = g_key_file_new();
  // An Exec value carries three layers, undone here from the outside in: key file escapes, then
  // shell-like quoting, then the doubled percent sign. Setting the string and loading the text
  // again makes GLib apply and remove the first layer, so a newline in a path is tested as well.
  g_key_file_set_string(file, "Desktop Entry", "Exec", exec_value.c_str());
  gchar* data = g_key_file_to_data(file, nullptr, nullptr);
  g_key_file_free(file);
  file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, data, -1, G_KEY_FILE_NONE, nullptr));
  g_free(data);
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  gchar** argv = nullptr;
  std::vector<std::string> out;
  // On a parse error argv stays null. The loop checks for that and g_strfreev accepts it, so the
  // caller gets an empty list and its comparison fails.
  EXPECT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  g_free(exec);
  for (gchar** a = argv; a && *a; ++a) {
    std::string arg = *a;
    // Each pair loses one sign and the search goes on after the sign that stays, so "100%%"
    // becomes "100%" and "%%%%" becomes "%%" rather than a single sign.
    for (size_t p = arg.find("%%"); p != std::string::npos; p = arg.find("%%", p + 1)) arg.erase(p, 1);
    out.push_back(arg);
  }
  g_strfreev(argv);
  return out;
}

TEST(AutostartService, ExecQuotingRoundTrips) {
  // The rows cover what each layer must protect: spaces, the percent sign that starts a field
  // code, the characters that stay special inside double quotes, a single quote, an empty argument
  // that must not vanish, and a newline with shell syntax that has to remain part of one path.
  const std::vector<std::vector<std::string>> cases = {
      {"/usr/bin/quillet", "--hidden"},
      {"/opt/My Apps/quillet", "--hidden"},
      {"/opt/100%/quillet", "--hidden"},
      {"/opt/a\"b$c`d\\e/quillet"},
      {"/opt/it's/quillet", ""},
      {"/opt/new\nline/q;rm -rf ~", "--hidden"},
  };
  for (const auto& argv : cases) {
    auto exec = services::desktop_exec_value(argv);
    ASSERT_TRUE(exec) << argv[0];
    EXPECT_EQ(parse_exec(exec.value()), argv) << exec.value();
  }
  // An empty list names no program to start, so it gives an error instead of an empty value.
  EXPECT_FALSE(services::desktop_exec_value({}));
}

TEST(AutostartService, EnableWritesAnEntryThatStartsTheProgramHidden) {
  testsupport::TestApp app;
  auto autostart = services::autostart({"--hidden"});
  EXPECT_EQ(autostart->name(), "autostart");
  // Runs one command and returns its result. A rejected call returns null, which is also what a
  // successful "enable" returns, so the check on resolved() inside is what tells them apart.
  auto run = [&](const std::string& op) {
    auto call = Call::make("plugin:autostart|" + op, Json::object());
    EXPECT_TRUE(autostart->handle(app, op, call));
    EXPECT_TRUE(call->resolved()) << op << ": " << call->rejected().value_or("");
    return call->resolved().value_or(Json());
  };
  // The folder is the XDG_CONFIG_HOME set by the test environment, and the file name is the
  // identifier that TestApp reports plus ".desktop".
  std::filesystem::path entry = testsupport::test_root() / "config" / "autostart" / "com.quillet.test.desktop";
  EXPECT_EQ(services::autostart_entry_path("com.quillet.test").value(), entry);

  EXPECT_EQ(run("is_enabled"), false);
  EXPECT_EQ(run("enable"), Json());
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(run("is_enabled"), true);

  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
  EXPECT_STREQ(name, "Quillet");
  EXPECT_STREQ(type, "Application");
  // The entry must name the running executable, which in this process is the test binary itself.
  // The arguments are compared without undoing doubled percent signs, so this relies on a path
  // that has none.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr));
  EXPECT_EQ(std::vector<std::string>(argv, argv + g_strv_length(argv)), (std::vector<std::string>{program, "--hidden"}));
  g_strfreev(argv);
  g_free(name);
  g_free(exec);
  g_free(type);

  // Switched off in the desktop's session settings: not enabled.
  g_key_file_set_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", FALSE);
  // The file stays in place with one key changed, so is_enabled has to read the entry and cannot
  // go by its existence.
  ASSERT_TRUE(g_key_file_save_to_file(file, entry.c_str(), nullptr));
  g_key_file_free(file);
  EXPECT_EQ(run("is_enabled"), false);
  // Enabling again must undo the switched-off key, even though an entry already exists.
  run("enable");
  EXPECT_EQ(run("is_enabled"), true);

  EXPECT_EQ(run("disable"), Json());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(run("is_enabled"), false);
  EXPECT_EQ(run("disable"), Json());  // nothing to remove is fine
  EXPECT_FALSE(autostart->handle(app, "toggle", Call::make("plugin:autostart|toggle", Json::object())));
}

TEST(AutostartService, RefusesAnIdentifierThatIsNotAFileName) {
  // The identifier becomes a file name, so a slash could lead out of the autostart folder and a
  // leading dot would hide the entry. Dots further in are fine, as in "com.quillet.test".
  for (const char* bad : {"", "../evil", "a/b", ".hidden"}) EXPECT_FALSE(services::autostart_entry_path(bad)) << bad;
}

// --- notification

TEST(NotificationService, PageScriptReplacesNotificationAndSettlesToDenied) {
  auto notification = services::notification();
  EXPECT_EQ(notification->name(), "notification");
  std::string script = notification->page_script();
  // The script is searched, not run, so this shows that the parts are present and not how the page
  // behaves.
  for (const char* part : {"plugin:notification|notify", "plugin:notification|request_permission", "Readonly property",
                           "'denied'", "prompt-with-rationale"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  testsupport::TestApp app;
  // The command is named in the page script, but this service's handle does not take it and
  // returns false.
  EXPECT_FALSE(notification->handle(app, "notify", Call::make("plugin:notification|notify", Json::object())));
}

// A notification daemon mock on the tests' private session bus.
class MockDaemon {
 public:
  // A daemon whose Notify answers after `delay_seconds`, or at once from
  // the stock template.
  explicit MockDaemon(std::filesystem::path log, int delay_seconds = 0)
      : log_(std::move(log)), delay_seconds_(delay_seconds) {
    // The argument list keeps a pointer into this string, so it has to live until posix_spawn has
    // returned.
    std::string log_text = log_.string();
    std::vector<const char*> argv = {"/usr/bin/python3", "-m", "dbusmock"};
    // The stock template brings its own Notify. The slow variant starts as a bare object with just
    // a bus name, a path and an interface, and ready() adds its Notify later.
    if (delay_seconds == 0) {
      argv.insert(argv.end(), {"--template", "notification_daemon"});
    } else {
      argv.insert(argv.end(), {"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications"});
    }
    argv.insert(argv.end(), {"-l", log_text.c_str(), nullptr});
    // A pid of 0 marks a failed start. The destructor checks for it because kill with pid 0 would
    // signal the whole process group, the tests included.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = 0;
  }
  ~MockDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting reaps the child, so no zombie is left and the process is gone before another test
      // starts its own daemon under the same bus name.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Waits until the daemon owns its bus name.
  bool ready() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool owned = spin_until([&] {
      // The bus itself is asked who owns the name, so the daemon need not answer yet. A failed
      // call leaves the flag FALSE and counts as "not yet", and the polling goes on until the
      // guard ends.
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      return has == TRUE;
    });
    if (owned && delay_seconds_ > 0) {
      // The mock runs this Python text for each Notify call. With a delay of 3 it sleeps three
      // seconds and then returns 7 as the notification id, the "u" in the signature below. The
      // empty interface name stands for the mock's main interface.
      std::string code = "import time; time.sleep(" + std::to_string(delay_seconds_) + "); ret = 7";
      GVariant* added = g_dbus_connection_call_sync(
          bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
          "AddMethod", g_variant_new("(sssss)", "", "Notify", "susssasa{sv}i", "u", code.c_str()), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // If the method could not be added, ready() reports false, so the test stops there instead
      // of running against a daemon without Notify.
      owned = added != nullptr;
      if (added) g_variant_unref(added);
    }
    g_object_unref(bus);
    return owned;
  }
  std::string log() const { return read_file(log_); }

 private:
  std::filesystem::path log_;
  int delay_seconds_ = 0;
  pid_t pid_ = 0;
};

// Sends a notification and runs the main loop until its outcome arrives.
std::optional<platform::Status> notify_and_wait(const std::string& title, const std::string& body) {
  std::optional<platform::Status> outcome;
  services::show_notification("Quillet", title, body, [&](platform::Status s) { outcome = std::move(s); });
  spin_until([&] { return outcome.has_value(); });
  // An empty optional means that no outcome came within the guard, while a failed Status inside it
  // means that the service reported an error. Callers check the two separately.
  return outcome;
}

TEST(ShowNotification, ReachesTheDaemonAndReportsWhenThereIsNone) {
  if (testsupport::test_bus_address().empty()) GTEST_SKIP() << "no private session bus (dbus-daemon missing)";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3-dbusmock missing";

  // This has to come before the mock starts: nobody owns the notification name on the private bus
  // yet, so the send must report an error with a message.
  auto missing = notify_and_wait("none", "no daemon");
  ASSERT_TRUE(missing);
  ASSERT_FALSE(*missing);
  EXPECT_FALSE(missing->error().message.empty());

  MockDaemon daemon(testsupport::test_root() / "notifications.log");
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(daemon.ready());
  auto shown = notify_and_wait("\u756a\u8304\u949f", "\u4e13\u6ce8\u7ed3\u675f");
  ASSERT_TRUE(shown);
  ASSERT_TRUE(*shown) << shown->error().message;
  // The log is written by another process, so its line may appear after the outcome has arrived.
  ASSERT_TRUE(spin_until([&] { return daemon.log().find("Notify") != std::string::npos; }));
  std::string log = daemon.log();
  EXPECT_NE(log.find("\"Quillet\""), std::string::npos) << log;
  EXPECT_NE(log.find("\u756a\u8304\u949f"), std::string::npos) << log;
  EXPECT_NE(log.find("\u4e13\u6ce8\u7ed3\u675f"), std::string::npos) << log;
}

// A daemon that takes its time: the call returns at once, the main loop
// runs on meanwhile, and the outcome arrives when the daemon answers.
TEST(ShowNotification, NeverWaitsForASlowDaemon) {
  if (testsupport::test_bus_address().empty()) GTEST_SKIP() << "no private session bus (dbus-daemon missing)";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3-dbusmock missing";
  // Three seconds is long enough for the idle callback to run first and well below the 20 second
  // guard of spin_until.
  MockDaemon daemon(testsupport::test_root() / "slow-notifications.log", 3);
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(daemon.ready());

  std::optional<platform::Status> outcome;
  services::show_notification("Quillet", "slow", "daemon", [&](platform::Status s) { outcome = std::move(s); });
  bool ticked = false;
  // An idle source runs only when the main context is iterated, so the flag proves that the loop
  // kept turning. The lambda captures nothing because GLib takes a plain function pointer; the
  // flag travels as user data.
  g_idle_add([](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &ticked);
  ASSERT_TRUE(spin_until([&] { return ticked; }));
  // This check must directly follow the first tick, while the daemon is still asleep. An outcome
  // at this point would not have come from its answer.
  EXPECT_FALSE(outcome) << "answered before the daemon did";
  ASSERT_TRUE(spin_until([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome) << outcome->error().message;
}

}  // namespace
