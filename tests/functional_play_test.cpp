// Playing and cleaning the node graph: dependency order, once-bodies and
// maybe-nodes, value release, failing bodies and the cost counters.
#include "kelo_functional.hpp"

#include "kelo_test.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace functional_play {

using Kelo::ARGVAR;
using Kelo::SyntaxTree;
using PATH = Kelo::String<char, Kelo::ARGC<-2>>;

// Every EXPECT_KELO_ASSERT below passes this as its last argument, so all the expected assertions
// are tied to the same place.
constexpr const char *kPath = "dependencies/__Kelo__/kelo_functional";

// Bodies write their node's name, destructors "~" and the name.
std::vector<std::string> &journal () {
	// One static list for the whole process, built on first use. Tests share it, which is why the
	// fixture clears it around each one.
	static std::vector<std::string> ret;
	return ret;
}

void note (const char *name) {
	journal ().push_back (name);
}

struct Mark {
	const char *mName;

	~Mark () {
		// Runs when a node's value is destroyed, whether or not its body ever ran. That is how
		// "~CON_mOldMatrix" can show up in a journal that has no "CON_mOldMatrix". A copied or
		// moved Mark would add extra entries and break the exact comparisons.
		journal ().push_back (std::string ("~") + mName);
	}
};

// A process-like graph. The working path selects the matrix: "stored/" the
// stored one, anything else a new one (which is then also written).
struct Demo {
	struct Private {
		struct Implement {
			struct VAR_mWorkingPath {
				Mark mMark {"VAR_mWorkingPath"};
				PATH mPath;

				explicit VAR_mWorkingPath (SyntaxTree &tree) {
					tree.mark_as_iteration ();
					tree.then ([this, &tree] () {
						note ("VAR_mWorkingPath");
						// Gives the value handed to redo. When redo is called twice before a play,
						// the body runs once and sees the later value: "first/" then "new/" leaves
						// "new/".
						const PATH &input = tree.later (ARGVAR<PATH>);
						// Compares addresses, not contents, so the path is not assigned to itself
						// if the input is already this member.
						if (&input != &mPath)
							mPath = input;
					});
				}
			};

			struct CON_mSplitDataJson {
				Mark mMark {"CON_mSplitDataJson"};
				const VAR_mWorkingPath &mWorkingPath;
				bool mSplit;

				// The reference is bound while the graph is being built, before the dependency's
				// body has run. Its contents are therefore read inside the then-body, which plays
				// after the dependency. The other nodes here follow the same split.
				explicit CON_mSplitDataJson (SyntaxTree &tree)
					: mWorkingPath (tree.stack (ARGVAR<VAR_mWorkingPath>)) {
					tree.then ([this] () {
						note ("CON_mSplitDataJson");
						// Any non-empty path gives true, which CON_mEnableProcess passes on;
						// initialize relies on this.
						mSplit = !mWorkingPath.mPath.empty ();
					});
				}
			};

			struct CON_mEnableProcess {
				Mark mMark {"CON_mEnableProcess"};
				const CON_mSplitDataJson &mSplitDataJson;
				bool mEnable;

				explicit CON_mEnableProcess (SyntaxTree &tree)
					: mSplitDataJson (tree.stack (ARGVAR<CON_mSplitDataJson>)) {
					tree.then ([this] () {
						note ("CON_mEnableProcess");
						mEnable = mSplitDataJson.mSplit;
					});
				}
			};

			struct ACT_mWorkingPath {
				Mark mMark {"ACT_mWorkingPath"};

				explicit ACT_mWorkingPath (SyntaxTree &tree) {
					// The returned reference is dropped: this dependency is there for ordering and
					// lifetime, not for its value.
					tree.stack (ARGVAR<VAR_mWorkingPath>);
					tree.then ([] () { note ("ACT_mWorkingPath"); });
				}
			};

			struct CON_mSetting {
				Mark mMark {"CON_mSetting"};
				__int64 mScale;

				explicit CON_mSetting (SyntaxTree &tree) {
					tree.stack (ARGVAR<VAR_mWorkingPath>);
					tree.then ([this] () {
						note ("CON_mSetting");
						mScale = 3;
					});
				}
			};

			struct CON_mPanorama {
				Mark mMark {"CON_mPanorama"};
				__int64 mCount;

