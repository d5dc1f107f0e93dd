// The colour image over OpenCV, and the file and stream checks both images use.

#include "kelo_images.hpp"

#include "kelo_filesystem.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kelo {

namespace Private {

namespace {

// The JPEG marker at or after position i, i moved past it; -1 when the
// stream ends first. Bytes between segments are skipped as the decoder does.
int next_marker (const unsigned char *data, const __int64 &size, __int64 &i) noexcept {
	while (i < size && data[i] != 0xFF)
		i++;
	while (i < size && data[i] == 0xFF)
		i++;
	if (i >= size)
		return -1;
	return data[i++];
}

// Markers without a length.
bool standalone_marker (const int &marker) noexcept {
	return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

} // namespace

bool image_jpeg_cut_short (const unsigned char *data, const __int64 &size) noexcept {
	if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
		return false;
	__int64 i = 2;
	while (true) {
		const int marker = next_marker (data, size, i);
		if (marker < 0)
			return true;
		if (marker == 0xD9)
			return false;
		if (standalone_marker (marker))
			continue;
		if (i + 2 > size)
			return true;
		const __int64 length = (__int64 (data[i]) << 8) | __int64 (data[i + 1]);
		if (length < 2)
			return true;
		i += length;
		if (marker != 0xDA)
			continue;
		// Entropy-coded data of a scan: up to a marker that is neither a
		// stuffed byte nor a restart.
		while (i < size) {
			if (data[i] == 0xFF && i + 1 < size) {
				const unsigned char next = data[i + 1];
				if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
					i += 2;
					continue;
				}
				if (next != 0xFF)
					break;
			}
			i++;
		}
	}
}

namespace {

std::uint32_t big_endian (const unsigned char *data, const int &bytes) noexcept {
	std::uint32_t ret = 0;
	for (int i = 0; i < bytes; i++)
		ret = (ret << 8) | data[i];
	return ret;
}

std::uint32_t little_endian (const unsigned char *data, const int &bytes) noexcept {
	std::uint32_t ret = 0;
	for (int i = bytes - 1; i >= 0; i--)
		ret = (ret << 8) | data[i];
	return ret;
}

// What a format's reader makes of a stream: not its format, its size, or
// its format with a size that cannot be read (which refuses the stream).
enum class HEADER { NONE, READ, UNREADABLE };

HEADER sides (const __int64 &cx, const __int64 &cy) noexcept {
	return cx > 0 && cy > 0 ? HEADER::READ : HEADER::UNREADABLE;
}

// Numbers of a text header past this are taken as this: far above any
// image, and the arithmetic on them cannot wrap.
constexpr __int64 TEXT_NUMBER_CAP = __int64 (1) << 40;

bool blank (const unsigned char &c) noexcept {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool digit (const unsigned char &c) noexcept {
	return c >= '0' && c <= '9';
}

// The frame header of a JPEG stream: the segments up to the first start of
// frame (any coding but the table and arithmetic markers C4, C8, CC).
bool jpeg_size (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	__int64 i = 2;
	while (true) {
		const int marker = next_marker (data, size, i);
		if (standalone_marker (marker))
			continue;
		// the stream's end, a scan or its end marker before any frame
		if (marker < 0 || marker == 0xDA || marker == 0xD9 || i + 2 > size)
			return false;
		const __int64 length = __int64 (big_endian (data + i, 2));
		if (length < 2)
			return false;
		if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
			if (length < 8 || i + 7 > size)
				return false;
			cy = __int64 (big_endian (data + i + 3, 2));
			cx = __int64 (big_endian (data + i + 5, 2));
			// a height of 0 is given later in the stream: not read here
			return cx > 0 && cy > 0;
		}
		i += length;
	}
}

HEADER jpeg_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
		return HEADER::NONE;
	return jpeg_size (data, size, cx, cy) ? HEADER::READ : HEADER::UNREADABLE;
}

HEADER png_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	static constexpr unsigned char PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	if (size < 8 || std::memcmp (data, PNG, sizeof (PNG)) != 0)
		return HEADER::NONE;
	if (size < 24 || std::memcmp (data + 12, "IHDR", 4) != 0)
		return HEADER::UNREADABLE;
	cx = __int64 (big_endian (data + 16, 4));
	cy = __int64 (big_endian (data + 20, 4));
	return sides (cx, cy);
}

HEADER bmp_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	if (size < 2 || data[0] != 'B' || data[1] != 'M')
		return HEADER::NONE;
	if (size < 26)
		return HEADER::UNREADABLE;
	const std::uint32_t header = little_endian (data + 14, 4);
	if (header == 12) {
		cx = __int64 (little_endian (data + 18, 2));
		cy = __int64 (little_endian (data + 20, 2));
	} else {
		// a negative height lists the rows from the top
		cx = __int64 (std::int32_t (little_endian (data + 18, 4)));
		cy = __int64 (std::int32_t (little_endian (data + 22, 4)));
		cy = cy < 0 ? -cy : cy;
	}
	return sides (cx, cy);
}

