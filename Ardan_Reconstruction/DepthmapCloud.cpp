#include "DepthmapCloud.hpp"

#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardan {

namespace {

struct PLY_TYPE_PACK {
	std::string_view mName;
	__int64 mSize;
	bool mInteger;
};

// The value types Open3D's PLY reader knows, with their binary sizes.
constexpr PLY_TYPE_PACK PLY_TYPES[] = {
	{"char", 1, true}, {"uchar", 1, true}, {"int8", 1, true}, {"uint8", 1, true},
	{"short", 2, true}, {"ushort", 2, true}, {"int16", 2, true}, {"uint16", 2, true},
	{"int", 4, true}, {"uint", 4, true}, {"int32", 4, true}, {"uint32", 4, true},
	{"float", 4, false}, {"float32", 4, false}, {"double", 8, false}, {"float64", 8, false}};

const PLY_TYPE_PACK *find_type (const std::string_view &name) noexcept {
	for (const auto &i : PLY_TYPES)
		if (i.mName == name)
			return &i;
	return nullptr;
}

// Printable text, blanks and bytes above ASCII; no other control character.
bool header_character (const unsigned char &c) noexcept {
	return c == '\t' || (c >= 0x20 && c != 0x7F);
}

std::vector<std::string_view> split_words (const std::string_view &line) {
	std::vector<std::string_view> ret;
	std::size_t at = 0;
	while (true) {
		at = line.find_first_not_of (" \t", at);
		if (at == std::string_view::npos)
			return ret;
		const std::size_t end = std::min (line.find_first_of (" \t", at), line.size ());
		ret.push_back (line.substr (at, end - at));
		at = end;
	}
}

// A row count: decimal digits only, within a signed 64-bit integer.
__int64 parse_count (const std::string_view &word) {
	__int64 ret = 0;
	dynamic_assert (!word.empty ());
	for (const char &i : word) {
		const bool count_digit = i >= '0' && i <= '9';
		dynamic_assert (count_digit);
		const bool count_fits = !__builtin_mul_overflow (ret, __int64 (10), &ret) && !__builtin_add_overflow (ret, __int64 (i - '0'), &ret);
		dynamic_assert (count_fits);
	}
	return ret;
}

struct ELEMENT_PACK {
	std::string_view mName;
	__int64 mRows = 0;
	// the least bytes a row takes
	__int64 mRowSize = 0;
	__int64 mProperties = 0;
	// the non-list properties x, y, z, nx, ny and nz seen, one bit each
	unsigned mCoordinates = 0;
};

// The descriptor of a depth-map file, closed on every way out.
class FileDescriptor {
public:
	explicit FileDescriptor (const int &descriptor) noexcept
		: mDescriptor (descriptor) {}

	FileDescriptor (const FileDescriptor &) = delete;
	FileDescriptor &operator= (const FileDescriptor &) = delete;

	~FileDescriptor () noexcept {
		if (mDescriptor >= 0)
			::close (mDescriptor);
	}

	int mDescriptor;
};

} // namespace

