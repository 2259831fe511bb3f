/*
 * Makes the GTK backend and returns the exit status of native::run.
 */
#include "config/app_config.h"
#include "native/run.h"
#include "platform/gtk/backend.h"

int main(int argc, char** argv) {
  auto backend = platform::gtk::make_backend(argc, argv);
  return native::run(*backend, config::build_app_context);
}
