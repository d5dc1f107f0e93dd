#pragma once

// The lazy node graph. A node stands for one node type; asking for a type
// creates its node on first use and runs the type's constructor, which asks
// for its dependencies and registers the bodies that compute the value.
// Playing runs the bodies, dependencies first, on the calling thread, and
// releases the values that nothing needs any more.

#include "kelo_array.hpp"
#include "kelo_string.hpp"

#include <chrono>
#include <cstdlib>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <typeinfo>
#include <unistd.h>

namespace Kelo {

namespace Private {

// "struct " and the readable name of the type (the mangled one when it
// cannot be demangled).
inline String<char, ARGC<-2>> readable_type_name (const char *mangled) {
	int status = 0;
	const std::unique_ptr<char, void (*) (void *)> demangled (abi::__cxa_demangle (mangled, nullptr, nullptr, &status), &std::free);
	const char *const name = status == 0 && demangled != nullptr ? demangled.get () : mangled;
	return String<char, ARGC<-2>> (Plain<char> ("struct ")) + String<char, ARGC<-2>> (name);
}

// Monotonic time in 100-ns ticks.
inline __int64 steady_ticks () noexcept {
	using TICKS = std::chrono::duration<__int64, std::ratio<1, 10000000>>;
	return std::chrono::duration_cast<TICKS> (std::chrono::steady_clock::now ().time_since_epoch ()).count ();
}

// The resident set of the process in bytes; 0 when it cannot be read.
inline __int64 resident_set_size () noexcept {
	const int fd = ::open ("/proc/self/statm", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	char text[128] = {};
	const ssize_t bytes = ::read (fd, text, sizeof (text) - 1);
	::close (fd);
	if (bytes <= 0)
		return 0;
	// "size resident shared ...", in pages
	const char *pos = text;
	while (*pos != 0 && *pos != ' ')
		pos++;
	__int64 ret = 0;
	for (pos++; *pos >= '0' && *pos <= '9'; pos++) {
		if (__builtin_mul_overflow (ret, __int64 (10), &ret) || __builtin_add_overflow (ret, __int64 (*pos - '0'), &ret))
			return 0;
	}
	const long page_size = ::sysconf (_SC_PAGESIZE);
	if (page_size <= 0 || __builtin_mul_overflow (ret, __int64 (page_size), &ret))
		return 0;
	return ret;
}

} // namespace Private

class SyntaxTree {
public:
	struct NODE {
		String<char, ARGC<-2>> mTypeName;
		__int64 mTypeClass = 0;
		AnyRef<void> mValue;
		AnyRef<void> mLater;
		Function<void ()> mOnceActor;
		Function<void ()> mActor;
		bool mIsFunction = false;
		bool mIsIteration = false;
		bool mPlaying = false;
		bool mOncePlayed = false;
		bool mPlayed = false;
		__int64 mPlayedParents = 0;
		Set<__int64, ARGC<-2>> mParent;
		Set<__int64, ARGC<-2>> mIteration;
		Set<__int64, ARGC<-2>> mChild;
		Set<__int64, ARGC<-2>> mMaybe;
		__int64 mOrder = 0;
		__int64 mDepth = 0;
		__int64 mMemoryCost = 0;
		__int64 mTimeCost = 0;
	};

	// The root: no type, no value, order and depth 0, the head of the stack.
	SyntaxTree () {
		const __int64 root = mTree.add ();
		mStack.add (root);
	}

	// Bodies and node objects refer to the tree and to each other.
	SyntaxTree (const SyntaxTree &) = delete;
	SyntaxTree &operator= (const SyntaxTree &) = delete;

	// The node whose constructor or body is running; the root outside them.
	__int64 current () const {
		return mStack[mStack.tail ()];
	}

	__int64 root_node () const {
		return mStack[mStack.head ()];
	}

	// Read-only views for inspection: the nodes by index, and the index of a
	// type's node (VAR_NONE when it has none).
	const List<NODE, ARGC<-2>> &nodes () const noexcept {
		return mTree;
	}

	template <class T>
	__int64 find (ARGVF<T> &) const {
		return mClassIndex.map (Class<T>::static_type_mid ());
	}

