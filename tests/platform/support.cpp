/*
 * Gives the test program a desktop of its own: a temporary folder for the XDG paths, a fake
 * handler for links and a private D-Bus session. A global gtest environment sets these up before
 * the first test and removes them after the last. The folder, bus address and bus pid are kept in
 * file-level variables that the accessors at the end read, so their values are meaningful only
 * once SetUp has run. A bus that cannot be started leaves its address empty, which tests use to
 * skip.
 */
#include "support.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/gtk/ui_thread.h"

namespace testsupport {

namespace {

std::filesystem::path root;
std::string bus_address;
// Stays 0 when no bus was started, and TearDown then has nothing to stop.
pid_t bus_pid = 0;

// Points every XDG folder into one temporary folder and starts a private
// session bus, before any test touches GLib.
class Environment : public ::testing::Environment {
 public:
  // The desktop's default handler for web, mail and phone links: a script
  // that writes the address it was given to opened_address_file().
  static void install_fake_browser() {
    std::filesystem::path script = root / "fake-browser.sh";
    {
      std::ofstream out(script);
      // The address goes to a ".part" file that is then renamed, so a test that sees the final
      // file also sees its whole content.
      out << "#!/bin/sh\nprintf '%s' \"$1\" > " << opened_address_file().string() << ".part\n"
          << "mv " << opened_address_file().string() << ".part " << opened_address_file().string() << "\n";
    }
    // The block above has closed the script by now; Linux refuses to execute a file that is still
    // open for writing.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root / "data" / "applications");
    {
      std::ofstream out(root / "data" / "applications" / "quillet-test-browser.desktop");
      out << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string() << " %u\n"
          << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
    }
    std::ofstream out(root / "config" / "mimeapps.list");
    out << "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel"}) {
      out << "x-scheme-handler/" << scheme << "=quillet-test-browser.desktop\n";
    }
  }

  void SetUp() override {
    char pattern[] = "/tmp/quillet-platform-tests-XXXXXX";
    root = mkdtemp(pattern);
    for (const char* sub : {"config", "data", "cache", "runtime"}) {
      std::filesystem::create_directories(root / sub);
    }
    // The XDG rules require the runtime folder to be accessible to its owner alone, so the mode is
    // replaced, not added to.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    install_fake_browser();

    if (std::getenv("QUILLET_TEST_HOLD_KEY")) return;  // a helper process needs no bus
    // With --fork the daemon goes to the background, so pclose can return while the bus lives on.
    // The address is read first and the pid second.
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char line[1024];
    if (fgets(line, sizeof line, out)) {
      bus_address = line;
      while (!bus_address.empty() && (bus_address.back() == '\n' || bus_address.back() == '\r')) bus_address.pop_back();
    }
    if (fgets(line, sizeof line, out)) bus_pid = static_cast<pid_t>(std::atoi(line));
    pclose(out);
    if (!bus_address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  }

  void TearDown() override {
    if (bus_pid > 0) kill(bus_pid, SIGTERM);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

// Registration happens while static objects are initialised, before main runs the tests. gtest
// owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

const std::filesystem::path& test_root() { return root; }
std::filesystem::path opened_address_file() { return root / "opened-address.txt"; }
const std::string& test_bus_address() { return bus_address; }

bool have_display() {
  // The static runs the initialisation once, on the first caller's thread, which thereby becomes
  // the UI thread. Without a display gtk_init_check returns false, where gtk_init would end the
  // program.
  static const bool ok = [] {
    platform::gtk::ui::init();  // the thread that runs GTK is the UI thread
    return gtk_init_check(nullptr, nullptr);
  }();
  return ok;
}

}  // namespace testsupport
