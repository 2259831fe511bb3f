// The assistant's deterministic rules: no model is reached from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util.hpp"

namespace qs::ai {

// "breakdown", "schedule" or "parse", by the same keywords as the page.
std::string detect_intent(const std::string& text);

// A task draft from free text: title, the date phrase as the page reads it, importance.
json parse_draft(const std::string& text, int64_t now_ms);

// Prose line followed by the draft in a ```json block.
std::string draft_answer_text(const json& draft);

// The task named by a breakdown request ("帮我拆解“写周报”").
std::string breakdown_subject(const std::string& message);

// Fixed working steps for a task.
json breakdown(const std::string& title, const std::string& description,
               const std::optional<std::string>& task_id);

struct OpenTask {
  std::string id;
  std::string title;
  std::string importance;
  std::string task_state;
  std::optional<int64_t> duration;
  std::optional<int64_t> start_ms;
  std::optional<int64_t> due_ms;
  bool all_day = false;
  double order = 0;
};

// {mapped: {L4, L3, L2}, slots, suggestions}: by importance and urgency into the person's
// energy slots; a task with a fixed time keeps it. `slots` names the slots used per level.
json schedule(const std::vector<OpenTask>& tasks, const json& preferences, int64_t now_ms);

// The "intermediate" preset.
json default_preferences();
json preset_slots(const std::string& chronotype);

}  // namespace qs::ai
