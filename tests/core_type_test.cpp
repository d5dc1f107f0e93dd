/*
 * Tests that a type has one id and one layout record wherever it is asked for: statically, through
 * a TypeInfo pointer, from another translation unit or from many threads at once. The helpers
 * declared below are defined in that other unit, and their results are compared with those
 * obtained here. Names are compared in two ways: by address to prove that a text is shared, and as
 * std::string to look at its content.
 */
#include "kelo_core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

__int64 other_unit_type_mid_of_int ();
__int64 other_unit_type_mid_of_string ();
const char *other_unit_type_name_of_int ();

namespace {

struct Empty {};
struct FourBytesA {
	int value;
};
struct FourBytesB {
	float value;
};

TEST (TypeIdentity, IdsAreEqualForOneTypeAndDistinctOtherwise) {
	EXPECT_EQ (Kelo::Class<int>::static_type_mid (), other_unit_type_mid_of_int ());
	EXPECT_EQ (Kelo::Class<std::string>::static_type_mid (), other_unit_type_mid_of_string ());
	// int and unsigned have the same size and alignment, so the id must depend on the type and not
	// on its layout.
	EXPECT_NE (Kelo::Class<int>::static_type_mid (), Kelo::Class<unsigned>::static_type_mid ());
	EXPECT_NE (Kelo::Class<FourBytesA>::static_type_mid (), Kelo::Class<FourBytesB>::static_type_mid ());

	const std::unique_ptr<Kelo::TypeInfo> object = std::make_unique<Kelo::Class<int>> ();
	EXPECT_EQ (object->type_mid (), Kelo::Class<int>::static_type_mid ());
}

TEST (TypeIdentity, LayoutRecordNamesTheTypeOnce) {
	const Kelo::TYPEABI a = Kelo::Class<FourBytesA>::static_type_abi ();
	const Kelo::TYPEABI b = Kelo::Class<FourBytesB>::static_type_abi ();
	EXPECT_EQ (a.mAlign, 4);
	EXPECT_EQ (a.mSize, 4);
	EXPECT_EQ (a.mAlign, b.mAlign);
	EXPECT_EQ (a.mSize, b.mSize);
	EXPECT_NE (std::string (a.mName), std::string (b.mName));
	EXPECT_NE (std::string (a.mName).find ("FourBytesA"), std::string::npos) << a.mName;
	EXPECT_NE (std::string (a.mName).find ("type_abi"), std::string::npos) << a.mName;

	// Statically bound and virtual calls share one text, in every unit.
	const std::unique_ptr<Kelo::TypeInfo> object = std::make_unique<Kelo::Class<int>> ();
	// EXPECT_EQ on two const char pointers compares addresses, so an equal copy of the text would
	// fail here.
	EXPECT_EQ (object->type_abi ().mName, Kelo::Class<int>::static_type_abi ().mName);
	EXPECT_EQ (other_unit_type_name_of_int (), Kelo::Class<int>::static_type_abi ().mName);
}

TEST (TypeIdentity, EmptyTypesHaveSizeOne) {
	const auto lambda = [] {};
	EXPECT_EQ (Kelo::Class<Empty>::static_type_abi ().mSize, 1);
	EXPECT_EQ (Kelo::Class<Empty>::static_type_abi ().mAlign, 1);
	EXPECT_EQ (Kelo::Class<decltype (lambda)>::static_type_abi ().mSize, 1);
}

// Gives types that no other test here uses, so their records are still unbuilt when the threads
// start.
template <int N>
struct Tagged {};

// Many threads ask for records that nobody asked for before.
TEST (TypeIdentityThread, FirstUseFromManyThreadsBuildsOneText) {
	constexpr int kThreads = 16;
	std::atomic<int> ready {0};
	std::vector<const char *> names (kThreads);
	std::vector<const char *> other (kThreads);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; i++) {
		threads.emplace_back ([&, i] {
			ready++;
			// Spins until all 16 threads have arrived, so that the first requests collide as
			// closely as possible.
			while (ready.load () < kThreads) {
			}
			// Each thread writes only its own element of a vector sized beforehand, so no lock is
			// needed; the joins make the results visible to the checks.
			names[i] = Kelo::Class<Tagged<1>>::static_type_abi ().mName;
			other[i] = Kelo::Class<Tagged<2>> ().type_abi ().mName;
		});
	}
	for (auto &t : threads)
		t.join ();
	for (int i = 0; i < kThreads; i++) {
		EXPECT_EQ (names[i], names[0]);
		EXPECT_EQ (other[i], other[0]);
	}
	EXPECT_NE (std::string (names[0]).find ("Tagged<1>"), std::string::npos) << names[0];
}

} // namespace
