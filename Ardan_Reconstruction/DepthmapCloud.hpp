#pragma once

// A depth-map cloud as the point cloud reads it: the file must be a regular
// file whose PLY header is sound and whose counts fit in its size before
// Open3D is let at it.

#include "kelo_core.hpp"

#include <string>
#include <string_view>

namespace open3d::geometry {
class PointCloud;
}

namespace Ardan {

class DepthmapCloud {
public:
	// The longest header line, its line end included, the most header lines
	// and the most header bytes looked at. Open3D's PLY reader overruns its
	// buffers on lines near 1024 characters and keeps 1 KB per comment line.
	static constexpr __int64 HEADER_LINE_MAX = 1000;
	static constexpr __int64 HEADER_LINES_MAX = 256;
	static constexpr __int64 HEADER_MAX = 65536;

	// The vertex count of the PLY header at the start of head, the first
	// bytes (at most HEADER_MAX) of a file of file_size bytes. The header
	// must have the lines a PLY header has, within the limits above, the
	// types Open3D reads, a "vertex" element with x, y, z, nx, ny and nz, and
	// rows that the bytes after it can hold at their least size (a binary
	// value its type's size, a text value one character and a separator).
	// Anything else fails with a Kelo::Exception.
	static __int64 check_header (const std::string_view &head, const __int64 &file_size);

	// The vertex count of the file at path, or -1 when the path is no regular
	// file or its header fails the check.
	static __int64 count (const std::string &path);

	// The cloud of the file at path with NaN and infinite points removed, or
	// false when the path is no regular file, its header fails the check or
	// Open3D cannot read it. Nothing opens the path in a way that can block.
	static bool read (const std::string &path, open3d::geometry::PointCloud &cloud);
};

} // namespace Ardan
