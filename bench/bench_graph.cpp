// The node graph: building and playing a chain and a wide fan-out, beside a
// plain vector of std::function run in topological order.
//
// Every node type costs its own instances of the graph's and the holders'
// templates, so the graph here is built from one family of NODES types; the
// shape is chosen when a tree is built.
#include "kelo_functional.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Kelo::ARGVAR;
using Kelo::SyntaxTree;

// Every number below this bound gets its own Node type and request function, so raising it costs
// compile time. The Arg values registered at the end index REQUESTS and have to stay within 1 to
// NODES.
constexpr int NODES = 1000;

struct Base;
using REQUEST = const Base &(*) (SyntaxTree &);

// What the next tree is built as: Node<k> asks for Node<k - 1> (chain), or
// nothing while the hub asks for Node<0> ... Node<n - 1> (fan-out).
struct Shape {
	// When false, build ignores the predecessor it is given, so every node stands alone.
	bool mChain = true;
	// Read by the hub alone; a chain run never asks for the hub.
	int mWidth = 0;
};

// One instance for the whole process. Node and hub constructors receive only the tree, so the
// shape reaches them through here and has to be set before the first request.
Shape &shape () {
	static Shape ret;
	return ret;
}

struct Base {
	const Base *mPrevious = nullptr;
	__int64 mValue = 0;

	Base () = default;
	// The closure given to the tree captures this, and later nodes and the hub keep pointers to
	// the node, so it must stay at one address; a copy would hold a value that no closure fills.
	Base (const Base &) = delete;
	Base &operator= (const Base &) = delete;

	// Runs inside the constructor of Node<K>. Both shapes end with the value k in node k: in a
	// chain Node<2> gets 0 + 1 + 1, in a fan-out it takes 2 directly.
	void build (SyntaxTree &tree, const REQUEST &previous, const __int64 &k) {
		if (shape ().mChain && previous != nullptr)
			mPrevious = &previous (tree);
		// The predecessor's value is read when the closure runs, not here, so the predecessor's
		// closure has to run first. k is captured by value because the parameter is a reference
		// that ends with the constructor.
		tree.then ([this, k] () { mValue = mPrevious == nullptr ? k : mPrevious->mValue + 1; });
	}
};

template <int K>
struct Node;

// Gives every node type the same function signature, so that a run-time index can choose among
// compile-time types.
template <int K>
const Base &request (SyntaxTree &tree) {
	return tree.stack (ARGVAR<Node<K>>);
}

template <int K>
struct Node : Base {
	explicit Node (SyntaxTree &tree) {
		// The compile-time test ends the recursion: with a plain if, Node<0> would still name
		// request<-1> and instantiation would go on downwards.
		if constexpr (K > 0)
			build (tree, &request<K - 1>, K);
		else
			build (tree, nullptr, K);
	}
};

template <int... K>
constexpr std::array<REQUEST, sizeof... (K)> make_requests (std::integer_sequence<int, K...>) {
	// For K = 0, 1, 2 this expands to the addresses of request<0>, request<1> and request<2>, so
	// the index in the table is the node's number.
	return {&request<K>...};
}

constexpr auto REQUESTS = make_requests (std::make_integer_sequence<int, NODES> ());

struct Hub {
	std::vector<const Base *> mChildren;
	__int64 mValue;

	explicit Hub (SyntaxTree &tree) {
		// The children are requested in the constructor, before the hub registers its own closure,
		// which reads them through the stored pointers.
		for (int k = 0; k < shape ().mWidth; k++)
			mChildren.push_back (&REQUESTS[std::size_t (k)] (tree));
		tree.then ([this] () {
			// Starting from zero inside the closure makes a repeated run give the same sum instead
			// of adding to the last. A width of 100 gives 0 + 1 + ... + 99 = 4950.
			mValue = 0;
			for (const Base *i : mChildren)
				mValue += i->mValue;
		});
	}
};

// The frame's order: requests, clean, play.
__int64 build_tree (SyntaxTree &tree, const bool &chain, const int &n) {
	// Has to come before the requests, since the constructors they start read it.
	shape () = Shape {chain, n};
	// Asking for the last node is enough: with n = 100, Node<99> asks for Node<98> in its
	// constructor, and so on down to Node<0>. The constructors therefore nest n deep.
	if (chain)
		return REQUESTS[std::size_t (n - 1)] (tree).mValue;
	return tree.stack (ARGVAR<Hub>).mValue;
}

// Makes the same request as build_tree but leaves the shape alone. After the play a chain of 100
// gives 99 and a fan-out of 100 gives 4950.
__int64 result (SyntaxTree &tree, const bool &chain, const int &n) {
	if (chain)
		return REQUESTS[std::size_t (n - 1)] (tree).mValue;
	return tree.stack (ARGVAR<Hub>).mValue;
}

