// The point cloud's files: the previews, chunk.json, final.bin, and a whole
// run read back by the colouring's readers.

#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudProcess::Private::Implement;
using ColourImpl = Ardan::PointCloudColorProcess::Private::Implement;

// Each point's coordinates spell out its index, so a reader can tell from the bytes which point
// was written: index 3 becomes (4, -3, 0.5). The mPanoramaIndex carries the same index for readers
// of whole records.
Impl::CLOUD counting_cloud (const __int64 &count) {
	Impl::CLOUD ret (count);
	for (__int64 i = 0; i < count; i++) {
		ret[i] = Impl::NDS_mFinalPointCloud {};
		ret[i].mPanoramaIndex = i;
		ret[i].mPoint = {float (i) + 1, -float (i), 0.5f};
		ret[i].mNormal = {0, 0, 1};
	}
	return ret;
}

Kelo::String<char> text_path (const std::filesystem::path &path) {
	return Kelo::String<char> (path.c_str ());
}

// The full expected header, compared byte for byte. It declares six 4-byte floats per vertex,
// which is where the 24 bytes per point in the size checks come from.
std::string header_of (const __int64 &count) {
	return "ply\nformat binary_big_endian 1.0\nelement vertex " + std::to_string (count) + "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nend_header\n";
}

// Builds the value by shifting, so the result does not depend on the byte order of the machine: 3F
// 80 00 00 becomes 0x3F800000, which is 1.0. The caller must make sure that four bytes exist from
// at onwards, as the indexing is unchecked.
float big_endian_float (const std::string &bytes, const std::size_t &at) {
	std::uint32_t bits = 0;
	// The cast to unsigned char matters: a signed byte of 0x80 or more would sign-extend and
	// overwrite the higher bytes already shifted in.
	for (int i = 0; i < 4; i++)
		bits = bits << 8 | std::uint32_t ((unsigned char) bytes[at + std::size_t (i)]);
	// Copying the bits with memcpy reinterprets them as a float without breaking the aliasing
	// rules.
	float ret = 0;
	std::memcpy (&ret, &bits, sizeof (ret));
	return ret;
}

TEST (PreviewPly, EveryStepthPointBigEndian) {
	const TempFolder folder;
	const auto path = folder.path () / "preview.ply";
	// The expected indices follow floor (j * step) for j below floor (count / step). For 11 points
	// and a step of 3.5 that is three points, from 0, 3.5 and 7, so indices 0, 3 and 7. For 61
	// points and a step of 30 it is two, and index 60 is left out.
	const struct {
		__int64 mCount;
		double mStep;
		std::vector<__int64> mPoints;
	} cases[] = {
		{29, 30, {}},
		{61, 30, {0, 30}},
		{60, 30, {0, 30}},
		{3, 1, {0, 1, 2}},
		// a step below 1 repeats points
		{2, 0.5, {0, 0, 1, 1}},
		{11, 3.5, {0, 3, 7}},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (std::to_string (i.mCount) + " " + std::to_string (i.mStep));
		// Every case writes to the same path, and the last one is shorter than the one before it,
		// so the exact size check also shows that no old bytes stay behind.
		Impl::save_preview (text_path (path), counting_cloud (i.mCount), i.mStep);
		const std::string bytes = read_file (path);
		const std::string header = header_of (__int64 (i.mPoints.size ()));
		// This one is fatal because the loop below reads at offsets that exist only if the file
		// has the full size.
		ASSERT_EQ (bytes.size (), header.size () + 24 * i.mPoints.size ());
		EXPECT_EQ (bytes.substr (0, header.size ()), header);
		for (std::size_t j = 0; j < i.mPoints.size (); j++) {
			const std::size_t at = header.size () + 24 * j;
			EXPECT_EQ (big_endian_float (bytes, at), float (i.mPoints[j]) + 1);
			EXPECT_EQ (big_endian_float (bytes, at + 4), -float (i.mPoints[j]));
			EXPECT_EQ (big_endian_float (bytes, at + 8), 0.5f);
			// Offset 20 is the sixth float, nz, the one normal component that is not zero in the
			// counting cloud.
			EXPECT_EQ (big_endian_float (bytes, at + 20), 1.0f);
		}
	}
	// the float 1.0, most significant byte first
	Impl::save_preview (text_path (path), counting_cloud (1), 1);
	// The length is given explicitly because the literal contains zero bytes; without it the
	// string would end after two bytes.
	EXPECT_EQ (read_file (path).substr (header_of (1).size (), 4), std::string ("\x3F\x80\x00\x00", 4));
	// a step of 0, below 0 or NaN writes nothing
	std::filesystem::remove (path);
	for (const double &step : {0.0, -30.0, double (NAN)})
		EXPECT_KELO_ASSERT (Impl::save_preview (text_path (path), counting_cloud (5), step), "step > 0 && std::isfinite (step)");
	// The file was removed before the loop, so a file found here could only come from one of the
	// rejected calls.
	EXPECT_FALSE (std::filesystem::exists (path));
}

