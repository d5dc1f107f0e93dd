/*
 * Stores data values under NUMDIMS-dimensional boxes in a tree of nodes owned through unique_ptr.
 * Insert descends to one leaf; a node that overflows is split, and its new sibling is handed back
 * up the recursion until some ancestor has room or Insert puts a new root on top. Growth happens
 * only at the root, so all leaves stay at level 0 and equally deep. Search prunes with the boxes
 * held beside each child, which must therefore cover that child's whole subtree after every
 * insertion.
 */
#pragma once

// A small R-tree over axis-aligned boxes: least-enlargement insertion with a
// quadratic node split; a search visits every stored entry whose box overlaps
// the query box (closed intervals on every axis).

#include <limits>
#include <memory>
#include <vector>

// ELEMTYPEREAL has to be signed with a numeric_limits specialisation, since split compares costs
// that may be negative. DATATYPE has to be default-constructible and copy-assignable.
template <class DATATYPE, class ELEMTYPE, int NUMDIMS, class ELEMTYPEREAL = ELEMTYPE, int TMAXNODES = 8, int TMINNODES = TMAXNODES / 2>
class RTree {
	static_assert (NUMDIMS > 0 && TMINNODES >= 1 && TMINNODES * 2 <= TMAXNODES, "a node splits into two halves of at least TMINNODES entries");

public:
	RTree () = default;

	// Declaring these also suppresses the implicit moves, so a tree stays where it was built.
	RTree (const RTree &) = delete;
	RTree &operator= (const RTree &) = delete;

	void Insert (const ELEMTYPE (&a_min)[NUMDIMS], const ELEMTYPE (&a_max)[NUMDIMS], const DATATYPE &a_data) {
		Branch branch;
		for (int i = 0; i < NUMDIMS; i++) {
			branch.mRect.mMin[i] = a_min[i];
			branch.mRect.mMax[i] = a_max[i];
		}
		branch.mData = a_data;
		if (!mRoot)
			mRoot = std::make_unique<Node> ();
		std::unique_ptr<Node> sibling = insert (*mRoot, std::move (branch));
		if (sibling) {
			auto root = std::make_unique<Node> ();
			// The level is read here, before the next line moves mRoot away.
			root->mLevel = mRoot->mLevel + 1;
			root->mBranches.push_back (Branch::of (std::move (mRoot)));
			root->mBranches.push_back (Branch::of (std::move (sibling)));
			mRoot = std::move (root);
		}
		mCount++;
	}

	// Calls a_callback (data) for every overlapping entry; returns their count.
	template <class CALLBACK>
	int Search (const ELEMTYPE (&a_min)[NUMDIMS], const ELEMTYPE (&a_max)[NUMDIMS], CALLBACK &&a_callback) const {
		Rect rect;
		for (int i = 0; i < NUMDIMS; i++) {
			rect.mMin[i] = a_min[i];
			rect.mMax[i] = a_max[i];
		}
		int ret = 0;
		if (mRoot)
			search (*mRoot, rect, a_callback, ret);
		return ret;
	}

	// Counts insertions; equal boxes or data are stored again, not merged.
	int Count () const noexcept {
		return mCount;
	}

private:
	struct Rect {
		ELEMTYPE mMin[NUMDIMS];
		ELEMTYPE mMax[NUMDIMS];

		bool overlaps (const Rect &that) const {
			// Touching boxes overlap: [0,1] and [1,2] meet at 1. The negated test also rejects a
			// NaN bound.
			for (int i = 0; i < NUMDIMS; i++)
				if (!(mMin[i] <= that.mMax[i] && that.mMin[i] <= mMax[i]))
					return false;
			return true;
		}

		Rect combine (const Rect &that) const {
			Rect ret;
			for (int i = 0; i < NUMDIMS; i++) {
				ret.mMin[i] = that.mMin[i] < mMin[i] ? that.mMin[i] : mMin[i];
				ret.mMax[i] = that.mMax[i] > mMax[i] ? that.mMax[i] : mMax[i];
			}
			return ret;
		}

		// Sum of the extents: point boxes still order by spread.
		ELEMTYPEREAL volume () const {
			// With a true product, the flat boxes 3 by 0 and 1 by 0 would both measure 0; here
			// they give 3 and 1.
			ELEMTYPEREAL ret = 0;
			for (int i = 0; i < NUMDIMS; i++)
				ret += ELEMTYPEREAL (mMax[i] - mMin[i]);
			return ret;
		}
	};

	struct Node;

	// In a leaf mData is the entry and mChild is null; at higher levels mChild is set and mData
	// stays default.
	struct Branch {
		Rect mRect;
		std::unique_ptr<Node> mChild;
		DATATYPE mData {};

		static Branch of (std::unique_ptr<Node> child) {
			Branch ret;
			ret.mRect = child->cover ();
			ret.mChild = std::move (child);
			return ret;
		}
	};

	struct Node {
		int mLevel = 0;
		std::vector<Branch> mBranches;

		// Needs at least one branch.
		Rect cover () const {
			Rect ret = mBranches[0].mRect;
			for (std::size_t i = 1; i < mBranches.size (); i++)
				ret = ret.combine (mBranches[i].mRect);
			return ret;
		}
	};