				explicit CON_mPanorama (SyntaxTree &tree) {
					tree.stack (ARGVAR<CON_mSetting>);
					// Already reached through CON_mSetting, but the direct edge makes this node a
					// reader of the input in its own right.
					tree.stack (ARGVAR<VAR_mWorkingPath>);
					tree.then ([this] () {
						note ("CON_mPanorama");
						mCount = 4;
					});
				}
			};

			// Its value reads CON_mSetting whenever it is called.
			struct SUB_mScale {
				Mark mMark {"SUB_mScale"};
				const CON_mSetting &mSetting;
				Kelo::Function<__int64 (const __int64 &)> mValue;

				// The comma operator marks the node as a function before its dependency is
				// stacked, while still binding the reference member in the initializer list, the
				// one place where that is possible.
				explicit SUB_mScale (SyntaxTree &tree)
					: mSetting ((tree.mark_as_function (), tree.stack (ARGVAR<CON_mSetting>))) {
					tree.then ([this] () {
						note ("SUB_mScale");
						// The lambda keeps this and reads mScale at call time, not when it is
						// made. Both this node and CON_mSetting must therefore stay alive until
						// the last caller is done; the expected journal has them released after
						// CON_mScaled has run.
						mValue = [this] (const __int64 &count) { return count * mSetting.mScale; };
					});
				}
			};

			struct CON_mScaled {
				Mark mMark {"CON_mScaled"};
				const SUB_mScale &mScale;
				const CON_mPanorama &mPanorama;
				__int64 mValue;

				explicit CON_mScaled (SyntaxTree &tree)
					: mScale (tree.stack (ARGVAR<SUB_mScale>)), mPanorama (tree.stack (ARGVAR<CON_mPanorama>)) {
					tree.then ([this] () {
						note ("CON_mScaled");
						// The function value is called here, inside the reader's body: 4 * 3 = 12.
						mValue = mScale.mValue.invoke (mPanorama.mCount);
					});
				}
			};

			struct CON_mStoredJson {
				Mark mMark {"CON_mStoredJson"};
				__int64 mMatrix;

				explicit CON_mStoredJson (SyntaxTree &tree) {
					tree.stack (ARGVAR<VAR_mWorkingPath>);
					tree.then ([this] () {
						note ("CON_mStoredJson");
						mMatrix = 10;
					});
				}
			};

			struct CON_mOldMatrix {
				Mark mMark {"CON_mOldMatrix"};
				const CON_mStoredJson &mStoredJson;
				__int64 mMatrix;

				explicit CON_mOldMatrix (SyntaxTree &tree)
					: mStoredJson (tree.stack (ARGVAR<CON_mStoredJson>)) {
					tree.then ([this] () {
						note ("CON_mOldMatrix");
						// 10 + 1 = 11, the matrix on the "stored/" path.
						mMatrix = mStoredJson.mMatrix + 1;
					});
				}
			};

			struct CON_mNewMatrix {
				Mark mMark {"CON_mNewMatrix"};
				const CON_mPanorama &mPanorama;
				__int64 mMatrix;

				explicit CON_mNewMatrix (SyntaxTree &tree)
					: mPanorama (tree.stack (ARGVAR<CON_mPanorama>)) {
					tree.then ([this] () {
						note ("CON_mNewMatrix");
						// 4 * 100 = 400, far from the stored branch's 11, so the final result
						// tells which branch was taken.
						mMatrix = mPanorama.mCount * 100;
					});
				}
			};

			struct CON_mChoice {
				Mark mMark {"CON_mChoice"};
				const VAR_mWorkingPath &mWorkingPath;
				bool mStored;

				explicit CON_mChoice (SyntaxTree &tree)
					: mWorkingPath (tree.stack (ARGVAR<VAR_mWorkingPath>)) {
					tree.then ([this] () {
						note ("CON_mChoice");
						mStored = mWorkingPath.mPath == "stored/";
					});
				}
			};

			// The once-body picks one of two maybe-nodes.
			struct CON_mHouseMatrix {
				Mark mMark {"CON_mHouseMatrix"};
				const CON_mChoice &mChoice;
				__int64 mMatrix;
				bool mNew;

