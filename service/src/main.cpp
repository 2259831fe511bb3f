// quillet-service: the local stand-in for Quillet's cloud service.
#include <csignal>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <curl/curl.h>
#include <sqlite3.h>

#include "app.hpp"
#include "config.hpp"
#include "crypto.hpp"
#include "notifications.hpp"
#include "server.hpp"
#include "users.hpp"

int main(int argc, char** argv) {
  qs::ParsedArgs args;
  try {
    args = qs::parse_args(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-service: %s\n%s", e.what(), qs::usage_text().c_str());
    return 2;
  }
  if (args.show_help) {
    std::fputs(qs::usage_text().c_str(), stdout);
    return 0;
  }
  if (args.show_version) {
    std::puts("quillet-service 0.2.0");
    return 0;
  }

  // Each connection is a file; allow as many as the system lets this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // The workers share a few heaps rather than one each, so memory freed by one request
  // serves the next.
  mallopt(M_ARENA_MAX, 8);
  // Texts of a megabyte and more (the largest pages) get memory of their own, given
  // back to the system when they are sent; a fixed threshold keeps the heaps from
  // taking them over.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // The workers allocate all the time: no global count of SQLite's memory, whose lock
  // they would all wait for.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

  // Signals are taken by one thread below; block them everywhere else.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    qs::crypto::init();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    qs::App app(args.settings);
    qs::Server server(app);
    server.bind();

    std::thread worker([&app] {
      int rounds = 0;
      while (app.wait_worker(rounds == 0 ? 0 : 15000)) {
        try {
          qs::fire_due_reminders(app);
          qs::sweep_uploads(app);
          if (rounds % 240 == 0) qs::clean_expired(app);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "quillet-service: reminder round failed: %s\n", e.what());
        }
        ++rounds;
      }
    });
    std::atomic<bool> stopping{false};
    std::thread checkpoints([&app, &stopping] {
      while (!stopping.load()) {
        app.db->wait_for_checkpoint(500);
        app.db->checkpoint();
      }
    });
    std::thread signals([&server, &app, sigs] {
      int sig = 0;
      sigwait(&sigs, &sig);
      app.stop_worker();
      server.stop();
      // Answers still being made or sent get a short grace; every write is
      // committed already.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::_Exit(0);
    });
    signals.detach();

    std::printf("quillet-service listening on %s (data: %s)\n", app.base_url().c_str(),
                app.settings.data_dir.c_str());
    std::fflush(stdout);
    server.run();
    app.stop_worker();
    stopping.store(true);
    worker.join();
    checkpoints.join();
    curl_global_cleanup();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-service: %s\n", e.what());
    return 1;
  }
}