// Keeps mEnd equal to begin + length, so a chunk covers the half-open range from mBegin up to but
// not including mEnd. Chunks (0, 5) and (5, 2) therefore join without a gap, ending at 5 and 7.
Impl::NDS_mFinalPointCloudChunkData chunk_data (const char *node, const __int64 &begin, const __int64 &length) {
	Impl::NDS_mFinalPointCloudChunkData ret;
	ret.mNode = Kelo::String<unsigned char, Kelo::ARGC<-2>> (reinterpret_cast<const unsigned char *> (node));
	ret.mWidth = 2.5;
	ret.mCenter = Kelo::Vector<double> (0.5, -1, 2, 1);
	// The bounds are stored as a minimum and maximum pair per axis: entries 2 * k and 2 * k + 1
	// belong to axis k. The value 1e-3 also checks that the number is written as 0.001.
	const double bound[] = {-1, 1.25, -2, 0, 1e-3, 3};
	for (int k = 0; k < 6; k++)
		ret.mBound[k] = bound[k];
	ret.mBegin = begin;
	ret.mLength = length;
	ret.mEnd = begin + length;
	return ret;
}

TEST (ChunkJson, TheLayoutLineByLine) {
	const TempFolder folder;
	const auto path = folder.path () / "chunk.json";
	// An empty list still gets its opening and closing bracket on separate lines.
	Impl::save_chunk_json (text_path (path), Kelo::Array<Impl::NDS_mFinalPointCloudChunkData, Kelo::ARGC<-2>> (), 4096);
	EXPECT_EQ (read_file (path), "{\r\n\t\"chunk\":[\r\n\t]\r\n}");

	Kelo::Array<Impl::NDS_mFinalPointCloudChunkData, Kelo::ARGC<-2>> data (2);
	data[0] = chunk_data ("07", 0, 5);
	data[1] = chunk_data ("", 5, 2);
	Impl::save_chunk_json (text_path (path), data, 4096);
	// Builds the expected text of one chunk. Separating commas stand at the start of the following
	// line, after the CR LF, and not at the end of the line they close.
	const auto chunk = [] (const char *id, const char *node, const char *length, const char *begin, const char *end) {
		return std::string ("\t\t{\r\n\t\t\t\"id\":") + id + "\r\n,\t\t\t\"node\":\"" + node + "\"\r\n,\t\t\t\"width\":2.5\r\n,\t\t\t\"center\":{\r\n\t\t\t\t\"x\":0.5\r\n,\t\t\t\t\"y\":-1\r\n,\t\t\t\t\"z\":2\r\n\t\t\t}" +
			"\r\n,\t\t\t\"bound\":{\r\n\t\t\t\t\"x_min\":-1\r\n,\t\t\t\t\"x_max\":1.25\r\n,\t\t\t\t\"y_min\":-2\r\n,\t\t\t\t\"y_max\":0\r\n,\t\t\t\t\"z_min\":0.001\r\n,\t\t\t\t\"z_max\":3\r\n\t\t\t}" +
			"\r\n,\t\t\t\"length\":" + length + "\r\n,\t\t\t\"begin\":" + begin + "\r\n,\t\t\t\"end\":" + end + "\r\n\t\t}";
	};
	EXPECT_EQ (read_file (path), "{\r\n\t\"chunk\":[\r\n" + chunk ("0", "07", "5", "0", "5") + "\r\n," + chunk ("1", "", "2", "5", "7") + "\r\n\t]\r\n}");
	// a text beyond the buffer fails and leaves the file as it was
	const std::string before = read_file (path);
	// A single chunk's text is already longer than 200 characters, so the limit is hit before the
	// second chunk.
	EXPECT_THROW (Impl::save_chunk_json (text_path (path), data, 200), Kelo::Exception);
	EXPECT_EQ (read_file (path), before);
}

