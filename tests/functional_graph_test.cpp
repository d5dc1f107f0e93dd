// The node graph: node slots, requests, order keys and depths, type names,
// storage growth and every refused request.
#include "kelo_functional.hpp"

#include "heap_hook.hpp"
#include "kelo_test.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace functional_graph {

using Kelo::ARGVAR;
using Kelo::SyntaxTree;

constexpr const char *kPath = "dependencies/__Kelo__/kelo_functional";

// A node type whose constructor runs the hook the test sets.
template <int N>
struct Probe {
	using HOOK = std::function<void (SyntaxTree &, Probe &)>;

	// The constructor leaves this unset; only a body installed by a hook gives it a value.
	__int64 mValue;

	// Returned by reference so that a test can assign to it. The static exists once per N and
	// outlives the test, which is why the fixture resets it.
	static HOOK &hook () {
		static HOOK ret;
		return ret;
	}

	static int &made () {
		static int ret = 0;
		return ret;
	}

	// Counts before the hook runs, so a constructor that fails in its hook is still counted.
	explicit Probe (SyntaxTree &tree) {
		made ()++;
		if (hook ())
			hook () (tree, *this);
	}
};

template <int... K>
void reset_probes (std::integer_sequence<int, K...>) {
	((Probe<K>::hook () = nullptr, Probe<K>::made () = 0), ...);
}

// Named like the processes' node types.
struct Demo {
	// The nesting gives the type a long qualified name, which NewNodeStartingState compares in
	// full.
	struct Private {
		struct Implement {
			struct CON_mSplitDataJson {
				explicit CON_mSplitDataJson (SyntaxTree &) {}
			};
		};
	};
};

// Wide<K> records the slot capacity of the node list when it is built.
template <int K>
struct Wide {
	// The number of slots, from size (), as opposed to the number of nodes in use, which is length
	// ().
	__int64 mCapacity;
	__int64 mValue;

	explicit Wide (SyntaxTree &tree)
		: mCapacity (tree.nodes ().size ()) {
		// Captures this, so the body is valid at play only because a node object keeps its address
		// while the list grows.
		tree.then ([this] () { mValue = K; });
	}
};

template <class>
struct WideHub;

template <int... K>
struct WideHub<std::integer_sequence<int, K...>> {
	// Addresses as first handed out, to be compared after the storage has grown.
	std::vector<const void *> mChildren;

	// The comma fold runs from left to right, so the children are requested in the order of K:
	// Wide<0> gets index 2, right after the hub, and Wide<299> gets 301.
	explicit WideHub (SyntaxTree &tree) {
		(mChildren.push_back (&tree.stack (ARGVAR<Wide<K>>)), ...);
	}
};

using WIDE_KEYS = std::make_integer_sequence<int, 300>;

class SyntaxTreeGraph : public ::testing::Test {
protected:
	// Hooks and counters are static, so they are cleared on both sides of a test: before, to start
	// from zero, and after, to drop closures the test installed. The sequence covers Probe<0> to
	// Probe<7>.
	void SetUp () override {
		reset_probes (std::make_integer_sequence<int, 8> ());
	}

	void TearDown () override {
		reset_probes (std::make_integer_sequence<int, 8> ());
	}

	template <class T>
	static __int64 index (const SyntaxTree &tree) {
		// Gives VAR_NONE for a type that was never requested; asking does not create a node.
		return tree.find (ARGVAR<T>);
	}

	static const SyntaxTree::NODE &node (const SyntaxTree &tree, const __int64 &ix) {
		return tree.nodes ()[ix];
	}

	// Keeps the set's iteration order, so the tests compare the order of edges and not just which
	// ones exist.
	static std::vector<__int64> members (const Kelo::Set<__int64, Kelo::ARGC<-2>> &set) {
		std::vector<__int64> ret;
		for (const __int64 &i : set)
			ret.push_back (i);
		return ret;
	}
};