				explicit CON_mHouseMatrix (SyntaxTree &tree)
					: mChoice (tree.stack (ARGVAR<CON_mChoice>)) {
					// Both candidates are declared up front, so they are part of the graph and
					// count for depth, yet neither plays unless the once-body asks for it with
					// stack.
					tree.maybe (ARGVAR<CON_mOldMatrix>);
					tree.maybe (ARGVAR<CON_mNewMatrix>);
					// Runs after CON_mChoice has played, so mStored is set. The once-body
					// registers the then-body, which plays after the matrix chosen here.
					tree.once ([this, &tree] () {
						note ("CON_mHouseMatrix:once");
						if (mChoice.mStored) {
							const auto &old_matrix = tree.stack (ARGVAR<CON_mOldMatrix>);
							// The lambda outlives the once-body, but capturing a reference by
							// reference refers to the node's value itself, not to the local name,
							// so it holds for as long as that value does.
							tree.then ([this, &old_matrix] () {
								note ("CON_mHouseMatrix");
								mMatrix = old_matrix.mMatrix;
								mNew = false;
							});
						} else {
							const auto &new_matrix = tree.stack (ARGVAR<CON_mNewMatrix>);
							// Asks for the same node a second time. The expected journal still has
							// it played once and released once, so a repeated request must not
							// upset the count of readers.
							tree.stack (ARGVAR<CON_mNewMatrix>);
							tree.then ([this, &new_matrix] () {
								note ("CON_mHouseMatrix");
								mMatrix = new_matrix.mMatrix;
								mNew = true;
							});
						}
					});
				}
			};

			struct ACT_mHouseMatrixJson_mEnable {
				Mark mMark {"ACT_mHouseMatrixJson_mEnable"};

				explicit ACT_mHouseMatrixJson_mEnable (SyntaxTree &tree) {
					tree.stack (ARGVAR<CON_mHouseMatrix>);
					tree.then ([] () { note ("ACT_mHouseMatrixJson_mEnable"); });
				}
			};

			// Plays its maybe-node inside its once-body.
			struct ACT_mHouseMatrixJson {
				Mark mMark {"ACT_mHouseMatrixJson"};
				const CON_mHouseMatrix &mHouseMatrix;

				explicit ACT_mHouseMatrixJson (SyntaxTree &tree)
					: mHouseMatrix (tree.stack (ARGVAR<CON_mHouseMatrix>)) {
					tree.maybe (ARGVAR<ACT_mHouseMatrixJson_mEnable>);
					tree.once ([this, &tree] () {
						note ("ACT_mHouseMatrixJson:once");
						// CON_mHouseMatrix is a plain dependency, so its main body has already set
						// mNew when this once-body runs.
						if (mHouseMatrix.mNew) {
							tree.stack (ARGVAR<ACT_mHouseMatrixJson_mEnable>);
							// A nested play, run while the outer one is still in progress. It
							// finishes the node stacked just above before returning, so that
							// node's entry lands between ":once" and ":done".
							tree.play ();
						}
						note ("ACT_mHouseMatrixJson:done");
					});
				}
			};

			struct ACT_mWebVisionJson {
				Mark mMark {"ACT_mWebVisionJson"};
				const CON_mScaled &mScaled;
				const CON_mHouseMatrix &mHouseMatrix;
				__int64 mResult;

				explicit ACT_mWebVisionJson (SyntaxTree &tree)
					: mScaled (tree.stack (ARGVAR<CON_mScaled>)), mHouseMatrix (tree.stack (ARGVAR<CON_mHouseMatrix>)) {
					tree.then ([this] () {
						note ("ACT_mWebVisionJson");
						// With a new matrix 12 + 400 = 412, with the stored one 12 + 11 = 23.
						mResult = mScaled.mValue + mHouseMatrix.mMatrix;
					});
				}
			};
		};
	};
};

using I = Demo::Private::Implement;

// A function node between a parent and a node another parent still needs.
struct CON_mShared {
	Mark mMark {"CON_mShared"};
	__int64 mValue;

	explicit CON_mShared (SyntaxTree &tree) {
		tree.then ([this] () { mValue = 7; });
	}
};

struct SUB_mReader {
	Mark mMark {"SUB_mReader"};
	const CON_mShared &mShared;
	Kelo::Function<__int64 ()> mValue;

