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
	int r1x = 0;
	const std::unique_ptr<char, void (*) (void *)> r2x (abi::__cxa_demangle (mangled, nullptr, nullptr, &r1x), &std::free);
	const char *const r3x = r1x == 0 && r2x != nullptr ? r2x.get () : mangled;
	return String<char, ARGC<-2>> (Plain<char> ("struct ")) + String<char, ARGC<-2>> (r3x);
}

// Monotonic time in 100-ns ticks.
inline __int64 steady_ticks () noexcept {
	using TICKS = std::chrono::duration<__int64, std::ratio<1, 10000000>>;
	return std::chrono::duration_cast<TICKS> (std::chrono::steady_clock::now ().time_since_epoch ()).count ();
}

// The resident set of the process in bytes; 0 when it cannot be read.
inline __int64 resident_set_size () noexcept {
	const int r1x = ::open ("/proc/self/statm", O_RDONLY | O_CLOEXEC);
	if (r1x < 0)
		return 0;
	char rax[128] = {};
	const ssize_t r2x = ::read (r1x, rax, sizeof (rax) - 1);
	::close (r1x);
	if (r2x <= 0)
		return 0;
	// "size resident shared ...", in pages
	const char *r3x = rax;
	while (*r3x != 0 && *r3x != ' ')
		r3x++;
	__int64 ret = 0;
	for (r3x++; *r3x >= '0' && *r3x <= '9'; r3x++) {
		if (__builtin_mul_overflow (ret, __int64 (10), &ret) || __builtin_add_overflow (ret, __int64 (*r3x - '0'), &ret))
			return 0;
	}
	const long r4x = ::sysconf (_SC_PAGESIZE);
	if (r4x <= 0 || __builtin_mul_overflow (ret, __int64 (r4x), &ret))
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
		const __int64 r1x = mTree.add ();
		mStack.add (r1x);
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
		NODE &r1x = mTree[iy];
		if (!r1x.mLater.exist () || r1x.mLater.type_mid () != Class<PhanRef<const V>>::static_type_mid ())
			r1x.mLater = AnyRef<PhanRef<const V>>::make ();
		r1x.mLater.to<PhanRef<const V>> () = PhanRef<const V> (value);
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
		Set<__int64, ARGC<-2>> rax (1);
		rax.add (ix, VAR_NONE);
		mTree[ix].mIsIteration = true;
		mTree[ix].mIteration = std::move (rax);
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
		const __int64 r1x = mClassIndex.map (type_mid);
		if (r1x != VAR_NONE)
			return r1x;
		const __int64 ret = mTree.add ();
		mClassIndex.add (type_mid, ret);
		NODE &r2x = mTree[ret];
		r2x.mTypeName = Private::readable_type_name (type.name ());
		r2x.mTypeClass = type_mid;
		r2x.mIsFunction = false;
		r2x.mIsIteration = false;
		r2x.mPlaying = false;
		r2x.mOncePlayed = false;
		r2x.mPlayed = false;
		r2x.mPlayedParents = 0;
		r2x.mParent = Set<__int64, ARGC<-2>> (32);
		r2x.mChild = Set<__int64, ARGC<-2>> (32);
		r2x.mMaybe = Set<__int64, ARGC<-2>> (32);
		r2x.mOrder = mTree[root_node ()].mChild.length ();
		r2x.mDepth = 1;
		r2x.mMemoryCost = 0;
		r2x.mTimeCost = 0;
		return ret;
	}

	template <class T>
	static AnyRef<void> make_node (SyntaxTree &tree) {
		return AnyRef<T>::make (tree);
	}

	// The edge parent -> child, in the parent's children or maybe-nodes.
	void link (const __int64 &child, const __int64 &parent, const bool &optional) {
		Set<__int64, ARGC<-2>> &r1x = optional ? mTree[parent].mMaybe : mTree[parent].mChild;
		if (r1x.find (child) != VAR_NONE)
			return;
		mTree[child].mParent.add (parent, VAR_NONE);
		r1x.add (child, VAR_NONE);
		depth_track (child, parent);
	}

	// Runs the node type's constructor with iy as the current node. A
	// failing constructor leaves iy on the stack and without value.
	void construct (const __int64 &iy, AnyRef<void> (*maker) (SyntaxTree &)) {
		mStack.add (iy);
		auto rax = maker (*this);
		mTree[iy].mValue = std::move (rax);
		mStack.pop ();
	}

	// Restores "child deeper than parent" and "child order not above parent
	// order" below the new edge parent -> child; meeting child again below
	// it means the edge closed a cycle.
	void depth_track (const __int64 &child, const __int64 &parent) {
		const __int64 curr = child;
		const __int64 r1x = root_node ();
		mTrackStack.clear ();
		mTrackStack.add ({child, parent});
		while (!mTrackStack.empty ()) {
			const auto r2x = mTrackStack[mTrackStack.tail ()];
			mTrackStack.pop ();
			const __int64 n = r2x[0];
			const __int64 p = r2x[1];
			NODE &r3x = mTree[n];
			const NODE &r4x = mTree[p];
			if (r4x.mOrder >= r3x.mOrder && r3x.mDepth >= r4x.mDepth + 1)
				continue;
			if (p != r1x && r4x.mOrder < r3x.mOrder)
				r3x.mOrder = r4x.mOrder;
			if (r3x.mDepth < r4x.mDepth + 1)
				r3x.mDepth = r4x.mDepth + 1;
			if (r3x.mPlaying)
				mReady.add ({r3x.mOrder, -r3x.mDepth}, n);
			for (const __int64 &i : r3x.mChild) {
				dynamic_assert (i != curr);
				mTrackStack.add ({i, n});
			}
			if (r3x.mMaybe.length () == 0)
				continue;
			for (const __int64 &i : r3x.mMaybe) {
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
			const __int64 r1x = mWalkQueue[mWalkQueue.head ()];
			mWalkQueue.take ();
			for (const __int64 &i : mTree[r1x].mChild)
				if (mTree[i].mIsIteration)
					mWalkQueue.add (i);
			mTree[r1x].mIteration.add (parent, VAR_NONE);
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
			const __int64 r1x = mWalkQueue[mWalkQueue.head ()];
			mWalkQueue.take ();
			NODE &r2x = mTree[r1x];
			if (r2x.mPlaying)
				continue;
			mReady.add ({r2x.mOrder, -r2x.mDepth}, r1x);
			r2x.mPlaying = true;
			if (r2x.mChild.length () == 0)
				continue;
			for (const __int64 &i : r2x.mChild)
				if (!mTree[i].mPlaying && !mTree[i].mPlayed)
					mWalkQueue.add (i);
		}
	}

	// The once step: the once-body, then the maybe-nodes it did not ask for
	// are detached, and what it asked for is queued.
	void play_once (const __int64 &iy) {
		dynamic_assert (mTree[iy].mValue.exist ());
		const bool r4x = mTree[iy].mOnceActor.exist ();
		if (r4x)
			play_actor (iy, mTree[iy].mOnceActor);
		NODE &r1x = mTree[iy];
		r1x.mOncePlayed = true;
		r1x.mPlayedParents = 0;
		if (r1x.mMaybe.length () > 0) {
			for (const __int64 &i : r1x.mMaybe) {
				if (r1x.mChild.find (i) != VAR_NONE)
					continue;
				NODE &r2x = mTree[i];
				const __int64 r3x = r2x.mParent.find (iy);
				if (r3x != VAR_NONE)
					r2x.mParent.remove (r3x);
				if (r2x.mPlayedParents >= r2x.mParent.length ())
					mCleanQueue.add (i);
			}
			r1x.mMaybe.clear ();
		}
		// only a once-body adds children while the graph plays
		if (r4x)
			play_enqueue (iy);
	}

	// The main step: the main body; then, unless the node is a function or
	// input node, its dependencies count it as no longer needing them.
	void play_main (const __int64 &iy) {
		dynamic_assert (mTree[iy].mValue.exist ());
		if (mTree[iy].mActor.exist ())
			play_actor (iy, mTree[iy].mActor);
		NODE &r1x = mTree[iy];
		r1x.mPlayed = true;
		r1x.mPlayedParents = 0;
		if (!r1x.mIsFunction && !r1x.mIsIteration)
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
		const __int64 r1x = Private::steady_ticks ();
		const __int64 r2x = working_set (r1x);
		mStack.add (iy);
		actor.invoke ();
		mStack.pop ();
		const __int64 r3x = Private::steady_ticks ();
		const __int64 r4x = working_set (r3x);
		NODE &r5x = mTree[iy];
		r5x.mMemoryCost += r4x - r2x;
		r5x.mTimeCost += (r3x - r1x) / 10000000;
	}

	void count_children (const __int64 &iy) {
		if (mTree[iy].mChild.length () == 0)
			return;
		for (const __int64 &i : mTree[iy].mChild) {
			NODE &r1x = mTree[i];
			r1x.mPlayedParents++;
			if (r1x.mPlayedParents >= r1x.mParent.length ())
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
			NODE &r1x = mTree[ix];
			r1x.mActor = Function<void ()> ();
			r1x.mOnceActor = Function<void ()> ();
			const __int64 r2x = working_set (Private::steady_ticks ());
			r1x.mValue = AnyRef<void> ();
			const __int64 r3x = working_set (Private::steady_ticks ());
			if (r2x - r3x < r1x.mMemoryCost)
				r1x.mMemoryCost = r2x - r3x;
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
