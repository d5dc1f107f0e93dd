// The point cloud's input readers on any bytes: the bytes before the first
// 0xFF are a panorama list, the bytes after it a depth-map cloud read through
// the header check and Open3D and merged. A reader may refuse (a
// Kelo::Exception, or an unreadable cloud); anything else fails.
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

namespace {

using Impl = Ardan::PointCloudProcess::Private::Implement;

std::string gFolder;

void remove_folder () {
	std::filesystem::remove_all (gFolder);
}

// One file the clouds are written to, in a folder of this process's own
// that goes at exit.
const std::string &cloud_path () {
	static const std::string kPath = [] () {
		gFolder = (::access ("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string ("/fuzz_cloud_XXXXXX");
		if (::mkdtemp (gFolder.data ()) == nullptr)
			std::abort ();
		std::atexit (remove_folder);
		return gFolder + "/cloud.ply";
	}();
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

void read_list (const std::uint8_t *data, const std::size_t &size) {
	try {
		const Kelo::JsonParser json (data, __int64 (size));
		const auto panoramas = Impl::CON_mPanorama::read_list (json);
		for (__int64 i = 0; i < panoramas.length (); i++) {
			(void) Kelo::FileSystemProc::plain_name (panoramas[i].mName);
			(void) Impl::CON_mOriginPointCloud::world_transform (panoramas[i].mPose);
		}
	} catch (const Kelo::Exception &) {
	}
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	const void *const split = size > 0 ? std::memchr (data, 0xFF, size) : nullptr;
	const std::size_t list_size = split == nullptr ? size : std::size_t (static_cast<const std::uint8_t *> (split) - data);
	read_list (data, list_size);
	if (split != nullptr)
		read_cloud (data + list_size + 1, size - list_size - 1);
	return 0;
}