	// Finds or creates T's node, makes it a child of the current node,
	// constructs it on first use and returns its node object.
	template <class T>
	const T &stack (ARGVF<T> &) & {
		const __int64 ix = current ();
		dynamic_assert (!(mTree[ix].mActor.exist ()));
		dynamic_assert (!(mTree[ix].mOncePlayed));
		const __int64 iy = find_or_insert<T> ();
		dynamic_assert (ix != iy);
		if (mTree[ix].mPlaying) {
			dynamic_assert (mTree[iy].mParent.find (ix) != VAR_NONE);
			dynamic_assert (mTree[ix].mMaybe.find (iy) != VAR_NONE);
		}
		link (iy, ix, false);
		if (!mTree[iy].mValue.exist ()) {
			dynamic_assert (!(mTree[iy].mOncePlayed));
			dynamic_assert (!(mTree[iy].mPlayed));
			construct (iy, &make_node<T>);
		}
		if (mTree[ix].mIsIteration && mTree[iy].mIsIteration)
			iteration_track (iy, ix);
		return mTree[iy].mValue.to<T> ();
	}

	// Declares T as a dependency that the once-body may still ask for.
	template <class T>
	void maybe (ARGVF<T> &) & {
		const __int64 ix = current ();
		dynamic_assert (!(mTree[ix].mOnceActor.exist ()));
		dynamic_assert (!(mTree[ix].mActor.exist ()));
		dynamic_assert (!(mTree[ix].mPlaying));
		const __int64 iy = find_or_insert<T> ();
		dynamic_assert (ix != iy);
		link (iy, ix, true);
		if (!mTree[iy].mValue.exist ()) {
			dynamic_assert (!(mTree[iy].mOncePlayed));
			dynamic_assert (!(mTree[iy].mPlayed));
			construct (iy, &make_node<T>);
		}
	}

	// Points the input node T at value, which the caller keeps alive and
	// unchanged until T has played.
	template <class T, class V>
	void redo (ARGVF<T> &, const V &value) & {
		const __int64 ix = current ();
		dynamic_assert (!(mTree[ix].mActor.exist ()));
		dynamic_assert (!(mTree[ix].mOncePlayed));
		dynamic_assert (!(mTree[ix].mIsFunction));
		dynamic_assert (!(mTree[ix].mIsIteration));
		const __int64 iy = find_or_insert<T> ();
		dynamic_assert (!(mTree[iy].mPlayed));
		dynamic_assert (ix != iy);
		dynamic_assert (mTree[iy].mIsIteration);
		dynamic_assert (mTree[ix].mDepth < mTree[iy].mDepth);
		NODE &node = mTree[iy];
		if (!node.mLater.exist () || node.mLater.type_mid () != Class<PhanRef<const V>>::static_type_mid ())
			node.mLater = AnyRef<PhanRef<const V>>::make ();
		node.mLater.to<PhanRef<const V>> () = PhanRef<const V> (value);
	}

	// A temporary would be gone before the node plays.
	template <class T, class V>
	void redo (ARGVF<T> &, const V &&) & = delete;

	// Inside an input node's main body: the value redo pointed it at.
	template <class V>
	const V &later (ARGVF<V> &) const & {
		const __int64 ix = current ();
		dynamic_assert (ix != root_node ());
		dynamic_assert (mTree[ix].mPlaying);
		dynamic_assert (mTree[ix].mIsIteration);
		dynamic_assert (mTree[ix].mLater.exist ());
		const auto r1x = mTree[ix].mLater.type_mid ();
		dynamic_assert (r1x == Class<PhanRef<const V>>::static_type_mid ());
		return mTree[ix].mLater.to<PhanRef<const V>> ().to ();
	}

	// Inside a main body: dependency T's node object, for moving its value
	// out, when release is on and no other node needs T any more (every
	// other node that needs it has played); nullptr otherwise, and the body
	// reads T as usual.
	template <class T>
	T *take (ARGVF<T> &) & {
		const __int64 ix = current ();
		dynamic_assert (ix != root_node ());
		dynamic_assert (mTree[ix].mOncePlayed);
		dynamic_assert (!(mTree[ix].mPlayed));
		const __int64 iy = find (ARGVAR<T>);
		dynamic_assert (iy != VAR_NONE);
		dynamic_assert (mTree[ix].mChild.find (iy) != VAR_NONE);
		NODE &node = mTree[iy];
		if (!mAutoClean.exist () || !mAutoClean.to ())
			return nullptr;
		if (!node.mPlayed || node.mIsFunction || node.mIsIteration)
			return nullptr;
		if (node.mPlayedParents + 1 < node.mParent.length ())
			return nullptr;
		return &node.mValue.to<T> ();
	}
	void then (Function<void ()> &&body) {
		const __int64 ix = current ();
		dynamic_assert (ix != root_node ());
		dynamic_assert (!(mTree[ix].mActor.exist ()));
		dynamic_assert (!(mTree[ix].mOncePlayed));
		mTree[ix].mActor = std::move (body);
	}