__int64 DepthmapCloud::check_header (const std::string_view &head, const __int64 &file_size) {
	dynamic_assert (file_size >= __int64 (head.size ()));
	std::size_t at = 0;
	__int64 lines = 0;
	// the words of the next line; the line end is LF or CR LF
	const auto next_line = [&head, &at, &lines] () {
		lines++;
		dynamic_assert (lines <= HEADER_LINES_MAX);
		const std::string_view window = head.substr (at, std::size_t (HEADER_LINE_MAX));
		const std::size_t line_end = window.find ('\n');
		const bool header_line_short = line_end != std::string_view::npos || window.size () < std::size_t (HEADER_LINE_MAX);
		dynamic_assert (header_line_short);
		dynamic_assert (line_end != std::string_view::npos);
		std::string_view line = window.substr (0, line_end);
		at += line_end + 1;
		if (!line.empty () && line.back () == '\r')
			line.remove_suffix (1);
		for (const char &i : line) {
			const bool header_text = header_character ((unsigned char) i);
			dynamic_assert (header_text);
		}
		return split_words (line);
	};
	const auto magic = next_line ();
	dynamic_assert (magic.size () == 1 && magic[0] == "ply");
	const auto format = next_line ();
	dynamic_assert (format.size () == 3 && format[0] == "format" && format[2] == "1.0");
	const bool binary = format[1] == "binary_little_endian" || format[1] == "binary_big_endian";
	dynamic_assert (binary || format[1] == "ascii");
	std::vector<ELEMENT_PACK> elements;
	while (true) {
		const auto words = next_line ();
		dynamic_assert (!words.empty ());
		if (words[0] == "end_header") {
			dynamic_assert (words.size () == 1);
			break;
		}
		if (words[0] == "comment" || words[0] == "obj_info")
			continue;
		if (words[0] == "element") {
			dynamic_assert (words.size () == 3);
			ELEMENT_PACK element;
			element.mName = words[1];
			element.mRows = parse_count (words[2]);
			elements.push_back (element);
			continue;
		}
		dynamic_assert (words[0] == "property");
		dynamic_assert (!elements.empty ());
		ELEMENT_PACK &element = elements.back ();
		__int64 property_size = 0;
		if (words.size () == 5 && words[1] == "list") {
			const PLY_TYPE_PACK *const count_type = find_type (words[2]);
			dynamic_assert (count_type != nullptr && count_type->mInteger);
			const PLY_TYPE_PACK *const item_type = find_type (words[3]);
			dynamic_assert (item_type != nullptr);
			property_size = count_type->mSize;
		} else {
			dynamic_assert (words.size () == 3);
			const PLY_TYPE_PACK *const value_type = find_type (words[1]);
			dynamic_assert (value_type != nullptr);
			property_size = value_type->mSize;
			const std::string_view coordinates[] = {"x", "y", "z", "nx", "ny", "nz"};
			for (unsigned i = 0; i < 6; i++)
				if (words[2] == coordinates[i])
					element.mCoordinates |= 1u << i;
		}
		// a text value is one character at least, and a separator
		element.mRowSize += binary ? property_size : 2;
		element.mProperties++;
	}
	// every row at its least size within the bytes after the header
	const __int64 body_size = file_size - __int64 (at);
	__int64 rows_size = 0;
	for (const auto &i : elements) {
		const bool rows_have_values = i.mRows == 0 || i.mProperties > 0;
		dynamic_assert (rows_have_values);
		__int64 element_size = 0;
		const bool rows_size_fits = !__builtin_mul_overflow (i.mRows, i.mRowSize, &element_size) && !__builtin_add_overflow (rows_size, element_size, &rows_size);
		dynamic_assert (rows_size_fits);
	}
	// the last text value needs no separator
	const __int64 rows_least_size = binary || rows_size == 0 ? rows_size : rows_size - 1;
	dynamic_assert (rows_least_size <= body_size);
	for (const auto &i : elements) {
		if (i.mName != "vertex")
			continue;
		const bool vertex_has_normals = i.mCoordinates == 0x3F;
		dynamic_assert (vertex_has_normals);
		return i.mRows;
	}
	const bool vertex_element = false;
	dynamic_assert (vertex_element);
	return 0;
}

namespace {

// The descriptor of path opened without blocking, when it is a regular file
// whose header passes the check (-1 otherwise), and its vertex count.
int open_checked (const std::string &path, __int64 &vertices) {
	// A FIFO opens at once without a writer, and is refused below.
	FileDescriptor file (::open (path.c_str (), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	if (file.mDescriptor < 0)
		return -1;
	struct stat status;
	if (::fstat (file.mDescriptor, &status) != 0 || !S_ISREG (status.st_mode))
		return -1;
	std::string head (std::size_t (std::min (__int64 (status.st_size), DepthmapCloud::HEADER_MAX)), '\0');
	std::size_t head_size = 0;
	while (head_size < head.size ()) {
		const ssize_t done = ::pread (file.mDescriptor, head.data () + head_size, head.size () - head_size, off_t (head_size));
		if (done < 0 && errno == EINTR)
			continue;
		if (done <= 0)
			break;
		head_size += std::size_t (done);
	}
	head.resize (head_size);
	try {
		vertices = DepthmapCloud::check_header (head, __int64 (status.st_size));
	} catch (const Kelo::Exception &) {
		return -1;
	}
	return std::exchange (file.mDescriptor, -1);
}

} // namespace

__int64 DepthmapCloud::count (const std::string &path) {
	__int64 ret = -1;
	const FileDescriptor file (open_checked (path, ret));
	return file.mDescriptor < 0 ? -1 : ret;
}

bool DepthmapCloud::read (const std::string &path, open3d::geometry::PointCloud &cloud) {
	__int64 vertices = 0;
	const FileDescriptor file (open_checked (path, vertices));
	if (file.mDescriptor < 0)
		return false;
	// Open3D opens the file checked here, whatever the name points to now;
	// depth-map names end in ".ply", so this is the format "auto" picks.
	const std::string checked_path = "/proc/self/fd/" + std::to_string (file.mDescriptor);
	const open3d::io::ReadPointCloudOption option ("ply", true, true, false);
	if (!open3d::io::ReadPointCloud (checked_path, cloud, option))
		return false;
	// A cloud must carry one normal per point, and no more points than its
	// header declares.
	return (!cloud.HasPoints () || cloud.HasNormals ()) && __int64 (cloud.points_.size ()) <= vertices;
}

} // namespace Ardan
