// Windows of the GTK backend: what a window binds goes with it, and page-
// supplied geometry is checked before it reaches GTK. Needs an X display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_app.h"
#include "support.h"

#include <optional>
#include <thread>

namespace {

using platform::gtk::GtkApp;
using platform::gtk::GtkWindowHandle;
using testsupport::spin_until;

// Calls the "hold" command leaves unanswered, for the test to answer.
std::vector<platform::InvocationPtr>& held_calls() {
  // A function-local static, so the list exists from the first use on. The "hold" command adds to
  // it, and the bridge test answers the calls and empties it.
  static std::vector<platform::InvocationPtr> calls;
  return calls;
}

// One application for the whole binary: its pool threads and GTK callbacks
// hold it, as in the program.
GtkApp& test_app() {
  // Built on the first call and never deleted, so its destructor cannot run at exit under threads
  // that still use it. All tests share this one instance, so each gives its windows labels of
  // their own and closes those it managed to build.
  static GtkApp* app = [] {
    platform::Context context;
    context.product_name = "Quillet";
    context.version = "0.2.0";
    context.identifier = "com.quillet.test.windows";
    // Commands for the bridge's tests: answers of any value or size, and refusals.
    platform::AppBuilder builder;
    builder.command_handler([](platform::App&, const platform::InvocationPtr& call) {
      const platform::Json& args = call->args();
      // A call without "value" is answered with null instead of failing.
      if (call->command() == "echo") call->resolve(args.value("value", platform::Json()));
      else if (call->command() == "text") call->resolve(std::string(args.value("size", std::size_t{0}), 'q'));
      else if (call->command() == "refuse") call->reject(args.value("message", std::string()));
      else if (call->command() == "hold") held_calls().push_back(call);
      else if (call->command() == "refuse-bytes") call->reject("bad \xff byte");
      else return false;
      // True means the command was taken, even if its answer comes later, as with "hold". The
      // false above marks an unknown command, which the page sees as "Command nobody not found" in
      // the bridge test.
      return true;
    });
    auto* a = new GtkApp(std::move(context), std::move(builder), {}, false, false);
    platform::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // the application.
    EXPECT_TRUE(a->build_window(main));
    return a;
  }();
  return *app;
}

// A small hidden window with valid geometry. Tests change single fields of it, so that a refusal
// can only come from the field they changed.
platform::WindowConfig note(const std::string& label) {
  platform::WindowConfig config;
  config.label = label;
  config.url = "index.html#/sticky?taskId=1";
  config.width = 280;
  config.height = 200;
  config.position = {80, 80};
  config.visible = false;
  return config;
}

// Counts the handlers whose user data is `data` by disconnecting them, so a second call for the
// same pair gives 0. A result of 0 on the first call shows that nothing was left bound.
guint handlers_for(gpointer instance, gpointer data) {
  return g_signal_handlers_disconnect_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
}

TEST(GtkWindows, HandlersBoundToAWindowAreDisconnectedWithIt) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  GtkApp& app = test_app();
  auto built = app.build_window(note("sticky-handlers"));
  ASSERT_TRUE(built) << built.error().message;
  auto handle = std::dynamic_pointer_cast<GtkWindowHandle>(built.value());
  ASSERT_TRUE(handle);
  // WebKit and GTK may keep these alive past the window.
  GObject* objects[] = {G_OBJECT(handle->gtk_window()), G_OBJECT(handle->web_view()),
                        G_OBJECT(webkit_web_view_get_user_content_manager(handle->web_view()))};
  // The test takes references of its own so that the checks after the close never touch a freed
  // object. They are given back at the end of the test.
  for (GObject* object : objects) g_object_ref(object);

  ASSERT_TRUE(handle->close());
  // The label is polled while the main loop turns, since the window need not be gone by the time
  // close() returns.
  ASSERT_TRUE(spin_until([&] { return app.get_window("sticky-handlers") == nullptr; }));
  // The handle is still held here, so its address cannot have been reused and a match could only
  // be a handler the window itself had bound.
  EXPECT_EQ(handlers_for(objects[0], handle.get()), 0u) << "on the window";
  EXPECT_EQ(handlers_for(objects[1], handle.get()), 0u) << "on the web view";
  EXPECT_EQ(handlers_for(objects[2], handle.get()), 0u) << "on the content manager";
  for (GObject* object : objects) g_object_unref(object);
}

TEST(GtkWindows, GeometryOutOfRangeIsRefusedBeforeItReachesGtk) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  GtkApp& app = test_app();
  auto far = note("sticky-far");
  // These values are finite doubles but far beyond any int, and converting them to one would be
  // undefined behaviour in C++. That is why the check has to come before the conversion.
  far.position = {1e300, -1e300};
  auto refused = app.build_window(far);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "window position out of range: sticky-far");
  auto huge = note("sticky-huge");
  huge.width = 1e12;
  EXPECT_FALSE(app.build_window(huge));
  // A refused window must not leave its label behind, or the label would count as in use.
  EXPECT_EQ(app.get_window("sticky-far"), nullptr);
  EXPECT_EQ(app.get_window("sticky-huge"), nullptr);
}