TEST (FinalBin, RecordsInPointOrderAcrossTwoChunks) {
	const TempFolder folder;
	const auto path = folder.path () / "final.bin";
	// One more than the 32768 records of a chunk, so the second chunk holds a single record.
	const __int64 count = 32769;
	const auto cloud = counting_cloud (count);
	Impl::INDEX_LIST order (count);
	// The order is reversed, so a writer that ignored it would be noticed: record 0 must hold
	// point 32768, and record 32768 must hold point 0.
	for (__int64 i = 0; i < count; i++)
		order[i] = count - 1 - i;
	Impl::save_records (text_path (path), cloud, order);
	// Two chunks of 32768 * 32 bytes take 1 MiB each, the nearly empty second one included, which
	// leaves 1 MiB at the front for the header.
	EXPECT_EQ (std::filesystem::file_size (path), 3u * 1048576u);
	const std::string bytes = read_file (path);
	// the header: two spaces, the magic, a space, the endian marker, then
	// each number after a space, most significant byte first
	EXPECT_EQ (bytes.substr (0, 4), std::string (4, '\0'));
	EXPECT_EQ (bytes.substr (4, 12), "DatabaseLite");
	EXPECT_EQ (bytes.substr (16, 6), std::string ("\0\0\x03\x02\x01\x00", 6));
	// Each number takes ten bytes, a two-byte separator and eight bytes of value. Here the value
	// is 0x20, or 32, the item size; the one at offset 42 is 0x8001, or 32769, the item count.
	EXPECT_EQ (bytes.substr (22, 10), std::string ("\0\0\0\0\0\0\0\0\0\x20", 10));
	EXPECT_EQ (bytes.substr (42, 10), std::string ("\0\0\0\0\0\0\0\0\x80\x01", 10));
	Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> store (text_path (path));
	store.link (true, false);
	const auto info = store.file_info ();
	EXPECT_EQ (info.mItemCount, count);
	EXPECT_EQ (info.mItemSize, 32);
	EXPECT_EQ (info.mChunkItem, 32768);
	EXPECT_EQ (info.mChunkCount, 2);
	// record 32,768 opens the second chunk
	EXPECT_EQ (store.get (32768).mPanoramaIndex, 0);
	EXPECT_EQ (store.get (0).mPanoramaIndex, count - 1);
	// Record 100 comes from point 32769 - 1 - 100 = 32668, which is count - 101.
	EXPECT_EQ (store.get (100).mPoint[0], cloud[count - 101].mPoint[0]);
	// an order entry outside the cloud fails
	order[5] = count;
	EXPECT_KELO_ASSERT (Impl::save_records (text_path (folder.path () / "other.bin"), cloud, order), "index >= 0 && index < size ()");
}

// A closed box room round the camera, its walls sampled every spacing
// metres, the normals facing the camera; written as a depth-map cloud in the
// panorama's frame (the identity pose turns it half about z).
std::string box_room_ply (const double &spacing, std::vector<std::array<double, 6>> &world) {
	// Half extents, so the room measures 4 by 3 by 2.5 metres with the camera at its centre.
	const double half[3] = {2.0, 1.5, 1.25};
	for (int axis = 0; axis < 3; axis++)
		for (const double side : {-1.0, 1.0}) {
			// u and v are the two axes that span the wall perpendicular to axis.
			const int u = (axis + 1) % 3;
			const int v = (axis + 2) % 3;
			// The small tolerance keeps the last row: repeated addition of the spacing can land
			// just above the half extent and would otherwise drop it.
			for (double a = -half[u]; a <= half[u] + 1e-9; a += spacing)
				for (double b = -half[v]; b <= half[v] + 1e-9; b += spacing) {
					std::array<double, 6> point {};
					point[std::size_t (axis)] = side * half[axis];
					point[std::size_t (u)] = a;
					point[std::size_t (v)] = b;
					point[std::size_t (3 + axis)] = -side;
					// Points are appended and world is not cleared, so it has to arrive empty for
					// the file to hold just this room. A point on an edge is added once per wall
					// that meets there, at the same place but with different normals.
					world.push_back (point);
				}
		}
	std::string ret = "ply\nformat ascii 1.0\nelement vertex " + std::to_string (world.size ()) + "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nend_header\n";
	for (const auto &i : world) {
		char line[256];
		// the half turn about z negates x and y
		std::snprintf (line, sizeof (line), "%.9g %.9g %.9g %.9g %.9g %.9g\n", -i[0], -i[1], i[2], -i[3], -i[4], i[5]);
		ret += line;
	}
	return ret;
}

