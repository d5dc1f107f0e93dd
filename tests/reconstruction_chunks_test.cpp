// The colouring's input from the point cloud: chunk.json, final.bin and the
// neighbour search over the final points.

#include "PointCloudColorProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

namespace {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudColorProcess::Private::Implement;

// Tests call SetUp again in their middle to go on with a fresh project and an empty folder, so
// neither files nor results of an earlier step carry over.
class FinalCloud : public ::testing::Test {
protected:
	void SetUp () override {
		mProject = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
	}

	// count records in final.bin, record i at (i, 2i, 3i) of panorama i % 3
	void write_final_bin (const __int64 &count) {
		std::filesystem::create_directories (mProject->folder () / "caches/reconstruction");
		const std::string path = (mProject->folder () / "caches/reconstruction/final.bin").string ();
		Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> store (Kelo::String<char> (path.c_str ()));
		store.link (false, true);
		// Room for all records is made before set fills them by index, and the file info is
		// written last, when the records are complete.
		store.insert (count);
		for (__int64 i = 0; i < count; i++) {
			// The braces zero the fields that are not set below, so the stored bytes are the same
			// on each run.
			Impl::NDS_mFinalPointCloud record {};
			record.mPanoramaIndex = i % 3;
			record.mPoint = {float (i), float (2 * i), float (3 * i)};
			store.set (i, record);
		}
		store.write_file_info ();
	}

	void write_chunks (const std::string &chunks) {
		write_file (mProject->folder () / "caches/reconstruction/chunk.json", "{\"chunk\": " + chunks + "}");
	}

	std::unique_ptr<Project<Impl>> mProject;
};

TEST_F (FinalCloud, ChunkRecordsAndTheirRangeCheck) {
	// The empty record reads as zeros, and a length that is no number reads as 0. Both still
	// satisfy begin + length == end, as 0 + 0 = 0 and 4 + 0 = 4, and the total stays 5.
	write_chunks (R"([{"node": "n0", "width": 2.5, "center": {"x": 1, "y": 2, "z": 3},
		"bound": {"x_min": -1, "x_max": 1, "y_min": -2, "y_max": 2, "z_min": -3, "z_max": 3}, "length": 5, "begin": 10, "end": 15},
		{}, {"length": "many", "begin": 4, "end": 4}])");
	const auto &chunks = mProject->play<Impl::CON_mFinalPointCloudChunk> ();
	ASSERT_EQ (chunks.mFinalPointCloudChunk.size (), 3);
	const auto &first = chunks.mFinalPointCloudChunk[0];
	EXPECT_EQ (first.mNode.length (), 2);
	EXPECT_EQ (first.mWidth, 2.5);
	EXPECT_EQ (first.mCenter[2], 3.0);
	EXPECT_EQ (first.mCenter[3], 0.0);
	// The bounds are stored as pairs of minimum and maximum, axis by axis.
	const double bound[] = {-1, 1, -2, 2, -3, 3};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ (first.mBound[i], bound[i]);
	EXPECT_EQ (chunks.mFinalPointCloudChunk[1].mEnd, 0);
	EXPECT_EQ (chunks.mFinalPointCloudChunk[2].mLength, 0);
	EXPECT_EQ (chunks.mTotalLength, 5);

	// The references chunks and first belong to the project replaced here and are not used after
	// this line.
	SetUp ();
	write_chunks (R"([{"length": 5, "begin": 10, "end": 16}])");
	// Here 10 + 5 = 15 does not match the end of 16.
	EXPECT_KELO_ASSERT (mProject->play<Impl::CON_mFinalPointCloudChunk> (), "mFinalPointCloudChunk[i].mBegin + mFinalPointCloudChunk[i].mLength == mFinalPointCloudChunk[i].mEnd");
	SetUp ();
	// The new project has no chunk.json, and its absence is an error, not an empty list.
	EXPECT_KELO_ASSERT (mProject->play<Impl::CON_mFinalPointCloudChunk> (), "me != nullptr");
}

