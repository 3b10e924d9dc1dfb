/*
 * Checks who owns an object held by a reference-counted wrapper. Wrap takes the object over,
 * copies of the reference share it, and the last reference to go frees it unless TakeObject has
 * moved it out first. A count of live objects, shared by the tests, must be back at zero at the
 * end of each test that uses it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "uses/VX.InterfaceObjectWrapper.h"
#include "uses/VX.JSON.h"

using vx::TvxInterfaceObjectWrapper;
using vx::TvxObjectWrapperRef;

namespace {

// Counts the live instances, so a test sees every object freed exactly once.
struct Tracked {
  static std::atomic<int> Alive;
  int Value = 7;
  Tracked() { ++Alive; }
  explicit Tracked(int value) : Value(value) { ++Alive; }
  ~Tracked() { --Alive; }
};
std::atomic<int> Tracked::Alive{0};

using Wrapper = TvxInterfaceObjectWrapper<Tracked>;

}  // namespace

TEST(InterfaceObjectWrapper, WrapOwnsAndFreesWithTheLastReference) {
  {
    auto raw = std::make_unique<Tracked>(42);
    Tracked* object = raw.get();
    TvxObjectWrapperRef<Tracked> ref = Wrapper::Wrap(std::move(raw));
    TvxObjectWrapperRef<Tracked> copy = ref;
    EXPECT_EQ(ref->GetObject(), object);
    EXPECT_EQ(Wrapper::GetObjectSafe(copy), object);
    // Dropping one of two references must leave the object alive for the copy.
    ref.reset();
    EXPECT_EQ(Tracked::Alive, 1);
    EXPECT_EQ(copy->GetObject()->Value, 42);
  }
  EXPECT_EQ(Tracked::Alive, 0);

  // None wraps a new default object, by Wrap and by the constructors alike.
  {
    auto ref = Wrapper::Wrap(nullptr);
    ASSERT_NE(ref->GetObject(), nullptr);
    EXPECT_EQ(ref->GetObject()->Value, 7);
    TvxObjectWrapperRef<Tracked> made(new Wrapper());
    TvxObjectWrapperRef<Tracked> madeFromNone(new Wrapper(nullptr));
    EXPECT_EQ(made->GetObject()->Value, 7);
    EXPECT_EQ(madeFromNone->GetObject()->Value, 7);
    // One object each from Wrap(nullptr), the default constructor and the constructor given
    // nullptr.
    EXPECT_EQ(Tracked::Alive, 3);
  }
  EXPECT_EQ(Tracked::Alive, 0);
  EXPECT_EQ(Wrapper::GetObjectSafe(nullptr), nullptr);
}

TEST(InterfaceObjectWrapper, TakeObjectOutlivesTheWrapper) {
  std::unique_ptr<Tracked> kept;
  {
    auto ref = Wrapper::Wrap(std::make_unique<Tracked>(5));
    kept = ref->TakeObject();
    EXPECT_EQ(ref->GetObject(), nullptr);
    // A second take finds nothing; the wrapper does not make a new default object to replace the
    // one taken.
    EXPECT_EQ(ref->TakeObject(), nullptr);
    EXPECT_EQ(Wrapper::GetObjectSafe(ref), nullptr);
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Value, 5);
  EXPECT_EQ(Tracked::Alive, 1);
  kept.reset();
  EXPECT_EQ(Tracked::Alive, 0);
}

// Sender and receiver drop their references on different threads; the last one frees.
TEST(InterfaceObjectWrapper, HandOverBetweenThreads) {
  for (int round = 0; round < 200; ++round) {
    auto ref = Wrapper::Wrap(std::make_unique<Tracked>(round));
    // The capture copies the reference before the thread starts, so the receiver holds its own
    // whatever this thread does next. The lambda is mutable because reset changes the captured
    // copy.
    std::thread receiver([copy = ref, round]() mutable {
      EXPECT_EQ(copy->GetObject()->Value, round);
      copy.reset();
    });
    ref.reset();
    receiver.join();
  }
  EXPECT_EQ(Tracked::Alive, 0);
}

TEST(InterfaceObjectWrapper, JSONValueDefaultsToAnEmptyObject) {
  using JSONWrapper = TvxInterfaceObjectWrapper<vx::TvxJSONValue>;
  // For this type the default object is an empty JSON object, not a JSON null.
  auto ref = JSONWrapper::Wrap(nullptr);
  EXPECT_TRUE(ref->GetObject()->IsObject());
  EXPECT_TRUE(ref->GetObject()->Members().empty());
  auto value = std::make_unique<vx::TvxJSONValue>(vx::TvxJSONValue::Array());
  EXPECT_TRUE(JSONWrapper::Wrap(std::move(value))->GetObject()->IsArray());
}
