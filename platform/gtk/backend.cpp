#include "platform/gtk/backend.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/instance.h"
#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

namespace {

class GtkBackend final : public Backend {
 public:
  GtkBackend(int argc, char** argv) : argc_(argc), argv_(argv) {}

  Result<int> run(AppBuilder builder, Context context) override {
    // Without a GPU the engine's GPU painting runs on a software GL: the
    // same work on the CPU, plus textures and caches it keeps (about a third
    // of the web process with one window, and grows as windows are drawn).
    // Its pages are then painted on the CPU, unless the person chose;
    // before any thread starts, as the environment is shared.
    if (!has_gpu_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    bool automation = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc_; ++i) {
      if (std::strcmp(argv_[i], "--automation") == 0) automation = true;
      args.emplace_back(argv_[i]);
    }
    // One program per data folder: a later launch hands its arguments (a
    // deep link) to the running one and ends. Before the display: it needs none.
    // A lock that cannot be taken at all means a folder that cannot be
    // written: the start-up check tells the person.
    bool single = false;
    if (auto folder = user_data_folder(context.identifier)) {
      auto launch = claim_or_hand_over(folder.value(), args, std::chrono::seconds(15));
      if (launch && launch.value() == Launch::HandedOver) return 0;
      if (launch) {
        single = true;
      } else {
        auto lock = take_instance_lock(folder.value());
        if (lock && !lock.value())
          return Error{"another instance runs on " + folder.value().string() + ": " + launch.error().message};
        single = lock && lock.value();
      }
    }
    if (!gtk_init_check(&argc_, &argv_)) return Error{"cannot open the display"};
    ui::init();
    g_set_prgname(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());

    // Lives until the process ends: pool threads and GTK callbacks hold it.
    auto* app = new GtkApp(std::move(context), std::move(builder), std::move(args), automation, single);
    Result<int> status = app->run();
    if (!status) return status;
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status.value());
  }

 private:
  int argc_;
  char** argv_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(int argc, char** argv) { return std::make_unique<GtkBackend>(argc, argv); }

}  // namespace platform::gtk