	void once (Function<void ()> &&body) {
		const __int64 ix = current ();
		dynamic_assert (ix != root_node ());
		dynamic_assert (!(mTree[ix].mOnceActor.exist ()));
		dynamic_assert (!(mTree[ix].mActor.exist ()));
		dynamic_assert (!(mTree[ix].mPlaying));
		dynamic_assert (!(mTree[ix].mIsFunction));
		dynamic_assert (!(mTree[ix].mIsIteration));
		mTree[ix].mOnceActor = std::move (body);
	}

	void mark_as_function () {
		const __int64 ix = current ();
		dynamic_assert (ix != root_node ());
		dynamic_assert (!(mTree[ix].mOnceActor.exist ()));
		dynamic_assert (!(mTree[ix].mActor.exist ()));
		dynamic_assert (!(mTree[ix].mPlaying));
		mTree[ix].mIsFunction = true;
	}

	void mark_as_iteration () {
		const __int64 ix = current ();
		dynamic_assert (ix != root_node ());
		dynamic_assert (!(mTree[ix].mOnceActor.exist ()));
		dynamic_assert (!(mTree[ix].mActor.exist ()));
		dynamic_assert (!(mTree[ix].mPlaying));
		Set<__int64, ARGC<-2>> iterations (1);
		iterations.add (ix, VAR_NONE);
		mTree[ix].mIsIteration = true;
		mTree[ix].mIteration = std::move (iterations);
	}

	// Plays, in key order, every queued node deeper than the current node,
	// after queueing the current node's unplayed dependencies.
	void play () {
		const __int64 ix = current ();
		play_enqueue (ix);
		while (!mReady.empty ()) {
			const __int64 iy = mReady[0].mMap;
			if (mTree[iy].mDepth <= mTree[ix].mDepth)
				return;
			if (!mTree[iy].mOncePlayed)
				play_once (iy);
			else if (!mTree[iy].mPlayed)
				play_main (iy);
			else
				play_take (iy);
		}
	}

	// Switches value release on and releases every node that nothing needs
	// any more. Top level only.
	void clean () {
		const __int64 ix = current ();
		dynamic_assert (ix == root_node ());
		mAutoClean = AutoRef<bool>::make (true);
		mCleanQueue.clear ();
		for (auto i = mTree.begin (); i != mTree.end (); ++i) {
			const __int64 iy = i.index ();
			if (iy == ix)
				continue;
			if (mTree[iy].mPlayedParents >= mTree[iy].mParent.length ())
				mCleanQueue.add (iy);
		}
		play_clean ();
	}

private:
	// The index of T's node, created (without value) when absent.
	template <class T>
	__int64 find_or_insert () {
		return find_or_insert (Class<T>::static_type_mid (), typeid (T));
	}

	__int64 find_or_insert (const __int64 &type_mid, const std::type_info &type) {
		const __int64 found = mClassIndex.map (type_mid);
		if (found != VAR_NONE)
			return found;
		const __int64 ret = mTree.add ();
		mClassIndex.add (type_mid, ret);
		NODE &node = mTree[ret];
		node.mTypeName = Private::readable_type_name (type.name ());
		node.mTypeClass = type_mid;
		node.mIsFunction = false;
		node.mIsIteration = false;
		node.mPlaying = false;
		node.mOncePlayed = false;
		node.mPlayed = false;
		node.mPlayedParents = 0;
		node.mParent = Set<__int64, ARGC<-2>> (32);
		node.mChild = Set<__int64, ARGC<-2>> (32);
		node.mMaybe = Set<__int64, ARGC<-2>> (32);
		node.mOrder = mTree[root_node ()].mChild.length ();
		node.mDepth = 1;
		node.mMemoryCost = 0;
		node.mTimeCost = 0;
		return ret;
	}

	template <class T>
	static AnyRef<void> make_node (SyntaxTree &tree) {
		return AnyRef<T>::make (tree);
	}

