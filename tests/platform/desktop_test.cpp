// The tray icon and the global shortcuts; both need an X display (run under
// xvfb-run) and are skipped without one.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/gtk/desktop_parts.h"
#include "support.h"

// Runs the GTK tray and the X11 global shortcuts for real. The tray tests build an icon and menu
// with create_tray, then read the result back through latest_tray_indicator. The shortcut tests
// register keys with a service, press them with xdotool and collect what the handler is given. One
// test needs a key held by a second process, so it starts this same binary again with kHolderEnv
// set; there HolderEnvironment takes over before any test runs, answers in one line and holds the
// key until its input closes.
extern char** environ;

namespace platform::gtk {
AppIndicator* latest_tray_indicator();
}

namespace {

using testsupport::spin_until;

using platform::Shortcut;
using platform::ShortcutState;

// Opaque 32 x 32 RGBA pixels whose green rises by 8 per column, from 0 to 248. With red, green and
// blue set differently, a shifted column or swapped channels show up when one pixel is compared.
std::vector<uint8_t> test_icon() {
  std::vector<uint8_t> rgba(32 * 32 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 0x20;
    rgba[i + 1] = static_cast<uint8_t>(i / 4 % 32 * 8);
    rgba[i + 2] = 0xC0;
    rgba[i + 3] = 0xFF;
  }
  return rgba;
}

platform::TrayConfig tray_config(std::vector<std::string>* chosen) {
  platform::TrayConfig config;
  config.tooltip = "\u5c9a\u7b3a Quillet";
  // The pair of empty strings stands for a separator; the menu test expects one in third place.
  config.menu = {{"show", "\u663e\u793a\u4e3b\u5e94\u7528"}, {"new_task", "\u65b0\u5efa\u4efb\u52a1"}, {"", ""},
                 {"quit", "\u9000\u51fa"}};
  config.icon_rgba = test_icon();
  // Keeps the bare pointer, so the vector must outlive every activation of a menu item.
  config.on_menu = [chosen](platform::App&, const std::string& id) { chosen->push_back(id); };
  return config;
}

TEST(Tray, BuildsTheMenuInOrderAndReportsChosenItems) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  static testsupport::TestApp app;
  std::vector<std::string> chosen;
  ASSERT_TRUE(platform::gtk::create_tray(app, tray_config(&chosen)));
  AppIndicator* indicator = platform::gtk::latest_tray_indicator();
  ASSERT_NE(indicator, nullptr);
  EXPECT_STREQ(app_indicator_get_title(indicator), "\u5c9a\u7b3a Quillet");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);

  GtkMenu* menu = app_indicator_get_menu(indicator);
  ASSERT_NE(menu, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  std::vector<GtkWidget*> items;
  for (GList* l = children; l; l = l->next) items.push_back(GTK_WIDGET(l->data));
  // Frees the list cells only; the widgets still belong to the menu, so items stays usable.
  g_list_free(children);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "\u663e\u793a\u4e3b\u5e94\u7528");
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[1])), "\u65b0\u5efa\u4efb\u52a1");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[3])), "\u9000\u51fa");
  for (GtkWidget* item : items) EXPECT_TRUE(gtk_widget_get_visible(item) && gtk_widget_get_sensitive(item));
  // The secondary activation (middle click) runs the first item.
  EXPECT_EQ(app_indicator_get_secondary_activate_target(indicator), items[0]);

  // Activated out of menu order, so that each item must report its own id and not merely the next
  // one. The signal runs its handler before the call returns, hence no waiting.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  EXPECT_EQ(chosen, (std::vector<std::string>{"new_task", "quit", "show"}));

  // The icon: a PNG of the given pixels, found through the theme path.
  std::string png = std::string(app_indicator_get_icon_theme_path(indicator)) + "/" +
                    app_indicator_get_icon(indicator) + ".png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(pixbuf, nullptr) << png;
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  // An assertion, since the probe below counts four bytes per pixel.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  auto icon = test_icon();
  // Row 5, column 7. The pixbuf may pad its rows, so its offset goes by the stride, while the
  // source is packed: (5 * 32 + 7) * 4 = 668. The green expected there is 7 * 8 = 56.
  const guchar* probe = pixels + 5 * stride + 7 * 4;
  EXPECT_EQ(std::vector<uint8_t>(probe, probe + 4),
            std::vector<uint8_t>(icon.begin() + (5 * 32 + 7) * 4, icon.begin() + (5 * 32 + 8) * 4));
  g_object_unref(pixbuf);
}

