/*
 * Checks which references a typed view accepts and with which text it refuses the others.
 * References are made from real objects, and some then get another mPointer so that the address is
 * the only thing wrong. A null pointer, lost constness or a different layout fails as r1x, a
 * misaligned address as r2x.
 */
#include "kelo_core.hpp"
#include "kelo_test.hpp"

#include <cstdint>

namespace {

struct Pair {
	int a;
	int b;
};
struct Twin {
	float x;
	float y;
};
struct Longer {
	int a;
	int b;
	char c;
};

TEST (SafeReference, ConvertsAMatchingReference) {
	Pair value {1, 2};
	const Kelo::Reference ref = Kelo::Reference::make (value);
	EXPECT_EQ (ref.mConst, 0);
	EXPECT_EQ (ref.mTypeMid, Kelo::Class<Pair>::static_type_mid ());
	EXPECT_EQ (&Kelo::SafeReference<Pair> (ref).to (), &value);
	EXPECT_EQ (Kelo::SafeReference<Pair> (ref).self (), Kelo::SafeReference<const Pair> (ref).self ());
	// Only the layout is checked: a type of the same alignment and size converts.
	EXPECT_EQ (static_cast<void *> (Kelo::SafeReference<Twin> (ref).self ()), static_cast<void *> (&value));
}

TEST (SafeReference, RefusesWithTheDocumentedTexts) {
	static constexpr char kCore[] = "dependencies/__Kelo__/kelo_core";
	Pair value {1, 2};
	const Pair constant {3, 4};

	Kelo::Reference null = Kelo::Reference::make (value);
	null.mPointer = nullptr;
	EXPECT_KELO_ASSERT (Kelo::SafeReference<Pair> {null}, "r1x", kCore);

	const Kelo::Reference readonly = Kelo::Reference::make (constant);
	EXPECT_EQ (readonly.mConst, 1);
	EXPECT_EQ (Kelo::SafeReference<const Pair> (readonly).self (), &constant);
	EXPECT_KELO_ASSERT (Kelo::SafeReference<Pair> {readonly}, "r1x", kCore);

	// Longer shares the alignment of Pair, 4, but takes 12 bytes against 8, so a different size
	// alone is refused; char differs in both.
	EXPECT_KELO_ASSERT (Kelo::SafeReference<Longer> {Kelo::Reference::make (value)}, "r1x", kCore);
	EXPECT_KELO_ASSERT (Kelo::SafeReference<char> {Kelo::Reference::make (value)}, "r1x", kCore);

	// The record of Pair at an address that is not a multiple of its alignment.
	alignas (8) unsigned char bytes[16] = {};
	Kelo::Reference misaligned = Kelo::Reference::make (value);
	// bytes starts at a multiple of 8, so bytes + 1 is no multiple of 4. The record still
	// describes Pair, so the layout check passes and the address check is reached.
	misaligned.mPointer = bytes + 1;
	EXPECT_KELO_ASSERT (Kelo::SafeReference<Pair> {misaligned}, "r2x != nullptr", kCore);

	// Alignment 1 accepts every non-null address.
	Kelo::Reference byte = Kelo::Reference::make (bytes[0]);
	byte.mPointer = bytes + 3;
	EXPECT_EQ (Kelo::SafeReference<unsigned char> (byte).self (), bytes + 3);
}

} // namespace