	explicit SUB_mReader (SyntaxTree &tree)
		: mShared ((tree.mark_as_function (), tree.stack (ARGVAR<CON_mShared>))) {
		tree.then ([this] () {
			// Reads CON_mShared on each call, so releasing CON_mShared before this node would
			// leave the function with a dead reference.
			mValue = [this] () { return mShared.mValue; };
		});
	}
};

struct CON_mFirst {
	const SUB_mReader &mReader;
	__int64 mValue;

	explicit CON_mFirst (SyntaxTree &tree)
		: mReader (tree.stack (ARGVAR<SUB_mReader>)) {
		tree.then ([this] () { mValue = mReader.mValue.invoke (); });
	}
};

struct CON_mSecond {
	const CON_mShared &mShared;
	__int64 mValue;

	explicit CON_mSecond (SyntaxTree &tree)
		: mShared (tree.stack (ARGVAR<CON_mShared>)) {
		tree.then ([this] () { mValue = mShared.mValue + 1; });
	}
};

// Rung<L,S> depends on both nodes of the next level: 2^L paths lead to level L.
inline int &rung_bodies () {
	// Kept outside the template so that all Rung types add to one counter; a static inside Rung
	// would be separate for each L and S.
	static int ret = 0;
	return ret;
}

template <int L, int S>
struct Rung {
	explicit Rung (SyntaxTree &tree) {
		// Ends the recursion at level 40. It has to be if constexpr: with a plain if, Rung<L + 1,
		// S> would still be instantiated without end.
		if constexpr (L < 40) {
			tree.stack (ARGVAR<Rung<L + 1, 0>>);
			tree.stack (ARGVAR<Rung<L + 1, 1>>);
		}
		tree.then ([] () { rung_bodies ()++; });
	}
};

struct CON_mFails {
	Mark mMark {"CON_mFails"};

	explicit CON_mFails (SyntaxTree &tree) {
		// Notes its name before throwing, so a second run of the body would be visible in the
		// journal.
		tree.then ([] () {
			note ("CON_mFails");
			throw std::runtime_error ("body failed");
		});
	}
};

struct ACT_mAfterFails {
	explicit ACT_mAfterFails (SyntaxTree &tree) {
		tree.stack (ARGVAR<CON_mFails>);
		tree.then ([] () { note ("ACT_mAfterFails"); });
	}
};

struct CON_mBare {
	explicit CON_mBare (SyntaxTree &) {}
};

struct CON_mLarge {
	std::vector<char> mBytes;

	explicit CON_mLarge (SyntaxTree &tree) {
		// 64 << 20 is 67108864 bytes. Filling them writes to the whole block, so the memory is
		// really used while the body is being measured.
		tree.then ([this] () { mBytes.assign (std::size_t (64) << 20, 1); });
	}
};

struct ACT_mUsesLarge {
	explicit ACT_mUsesLarge (SyntaxTree &tree) {
		tree.stack (ARGVAR<CON_mLarge>);
		// Does nothing with the bytes; it exists so that CON_mLarge has a reader that finishes and
		// clean can then release it.
		tree.then ([] () {});
	}
};

// A value two nodes read; the mover takes it when nothing else needs it.
struct CON_mCloud {
	std::vector<int> mPoints;

	explicit CON_mCloud (SyntaxTree &tree) {
		tree.then ([this] () { mPoints.assign (1000, 5); });
	}
};

struct CON_mCounter {
	std::size_t mCount = 0;

	explicit CON_mCounter (SyntaxTree &tree) {
		const auto &cloud = tree.stack (ARGVAR<CON_mCloud>);
		// Reads the size when the body runs, so it would see 0 if the mover had emptied the cloud
		// first.
		tree.then ([this, &cloud] () { mCount = cloud.mPoints.size (); });
	}
};

struct CON_mMover {
	std::vector<int> mPoints;
	bool mMoved = false;

	explicit CON_mMover (SyntaxTree &tree) {
		const auto &cloud = tree.stack (ARGVAR<CON_mCloud>);
		tree.then ([this, &tree, &cloud] () {
			// Called from the main body, with a node that is a dependency of this one. A null
			// result means the value may not be taken, and the caller has to cope with that.
			CON_mCloud *const taken = tree.take (ARGVAR<CON_mCloud>);
			mMoved = taken != nullptr;
			// taken is dereferenced only when it is not null. Otherwise the points are copied
			// through the const reference and the cloud stays whole for its other reader.
			mPoints = mMoved ? std::move (taken->mPoints) : cloud.mPoints;
		});
	}
};