void per_node (benchmark::State &state) {
	// The rate is nodes times iterations per second, and the inversion makes it seconds per node:
	// 10 iterations of 1000 nodes in 1 ms give 100 ns. The hub is not counted, so its cost is
	// spread over its children.
	state.counters["per_node"] = benchmark::Counter (double (state.range (0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void graph_kelo (benchmark::State &state, const bool &chain) {
	const int n = int (state.range (0));
	for (auto _ : state) {
		// Made and destroyed within the loop body, so construction and teardown are part of the
		// measured time.
		SyntaxTree tree;
		build_tree (tree, chain, n);
		tree.clean ();
		tree.play ();
		benchmark::DoNotOptimize (result (tree, chain, n));
	}
	per_node (state);
}

// Only the play, timed by hand: the tree is built outside the clock.
void graph_play_kelo (benchmark::State &state, const bool &chain) {
	const int n = int (state.range (0));
	for (auto _ : state) {
		SyntaxTree tree;
		build_tree (tree, chain, n);
		tree.clean ();
		const auto start = std::chrono::steady_clock::now ();
		tree.play ();
		const auto stop = std::chrono::steady_clock::now ();
		benchmark::DoNotOptimize (result (tree, chain, n));
		// Each iteration has to report its own seconds, which count only because the registration
		// asks for UseManualTime.
		state.SetIterationTime (std::chrono::duration<double> (stop - start).count ());
	}
	per_node (state);
}

// Asking again for every node of a built tree, from the top level.
void graph_lookup_kelo (benchmark::State &state) {
	const int n = int (state.range (0));
	SyntaxTree tree;
	// With the chain off, each request builds just its own node instead of recursing. This tree is
	// never played, so the loop uses only the addresses of the nodes.
	shape () = Shape {false, 0};
	for (int k = 0; k < n; k++)
		REQUESTS[std::size_t (k)] (tree);
	for (auto _ : state)
		for (int k = 0; k < n; k++)
			benchmark::DoNotOptimize (&REQUESTS[std::size_t (k)] (tree));
	per_node (state);
}

void graph_lookup_map (benchmark::State &state) {
	const int n = int (state.range (0));
	std::unordered_map<const void *, const void *> index;
	// Sized once before the map is filled: the map keeps pointers to these elements, which a
	// reallocation would leave dangling.
	std::vector<__int64> values (std::size_t (n), 0);
	for (int k = 0; k < n; k++)
		index.emplace (reinterpret_cast<const void *> (REQUESTS[std::size_t (k)]), &values[std::size_t (k)]);
	for (auto _ : state)
		for (int k = 0; k < n; k++)
			benchmark::DoNotOptimize (index.find (reinterpret_cast<const void *> (REQUESTS[std::size_t (k)]))->second);
	per_node (state);
}

// The peer: the same shape as a vector of closures already in topological order.
std::vector<std::function<void ()>> peer_run_list (std::vector<__int64> &values, const bool &chain, const int &n) {
	// The closures hold a reference to values, so the caller has to keep that vector alive and at
	// n + 1 elements for as long as the list is run.
	std::vector<std::function<void ()>> ret;
	ret.reserve (std::size_t (n) + 1);
	for (int k = 0; k < n; k++) {
		// Node 0 has no predecessor, so even in a chain it takes its own number, 0.
		if (chain && k > 0)
			ret.emplace_back ([&values, k] () { values[std::size_t (k)] = values[std::size_t (k - 1)] + 1; });
		else
			ret.emplace_back ([&values, k] () { values[std::size_t (k)] = k; });
	}
	if (!chain)
		ret.emplace_back ([&values, n] () {
			__int64 sum = 0;
			for (int k = 0; k < n; k++)
				sum += values[std::size_t (k)];
			// The sum goes into the slot after the n nodes, which is why callers allocate n + 1
			// values.
			values[std::size_t (n)] = sum;
		});
	return ret;
}

void graph_peer (benchmark::State &state, const bool &chain) {
	const int n = int (state.range (0));
	for (auto _ : state) {
		// Allocating the values and the closures is timed here, as the counterpart of building the
		// tree.
		std::vector<__int64> values (std::size_t (n) + 1, 0);
		const auto runs = peer_run_list (values, chain, n);
		for (const auto &i : runs)
			i ();
		benchmark::DoNotOptimize (values.data ());
	}
	per_node (state);
}

void graph_play_peer (benchmark::State &state, const bool &chain) {
	const int n = int (state.range (0));
	for (auto _ : state) {
		std::vector<__int64> values (std::size_t (n) + 1, 0);
		const auto runs = peer_run_list (values, chain, n);
		const auto start = std::chrono::steady_clock::now ();
		for (const auto &i : runs)
			i ();
		const auto stop = std::chrono::steady_clock::now ();
		benchmark::DoNotOptimize (values.data ());
		state.SetIterationTime (std::chrono::duration<double> (stop - start).count ());
	}
	per_node (state);
}

} // namespace

// The ratio table splits names at the first colon, so "graph_chain:std::function/100" becomes the
// key "graph_chain/100" with the peer "std::function". Both sides need the same text before the
// colon and the same arguments.
BENCHMARK_CAPTURE (graph_kelo, chain, true)->Name ("graph_chain:kelo")->Arg (100)->Arg (NODES);
BENCHMARK_CAPTURE (graph_peer, chain, true)->Name ("graph_chain:std::function")->Arg (100)->Arg (NODES);
BENCHMARK_CAPTURE (graph_kelo, fanout, false)->Name ("graph_fanout:kelo")->Arg (100)->Arg (NODES);
BENCHMARK_CAPTURE (graph_peer, fanout, false)->Name ("graph_fanout:std::function")->Arg (100)->Arg (NODES);
// The library adds the manual time setting to the run name, so both sides of a pair have to use it
// for their keys to match.
BENCHMARK_CAPTURE (graph_play_kelo, chain, true)->Name ("graph_chain_play:kelo")->Arg (NODES)->UseManualTime ();
BENCHMARK_CAPTURE (graph_play_peer, chain, true)->Name ("graph_chain_play:std::function")->Arg (NODES)->UseManualTime ();
BENCHMARK_CAPTURE (graph_play_kelo, fanout, false)->Name ("graph_fanout_play:kelo")->Arg (NODES)->UseManualTime ();
BENCHMARK_CAPTURE (graph_play_peer, fanout, false)->Name ("graph_fanout_play:std::function")->Arg (NODES)->UseManualTime ();
BENCHMARK (graph_lookup_kelo)->Name ("graph_lookup:kelo")->Arg (NODES);
BENCHMARK (graph_lookup_map)->Name ("graph_lookup:std::unordered_map")->Arg (NODES);
