#include "platform/gtk/backend.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

namespace {

class GtkBackend final : public Backend {
 public:
  GtkBackend(int argc, char** argv) : argc_(argc), argv_(argv) {}

  Result<int> run(AppBuilder builder, Context context) override {
    bool automation = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc_; ++i) {
      if (std::strcmp(argv_[i], "--automation") == 0) automation = true;
      args.emplace_back(argv_[i]);
    }
    if (!gtk_init_check(&argc_, &argv_)) return Error{"cannot open the display"};
    ui::init();
    g_set_prgname(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());

    // Lives until the process ends: pool threads and GTK callbacks hold it.
    auto* app = new GtkApp(std::move(context), std::move(builder), std::move(args), automation);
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