TEST(Tray, WithoutAnImageAndWithABadImage) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  static testsupport::TestApp app;
  app.mutable_context().identifier = "com.quillet.test.second";
  std::vector<std::string> chosen;
  auto config = tray_config(&chosen);
  config.icon_rgba.clear();
  ASSERT_TRUE(platform::gtk::create_tray(app, config));
  // An empty image is allowed: the tray is made all the same, with an empty icon name.
  EXPECT_STREQ(app_indicator_get_icon(platform::gtk::latest_tray_indicator()), "");

  AppIndicator* before = platform::gtk::latest_tray_indicator();
  config = tray_config(&chosen);
  // 100 bytes where 32 * 32 * 4 = 4096 are needed. Unlike an empty image, a wrong size is refused.
  config.icon_rgba.resize(100);
  auto status = platform::gtk::create_tray(app, config);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("32 x 32"), std::string::npos) << status.error().message;
  EXPECT_EQ(platform::gtk::latest_tray_indicator(), before);  // nothing was created
}

// --- shortcuts

constexpr const char* kHolderEnv = "QUILLET_TEST_HOLD_KEY";

// In a helper process started by the test below: holds Ctrl+Shift+W like
// another running instance, until its standard input closes.
class HolderEnvironment : public ::testing::Environment {
 public:
  // Does nothing in an ordinary run. In the helper it never returns: it tries to take the key,
  // writes one line with the outcome and ends the process before the first test.
  void SetUp() override {
    if (!std::getenv(kHolderEnv)) return;
    static testsupport::TestApp app;
    std::string answer = "NO DISPLAY";
    std::shared_ptr<platform::ShortcutService> service;
    if (testsupport::have_display()) {
      auto created = platform::gtk::create_shortcut_service(app, [](platform::App&, const Shortcut&, ShortcutState) {});
      if (created) {
        service = created.value();
        Shortcut key;
        key.ctrl = key.shift = true;
        key.key = 'W';
        auto status = service->register_shortcut(key);
        answer = status ? "HOLDING" : "FAILED " + status.error().message;
      } else {
        answer = "FAILED " + created.error().message;
      }
    }
    // The newline ends the parent's read of this line; without it the parent would go on waiting
    // for more.
    answer += "\n";
    (void)!::write(STDOUT_FILENO, answer.data(), answer.size());
    char c;
    // Blocks until the parent closes its end of the pipe and read gives 0. The service is still in
    // scope here, so the key stays held meanwhile.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    // Status 0 even after a failure, as the answer line carries the outcome. Leaving at once keeps
    // gtest from running the selected test in the helper.
    _exit(0);
  }
};
// Registered during static initialization, because gtest must know its environments before
// RUN_ALL_TESTS. gtest owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const holder = ::testing::AddGlobalTestEnvironment(new HolderEnvironment);

struct Press {
  Shortcut shortcut;
  ShortcutState state;
};