// The root occupies index 0 from the start, with no type and no value. The first type requested
// therefore gets index 1.
TEST_F (SyntaxTreeGraph, RootOnlyAtFirst) {
	SyntaxTree tree;
	EXPECT_EQ (tree.nodes ().length (), 1);
	EXPECT_EQ (tree.root_node (), 0);
	EXPECT_EQ (tree.current (), 0);
	const auto &root = node (tree, 0);
	EXPECT_EQ (root.mTypeName.length (), 0);
	EXPECT_EQ (root.mTypeClass, 0);
	EXPECT_FALSE (root.mValue.exist ());
	EXPECT_EQ (root.mOrder, 0);
	EXPECT_EQ (root.mDepth, 0);
	EXPECT_EQ (index<Probe<0>> (tree), Kelo::VAR_NONE);
}

// P0 -> P1 -> P2 and P0 -> P2 under the first request; P3 -> P4 under the second.
TEST_F (SyntaxTreeGraph, NodesOrdersAndDepthsInRequestOrder) {
	Probe<0>::hook () = [] (SyntaxTree &tree, auto &) {
		tree.stack (ARGVAR<Probe<1>>);
		tree.stack (ARGVAR<Probe<2>>);
	};
	Probe<1>::hook () = [] (SyntaxTree &tree, auto &) { tree.stack (ARGVAR<Probe<2>>); };
	Probe<3>::hook () = [] (SyntaxTree &tree, auto &) { tree.stack (ARGVAR<Probe<4>>); };
	SyntaxTree tree;
	const auto &first = tree.stack (ARGVAR<Probe<0>>);
	// The second new request from the root, so P3 and the P4 below it get order key 1.
	tree.stack (ARGVAR<Probe<3>>);
	// again, from the root: same object, nothing built or reordered
	EXPECT_EQ (&tree.stack (ARGVAR<Probe<0>>), &first);
	// P2 already exists below P0. The request adds an edge from the root but changes neither its
	// order key 0 nor its depth 3.
	tree.stack (ARGVAR<Probe<2>>);

	// An index is given when a type is first requested, before its constructor runs, so P0 is 1
	// although P1 and P2 are finished earlier.
	const __int64 kIndex[] = {1, 2, 3, 4, 5};
	const __int64 kOrder[] = {0, 0, 0, 1, 1};
	// P2 is first reached through P1, which puts it at depth 3. The later requests from P0 and the
	// root would put it at 2 and 1, and they do not lower it.
	const __int64 kDepth[] = {1, 2, 3, 1, 2};
	const __int64 indices[] = {index<Probe<0>> (tree), index<Probe<1>> (tree), index<Probe<2>> (tree), index<Probe<3>> (tree), index<Probe<4>> (tree)};
	for (int i = 0; i < 5; i++) {
		SCOPED_TRACE (i);
		EXPECT_EQ (indices[i], kIndex[i]);
		EXPECT_EQ (node (tree, indices[i]).mOrder, kOrder[i]);
		EXPECT_EQ (node (tree, indices[i]).mDepth, kDepth[i]);
		EXPECT_TRUE (node (tree, indices[i]).mValue.exist ());
	}
	EXPECT_EQ (tree.nodes ().length (), 6);
	EXPECT_EQ (Probe<0>::made (), 1);
	EXPECT_EQ (Probe<2>::made (), 1);
	// one edge per requester, parents in the order they asked
	EXPECT_EQ (members (node (tree, 3).mParent), (std::vector<__int64> {2, 1, 0}));
	EXPECT_EQ (members (node (tree, 1).mChild), (std::vector<__int64> {2, 3}));
	// The root asked for P0 twice, yet 1 appears once: a repeated request adds no second edge.
	EXPECT_EQ (members (node (tree, 0).mChild), (std::vector<__int64> {1, 4, 3}));
}