TEST (PointCloudRun, WritesEveryFileTheColouringReadsBack) {
	const TempFolder root;
	const auto folder = root.path () / "proj";
	write_file (folder / "caches/split_data.json", R"({"PointCloudProcess": {}, "PointCloudColorProcess": {}, "Common": {"vorna_type": "slam"}})");
	write_file (folder / "caches/panorama.json", R"({"sweepLocations": [{"uuid": "p0", "pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 1}, "translation": {"x": 0, "y": 0, "z": 0}}}]})");
	write_file (folder / "project.json", R"({"protocol": "p", "version": "1", "uuid": "u", "state": {"progress": 0.2}})");
	// a smaller chunk capacity so the final tree has several chunks
	write_file (folder / "setting.xml", "<_Tessaray><PointCloudProcess><mPointCloudUniformChunkCapacity v=\"4000\"/></PointCloudProcess></_Tessaray>");
	std::vector<std::array<double, 6>> world;
	write_file (folder / "caches/depthmap/p0.ply", box_room_ply (0.05, world));

	auto process = Ardan::create_PointCloudProcess ();
	const auto lines = logged ([&] () {
		process.to ().initialize (text_path (folder));
		process.to ().execute ();
	});
	EXPECT_NE (std::find (lines.begin (), lines.end (), "[INFO] : all done"), lines.end ());
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[INFO] : CON_mFinalPointCloudChunk"), 2);
	const auto reconstruction = folder / "caches/reconstruction";
	for (const char *i : {"origin.ply", "final.ply", "chunk.json", "final.bin"})
		EXPECT_TRUE (std::filesystem::exists (reconstruction / i)) << i;
	const std::string project = read_file (folder / "project.json");
	// The project starts at 0.2, so finding 0.7 shows that the run updated it.
	EXPECT_NE (project.find ("\"progress\":0.7"), std::string::npos) << project;
	const std::string origin = read_file (reconstruction / "origin.ply");
	// At a spacing of 0.05 the room has 24366 points, and one in 30 gives 812 in the preview, the
	// fraction being cut off.
	const __int64 previews = __int64 (world.size ()) / 30;
	EXPECT_EQ (origin.size (), header_of (previews).size () + 24 * std::size_t (previews));

	// the colouring's readers give back the final points, chunk by chunk
	Project<ColourImpl> colour (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
	// The folder must exist first, since copy_file does not create missing parents.
	std::filesystem::create_directories (colour.folder () / "caches/reconstruction");
	for (const char *i : {"chunk.json", "final.bin"})
		std::filesystem::copy_file (reconstruction / i, colour.folder () / "caches/reconstruction" / i);
	const auto &chunks = colour.play<ColourImpl::CON_mFinalPointCloudChunk> ();
	const auto &points = colour.play<ColourImpl::CON_mFinalPointCloud> ().mFinalPointCloud;
	EXPECT_GT (chunks.mFinalPointCloudChunk.size (), 1);
	// Fatal, because the loop below uses the chunks' ranges to index points.
	ASSERT_EQ (chunks.mTotalLength, points.size ());
	// the SLAM voxel of 2 cm keeps every point of a 5 cm grid that mask C
	// keeps; the smoothing leaves the walls where they are
	EXPECT_GT (points.size (), __int64 (world.size ()) * 9 / 10);
	const double half[3] = {2.0, 1.5, 1.25};
	for (__int64 c = 0; c < chunks.mFinalPointCloudChunk.size (); c++) {
		const auto &chunk = chunks.mFinalPointCloudChunk[c];
		for (__int64 i = chunk.mBegin; i < chunk.mEnd; i++) {
			const auto &point = points[i];
			// Becomes the smallest gap between the point and a wall plane. A point at (1.998, 0.3,
			// 1.0) has gaps 0.002, 1.2 and 0.25, so 0.002 counts. The room is symmetric, so the
			// absolute value covers both opposite walls.
			double nearest = 1e9;
			for (int k = 0; k < 3; k++) {
				EXPECT_TRUE (std::isfinite (point.mPoint[k]) && std::isfinite (point.mNormal[k]));
				// inside the chunk's bound
				EXPECT_LE (chunk.mBound[2 * k], point.mPoint[k]);
				EXPECT_GE (chunk.mBound[2 * k + 1], point.mPoint[k]);
				nearest = std::min (nearest, half[k] - std::abs (double (point.mPoint[k])));
			}
			EXPECT_LT (nearest, 5e-3);
		}
	}
}

} // namespace