	// Inserts into the subtree; returns the new sibling when node split.
	static std::unique_ptr<Node> insert (Node &node, Branch &&branch) {
		if (node.mLevel > 0) {
			std::size_t best = 0;
			ELEMTYPEREAL bestGrowth = std::numeric_limits<ELEMTYPEREAL>::max ();
			ELEMTYPEREAL bestVolume = std::numeric_limits<ELEMTYPEREAL>::max ();
			for (std::size_t i = 0; i < node.mBranches.size (); i++) {
				const ELEMTYPEREAL volume = node.mBranches[i].mRect.volume ();
				const ELEMTYPEREAL growth = node.mBranches[i].mRect.combine (branch.mRect).volume () - volume;
				// For a new point 5 on one axis, [0,4] grows by 1 and [10,12] by 5, so the first
				// wins; equal growth goes to the smaller box.
				if (growth < bestGrowth || (growth == bestGrowth && volume < bestVolume)) {
					best = i;
					bestGrowth = growth;
					bestVolume = volume;
				}
			}
			Branch &target = node.mBranches[best];
			std::unique_ptr<Node> sibling = insert (*target.mChild, std::move (branch));
			// Recomputed from the child because a split may have taken entries out of it. It must
			// precede the push_back below, which can reallocate the vector and leave target
			// dangling.
			target.mRect = target.mChild->cover ();
			if (!sibling)
				return nullptr;
			node.mBranches.push_back (Branch::of (std::move (sibling)));
		} else {
			node.mBranches.push_back (std::move (branch));
		}
		if (int (node.mBranches.size ()) <= TMAXNODES)
			return nullptr;
		return split (node);
	}

	// Quadratic split: the two entries that waste the most space seed the
	// halves; the rest go one by one, the most decided first.
	static std::unique_ptr<Node> split (Node &node) {
		std::vector<Branch> all = std::move (node.mBranches);
		// A moved-from vector has unspecified contents, so it is emptied explicitly before reuse.
		node.mBranches.clear ();
		auto sibling = std::make_unique<Node> ();
		sibling->mLevel = node.mLevel;
		std::size_t seed1 = 0;
		std::size_t seed2 = 1;
		// Waste can be negative: two copies of [0,10] give 10 - 10 - 10 = -10.
		ELEMTYPEREAL worst = -std::numeric_limits<ELEMTYPEREAL>::max ();
		for (std::size_t i = 0; i < all.size (); i++)
			for (std::size_t j = i + 1; j < all.size (); j++) {
				const ELEMTYPEREAL waste = all[i].mRect.combine (all[j].mRect).volume () - all[i].mRect.volume () - all[j].mRect.volume ();
				if (waste > worst) {
					worst = waste;
					seed1 = i;
					seed2 = j;
				}
			}
		// The old node is reused as the first half, so the parent's pointer to it stays valid.
		Node *const groups[2] = {&node, sibling.get ()};
		Rect covers[2] = {all[seed1].mRect, all[seed2].mRect};
		std::vector<bool> taken (all.size (), false);
		taken[seed1] = true;
		taken[seed2] = true;
		node.mBranches.push_back (std::move (all[seed1]));
		sibling->mBranches.push_back (std::move (all[seed2]));
		std::size_t left = all.size () - 2;
		while (left > 0) {
			// A half that needs all remaining entries to reach TMINNODES gets them. With limits 8
			// and 4, nine entries split at worst 5 to 4. Both halves can't be forced at once, as
			// TMAXNODES + 1 exceeds twice TMINNODES.
			int forced = -1;
			for (int g = 0; g < 2; g++)
				if (groups[g]->mBranches.size () + left <= std::size_t (TMINNODES))
					forced = g;
			std::size_t pick = all.size ();
			int pickGroup = 0;
			ELEMTYPEREAL pickDiff = -1;
			for (std::size_t i = 0; i < all.size (); i++) {
				if (taken[i])
					continue;
				const ELEMTYPEREAL grow0 = covers[0].combine (all[i].mRect).volume () - covers[0].volume ();
				const ELEMTYPEREAL grow1 = covers[1].combine (all[i].mRect).volume () - covers[1].volume ();
				const ELEMTYPEREAL diff = grow0 > grow1 ? grow0 - grow1 : grow1 - grow0;
				if (pick == all.size () || diff > pickDiff) {
					pick = i;
					pickDiff = diff;
					if (grow0 < grow1)
						pickGroup = 0;
					else if (grow1 < grow0)
						pickGroup = 1;
					else
						pickGroup = groups[0]->mBranches.size () <= groups[1]->mBranches.size () ? 0 : 1;
				}
			}
			if (forced >= 0)
				pickGroup = forced;
			taken[pick] = true;
			covers[pickGroup] = covers[pickGroup].combine (all[pick].mRect);
			groups[pickGroup]->mBranches.push_back (std::move (all[pick]));
			left--;
		}
		return sibling;
	}

	template <class CALLBACK>
	static void search (const Node &node, const Rect &rect, CALLBACK &callback, int &count) {
		// The callback must not insert into this tree, since that could reallocate the vector
		// being walked. Its return value is ignored, so it can't stop the search.
		for (const Branch &i : node.mBranches) {
			if (!i.mRect.overlaps (rect))
				continue;
			if (node.mLevel > 0) {
				search (*i.mChild, rect, callback, count);
			} else {
				count++;
				callback (i.mData);
			}
		}
	}

	std::unique_ptr<Node> mRoot;
	int mCount = 0;
};