TEST_F (SyntaxTreeGraph, NewNodeStartingState) {
	SyntaxTree tree;
	tree.stack (ARGVAR<Demo::Private::Implement::CON_mSplitDataJson>);
	const auto &fresh = node (tree, 1);
	// The stored name carries the word "struct" and every enclosing scope.
	EXPECT_TRUE (fresh.mTypeName == "struct functional_graph::Demo::Private::Implement::CON_mSplitDataJson");
	EXPECT_EQ (fresh.mTypeClass, Kelo::Class<Demo::Private::Implement::CON_mSplitDataJson>::static_type_mid ());
	EXPECT_FALSE (fresh.mIsFunction || fresh.mIsIteration || fresh.mPlaying || fresh.mOncePlayed || fresh.mPlayed);
	EXPECT_EQ (fresh.mPlayedParents, 0);
	// These sizes are reserved room, not edge counts. The iteration set has none, as this node was
	// not marked as an input node.
	EXPECT_EQ (fresh.mParent.size (), 32);
	EXPECT_EQ (fresh.mChild.size (), 32);
	EXPECT_EQ (fresh.mMaybe.size (), 32);
	EXPECT_EQ (fresh.mIteration.size (), 0);
	EXPECT_FALSE (fresh.mLater.exist () || fresh.mOnceActor.exist () || fresh.mActor.exist ());
	EXPECT_EQ (fresh.mMemoryCost, 0);
	EXPECT_EQ (fresh.mTimeCost, 0);
	SyntaxTree probe_tree;
	probe_tree.stack (ARGVAR<Probe<5>>);
	// The template argument is part of the name, so different probes can be told apart by it.
	EXPECT_TRUE (node (probe_tree, 1).mTypeName == "struct functional_graph::Probe<5>");
}

TEST_F (SyntaxTreeGraph, RepeatedRequestAllocatesNothing) {
	Probe<0>::hook () = [] (SyntaxTree &tree, auto &) { tree.stack (ARGVAR<Probe<1>>); };
	SyntaxTree tree;
	tree.stack (ARGVAR<Probe<0>>);
	// The root's own edge to P1 is made here, before the counter is read, so the loop repeats only
	// edges that exist.
	tree.stack (ARGVAR<Probe<1>>);
	const long allocations_before = kelo_test::heap_hook::allocations ();
	for (int i = 0; i < 100; i++) {
		tree.stack (ARGVAR<Probe<0>>);
		tree.stack (ARGVAR<Probe<1>>);
	}
	EXPECT_EQ (kelo_test::heap_hook::allocations (), allocations_before);
}

TEST_F (SyntaxTreeGraph, InputNodesTrackTheirInputParents) {
	// Each constructor marks its node before requesting the next, so the parent is already an
	// input node when the child is linked to it.
	Probe<0>::hook () = [] (SyntaxTree &tree, auto &) {
		tree.mark_as_iteration ();
		tree.stack (ARGVAR<Probe<1>>);
	};
	Probe<1>::hook () = [] (SyntaxTree &tree, auto &) {
		tree.mark_as_iteration ();
		tree.stack (ARGVAR<Probe<2>>);
	};
	Probe<2>::hook () = [] (SyntaxTree &tree, auto &) { tree.mark_as_iteration (); };
	SyntaxTree tree;
	tree.stack (ARGVAR<Probe<0>>);
	EXPECT_EQ (members (node (tree, 1).mIteration), (std::vector<__int64> {1}));
	EXPECT_EQ (members (node (tree, 2).mIteration), (std::vector<__int64> {2, 1}));
	// The node itself comes first, then its parent 2, then 1, which it reaches through that
	// parent.
	EXPECT_EQ (members (node (tree, 3).mIteration), (std::vector<__int64> {3, 2, 1}));
}