// A RIFF container is optional: the decoder also takes a bare chunk, and a
// bare lossy or lossless bitstream.
HEADER webp_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	const unsigned char *p = data;
	__int64 n = size;
	bool matched = false;
	if (n >= 4 && std::memcmp (p, "RIFF", 4) == 0) {
		if (n < 12 || std::memcmp (p + 8, "WEBP", 4) != 0)
			return HEADER::NONE;
		p += 12;
		n -= 12;
		matched = true;
	}
	if (n >= 4 && std::memcmp (p, "VP8X", 4) == 0) {
		// the canvas, each side less one in 24 bits
		if (n < 18)
			return HEADER::UNREADABLE;
		cx = __int64 (little_endian (p + 12, 3)) + 1;
		cy = __int64 (little_endian (p + 15, 3)) + 1;
		return HEADER::READ;
	}
	if (n >= 8 && (std::memcmp (p, "VP8 ", 4) == 0 || std::memcmp (p, "VP8L", 4) == 0)) {
		p += 8;
		n -= 8;
		matched = true;
	}
	// lossy: a frame tag, the start code, then the sides in 14 bits
	if (n >= 10 && p[3] == 0x9D && p[4] == 0x01 && p[5] == 0x2A) {
		cx = __int64 (little_endian (p + 6, 2) & 0x3FFF);
		cy = __int64 (little_endian (p + 8, 2) & 0x3FFF);
		return sides (cx, cy);
	}
	// lossless: the signature, then the sides less one in 14 bits each
	if (n >= 5 && p[0] == 0x2F) {
		const std::uint32_t bits = little_endian (p + 1, 4);
		cx = __int64 (bits & 0x3FFF) + 1;
		cy = __int64 ((bits >> 14) & 0x3FFF) + 1;
		return HEADER::READ;
	}
	return matched ? HEADER::UNREADABLE : HEADER::NONE;
}

// The first directory's width and length, in either byte order. BigTIFF is
// not read here.
HEADER tiff_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	if (size < 4)
		return HEADER::NONE;
	const bool little = data[0] == 'I' && data[1] == 'I' && (data[2] == 0x2A || data[2] == 0x2B) && data[3] == 0;
	const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 0x2A || data[3] == 0x2B);
	if (!little && !big)
		return HEADER::NONE;
	if (data[little ? 2 : 3] == 0x2B || size < 8)
		return HEADER::UNREADABLE;
	const auto number = [&] (const __int64 &at, const int &bytes) { return __int64 (little ? little_endian (data + at, bytes) : big_endian (data + at, bytes)); };
	const __int64 directory = number (4, 4);
	if (directory < 8 || directory > size - 2)
		return HEADER::UNREADABLE;
	const __int64 entries = number (directory, 2);
	if (entries * 12 > size - directory - 2)
		return HEADER::UNREADABLE;
	cx = 0;
	cy = 0;
	for (__int64 k = 0; k < entries; k++) {
		const __int64 entry = directory + 2 + k * 12;
		const __int64 tag = number (entry, 2);
		if (tag != 256 && tag != 257)
			continue;
		const __int64 type = number (entry + 2, 2);
		const __int64 count = number (entry + 4, 4);
		// one unsigned or signed byte, short or long, in the entry itself
		__int64 value = 0;
		if (count != 1)
			return HEADER::UNREADABLE;
		if (type == 1 || type == 6)
			value = type == 1 ? __int64 (data[entry + 8]) : __int64 (std::int8_t (data[entry + 8]));
		else if (type == 3 || type == 8)
			value = type == 3 ? number (entry + 8, 2) : __int64 (std::int16_t (number (entry + 8, 2)));
		else if (type == 4 || type == 9)
			value = type == 4 ? number (entry + 8, 4) : __int64 (std::int32_t (number (entry + 8, 4)));
		else
			return HEADER::UNREADABLE;
		if (value <= 0)
			return HEADER::UNREADABLE;
		__int64 &side = tag == 256 ? cx : cy;
		side = value > side ? value : side;
	}
	return sides (cx, cy);
}