class SyntaxTreePlay : public ::testing::Test {
protected:
	void SetUp () override {
		journal ().clear ();
		// rung_bodies is also static, so a count left by an earlier test would be added to this
		// one.
		rung_bodies () = 0;
	}

	// The trees are locals of the test bodies and are gone by now, so whatever their destruction
	// noted is dropped here.
	void TearDown () override {
		journal ().clear ();
	}

	template <class T>
	const SyntaxTree::NODE &node (const SyntaxTree &tree) {
		// Looks the node up without requesting it, so it also works for released nodes, where
		// stack would assert.
		const __int64 ix = tree.find (ARGVAR<T>);
		EXPECT_NE (ix, Kelo::VAR_NONE);
		return tree.nodes ()[ix];
	}

	template <class T>
	bool alive (const SyntaxTree &tree) {
		// Release destroys the value but leaves the node and its flags in the tree, so this can
		// still be asked afterwards.
		return node<T> (tree).mValue.exist ();
	}

	// The frame's first call: the enable flag and the input.
	void initialize (SyntaxTree &tree, const PATH &path) {
		// Stacking the flag also brings in VAR_mWorkingPath, two levels down, so the input node is
		// in the graph before redo names it. The path must not be empty, or the flag checked at
		// the end stays false.
		const auto &enable = tree.stack (ARGVAR<I::CON_mEnableProcess>);
		tree.redo (ARGVAR<I::VAR_mWorkingPath>, path);
		tree.play ();
		EXPECT_TRUE (enable.mEnable);
	}

	// The frame's second call: every action, then clean, then play.
	void execute (SyntaxTree &tree) {
		// The order of these three requests matters: play follows it, and the tests check the
		// resulting mOrder values 1, 2 and 3.
		tree.stack (ARGVAR<I::ACT_mWorkingPath>);
		tree.stack (ARGVAR<I::ACT_mWebVisionJson>);
		tree.stack (ARGVAR<I::ACT_mHouseMatrixJson>);
		journal ().clear ();
		tree.clean ();
		// Only this value can go. Its single reader has played, CON_mEnableProcess is itself a
		// top-level request, and VAR_mWorkingPath has just gained readers that have not played
		// yet.
		EXPECT_EQ (journal (), (std::vector<std::string> {"~CON_mSplitDataJson"}));
		journal ().clear ();
		tree.play ();
	}
};

TEST_F (SyntaxTreePlay, InitializePlaysDependenciesFirstAndKeepsValues) {
	SyntaxTree tree;
	const PATH first ("first/");
	const PATH path ("new/");
	const auto &enable = tree.stack (ARGVAR<I::CON_mEnableProcess>);
	tree.redo (ARGVAR<I::VAR_mWorkingPath>, first);
	// Replaces the first input before anything has played; the journal below therefore holds a
	// single "VAR_mWorkingPath".
	tree.redo (ARGVAR<I::VAR_mWorkingPath>, path);
	tree.play ();
	EXPECT_EQ (journal (), (std::vector<std::string> {"VAR_mWorkingPath", "CON_mSplitDataJson", "CON_mEnableProcess"}));
	EXPECT_TRUE (enable.mEnable);
	EXPECT_TRUE (tree.stack (ARGVAR<I::VAR_mWorkingPath>).mPath == "new/");
	// Nodes are numbered as they are first requested, the requester before its dependencies, so
	// the play order is the reverse of the index order here.
	EXPECT_EQ (tree.find (ARGVAR<I::CON_mEnableProcess>), 1);
	EXPECT_EQ (tree.find (ARGVAR<I::CON_mSplitDataJson>), 2);
	EXPECT_EQ (tree.find (ARGVAR<I::VAR_mWorkingPath>), 3);
	EXPECT_EQ (node<I::VAR_mWorkingPath> (tree).mDepth, 3);
	// release is off: everything keeps its value
	EXPECT_TRUE (alive<I::CON_mSplitDataJson> (tree));
	EXPECT_TRUE (alive<I::VAR_mWorkingPath> (tree));
	for (auto i = tree.nodes ().begin (); i != tree.nodes ().end (); ++i)
		EXPECT_FALSE ((*i).mPlaying);
	// nothing left to play
	journal ().clear ();
	tree.play ();
	EXPECT_TRUE (journal ().empty ());
}