// The 255th node after the root is the first one in grown storage.
TEST_F (SyntaxTreeGraph, StorageGrowsAndIndicesStay) {
	SyntaxTree tree;
	const auto &hub = tree.stack (ARGVAR<WideHub<WIDE_KEYS>>);
	// The root, the hub and its 300 children.
	EXPECT_EQ (tree.nodes ().length (), 302);
	EXPECT_EQ (tree.nodes ().size (), 512);
	// Wide<K> sits at index K + 2. Wide<253> takes index 255, the last of 256 slots, and Wide<254>
	// at index 256 needs the doubled storage. The capacity each recorded shows that growth happens
	// before the constructor runs.
	EXPECT_EQ (tree.stack (ARGVAR<Wide<253>>).mCapacity, 256);
	EXPECT_EQ (tree.stack (ARGVAR<Wide<254>>).mCapacity, 512);
	// Index 256 is the first slot beyond the old storage, so its name shows that the new node was
	// set up there correctly.
	EXPECT_EQ (node (tree, 256).mTypeName.length (), std::string ("struct functional_graph::Wide<254>").size ());
	EXPECT_EQ (index<Wide<0>> (tree), 2);
	EXPECT_EQ (index<Wide<299>> (tree), 301);
	EXPECT_TRUE (node (tree, 2).mTypeName == "struct functional_graph::Wide<0>");
	EXPECT_TRUE (node (tree, 301).mTypeName == "struct functional_graph::Wide<299>");
	EXPECT_EQ (node (tree, 1).mChild.length (), 300);
	// node objects never move
	EXPECT_EQ (hub.mChildren[0], &tree.stack (ARGVAR<Wide<0>>));
	EXPECT_EQ (hub.mChildren[299], &tree.stack (ARGVAR<Wide<299>>));
	// The bodies write through the pointers captured at construction, so the values below also
	// show that those pointers survived the growth.
	tree.play ();
	EXPECT_EQ (tree.stack (ARGVAR<Wide<0>>).mValue, 0);
	EXPECT_EQ (tree.stack (ARGVAR<Wide<299>>).mValue, 299);
	EXPECT_TRUE (node (tree, 301).mPlayed);
}

// A failing constructor leaves its node on the stack, registered and without value.
TEST_F (SyntaxTreeGraph, FailingConstructorIsNotRolledBack) {
	// The first body is accepted; the second is refused because a node can hold only one.
	Probe<0>::hook () = [] (SyntaxTree &tree, auto &) {
		tree.then ([] () {});
		tree.then ([] () {});
	};
	SyntaxTree tree;
	EXPECT_KELO_ASSERT (tree.stack (ARGVAR<Probe<0>>), "!(mTree[ix].mActor.exist ())", kPath);
	EXPECT_EQ (index<Probe<0>> (tree), 1);
	// The failed node is still the current one, so later requests on this tree would count as
	// coming from it and not from the root.
	EXPECT_EQ (tree.current (), 1);
	EXPECT_FALSE (node (tree, 1).mValue.exist ());
}