// Runs `script` in the window's page and waits for its answer.
platform::Result<platform::Json> run(const platform::WindowPtr& window, const std::string& script) {
  std::optional<platform::Result<platform::Json>> answer;
  // The answer comes through a callback while spin_until turns the main loop, so this is called on
  // the test's own thread. A script that fails gives its own error; "no answer" means that the
  // callback did not come in time.
  window->run_script(script, [&](platform::Result<platform::Json> r) { answer = std::move(r); });
  if (!spin_until([&] { return answer.has_value(); })) return platform::Error{"no answer"};
  return *answer;
}

TEST(GtkWindows, ScriptsAnswerWithTheirValueOrTheirError) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  GtkApp& app = test_app();
  auto built = app.build_window(note("sticky-scripts"));
  ASSERT_TRUE(built) << built.error().message;
  // The parentheses make the braces an object literal; without them JavaScript would read a block.
  auto value = run(built.value(), "({ a: [1, 'x'], b: true })");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value.value(), (platform::Json{{"a", {1, "x"}}, {"b", true}}));
  // JSON has no undefined, so it arrives as null. That is a successful result, unlike the thrown
  // error below.
  auto none = run(built.value(), "undefined");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().is_null());
  EXPECT_FALSE(run(built.value(), "throw new Error('no')"));
  ASSERT_TRUE(built.value()->close());
  ASSERT_TRUE(spin_until([&] { return app.get_window("sticky-scripts") == nullptr; }));
}

TEST(GtkWindows, ARelabelledWindowAnswersToItsNewLabelOnly) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  GtkApp& app = test_app();
  auto built = app.build_window(note("sticky-before"));
  ASSERT_TRUE(built) << built.error().message;
  // This window exists only to hold the label that the next line tries to take.
  ASSERT_TRUE(app.build_window(note("sticky-taken")));
  EXPECT_FALSE(app.relabel_window("sticky-before", "sticky-taken")) << "a label in use";
  // The space is what makes this label invalid.
  EXPECT_FALSE(app.relabel_window("sticky-before", "bad label")) << "outside the alphabet";
  EXPECT_FALSE(app.relabel_window("sticky-nobody", "sticky-after")) << "no such window";

  // A page of its own (this app serves no files), with the bridge in it.
  webkit_web_view_load_html(std::dynamic_pointer_cast<GtkWindowHandle>(built.value())->web_view(),
                            "<!doctype html><p>note</p>", "http://localhost/");
  // Loading is asynchronous, so the page is asked again until the bridge is there. Until then the
  // script gives null, or an error if the page is not ready, and both count as not yet.
  ASSERT_TRUE(spin_until([&] {
    auto r = run(built.value(), "window.__QUILLET_IPC__ ? window.__QUILLET_IPC__.label : null");
    return r && r.value() == "sticky-before";
  })) << "the page is up";
  // The page is not loaded again here, so the check below shows that the bridge in the running
  // document takes the new label as well.
  ASSERT_TRUE(app.relabel_window("sticky-before", "sticky-after"));
  EXPECT_EQ(app.get_window("sticky-before"), nullptr);
  EXPECT_EQ(app.get_window("sticky-after"), built.value());
  EXPECT_EQ(built.value()->label(), "sticky-after");
  auto label = run(built.value(), "window.__QUILLET_IPC__ ? window.__QUILLET_IPC__.label : 'no bridge'");
  ASSERT_TRUE(label) << label.error().message;
  EXPECT_EQ(label.value(), "sticky-after");
  // A new document of the window (a reload after a crash) has the new label too.
  webkit_web_view_load_html(std::dynamic_pointer_cast<GtkWindowHandle>(built.value())->web_view(),
                            "<!doctype html><p>again</p>", "http://localhost/");
  EXPECT_TRUE(spin_until([&] {
    // The text is checked first because the old document also carries the new label by now and
    // would satisfy the wait before the reload had happened.
    auto r = run(built.value(), "document.body && document.body.textContent === 'again' ? window.__QUILLET_IPC__.label : null");
    return r && r.value() == "sticky-after";
  }));

  for (const char* l : {"sticky-after", "sticky-taken"}) ASSERT_TRUE(app.get_window(l)->close());
  ASSERT_TRUE(spin_until([&] { return app.get_window("sticky-after") == nullptr && app.get_window("sticky-taken") == nullptr; }));
}