// A decimal number of a PNM header at i, past blanks and comments (a '#' to
// the end of its line), and i past the one character that ends it; false
// for anything else, and for a number that ends the stream.
bool pnm_number (const unsigned char *data, const __int64 &size, __int64 &i, __int64 &value) noexcept {
	while (i < size && !digit (data[i])) {
		if (data[i] == '#') {
			while (i < size && data[i] != '\n' && data[i] != '\r')
				i++;
			i++;
		} else if (blank (data[i])) {
			i++;
		} else {
			return false;
		}
	}
	if (i >= size)
		return false;
	value = 0;
	while (i < size && digit (data[i])) {
		value = value * 10 + (data[i] - '0');
		value = value > TEXT_NUMBER_CAP ? TEXT_NUMBER_CAP : value;
		i++;
	}
	// the reader takes one more character: a number may not end the stream
	if (i >= size)
		return false;
	i++;
	return true;
}

// A layout of the samples that follow a text header: where they start, how
// many, and in how many bytes (0: as text).
struct SAMPLES_PACK {
	__int64 mBegin = 0;
	__int64 mCount = 0;
	__int64 mBytes = 0;
	// the bits of one row of a bilevel image, padded to a byte
	bool mBits = false;
	// P1: one digit a sample
	bool mDigits = false;
};

// P1 to P6: width, height, and the largest value but for the bilevel kinds.
HEADER pnm_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy, SAMPLES_PACK &samples) noexcept {
	if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6' || !blank (data[2]))
		return HEADER::NONE;
	const int kind = data[1] - '0';
	__int64 i = 2;
	__int64 largest = 1;
	if (!pnm_number (data, size, i, cx) || !pnm_number (data, size, i, cy))
		return HEADER::UNREADABLE;
	if (kind != 1 && kind != 4 && !pnm_number (data, size, i, largest))
		return HEADER::UNREADABLE;
	if (largest < 1 || largest > 65535)
		return HEADER::UNREADABLE;
	const __int64 channels = kind == 3 || kind == 6 ? 3 : 1;
	samples.mBegin = i;
	samples.mCount = channels;
	samples.mBytes = kind <= 3 ? 0 : (largest > 255 ? 2 : 1);
	samples.mBits = kind == 4;
	samples.mDigits = kind == 1;
	return sides (cx, cy);
}

// P7: lines of a field and its value up to ENDHDR. A line too long to be
// read whole is not read.
HEADER pam_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy, SAMPLES_PACK &samples) noexcept {
	if (size < 3 || data[0] != 'P' || data[1] != '7' || !blank (data[2]))
		return HEADER::NONE;
	constexpr __int64 LINE_LIMIT = 127;
	__int64 depth = 0;
	__int64 largest = 0;
	cx = 0;
	cy = 0;
	__int64 i = 3;
	while (true) {
		__int64 end = i;
		while (end < size && data[end] != '\n' && end - i < LINE_LIMIT)
			end++;
		if (end >= size || data[end] != '\n')
			return HEADER::UNREADABLE;
		__int64 k = i;
		while (k < end && blank (data[k]))
			k++;
		const __int64 field = k;
		while (k < end && !blank (data[k]))
			k++;
		const std::string_view name (reinterpret_cast<const char *> (data + field), std::size_t (k - field));
		i = end + 1;
		if (name.empty () || name[0] == '#' || name == "TUPLTYPE")
			continue;
		if (name == "ENDHDR")
			break;
		// a field given twice counts with its larger value
		__int64 *const target = name == "WIDTH" ? &cx : name == "HEIGHT" ? &cy : name == "DEPTH" ? &depth : name == "MAXVAL" ? &largest : nullptr;
		__int64 value = 0;
		if (target == nullptr || !pnm_number (data, end + 1, k, value))
			return HEADER::UNREADABLE;
		*target = std::max (*target, value);
	}
	if (depth < 1 || depth > 4 || largest < 1 || largest > 65535)
		return HEADER::UNREADABLE;
	samples.mBegin = i;
	samples.mCount = depth;
	samples.mBytes = largest > 255 ? 2 : 1;
	return sides (cx, cy);
}

// PF (three channels) or Pf (one), width, height and scale, each followed by
// one blank; 4-byte samples. Any other spelling is not read.
HEADER pfm_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy, SAMPLES_PACK &samples) noexcept {
	if (size < 3 || data[0] != 'P' || (data[1] != 'F' && data[1] != 'f') || !blank (data[2]))
		return HEADER::NONE;
	__int64 i = 3;
	const auto number = [&] (__int64 &value) {
		if (i >= size || !digit (data[i]))
			return false;
		value = 0;
		for (; i < size && digit (data[i]); i++)
			value = std::min (value * 10 + (data[i] - '0'), TEXT_NUMBER_CAP);
		return i < size && blank (data[i++]);
	};
	if (!number (cx) || !number (cy))
		return HEADER::UNREADABLE;
	// the scale: its sign gives the byte order
	const __int64 scale = i;
	while (i < size && i - scale < 32 && !blank (data[i]))
		i++;
	if (i == scale || i >= size || !blank (data[i]))
		return HEADER::UNREADABLE;
	samples.mBegin = i + 1;
	samples.mCount = data[1] == 'F' ? 3 : 1;
	samples.mBytes = 4;
	return sides (cx, cy);
}