TEST_F (SyntaxTreePlay, ExecutePlaysRequestsInOrderAndReleasesValues) {
	SyntaxTree tree;
	const PATH path ("new/");
	initialize (tree, path);
	execute (tree);
	EXPECT_EQ (node<I::ACT_mWorkingPath> (tree).mOrder, 1);
	EXPECT_EQ (node<I::CON_mSetting> (tree).mOrder, 2);
	EXPECT_EQ (node<I::CON_mOldMatrix> (tree).mOrder, 2);
	EXPECT_EQ (node<I::ACT_mHouseMatrixJson_mEnable> (tree).mOrder, 3);
	// Requests are counted from 0, the one made in initialize. A node keeps the number of the
	// first request that reached it, though later ones reach the input too.
	EXPECT_EQ (node<I::VAR_mWorkingPath> (tree).mOrder, 0);
	// both matrices below the maybe edges, and the input deepest
	EXPECT_EQ (node<I::CON_mHouseMatrix> (tree).mDepth, 3);
	EXPECT_EQ (node<I::CON_mSetting> (tree).mDepth, 6);
	// Depth is the longest path from the root: ACT_mHouseMatrixJson 1,
	// ACT_mHouseMatrixJson_mEnable 2, CON_mHouseMatrix 3, CON_mNewMatrix 4, CON_mPanorama 5,
	// CON_mSetting 6, VAR_mWorkingPath 7. It was 3 after initialize, so later requests push
	// existing nodes deeper.
	EXPECT_EQ (node<I::VAR_mWorkingPath> (tree).mDepth, 7);

	// SUB_mScale and the matrix block share a key: their order is the heap's
	auto &played = journal ();
	const auto scale_entry = std::find (played.begin (), played.end (), "SUB_mScale");
	// ASSERT rather than EXPECT, because erasing the end iterator below would be undefined.
	ASSERT_NE (scale_entry, played.end ());
	// Indices 0 to 3 belong to ACT_mWorkingPath, CON_mSetting, CON_mPanorama and CON_mChoice, so
	// the earliest place allowed is 4. The entry is then removed and the rest compared exactly.
	EXPECT_GT (scale_entry - played.begin (), 3);
	played.erase (scale_entry);
	EXPECT_EQ (played, (std::vector<std::string> {
						"ACT_mWorkingPath", "CON_mSetting", "CON_mPanorama", "CON_mChoice",
						"CON_mHouseMatrix:once", "CON_mNewMatrix", "~CON_mOldMatrix", "CON_mHouseMatrix", "~CON_mChoice", "~CON_mNewMatrix",
						// the function node frees its dependency with itself
						"CON_mScaled", "~SUB_mScale", "~CON_mPanorama", "~CON_mSetting",
						"ACT_mWebVisionJson", "~CON_mScaled",
						// a once-body playing the maybe-node it asked for
						"ACT_mHouseMatrixJson:once", "ACT_mHouseMatrixJson_mEnable", "ACT_mHouseMatrixJson:done",
						"~CON_mHouseMatrix", "~ACT_mHouseMatrixJson_mEnable"}));
	EXPECT_EQ (tree.stack (ARGVAR<I::ACT_mWebVisionJson>).mResult, 3 * 4 + 400);
	// the maybe-node not asked for: never played, released; its dependency never played, kept
	EXPECT_FALSE (node<I::CON_mOldMatrix> (tree).mPlayed);
	EXPECT_FALSE (alive<I::CON_mOldMatrix> (tree));
	EXPECT_FALSE (node<I::CON_mStoredJson> (tree).mPlayed);
	EXPECT_TRUE (alive<I::CON_mStoredJson> (tree));
	// top-level requests and the input node (one parent never played) keep their values
	EXPECT_TRUE (alive<I::CON_mEnableProcess> (tree));
	EXPECT_TRUE (alive<I::ACT_mHouseMatrixJson> (tree));
	EXPECT_TRUE (alive<I::VAR_mWorkingPath> (tree));
	// Once play has returned, the tree stands at the root again, which clean requires.
	EXPECT_EQ (tree.current (), tree.root_node ());
	// a released node cannot be asked for again
	EXPECT_KELO_ASSERT (tree.stack (ARGVAR<I::CON_mSplitDataJson>), "!(mTree[iy].mOncePlayed)", kPath);
	EXPECT_KELO_ASSERT (tree.stack (ARGVAR<I::CON_mScaled>), "!(mTree[iy].mOncePlayed)", kPath);
}