// Starts `calls` (JSON text of [command, args] pairs) in the page; the
// outcomes land in window.__outcomes, each `map`ped in the page.
std::string start_calls(const std::string& calls, const std::string& map) {
  // Clearing __outcomes first keeps an earlier batch from being read as this one. allSettled keeps
  // the order of the calls and lets a refusal stand beside the answers instead of ending the
  // batch. The closing null makes the script itself answer at once, without waiting for the
  // promise. With the map "(v) => v", an answer of 5 lands as { ok: 5 }, and a refusal as {
  // refused: "its text" }.
  return "window.__outcomes = null; Promise.allSettled(" + calls +
         ".map(([c, a]) => window.__QUILLET_IPC__.invoke(c, a))).then((r) => { window.__outcomes = r.map((o) => "
         "o.status === 'fulfilled' ? { ok: (" + map + ")(o.value) } : { refused: String(o.reason) }); }); null";
}

// Polls until __outcomes is no longer null or the script fails. If the time runs out, the last
// reading is returned, which may be a successful null, so callers compare the value and don't rely
// on success alone.
platform::Result<platform::Json> outcomes(const platform::WindowPtr& window) {
  platform::Result<platform::Json> got = platform::Error{"no outcomes"};
  spin_until([&] {
    got = run(window, "window.__outcomes");
    return !got || !got.value().is_null();
  });
  return got;
}

TEST(GtkWindows, AnswersCrossTheBridgeIntact) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  GtkApp& app = test_app();
  auto built = app.build_window(note("sticky-bridge"));
  ASSERT_TRUE(built) << built.error().message;
  webkit_web_view_load_html(std::dynamic_pointer_cast<GtkWindowHandle>(built.value())->web_view(),
                            "<!doctype html><p>bridge</p>", (std::string(platform::gtk::kLocalOrigin) + "/").c_str());
  ASSERT_TRUE(spin_until([&] {
    auto r = run(built.value(), "document.body && window.__QUILLET_IPC__ ? 'up' : null");
    return r && r.value() == "up";
  })) << "the page is up";

  // Values that look like the answer's own marks, text beyond ASCII, nothing at all.
  platform::Json values = {nullptr, 0, "+", "-1", "", "岚笺 ✓ 📝", platform::Json::array({"-", {{"+", "x\ny"}}}),
                           platform::Json::object()};
  platform::Json calls = platform::Json::array();
  // Each entry becomes a pair such as ["echo", {"value": 0}], the form that start_calls takes
  // apart in the page.
  for (const auto& v : values) calls.push_back({"echo", {{"value", v}}});
  // A refusal whose text starts with "+" must still arrive as a refusal, not as an answer.
  calls.push_back({"refuse", {{"message", "+not an answer"}}});
  calls.push_back({"refuse", {{"message", "Command x failed"}}});
  // The byte 0xFF never occurs in valid UTF-8; the expected text has U+FFFD in its place.
  calls.push_back({"refuse-bytes", platform::Json::object()});
  calls.push_back({"nobody", platform::Json::object()});
  platform::Json deep = 1;
  // The <= wraps the 1 in kMaxArgumentDepth + 1 arrays, so the value alone is already deeper than
  // the constant.
  for (std::size_t i = 0; i <= platform::kMaxArgumentDepth; ++i) deep = platform::Json::array({deep});
  calls.push_back({"echo", {{"value", deep}}});
  ASSERT_TRUE(run(built.value(), start_calls(calls.dump(), "(v) => v")));
  auto got = outcomes(built.value());
  ASSERT_TRUE(got) << got.error().message;
  // The expected list follows the order in which the calls were added, since the outcomes keep
  // that order.
  platform::Json expected = platform::Json::array();
  for (const auto& v : values) expected.push_back({{"ok", v}});
  expected.push_back({{"refused", "+not an answer"}});
  expected.push_back({{"refused", "Command x failed"}});
  expected.push_back({{"refused", "bad \uFFFD byte"}});
  expected.push_back({{"refused", "Command nobody not found"}});
  expected.push_back({{"refused", "command arguments nested too deep"}});
  EXPECT_EQ(got.value(), expected);

  // Many large answers; calls held past WebKit's idle drop of its
  // JavaScript context (about 10 s), then answered; many again: the program
  // stays up and every answer arrives whole.
  const std::vector<std::size_t> sizes = {1, 1000, 1 << 20, 8 << 20, 65536, 1 << 20, 2 << 20, 1 << 20};
  const std::string sizes_js = platform::Json(sizes).dump();
  // Runs in the page, so only a short string comes back in place of the whole text. 1000 intact
  // characters give "1000"; any character other than q gives "1000 damaged". The results are
  // strings, hence std::to_string below.
  const std::string measure = "(v) => v.length + (/^q*$/.test(v) ? '' : ' damaged')";
  platform::Json lengths = platform::Json::array();
  for (auto n : sizes) lengths.push_back({{"ok", std::to_string(n)}});
  // `rounds` must match how often the list of sizes is repeated in `calls`. A failed ASSERT leaves
  // only this lambda, and the test goes on.
  auto answered_whole = [&](const std::string& calls, int rounds) {
    ASSERT_TRUE(run(built.value(), start_calls(calls, measure)));
    auto got = outcomes(built.value());
    ASSERT_TRUE(got) << got.error().message;
    platform::Json expected = platform::Json::array();
    for (int i = 0; i < rounds; ++i) expected.insert(expected.end(), lengths.begin(), lengths.end());
    EXPECT_EQ(got.value(), expected);
  };
  // Three copies of the eight sizes make 24 calls in flight at once, which is why the checks pass
  // 3.
  const std::string many = sizes_js + ".concat(" + sizes_js + ", " + sizes_js + ").map((n) => ['text', { size: n }])";
  answered_whole(many, 3);

  ASSERT_TRUE(run(built.value(), start_calls(sizes_js + ".map(() => ['hold', {}])", measure)));
  // All eight calls must have reached the application before the wait begins, or some of them
  // would be held for less than the full time.
  ASSERT_TRUE(spin_until([&] { return held_calls().size() == sizes.size(); }));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  // The main loop has to keep turning, or WebKit's own timers would not fire and the idle drop
  // could not happen. Iterations don't block, and the short sleep keeps the loop from using a
  // whole core.
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Call i gets size i. The comparison with `lengths` relies on the calls having been held in the
  // order the page made them.
  for (std::size_t i = 0; i < sizes.size(); ++i) held_calls()[i]->resolve(std::string(sizes[i], 'q'));
  held_calls().clear();
  auto late = outcomes(built.value());
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(late.value(), lengths);

  // New calls must still work after the long pause, not only those that were waiting through it.
  answered_whole(many, 3);
  ASSERT_TRUE(built.value()->close());
  ASSERT_TRUE(spin_until([&] { return app.get_window("sticky-bridge") == nullptr; }));
}