HEADER sun_raster_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	static constexpr unsigned char SUN[4] = {0x59, 0xA6, 0x6A, 0x95};
	if (size < 4 || std::memcmp (data, SUN, sizeof (SUN)) != 0)
		return HEADER::NONE;
	if (size < 12)
		return HEADER::UNREADABLE;
	cx = __int64 (std::int32_t (big_endian (data + 4, 4)));
	cy = __int64 (std::int32_t (big_endian (data + 8, 4)));
	return sides (cx, cy);
}

// Radiance: header lines up to the format line, a blank line, then
// "-Y <rows> +X <columns>". The decoder reads lines of at most 127
// characters; a longer line is not read here.
HEADER radiance_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	if (size < 2 || data[0] != '#' || data[1] != '?')
		return HEADER::NONE;
	constexpr __int64 LINE_LIMIT = 127;
	__int64 i = 0;
	// the next line, its '\n' included
	const auto line = [&] (std::string_view &text) {
		__int64 end = i;
		while (end < size && data[end] != '\n' && end - i < LINE_LIMIT)
			end++;
		if (end >= size || data[end] != '\n' || end + 1 - i > LINE_LIMIT)
			return false;
		text = std::string_view (reinterpret_cast<const char *> (data + i), std::size_t (end + 1 - i));
		i = end + 1;
		return true;
	};
	std::string_view text;
	if (!line (text))
		return HEADER::UNREADABLE;
	while (text != "FORMAT=32-bit_rle_rgbe\n") {
		if (text[0] == 0 || text == "\n" || !line (text))
			return HEADER::UNREADABLE;
	}
	if (!line (text) || text != "\n" || !line (text))
		return HEADER::UNREADABLE;
	// "-Y", blanks, a number, blanks, "+X", blanks, a number
	std::size_t k = 0;
	const auto skip = [&] () {
		while (k < text.size () && blank ((unsigned char) text[k]))
			k++;
	};
	const auto word = [&] (const std::string_view &expected) {
		if (text.substr (k, 2) != expected)
			return false;
		k += 2;
		return true;
	};
	const auto number = [&] (__int64 &value) {
		skip ();
		if (k < text.size () && text[k] == '+')
			k++;
		if (k >= text.size () || !digit ((unsigned char) text[k]))
			return false;
		value = 0;
		for (; k < text.size () && digit ((unsigned char) text[k]); k++)
			value = std::min (value * 10 + (text[k] - '0'), TEXT_NUMBER_CAP);
		return true;
	};
	if (!word ("-Y") || !number (cy))
		return HEADER::UNREADABLE;
	skip ();
	if (!word ("+X") || !number (cx))
		return HEADER::UNREADABLE;
	return sides (cx, cy);
}

// A JPEG 2000 codestream's image area less its offset (SIZ).
HEADER j2k_size (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	static constexpr unsigned char SIZ[4] = {0xFF, 0x4F, 0xFF, 0x51};
	if (size < 24 || std::memcmp (data, SIZ, sizeof (SIZ)) != 0)
		return HEADER::UNREADABLE;
	cx = __int64 (big_endian (data + 8, 4)) - __int64 (big_endian (data + 16, 4));
	cy = __int64 (big_endian (data + 12, 4)) - __int64 (big_endian (data + 20, 4));
	return sides (cx, cy);
}

// A bare codestream, or the codestream box of a JP2 file.
HEADER jpeg2000_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	static constexpr unsigned char JP2[12] = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
	if (size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51)
		return j2k_size (data, size, cx, cy);
	if (size < 12 || std::memcmp (data, JP2, sizeof (JP2)) != 0)
		return HEADER::NONE;
	__int64 i = 12;
	while (i <= size - 8) {
		const __int64 left = size - i;
		std::uint64_t length = big_endian (data + i, 4);
		__int64 head = 8;
		if (length == 1) {
			if (left < 16)
				return HEADER::UNREADABLE;
			length = (std::uint64_t (big_endian (data + i + 8, 4)) << 32) | big_endian (data + i + 12, 4);
			head = 16;
		} else if (length == 0) {
			length = std::uint64_t (left);
		}
		if (length < std::uint64_t (head))
			return HEADER::UNREADABLE;
		if (std::memcmp (data + i + 4, "jp2c", 4) == 0)
			return j2k_size (data + i + head, (length < std::uint64_t (left) ? __int64 (length) : left) - head, cx, cy);
		if (length > std::uint64_t (left))
			return HEADER::UNREADABLE;
		i += __int64 (length);
	}
	return HEADER::UNREADABLE;
}

