// The GPU check that decides how pages are painted.
#include "platform/gtk/backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fills throwaway folders with plain files named like device nodes and asks has_gpu_render_node
// about each: a name such as renderD128 counts, provided the file can be opened, while card0,
// renderX, an empty folder or a missing one do not.
TEST(GpuRenderNode, FoundOnlyAsAnOpenableRenderNode) {
  struct Case {
    const char* name;
    std::vector<const char*> nodes;
    bool expected;
  };
  const Case cases[] = {
      {"no nodes", {}, false},
      {"a display card alone", {"card0"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a render node's look-alike", {"renderX"}, false},
  };
  for (const Case& c : cases) {
    std::string pattern = (fs::temp_directory_path() / "quillet-dri-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so from here on pattern is the real folder's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    for (const char* node : c.nodes) std::ofstream(fs::path(pattern) / node).put('\0');
    EXPECT_EQ(platform::gtk::has_gpu_render_node(pattern), c.expected) << c.name;
    fs::remove_all(pattern);
  }
  EXPECT_FALSE(platform::gtk::has_gpu_render_node("/nonexistent/quillet-dri")) << "no folder";
}

TEST(GpuRenderNode, ANodeThatCannotBeOpenedDoesNotCount) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any node";
  std::string pattern = (fs::temp_directory_path() / "quillet-dri-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path node = fs::path(pattern) / "renderD128";
  std::ofstream(node).put('\0');
  // The name still matches, so the false below can come only from the failed open.
  fs::permissions(node, fs::perms::none);
  EXPECT_FALSE(platform::gtk::has_gpu_render_node(pattern));
  // Deleting the node needs rights on the folder, not on the file itself.
  fs::remove_all(pattern);
}

}  // namespace