TEST(GtkWindows, AHiddenWindowDrawnOffScreenShowsItsPageInPlace) {
  if (!testsupport::have_display()) GTEST_SKIP() << "no X display";
  GtkApp& app = test_app();
  struct Case {
    const char* label;
    bool draw_while_hidden;
    bool close_hidden;  // closed before it was ever shown
  };
  // The cases cover drawing while hidden, an ordinary hidden window for comparison, and a window
  // drawn while hidden that is closed without ever being shown.
  for (const Case& c : {Case{"sticky-drawn", true, false}, Case{"sticky-plain", false, false},
                        Case{"sticky-drawn-closed", true, true}}) {
    SCOPED_TRACE(c.label);
    auto config = note(c.label);
    config.draw_while_hidden = c.draw_while_hidden;
    auto built = app.build_window(config);
    ASSERT_TRUE(built) << built.error().message;
    auto handle = std::dynamic_pointer_cast<GtkWindowHandle>(built.value());
    webkit_web_view_load_html(handle->web_view(), "<!doctype html><p>note</p>", "http://localhost/");
    // Gives null until the loaded text is there, so the blank document before it cannot answer for
    // the page.
    const char* state = "document.body && document.body.textContent === 'note' ? document.visibilityState : null";
    const std::string hidden_state = c.draw_while_hidden ? "visible" : "hidden";
    EXPECT_TRUE(spin_until([&] {
      auto r = run(built.value(), state);
      return r && r.value() == hidden_state;
    })) << "the page while the window is hidden";
    EXPECT_EQ(built.value()->is_visible().value(), false);
    // The page may believe itself visible, yet the window must not be on the screen.
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(handle->gtk_window())));
    if (c.close_hidden) {
      ASSERT_TRUE(built.value()->close());
      ASSERT_TRUE(spin_until([&] { return app.get_window(c.label) == nullptr; }));
      continue;
    }

    ASSERT_TRUE(built.value()->show());
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(handle->web_view())); }));
    // Wherever the view was drawn while hidden, once shown it has to sit inside the window's own
    // GTK toplevel.
    EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(handle->web_view())), GTK_WIDGET(handle->gtk_window()));
    EXPECT_TRUE(spin_until([&] {
      auto r = run(built.value(), state);
      return r && r.value() == "visible";
    })) << "the page once shown";
    // Hidden again, it is hidden as any window is.
    ASSERT_TRUE(built.value()->hide());
    // Expected in both remaining cases: after the first show, draw_while_hidden no longer keeps
    // the page visible.
    EXPECT_TRUE(spin_until([&] {
      auto r = run(built.value(), state);
      return r && r.value() == "hidden";
    }));
    ASSERT_TRUE(built.value()->close());
    ASSERT_TRUE(spin_until([&] { return app.get_window(c.label) == nullptr; }));
  }
}

}  // namespace