// OpenEXR: the attributes of the first header (name, type, size, value) up
// to an empty name; the data window's sides, the largest of any.
HEADER exr_header (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	if (size < 4 || little_endian (data, 4) != 20000630U)
		return HEADER::NONE;
	constexpr __int64 NAME_LIMIT = 256;
	cx = 0;
	cy = 0;
	__int64 i = 8;
	// a text up to its NUL, i past it
	const auto text = [&] (const char *&ret) {
		const __int64 begin = i;
		while (i < size && data[i] != 0 && i - begin < NAME_LIMIT)
			i++;
		if (i >= size || data[i] != 0)
			return false;
		ret = reinterpret_cast<const char *> (data + begin);
		i++;
		return true;
	};
	while (true) {
		if (i >= size)
			return HEADER::UNREADABLE;
		if (data[i] == 0)
			break;
		const char *name = nullptr;
		const char *type = nullptr;
		if (!text (name) || !text (type) || i > size - 4)
			return HEADER::UNREADABLE;
		const __int64 length = __int64 (std::int32_t (little_endian (data + i, 4)));
		i += 4;
		if (length < 0 || length > size - i)
			return HEADER::UNREADABLE;
		if (std::strcmp (name, "dataWindow") == 0 && std::strcmp (type, "box2i") == 0 && length == 16) {
			const auto corner = [&] (const int &k) { return __int64 (std::int32_t (little_endian (data + i + 4 * k, 4))); };
			cx = std::max (cx, corner (2) - corner (0) + 1);
			cy = std::max (cy, corner (3) - corner (1) + 1);
		}
		i += length;
	}
	return sides (cx, cy);
}

// DICOM: its size is not read here, so the stream is not decoded.
HEADER dicom_header (const unsigned char *data, const __int64 &size) noexcept {
	return size >= 132 && std::memcmp (data + 128, "DICM", 4) == 0 ? HEADER::UNREADABLE : HEADER::NONE;
}

// Every format the decoders take: what each reader makes of the stream.
struct STREAM_PACK {
	// the largest size of the readers that read one
	__int64 mCX = 0;
	__int64 mCY = 0;
	bool mRead = false;
	bool mUnreadable = false;
	// the samples after a text header (PNM, PAM, PFM)
	SAMPLES_PACK mSamples;
	bool mWebp = false;
	// Radiance, PFM and OpenEXR: decoded from the file only
	bool mFileOnly = false;
};

STREAM_PACK read_stream (const unsigned char *data, const __int64 &size) noexcept {
	STREAM_PACK ret;
	const auto take = [&] (const HEADER &header, const __int64 &cx, const __int64 &cy) {
		if (header == HEADER::NONE)
			return false;
		if (header == HEADER::UNREADABLE) {
			ret.mUnreadable = true;
			return true;
		}
		ret.mRead = true;
		ret.mCX = std::max (ret.mCX, cx);
		ret.mCY = std::max (ret.mCY, cy);
		return true;
	};
	__int64 cx = 0;
	__int64 cy = 0;
	take (bmp_header (data, size, cx, cy), cx, cy);
	ret.mFileOnly |= take (radiance_header (data, size, cx, cy), cx, cy);
	take (jpeg_header (data, size, cx, cy), cx, cy);
	ret.mWebp = take (webp_header (data, size, cx, cy), cx, cy);
	take (sun_raster_header (data, size, cx, cy), cx, cy);
	take (pnm_header (data, size, cx, cy, ret.mSamples), cx, cy);
	ret.mFileOnly |= take (pfm_header (data, size, cx, cy, ret.mSamples), cx, cy);
	take (tiff_header (data, size, cx, cy), cx, cy);
	take (png_header (data, size, cx, cy), cx, cy);
	take (dicom_header (data, size), 0, 0);
	take (jpeg2000_header (data, size, cx, cy), cx, cy);
	ret.mFileOnly |= take (exr_header (data, size, cx, cy), cx, cy);
	take (pam_header (data, size, cx, cy, ret.mSamples), cx, cy);
	return ret;
}

