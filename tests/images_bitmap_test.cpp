/*
 * Checks a two-dimensional grid that shows a window of cx columns and cy rows on linear storage.
 * Element (y, x) lies at y * cw + x + ck, where cw is the row stride and ck the offset of the
 * first element. Access is tested first against the window and then against the storage, which
 * matters once a move has taken the storage away but left the layout. The ownership tests compare
 * counters of the heap hook before and after an operation, so any additional allocation between
 * two readings changes their result.
 */
#include "heap_hook.hpp"
#include "kelo_images.hpp"
#include "kelo_test.hpp"

#include <cstdint>
#include <limits>
#include <utility>

namespace {

using Grid = Kelo::Bitmap<double>;

constexpr const char *kImages = "dependencies/__Kelo__/kelo_images";
constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr __int64 kMax = std::numeric_limits<__int64>::max ();

// The storage element behind (y, x), from the address of (0, 0).
__int64 storage_index (const Grid &g, __int64 y, __int64 x) {
	// get refuses positions outside the window, so the index is derived from an address
	// difference. (0, 0) itself lies at ck, hence the addition. The grid must not be empty.
	return &g.get (y, x) - &g.get (0, 0) + g.ck ();
}

TEST (ImagesBitmap, LayoutOfTheTwoConstructors) {
	const Grid a (3, 2);
	EXPECT_EQ (a.cx (), 3);
	EXPECT_EQ (a.cy (), 2);
	EXPECT_EQ (a.cw (), 3);
	EXPECT_EQ (a.ck (), 0);
	for (__int64 y = 0; y < 2; y++)
		for (__int64 x = 0; x < 3; x++)
			EXPECT_EQ (a.get (y, x), 0);
	EXPECT_EQ (storage_index (a, 1, 2), 5);

	const Grid b (2, 2, 4, 1);
	EXPECT_EQ (b.cw (), 4);
	EXPECT_EQ (b.ck (), 1);
	// One row down and one column in, past the offset: 1*4 + 1 + 1 = 6.
	EXPECT_EQ (storage_index (b, 1, 1), 6);
	// Storage element 7 exists, but lies outside the window.
	EXPECT_KELO_ASSERT (b.get (0, 2), "x >= 0 && x < mCX", kImages);

	const Grid c;
	EXPECT_EQ (c.cx (), 0);
	EXPECT_EQ (c.cy (), 0);
	EXPECT_EQ (c.cw (), 0);
	EXPECT_EQ (c.ck (), 0);
}

TEST (ImagesBitmap, ConstructorChecksInOrder) {
	struct Case {
		__int64 cx, cy, cw, ck;
		const char *condition;
	};
	// The first case breaks all four conditions, and each later one shows which comes next: cx,
	// cy, cx against cw, then ck. A negative cw needs no check of its own, because it is always
	// below a valid cx.
	const Case cases[] = {
		{-1, -1, -2, -1, "cx_ >= 0"},
		{0, -1, -2, -1, "cy_ >= 0"},
		{3, 2, 2, 0, "cx_ <= cw_"},
		{-1, 0, 0, 0, "cx_ >= 0"},
		{1, 1, 1, -1, "ck_ >= 0"},
		{0, 0, -1, -1, "cx_ <= cw_"},
	};
	for (const Case &c : cases)
		EXPECT_KELO_ASSERT (Grid (c.cx, c.cy, c.cw, c.ck), c.condition, kImages) << c.cx << " " << c.cy << " " << c.cw << " " << c.ck;
}

// A storage size past the 64-bit range is refused before anything is
// allocated, and so is one too large for memory.
TEST (ImagesBitmap, StorageSizeOverflowIsRefused) {
	// Here the product of rows and stride overflows. In the next case the product is 1 and adding
	// the offset overflows.
	EXPECT_KELO_ASSERT (Grid (kMax, 2), "r2x", kImages);
	EXPECT_KELO_ASSERT (Grid (1, 1, 1, kMax), "r2x", kImages);
	// The product is 2^40 and fits by itself. The offset leaves room for only 2^39 more, so the
	// sum is what overflows.
	EXPECT_KELO_ASSERT (Grid (1 << 20, 1 << 20, 1 << 20, kMax - (__int64 (1) << 39)), "r2x", kImages);
	// Fits in 64 bits, but not as bytes.
	EXPECT_KELO_ASSERT (Grid (kMax / 4, 1), "r1x > 0", kBasic);
}

TEST (ImagesBitmap, AccessTestsTheColumnFirst) {
	const Grid g (3, 2);
	struct Case {
		__int64 y, x;
		const char *condition;
	};
	// The case (2, 5) is outside in both directions and must name the column. The extreme values
	// make sure that the range is tested before any index arithmetic could overflow.
	const Case cases[] = {
		{2, 0, "y >= 0 && y < mCY"},
		{-1, 0, "y >= 0 && y < mCY"},
		{2, 5, "x >= 0 && x < mCX"},
		{0, 3, "x >= 0 && x < mCX"},
		{0, -1, "x >= 0 && x < mCX"},
		{kMax, kMax, "x >= 0 && x < mCX"},
		{std::numeric_limits<__int64>::min (), 0, "y >= 0 && y < mCY"},
	};
	for (const Case &c : cases) {
		EXPECT_KELO_ASSERT (g.get (c.y, c.x), c.condition, kImages) << c.y << ", " << c.x;
		EXPECT_KELO_ASSERT (g[c.y][c.x], c.condition, kImages) << c.y << ", " << c.x;
	}
}

TEST (ImagesBitmap, EmptyGridsHaveNoElement) {
	// The last grid has two storage elements, 0*5 + 2, but its window is empty, so none of them
	// can be reached.
	const Grid cases[] = {Grid (0, 0), Grid (), Grid (0, 3), Grid (0, 0, 5, 2)};
	for (const Grid &g : cases) {
		EXPECT_KELO_ASSERT (g.get (0, 0), "x >= 0 && x < mCX", kImages);
		EXPECT_KELO_ASSERT (g.get (-1, -1), "x >= 0 && x < mCX", kImages);
	}
	EXPECT_KELO_ASSERT (Grid (3, 0).get (0, 0), "y >= 0 && y < mCY", kImages);
	EXPECT_KELO_ASSERT (Grid (3, 0).get (0, 3), "x >= 0 && x < mCX", kImages);
	// Filling an empty window does nothing.
	Grid e (3, 0);
	e.fill (1);
}

TEST (ImagesBitmap, RowViewAndIndexPairReadRowThenColumn) {
	Grid g (3, 2);
	// Each value spells out its position, 10 * row + column, so a swapped index shows up as a
	// wrong number.
	for (__int64 y = 0; y < 2; y++)
		for (__int64 x = 0; x < 3; x++)
			g.get (y, x) = double (10 * y + x);
	EXPECT_EQ (g[1][2], 12);
	EXPECT_EQ (g[0][1], 1);
	Kelo::Array<__int64, Kelo::ARGC<2>> p;
	// The pair holds the column first and the row second, the reverse of get (y, x): (2, 1)
	// reaches row 1, column 2, which holds 12.
	p[0] = 2;
	p[1] = 1;
	EXPECT_EQ (g.get (p), 12);
	g.get (p) = 7;
	EXPECT_EQ (g.get (1, 2), 7);
	const Grid &c = g;
	EXPECT_EQ (c.get (p), 7);
	// Every pair of the grid's index range reaches its element.
	double sum = 0;
	// The range is given as columns, then rows, to match the order inside the pair.
	for (const auto &i : Kelo::ArrayRange<Kelo::ARGC<2>> (g.cx (), g.cy ()))
		sum += c.get (i);
	EXPECT_EQ (sum, 0 + 1 + 2 + 10 + 11 + 7);
}

TEST (ImagesBitmap, FillWritesOnlyTheWindow) {
	Grid g (2, 2, 4, 1);
	g.fill (7);
	// Steps back from the first window element to storage element 0, so that the padding can be
	// read as well.
	const double *const base = &g.get (0, 0) - g.ck ();
	// The storage has 2*4 + 1 = 9 elements. The rows start at 1 and 5 and are two wide, so 1, 2, 5
	// and 6 are filled and the rest stay 0.
	const double expected[9] = {0, 7, 7, 0, 0, 7, 7, 0, 0};
	for (int i = 0; i < 9; i++)
		EXPECT_EQ (base[i], expected[i]) << "storage element " << i;
	g.fill (-1.5);
	EXPECT_EQ (g.get (1, 1), -1.5);
	EXPECT_EQ (base[3], 0);
}

TEST (ImagesBitmap, MovedFromGridKeepsLayoutButNoStorage) {
	Grid a (3, 2);
	a.get (1, 1) = 4;
	const double *const element = &a.get (1, 1);
	Grid b (std::move (a));
	EXPECT_EQ (&b.get (1, 1), element);
	EXPECT_EQ (b.get (1, 1), 4);
	EXPECT_EQ (a.cx (), 3);
	EXPECT_EQ (a.cy (), 2);
	// The old layout still accepts (1, 1), so the failure comes from the storage check in the
	// basic source and not from the window check.
	EXPECT_KELO_ASSERT (a.get (1, 1), "index >= 0 && index < size ()", kBasic);
	EXPECT_KELO_ASSERT (a.fill (1), "index >= 0 && index < size ()", kBasic);
	// Without a record, refresh clears the layout.
	a.refresh ();
	EXPECT_EQ (a.cx (), 0);
	EXPECT_EQ (a.cy (), 0);
	EXPECT_KELO_ASSERT (a.get (0, 0), "x >= 0 && x < mCX", kImages);
	// refresh of a grid with a record changes nothing.
	b.refresh ();
	EXPECT_EQ (b.cx (), 3);
	EXPECT_EQ (b.get (1, 1), 4);
}

TEST (ImagesBitmap, MoveAssignmentReleasesTheOldStorage) {
	const long start = kelo_test::heap_hook::allocations ();
	Grid a (2, 2);
	// The number of blocks behind one small grid is measured rather than assumed, so the test does
	// not depend on how storage is organised.
	const long blocks = kelo_test::heap_hook::allocations () - start;
	Grid b (4, 1, 5, 2);
	b.get (0, 3) = 9;
	const long made = kelo_test::heap_hook::allocations ();
	const long before = kelo_test::heap_hook::releases ();
	a = std::move (b);
	// Moving has to take over the existing blocks without allocating.
	EXPECT_EQ (kelo_test::heap_hook::allocations (), made);
	// Every block of the old grid goes, nothing else.
	EXPECT_GT (blocks, 0);
	EXPECT_EQ (kelo_test::heap_hook::releases () - before, blocks);
	EXPECT_EQ (a.cx (), 4);
	EXPECT_EQ (a.cw (), 5);
	EXPECT_EQ (a.ck (), 2);
	EXPECT_EQ (a.get (0, 3), 9);
	EXPECT_EQ (b.cx (), 4);
	EXPECT_KELO_ASSERT (b.get (0, 0), "index >= 0 && index < size ()", kBasic);
	// Moving onto itself keeps the grid.
	Grid &self = a;
	// self refers to the same object as a. Releasing the old storage before taking the new one
	// would lose the element here.
	a = std::move (self);
	EXPECT_EQ (a.get (0, 3), 9);
}

TEST (ImagesBitmap, CopiesOwnTheirStorage) {
	Grid a (2, 2, 3, 1);
	a.get (1, 1) = 5;
	Grid b (a);
	EXPECT_EQ (b.cw (), 3);
	EXPECT_EQ (b.ck (), 1);
	EXPECT_EQ (b.get (1, 1), 5);
	// Writing to the copy must not show in the original.
	b.get (1, 1) = 6;
	EXPECT_EQ (a.get (1, 1), 5);
	Grid c (1, 1);
	// Assignment replaces the layout too: the 1 x 1 grid becomes 2 x 2.
	c = a;
	EXPECT_EQ (c.cx (), 2);
	EXPECT_EQ (c.get (1, 1), 5);
	c = c;
	EXPECT_EQ (c.get (1, 1), 5);
	// A moved-from grid copies as it is: layout, no storage.
	Grid d (std::move (c));
	// Copying a grid without storage must not fail. The copy gives the same storage error on
	// access as its source.
	const Grid e (c);
	EXPECT_EQ (e.cx (), 2);
	EXPECT_KELO_ASSERT (e.get (0, 0), "index >= 0 && index < size ()", kBasic);
	const Grid f (Grid (0, 4));
	EXPECT_EQ (f.cy (), 4);
}

// A refused allocation leaves nothing behind.
TEST (ImagesBitmap, AllocationFailureLeaksNothing) {
	const long made = kelo_test::heap_hook::allocations ();
	const long freed = kelo_test::heap_hook::releases ();
	// The hook is told to refuse the next allocation and is set back to 0 right after the check,
	// because the grids created below need to allocate normally.
	kelo_test::heap_hook::refuse_next (1);
	EXPECT_KELO_ASSERT (Grid (4, 4), "r1x != nullptr", kBasic);
	kelo_test::heap_hook::refuse_next (0);
	// Whatever was allocated before the failure must have been released again, so both counters
	// have grown by the same amount.
	EXPECT_EQ (kelo_test::heap_hook::allocations () - made, kelo_test::heap_hook::releases () - freed);
	Grid a (2, 2);
	a.get (1, 0) = 3;
	Grid b (5, 5);
	kelo_test::heap_hook::refuse_next (1);
	EXPECT_KELO_ASSERT (b = a, "r1x != nullptr", kBasic);
	kelo_test::heap_hook::refuse_next (0);
	// The failed assignment leaves b as it was, layout and contents. This holds only if the copy
	// is made before the old storage is given up.
	EXPECT_EQ (b.cx (), 5);
	EXPECT_EQ (b.get (4, 4), 0);
}

} // namespace