TEST_F (SyntaxTreePlay, StoredMatrixSkipsTheNewBranch) {
	SyntaxTree tree;
	const PATH path ("stored/");
	initialize (tree, path);
	execute (tree);
	const auto &played = journal ();
	const auto seen = [&played] (const char *name) { return std::find (played.begin (), played.end (), name) != played.end (); };
	EXPECT_TRUE (seen ("CON_mStoredJson"));
	EXPECT_TRUE (seen ("CON_mOldMatrix"));
	EXPECT_FALSE (seen ("CON_mNewMatrix"));
	EXPECT_FALSE (seen ("ACT_mHouseMatrixJson_mEnable"));
	EXPECT_TRUE (seen ("~CON_mNewMatrix"));
	EXPECT_TRUE (seen ("~ACT_mHouseMatrixJson_mEnable"));
	EXPECT_EQ (tree.stack (ARGVAR<I::ACT_mWebVisionJson>).mResult, 3 * 4 + 11);
	// Not even the once phase was reached, so the unused branch did no work before it was
	// released.
	EXPECT_FALSE (node<I::CON_mNewMatrix> (tree).mOncePlayed);
	// the detached action never counts the matrix, so the matrix stays
	EXPECT_TRUE (alive<I::CON_mHouseMatrix> (tree));
	EXPECT_FALSE (alive<I::CON_mOldMatrix> (tree));
}

// Every node of the ladder is met along many paths; each plays once.
TEST_F (SyntaxTreePlay, SharedDependenciesPlayOnce) {
	SyntaxTree tree;
	tree.stack (ARGVAR<Rung<0, 0>>);
	// The root, Rung<0, 0>, and two nodes for each of the levels 1 to 40: 82 in all. Without
	// sharing, level 40 alone would need 2^40 nodes.
	EXPECT_EQ (tree.nodes ().length (), 1 + 1 + 2 * 40);
	tree.play ();
	EXPECT_EQ (rung_bodies (), 1 + 2 * 40);
	// The top rung has depth 1, so level 40 has depth 41. The extra parentheses keep the macro
	// from splitting its argument at the template's comma.
	EXPECT_EQ ((node<Rung<40, 1>> (tree).mDepth), 41);
}

// A second clean must not count the function node's dependency again while
// another parent still needs it.
TEST_F (SyntaxTreePlay, FunctionNodeReleasedOnce) {
	SyntaxTree tree;
	EXPECT_EQ (tree.stack (ARGVAR<CON_mFirst>).mValue, 0);
	tree.play ();
	EXPECT_EQ (tree.stack (ARGVAR<CON_mFirst>).mValue, 7);
	// Added after CON_mShared has played, so a finished node gains a reader that is still waiting.
	// That reader alone has to keep the value alive through both cleans.
	const auto &second = tree.stack (ARGVAR<CON_mSecond>);
	tree.clean ();
	EXPECT_FALSE (alive<SUB_mReader> (tree));
	EXPECT_TRUE (alive<CON_mShared> (tree));
	tree.clean ();
	EXPECT_TRUE (alive<CON_mShared> (tree));
	tree.play ();
	EXPECT_EQ (second.mValue, 8);
	EXPECT_FALSE (alive<CON_mShared> (tree));
	// Each value is destroyed exactly once, and the function node goes before the value its lambda
	// reads.
	EXPECT_EQ (journal (), (std::vector<std::string> {"~SUB_mReader", "~CON_mShared"}));
}