// Fewer samples after a text header than its size needs (the decoder
// would stop with a complaint on standard error).
bool samples_cut_short (const unsigned char *data, const __int64 &size, const __int64 &cx, const __int64 &cy, const SAMPLES_PACK &samples) noexcept {
	if (samples.mCount <= 0)
		return false;
	const __int64 left = size - samples.mBegin;
	__int64 needed = 0;
	if (samples.mBits) {
		if (__builtin_mul_overflow ((cx + 7) / 8, cy, &needed))
			return true;
		return left < needed;
	}
	if (__builtin_mul_overflow (cx, cy, &needed) || __builtin_mul_overflow (needed, samples.mCount, &needed))
		return true;
	if (samples.mBytes > 0)
		return __builtin_mul_overflow (needed, samples.mBytes, &needed) || left < needed;
	// text samples: numbers (or single digits) past blanks and comments
	__int64 i = samples.mBegin;
	for (__int64 k = 0; k < needed; k++) {
		__int64 value = 0;
		if (samples.mDigits) {
			while (i < size && (blank (data[i]) || data[i] == '#')) {
				if (data[i] == '#')
					while (i < size && data[i] != '\n' && data[i] != '\r')
						i++;
				i++;
			}
			if (i >= size || !digit (data[i]))
				return true;
			i++;
		} else if (!pnm_number (data, size, i, value)) {
			return true;
		}
	}
	return false;
}

// A PNG stream whose chunks (length, type, data, check) end before the
// end chunk.
bool png_cut_short (const unsigned char *data, const __int64 &size) noexcept {
	static constexpr unsigned char PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	if (size < 8 || std::memcmp (data, PNG, sizeof (PNG)) != 0)
		return false;
	__int64 i = 8;
	while (i <= size - 12) {
		const __int64 length = __int64 (big_endian (data + i, 4));
		if (std::memcmp (data + i + 4, "IEND", 4) == 0)
			return false;
		if (length > size - i - 12)
			return true;
		i += length + 12;
	}
	return true;
}

} // namespace

bool image_header_size (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	const STREAM_PACK stream = read_stream (data, size);
	if (!stream.mRead || stream.mUnreadable)
		return false;
	cx = stream.mCX;
	cy = stream.mCY;
	return true;
}

bool image_cut_short (const unsigned char *data, const __int64 &size) noexcept {
	if (size <= 0 || image_jpeg_cut_short (data, size) || png_cut_short (data, size))
		return true;
	const STREAM_PACK stream = read_stream (data, size);
	if (!stream.mRead || stream.mUnreadable)
		return false;
	// the lossy and lossless decoders want a header of 32 bytes
	if (stream.mWebp && size < 32)
		return true;
	return samples_cut_short (data, size, stream.mCX, stream.mCY, stream.mSamples);
}

bool image_decoded_from_file (const unsigned char *data, const __int64 &size) noexcept {
	return read_stream (data, size).mFileOnly;
}

void image_size_check (const char *file, const __int64 &cx, const __int64 &cy, const __int64 &expected_cx, const __int64 &expected_cy) {
	try {
		__int64 pixels = 0;
		const bool r3x = !__builtin_mul_overflow (cx, cy, &pixels) && pixels <= image_pixel_limit ();
		dynamic_assert_file (file, "more pixels than an image may hold", r3x);
		// a side at most twice the expected one, tested without doubling it:
		// an expected side may be as large as a setting or a file says
		const bool r4x = (expected_cx <= 0 || cx - expected_cx <= expected_cx) && (expected_cy <= 0 || cy - expected_cy <= expected_cy);
		dynamic_assert_file (file, "far larger than the image expected", r4x);
	} catch (Exception &e) {
		std::string detail = std::to_string (cx) + " x " + std::to_string (cy) + " pixels";
		if (expected_cx > 0 || expected_cy > 0)
			detail += ", " + std::to_string (expected_cx) + " x " + std::to_string (expected_cy) + " expected";
		e.about (detail);
		throw;
	}
}

bool image_size_accepted (const char *file, const unsigned char *data, const __int64 &size, const __int64 &expected_cx, const __int64 &expected_cy) {
	__int64 cx = 0;
	__int64 cy = 0;
	if (!image_header_size (data, size, cx, cy))
		return false;
	image_size_check (file, cx, cy, expected_cx, expected_cy);
	return true;
}

cv::Mat image_decode (const Buffer<unsigned char, ARGC<-2>> &data, const char *file, const __int64 &expected_cx, const __int64 &expected_cy) {
	if (data.size () == 0 || !image_size_accepted (file, data.self (), data.size (), expected_cx, expected_cy))
		return cv::Mat ();
	if (image_cut_short (data.self (), data.size ()))
		return cv::Mat ();
	cv::Mat ret;
	// The decoders of these formats read files only: given bytes, OpenCV
	// would write them to a temporary file first.
	if (file[0] != 0 && image_decoded_from_file (data.self (), data.size ())) {
		ret = cv::imread (file, cv::IMREAD_UNCHANGED);
	} else {
		const cv::Mat stream (1, int (data.size ()), CV_8UC1, const_cast<unsigned char *> (data.self ()));
		ret = cv::imdecode (stream, cv::IMREAD_UNCHANGED);
	}
	// what the decoder made, under the same bounds as the header
	if (!ret.empty ())
		image_size_check (file, __int64 (ret.cols), __int64 (ret.rows), expected_cx, expected_cy);
	return ret;
}

