// Limits on what a page hands the framework: argument nesting, and window
// positions kept on the screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using platform::Rect;

TEST(ArgumentDepth, CountsArraysAndObjectsButNotStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  // Rows trace the scanner. In the depth-4 row the outer object, its array, the inner object and
  // its array each add one. An escaped quote keeps a string open, so the brackets after it do not
  // count, while an escaped backslash lets the next quote close it. Surplus closing brackets do
  // not push the depth below 0, so the one opening bracket after them gives 1.
  const std::vector<Case> cases = {
      {"", 0},
      {"42", 0},
      {R"("[[[{{{")", 0},
      {"[]", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"({"a":"\"[[["})", 1},
      {R"(["\\",[[]]])", 3},
      {"]]]][", 1},
      {std::string(80000, '[') + std::string(80000, ']'), 80000},
  };
  // Only the first 40 characters are printed, because the longest row has 160,000.
  for (const auto& c : cases) EXPECT_EQ(platform::json_depth(c.text), c.depth) << c.text.substr(0, 40);
}

TEST(ArgumentDepth, TheLimitLeavesRoomForEveryRealCall) {
  // A store sync: tasks with checklists and tags inside the arguments.
  const std::string sync =
      R"({"id":1,"cmd":"plugin:event|emit","args":{"event":"quillet:store-sync","payload":{"tasks":[{"checklist":[{"id":"c"}],"tags":["t"],"recurrenceRule":{"byweekday":[0]}}]}}})";
  // This message nests 7 deep: the call, args, payload, the task list, a task, its checklist and
  // an item.
  EXPECT_LE(platform::json_depth(sync), platform::kMaxArgumentDepth);
}

TEST(ClampToScreens, KeepsWindowsThatShowAndBringsBackTheRest) {
  // The screens stand side by side and cover x from 0 to 3200; the second is shorter, ending at y
  // 1024.
  const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    Rect window;
    std::vector<Rect> screens;
    double x, y;
  };
  // A window is left alone while at least 40 pixels show: at x -240 a width of 280 leaves 40, at
  // -241 only 39, so it moves to 0. Far right gives x 3200 - 280 = 2920 and y 1024 - 200 = 824. An
  // axis that already fits keeps its value, an oversized window goes to the screen's corner, and
  // without screens nothing changes.
  const std::vector<Case> cases = {
      {"on the first screen", {80, 80, 280, 200}, two, 80, 80},
      {"on the second screen", {2000, 500, 280, 200}, two, 2000, 500},
      {"across both", {1800, 100, 280, 200}, two, 1800, 100},
      {"half off the left edge", {-140, 300, 280, 200}, two, -140, 300},
      {"40 pixels still showing", {-240, 300, 280, 200}, two, -240, 300},
      {"39 pixels showing", {-241, 300, 280, 200}, two, 0, 300},
      {"far right, the X11 wrap-around", {100000, 100000, 280, 200}, two, 2920, 824},
      {"far left and up", {-100000, -100000, 280, 200}, two, 0, 0},
      {"below the second screen only", {2500, 1500, 280, 200}, two, 2500, 824},
      {"larger than the screen", {5000, 0, 3000, 2000}, {{0, 0, 1920, 1080}}, 0, 0},
      {"no screens known", {100000, -5, 280, 200}, {}, 100000, -5},
  };
  for (const auto& c : cases) {
    auto [x, y] = platform::clamp_to_screens(c.window, c.screens);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
  }
}

}  // namespace
