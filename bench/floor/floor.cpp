// A bare GTK 3 + WebKitGTK program: one window showing a line of text. Every
// further window shares the first one's web process (a related view), as the
// program's windows do.
//   quillet-floor [--windows N] [--automation]
// N windows open at launch (default 1). A page opens one more when it posts
// "open" to the "floor" message handler. Each page marks "floor:drawn" in its
// first animation frame while visible and, when QUILLET_FLOOR_MARKS names a
// file, appends "<window> <epoch ms>" to it; WebKitWebDriver can drive it
// (--automation), as it drives the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Set while the arguments are parsed, before any view exists, and passed to the views as they are
// built.
bool automation = false;
WebKitWebContext* context = nullptr;
// Set by the first open_window() call and kept for the whole run: later views are built from it,
// automation hands it out, and its window ends the main loop.
WebKitWebView* first_view = nullptr;
// Counts windows ever opened and isn't lowered when one closes, so a number is not reused in
// titles or marks.
int opened = 0;

// The number is spliced into the title, the text and the script, so window 2 posts "drawn 2 <ms>".
// A page that loads hidden waits for visibilitychange, and its listener removes itself first so
// that the message is posted once.
std::string page(int n) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Floor " + std::to_string(n) +
         "</title></head><body style=\"font: 15px sans-serif; margin: 16px\">"
         "<p id=\"text\">岚笺 floor " +
         std::to_string(n) +
         "</p><script>"
         "const n = " + std::to_string(n) + ";"
         "function drawn() { requestAnimationFrame(() => {"
         "  performance.mark('floor:drawn');"
         "  window.webkit.messageHandlers.floor.postMessage('drawn ' + n + ' ' + (performance.timeOrigin + performance.now()));"
         "}); }"
         "if (document.visibilityState === 'visible') drawn();"
         "else document.addEventListener('visibilitychange', function once() {"
         "  if (document.visibilityState !== 'visible') return;"
         "  document.removeEventListener('visibilitychange', once); drawn(); });"
         "</script></body></html>";
}

// Declared early because open_window() connects this handler and the handler itself calls
// open_window().
void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

WebKitWebView* open_window() {
  const int n = ++opened;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Connected before the handler name is registered and before the page loads, so the first
  // message already has a receiver.
  g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "floor");
  // A related view takes its context from the first view, so only the first one names the context.
  GObject* view = first_view
                      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view, "user-content-manager",
                                              ucm, "is-controlled-by-automation", automation, nullptr))
                      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                              "is-controlled-by-automation", automation, nullptr));
  // The view holds its own reference to the manager, so the local one is dropped here.
  g_object_unref(ucm);
  auto* web_view = WEBKIT_WEB_VIEW(view);
  if (!first_view) first_view = web_view;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title = "Floor " + std::to_string(n);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  if (n == 1) {
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 200);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    // Six columns of 280 x 200 windows with 16-pixel gaps. Window 2 lands at (80, 80), window 7 at
    // (1560, 80), and window 8 starts the next row at (80, 296).
    gtk_window_move(GTK_WINDOW(window), 80 + 296 * ((n - 2) % 6), 80 + 216 * ((n - 2) / 6));
  }
  // The view travels as user data and is only compared by address. Closing the first window ends
  // gtk_main(), and closing another leaves the program running.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     if (data == first_view) gtk_main_quit();
                   }),
                   web_view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  webkit_web_view_load_html(web_view, page(n).c_str(), "about:blank");
  gtk_widget_show_all(window);
  return web_view;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  // The string is newly allocated for the caller, hence the g_free() at the end.
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (std::strncmp(text, "drawn ", 6) == 0) {
    if (const char* path = g_getenv("QUILLET_FLOOR_MARKS")) {
      // Opened for append and closed per message, so a reader sees the line at once. A file that
      // can't be opened is skipped silently.
      if (FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "%s\n", text + 6);
        std::fclose(out);
      }
    }
  } else if (std::strcmp(text, "open") == 0) {
    open_window();
  }
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  int windows = 1;
  for (int i = 1; i < argc; ++i) {
    // Unknown arguments are ignored, as is a final --windows with no value after it.
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    else if (std::strcmp(argv[i], "--windows") == 0 && i + 1 < argc) windows = std::atoi(argv[++i]);
  }
  gtk_init(&argc, &argv);
  context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       // A driver session gets the window that is already open instead of a new
                       // one. The pointer is read when the signal fires, not when it is connected.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return first_view; }),
                                        nullptr);
                     }),
                     nullptr);
  }
  // atoi gives 0 for text that isn't a number, so that, zero and negative counts all open one
  // window.
  for (int i = 0; i < (windows > 0 ? windows : 1); ++i) open_window();
  gtk_main();
  return 0;
}