int image_load_file (const String<char, ARGC<-2>> &file, Buffer<unsigned char, ARGC<-2>> &data) {
	if (file.empty ())
		return ENOENT;
	// Opening a pipe or a device does not wait: only a regular file is read.
	UniqueRef<int> handle ([&] (int &me) { me = ::open (&file.get (0), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }, [] (int &me) {
		if (me >= 0)
			::close (me);
	});
	const int fd = handle.to ();
	if (fd < 0)
		return errno;
	struct stat info {};
	if (::fstat (fd, &info) != 0)
		return errno;
	if (!S_ISREG (info.st_mode))
		return S_ISDIR (info.st_mode) ? EISDIR : ENODEV;
	// OpenCV takes at most 2,147,483,646 bytes.
	if (info.st_size < 0 || info.st_size >= VAR32_MAX)
		return EFBIG;
	Buffer<unsigned char, ARGC<-2>> bytes (__int64 (info.st_size), UNWRITTEN ());
	__int64 done = 0;
	while (done < bytes.size ()) {
		const ::ssize_t got = ::read (fd, bytes.self () + done, std::size_t (bytes.size () - done));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return errno;
		// A file that shrank while it was read is not whole.
		if (got == 0)
			return EIO;
		done += __int64 (got);
	}
	data = std::move (bytes);
	return 0;
}

void image_decode_named (const String<char, ARGC<-2>> &file, const int &read_error, const Function<void ()> &decode) {
	try {
		decode.invoke ();
	} catch (Exception &e) {
		const char *const name = file.empty () ? "" : &file.get (0);
		if (read_error != 0)
			e.about_file (name, read_error);
		else
			e.about_file (name, "not an image that can be decoded");
		throw;
	}
}

int image_save_file (const String<char, ARGC<-2>> &file, const cv::Mat &image, const int *params, const __int64 &count) {
	const char *const name = file.size () > 0 ? &file.get (0) : "";
	std::vector<unsigned char> encoded;
	// OpenCV refuses an unknown extension with its own error.
	if (!cv::imencode (name, image, encoded, std::vector<int> (params, params + count)))
		return -1;
	const Buffer<unsigned char, ARGC<-4>> bytes (ARGVAR<ARGVP<ARGC<0>>>, encoded.data (), LENGTH (encoded.size ()));
	try {
		FileSystemProc::save_file (file, bytes);
	} catch (const Exception &e) {
		// the file layer names every failure by its errno
		const Exception::CONTEXT_PACK *const context = e.context ();
		return context != nullptr && context->mError > 0 ? context->mError : EIO;
	}
	return 0;
}

void image_codecs_prepare () {
	std::vector<unsigned char> encoded;
	cv::imencode (".png", cv::Mat::zeros (1, 1, CV_8UC1), encoded);
}

} // namespace Private

template <>
class Image<Array<unsigned char, ARGC<3>>>::Private::Implement final : public Image<Array<unsigned char, ARGC<3>>>::Abstract {
	using ITEM = Array<unsigned char, ARGC<3>>;
	static_assert (sizeof (ITEM) == 3 && alignof (ITEM) == 1, "a pixel is three bytes of the matrix");

public:
	Implement () = default;

	LAYOUT_PACK layout () override {
		dynamic_assert (mHolder.step.p != nullptr);
		// The view can describe only a 2-D matrix of whole pixels of this type.
		dynamic_assert (mHolder.dims <= 2);
		if (mHolder.data != nullptr) {
			dynamic_assert (mHolder.type () == CV_8UC3);
			dynamic_assert (mHolder.step[0] % sizeof (ITEM) == 0);
		}
		const __int64 stride = __int64 (mHolder.step[0] / sizeof (ITEM));
		return LAYOUT_PACK {reinterpret_cast<ITEM *> (mHolder.data), __int64 (mHolder.cols), __int64 (mHolder.rows), stride, 0};
	}

	Reference native () const override {
		return Reference::make (mHolder);
	}

	Reference native () override {
		return Reference::make (mHolder);
	}

	void load_data (const Buffer<unsigned char, ARGC<-2>> &data) override {
		dynamic_assert (data.size () < VAR32_MAX);
		accept (decode (data, "", 0, 0));
	}

