#include "platform/slot_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace tolvar {
namespace {

constexpr size_t kSlots = 3;
constexpr int kItems = 1000;

// What a slot carries from stage to stage, and how far ahead of the last
// stage the first ever got.
struct Ring {
  std::vector<int> slots = std::vector<int>(kSlots, 0);
  std::atomic<int> filled{0}, checked{0}, most_ahead{0};
};

// The first stage fills items 0, 1, 2, ... in turn; a middle one doubles
// each; the caller's thread finds them in order, each doubled, and the ring
// never holds more than its slots.
TEST(SlotPipelineTest, EveryItemPassesEveryStageInOrderAndTheRingBoundsTheLead) {
  Ring ring;
  std::vector<SlotPipeline::Stage> stages;
  stages.emplace_back([&](SlotPipeline& pipeline) {
    for (int item = 0; item < kItems; ++item) {
      size_t slot = 0;
      if (!pipeline.Next(0, slot)) return;
      ring.slots[slot] = item;
      const int ahead = ++ring.filled - ring.checked;
      if (ahead > ring.most_ahead) ring.most_ahead = ahead;
    }
  });
  stages.emplace_back([&](SlotPipeline& pipeline) {
    for (size_t slot = 0; pipeline.Next(1, slot);) ring.slots[slot] *= 2;
  });
  SlotPipeline pipeline(kSlots, std::move(stages));
  std::vector<int> seen;
  for (size_t slot = 0; pipeline.Next(2, slot);) {
    seen.push_back(ring.slots[slot]);
    ++ring.checked;
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kItems));
  for (int item = 0; item < kItems; ++item) EXPECT_EQ(seen[item], 2 * item) << item;
  EXPECT_LE(ring.most_ahead, static_cast<int>(kSlots));
  size_t after = 0;
  EXPECT_FALSE(pipeline.Next(2, after));  // and stays at its end
}

// A stage that throws ends the pipeline: the slots done before reach the
// last stage, which then gets the exception; a stage after it ends.
TEST(SlotPipelineTest, WhatAStageThrowsReachesTheLastStageAfterTheSlotsBefore) {
  std::vector<int> slots(kSlots, 0);
  std::vector<SlotPipeline::Stage> stages;
  stages.emplace_back([&](SlotPipeline& pipeline) {
    for (int item = 0;; ++item) {
      size_t slot = 0;
      if (!pipeline.Next(0, slot)) return;
      if (item == 5) throw std::runtime_error("unreadable");
      slots[slot] = item;
    }
  });
  stages.emplace_back([&](SlotPipeline& pipeline) {
    for (size_t slot = 0; pipeline.Next(1, slot);) {
    }
  });
  SlotPipeline pipeline(kSlots, std::move(stages));
  std::vector<int> seen;
  try {
    for (size_t slot = 0; pipeline.Next(2, slot);) seen.push_back(slots[slot]);
    ADD_FAILURE() << "the failure was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unreadable");
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A last stage that stops early (it threw, say) leaves the others waiting
// for slots that never come back: ending the pipeline ends them.
TEST(SlotPipelineTest, EndingThePipelineEarlyEndsEveryStage) {
  std::atomic<int> returned{0};
  {
    std::vector<SlotPipeline::Stage> stages;
    stages.emplace_back([&](SlotPipeline& pipeline) {
      for (size_t slot = 0; pipeline.Next(0, slot);) {
      }
      ++returned;
    });
    stages.emplace_back([&](SlotPipeline& pipeline) {
      for (size_t slot = 0; pipeline.Next(1, slot);) {
      }
      ++returned;
    });
    SlotPipeline pipeline(kSlots, std::move(stages));
    size_t slot = 0;
    ASSERT_TRUE(pipeline.Next(2, slot));
  }
  EXPECT_EQ(returned, 2);
}

}  // namespace
}  // namespace tolvar