	// The edge parent -> child, in the parent's children or maybe-nodes.
	void link (const __int64 &child, const __int64 &parent, const bool &optional) {
		Set<__int64, ARGC<-2>> &edges = optional ? mTree[parent].mMaybe : mTree[parent].mChild;
		if (edges.find (child) != VAR_NONE)
			return;
		mTree[child].mParent.add (parent, VAR_NONE);
		edges.add (child, VAR_NONE);
		depth_track (child, parent);
	}

	// Runs the node type's constructor with iy as the current node. A
	// failing constructor leaves iy on the stack and without value.
	void construct (const __int64 &iy, AnyRef<void> (*maker) (SyntaxTree &)) {
		mStack.add (iy);
		auto value = maker (*this);
		mTree[iy].mValue = std::move (value);
		mStack.pop ();
	}

	// Restores "child deeper than parent" and "child order not above parent
	// order" below the new edge parent -> child; meeting child again below
	// it means the edge closed a cycle.
	void depth_track (const __int64 &child, const __int64 &parent) {
		const __int64 curr = child;
		const __int64 root = root_node ();
		mTrackStack.clear ();
		mTrackStack.add ({child, parent});
		while (!mTrackStack.empty ()) {
			const auto edge = mTrackStack[mTrackStack.tail ()];
			mTrackStack.pop ();
			const __int64 n = edge[0];
			const __int64 p = edge[1];
			NODE &node = mTree[n];
			const NODE &parent_node = mTree[p];
			if (parent_node.mOrder >= node.mOrder && node.mDepth >= parent_node.mDepth + 1)
				continue;
			if (p != root && parent_node.mOrder < node.mOrder)
				node.mOrder = parent_node.mOrder;
			if (node.mDepth < parent_node.mDepth + 1)
				node.mDepth = parent_node.mDepth + 1;
			if (node.mPlaying)
				mReady.add ({node.mOrder, -node.mDepth}, n);
			for (const __int64 &i : node.mChild) {
				dynamic_assert (i != curr);
				mTrackStack.add ({i, n});
			}
			if (node.mMaybe.length () == 0)
				continue;
			for (const __int64 &i : node.mMaybe) {
				dynamic_assert (i != curr);
				mTrackStack.add ({i, n});
			}
		}
	}

	// Enters parent in the iteration sets of child and of the iteration
	// nodes below it through iteration nodes.
	void iteration_track (const __int64 &child, const __int64 &parent) {
		mWalkQueue.clear ();
		mWalkQueue.add (child);
		while (!mWalkQueue.empty ()) {
			const __int64 next = mWalkQueue[mWalkQueue.head ()];
			mWalkQueue.take ();
			for (const __int64 &i : mTree[next].mChild)
				if (mTree[i].mIsIteration)
					mWalkQueue.add (i);
			mTree[next].mIteration.add (parent, VAR_NONE);
		}
	}

	// Queues the unqueued, unplayed dependency closure of from. A node met
	// along several paths is entered once. (A set is walked over all its
	// slots, so the walks here skip empty sets.)
	void play_enqueue (const __int64 &from) {
		mWalkQueue.clear ();
		for (const __int64 &i : mTree[from].mChild)
			if (!mTree[i].mPlaying && !mTree[i].mPlayed)
				mWalkQueue.add (i);
		while (!mWalkQueue.empty ()) {
			const __int64 next = mWalkQueue[mWalkQueue.head ()];
			mWalkQueue.take ();
			NODE &node = mTree[next];
			if (node.mPlaying)
				continue;
			mReady.add ({node.mOrder, -node.mDepth}, next);
			node.mPlaying = true;
			if (node.mChild.length () == 0)
				continue;
			for (const __int64 &i : node.mChild)
				if (!mTree[i].mPlaying && !mTree[i].mPlayed)
					mWalkQueue.add (i);
		}
	}

	// The once step: the once-body, then the maybe-nodes it did not ask for
	// are detached, and what it asked for is queued.
	void play_once (const __int64 &iy) {
		dynamic_assert (mTree[iy].mValue.exist ());
		const bool has_once = mTree[iy].mOnceActor.exist ();
		if (has_once)
			play_actor (iy, mTree[iy].mOnceActor);
		NODE &node = mTree[iy];
		node.mOncePlayed = true;
		node.mPlayedParents = 0;
		if (node.mMaybe.length () > 0) {
			for (const __int64 &i : node.mMaybe) {
				if (node.mChild.find (i) != VAR_NONE)
					continue;
				NODE &dropped = mTree[i];
				const __int64 slot = dropped.mParent.find (iy);
				if (slot != VAR_NONE)
					dropped.mParent.remove (slot);
				if (dropped.mPlayedParents >= dropped.mParent.length ())
					mCleanQueue.add (i);
			}
			node.mMaybe.clear ();
		}
		// only a once-body adds children while the graph plays
		if (has_once)
			play_enqueue (iy);
	}