TEST_F (FinalCloud, RecordsLandAtTheirOwnIndex) {
	// The second list names the later range first; placing records in the order of the list would
	// put record 2 at index 0.
	for (const char *i : {R"([{"begin": 0, "length": 3, "end": 3}, {"begin": 3, "length": 2, "end": 5}])", R"([{"begin": 2, "length": 3, "end": 5}, {"begin": 0, "length": 2, "end": 2}])"}) {
		SCOPED_TRACE (i);
		SetUp ();
		write_final_bin (5);
		write_chunks (i);
		// The first play runs inside logged because it does the loading, whose message is checked
		// below.
		const auto lines = logged ([&] () { mProject->play<Impl::CON_mFinalPointCloud> (); });
		const auto &cloud = mProject->play<Impl::CON_mFinalPointCloud> ().mFinalPointCloud;
		ASSERT_EQ (cloud.size (), 5);
		for (__int64 j = 0; j < 5; j++) {
			EXPECT_EQ (cloud[j].mPanoramaIndex, j % 3);
			EXPECT_EQ (cloud[j].mPoint[1], float (2 * j));
		}
		EXPECT_NE (std::find (lines.begin (), lines.end (), "[WARN] : loading caches"), lines.end ());
		// the neighbour search over those points
		const auto &tree = mProject->play<Impl::CON_mFinalPointCloudKDTree> ().mFinalPointCloudKDTree;
		// Record 3 lies at (3, 6, 9), about 0.17 from the query, while neighbouring records are
		// about 3.7 apart, so the answer is unambiguous.
		const auto nearest = tree->find_nn (Kelo::Vector<double> (3.1, 6.1, 9.1, 1));
		EXPECT_EQ (nearest.mP1, 3);
	}
}

TEST_F (FinalCloud, MissingOrShortInputsFail) {
	write_chunks (R"([{"begin": 0, "length": 2, "end": 2}])");
	// The chunk list is there but final.bin is not, so the search for the file fails.
	EXPECT_KELO_ASSERT (mProject->play<Impl::CON_mFinalPointCloud> (), "FileSystemProc::find_file (r2x)");
	// a chunk past the store's records
	SetUp ();
	write_final_bin (2);
	write_chunks (R"([{"begin": 1, "length": 3, "end": 4}])");
	// Only the exception's type is checked here, not a condition.
	EXPECT_THROW (mProject->play<Impl::CON_mFinalPointCloud> (), Kelo::Exception);
	// a single chunk (1, 3): index 3 is outside the three-point cloud
	SetUp ();
	write_final_bin (8);
	write_chunks (R"([{"begin": 1, "length": 3, "end": 4}])");
	// The cloud is sized by the chunks' total of 3, but records keep their own indices 1 to 3, so
	// the last one does not fit.
	EXPECT_KELO_ASSERT (mProject->play<Impl::CON_mFinalPointCloud> (), "index >= 0 && index < size ()");
	// a chunk list of another run, over a store of more records
	SetUp ();
	write_final_bin (8);
	write_chunks (R"([{"begin": 0, "length": 3, "end": 3}, {"begin": 3, "length": 2, "end": 5}])");
	// The chunks agree with each other and end at 5, but the store holds 8 records.
	EXPECT_KELO_ASSERT (mProject->play<Impl::CON_mFinalPointCloud> (), "total == stored && last_end == stored");
	// no chunk over a store of none: the store is still opened, the tree has no points
	SetUp ();
	write_final_bin (0);
	write_chunks ("[]");
	EXPECT_EQ (mProject->play<Impl::CON_mFinalPointCloud> ().mFinalPointCloud.size (), 0);
	// An empty cloud is a valid result, but a search tree needs at least one point.
	EXPECT_KELO_ASSERT (mProject->play<Impl::CON_mFinalPointCloudKDTree> (), "len > 0");
}

} // namespace