	void load_data (const __int64 &cx_, const __int64 &cy_) override {
		// The product is formed only when it cannot wrap: a negative or
		// oversized side fails as a too large image.
		__int64 r1x = -1;
		__int64 pixels = 0;
		if (cx_ < 0 || cy_ < 0 || __builtin_mul_overflow (cx_, cy_, &pixels) || __builtin_mul_overflow (pixels, __int64 (sizeof (ITEM)), &r1x))
			r1x = -1;
		dynamic_assert (r1x >= 0 && r1x < VAR32_MAX);
		cv::Mat image = cv::Mat::zeros (int (cy_), int (cx_), CV_8UC3);
		const cv::Mat &rax = image;
		dynamic_assert (!rax.empty ());
		dynamic_assert (rax.type () == CV_8UC3);
		mHolder = std::move (image);
	}

	void save_data (Buffer<unsigned char, ARGC<-2>> &data, const AnyRef<void> &option) const override {
		const std::vector<int> params = params_of (option);
		auto bmp = AutoRef<std::vector<unsigned char>>::make ();
		cv::imencode (".bmp", mHolder, bmp.to (), params);
		auto &rax = bmp;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
		dynamic_assert (rax->size () < VAR32_MAX);
#pragma GCC diagnostic pop
		const __int64 length = __int64 (bmp->size ());
		const std::vector<unsigned char> &encoded = bmp.to ();
		Buffer<unsigned char, ARGC<-2>> bytes (length);
		for (__int64 i = 0; i < length; i++)
			bytes.get (i) = encoded[std::size_t (i)];
		data = std::move (bytes);
	}

	void load_data_file (const String<char, ARGC<-2>> &file, const __int64 &expected_cx, const __int64 &expected_cy) override {
		Buffer<unsigned char, ARGC<-2>> bytes;
		// A file that cannot be read decodes to nothing, and the failure says why.
		const int read_error = Kelo::Private::image_load_file (file, bytes);
		Kelo::Private::image_decode_named (file, read_error, [&] () { accept (decode (bytes, file.empty () ? "" : &file.get (0), expected_cx, expected_cy)); });
	}

	// A failure names the file and why: the operating system's reason, or
	// the encoder's refusal.
	void save_data_file (const String<char, ARGC<-2>> &file, const AnyRef<void> &option) const override {
		const std::vector<int> params = params_of (option);
		const int error = Kelo::Private::image_save_file (file, mHolder, params.data (), LENGTH (params.size ()));
		const char *const name = file.size () > 0 ? &file.get (0) : "";
		const bool r4x = error == 0;
		if (error > 0)
			dynamic_assert_file (name, error, r4x);
		dynamic_assert_file (name, "not an image its encoder takes", r4x);
	}

private:
	static cv::Mat decode (const Buffer<unsigned char, ARGC<-2>> &data, const char *file, const __int64 &expected_cx, const __int64 &expected_cy) {
		return Kelo::Private::image_decode (data, file, expected_cx, expected_cy);
	}

	// Any depth with 1, 3 or 4 channels becomes 8-bit BGR, values saturated.
	void accept (cv::Mat &&image) {
		const cv::Mat &rax = image;
		dynamic_assert (!rax.empty ());
		cv::Mat bgr;
		if (image.channels () == 1) {
			cv::cvtColor (image, bgr, cv::COLOR_GRAY2BGR);
		} else if (image.channels () == 3) {
			bgr = image;
		} else if (image.channels () == 4) {
			cv::cvtColor (image, bgr, cv::COLOR_BGRA2BGR);
		} else {
			dynamic_assert (false);
		}
		// 8-bit values stay as they are: no copy for them.
		if (bgr.depth () != CV_8U) {
			cv::Mat converted;
			bgr.convertTo (converted, CV_8UC3, 1.0, 0.0);
			bgr = std::move (converted);
		}
		image = std::move (bgr);
		dynamic_assert (rax.type () == CV_8UC3);
		mHolder = std::move (image);
	}

	// OpenCV's parameter list, or none for an empty option.
	static std::vector<int> params_of (const AnyRef<void> &option) {
		std::vector<int> ret;
		if (!option.exist ())
			return ret;
		dynamic_assert (option.type_mid () == Class<Array<int, ARGC<-2>>>::static_type_mid ());
		const Array<int, ARGC<-2>> &list = option.to<Array<int, ARGC<-2>>> ();
		for (__int64 i = 0; i < list.size (); i++)
			ret.push_back (list[i]);
		return ret;
	}

	cv::Mat mHolder;
};

template <>
StrongRef<Image<Array<unsigned char, ARGC<3>>>::Abstract> Image<Array<unsigned char, ARGC<3>>>::Private::create () {
	return StrongRef<Implement>::make ().recast<Abstract> ();
}

} // namespace Kelo