// The exception leaves play unchanged; the node stays current, nothing is undone.
TEST_F (SyntaxTreePlay, FailingBodyLeavesTheGraphAsItWas) {
	SyntaxTree tree;
	tree.stack (ARGVAR<ACT_mAfterFails>);
	try {
		tree.play ();
		ADD_FAILURE () << "play did not fail";
	} catch (const std::runtime_error &e) {
		EXPECT_STREQ (e.what (), "body failed");
	}
	const __int64 failing = tree.find (ARGVAR<CON_mFails>);
	EXPECT_EQ (tree.current (), failing);
	// Once phase done but main body not completed: this pair of flags marks the node where play
	// stopped. Its parent is still marked as playing, though neither of its phases has run.
	EXPECT_TRUE (node<CON_mFails> (tree).mOncePlayed);
	EXPECT_FALSE (node<CON_mFails> (tree).mPlayed);
	EXPECT_TRUE (node<CON_mFails> (tree).mPlaying);
	EXPECT_TRUE (node<ACT_mAfterFails> (tree).mPlaying);
	EXPECT_FALSE (node<ACT_mAfterFails> (tree).mOncePlayed);
	// playing again from there runs nothing; clean is refused
	journal ().clear ();
	tree.play ();
	EXPECT_TRUE (journal ().empty ());
	// clean is allowed only while the tree stands at the root, and the failed node is still the
	// current one.
	EXPECT_KELO_ASSERT (tree.clean (), "ix == root_node ()", kPath);
}

TEST_F (SyntaxTreePlay, NodeWithoutBodiesStillPlays) {
	SyntaxTree tree;
	tree.stack (ARGVAR<CON_mBare>);
	tree.play ();
	const auto &bare = node<CON_mBare> (tree);
	EXPECT_TRUE (bare.mOncePlayed && bare.mPlayed);
	EXPECT_FALSE (bare.mPlaying);
	EXPECT_TRUE (bare.mValue.exist ());
}

// Measured around the body; the release may only lower it.
TEST_F (SyntaxTreePlay, CostCounters) {
	SyntaxTree tree;
	tree.stack (ARGVAR<ACT_mUsesLarge>);
	tree.play ();
	// Copied before clean, because the release may change the counter in the node.
	const __int64 peak_cost = node<CON_mLarge> (tree).mMemoryCost;
	// Half of the 64 MiB the body allocates, which leaves room for inexact measurement.
	EXPECT_GE (peak_cost, __int64 (32) << 20);
	EXPECT_EQ (node<CON_mLarge> (tree).mTimeCost, 0);
	EXPECT_TRUE (alive<CON_mLarge> (tree));
	tree.clean ();
	EXPECT_FALSE (alive<CON_mLarge> (tree));
	EXPECT_LE (node<CON_mLarge> (tree).mMemoryCost, peak_cost);
}

// Only the last node that needs a value may take it, and only while values
// are released: the other reader sees the whole value in every order.
TEST_F (SyntaxTreePlay, TakeOnlyByTheLastNodeThatNeedsTheValue) {
	struct CASE {
		bool mMoverFirst;
		bool mClean;
		bool mMoved;
	};
	// Counter then mover with clean: the mover is the last reader and takes the cloud. Mover
	// first: the counter still needs it, so take is refused. No clean: values are kept, so take is
	// refused even for the last reader.
	for (const CASE &row : {CASE {false, true, true}, CASE {true, true, false}, CASE {false, false, false}}) {
		SCOPED_TRACE (testing::Message () << "mover first " << row.mMoverFirst << ", clean " << row.mClean);
		SyntaxTree tree;
		const CON_mMover *mover = nullptr;
		const CON_mCounter *counter = nullptr;
		// The order of the two stack calls decides which node plays first.
		if (row.mMoverFirst)
			mover = &tree.stack (ARGVAR<CON_mMover>);
		counter = &tree.stack (ARGVAR<CON_mCounter>);
		if (!row.mMoverFirst)
			mover = &tree.stack (ARGVAR<CON_mMover>);
		if (row.mClean)
			tree.clean ();
		tree.play ();
		EXPECT_EQ (mover->mMoved, row.mMoved);
		EXPECT_EQ (mover->mPoints.size (), 1000u);
		EXPECT_EQ (counter->mCount, 1000u);
		// With clean the cloud is gone after play, whether it was taken or copied; without it the
		// value stays.
		EXPECT_EQ (alive<CON_mCloud> (tree), !row.mClean);
	}
	// outside a main body, or of a node that is no dependency: refused
	SyntaxTree tree;
	tree.stack (ARGVAR<CON_mCloud>);
	tree.play ();
	// Play has returned, so the current node is the root and there is no running body on whose
	// behalf a value could be taken.
	EXPECT_KELO_ASSERT (tree.take (ARGVAR<CON_mCloud>), "ix != root_node ()", kPath);
}

} // namespace functional_play