// Each row builds its own graph and expects one refusal.
TEST_F (SyntaxTreeGraph, RefusedRequests) {
	using ROW = std::pair<const char *, std::function<void (SyntaxTree &)>>;
	// Static, so the lambdas can use it without a capture and it outlives every tree it is handed
	// to.
	static const __int64 kInput = 7;
	// A well-formed input node: marked first, with a body that fetches the value given by redo.
	// The body runs during play, while the tree and the node it refers to still exist.
	const auto input_node = [] (SyntaxTree &tree, auto &self) {
		tree.mark_as_iteration ();
		tree.then ([&tree, &self] () { self.mValue = tree.later (ARGVAR<__int64>); });
	};
	// Each row pairs the text of the condition expected to fail with the steps that lead to it.
	const std::vector<ROW> rows = {
		// a type asking for itself
		{"ix != iy", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<0>>); };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		// P0 -> P1 -> P0
		{"i != curr", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<1>>); };
			 // P0 is still being constructed when P1 asks for it, so this edge would make P0 its
			 // own ancestor.
			 Probe<1>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<0>>); };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		// P0 -> P1 -> P2 -> P0, closed through a maybe edge
		{"i != curr", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<1>>); };
			 Probe<1>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<2>>); };
			 // A maybe edge counts in the cycle check just as a stack edge does.
			 Probe<2>::hook () = [] (SyntaxTree &t, auto &) { t.maybe (ARGVAR<Probe<0>>); };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		// a main body asking for a node
		{"!(mTree[ix].mActor.exist ())", [] (SyntaxTree &tree) {
			 // Building the graph succeeds; the refusal comes only when play runs the body.
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.then ([&t] () { t.stack (ARGVAR<Probe<1>>); }); };
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.play ();
		 }},
		// a once-body asking for a node it did not declare
		{"mTree[iy].mParent.find (ix) != VAR_NONE", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.once ([&t] () { t.stack (ARGVAR<Probe<1>>); }); };
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.play ();
		 }},
		// ... or declared with stack instead of maybe
		{"mTree[ix].mMaybe.find (iy) != VAR_NONE", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) {
				 t.stack (ARGVAR<Probe<1>>);
				 // The edge to P1 exists, so the parent check of the row above passes and the
				 // maybe check is the one that refuses.
				 t.once ([&t] () { t.stack (ARGVAR<Probe<1>>); });
			 };
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.play ();
		 }},
		{"!(mTree[ix].mActor.exist ())", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) {
				 t.then ([] () {});
				 t.once ([] () {});
			 };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		{"!(mTree[ix].mIsFunction)", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) {
				 // A node marked as a function, like the input node in the next row, cannot have a
				 // once-body.
				 t.mark_as_function ();
				 t.once ([] () {});
			 };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		{"!(mTree[ix].mIsIteration)", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) {
				 t.mark_as_iteration ();
				 t.once ([] () {});
			 };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		{"!(mTree[ix].mOnceActor.exist ())", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) {
				 t.once ([] () {});
				 // Once the once-body is set, the list of maybe nodes is closed, so declarations
				 // have to come before it.
				 t.maybe (ARGVAR<Probe<1>>);
			 };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		{"!(mTree[ix].mActor.exist ())", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) {
				 t.then ([] () {});
				 // The kind of a node must be settled before its body is given.
				 t.mark_as_function ();
			 };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		{"ix != root_node ()", [] (SyntaxTree &tree) { tree.then ([] () {}); }},
		{"ix != root_node ()", [] (SyntaxTree &tree) { tree.mark_as_iteration (); }},
		{"ix != root_node ()", [] (SyntaxTree &tree) { tree.later (ARGVAR<__int64>); }},
		// clean from inside a body
		{"ix == root_node ()", [] (SyntaxTree &tree) {
			 // clean is accepted only while the root is current; during play the current node is
			 // the one whose body runs.
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.then ([&t] () { t.clean (); }); };
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.play ();
		 }},
		// redo of an input node nobody asked for yet
		{"mTree[iy].mIsIteration", [] (SyntaxTree &tree) { tree.redo (ARGVAR<Probe<0>>, kInput); }},
		{"mTree[iy].mIsIteration", [] (SyntaxTree &tree) {
			 // P0 exists here but never marked itself as an input node, so it is refused with the
			 // same condition as a missing one.
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.redo (ARGVAR<Probe<0>>, kInput);
		 }},
		// redo after the input node played
		{"!(mTree[iy].mPlayed)", [input_node] (SyntaxTree &tree) {
			 Probe<0>::hook () = input_node;
			 tree.stack (ARGVAR<Probe<0>>);
			 // This first redo is accepted, since the node is built and has not played; the one
			 // after play is refused.
			 tree.redo (ARGVAR<Probe<0>>, kInput);
			 tree.play ();
			 tree.redo (ARGVAR<Probe<0>>, kInput);
		 }},
		// redo from a constructor: of itself, from a function node, not deeper than the caller
		{"ix != iy", [] (SyntaxTree &tree) {
			 // P0 is not marked as an input node either, yet the self check is the one that
			 // reports, so it comes first.
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.redo (ARGVAR<Probe<0>>, kInput); };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		{"!(mTree[ix].mIsFunction)", [input_node] (SyntaxTree &tree) {
			 Probe<0>::hook () = input_node;
			 Probe<1>::hook () = [] (SyntaxTree &t, auto &) {
				 t.mark_as_function ();
				 t.redo (ARGVAR<Probe<0>>, kInput);
			 };
			 // The input node is requested first so that it is a valid target, leaving the
			 // caller's kind as the only ground for refusal.
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.stack (ARGVAR<Probe<1>>);
		 }},
		{"!(mTree[ix].mIsIteration)", [input_node] (SyntaxTree &tree) {
			 Probe<0>::hook () = input_node;
			 Probe<1>::hook () = [] (SyntaxTree &t, auto &) {
				 t.mark_as_iteration ();
				 t.redo (ARGVAR<Probe<0>>, kInput);
			 };
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.stack (ARGVAR<Probe<1>>);
		 }},
		{"mTree[ix].mDepth < mTree[iy].mDepth", [input_node] (SyntaxTree &tree) {
			 Probe<0>::hook () = input_node;
			 // Both nodes hang directly below the root, so both have depth 1 and 1 < 1 is false.
			 Probe<1>::hook () = [] (SyntaxTree &t, auto &) { t.redo (ARGVAR<Probe<0>>, kInput); };
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.stack (ARGVAR<Probe<1>>);
		 }},
		// later outside its node's play, in another node, before any redo, of another type
		{"mTree[ix].mPlaying", [] (SyntaxTree &tree) {
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) {
				 t.mark_as_iteration ();
				 // The node is marked correctly, but its constructor is still running and nothing
				 // is playing yet.
				 t.later (ARGVAR<__int64>);
			 };
			 tree.stack (ARGVAR<Probe<0>>);
		 }},
		{"mTree[ix].mIsIteration", [] (SyntaxTree &tree) {
			 // The reverse case: the node is playing but was never marked as an input node.
			 Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.then ([&t] () { t.later (ARGVAR<__int64>); }); };
			 tree.stack (ARGVAR<Probe<0>>);
			 tree.play ();
		 }},
		{"mTree[ix].mLater.exist ()", [input_node] (SyntaxTree &tree) {
			 Probe<0>::hook () = input_node;
			 tree.stack (ARGVAR<Probe<0>>);
			 // No redo supplied a value, so the body's call to later finds none.
			 tree.play ();
		 }},
		{"r1x == Class<PhanRef<const V>>::static_type_mid ()", [input_node] (SyntaxTree &tree) {
			 static const int kOther = 7;
			 Probe<0>::hook () = input_node;
			 tree.stack (ARGVAR<Probe<0>>);
			 // redo accepts an int without complaint; the mismatch shows only during play, when
			 // the body asks for an __int64.
			 tree.redo (ARGVAR<Probe<0>>, kOther);
			 tree.play ();
		 }},
	};
	for (const ROW &row : rows) {
		SCOPED_TRACE (row.first);
		// Hooks set by one row would otherwise still be active in the next. The tree is new for
		// each row too, because a refused request can leave a node on the stack.
		reset_probes (std::make_integer_sequence<int, 8> ());
		SyntaxTree tree;
		EXPECT_TRUE (kelo_test::fails_with ([&] () { row.second (tree); }, row.first, kPath));
	}
}

// The cycle fails at its closing edge, before a node is built twice.
TEST_F (SyntaxTreeGraph, CycleBuildsNothingTwice) {
	Probe<0>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<1>>); };
	Probe<1>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<2>>); };
	Probe<2>::hook () = [] (SyntaxTree &t, auto &) { t.stack (ARGVAR<Probe<0>>); };
	SyntaxTree tree;
	// The refusal passes out through all three constructors, none of which has finished, so each
	// probe is counted exactly once.
	EXPECT_KELO_ASSERT (tree.stack (ARGVAR<Probe<0>>), "i != curr", kPath);
	EXPECT_EQ (Probe<0>::made (), 1);
	EXPECT_EQ (Probe<1>::made (), 1);
	EXPECT_EQ (Probe<2>::made (), 1);
}

} // namespace functional_graph
