// A depth-map cloud on any bytes, read as the point cloud reads it: its
// header checked, then Open3D, then the merge into records. The reader may
// refuse the file; anything else (a crash, a sanitizer report, a cloud that
// breaks what the check promised) fails. An input that opens with '{' is
// read instead as caches/panorama.json by the panorama list reader.
#include "DepthmapCloud.hpp"
#include "PointCloudProcess.hpp"

#include <open3d/geometry/PointCloud.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_folder.hpp"

namespace {

using Impl = Ardan::PointCloudProcess::Private::Implement;

// One file the clouds are written to, in a folder of this process's own
// that goes at exit.
const std::string &cloud_path () {
	static const std::string kPath = fuzz_folder::own_folder ("fuzz_cloud") + "/cloud.ply";
	return kPath;
}

void write_cloud (const std::uint8_t *data, const std::size_t &size) {
	const int file = ::open (cloud_path ().c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (file < 0)
		std::abort ();
	std::size_t done = 0;
	while (done < size) {
		const ssize_t written = ::write (file, data + done, size - done);
		if (written <= 0)
			std::abort ();
		done += std::size_t (written);
	}
	::close (file);
}

void read_cloud (const std::uint8_t *data, const std::size_t &size) {
	write_cloud (data, size);
	open3d::geometry::PointCloud cloud;
	if (!Ardan::DepthmapCloud::read (cloud_path (), cloud))
		return;
	if (cloud.points_.size () != cloud.normals_.size ())
		__builtin_trap ();
	const __int64 vertices = Ardan::DepthmapCloud::count (cloud_path ());
	if (vertices < __int64 (cloud.points_.size ()))
		__builtin_trap ();
	const auto capacity = [vertices] (const __int64 &) { return vertices; };
	const auto merged = Impl::CON_mOriginPointCloud::merge_clouds<open3d::geometry::PointCloud> (1, capacity, [&cloud] (const __int64 &, open3d::geometry::PointCloud &target) {
		target = cloud;
		return true;
	});
	if (merged.length () > __int64 (cloud.points_.size ()))
		__builtin_trap ();
}

void read_panorama_list (const std::uint8_t *data, const std::size_t &size) {
	try {
		const Kelo::JsonParser json (data, __int64 (size));
		const auto list = Impl::CON_mPanorama::read_list (json);
		for (__int64 i = 0; i < list.length (); i++)
			if (list[i].mVisibles.size () != list.length () || list[i].mName.empty ())
				__builtin_trap ();
	} catch (const Kelo::Exception &) {
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	if (size > 0 && data[0] == '{') {
		read_panorama_list (data, size);
		return 0;
	}
	read_cloud (data, size);
	return 0;
}
