/*
 * Checks that an owning pointer releases its value exactly once, whether it is destroyed, moved,
 * reset or refilled through `out()`. The first tests use plain ints with a release function that
 * only records the address, so order and count can be compared; the last one uses real GLib errors
 * and objects.
 */
#include "platform/glib/glib_ptr.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace torvanel::platform::glib {
namespace {

// Global because the release function is a template argument and can carry no state; the fixture
// therefore empties it before each test.
std::vector<int*> released;
void record_release(int* value) { released.push_back(value); }
using Counted = Owned<int, record_release>;

class GlibPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { released.clear(); }
  int a = 1, b = 2;
};

TEST_F(GlibPtrTest, ReleasesOnceWhateverPathTheValueTakes) {
  { Counted owner(&a); }
  EXPECT_EQ(released, std::vector<int*>{&a});

  released.clear();
  {
    Counted first(&a);
    Counted second(std::move(first));
    EXPECT_FALSE(first);
    Counted third(&b);
    third = std::move(second);  // b goes now, a once third goes
    EXPECT_EQ(released, std::vector<int*>{&b});
  }
  EXPECT_EQ(released, (std::vector<int*>{&b, &a}));

  released.clear();
  {
    Counted owner(&a);
    int* given = owner.release();
    EXPECT_EQ(given, &a);
  }
  EXPECT_TRUE(released.empty());
}

TEST_F(GlibPtrTest, OutReleasesTheOldValueAndKeepsTheNewOne) {
  Counted owner(&a);
  // The old value is released as soon as the slot is asked for, not when it is written, so a
  // callee that writes nothing leaves the owner empty.
  int** slot = owner.out();
  EXPECT_EQ(released, std::vector<int*>{&a});
  EXPECT_EQ(*slot, nullptr);
  *slot = &b;  // what a GLib out-parameter does
  EXPECT_EQ(owner.get(), &b);
  owner.reset();
  EXPECT_EQ(released, (std::vector<int*>{&a, &b}));
}

TEST(GlibPtr, GLibValuesAreReleased) {
  ErrorPtr error;
  g_set_error(error.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "missing %d", 7);
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "missing 7");

  ObjectPtr<GObject> object(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
  auto other = add_ref(object.get());
  // Shows whether the object is still alive without keeping it alive.
  GWeakRef weak;
  g_weak_ref_init(&weak, object.get());
  object.reset();
  GObject* still = static_cast<GObject*>(g_weak_ref_get(&weak));
  EXPECT_EQ(still, other.get());  // the second reference keeps it alive
  // `g_weak_ref_get` returns a new strong reference. Unless it is dropped, the object would
  // outlive `other` and the last check would fail.
  if (still) g_object_unref(still);
  other.reset();
  EXPECT_EQ(g_weak_ref_get(&weak), nullptr);
  g_weak_ref_clear(&weak);
}

}  // namespace
}  // namespace torvanel::platform::glib