TEST(GlobalShortcuts, APressReachesTheHandlerOnce) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool missing";
  static testsupport::TestApp app;
  std::vector<Press> presses;
  auto created = platform::gtk::create_shortcut_service(
      app, [&presses](platform::App&, const Shortcut& s, ShortcutState state) { presses.push_back({s, state}); });
  ASSERT_TRUE(created) << created.error().message;
  auto service = created.value();
  Shortcut ctrl_shift_q;
  ctrl_shift_q.ctrl = ctrl_shift_q.shift = true;
  ctrl_shift_q.key = 'Q';
  ASSERT_TRUE(service->register_shortcut(ctrl_shift_q));
  // The same letter without Shift, so the handler must tell the two apart by their modifiers.
  Shortcut ctrl_q;
  ctrl_q.ctrl = true;
  ctrl_q.key = 'Q';
  ASSERT_TRUE(service->register_shortcut(ctrl_q));

  ASSERT_EQ(std::system("xdotool key ctrl+shift+q"), 0);
  // The first press has to arrive before the second is sent, so that presses[0] and presses[1] are
  // known to be in this order.
  ASSERT_TRUE(spin_until([&] { return !presses.empty(); }));
  ASSERT_EQ(std::system("xdotool key ctrl+q"), 0);
  ASSERT_TRUE(spin_until([&] { return presses.size() >= 2; }));
  // Let any stray event (a release, a repeat) arrive before counting.
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // The condition turns true only after 300 ms, so an extra event has time to show up in the count
  // below.
  spin_until([&] { return std::chrono::steady_clock::now() > settle; });
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_TRUE(presses[0].shortcut.ctrl && presses[0].shortcut.shift && presses[0].shortcut.key == 'Q');
  EXPECT_TRUE(presses[1].shortcut.ctrl && !presses[1].shortcut.shift && presses[1].shortcut.key == 'Q');
  for (const auto& p : presses) EXPECT_EQ(p.state, ShortcutState::Pressed);

  // A repeat within one service gets its own message, different from the one for a key that
  // another program holds.
  auto again = service->register_shortcut(ctrl_shift_q);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Ctrl+Shift+Q is already registered");
  Shortcut bad;
  bad.ctrl = true;
  bad.key = '%';
  EXPECT_FALSE(service->register_shortcut(bad));
}

TEST(GlobalShortcuts, AKeyHeldByAnotherProgramFailsToRegister) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  // One pipe keeps the helper alive until its write end closes, the other brings back its answer.
  int to_child[2], from_child[2];
  // With O_CLOEXEC the four original descriptors vanish in the helper, while the dup2 copies on 0
  // and 1 remain. Otherwise the helper would inherit the write end of its own input and never see
  // it close.
  ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kHolderEnv) + "=1");
  // Pointers are taken only once env_text is complete: adding a string later could move the others
  // and leave these dangling. The list must end in a null pointer.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // One cheap test selected, so that the environments are set up.
  const char* argv[] = {self.c_str(), "--gtest_filter=Base64.*", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the helper's ends. If it kept the write end of from_child, a helper that died
  // would leave the read below waiting forever.
  close(to_child[0]);
  close(from_child[1]);

  std::string line;
  // Passes over the lines gtest itself prints until one is an answer. End of input and an empty
  // line both leave got false and end the loop too.
  for (;;) {
    line.clear();
    char c;
    bool got = false;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') {
      line += c;
      got = true;
    }
    if (!got || line == "HOLDING" || line.rfind("FAILED", 0) == 0 || line == "NO DISPLAY") break;
  }
  close(from_child[0]);
  EXPECT_EQ(line, "HOLDING");

  static testsupport::TestApp app;
  auto created = platform::gtk::create_shortcut_service(app, [](platform::App&, const Shortcut&, ShortcutState) {});
  ASSERT_TRUE(created);
  Shortcut key;
  key.ctrl = key.shift = true;
  key.key = 'W';
  auto status = created.value()->register_shortcut(key);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Ctrl+Shift+W could not be registered: another program holds it");

  // This was the last write end, so the helper's read now returns 0 and it exits. It must come
  // after the check above, which needs the key held, and before waitpid, or both processes would
  // wait for each other.
  close(to_child[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

}  // namespace
