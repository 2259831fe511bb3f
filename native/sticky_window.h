// Sticky-note windows: one small, frameless, always-on-top window per
// pinned task, labelled "sticky-<taskId>".
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace native {

// Arguments of create_sticky_window, in logical units.
struct StickyWindowArgs {
  std::string task_id;
  std::optional<double> x{}, y{}, width{}, height{};
};

// What the build task needs; owned by it.
struct StickyBuildRequest {
  std::string label;
  std::string url;
  std::string task_id;
  double width = 0, height = 0, x = 0, y = 0;
};

// Size and top-left corner of a note, logical units.
struct StickyGeometry {
  double x = 0, y = 0, width = 0, height = 0;
};

inline constexpr double kStickyDefaultWidth = 280;
inline constexpr double kStickyDefaultHeight = 200;

std::string sticky_label(const std::string& task_id);
std::string sticky_url(const std::string& task_id);

// The open note of `task_id`, or null (the prepared note is nobody's).
platform::WindowPtr note_window(platform::App& app, const std::string& task_id);

// Builds the prepared note, hidden, unless one exists or is being built;
// the next note takes it instead of loading a page of its own, the first
// note of a session too (the start-up prepares one).
void prepare_spare_note(platform::App& app);
// Prepares one after `delay_ms`, on the UI thread, unless a note is asked
// for meanwhile (that request schedules its own); while notes asked for are
// still loading, it waits for them (a while at most).
void schedule_spare_note(platform::App& app, int delay_ms);

// Width available to the grid: the primary monitor's logical width minus
// 160, or 1760 when there is no readable monitor.
double sticky_usable_width(const std::optional<platform::Monitor>& monitor);

// Size from the arguments (defaults 280 x 200) and position: as given when
// both x and y are, otherwise the grid slot of the `open_notes`-th note.
StickyGeometry place_sticky_window(const StickyWindowArgs& args, const std::optional<platform::Monitor>& monitor,
                                   std::size_t open_notes);

// The command body (runs on the UI thread, where the page's call arrives).
// Logs START, then finds the note open, hands its task to the prepared
// note, or builds it.
void create_sticky_window(platform::App& app, const StickyWindowArgs& args);

// Closes the open note of `task_id`, if any. A request for the task that
// comes while the note closes opens it again once it has gone.
void close_sticky_window(platform::App& app, const std::string& task_id);

// Builds the note, hidden, and attaches its event handler; logs the outcome
// and END. Its page shows it once drawn; a note still hidden after a few
// seconds is shown as it is.
void build_sticky_window(platform::App& app, const StickyBuildRequest& request);

// Broadcasts a note's moves, resizes (logical units, via the window's scale
// factor), close request and focus changes. `window` may be null, in which
// case physical and logical units are taken to be equal.
void handle_sticky_window_event(platform::App& app, const std::string& task_id, const platform::WindowPtr& window,
                                const platform::WindowEvent& event);

}  // namespace native
