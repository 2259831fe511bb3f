/*
 * Registers services and hooks with an AppBuilder, has a separate thread build the application
 * context, then hands both to the backend, whose run gives the exit status. The two threads share
 * one ContextThread without a lock, which holds only because run reads it after pthread_join.
 */
#include "native/run.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "native/commands.h"
#include "native/setup.h"
#include "native/storage_check.h"
#include "platform/services.h"

namespace native {

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// After the join, an empty `context` means that `build` threw, and `failure` says why.
struct ContextThread {
  ContextBuilder build;
  std::optional<platform::Context> context;
  std::string failure;
};

// Body of the start-up thread: builds the generated application context.
void* context_thread_body(void* arg) {
  auto* t = static_cast<ContextThread*>(arg);
  pthread_setname_np(pthread_self(), "ctx-generate");
  // An exception leaving a thread's start function would end the process, so everything is caught
  // here and passed on as text.
  try {
    t->context = t->build();
  } catch (const std::exception& e) {
    t->failure = e.what();
  } catch (...) {
    t->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

int run(platform::Backend& backend, ContextBuilder build_app_context) {
  platform::AppBuilder builder;
  builder.add_service(platform::services::shell())
      .add_service(platform::services::http())
      .add_service(platform::services::notification())
      .add_service(platform::services::deep_link())
      .add_service(platform::services::autostart({"--hidden"}));
  builder.command_handler(dispatch_command);
  builder.setup(setup_app);
  builder.start_check(check_storage_at_start);
  builder.launched_again(handle_later_launch);

  // Lives in this stack frame while the thread uses it, so run must not return between a
  // successful pthread_create and the join.
  ContextThread job{std::move(build_app_context), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    // pthread_create returns its error number and does not set errno, hence strerror(err).
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(err) << std::endl;
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "failed to create the generated application context: " << job.failure << std::endl;
    return 101;
  }

  auto status = backend.run(std::move(builder), std::move(*job.context));
  if (!status) {
    std::cerr << "error while running the application: " << status.error().message << std::endl;
    return 101;
  }
  return status.value();
}

}  // namespace native
