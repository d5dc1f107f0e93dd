/*
 * Exercises GlobalHeap's typed raw storage and the ScopedBuild guards that undo objects built in
 * it. alloc checks the count and the block and returns an owner that frees the block unless take
 * removes it. A guard is set on that owner, builds objects in the storage and destroys the
 * finished ones if a later step fails. Probe logs both ends of its life, so the order of cleanup
 * can be read from Probe::log, which is cleared before each scenario.
 */
#include "heap_hook.hpp"
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <limits>
#include <string>
#include <vector>

namespace {

using Kelo::ARGVAR;
using Kelo::GlobalHeap;
using Kelo::TEMP;
namespace hook = kelo_test::heap_hook;

constexpr char kBasic[] = "dependencies/__Kelo__/kelo_basic";

TEST (GlobalHeap, RefusedAllocationsFailTheirChecks) {
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (GlobalHeap::alloc (ARGVAR<TEMP<double>>), "r1x != nullptr", kBasic);
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (GlobalHeap::alloc (ARGVAR<TEMP<double>>, 4), "r2x != nullptr", kBasic);
	// Leaves no refusal pending for the tests that follow.
	hook::refuse_next (0);
}

TEST (GlobalHeap, ArrayCountsAreChecked) {
	struct Cases {
		__int64 len;
		const char *condition;
	};
	// For the third case the length is 2^60. Times eight bytes that is 2^63, one more than a
	// signed 64-bit count can hold. The last case would wrap to -8.
	const Cases cases[] = {
		{0, "len > 0"},
		{-3, "len > 0"},
		{std::numeric_limits<__int64>::max () / 8 + 1, "r1x > 0"},
		{std::numeric_limits<__int64>::max (), "r1x > 0"},
	};
	for (const auto &c : cases) {
		const long before = hook::allocations ();
		EXPECT_KELO_ASSERT (GlobalHeap::alloc (ARGVAR<TEMP<__int64>>, c.len), c.condition) << c.len;
		// A bad count is turned down before the allocator is asked.
		EXPECT_EQ (hook::allocations (), before);
	}
}

TEST (GlobalHeap, BlocksAreAlignedAndReturnedOnce) {
	const long allocs = hook::allocations ();
	const long frees = hook::releases ();
	{
		auto one = GlobalHeap::alloc (ARGVAR<TEMP<double>>);
		auto many = GlobalHeap::alloc (ARGVAR<TEMP<double>>, 5);
		EXPECT_EQ (reinterpret_cast<std::uintptr_t> (one.to ()) % alignof (double), 0u);
		EXPECT_EQ (reinterpret_cast<std::uintptr_t> (many.to ()) % alignof (double), 0u);
		auto moved = std::move (many);
		// The moved-from owner must hold null, or the block would be freed twice at the end of the
		// scope.
		EXPECT_EQ (many.mPointer, nullptr);
	}
	EXPECT_EQ (hook::allocations () - allocs, 2);
	EXPECT_EQ (hook::releases () - frees, 2);

	Kelo::ScopedPtr<TEMP<int>, GlobalHeap> empty;
	EXPECT_KELO_ASSERT (empty.to (), "mPointer != nullptr", kBasic);
}

// Records constructions and destructions; throws on the construction named `fail_at`.
struct Probe {
	static inline std::vector<std::string> log;
	int id;

	Probe (int id_, int fail_at) : id (id_) {
		const bool r1x = id != fail_at;
		// Checked before the log entry, so a failed construction leaves no trace in the log.
		dynamic_assert (r1x);
		log.push_back ("build " + std::to_string (id));
	}
	~Probe () {
		log.push_back ("destroy " + std::to_string (id));
	}
};

// The building pattern: allocate, build under a guard, finish, take over.
template <int BUILD_FAILS_AT, bool FINISH_FAILS>
Probe *make_probe () {
	auto storage = GlobalHeap::alloc (ARGVAR<TEMP<Probe>>);
	// Declared after storage and so destroyed before it: the object is undone while its block
	// still exists.
	Kelo::ScopedBuild<Probe> guard (storage);
	guard.build (1, BUILD_FAILS_AT);
	dynamic_assert (!FINISH_FAILS);
	// From here the caller owns both the object and its block.
	return storage.take ()->self ();
}

TEST (ScopedBuild, SingleObjectIsUndoneAndFreedOnce) {
	const long frees = hook::releases ();
	Probe::log.clear ();
	// The id is 1, so a BUILD_FAILS_AT of 0 lets the build pass and the failure comes afterwards.
	EXPECT_KELO_ASSERT ((make_probe<0, true> ()), "!FINISH_FAILS");
	EXPECT_EQ (Probe::log, (std::vector<std::string> {"build 1", "destroy 1"}));
	EXPECT_EQ (hook::releases () - frees, 1);

	Probe::log.clear ();
	// Nothing was built, so only the block is given back. The count of 2 includes the release of
	// the first scenario.
	EXPECT_KELO_ASSERT ((make_probe<1, false> ()), "r1x");
	EXPECT_TRUE (Probe::log.empty ());
	EXPECT_EQ (hook::releases () - frees, 2);

	// After the take-over neither guard touches the object.
	Probe::log.clear ();
	Probe *const made = make_probe<0, false> ();
	EXPECT_EQ (Probe::log, (std::vector<std::string> {"build 1"}));
	EXPECT_EQ (hook::releases () - frees, 2);
	// The object must be destroyed before its block is freed, since free works on raw storage.
	std::destroy_at (made);
	GlobalHeap::free (reinterpret_cast<TEMP<Probe> *> (made));
}

TEST (ScopedBuild, HalfBuiltArrayIsDestroyedLastFirst) {
	const long frees = hook::releases ();
	Probe::log.clear ();
	// The storage has five slots. Ids 0 to 2 are built and 3 fails, so the guard must leave the
	// last two slots alone.
	EXPECT_KELO_ASSERT (
		{
			auto storage = GlobalHeap::alloc (ARGVAR<TEMP<Probe>>, 5);
			Kelo::ScopedBuild<Probe[]> guard (storage);
			for (int i = 0; i < 5; i++)
				guard.build (i, 3);
		},
		"r1x");
	EXPECT_EQ (Probe::log, (std::vector<std::string> {"build 0", "build 1", "build 2", "destroy 2", "destroy 1", "destroy 0"}));
	EXPECT_EQ (hook::releases () - frees, 1);
}

} // namespace