	// The main step: the main body; then, unless the node is a function or
	// input node, its dependencies count it as no longer needing them.
	void play_main (const __int64 &iy) {
		dynamic_assert (mTree[iy].mValue.exist ());
		if (mTree[iy].mActor.exist ())
			play_actor (iy, mTree[iy].mActor);
		NODE &node = mTree[iy];
		node.mPlayed = true;
		node.mPlayedParents = 0;
		if (!node.mIsFunction && !node.mIsIteration)
			count_children (iy);
	}

	// The take step: the entry leaves the queue, then released values go.
	void play_take (const __int64 &iy) {
		mReady.take ();
		mTree[iy].mPlaying = false;
		play_clean ();
	}

	// Runs one body of iy with iy as the current node and adds its costs. A
	// failing body leaves iy on the stack. A body that adds nodes moves the
	// records, actor among them: it is not touched after the call.
	void play_actor (const __int64 &iy, const Function<void ()> &actor) {
		const __int64 start_ticks = Private::steady_ticks ();
		const __int64 start_bytes = working_set (start_ticks);
		mStack.add (iy);
		actor.invoke ();
		mStack.pop ();
		const __int64 stop_ticks = Private::steady_ticks ();
		const __int64 stop_bytes = working_set (stop_ticks);
		NODE &node = mTree[iy];
		node.mMemoryCost += stop_bytes - start_bytes;
		node.mTimeCost += (stop_ticks - start_ticks) / 10000000;
	}

	void count_children (const __int64 &iy) {
		if (mTree[iy].mChild.length () == 0)
			return;
		for (const __int64 &i : mTree[iy].mChild) {
			NODE &node = mTree[i];
			node.mPlayedParents++;
			if (node.mPlayedParents >= node.mParent.length ())
				mCleanQueue.add (i);
		}
	}

	// While release is on, releases the nodes waiting in the queue. A node
	// is released once: function and input nodes free their dependencies
	// together with their own value.
	void play_clean () {
		if (!mAutoClean.exist () || !mAutoClean.to ())
			return;
		while (!mCleanQueue.empty ()) {
			const __int64 ix = mCleanQueue[mCleanQueue.head ()];
			mCleanQueue.take ();
			dynamic_assert (!(mTree[ix].mPlaying));
			if (!mTree[ix].mValue.exist ())
				continue;
			if (mTree[ix].mIsFunction || mTree[ix].mIsIteration)
				count_children (ix);
			NODE &node = mTree[ix];
			node.mActor = Function<void ()> ();
			node.mOnceActor = Function<void ()> ();
			const __int64 before = working_set (Private::steady_ticks ());
			node.mValue = AnyRef<void> ();
			const __int64 after = working_set (Private::steady_ticks ());
			if (before - after < node.mMemoryCost)
				node.mMemoryCost = before - after;
		}
	}

	// The resident set, read again only when the last reading is 1 ms old:
	// the bodies of a fast graph are not each charged two file reads, and
	// a short body is charged no growth.
	__int64 working_set (const __int64 &ticks) {
		if (mWorkingSet.mP1 == 0 || ticks - mWorkingSet.mP1 >= 10000) {
			mWorkingSet.mP1 = ticks;
			mWorkingSet.mP2 = Private::resident_set_size ();
		}
		return mWorkingSet.mP2;
	}

	List<NODE, ARGC<-2>> mTree;
	Set<__int64, ARGC<-2>> mClassIndex;
	AutoRef<bool> mAutoClean;
	Deque<__int64, ARGC<-2>> mStack;
	Priority<Array<__int64, ARGC<2>>, ARGC<-2>> mReady;
	Deque<Array<__int64, ARGC<2>>, ARGC<-2>> mTrackStack;
	Deque<__int64, ARGC<-2>> mCleanQueue;
	Deque<__int64, ARGC<-2>> mWalkQueue;
	// {ticks, bytes} of the last working-set reading
	PACK<__int64, __int64> mWorkingSet {0, 0};
};

} // namespace Kelo
